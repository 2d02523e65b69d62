// The speech codec filters (opus, speex, AMR-NB) and the DTMF tone generator: their
// descriptors, their own method and event ids, and the fields of the RTP session's statistics
// block that they read and write.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"
#include "kwvoip/rtp/rtp_session.h"

extern MSFilterDesc ms_dtmf_gen_desc;
extern MSFilterDesc ms_opus_enc_desc;
extern MSFilterDesc ms_opus_dec_desc;
extern MSFilterDesc ms_speex_enc_desc;
extern MSFilterDesc ms_speex_dec_desc;
extern MSFilterDesc ms_amr_nb_enc_desc;
extern MSFilterDesc ms_amr_nb_dec_desc;

// Fields of the session statistics block (32-bit ints) beyond those the RTP stack names.
enum {
  MS_STAT_SENT_FRAMES = 12,    // + 1 per frame encoded by the speech encoders
  MS_STAT_SPEEX_QUALITY = 13,  // the speex encoder's wideband quality
  MS_STAT_OPUS_PTIME = 14,     // the opus encoder's packet time, ms
  MS_STAT_PLAYOUT_BLOCK = 15,  // the playout filter's block size
};
static_assert(static_cast<int>(MS_STAT_PLAYOUT_BLOCK) < static_cast<int>(RTP_STAT_BLOCK_SIZE),
              "statistics block too small");

// MSDtmfGen
constexpr uint32_t MS_DTMF_GEN_PLAY = 0xf0001;   // char
constexpr uint32_t MS_DTMF_GEN_START = 0xf0101;  // char
constexpr uint32_t MS_DTMF_GEN_STOP = 0xf0200;
constexpr uint32_t MS_DTMF_GEN_PLAY_CUSTOM = 0xf0320;            // MSDtmfGenCustomTone
constexpr uint32_t MS_DTMF_GEN_SET_DEFAULT_AMPLITUDE = 0xf0404;  // float
constexpr uint32_t MS_DTMF_GEN_EVENT = 0xf0010;                  // MSDtmfGenEvent

// The play-custom argument (32 bytes).
struct MSDtmfGenCustomTone {
  char tone_name[8];   // not necessarily terminated
  int duration;        // ms
  int frequencies[2];  // Hz; the second 0 for a single tone
  float amplitude;     // relative to full scale
  int interval;        // ms between repetitions; 0 or less: play once
  int repeat_count;    // 0 or less: repeat without end
};
static_assert(sizeof(MSDtmfGenCustomTone) == 32, "custom tone record");

// The tone event's argument (16 bytes).
struct MSDtmfGenEvent {
  uint64_t tone_start_time;  // ticker time in ms of the tone's first sample
  char tone_name[8];
};
static_assert(sizeof(MSDtmfGenEvent) == 16, "tone event record");

// MSOpusDec, audio-decoder interface: writes 1 (the decoder conceals losses itself).
constexpr uint32_t MS_AUDIO_DECODER_HAVE_PLC = 0x40070004;

// The packet time the opus encoder chose last (ms), for the call engine's statistics.
extern int ms_opus_published_ptime;

// Chooses the AMR-NB encoder's mode, frames per packet and the silence threshold from the
// local network type (1 none, 2 internet without Wi-Fi, 3 Wi-Fi) and the call's +86 flag.
// Called by the audio stream right after it creates the encoder; the video-call flag is unused.
void ms_amr_enc_set_network_mode(MSFilter* f, int local_net_type, int video_call, int plus86);
// For tests: the encoder's mode and frames per packet.
int ms_amr_enc_get_mode(MSFilter* f);
int ms_amr_enc_get_frames_per_packet(MSFilter* f);
// Packets whose walk the decoder ended at a frame cut short by the payload's end.
uint32_t ms_amr_dec_get_truncated(MSFilter* f);

// The encoders' state for tests: the opus packet time (ms) and bit rate (bit/s); the speex
// codec bit rate and mode.
int ms_opus_enc_get_ptime(MSFilter* f);
int ms_opus_enc_get_codec_bitrate(MSFilter* f);
int ms_opus_enc_get_max_bandwidth(MSFilter* f);
int ms_opus_enc_get_inband_fec(MSFilter* f);
int ms_speex_enc_get_codec_bitrate(MSFilter* f);
int ms_speex_enc_get_mode(MSFilter* f);
int ms_speex_enc_get_ptime(MSFilter* f);

// The noise fill of level n: groups of eight samples of one value in -2n .. 2n - 1.
void ms_noise_fill(int16_t* samples, int count, int level);
