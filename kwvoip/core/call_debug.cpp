// The call screen's debug overlay: which paths the current call's media take (ICE or the relay,
// each way) and its codec, from the counters of its RTP session, and the overlay's counters.
#include "kwvoip/core/call.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/media/video_stream.h"

namespace {

// Process-wide, as the overlay polls them: ICE received, relay received, ICE sent, relay sent.
int32_t g_snapshot[4] = {0, 0, 0, 0};

}  // namespace

int tovo_voip_core_get_debug_flags(KWVoip* core) {
  tovoCall* call = core->current_call;
  if (call == nullptr) return 0;
  rtp_session* s = call->audiostream != nullptr ? call->audiostream->session
                   : call->videostream != nullptr ? call->videostream->session
                                                  : nullptr;
  if (s == nullptr) return 0;
  // The relay paths are the session's own socket (every packet that did not go through ICE).
  const int32_t now[4] = {s->counters.ice_recv.load(), s->counters.socket_recv.load(), s->counters.ice_sent.load(),
                          s->counters.audio_socket_sent.load()};
  // Counters below their snapshots belong to a new stream: start over from them.
  if (g_snapshot[1] > now[1] && g_snapshot[3] > now[3])
    for (int i = 0; i < 4; ++i) g_snapshot[i] = now[i];
  int flags = s->codec_kind << 8;
  if (now[0] > g_snapshot[0]) flags |= 1 << 6;
  if (now[1] > g_snapshot[1]) flags |= 1 << 4;
  if (now[2] > g_snapshot[2]) flags |= 1 << 2;
  if (now[3] > g_snapshot[3]) flags |= 1 << 0;
  return flags;
}

int tovo_voip_core_get_debug_stats(CallDebugStats* out, KWVoip* core) {
  *out = CallDebugStats{};
  tovoCall* call = core->current_call;
  if (call == nullptr) return 0;
  rtp_session* s = call->audiostream != nullptr ? call->audiostream->session
                   : call->videostream != nullptr ? call->videostream->session
                                                  : nullptr;
  rtp_session* v = call->videostream != nullptr ? call->videostream->session : nullptr;
  int32_t* slot = out->slot;
  if (s != nullptr) {
    slot[0] = s->counters.ice_recv.load();
    slot[1] = s->counters.socket_recv.load();
    slot[2] = s->stat_block[RTP_STAT_PLUS86];
    slot[3] = s->counters.ice_sent.load();
    slot[4] = s->counters.audio_socket_sent.load();
    slot[5] = s->codec_kind;
    slot[6] = static_cast<int32_t>(s->stats.packet_sent);
    slot[7] = static_cast<int32_t>(s->stats.packet_recv);
    slot[8] = static_cast<int32_t>(s->stats.lost);
    slot[9] = static_cast<int32_t>(s->stats.late);
    slot[10] = s->send_seq;      // "mSN"
    slot[11] = s->highest_seq;   // "rSN"
  }
  if (v != nullptr) {
    slot[12] = static_cast<int32_t>(v->stats.packet_sent);
    slot[13] = static_cast<int32_t>(v->stats.packet_recv);
    slot[14] = static_cast<int32_t>(v->stats.lost);
    slot[15] = v->counters.video_sent.load();
  }
  slot[20] = ms_video_stats_bitrate;   // "Bitrate"
  slot[21] = ms_video_encoded_frames;  // "FPS" from its growth
  slot[22] = ms_video_encoded_frames;  // "DISPLAY": no displayed-frame counter of its own here
  return 1;
}
