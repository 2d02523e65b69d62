// zuna-audio-call: one side of an audio call per process, for people and for the end-to-end
// tests. It stands in for the call engine: starts the RTP stack and the media engine, makes an
// audio stream, starts it towards the peer's address, iterates it every 0.1 s, takes commands on
// standard input and prints what it saw as JSON lines on standard output.
//
//   zuna-audio-call --local-port 7076 --remote 127.0.0.1:7078 --codec opus
//                   --play in.wav --record out.wav      (one line)
//
// Commands (one per line): "dtmf <digits>", "codec <pcmu|pcma|opus|amr>", "play <file.wav>",
// "record <file.wav>", "stats", "quit".
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/testing/ice_call.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/harness/harness_common.h"
#include "kwvoip/media/ms_antijitter.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_event.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/testing/media_start.h"
#include "platform/config.h"
#include "platform/run_loop.h"

namespace {

using namespace harness;

struct Options : CallOptions {
  Options() { cname = "zuna-audio-call"; }
  bool telephone_event = true;
  bool play_received_dtmf = true;
  int timeout = 5;  // seconds without RTP before "dead"
  bool ipv6 = false;
  std::string capture_card;
  std::string playback_card;
  bool probes = false;       // print "click" events with monotonic times
  bool stop_at_eof = false;  // stop when the played file ends (and after a short tail)
  double tail = 1.0;         // seconds kept after the played file ended
};

void usage() {
  fprintf(stderr,
          "usage: zuna-audio-call --remote HOST:PORT [--local-port N] [--codec pcmu|pcma|opus|amr|speex]\n"
          "       [--no-telephone-event] [--no-play-dtmf] [--play FILE.wav] [--record FILE.wav] [--duration S]\n"
          "       [--stop-at-eof] [--tail S] [--timeout S] [--ipv6] [--card ID|NAME|default]\n"
          "       [--capture-card ID] [--playback-card ID] [--cname TEXT] [--list-cards]\n"
          "%s"
          "       (with ICE the peer's SDP gives the remote address; --remote is not needed)\n"
          "stdin: dtmf <digits> | codec <name> | play <wav> | record <wav> | stats | quit\n",
          kIceUsage);
}

int payload_of(const std::string& codec) {
  if (codec == "amr") return 113;
  if (codec == "speex") return 116;
  return common_payload_of(codec);
}

void on_received_event(rtp_session*, uintptr_t event, uintptr_t, void*) {
  static const char kDigits[] = "0123456789*#ABCD";
  if (event > 15) return;
  emit(std::string("{\"event\":\"dtmf\",\"digit\":\"") + kDigits[event] + "\",\"via\":\"rfc2833\"}");
}

void on_payload_changed(rtp_session*, uintptr_t pt, uintptr_t, void*) {
  emit("{\"event\":\"payload\",\"pt\":" + std::to_string(pt) + "}");
}

// CPU seconds of this process when the stream started (the call's share is what follows).
double g_cpu_at_start = 0;
// RTCP packets the session reported (through an event queue of our own beside the stream's).
int g_rtcp_recv = 0;

std::string stats_json(AudioStream* st) {
  rtp_stats s{};
  audio_stream_get_rtp_stats(st, &s);
  char buf[320];
  snprintf(buf, sizeof(buf),
           "{\"event\":\"stats\",\"packets_sent\":%llu,\"packets_recv\":%llu,\"bytes_recv\":%llu,\"lost\":%llu,"
           "\"ice_sent\":%d,\"ice_recv\":%d,\"rtcp_recv\":%d,\"call_cpu_s\":%.6f}",
           static_cast<unsigned long long>(s.packet_sent), static_cast<unsigned long long>(s.packet_recv),
           static_cast<unsigned long long>(s.recv), static_cast<unsigned long long>(s.lost),
           st->session != nullptr ? st->session->counters.ice_sent.load() : 0,
           st->session != nullptr ? st->session->counters.ice_recv.load() : 0, g_rtcp_recv,
           process_cpu_s() - g_cpu_at_start);
  return buf;
}

// A pass-through probe for the latency figures: stamps (monotonic clock) the first loud block
// after a quiet stretch, at the capture side (what the player reads) or the playback side (what
// the recorder writes).
struct Probe {
  const char* what;
  int threshold = 8000;
  bool loud = false;
  int quiet_blocks = 100;
};
void probe_process(MSFilter* f) {
  auto* p = static_cast<Probe*>(f->data);
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    int peak = 0;
    for (const uint8_t* b = m->b_rptr; b + 1 < m->b_wptr; b += 2) {
      int v = static_cast<int16_t>(b[0] | (b[1] << 8));
      peak = std::max(peak, v < 0 ? -v : v);
    }
    if (peak >= p->threshold) {
      if (!p->loud && p->quiet_blocks >= 10) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        emit(std::string("{\"event\":\"click\",\"at\":\"") + p->what + "\",\"t_ns\":" +
             std::to_string(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec) + "}");
      }
      p->loud = true;
      p->quiet_blocks = 0;
    } else {
      p->loud = false;
      p->quiet_blocks++;
    }
    ms_queue_put(f->outputs[0], m);
  }
}
MSFilterDesc probe_desc = {0x10002, "HarnessProbe", "latency probe", MS_FILTER_OTHER, nullptr, 1, 1, nullptr, nullptr,
                           probe_process, nullptr, nullptr, nullptr, 0};

