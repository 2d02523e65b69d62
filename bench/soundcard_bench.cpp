// Sound card and ICE check benchmarks.
//  - AuRenderSlice: one 15 ms slice of a virtual card at 16 kHz with both filters attached:
//    the ticker side puts one slice into the playback buffer and takes the captured block, the
//    render side plays one slice and captures one (sine source, ring sink). The I/O thread has a
//    15 ms budget per slice; this is the share it spends in the card.
//  - IceAnswer: MSIce checks a request's MESSAGE-INTEGRITY and FINGERPRINT, updates the pair and
//    sends its signed answer on the session's socket (loopback).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ice.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/stun.h"
#include "kwvoip/rtp/testing/call_harness.h"

namespace {

void AuRenderSlice(benchmark::State& state) {
  rtp_set_log_handler(nullptr);
  MSVirtualCardParams p;
  p.capture = "sine:1000";
  p.manual = true;
  MSSoundCard* card = ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p);
  MSFilter* reader = ms_sound_card_create_reader(card);
  MSFilter* writer = ms_sound_card_create_writer(card);
  MSFilter* feed = ms_filter_new_from_desc(&ms_tee_desc);
  MSFilter* sink = ms_filter_new_from_desc(&ms_void_sink_desc);
  ms_filter_link(feed, 0, writer, 0);
  ms_filter_link(reader, 0, sink, 0);
  MSTicker t{};
  t.interval = 10;
  ms_filter_preprocess(writer, &t);
  ms_filter_preprocess(reader, &t);
  std::vector<uint8_t> slice(480, 1);
  for (auto _ : state) {
    msgb* m = msgb_alloc(480, 0);
    memcpy(m->b_wptr, slice.data(), 480);
    m->b_wptr += 480;
    ms_queue_put(writer->inputs[0], m);
    ms_filter_process(writer);
    ms_au_card_render(card, 240);
    ms_filter_process(reader);
    while (msgb* out = ms_queue_get(reader->outputs[0])) msgb_free(out);
    uint8_t drain[480];
    benchmark::DoNotOptimize(ms_virtual_card_read_ring(card, drain, sizeof(drain)));
  }
  ms_filter_postprocess(reader);
  ms_filter_postprocess(writer);
  ms_filter_unlink(feed, 0, writer, 0);
  ms_filter_unlink(reader, 0, sink, 0);
  for (MSFilter* f : {reader, writer, feed, sink}) ms_filter_destroy(f);
  ms_sound_card_destroy(card);
}
BENCHMARK(AuRenderSlice);

void IceAnswer(benchmark::State& state) {
  rtp_set_log_handler(nullptr);
  rtptest::CallHarness h{rtptest::CallHarness::Options::withoutSchedulerThread()};
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  rtpsess_bind_local(s, "127.0.0.1", 0);
  MSFilter* f = ms_filter_new_from_desc(&ms_ice_desc);
  ms_filter_call_method(f, MS_ICE_SET_SESSION, s);
  MSIceCheckList cl{};
  snprintf(cl.loc_ice_ufrag, sizeof(cl.loc_ice_ufrag), "L");
  snprintf(cl.loc_ice_pwd, sizeof(cl.loc_ice_pwd), "bench-local-password-01");
  snprintf(cl.rem_ice_ufrag, sizeof(cl.rem_ice_ufrag), "R");
  snprintf(cl.rem_ice_pwd, sizeof(cl.rem_ice_pwd), "bench-remote-password-1");
  snprintf(cl.cand_pairs[0].local_candidate.conn_addr, 64, "127.0.0.1");
  cl.cand_pairs[0].local_candidate.conn_port = rtpsess_get_local_port(s);
  snprintf(cl.cand_pairs[0].remote_candidate.conn_addr, 64, "127.0.0.1");
  cl.cand_pairs[0].remote_candidate.conn_port = 9;  // discard port: answers go nowhere
  cl.cand_pairs[0].state = ICE_SUCCEEDED;
  ms_filter_call_method(f, MS_ICE_SET_CANDIDATEPAIRS, &cl);
  stun_msg req{};
  stun_text user{};
  snprintf(user.value, sizeof(user.value), "L:R");
  user.size = 3;
  stun_build_binding_request(&req, &user, false, false, 0);
  req.has_priority = true;
  req.priority = 1845501695;
  req.has_ice_controlled = true;
  req.ice_controlled = 1;
  req.has_message_integrity = true;
  req.has_fingerprint = true;
  stun_text key{};
  snprintf(key.value, sizeof(key.value), "%s", cl.loc_ice_pwd);
  key.size = static_cast<uint16_t>(strlen(key.value));
  uint8_t buf[kStunMaxMessageSize];
  const size_t n = stun_msg_encode(&req, buf, sizeof(buf), &key);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  from.sin_port = htons(9);
  for (auto _ : state) {
    ms_ice_handle_packet(f, buf, static_cast<int>(n), reinterpret_cast<const sockaddr*>(&from),
                         sizeof(from), 0);
  }
  ms_filter_destroy(f);
  rtpsess_free(s);
}
BENCHMARK(IceAnswer);

}  // namespace

BENCHMARK_MAIN();
