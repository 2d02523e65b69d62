// The audio half of a call: an RTP session and the filter graph between the sound card (or a
// file) and the codecs, with DTMF both ways, liveness, gains and the payload-type switch.
//
// Threads: every operation runs on the call engine's thread; the session's signal handlers run
// on the "Audio MSTicker" thread. Lifetime: audio_stream_new .. audio_stream_stop, which frees it.
#pragma once

#include <cstdint>
#include <ctime>

#include "kwvoip/rtp/rtp_session.h"

struct MSFilter;
struct MSTicker;
struct MSSoundCard;
struct payload_profile;
struct rtp_event_queue;

// What the call engine gives to create a stream.
struct MediaStreamParams {
  int local_port;                 // RTP; RTCP uses port + 1
  int ipv6;                       // non-zero: bind "::", else "0.0.0.0"
  ICETransport* ice;              // the call's transport, or null
  int32_t* ice_in_use;            // the call's flag, 1 while media go through ICE
  session_scheduler* scheduler;
  payload_profile* profile;       // the engine's profile, the session's first one
  int32_t* remote_net_type;
  int32_t* local_net_type;
  tovoCall* call;
};

struct AudioStream {
  MSTicker* ticker;
  rtp_session* session;
  MSFilter* soundread;            // capture: card reader or MSFilePlayer
  MSFilter* soundwrite;           // playback: card writer or MSFileRec
  MSFilter* encoder;
  MSFilter* decoder;
  MSFilter* rtprecv;
  MSFilter* rtpsend;
  MSFilter* dtmfgen;              // tone player on the receive path
  MSFilter* dtmfgen_inband;       // only for G.711 without telephone events
  MSFilter* antijitter;
  MSFilter* ec;
  MSFilter* volsend;
  MSFilter* volrecv;
  MSFilter* read_resampler;
  MSFilter* write_resampler;
  MSFilter* equalizer;
  uint64_t last_packet_count;
  time_t last_packet_time;
  int el_type;                    // echo limiter: 0 off, 1 mic, 2 full
  int ec_tail_len;
  int ec_delay;
  int ec_framesize;
  rtp_event_queue* evq;
  uint8_t play_dtmfs;
  uint8_t use_gc;
  uint8_t eq_active;
  uint8_t use_ng;
  // Our own: the 16 kHz graph around codecs of another rate. The encoder side converts
  // 16000 -> codec rate before the in-band DTMF generator; the decoder side converts
  // codec rate -> 16000 in 20 ms blocks keeping each block's metadata words.
  MSFilter* enc_resampler;
  MSFilter* dec_resampler;
  int codec_rate;                 // the PCM rate of the current codecs
  bool halted;                    // audio_stream_halt ran: the graph no longer runs
};

struct AudioStreamStartParams {
  AudioStream* stream;
  payload_profile* profile;
  const char* remote_addr;
  int remote_rtp_port;            // 0 or less: nothing is sent
  int remote_rtcp_port;
  int payload_type;
  int jitter_comp;                // ms
  const char* infile;             // played when there is no capture card
  const char* outfile;            // recorded when there is no playback card
  MSSoundCard* playcard;
  MSSoundCard* captcard;
  int direction;                  // 0 outgoing, 1 incoming; carried, unused
};

AudioStream* audio_stream_new(const MediaStreamParams* params);
int audio_stream_start_full(const AudioStreamStartParams* params);
void audio_stream_stop(AudioStream* stream);
// Our own: the first half of audio_stream_stop, for a caller that reads the final statistics
// between the two. Detaches and unlinks the graph (no filter runs after it returns), then counts
// the packets already waiting in the session's socket as received: a packet the peer sent just
// before its hang-up reached us, even when no tick came to read it. audio_stream_stop still frees
// the stream.
void audio_stream_halt(AudioStream* stream);
int audio_stream_is_alive(AudioStream* stream, int timeout_s);
int audio_stream_send_dtmf(AudioStream* stream, char digit);
void audio_stream_play_received_dtmfs(AudioStream* stream, int on);
void audio_stream_set_echo_canceller_params(AudioStream* stream, int tail_len, int delay, int framesize);
void audio_stream_enable_echo_limiter(AudioStream* stream, int mode);
void audio_stream_enable_noise_gate(AudioStream* stream, int on);
void audio_stream_enable_automatic_gain_control(AudioStream* stream, int on);
void audio_stream_set_mic_gain(AudioStream* stream, float gain);
void audio_stream_play_file(AudioStream* stream, const char* path);
void audio_stream_record_file(AudioStream* stream, const char* path);
void audio_stream_set_rtcp_information(AudioStream* stream, const char* cname, const char* tool);
void audio_stream_get_rtp_stats(AudioStream* stream, rtp_stats* out);

// The duplex RTP session that the audio and video streams create: bound to |port| on "::" or
// "0.0.0.0"; null when the port cannot be bound.
rtp_session* media_stream_create_duplex_session(const MediaStreamParams* params, bool video);

// The debug profile file that tunes a new stream's session (relay detection and others). None
// by default: only the path of zuna.conf's "media.debug.profile" is read. A path given here
// takes its place ("" for none); null goes back to the configuration's.
void audio_stream_set_debug_profile_file(const char* path);

// The profile block defaults (24 values) that a new stream starts from.
extern const int32_t kAudioProfileBlockDefaults[RTP_STAT_BLOCK_SIZE];

// Profile block indices that take effect.
enum {
  AUDIO_PROFILE_VIDEO_SEND_OFF = 7,
  AUDIO_PROFILE_P2P_RELAY_DETECT = 9,
  AUDIO_PROFILE_ENABLE_DUMP = 15,
};

// Our own: switches what the stream sends to payload |pt| of the session's profile mid-call
// (a new encoder, with its resampler and in-band DTMF generator as the start would choose).
// The peer's stream follows through its payload-type handler. 0, or -1 when not started or
// the payload has no encoder.
int audio_stream_change_send_payload(AudioStream* stream, int pt);