// Puts |probe| on the link that leaves |from| (output 0), inside the running graph.
void insert_probe(MSTicker* t, MSFilter* from, MSFilter* probe) {
  if (from == nullptr || from->outputs[0] == nullptr) return;
  std::lock_guard<std::mutex> g(t->lock);
  MSQueue* q = from->outputs[0];
  MSFilter* next = q->next.filter;
  const int pin = q->next.pin;
  ms_filter_unlink(from, 0, next, pin);
  ms_filter_link(from, 0, probe, 0);
  ms_filter_link(probe, 0, next, pin);
  ms_filter_preprocess(probe, t);
}

// Takes the probe out again before the stream unlinks its graph.
void remove_probe(MSTicker* t, MSFilter* probe) {
  if (probe->inputs[0] == nullptr || probe->outputs[0] == nullptr) return;
  std::lock_guard<std::mutex> g(t->lock);
  MSFilter* prev = probe->inputs[0]->prev.filter;
  const int prev_pin = probe->inputs[0]->prev.pin;
  MSFilter* next = probe->outputs[0]->next.filter;
  const int pin = probe->outputs[0]->next.pin;
  ms_filter_unlink(prev, prev_pin, probe, 0);
  ms_filter_unlink(probe, 0, next, pin);
  ms_filter_link(prev, prev_pin, next, pin);
  ms_filter_postprocess(probe);
}

