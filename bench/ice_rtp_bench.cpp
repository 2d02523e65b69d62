// RTP over ICE through the RTP sessions: two harness calls on loopback, each with its own
// transport; audio (PCMU-sized, component 1) and video (1,200 bytes, component 2) sent through
// rtpsess_send_packet at a paced rate, arrivals counted by the receiving call's ICE counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/testing/ice_call.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using rtptest::CallHarness;
using rtptest::FakeCall;

// Brings up an ICE pair between two harness calls, then sends one audio and one video packet per
// tick and derives rate and loss from the receiver's counter. The benchmark argument is the number
// of ticks per iteration and also the rate per second, so an iteration lasts about one second.
void BM_RtpOverIcePerComponent(benchmark::State& state) {
  InitICELibrary(nullptr);
  {
    // The inner scope destroys the harness and both calls before ShutdownICELibrary runs at the
    // end.
    CallHarness h;
    FakeCall& a = h.newCall();
    FakeCall& b = h.newCall();
    if (!icetest::AttachIce(a, icetest::CallIceOptions::caller()) || !icetest::AttachIce(b, icetest::CallIceOptions::callee())) {
      state.SkipWithError("no local description");
      return;
    }
    for (FakeCall* c : {&a, &b}) {
      h.makeStreamSession(*c, false, "127.0.0.1");
      h.makeStreamSession(*c, true, "127.0.0.1");
      h.useDirectVideoSender(*c);
    }
    CallHarness::connectPair(a.audio, b.audio, 0);
    CallHarness::connectPair(a.video, b.video, 102);
    // Each side is started with the other's description, so both must have been attached to ICE
    // before this point.
    icetest::StartIce(b, icetest::CallSdp(a), true);
    icetest::StartIce(a, icetest::CallSdp(b), false);
    if (!icetest::WaitIceStatus(a, 4, std::chrono::seconds(10)) ||
        !icetest::WaitIceStatus(b, 4, std::chrono::seconds(10))) {
      state.SkipWithError("not negotiated");
      return;
    }
    a.audio->newv = 1;
    a.audio->peer_seen.store(1);  // ICE only, no socket copies
    const int rate = static_cast<int>(state.range(0));
    std::vector<uint8_t> audio(160, 0xFF);
    // With the 12-byte RTP header, 1,188 bytes of payload make the 1,200-byte video packet.
    std::vector<uint8_t> video(1188, 0x41);
    video[0] = 0x65;
    uint32_t ts = 0;
    long long sent = 0;
    double seconds = 0;
    // This single counter is compared with 2 * sent below, so it stands for the arrivals of both
    // components.
    rtp_call_counters& got = b.audio->counters;
    // Anything counted before the timed loop is subtracted through this base.
    const int base = got.ice_recv.load();
    for (auto _ : state) {
      const auto t0 = Clock::now();
      // The gap between ticks: 5,000 per second gives 200,000 ns, 10,000 gives 100,000 ns.
      const auto step = std::chrono::nanoseconds(1000000000LL / rate);
      auto next = t0;
      for (int i = 0; i < rate; ++i) {
        rtpsess_send_packet(a.audio, rtpsess_make_packet(a.audio, 12, audio.data(), 160), ts);
        rtpsess_send_packet(a.video, rtpsess_make_packet(a.video, 12, video.data(), 1188), ts * 10);
        ts += 160;
        // The deadline advances from the previous deadline, not from the present time, so a late
        // wake-up is made good by shorter sleeps and the average rate holds.
        next += step;
        std::this_thread::sleep_until(next);
      }
      // Taken before the wait for stragglers, so that draining does not lower the reported rate.
      const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
      sent += rate;
      // Packets still in flight get up to one second to arrive. Both sides of the comparison are
      // cumulative, so a packet lost in one iteration makes the later ones wait out the full
      // second too.
      const auto end = Clock::now() + std::chrono::seconds(1);
      while (got.ice_recv.load() - base < 2 * sent && Clock::now() < end) std::this_thread::yield();
      state.SetIterationTime(elapsed);
      seconds += elapsed;
    }
    state.counters["sent_pps_per_comp"] = static_cast<double>(sent) / seconds;
    // Example: three iterations at 5,000 send 15,000 pairs, so 30,000 arrivals are expected;
    // 29,970 would give 0.1 percent.
    state.counters["loss_pct"] =
        100.0 * (1.0 - static_cast<double>(got.ice_recv.load() - base) / static_cast<double>(2 * sent));
  }
  ShutdownICELibrary();
}
BENCHMARK(BM_RtpOverIcePerComponent)->Arg(5000)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
