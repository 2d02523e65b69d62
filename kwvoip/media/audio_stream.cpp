// The audio stream's records, creation, control operations, liveness and stop.
#include "kwvoip/media/audio_stream.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "kwvoip/media/audio_stream_internal.h"
#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/media/ms_volume.h"
#include "kwvoip/rtp/rtcp.h"
#include "kwvoip/rtp/rtp_event.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_scheduler.h"
#include "platform/config.h"

// Creates an audio stream's RTP session and sender, passes control calls to the filters that
// exist, judges liveness and takes the stream down. A new session starts from these default
// profile values, over which an optional debug file is read. The other filters stay null until the
// start creates them, so the control calls test for null first. Stopping first halts the graph,
// then frees the session, the event queue, the filters and the ticker. The debug path is shared by
// the whole process and has its own lock.
const int32_t kAudioProfileBlockDefaults[RTP_STAT_BLOCK_SIZE] = {0, 1, 256, 512, 256, 512, 3100, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 256, 256, 256, 128, 256, 128, 80};

namespace {

// Guards the flag and the path together, so a reader can't pair the flag of one call with the path
// of another.
std::mutex g_profile_path_lock;
bool g_profile_path_set = false;  // false: the configuration's path
std::string g_profile_path;       // empty: no debug profile file

void resync_on_signal(rtp_session* s, uintptr_t, uintptr_t, void*) { rtpsess_resync(s); }

// Reads the debug profile file into the session's profile block and the device value.
void read_debug_profile(rtp_session* s) {
  // The path is copied under the lock, so the slow file reading below runs without holding it.
  std::string path;
  {
    std::lock_guard<std::mutex> g(g_profile_path_lock);
    path = g_profile_path_set ? g_profile_path : platform::Config::current()->mediaDebugProfile();
  }
  int32_t* pb = s->profile_block;
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "r");
  if (f != nullptr) {
    char line[256];
    // The first three lines are skipped unread. If the file is shorter, the first fscanf below
    // fails and the defaults stay.
    for (int i = 0; i < 3; ++i)
      if (fgets(line, sizeof(line), f) == nullptr) break;
    // The file's order is not the index order: the first number goes to pb[8], the 14th to pb[0]
    // and the 16th to pb[7]. Together they fill indices 0 to 15 once each.
    static const int kOrder[] = {8, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 0, 1, 7};
    int v = 0;
    bool ok = true;
    for (int idx : kOrder) {
      // A missing or malformed number ends the reading; values stored so far stay, and the
      // remaining indices keep their defaults.
      if (!ok || fscanf(f, "%d\n", &v) != 1) {
        ok = false;
        break;
      }
      pb[idx] = v;
    }
    // The 17th number goes to the global device value, not to the block. One more text line is
    // skipped before indices 16 to 23; the "\n" in the format has already consumed blank lines.
    if (ok && fscanf(f, "%d\n", &v) == 1) {
      ms_device_power = v;
      if (fgets(line, sizeof(line), f) != nullptr) {
        for (int idx = 16; idx < 24; ++idx) {
          if (fscanf(f, "%d\n", &v) != 1) break;
          pb[idx] = v;
        }
      }
    }
    fclose(f);
  }
  rtp_debug("** bP2PRelayDetect=%d", pb[AUDIO_PROFILE_P2P_RELAY_DETECT]);
  rtp_debug("** g_useJitterCtl=%d", pb[10]);
  rtp_debug("** g_useJitterCompensation=%d", pb[11]);
  rtp_debug("** g_useAntijitter=%d", pb[12]);
  rtp_debug("** g_flushAudio=%d", pb[13]);
  rtp_debug("** g_enableEC=%d", pb[14]);
  rtp_debug("** g_enableDump=%d", pb[AUDIO_PROFILE_ENABLE_DUMP]);
}

// Frees the filters of a stream that may hold a null in any slot.
void destroy_filter(MSFilter*& f) {
  if (f != nullptr) ms_filter_destroy(f);
  f = nullptr;
}

}  // namespace

void audio_stream_set_debug_profile_file(const char* path) {
  std::lock_guard<std::mutex> g(g_profile_path_lock);
  // The flag is needed beside the string because an empty path is a setting of its own (no file),
  // while null returns to the configuration.
  g_profile_path_set = path != nullptr;
  g_profile_path = path != nullptr ? path : "";
}