bool parse(int argc, char** argv, Options* o, bool* list_cards) {
  const auto card = [o](const char* v) {
    o->capture_card = o->playback_card = v;
    return true;
  };
  return parse_call_options(argc, argv, o,
                            {{"--no-play-dtmf", [o] { o->play_received_dtmf = false; }},
                             {"--no-telephone-event", [o] { o->telephone_event = false; }},
                             {"--ipv6", [o] { o->ipv6 = true; }},
                             {"--stop-at-eof", [o] { o->stop_at_eof = true; }},
                             {"--latency-probes", [o] { o->probes = true; }},
                             {"--list-cards", [list_cards] { *list_cards = true; }}},
                            {{"--tail", &o->tail},
                             {"--timeout", &o->timeout},
                             {"--card", card},
                             {"--capture-card", &o->capture_card},
                             {"--playback-card", &o->playback_card}});
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool list_cards = false;
  const bool ok = parse(argc, argv, &o, &list_cards);
  if (!ok || (!list_cards && ((!o.ice && o.remote_port <= 0) || payload_of(o.codec) < 0))) {
    usage();
    return 64;
  }
  install_signals();
  platform::Config::loadAtStart();  // sound.* keys pick the cards, media.debug.profile the tuning
  rtptest::CallHarness h;
  rtptest::MediaStart media(1500);
  if (list_cards) {
    for (const MSList* e = ms_sound_card_manager_get_list(ms_sound_card_manager_get()); e != nullptr; e = e->next)
      printf("%s\t%s\n", ms_sound_card_get_string_id(static_cast<MSSoundCard*>(e->data)),
             ms_au_card_describe(static_cast<MSSoundCard*>(e->data)).c_str());
    return 0;
  }
  // Without telephone events the profile loses payload 101 for this call; it goes back before
  // the harness frees the profile.
  payload_desc* tev = payload_profile_get(h.profile(), 101);
  if (!o.telephone_event) payload_profile_set(h.profile(), 101, nullptr);
  struct Restore {
    payload_profile* p;
    payload_desc* d;
    ~Restore() { payload_profile_set(p, 101, d); }
  } restore{h.profile(), tev};
  // Both sides are this system: the opus and AMR payloads are the "newv" codec set both ways.
  for (int own : {113, 115})
    if (payload_desc* d = payload_profile_get(h.profile(), own)) payload_desc_set_send_fmtp(d, "newv=1");
  platform::RunLoop loop;
  rtptest::FakeCall& call = h.newCall();
  IceLibrary ice_library{o.ice};
  if (o.ice && !negotiate_ice(call, loop, {o.ice_addr, o.ice_answer, o.sdp_out, o.peer_sdp},
                              [&](const std::string& peer) {
                                int video_port = 0;
                                return sdp_addresses(peer, &o.remote_host, &o.remote_port, &video_port);
                              }))
    return 1;
  MediaStreamParams mp = stream_params(h, call, o.local_port);
  mp.ipv6 = o.ipv6 ? 1 : 0;
  AudioStream* st = audio_stream_new(&mp);
  if (st == nullptr) {
    emit("{\"event\":\"error\",\"what\":\"cannot bind the local port\"}");
    if (o.ice) icetest::ReleaseIce(call);
    return 1;
  }
  call.audio = st->session;
  audio_stream_set_rtcp_information(st, o.cname.c_str(), "zuna-audio-call");
  audio_stream_play_received_dtmfs(st, o.play_received_dtmf ? 1 : 0);
  rtp_event_queue* events = rtp_event_queue_new();
  rtpsess_add_event_queue(st->session, events);
  struct EventQueueRelease {
    AudioStream* st;
    rtp_event_queue* q;
    void drop() {
      if (q == nullptr) return;
      rtpsess_remove_event_queue(st->session, q);
      rtp_event_queue_free(q);
      q = nullptr;
    }
  } events_release{st, events};
  rtpsess_connect_signal(st->session, "telephone-event", on_received_event, nullptr);
  rtpsess_connect_signal(st->session, "payload_type_changed", on_payload_changed, nullptr);
  MSSoundCardManager* mgr = ms_sound_card_manager_get();
  AudioStreamStartParams sp{};
  sp.stream = st;
  sp.profile = h.profile();
  sp.remote_addr = o.remote_host.c_str();
  sp.remote_rtp_port = o.remote_port;
  sp.remote_rtcp_port = o.remote_port + 1;
  sp.payload_type = payload_of(o.codec);
  sp.jitter_comp = 60;
  sp.infile = o.play.empty() ? nullptr : o.play.c_str();
  sp.outfile = o.record.empty() ? nullptr : o.record.c_str();
  // A card by name or id; "default" is the one zuna.conf's sound.card picks. A file given with
  // --play or --record takes the place of the card on that side.
  auto card = [&](const std::string& id) -> MSSoundCard* {
    if (id.empty()) return nullptr;
    if (id == "default") return ms_au_card_for_calls();
    if (MSSoundCard* c = ms_sound_card_manager_get_card(mgr, id.c_str())) return c;
    for (const MSList* e = ms_sound_card_manager_get_list(mgr); e != nullptr; e = e->next) {
      auto* c = static_cast<MSSoundCard*>(e->data);
      if (id == c->name) return c;
    }
    return nullptr;
  };
  if (!o.play.empty()) o.capture_card.clear();
  if (!o.record.empty()) o.playback_card.clear();
  sp.captcard = card(o.capture_card);
  sp.playcard = card(o.playback_card);
  if ((!o.capture_card.empty() && sp.captcard == nullptr) || (!o.playback_card.empty() && sp.playcard == nullptr)) {
    emit("{\"event\":\"error\",\"what\":\"no such sound card\"}");
    if (o.ice) icetest::ReleaseIce(call);
    events_release.drop();
    audio_stream_stop(st);
    call.audio = nullptr;
    return 1;
  }
  std::atomic<int> eof{0};
  g_cpu_at_start = process_cpu_s();
  if (audio_stream_start_full(&sp) != 0) {
    emit("{\"event\":\"error\",\"what\":\"the stream did not start\"}");
    if (o.ice) icetest::ReleaseIce(call);
    events_release.drop();
    audio_stream_stop(st);
    call.audio = nullptr;
    media.graphsStopped();
    return 1;
  }
  if (st->soundread != nullptr && ms_filter_get_id(st->soundread) == MS_FILE_PLAYER_ID)
    ms_filter_set_notify_callback(
        st->soundread,
        [](void* ud, MSFilter*, uint32_t id, void*) {
          if (id == MS_FILE_PLAYER_EOF) static_cast<std::atomic<int>*>(ud)->fetch_add(1);
        },
        &eof);
  Probe out_probe{"capture"}, in_probe{"playback"};
  MSFilter* probes[2] = {nullptr, nullptr};
  if (o.probes) {
    probes[0] = ms_filter_new_from_desc(&probe_desc);
    probes[0]->data = &out_probe;
    insert_probe(st->ticker, st->soundread, probes[0]);
    if (MSQueue* q = st->soundwrite->inputs[0]) {
      probes[1] = ms_filter_new_from_desc(&probe_desc);
      probes[1]->data = &in_probe;
      insert_probe(st->ticker, q->prev.filter, probes[1]);
    }
  }
  emit("{\"event\":\"started\",\"local_port\":" + std::to_string(rtpsess_get_local_port(st->session)) +
       ",\"payload\":" + std::to_string(sp.payload_type) + ",\"inband_dtmf\":" +
       (st->dtmfgen_inband != nullptr ? "true" : "false") + "}");
  StdinLines in;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point eof_at{};
  bool eof_reported = false;
  int alive = -1;
  std::string dtmf_pending;
  std::chrono::steady_clock::time_point last_dtmf{};
  media.startIterate(h, loop, [&] {
    if (eof.load() > 0 && !eof_reported) {
      eof_reported = true;
      eof_at = std::chrono::steady_clock::now();
      emit("{\"event\":\"eof\"}");
    }
    while (rtp_event* ev = rtp_event_queue_get(events)) {
      if (rtp_event_type(ev) == RTP_EVENT_RTCP_PACKET_RECEIVED) g_rtcp_recv++;
      rtp_event_free(ev);
    }
    const int now_alive = audio_stream_is_alive(st, o.timeout);
    if (now_alive != alive) {
      alive = now_alive;
      emit(std::string("{\"event\":\"") + (alive ? "alive" : "dead") + "\"}");
    }
    for (const std::string& line : in.take()) {
      if (line.rfind("dtmf ", 0) == 0) {
        for (char c : line.substr(5))
          if (c != ' ') dtmf_pending.push_back(c);
      } else if (line.rfind("codec ", 0) == 0) {
        int pt = payload_of(line.substr(6));
        int r = pt >= 0 ? audio_stream_change_send_payload(st, pt) : -1;
        emit("{\"event\":\"codec\",\"pt\":" + std::to_string(pt) + ",\"result\":" + std::to_string(r) + "}");
      } else if (line.rfind("play ", 0) == 0) {
        audio_stream_play_file(st, line.substr(5).c_str());
        eof_reported = false;
        eof.store(0);
        emit("{\"event\":\"playing\"}");
      } else if (line.rfind("record ", 0) == 0) {
        audio_stream_record_file(st, line.substr(7).c_str());
        emit("{\"event\":\"recording\"}");
      } else if (line == "stats") {
        emit(stats_json(st));
      } else if (line == "quit") {
        g_stop.store(true);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    // One digit at a time: a digit sent while another is still going out would be lost.
    if (!dtmf_pending.empty() && now - last_dtmf >= std::chrono::milliseconds(300)) {
      const char c = dtmf_pending.front();
      dtmf_pending.erase(0, 1);
      last_dtmf = now;
      audio_stream_send_dtmf(st, c);
      emit(std::string("{\"event\":\"dtmf_sent\",\"digit\":\"") + c + "\"}");
    }
    bool done = g_stop.load();
    if (o.duration > 0 && now - start >= std::chrono::duration<double>(o.duration)) done = true;
    if (o.stop_at_eof && eof_reported && now - eof_at >= std::chrono::duration<double>(o.tail)) done = true;
    if (in.eof && o.duration <= 0 && !o.stop_at_eof) done = true;
    if (done) loop.stop();
  });
  loop.run();
  h.stopIterate();
  emit(stats_json(st));
  {
    // The playout target: the session's depth threshold in packets of the packet time, plus
    // the playout filter's low target in 20 ms blocks.
    MSAntijitterState aj = ms_antijitter_get_state(st->antijitter);
    int ptime = st->session->codec_kind == RTP_CODEC_OPUS ? st->session->stat_block[MS_STAT_OPUS_PTIME] : 20;
    if (ptime <= 0) ptime = 20;
    emit("{\"event\":\"playout\",\"threshold\":" + std::to_string(st->session->threshold) + ",\"ptime\":" +
         std::to_string(ptime) + ",\"low\":" + std::to_string(aj.low_target) + "}");
  }
  for (MSFilter*& p : probes)
    if (p != nullptr) {
      remove_probe(st->ticker, p);
      p->data = nullptr;
      ms_filter_destroy(p);
      p = nullptr;
    }
  // The transport goes before the session it delivers into.
  if (o.ice) icetest::ReleaseIce(call);
  events_release.drop();
  audio_stream_stop(st);
  call.audio = nullptr;
  media.graphsStopped();
  emit("{\"event\":\"stopped\"}");
  return 0;
}
