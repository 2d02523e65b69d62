// What the wire tests share: a folder of their own, zuna.conf as scripts/devservers.sh writes it,
// the zuna-signal-server program on a free port, and this device set up as Ann's.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "cmake/testing/test_peer.h"
#include "platform/config.h"
#include "platform/paths.h"
#include "store/preference.h"

namespace wire_test {

namespace fs = std::filesystem;

constexpr int32_t kAnn = 1001;  // 0x3e9, this device's user
constexpr int32_t kBen = 1002;  // 0x3ea, the other user

// A folder of the test's own, removed at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zuna-wire-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a temporary folder");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// zuna.conf as scripts/devservers.sh writes it: fresh key words, the servers on loopback.
inline fs::path writeConfig(const fs::path& dir, const std::string& extra) {
  std::random_device rd;
  char words[160];
  std::snprintf(words, sizeof words,
                "channel.key.k0 = 0x%08x\nchannel.key.k1 = 0x%08x\nchannel.key.k3 = 0x%08x\n",
                unsigned(rd()), unsigned(rd()) | 0x80000000u, unsigned(rd()));
  fs::path file = dir / "zuna.conf";
  std::ofstream out(file);
  out << words << "signalling.host.international = 127.0.0.1\n" << extra;
  out.close();
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  return file;
}

// This device as Ann's (password "pw-ann"): its home under |dir|, |config| loaded as at start,
// and her account's settings for the signalling server on 127.0.0.1:|port|. False when the
// configuration or the settings do not open.
inline bool openAnnsDevice(const fs::path& dir, const fs::path& config, int port) {
  platform::Paths::setRootForTesting(dir / "home");
  fs::create_directories(dir / "home");
  setenv("ZUNA_CONFIG", config.c_str(), 1);
  if (!platform::Config::loadAtStart().ok) return false;
  Preference::resetForTesting();
  if (!Preference::open()) return false;
  Preference::writeBoolWithVal("Registered", true);
  Preference::writeIntWithVal("myIDX", kAnn);
  Preference::writeStringWithVal("myPassword", std::string("pw-ann"));
  Preference::writeStringWithVal("TovoServerIP", std::string("127.0.0.1"));
  Preference::writeIntWithVal("TovoServerPort", port);
  return true;
}

// The zuna-signal-server program on a free port, reading |config| and the user table |users| (a
// peer of cmake/testing/test_peer.h: it dies with the test).
class SignalServerProcess {
 public:
  SignalServerProcess(const fs::path& config, const fs::path& users) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    zuna_testing::PeerOptions options;
    options.stdout_fd = out[1];
    pid_ = zuna_testing::StartPeer({ZUNA_SIGNAL_SERVER_BINARY, "--config", config.string(), "--port", "0",
                                    "--user-db", users.string()},
                                   options);
    close(out[1]);
    if (pid_ < 0) {
      close(out[0]);
      throw std::runtime_error("zuna-signal-server could not be started");
    }
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
      char buf[128];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, size_t(n));
    }
    close(out[0]);
    if (line.rfind("READY port=", 0) != 0) {
      stop();
      throw std::runtime_error("zuna-signal-server did not start: " + line);
    }
    port_ = std::stoi(line.substr(11));
  }
  ~SignalServerProcess() { stop(); }
  int port() const { return port_; }

 private:
  void stop() {
    if (pid_ > 0) {
      zuna_testing::StopPeer(pid_, SIGTERM);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace wire_test
