// A peer program started by a test (cmake/testing/test_peer.h: its own process group, which dies
// with the test), stdout read line by line, optionally commands written to its stdin; stopped
// (SIGTERM, then SIGKILL) when the object goes, also when the test fails.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmake/testing/test_peer.h"

namespace rtptest {

class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv) : PeerProcess(argv, false, std::chrono::milliseconds(2000)) {}
  ~PeerProcess() {
    closeInput();
    if (pid_ > 0) zuna_testing::StopPeer(pid_, exited_ ? SIGKILL : SIGTERM, static_cast<int>(grace_.count()));
    if (out_ >= 0) close(out_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The next stdout line (without its newline), or false when none came in |timeout|.
  bool readLine(std::string* line, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        *line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
  }

  // Skips lines until one equals |want|.
  bool waitFor(const std::string& want, std::chrono::milliseconds timeout) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (readLine(&line, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())))
      if (line == want) return true;
    return false;
  }

  // The exit code, -1 when killed by a signal, -2 when still running after |timeout|. The
  // output pipe is kept drained meanwhile, so a chatty peer never blocks on it.
  int wait(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= end) return -2;
      if (out_ < 0 || !readSome(20)) usleep(10000);
    }
  }

  void send(const std::string& command) {
    if (in_ < 0) return;
    std::string line = command + "\n";
    ssize_t n = write(in_, line.data(), line.size());
    (void)n;
  }
  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

 protected:
  PeerProcess(const std::vector<std::string>& argv, bool withInput, std::chrono::milliseconds grace) : grace_(grace) {
    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (withInput && pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    zuna_testing::PeerOptions options;
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    pid_ = zuna_testing::StartPeer(argv, options);
    close(out[1]);
    out_ = out[0];
    if (withInput) {
      close(in[0]);
      in_ = in[1];
    }
  }

  // Appends what the process wrote within |timeout_ms| to buf_; false when nothing came or the
  // output ended.
  bool readSome(int timeout_ms) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char tmp[1024];
    ssize_t n = read(out_, tmp, sizeof(tmp));
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  std::string buf_;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool exited_ = false;
  std::chrono::milliseconds grace_;
};

}  // namespace rtptest
