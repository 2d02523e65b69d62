// The CPU a program spends in a four-member mesh room (three 640x480 VP8 pictures in, its camera
// out), over 10 s of steady pictures, beside three bare GStreamer decode pipelines of the camera
// stand-in's pictures in 640x480 VP8 and one encoder of them over the same 10 s. The three other members are programs of their
// own (this binary with "--member"), joined through the development EasyRTC server. Runs in a
// network namespace of its own, loopback only.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/mesh_room_support.h"
#include "bench/ratios.h"
#include "devserver/easyrtc/easyrtc_process.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "video/screen/camera_clip.h"
#include "video/screen/room_member.h"
#include "video/webrtc/gst_engine.h"

namespace {

constexpr const char* kRoom = "cpuroom";
constexpr auto kMeasure = std::chrono::seconds(10);
const char* g_self = nullptr;

std::string benchDir() { return zunabench::benchFolder("zuna-room-cpu-"); }

devserver::EasyRtcProcess& server() {
  static devserver::EasyRtcProcess s({});
  return s;
}

using zunabench::cpuSeconds;
using zunabench::spawn;

void BM_MeshRoomCpuFourMembers(benchmark::State& state) {
  platform::SystemClock clock;
  platform::RunLoop loop{clock};
  zunabench::MeshRoomSettings settings(server(), benchDir() + "/home");
  std::vector<pid_t> members;
  for (int i = 0; i < 3; ++i)
    members.push_back(spawn({g_self, "--member", server().url(), server().caFile().string(), server().host()}));
  double cpu = 0;
  for (auto _ : state) {
    zunabench::MeshRoomScreen screen;
    auto room = zunabench::openMeshRoom(screen, server(), loop, kRoom);
    const bool flowing = loop.runUntil(
        [&] {
          if (!screen.view) return false;
          for (int k = 1; k <= 3; ++k) {
            auto* v = screen.view->remoteVideoViewAt(k);
            if (!v || v->picturesShown() < 30) return false;
          }
          return true;
        },
        std::chrono::seconds(90));
    if (!flowing) {
      state.SkipWithError("the three members' pictures did not all arrive");
      break;
    }
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    loop.runUntil([] { return false; }, kMeasure);
    getrusage(RUSAGE_SELF, &after);
    cpu = cpuSeconds(after) - cpuSeconds(before);
    zunabench::closeMeshRoom(room);
  }
  for (pid_t p : members) kill(p, SIGKILL);
  for (pid_t p : members) waitpid(p, nullptr, 0);
  state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_MeshRoomCpuFourMembers)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Three decoders of the members' stream and one encoder of the program's: the camera stand-in's
// 640x480 pictures (a clip of them), VP8 as the rooms encode it, each at 30 pictures a second for
// the same 10 s.
void BM_GstPipelinesCpu(benchmark::State& state) {
  const std::string camera = benchDir() + "/camera.y4m";
  const std::string file = benchDir() + "/clip.webm";
  const std::vector<std::string> encoder = {"vp8enc", "deadline=1", "cpu-used=8", "end-usage=cbr",
                                            "target-bitrate=1500000", "keyframe-max-dist=30"};
  auto launch = [](std::vector<std::string> head, const std::vector<std::string>& middle, std::vector<std::string> tail) {
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return spawn(head);
  };
  const std::vector<std::string> pictures = {"gst-launch-1.0", "-q", "filesrc", "location=" + camera, "!", "y4mdec", "!"};
  int status = 0;
  if (!writeCameraClip(camera, 640, 480, 300, false) ||
      waitpid(launch(pictures, encoder, {"!", "webmmux", "!", "filesink", "location=" + file}), &status, 0) <= 0 ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError("the clip was not encoded");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; ++i)
      pids.push_back(spawn({"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", "matroskademux", "!", "vp8dec",
                            "!", "fakesink", "sync=true"}));
    pids.push_back(launch(pictures, encoder, {"!", "fakesink", "sync=true"}));
    cpu = 0;
    for (pid_t p : pids) {
      rusage r{};
      int st = 0;
      wait4(p, &st, 0, &r);
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) state.SkipWithError("a pipeline failed");
      cpu += cpuSeconds(r);
    }
  }
  state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_GstPipelinesCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A member of the room in a program of its own: joins, sends its camera, answers and calls.
int runMember(const std::string& url, const std::string& ca, const std::string& host) {
  platform::Log::setLevel(platform::LogLevel::None);
  platform::SystemClock clock;
  platform::RunLoop loop{clock};
  auto config = std::make_shared<platform::Config>();
  config->apply(zunabench::meshRoomConfig(host));
  platform::Config::setCurrent(config);
  RoomMemberOptions options;
  options.factory = std::make_shared<RTCPeerConnectionFactory>(std::make_shared<GstRTCEngine>());
  options.socket.caFile = ca;
  options.loop = &loop;
  RoomMember member(kRoom, url, options);
  loop.runUntil([] { return false; }, std::chrono::minutes(10));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 5 && std::strcmp(argv[1], "--member") == 0) return runMember(argv[2], argv[3], argv[4]);
  // webrtcbin may reach for the outside by itself: run in a network namespace with loopback only.
  if (!zunabench::inOwnNetwork(argc, argv)) return 1;
  platform::Log::setLevel(platform::LogLevel::None);
  const int rc = zunabench::runWithRatios(
      argc, argv,
      {{"CPU in a four-member mesh room / three bare decoders and one encoder", "BM_MeshRoomCpuFourMembers",
        "BM_GstPipelinesCpu", 1.4, "cpu_s"}});
  std::filesystem::remove_all(benchDir());
  return rc;
}
