// Video RTP benchmarks: the paced sender's inter-packet gaps at each pacing level as a
// timestamping receiver sees them; packets/s of a video train through rtpsess_recv_packet with
// the frame assembler against the default head release; the retransmission round trip between
// two sessions on loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "kwvoip/rtp/rtp_sending_ticker.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/video_assembler.h"

namespace {

using Clock = std::chrono::steady_clock;
using rtptest::CallHarness;
using rtptest::FakeCall;

int boundUdp(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  *port = ntohs(sin.sin_port);
  int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  return fd;
}

// Pacing: |range(0)| bit/s and a first payload byte |range(1)|; 300 packets queued at once.
void BM_PacingGap(benchmark::State& state) {
  const int bitrate = static_cast<int>(state.range(0));
  const uint8_t nal = static_cast<uint8_t>(state.range(1));
  const int count = 300;
  double meanSum = 0, p99Sum = 0;
  int level = 0;
  for (auto _ : state) {
    CallHarness h{CallHarness::Options::withoutSchedulerThread()};
    FakeCall& call = h.newCall();
    h.makeStreamSession(call, false, "127.0.0.1");
    rtp_session* v = h.makeStreamSession(call, true, "127.0.0.1");
    rtpsess_set_payload_type(v, 102);
    rtpsess_enable_rtcp(v, false);
    int port = 0;
    int fd = boundUdp(&port);
    rtpsess_set_remote(v, "127.0.0.1", port, port + 1);
    ms_video_encoder_bitrate.store(bitrate);
    h.usePacedVideoSender(call);
    uint8_t pl[1000];
    memset(pl, 0, sizeof(pl));
    pl[0] = nal;
    for (int i = 0; i < count; ++i) rtpsess_send_packet(v, rtpsess_make_packet(v, 12, pl, sizeof(pl)), 9000);
    std::vector<Clock::time_point> at;
    uint8_t buf[2048];
    while (static_cast<int>(at.size()) < count) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      if (recv(fd, buf, sizeof(buf), 0) > 0) at.push_back(Clock::now());
    }
    level = ms_video_pacing_level.load();
    std::vector<double> gaps;
    for (size_t i = 1; i < at.size(); ++i) gaps.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    double mean = 0;
    for (double g : gaps) mean += g;
    if (!gaps.empty()) {
      mean /= static_cast<double>(gaps.size());
      meanSum += mean;
      p99Sum += gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    }
    close(fd);
  }
  ms_video_encoder_bitrate.store(960000);
  double n = static_cast<double>(state.iterations());
  state.counters["level_ms"] = level;
  state.counters["mean_gap_ms"] = meanSum / n;
  state.counters["p99_gap_ms"] = p99Sum / n;
  state.counters["mean_over_level"] = level > 0 ? meanSum / n / level : 0;
}
BENCHMARK(BM_PacingGap)
    ->Args({2000000, 1})
    ->Args({960000, 1})
    ->Args({650000, 1})
    ->Args({400000, 1})
    ->Args({200000, 1})
    ->Args({200000, 28})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A video train (frames of 10 packets, marker on the last, an SPS every 10 frames) sent to the
