// The built-in filter kinds of the media engine and the method and event ids of each kind.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"

extern MSFilterDesc ms_ulaw_enc_desc;
extern MSFilterDesc ms_ulaw_dec_desc;
extern MSFilterDesc ms_alaw_enc_desc;
extern MSFilterDesc ms_alaw_dec_desc;
extern MSFilterDesc ms_rtp_send_desc;
extern MSFilterDesc ms_rtp_recv_desc;
extern MSFilterDesc ms_file_player_desc;
extern MSFilterDesc ms_file_rec_desc;
extern MSFilterDesc ms_resample_desc;
extern MSFilterDesc ms_tee_desc;
extern MSFilterDesc ms_join_desc;
extern MSFilterDesc ms_void_sink_desc;
extern MSFilterDesc ms_channel_adapter_desc;
extern MSFilterDesc ms_itc_sink_desc;
extern MSFilterDesc ms_itc_source_desc;

// MSRtpSend
constexpr uint32_t MS_RTP_SEND_SET_SESSION = 0xb0008;
constexpr uint32_t MS_RTP_SEND_SEND_DTMF = 0xb0101;
constexpr uint32_t MS_RTP_SEND_SET_DTMF_DURATION = 0xb0104;
constexpr uint32_t MS_RTP_SEND_MUTE_MIC = 0xb0300;
constexpr uint32_t MS_RTP_SEND_UNMUTE_MIC = 0xb0400;
constexpr uint32_t MS_RTP_SEND_SET_RELAY_SESSION_ID = 0xb0508;
// MSRtpRecv
constexpr uint32_t MS_RTP_RECV_SET_SESSION = 0xc0008;
// Packets the H.264 reorder queue of MSRtpRecv holds at most; past it the oldest frame goes.
constexpr int MS_RTP_RECV_REORDER_CAP = 512;
// Messages that may wait on MSRtpRecv's output before all are dropped.
constexpr int MS_RTP_RECV_OUTPUT_CAP = 300;

// MSFilePlayer
constexpr uint32_t MS_FILE_PLAYER_OPEN = 0xd0008;
constexpr uint32_t MS_FILE_PLAYER_START = 0xd0100;
constexpr uint32_t MS_FILE_PLAYER_STOP = 0xd0200;
constexpr uint32_t MS_FILE_PLAYER_CLOSE = 0xd0300;
constexpr uint32_t MS_FILE_PLAYER_LOOP = 0xd0404;
constexpr uint32_t MS_FILE_PLAYER_DONE = 0xd0504;
constexpr uint32_t MS_FILE_PLAYER_EOF = 0xd0000;  // event
constexpr uint32_t MS_PLAYER_OPEN = 0x40010008;
constexpr uint32_t MS_PLAYER_START = 0x40010100;
constexpr uint32_t MS_PLAYER_PAUSE = 0x40010200;
constexpr uint32_t MS_PLAYER_CLOSE = 0x40010300;
constexpr uint32_t MS_PLAYER_GET_STATE = 0x40010504;
enum { MS_PLAYER_CLOSED = 0, MS_PLAYER_PAUSED = 1, MS_PLAYER_PLAYING = 2 };
// What a WAV header may hold for the player to open it.
constexpr int MS_FILE_MAX_RATE = 192000;
constexpr int MS_FILE_MAX_CHANNELS = 8;

// MSFileRec
constexpr uint32_t MS_FILE_REC_OPEN = 0xe0001;
constexpr uint32_t MS_FILE_REC_START = 0xe0100;
constexpr uint32_t MS_FILE_REC_STOP = 0xe0200;
constexpr uint32_t MS_FILE_REC_CLOSE = 0xe0300;

// MSTee
constexpr uint32_t MS_TEE_UNMUTE = 0x1e0004;
constexpr uint32_t MS_TEE_MUTE = 0x1e0104;
// MSChannelAdapter
constexpr uint32_t MS_CHANNEL_ADAPTER_SET_OUTPUT_NCHANNELS = 0x410004;
constexpr uint32_t MS_CHANNEL_ADAPTER_GET_OUTPUT_NCHANNELS = 0x410104;
// MSItcSink / MSItcSource
constexpr uint32_t MS_ITC_SINK_CONNECT = 0x4300c8;
constexpr uint32_t MS_ITC_SOURCE_UPDATED = 0x440000;  // event

// Frames MSRtpRecv dropped because its H.264 reorder queue reached its cap.
uint32_t ms_rtp_recv_dropped_frames(MSFilter* f);