rtp_session* media_stream_create_duplex_session(const MediaStreamParams* params, bool video) {
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, video, params->profile);
  rtpsess_set_recv_buffer_size(s, 1500);
  rtpsess_set_scheduler(s, params->scheduler);
  rtpsess_set_scheduling(s, true);
  // The start lets the graph's ticker drive the RTP scheduler only for a session that is not in
  // blocking mode.
  rtpsess_set_blocking(s, false);
  rtpsess_set_adaptive_jitter(s, true);
  rtpsess_set_symmetric(s, true);
  // On a failed bind the session is freed here, so the caller gets null and has nothing to
  // release.
  if (rtpsess_bind_local(s, params->ipv6 ? "::" : "0.0.0.0", params->local_port) != 0) {
    rtpsess_free(s);
    return nullptr;
  }
  rtpsess_connect_signal(s, "timestamp_jump", resync_on_signal, nullptr);
  rtpsess_connect_signal(s, "ssrc_changed", resync_on_signal, nullptr);
  rtpsess_set_ssrc_switch_threshold(s, 0);
  return s;
}

AudioStream* audio_stream_new(const MediaStreamParams* params) {
  // The braces zero every field, which the null tests in the control calls and in
  // audio_stream_stop depend on.
  auto* st = new AudioStream{};
  rtp_session* s = media_stream_create_duplex_session(params, false);
  if (s == nullptr) {
    rtp_log(RTP_WARNING, "audio stream: cannot bind port %d", params->local_port);
    delete st;
    return nullptr;
  }
  st->session = s;
  s->ice.store(params->ice);
  s->ice_in_use = params->ice_in_use;
  memcpy(s->profile_block, kAudioProfileBlockDefaults, sizeof(kAudioProfileBlockDefaults));
  read_debug_profile(s);
  // Must follow the debug file, which may change this value; the default at index 9 is 0, so
  // detection is off unless the file turns it on.
  s->relay.enabled.store(s->profile_block[AUDIO_PROFILE_P2P_RELAY_DETECT] != 0 ? 1 : 0);
  rtpsess_set_scheduler(s, params->scheduler);
  rtpsess_set_profile(s, params->profile);
  s->call = params->call;
  if (params->local_net_type != nullptr) s->local_net_type = params->local_net_type;
  if (params->remote_net_type != nullptr) s->remote_net_type = params->remote_net_type;
  st->rtpsend = ms_filter_new(MS_RTP_SEND_ID);
  st->evq = rtp_event_queue_new();
  rtpsess_add_event_queue(s, st->evq);
  st->play_dtmfs = 1;
  st->use_gc = 0;
  st->use_ng = 0;
  ms_filter_enable_statistics(0);
  ms_filter_reset_statistics();
  return st;
}

// Returns 1 until the first packet arrives, so a call still being set up is not reported dead.
// After that a changed receive count refreshes the time; an unchanged one gives 0 once more than
// timeout_s seconds have passed. With a timeout of 30 and the last refresh at second 100, second
// 130 still gives 1 and second 131 gives 0.
int audio_stream_is_alive(AudioStream* st, int timeout_s) {
  if (st == nullptr || st->session == nullptr) return 1;
  const uint64_t delivered = rtp_stats_snapshot(&st->session->stats).recv;
  if (delivered == 0) return 1;
  // Takes at most one event per call. An RTCP packet refreshes the time even when the receive
  // count stands still.
  if (rtp_event* ev = rtp_event_queue_get(st->evq)) {
    if (rtp_event_type(ev) == RTP_EVENT_RTCP_PACKET_RECEIVED) st->last_packet_time = time(nullptr);
    rtp_event_free(ev);
  }
  const time_t now = time(nullptr);
  if (delivered == st->last_packet_count) return now - st->last_packet_time > timeout_s ? 0 : 1;
  st->last_packet_count = delivered;
  st->last_packet_time = now;
  return 1;
}

