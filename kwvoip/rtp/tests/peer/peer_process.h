// A peer program started by a test: its own process group, stdout read line by line, optionally
// commands written to its stdin; stopped (SIGTERM, then SIGKILL) when the object goes, also when
// the test fails.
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

namespace rtptest {

class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv) : PeerProcess(argv, false, std::chrono::milliseconds(2000)) {}
  ~PeerProcess() {
    closeInput();
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGTERM);
      if (wait(grace_) == -2) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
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
    if (pipe(out) != 0) return;
    if (withInput && pipe(in) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (withInput) {
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      posix_spawn_file_actions_addclose(&fa, in[1]);
    }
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
