// Test helpers: a started user agent, event waits and peer processes.
#include "sipua_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace sipua_test {

int FreeUdpPort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
  close(s);
  return ntohs(sa.sin_port);
}

StartedAgent::StartedAgent() {
  EXPECT_EQ(sipua_context_init(), 0);
  const char probe[] = "127.0.0.1";
  sipua_option_set(8, probe);
  EXPECT_EQ(sipua_transport_listen(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0), 0);
  port_ = sipua_udp.port;
}

StartedAgent::~StartedAgent() { sipua_context_quit(); }

sipua_event *WaitEvent(std::vector<int> types, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    sipua_event *je = sipua_event_wait(0, 100);
    if (je == nullptr) continue;
    for (int t : types) {
      if (je->type == t) return je;
    }
    sipua_event_free(je);
  }
  return nullptr;
}

int Locked(const std::function<int()> &f) {
  sipua_context_lock();
  int i = f();
  sipua_context_unlock();
  return i;
}

PeerProcess::PeerProcess(std::vector<std::string> argv, const std::string &log_path) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    int out = log_path.empty() ? devnull : open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int PeerProcess::Wait(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pid_ > 0) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    // Polling the child's exit: no notification exists for a child of another thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string SourceDir() {
#ifdef SIPUA_TEST_DIR
  return SIPUA_TEST_DIR;
#else
  return "kwvoip/sipua/tests";
#endif
}

std::vector<std::string> SippArgs(const std::string &scenario, int port, std::vector<std::string> extra) {
  std::vector<std::string> args = {"sipp", "-i", "127.0.0.1", "-p", std::to_string(port), "-nostdin",
                                   "-timeout", "20s", "-timeout_error"};
  if (scenario.rfind("-sn ", 0) == 0) {
    args.push_back("-sn");
    args.push_back(scenario.substr(4));
  } else {
    args.push_back("-sf");
    args.push_back(SourceDir() + "/" + scenario);
  }
  for (auto &e : extra) args.push_back(e);
  return args;
}

bool WaitUdpBound(int port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    int r = bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    close(s);
    if (r != 0) return true;  // taken: the peer is bound
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace sipua_test
