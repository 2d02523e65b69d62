// What the tests that run peers and zuna-core as programs share: shell commands with a time
// bound, sox's measurements of recordings, and files the programs write.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/testing/test_peer.h"

namespace coretest {

// Runs |cmd| through the shell for at most |timeout_s|; its output (stderr too unless
// |with_stderr| is false), and its exit status in |rc|.
inline std::string RunShell(const std::string& cmd, int* rc, int timeout_s = 120, bool with_stderr = true) {
  std::string out;
  std::string err = with_stderr ? " 2>&1" : " 2>/dev/null";
  FILE* p = popen(("timeout " + std::to_string(timeout_s) + " " + cmd + err).c_str(), "r");
  if (p == nullptr) {
    *rc = -1;
    return out;
  }
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  int status = pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Runs |cmd| quietly; its exit status.
inline int Sh(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A value of sox's "stat" output ("Rough   frequency:", "Length (seconds):"); NAN when absent.
inline double SoxStat(const std::string& wav, const std::string& key, const std::string& effects = "") {
  int rc = 0;
  std::string out = RunShell("sox " + wav + " -n " + effects + " stat", &rc, 60);
  size_t at = out.find(key);
  return at == std::string::npos ? NAN : atof(out.c_str() + at + key.size());
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits until the file at |path| holds |text|; false after |timeout_ms|.
inline bool WaitFileHas(const std::string& path, const std::string& text, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    poll(nullptr, 0, 50);
  }
  return false;
}

// A child process with a pipe on its standard input and one on its standard output.
class Interactive {
 public:
  explicit Interactive(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    zuna_testing::PeerOptions options;
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    options.stderr_to_null = true;
    pid_ = zuna_testing::StartPeer(argv, options);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Interactive() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) zuna_testing::StopPeer(pid_);
    if (out_ >= 0) close(out_);
  }
  bool started() const { return pid_ > 0; }
  const std::string& output() const { return text_; }
  // Reads until |needle| was printed |count| times in all, or the time is up.
  bool WaitFor(const std::string& needle, int count, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Occurrences(needle) < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd pfd{out_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
      char buf[1024];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return Occurrences(needle) >= count;
      text_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Sends |sig| to the child (as a person's Ctrl-C would, for SIGINT).
  void Signal(int sig) {
    if (zuna_testing::PeerRunning(pid_)) kill(pid_, sig);
  }
  void Send(const std::string& line) {
    std::string l = line + "\n";
    (void)!write(in_, l.data(), l.size());
  }
  // Closes standard input, drains the output and waits for the exit status (-1 on time-out).
  int Finish(int timeout_ms) {
    close(in_);
    in_ = -1;
    WaitFor("\x01never\x01", 1, timeout_ms);  // reads until end of output or time-out
    return zuna_testing::WaitPeer(pid_, timeout_ms);
  }

 private:
  int Occurrences(const std::string& needle) const {
    int n = 0;
    for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
    return n;
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string text_;
};

}  // namespace coretest
