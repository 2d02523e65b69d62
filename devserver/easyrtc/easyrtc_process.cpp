// Starts a node server of devserver/easyrtc and waits for its READY line.
#include "devserver/easyrtc/easyrtc_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "cmake/testing/test_peer.h"

namespace devserver {
namespace {

// Waits for the server's "READY port=<n>" line in its log; 0 when it exits or stays silent.
int waitReady(pid_t pid, const std::filesystem::path& log, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The log is read from its start each round, as the server is still adding to it; "READY
    // port=8443" gives 8443.
    std::ifstream f(log);
    std::string line;
    while (std::getline(f, line)) {
      int port = 0;
      if (sscanf(line.c_str(), "READY port=%d", &port) == 1) return port;
    }
    if (zuna_testing::WaitPeer(pid, 20) >= 0) return 0;
  }
  return 0;
}

}  // namespace

// Tries up to five addresses, each with a new process and about 30 seconds to report its port. A
// retry changes only the address, as the port comes from the options; a process that cannot be
// started throws at once.
EasyRtcProcess::EasyRtcProcess(Options options) {
  char tmpl[] = "/tmp/zuna-easyrtc-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("easyrtc server: cannot make a temporary folder");
  dir_ = tmpl;
  std::random_device rd;
  std::string said;
  // A loopback address of our own; another test may hold the same one now and then, so a few
  // tries.
  for (int attempt = 0; attempt < 5; ++attempt) {
    host_ = "127." + std::to_string(1 + rd() % 250) + "." + std::to_string(rd() % 250) + "." +
            std::to_string(2 + rd() % 250);
    std::vector<std::string> argv = {
        "node",
        std::string(ZUNA_EASYRTC_DIR) +
            (options.kind == Kind::EasyRtc ? "/server.js" : "/socketio_fixture.js"),
        "--tls-dir", dir_.string(), "--host", host_, "--port", std::to_string(options.port),
        "--watch-stdin"};
    if (options.pingIntervalMs > 0) {
      argv.push_back("--ping-interval");
      argv.push_back(std::to_string(options.pingIntervalMs));
    }
    int in[2];
    // Close-on-exec keeps the write end out of the child, which would otherwise hold its own stdin
    // open and miss the end of input when stop() closes it.
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("easyrtc server: pipe failed");
    zuna_testing::PeerOptions po = zuna_testing::LogTo((dir_ / "server.log").string());
    po.stdin_fd = in[0];
    pid_ = zuna_testing::StartPeer(argv, po);
    close(in[0]);
    stdinFd_ = in[1];
    if (pid_ <= 0) {
      // A constructor that throws gets no destructor call, so the pipe end is closed here.
      stop();
      throw std::runtime_error("easyrtc server: cannot start node");
    }
    port_ = waitReady(pid_, dir_ / "server.log", std::chrono::seconds(30));
    if (port_ > 0) return;
    said = log();
    stop();
  }
  stop();
  throw std::runtime_error("easyrtc server did not start; it said: " + said);
}

EasyRtcProcess::~EasyRtcProcess() {
  stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void EasyRtcProcess::stop() {
  // Resetting both fields makes a second call do nothing, as when the destructor follows an
  // explicit stop. The folder stays, so log() still works afterwards.
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
  if (pid_ > 0) zuna_testing::StopPeer(pid_, 15, 2000);
  pid_ = -1;
}

std::string EasyRtcProcess::url() const { return "https://" + host_ + ":" + std::to_string(port_); }

std::string EasyRtcProcess::log() const {
  std::ifstream f(dir_ / "server.log");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace devserver
