// A zuna-audio-call (or other peer) process of a test: its own process group, commands written
// to its standard input, JSON lines read from its standard output; stopped (SIGTERM, then
// SIGKILL) when the object goes, also when the test fails.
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

extern char** environ;

namespace calltest {

class CallProcess {
 public:
  explicit CallProcess(const std::vector<std::string>& argv) {
    int out[2], in[2];
    if (pipe(out) != 0) return;
    if (pipe(in) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~CallProcess() {
    closeInput();
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGTERM);
      if (wait(std::chrono::milliseconds(5000)) == -2) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }
  CallProcess(const CallProcess&) = delete;
  CallProcess& operator=(const CallProcess&) = delete;

  bool started() const { return pid_ > 0; }
  const std::vector<std::string>& lines() const { return lines_; }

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

  // Reads whatever the process has written by now, without waiting.
  void drain() {
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (out_ < 0 || poll(&p, 1, 0) <= 0) break;
      char tmp[1024];
      ssize_t n = read(out_, tmp, sizeof(tmp));
      if (n <= 0) break;
      buf_.append(tmp, static_cast<size_t>(n));
    }
    size_t nl;
    while ((nl = buf_.find('\n')) != std::string::npos) {
      lines_.push_back(buf_.substr(0, nl));
      buf_.erase(0, nl + 1);
    }
  }

  // Lines printed so far that contain |needle|.
  int count(const std::string& needle) {
    drain();
    int n = 0;
    for (const auto& l : lines_) n += l.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }

  // Reads lines until |times| lines seen so far contain |needle|; false when that did not
  // happen within |timeout| or the output ended. Every line read is kept in lines().
  bool waitFor(const std::string& needle, std::chrono::milliseconds timeout, int times = 1) {
    if (count(needle) >= times) return true;  // reads what is there already
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl;
      while ((nl = buf_.find('\n')) != std::string::npos) {
        lines_.push_back(buf_.substr(0, nl));
        buf_.erase(0, nl + 1);
        if (count(needle) >= times) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[1024];
      ssize_t n = read(out_, tmp, sizeof(tmp));
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  // The exit code, -1 when killed by a signal, -2 when still running after |timeout|.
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
      pollfd p{out_, POLLIN, 0};
      poll(&p, 1, 20);  // also keeps the output pipe drained
      if (p.revents & POLLIN) {
        char tmp[1024];
        ssize_t n = read(out_, tmp, sizeof(tmp));
        if (n > 0) buf_.append(tmp, static_cast<size_t>(n));
      }
    }
  }

  // Everything printed so far, complete lines first.
  std::string output() {
    drain();
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all + buf_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool exited_ = false;
  std::string buf_;
  std::vector<std::string> lines_;
};

}  // namespace calltest
