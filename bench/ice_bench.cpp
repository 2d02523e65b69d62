// ICE transport figures: gathering time (host only, with srflx), time to state 4 on loopback,
// and packets per second through one transport on each component with the loss.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/tests/harness/ice_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using icetest::IcePeer;
using icetest::PeerOptions;

// A STUN binding responder on 127.0.0.1 (classic and RFC 5389 requests), for srflx gathering.
class StunResponder {
 public:
  // The socket is bound before the thread starts, so Run() finds a valid fd_ and port() is right
  // once the constructor returns.
  StunResponder() {
    fd_ = icetest::BindLoopbackUdp(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  // The order matters: the thread must be joined before the socket closes, or Run() could poll a
  // closed or reused descriptor. The join waits for about one poll timeout at most.
  ~StunResponder() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Run() {
    uint8_t in[1500];
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout bounds how long a set stop_ goes unnoticed while no packet arrives; a
      // timeout or a poll error just goes round again.
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      const ssize_t n = recvfrom(fd_, in, sizeof(in), 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Drops whatever is shorter than the 20-byte STUN header or is not a binding request (type
      // 0x0001).
      if (n < 20 || in[0] != 0x00 || in[1] != 0x01) continue;
      uint8_t out[32];
      std::memcpy(out + 4, in + 4, 16);  // cookie and transaction id (or the classic 16-byte id)
      // Type 0x0101 is a binding success response. The length field leaves out the header: 12 = a
      // 4-byte attribute header + 8 bytes of value, which with the 20-byte header fills the 32
      // bytes of out.
      out[0] = 0x01;
      out[1] = 0x01;
      out[2] = 0;
      out[3] = 12;
      // The magic cookie marks an RFC 5389 request, answered with XOR-MAPPED-ADDRESS (0x0020); a
      // classic request gets the plain MAPPED-ADDRESS (0x0001).
      const bool cookie = in[4] == 0x21 && in[5] == 0x12 && in[6] == 0xA4 && in[7] == 0x42;
      uint16_t port = from.sin_port;  // network order
      uint32_t ip = from.sin_addr.s_addr;
      out[20] = 0x00;
      out[21] = cookie ? 0x20 : 0x01;
      out[22] = 0;
      out[23] = 8;
      out[24] = 0;
      out[25] = 1;
      if (cookie) {
        port ^= htons(0x2112);
        ip ^= htonl(0x2112A442);
      }
      std::memcpy(out + 26, &port, 2);
      std::memcpy(out + 28, &ip, 4);
      sendto(fd_, out, sizeof(out), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  // Set by the destructor's thread and read by Run() on its own, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

PeerOptions Loopback(bool incoming) {
  PeerOptions o;
  o.local_addr = "127.0.0.1";
  o.incoming = incoming;
  return o;
}

// Times the IcePeer constructor alone: the manual time is set before the peer leaves scope, so its
// teardown is not counted.
void BM_GatherHostOnly(benchmark::State& state) {
  InitICELibrary(nullptr);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    IcePeer peer(Loopback(false));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (peer.local_desc() == nullptr) state.SkipWithError("no local description");
  }
  ShutdownICELibrary();
}
BENCHMARK(BM_GatherHostOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GatherWithSrflx(benchmark::State& state) {
  InitICELibrary(nullptr);
  // Declared outside the loop so that one responder outlives every peer that queries it.
  StunResponder stun;
  for (auto _ : state) {
    PeerOptions o = Loopback(false);
    o.stun_server = "127.0.0.1:" + std::to_string(stun.port());
    const auto t0 = Clock::now();
    IcePeer peer(o);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (peer.local_desc() == nullptr) state.SkipWithError("no local description");
  }
  ShutdownICELibrary();
}
BENCHMARK(BM_GatherWithSrflx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Gathering against a STUN server that never answers: time until the transport gives up
// (50 turns of 50 ms by design, so about 2.5 s).
void BM_GatherGivesUpOnABlackHoledStunServer(benchmark::State& state) {
  InitICELibrary(nullptr);
  int port = 0;
  // Bound but never read, so requests vanish in silence; a closed port could draw an ICMP error
  // instead and end the wait differently.
  const int hole = icetest::BindLoopbackUdp(&port);
  for (auto _ : state) {
    PeerOptions o = Loopback(false);
    o.stun_server = "127.0.0.1:" + std::to_string(port);
    const auto t0 = Clock::now();
    IcePeer peer(o);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    // The check is the reverse of the other gathering benchmarks: here a missing local description
    // is the expected result.
    if (peer.local_desc() != nullptr) state.SkipWithError("gathered against a silent STUN server");
    peer.Destroy();
  }
  close(hole);
  ShutdownICELibrary();
}
BENCHMARK(BM_GatherGivesUpOnABlackHoledStunServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TimeToState4Loopback(benchmark::State& state) {
  InitICELibrary(nullptr);
  for (auto _ : state) {
    IcePeer caller(Loopback(false));
    IcePeer callee(Loopback(true));
    // The clock starts once both peers are constructed, so gathering is left out and the figure
    // covers the two Start calls and the negotiation.
    const auto t0 = Clock::now();
    callee.Start(caller.LocalSdp(), true);
    caller.Start(callee.LocalSdp(), false);
    // Waiting on one peer after the other still gives the time of the slower one, since a peer
    // already in state 4 adds no real wait.
    const bool ok = caller.WaitStatus(4, std::chrono::seconds(10)) && callee.WaitStatus(4, std::chrono::seconds(10));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!ok) state.SkipWithError("not negotiated");
  }
  ShutdownICELibrary();
}
BENCHMARK(BM_TimeToState4Loopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Sends at |rate| packets/s on each component for one second (audio 172 bytes on 1, video
// 1200 bytes on 2) and counts what arrives.
void BM_PacketsPerSecond(benchmark::State& state) {
  InitICELibrary(nullptr);
  IcePeer caller(Loopback(false));
  IcePeer callee(Loopback(true));
  callee.Start(caller.LocalSdp(), true);
  caller.Start(callee.LocalSdp(), false);
  if (!caller.WaitStatus(4, std::chrono::seconds(10)) || !callee.WaitStatus(4, std::chrono::seconds(10))) {
    state.SkipWithError("not negotiated");
    return;
  }
  const int rate = static_cast<int>(state.range(0));
  const auto audio = icetest::TestPacket(1, 0, 172);
  const auto video = icetest::TestPacket(2, 0, 1200);
  long long sent = 0;
  double seconds = 0;
  for (auto _ : state) {
    // The received counters run on across iterations, so each pass waits for its own packets
    // relative to these starting values.
    const int base1 = callee.received[1].load();
    const int base2 = callee.received[2].load();
    const auto t0 = Clock::now();
    // The gap between sends: 5,000 packets/s gives 200,000 ns, 20,000 gives 50,000 ns.
    const auto step = std::chrono::nanoseconds(1000000000LL / rate);
    auto next = t0;
    for (int i = 0; i < rate; ++i) {
      SendICEData(caller.transport(), 1, audio.data(), static_cast<int>(audio.size()));
      SendICEData(caller.transport(), 2, video.data(), static_cast<int>(video.size()));
      // Advances the planned time, not the current one, so a late wake-up is made up by the
      // following sends instead of lowering the rate.
      next += step;
      std::this_thread::sleep_until(next);
    }
    // Taken before the waits below, so time spent on stragglers does not lower the reported send
    // rate.
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    // Gives packets still in flight up to a second per component. The result is ignored because
    // loss is allowed here and is counted at the end.
    callee.WaitReceived(1, base1 + rate, std::chrono::seconds(1));
    callee.WaitReceived(2, base2 + rate, std::chrono::seconds(1));
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    sent += rate;
  }
  // Totals over all iterations, to match sent, which counts packets per component. At 5,000
  // packets/s three iterations send 15,000; 14,985 received would be a loss of 0.1%.
  const double got1 = callee.received[1].load();
  const double got2 = callee.received[2].load();
  state.counters["sent_pps_per_comp"] = static_cast<double>(sent) / seconds;
  state.counters["loss_audio_pct"] = 100.0 * (1.0 - got1 / static_cast<double>(sent));
  state.counters["loss_video_pct"] = 100.0 * (1.0 - got2 / static_cast<double>(sent));
  ShutdownICELibrary();
}
BENCHMARK(BM_PacketsPerSecond)->Arg(5000)->Arg(10000)->Arg(20000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
