// The video rooms' signalling: an "easyrtcCmd" round trip (an offer to a member, its answer back)
// between two of our EasyRTC clients through the development EasyRTC server, beside the same
// between two npm socket.io-client connections (node) through the same server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/ratios.h"
#include "devserver/easyrtc/easyrtc_process.h"
#include "platform/clock.h"
#include "platform/run_loop.h"
#include "video/socket_io_controller.h"

namespace {

using Json = nlohmann::json;
// Times 300 offer and answer exchanges per iteration, in this process for our clients and in a
// node script run through popen for the others. Both use one server process, created at the first
// call of server(). In our half, two BenchMember objects on one run loop connect and join a room;
// a sends an offer to b's id, b's handler answers the sender, and a counts that answer. Both
// report roundtrip_us, the counter that main has compared.
constexpr int kRoundTrips = 300;

devserver::EasyRtcProcess& server() {
  static devserver::EasyRtcProcess s({});
  return s;
}

video::socketio::Client::Options benchSocketOptions() {
  video::socketio::Client::Options o;
  o.caFile = server().caFile().string();
  return o;
}

// A member that answers every offer and counts the answers it gets.
class BenchMember : public socketIOControllerDelegate {
 public:
  explicit BenchMember(platform::RunLoop& loop) : ctl(server().url(), this, true, loop, benchSocketOptions()) {
    // Only starts the joining: the connect callback asks for the room, and a later callback fills
    // easyID. Until then easyID is empty, which the benchmark reads as not yet joined.
    ctl.connectToServer();
  }
  void webrtc_easyrtcWSConnect() override { ctl.joinRoom("bench"); }
  void webrtc_easyrtcConnect(const Json& data) override { easyID = data["msgData"].value("easyrtcid", ""); }
  void webrtc_easyrtcCmd(const Json& msg) override {
    const std::string type = msg.value("msgType", "");
    if (type == "offer") {
      ctl.createEasyRTCCmdTargetIDXData("answer", msg.value("senderEasyrtcid", ""), Json{{"type", "answer"}, {"sdp", "v=0\r\n"}});
    } else if (type == "answer") {
      ++answers;
    }
  }
  socketIOController ctl;
  std::string easyID;
  int answers = 0;
};

void BM_RoomCmdRoundTripOurClients(benchmark::State& state) {
  platform::SystemClock clock;
  platform::RunLoop loop{clock};
  BenchMember a(loop), b(loop);
  if (!loop.runUntil([&] { return !a.easyID.empty() && !b.easyID.empty(); }, std::chrono::seconds(20))) {
    state.SkipWithError("the members did not join");
    return;
  }
  const Json offer = {{"type", "offer"}, {"sdp", "v=0\r\n"}};
  double us = 0;
  for (auto _ : state) {
    a.answers = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      a.ctl.createEasyRTCCmdTargetIDXData("offer", b.easyID, offer);
      // One exchange is in flight at a time. answers was set to 0 before the loop, so the wait
      // ends at 1 after offer i = 0 and at 300 after i = 299.
      if (!loop.runUntil([&] { return a.answers == i + 1; }, std::chrono::seconds(10))) {
        state.SkipWithError("an answer did not come back");
        return;
      }
    }
    // Mean of one iteration's exchanges: 600 ms for 300 gives 2000 us. The next iteration
    // overwrites it, so the counter holds the last mean.
    us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRoundTrips;
  }
  state.counters["roundtrip_us"] = us;
  a.ctl.disconnect();
  b.ctl.disconnect();
}
BENCHMARK(BM_RoomCmdRoundTripOurClients)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RoomCmdRoundTripSocketIoClients(benchmark::State& state) {
  const std::string cmd = std::string("node ") + ZUNA_ROOM_BENCH_SCRIPT + " " + ZUNA_EASYRTC_MODULES + " " +
                          server().url() + " " + server().caFile().string() + " " + std::to_string(kRoundTrips);
  double us = 0;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("cannot start node");
      return;
    }
    char line[256] = {};
    double value = -1;
    while (fgets(line, sizeof line, p))
      if (std::sscanf(line, "ROUNDTRIP_US %lf", &value) == 1) break;
    // value stays -1 until a ROUNDTRIP_US line parses, so a script that exits with 0 but prints no
    // figure counts as failed too.
    if (pclose(p) != 0 || value <= 0) {
      state.SkipWithError("the socket.io-client run failed");
      return;
    }
    us = value;
  }
  state.counters["roundtrip_us"] = us;
}
BENCHMARK(BM_RoomCmdRoundTripSocketIoClients)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {{"easyrtcCmd round trip, our clients / socket.io-client", "BM_RoomCmdRoundTripOurClients",
                                    "BM_RoomCmdRoundTripSocketIoClients", 1.2, "roundtrip_us"}});
}
