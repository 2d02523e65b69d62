// A video room's set-up with headless chromium: the time from opening the signalling socket to the
// first remote picture, our member (the gst back end) joining a chromium page in the room, beside a
// second chromium page joining the same page through the same development EasyRTC server (its own
// count, logged by the room page). Runs in a network namespace of its own, loopback only.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/mesh_room_support.h"
#include "bench/ratios.h"
#include "devserver/easyrtc/easyrtc_process.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/run_loop.h"
#include "video/screen/room_member.h"

namespace {

constexpr const char* kRoom = "benchroom";

devserver::EasyRtcProcess& server() {
  static devserver::EasyRtcProcess s({});
  return s;
}

std::string shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The base64 SHA-256 of the server certificate's key, for chromium's --ignore-certificate-errors-spki-list.
std::string serverKeyHash() {
  std::string cert;
  for (const auto& entry : std::filesystem::directory_iterator(server().caFile().parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("easyrtc-", 0) == 0 && entry.path().extension() == ".pem") cert = entry.path().string();
  }
  return shell("openssl x509 -in '" + cert + "' -noout -pubkey | openssl pkey -pubin -outform der | "
               "openssl dgst -sha256 -binary | base64");
}

// Headless chromium on the room page, its log (with the page's console) in |log|; killed at destruction.
class Chromium {
 public:
  Chromium(const std::string& profile, const std::string& log) : log_(log) {
    std::vector<std::string> args = {
        "chromium", "--headless=new", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
        "--allow-loopback-in-peer-connection", "--autoplay-policy=no-user-gesture-required",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-default-apps",
        "--disable-domain-reliability", "--disable-breakpad", "--disable-features=MediaRouter,OptimizationHints,Translate",
        "--no-first-run", "--no-default-browser-check", "--metrics-recording-only", "--disable-gpu",
        "--enable-logging=stderr", "--log-level=0", "--user-data-dir=" + profile,
        "--ignore-certificate-errors-spki-list=" + serverKeyHash(), server().url() + "/?room=" + kRoom};
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      FILE* out = std::fopen(log.c_str(), "w");
      if (out) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Chromium() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The page's "FIRST_PICTURE_MS" once logged, else a negative number.
  double firstPictureMs() const {
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      const auto at = line.find("FIRST_PICTURE_MS ");
      if (at != std::string::npos) return std::atof(line.c_str() + at + 17);
    }
    return -1;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

std::string benchDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zuna-room-chromium-bench-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// The chromium page already in the room that every joiner meets.
Chromium& anchor() {
  static Chromium c(benchDir() + "/anchor", benchDir() + "/anchor.log");
  return c;
}

bool anchorReady(platform::RunLoop& loop) {
  // In the room once the server lists a member there: a probe member sees it.
  RoomMemberOptions options;
  options.loop = &loop;
  options.sendCamera = false;
  options.socket.caFile = server().caFile().string();
  RoomMember probe(kRoom, server().url(), options);
  const bool ok = loop.runUntil([&] { return probe.members().size() >= 2 || !anchor().running(); },
                                std::chrono::seconds(60)) &&
                  anchor().running();
  probe.leave();
  loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
  return ok;
}

void BM_RoomFirstPictureOurMember(benchmark::State& state) {
  platform::SystemClock clock;
  platform::RunLoop loop{clock};
  auto config = std::make_shared<platform::Config>();
  config->apply("webrtc.engine = gst\nwebrtc.ice.addresses = 127.0.0.1\nturn.host = 127.0.0.1\nstun.host = 127.0.0.1\n");
  platform::Config::setCurrent(config);
  if (!anchorReady(loop)) {
    state.SkipWithError("chromium did not join the room");
    return;
  }
  double ms = 0;
  for (auto _ : state) {
    RoomMemberOptions options;
    options.loop = &loop;
    options.socket.caFile = server().caFile().string();
    const auto t0 = std::chrono::steady_clock::now();
    RoomMember member(kRoom, server().url(), options);
    const bool got = loop.runUntil(
        [&] {
          for (const auto& [id, p] : member.pictures())
            if (p.count > 0) return true;
          return false;
        },
        std::chrono::seconds(60));
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    member.leave();
    loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
    if (!got) {
      state.SkipWithError("no picture from chromium");
      break;
    }
  }
  platform::Config::setCurrent(nullptr);
  state.counters["first_picture_ms"] = ms;
}
BENCHMARK(BM_RoomFirstPictureOurMember)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The call screen's video toggle: the mesh room is made (its view, camera and signalling) and
// joins the room holding chromium; timed until the view's first remote video view shows a picture.
void BM_RoomVideoToggleFirstPicture(benchmark::State& state) {
  platform::SystemClock clock;
  platform::RunLoop loop{clock};
  zunabench::MeshRoomSettings settings(server(), benchDir() + "/home");
  if (!anchorReady(loop)) {
    state.SkipWithError("chromium did not join the room");
    return;
  }
  double ms = 0;
  for (auto _ : state) {
    zunabench::MeshRoomScreen screen;
    const auto t0 = std::chrono::steady_clock::now();
    auto room = zunabench::openMeshRoom(screen, server(), loop, kRoom);
    const bool got = loop.runUntil(
        [&] { return screen.view && screen.view->remoteVideoView() && screen.view->remoteVideoView()->picturesShown() > 0; },
        std::chrono::seconds(60));
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    zunabench::closeMeshRoom(room);
    loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
    if (!got) {
      state.SkipWithError("no picture from chromium in the mesh room");
      break;
    }
  }
  state.counters["first_picture_ms"] = ms;
}
BENCHMARK(BM_RoomVideoToggleFirstPicture)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RoomFirstPictureChromium(benchmark::State& state) {
  platform::SystemClock clock;
  platform::RunLoop loop{clock};
  if (!anchorReady(loop)) {
    state.SkipWithError("chromium did not join the room");
    return;
  }
  double ms = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string name = benchDir() + "/joiner" + std::to_string(run++);
    Chromium joiner(name, name + ".log");
    const bool got = loop.runUntil([&] { return joiner.firstPictureMs() >= 0 || !joiner.running(); },
                                   std::chrono::seconds(60));
    ms = joiner.firstPictureMs();
    if (!got || ms < 0) {
      state.SkipWithError("the second chromium saw no picture");
      break;
    }
  }
  state.counters["first_picture_ms"] = ms;
}
BENCHMARK(BM_RoomFirstPictureChromium)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Chromium and webrtcbin may reach for the outside by themselves: run in a network namespace
  // with loopback only.
  if (!zunabench::inOwnNetwork(argc, argv)) return 1;
  const int rc = zunabench::runWithRatios(
      argc, argv,
      {{"socket open to first remote picture, our member / chromium joining chromium", "BM_RoomFirstPictureOurMember",
        "BM_RoomFirstPictureChromium", 1.5, "first_picture_ms"},
       {"video toggle to first remote picture, mesh room / chromium joining chromium", "BM_RoomVideoToggleFirstPicture",
        "BM_RoomFirstPictureChromium", 1.5, "first_picture_ms"}});
  std::system(("rm -rf '" + benchDir() + "'").c_str());
  return rc;
}