// session's socket in batches of 100 and taken out through rtpsess_recv_packet. range(0): 1 frame
// assembler, 0 default head release.
void BM_VideoRecvTrain(benchmark::State& state) {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  if (state.range(0) == 1) h.useFrameAssembler();
  FakeCall& call = h.newCall();
  h.makeStreamSession(call, false, "127.0.0.1");
  rtp_session* v = h.makeStreamSession(call, true, "127.0.0.1");
  rtpsess_set_payload_type(v, 102);
  rtpsess_enable_rtcp(v, false);
  int big = 4 << 20;
  setsockopt(v->rtp_socket, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  int port = 0;
  int fd = boundUdp(&port);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(v->local_port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  rtpsess_set_remote(v, "127.0.0.1", port, port + 1);
  uint16_t seq = 0;
  uint32_t ts = 0, readTs = 0;
  int64_t delivered = 0;
  uint8_t pkt[1200];
  memset(pkt, 0, sizeof(pkt));
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i, ++seq) {
      int inFrame = seq % 10;
      bool sps = seq % 100 == 0;
      if (inFrame == 0) ts += 3000;
      pkt[0] = 0x80;
      pkt[1] = static_cast<uint8_t>((inFrame == 9 ? 0x80 : 0) | 102);
      pkt[2] = static_cast<uint8_t>(seq >> 8);
      pkt[3] = static_cast<uint8_t>(seq);
      uint32_t nts = htonl(ts);
      memcpy(pkt + 4, &nts, 4);
      uint32_t ssrc = htonl(0x1234);
      memcpy(pkt + 8, &ssrc, 4);
      pkt[12] = sps ? 7 : inFrame == 0 ? 5 : 1;
      sendto(fd, pkt, sizeof(pkt), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    int got = 0;
    for (int spins = 0; got < 99 && spins < 10000; ++spins) {
      readTs += 90;
      while (msgb* m = rtpsess_recv_packet(v, readTs)) {
        ++got;
        msgb_free_chain(m);
      }
    }
    delivered += got;
  }
  close(fd);
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VideoRecvTrain)->Arg(0)->Arg(1)->UseRealTime();

// Round trip of a retransmission: B finds a packet of a frame missing, asks A (221), A serves it
// from its history through its paced sender, B releases it.
void BM_RetransmissionRoundTrip(benchmark::State& state) {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  h.useManualClock();  // no request ages out while we measure
  h.useFrameAssembler();
  FakeCall& a = h.newCall();
  FakeCall& b = h.newCall();
  h.makeStreamSession(a, false, "127.0.0.1");
  h.makeStreamSession(b, false, "127.0.0.1");
  rtp_session* va = h.makeStreamSession(a, true, "127.0.0.1");
  rtp_session* vb = h.makeStreamSession(b, true, "127.0.0.1");
  CallHarness::connectPair(va, vb, 102);
  rtpsess_enable_rtcp(va, false);
  rtpsess_enable_rtcp(vb, false);
  ms_video_encoder_bitrate.store(2000000);
  h.usePacedVideoSender(a);
  h.usePacedVideoSender(b);
  uint32_t ts = 0, readTs = 0;
  uint16_t seq = 0;
  double totalUs = 0;
  int rounds = 0;
  uint8_t pl[500];
  memset(pl, 0, sizeof(pl));
  for (auto _ : state) {
    ts += 3000;
    uint16_t lost = static_cast<uint16_t>(seq + 4);
    for (int i = 0; i < 10; ++i, ++seq) {
      pl[0] = i == 0 ? 7 : 1;
      msgb* m = rtpsess_make_packet(va, 12, pl, sizeof(pl));
      if (i == 9) rtp_get_header(m)->mpt |= 0x80;
      // The lost packet goes into A's history but not onto the wire.
      if (seq == lost) rtp_set_video_enqueue(nullptr);
      rtpsess_send_packet(va, m, ts);
      if (seq == lost) rtp_set_video_enqueue(&rtp_sending_ticker_enqueue_seam);
    }
    // B reads once the whole frame is on its socket (a gap met before the frame's end is
    // skipped, not asked for).
    RTPSendingTicker* pacer = a.paced_sender;
    auto waitEnd = Clock::now() + std::chrono::seconds(5);
    while ((rtp_sending_ticker_length(pacer) > 0) && Clock::now() < waitEnd) {
      pollfd p{vb->rtp_socket, POLLIN, 0};
      poll(&p, 1, 1);
    }
    Clock::time_point asked{};
    int32_t feedbackBefore = vb->feedback_seq;
    bool done = false;
    auto end = Clock::now() + std::chrono::seconds(5);
    while (!done && Clock::now() < end) {
      readTs += 90;
      if (msgb* m = rtpsess_recv_packet(va, readTs)) msgb_free_chain(m);
      while (msgb* m = rtpsess_recv_packet(vb, readTs)) {
        if (rtp_get_header(m)->seq_number == lost) done = true;
        msgb_free_chain(m);
      }
      if (asked == Clock::time_point{} && vb->feedback_seq != feedbackBefore) asked = Clock::now();
      pollfd p[2] = {{va->rtp_socket, POLLIN, 0}, {vb->rtp_socket, POLLIN, 0}};
      if (!done) poll(p, 2, 1);
    }
    if (done && asked != Clock::time_point{}) {
      totalUs += std::chrono::duration<double, std::micro>(Clock::now() - asked).count();
      ++rounds;
    }
  }
  ms_video_encoder_bitrate.store(960000);
  state.counters["round_trip_us"] = rounds > 0 ? totalUs / rounds : -1;
  state.counters["rounds"] = rounds;
}
BENCHMARK(BM_RetransmissionRoundTrip)->Iterations(30)->UseRealTime();

}  // namespace
