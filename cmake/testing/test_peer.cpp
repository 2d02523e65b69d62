#include "cmake/testing/test_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>

extern char** environ;

namespace zuna_testing {

namespace {

struct Started {
  pid_t guard = -1;
  int pipe_write = -1;  // the test's end of the guard's pipe
  bool reaped = false;
  int status = 0;
};

std::mutex g_mu;
std::map<pid_t, Started>& peers() {
  static std::map<pid_t, Started> m;
  return m;
}

int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// Marks |pid| reaped with |raw| status.
void NoteReaped(pid_t pid, int raw) {
  std::lock_guard lock(g_mu);
  auto it = peers().find(pid);
  if (it == peers().end()) return;
  it->second.reaped = true;
  it->second.status = StatusOf(raw);
}

// The socket inodes bound to |port| in one of /proc/net/{udp,udp6,tcp,tcp6} (TCP: listening only).
void InodesOnPort(const char* table, int port, bool tcp, std::set<std::string>* inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    size_t colon = local.rfind(':');
    if (colon == std::string::npos || inode.empty()) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    if (tcp && state != "0A") continue;  // LISTEN
    inodes->insert(inode);
  }
}

}  // namespace

pid_t StartPeer(const std::vector<std::string>& argv, const PeerOptions& options) {
  if (argv.empty()) return -1;
  // Everything the child needs is built before the fork: after it only system calls run.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.push_back(*e);
  for (const auto& e : options.extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  int out = options.inherit_output ? -1
            : options.log_path.empty()
                ? devnull
                : open(options.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int fds[2];
  if (devnull < 0 || (!options.inherit_output && out < 0) || pipe2(fds, O_CLOEXEC) != 0) {
    if (devnull >= 0) close(devnull);
    if (out >= 0 && out != devnull) close(out);
    return -1;
  }
  const pid_t test = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test) _exit(127);  // the test ended before the death signal was armed
    dup2(options.stdin_fd >= 0 ? options.stdin_fd : devnull, 0);
    if (options.stdout_fd >= 0) {
      dup2(options.stdout_fd, 1);
      if (options.stderr_to_null) dup2(devnull, 2);
    } else if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execvpe(args[0], args.data(), env.data());
    _exit(127);
  }
  if (out >= 0 && out != devnull) close(out);
  close(devnull);
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  setpgid(pid, pid);  // also here, so the group exists before the guard joins it
  pid_t guard = fork();
  if (guard == 0) {
    // The guard: in the peer's group, it waits for the test's end of the pipe to close (the test
    // stopped the peer or ended), then kills the group, itself included.
    // (Its membership keeps the group's id from being reused while it waits.)
    setpgid(0, pid);
    dup2(fds[0], 0);
    close_range(1, ~0U, 0);
    char c;
    while (read(0, &c, 1) < 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);
    _exit(0);
  }
  close(fds[0]);
  if (guard < 0) {
    close(fds[1]);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  std::lock_guard lock(g_mu);
  peers()[pid] = Started{guard, fds[1], false, 0};
  return pid;
}

void StopPeer(pid_t pid, int signal, int grace_ms) {
  if (pid <= 0) return;
  Started s;
  {
    std::lock_guard lock(g_mu);
    auto it = peers().find(pid);
    if (it == peers().end()) return;
    s = it->second;
    peers().erase(it);
  }
  if (!s.reaped) {
    if (kill(-pid, signal) != 0) kill(pid, signal);
    if (signal != SIGKILL) {
      // A polite stop gets a few seconds before the group is killed.
      int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, grace_ms);
        close(fd);
      }
      kill(-pid, SIGKILL);
    }
    waitpid(pid, nullptr, 0);
  }
  // The guard sees its pipe close and kills what is left of the group.
  close(s.pipe_write);
  waitpid(s.guard, nullptr, 0);
}

int WaitPeer(pid_t pid, int timeout_ms) {
  {
    std::lock_guard lock(g_mu);
    auto it = peers().find(pid);
    if (it == peers().end()) return -1;
    if (it->second.reaped) return it->second.status;
  }
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return -1;
  pollfd p{fd, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  close(fd);
  if (ready <= 0) return -1;
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  NoteReaped(pid, raw);
  return StatusOf(raw);
}

bool PeerRunning(pid_t pid) {
  {
    std::lock_guard lock(g_mu);
    auto it = peers().find(pid);
    if (it == peers().end() || it->second.reaped) return false;
  }
  siginfo_t info{};
  // WNOWAIT: the peer stays to be reaped by WaitPeer or StopPeer.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

bool HoldsPort(pid_t pid, int port, bool tcp) {
  std::set<std::string> inodes;
  InodesOnPort(tcp ? "/proc/net/tcp" : "/proc/net/udp", port, tcp, &inodes);
  InodesOnPort(tcp ? "/proc/net/tcp6" : "/proc/net/udp6", port, tcp, &inodes);
  if (inodes.empty()) return false;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool held = false;
  while (dirent* e = readdir(d)) {
    char target[64] = {0};
    std::string link = dir + "/" + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 8 || std::strncmp(target, "socket:[", 8) != 0) continue;
    std::string inode(target + 8, static_cast<size_t>(n) - 9);
    if (inodes.count(inode) != 0) {
      held = true;
      break;
    }
  }
  closedir(d);
  return held;
}

std::string UniqueNetnsName(const std::string& prefix) {
  unsigned int r = 0;
  if (getentropy(&r, sizeof r) != 0) r = static_cast<unsigned int>(std::chrono::steady_clock::now().time_since_epoch().count());
  char tail[16];
  std::snprintf(tail, sizeof tail, "-%06x", r & 0xffffffu);
  return prefix + std::to_string(getpid()) + tail;
}

bool WaitHoldsPort(pid_t pid, int port, int timeout_ms, bool tcp) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    if (HoldsPort(pid, port, tcp)) {
      if (fd >= 0) close(fd);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !PeerRunning(pid)) break;
    // Look again in 20 ms, or at once when the peer exits (its pidfd turns readable).
    pollfd p{fd, POLLIN, 0};
    poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, static_cast<int>(std::min<long>(20, left.count())));
  }
  if (fd >= 0) close(fd);
  return false;
}

int PeerPort(int type) {
  static std::mutex mu;
  static std::set<int> handedOut;
  int low = 20000, high = 32000;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) {
    int first = 0;
    if (range >> first && first > low) high = std::min(high, first);
  }
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> ports(low, high - 1);
  std::lock_guard<std::mutex> lock(mu);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = ports(pick);
    if (handedOut.count(port)) continue;
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (!bound) continue;
    handedOut.insert(port);
    return port;
  }
  return 0;
}

}  // namespace zuna_testing