int audio_stream_send_dtmf(AudioStream* st, char digit) {
  // The in-band generator exists only for G.711 without telephone events, so its presence decides
  // between a tone in the audio and the sender's own DTMF method.
  if (st->dtmfgen_inband != nullptr) {
    ms_filter_call_method(st->dtmfgen_inband, MS_DTMF_GEN_PLAY, &digit);
  } else if (st->rtpsend != nullptr) {
    ms_filter_call_method(st->rtpsend, MS_RTP_SEND_SEND_DTMF, &digit);
  }
  return 0;
}

void audio_stream_play_received_dtmfs(AudioStream* st, int on) { st->play_dtmfs = on ? 1 : 0; }

// Only stores the values; the start hands them to the echo canceller, so call this before it. A
// zero tail or frame size leaves the filter's setting alone, and a zero delay makes the start
// derive one.
void audio_stream_set_echo_canceller_params(AudioStream* st, int tail_len, int delay, int framesize) {
  st->ec_tail_len = tail_len;
  st->ec_delay = delay;
  st->ec_framesize = framesize;
}

void audio_stream_enable_echo_limiter(AudioStream* st, int mode) {
  // Stored before the null test, so a mode chosen before the start is kept and applied when the
  // start calls this again.
  st->el_type = mode;
  if (st->volsend == nullptr) return;
  int gate = mode == 2 ? 1 : 0;
  if (st->volrecv != nullptr) ms_filter_call_method(st->volrecv, MS_VOLUME_ENABLE_NOISE_GATE, &gate);
  // Modes 1 and 2 let the send volume follow the receive volume; other modes pass null to drop the
  // peer. Mode 2 also turns on the receive side's noise gate.
  MSFilter* peer = mode == 1 || mode == 2 ? st->volrecv : nullptr;
  ms_filter_call_method(st->volsend, MS_VOLUME_SET_PEER, peer);
}

void audio_stream_enable_noise_gate(AudioStream* st, int on) {
  st->use_ng = on ? 1 : 0;
  int v = st->use_ng;
  if (st->volsend != nullptr) ms_filter_call_method(st->volsend, MS_VOLUME_ENABLE_NOISE_GATE, &v);
}

void audio_stream_enable_automatic_gain_control(AudioStream* st, int on) { st->use_gc = on ? 1 : 0; }

void audio_stream_set_mic_gain(AudioStream* st, float gain) {
  // The gain is not stored, so a call before the start has no effect.
  if (st->volsend != nullptr) ms_filter_call_method(st->volsend, MS_VOLUME_SET_GAIN, &gain);
}

void audio_stream_play_file(AudioStream* st, const char* path) {
  // With a capture card this slot holds the card's reader, and the request is ignored.
  if (st->soundread == nullptr || ms_filter_get_id(st->soundread) != MS_FILE_PLAYER_ID) return;
  ms_filter_call_method_noarg(st->soundread, MS_FILE_PLAYER_CLOSE);
  ms_filter_call_method(st->soundread, MS_FILE_PLAYER_OPEN, const_cast<char*>(path));
  if (st->read_resampler != nullptr) {
    int rate = 16000;
    // The resampler must follow each file's rate: an 8000 Hz file sets it to 8000 -> 16000.
    ms_filter_call_method(st->soundread, MS_FILTER_GET_SAMPLE_RATE, &rate);
    int out = 16000;
    ms_filter_call_method(st->read_resampler, MS_FILTER_SET_SAMPLE_RATE, &rate);
    ms_filter_call_method(st->read_resampler, MS_FILTER_SET_OUTPUT_SAMPLE_RATE, &out);
  }
  ms_filter_call_method_noarg(st->soundread, MS_FILE_PLAYER_START);
}

void audio_stream_record_file(AudioStream* st, const char* path) {
  if (st->soundwrite == nullptr || ms_filter_get_id(st->soundwrite) != MS_FILE_REC_ID) return;
  ms_filter_call_method_noarg(st->soundwrite, MS_FILE_REC_CLOSE);
  ms_filter_call_method(st->soundwrite, MS_FILE_REC_OPEN, const_cast<char*>(path));
  ms_filter_call_method_noarg(st->soundwrite, MS_FILE_REC_START);
}

void audio_stream_set_rtcp_information(AudioStream* st, const char* cname, const char* tool) {
  if (st->session != nullptr) rtpsess_set_sdes(st->session, cname, nullptr, nullptr, nullptr, nullptr, tool, "!");
}

void audio_stream_get_rtp_stats(AudioStream* st, rtp_stats* out) {
  if (st != nullptr && st->session != nullptr) {
    *out = rtp_stats_snapshot(&st->session->stats);
  } else {
    // Without a stream or session the caller still gets defined values, all zero.
    memset(out, 0, sizeof(*out));
  }
}

namespace {

// The send chain, then the receive chain, as linked by the start; absent filters are skipped.
struct ChainLink {
  MSFilter* f;
  // Pin numbers; -1 marks the side with no neighbour, the input of a chain's first filter or the
  // output of its last.
  int in;
  int out;
};

void unlink_chain(const ChainLink* links, int n) {
  MSConnectionHelper h;
  ms_connection_helper_start(&h);
  for (int i = 0; i < n; ++i)
    if (links[i].f != nullptr) ms_connection_helper_unlink(&h, links[i].f, links[i].in, links[i].out);
}

}  // namespace

// The lists must mirror the links made in audio_stream_start_full; a filter added there belongs
// here too. The echo canceller is in both chains, with pins 1 for the microphone and 0 for the
// loudspeaker.
void audio_stream_unlink_graph(AudioStream* st) {
  const ChainLink send[] = {{st->soundread, -1, 0},      {st->read_resampler, 0, 0}, {st->ec, 1, 1},
                            {st->volsend, 0, 0},         {st->enc_resampler, 0, 0},  {st->dtmfgen_inband, 0, 0},
                            {st->encoder, 0, 0},         {st->rtpsend, 0, -1}};
  const ChainLink recv[] = {{st->rtprecv, -1, 0},     {st->decoder, 0, 0},   {st->dec_resampler, 0, 0},
                            {st->dtmfgen, 0, 0},      {st->equalizer, 0, 0}, {st->volrecv, 0, 0},
                            {st->antijitter, 0, 0},   {st->ec, 0, 0},        {st->write_resampler, 0, 0},
                            {st->soundwrite, 0, -1}};
  unlink_chain(send, sizeof(send) / sizeof(send[0]));
  unlink_chain(recv, sizeof(recv) / sizeof(recv[0]));
}

void audio_stream_halt(AudioStream* st) {
  // The flag makes a second call harmless, as audio_stream_stop calls this even when the caller
  // already has.
  if (st == nullptr || st->halted) return;
  st->halted = true;
  // No ticker means the start did not get as far as running the graph. Otherwise both heads are
  // detached first, so that no tick walks a chain while it is being unlinked.
  if (st->ticker != nullptr) {
    if (st->soundread != nullptr) ms_ticker_detach(st->ticker, st->soundread);
    if (st->rtprecv != nullptr) ms_ticker_detach(st->ticker, st->rtprecv);
    audio_stream_unlink_graph(st);
  }
  if (st->session != nullptr) rtpsess_count_waiting(st->session);
}

void audio_stream_stop(AudioStream* st) {
  if (st == nullptr) return;
  audio_stream_halt(st);
  if (st->soundwrite != nullptr && ms_filter_get_id(st->soundwrite) == MS_FILE_REC_ID)
    ms_filter_call_method_noarg(st->soundwrite, MS_FILE_REC_CLOSE);
  if (st->session != nullptr) {
    // The stream owns the queue: it is taken off the session before the session goes, and freed
    // after it.
    rtpsess_remove_event_queue(st->session, st->evq);
    rtpsess_free(st->session);
    st->session = nullptr;
  }
  if (st->evq != nullptr) rtp_event_queue_free(st->evq);
  for (MSFilter** f : {&st->soundread, &st->soundwrite, &st->encoder, &st->decoder, &st->rtprecv, &st->rtpsend,
                       &st->dtmfgen, &st->dtmfgen_inband, &st->antijitter, &st->ec, &st->volsend, &st->volrecv,
                       &st->read_resampler, &st->write_resampler, &st->equalizer, &st->enc_resampler,
                       &st->dec_resampler})
    destroy_filter(*f);
  if (st->ticker != nullptr) ms_ticker_destroy(st->ticker);
  delete st;
  ms_filter_log_statistics();
}
