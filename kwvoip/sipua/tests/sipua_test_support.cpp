// Test helpers: a started user agent, event waits and peer processes.
#include "sipua_test_support.h"

#include "kwvoip/sipua/sipua_internal.h"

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
#include <memory>
#include <thread>

#include "cmake/testing/test_peer.h"

namespace sipua_test {

// Gives the tests a running user agent, SIP peers to talk to, and a view of state that the
// library's worker also uses. Code that reads or changes sipua_ctx does so inside Locked, which
// holds the UA lock while its function runs. Events, peers and log lines arrive in their own time,
// so the waiting helpers poll against a steady-clock deadline. Peers are started on a port picked
// just before, and the start is tried again when that port proves to be taken. Captured log lines
// collect in one global buffer behind a mutex, which LogCapture clears when it begins.
int CountCalls() {
  return Locked([] {
    int n = 0;
    for (sipua_call *c = sipua_ctx.calls; c != nullptr; c = c->next) ++n;
    return n;
  });
}

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

int FreeUdpPort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa = Loopback(0);
  // Port 0 makes the kernel choose a free port, and getsockname below reads back which one it
  // chose.
  bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
  // From here on the port is no longer reserved, so a caller must allow for its bind failing.
  close(s);
  return ntohs(sa.sin_port);
}

int FreeRtpPort() {
  // A free port rounded down to even may be one another process holds, or its odd neighbour may
  // be: both are bound here before the pair is given out.
  for (;;) {
    // Clearing the lowest bit turns 40001 into 40000, so the pair tested is 40000 and 40001.
    const int even = FreeUdpPort() & ~1;
    int held[2] = {-1, -1};
    // Port 0 is refused here because binding it would succeed on some other port.
    bool free = even > 0;
    for (int i = 0; i < 2 && free; ++i) {
      held[i] = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in sa = Loopback(even + i);
      free = held[i] >= 0 && bind(held[i], reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }
    // Both sockets are closed whether or not the pair was free: the caller must be able to bind
    // the ports, and a failed round must not keep its descriptors.
    for (int fd : held) {
      if (fd >= 0) close(fd);
    }
    if (free) return even;
  }
}

StartedAgent::StartedAgent() {
  EXPECT_EQ(sipua_context_init(), 0);
  const char probe[] = "127.0.0.1";
  sipua_option_set(8, probe);
  // Port 0 again leaves the choice to the system, so the real port has to be read from the
  // transport afterwards. The checks are non-fatal ones because gtest's fatal assertions cannot be
  // used in a constructor.
  EXPECT_EQ(sipua_transport_listen(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0), 0);
  port_ = sipua_udp.port;
}

StartedAgent::~StartedAgent() { sipua_context_quit(); }

sipua_event *WaitEvent(std::vector<int> types, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Waiting in short slices lets the loop look at the deadline again when nothing arrives.
    sipua_event *je = sipua_event_wait(0, 100);
    if (je == nullptr) continue;
    for (int t : types) {
      if (je->type == t) return je;
    }
    // An event dropped here is gone for later calls too. A test that expects two types in either
    // order must name both in one call.
    sipua_event_free(je);
  }
  return nullptr;
}

int Locked(const std::function<int()> &f) {
  sipua_context_lock();
  // f must return normally, since the unlock is a plain call after it. Callers with nothing to
  // report return 0.
  int i = f();
  sipua_context_unlock();
  return i;
}

namespace {

// Sets a running timer (tv_sec -1: not running) to |past| when it is later.
void Age(struct timeval &t, long past) {
  // With past at 936, a timer started at 1000 moves to 936, while one that is not running keeps
  // its -1 because that is already lower.
  if (t.tv_sec > past) t.tv_sec = past;
}

}  // namespace

bool AfterReleasePasses(const std::function<bool()> &done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // done runs without the UA lock, so a condition that reads sipua_ctx has to take it itself, as
  // CountCalls does.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    sipua_worker_wakeup();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asked once more, so that a condition met during the last sleep still counts.
  return done();
}

void ExpireTransactionTimers(TransactionTimers which) {
  const bool all = which == TransactionTimers::All;
  // All lists are walked under one hold of the lock, so they cannot change under the loops.
  Locked([all] {
    if (sipua_ctx.engine == nullptr) return 0;
    struct timeval now;
    osip_gettimeofday(&now, nullptr);  // the clock of the transaction timers
    // With the clock at 1000 this gives 936, which leaves a 32 s timer 32 s overdue.
    const long past = static_cast<long>(now.tv_sec) - 64;
    auto each = [](osip_list_t *list, const std::function<void(osip_transaction_t *)> &f) {
      for (int i = 0; i < osip_list_size(list); ++i) f(static_cast<osip_transaction_t *>(osip_list_get(list, i)));
    };
    each(&sipua_ctx.engine->osip_ict_transactions, [&](osip_transaction_t *tr) {
      if (tr->ict_context == nullptr) return;
      Age(tr->ict_context->timer_d_start, past);
      if (all) Age(tr->ict_context->timer_b_start, past);
    });
    each(&sipua_ctx.engine->osip_ist_transactions, [&](osip_transaction_t *tr) {
      if (tr->ist_context == nullptr) return;
      Age(tr->ist_context->timer_i_start, past);
      if (all) Age(tr->ist_context->timer_h_start, past);
    });
    each(&sipua_ctx.engine->osip_nict_transactions, [&](osip_transaction_t *tr) {
      if (tr->nict_context == nullptr) return;
      Age(tr->nict_context->timer_k_start, past);
      if (all) Age(tr->nict_context->timer_f_start, past);
    });
    // Kept as a named function because it serves both the engine's list and the retired
    // transactions below. It has no branch for all, as only timer J is aged here.
    auto nist = [&](osip_transaction_t *tr) {
      if (tr->nist_context != nullptr) Age(tr->nist_context->timer_j_start, past);
    };
    each(&sipua_ctx.engine->osip_nist_transactions, nist);
    // Answered server transactions and answered REGISTERs wait out their last timer outside
    // the engine's lists.
    for (osip_transaction_t *tr : sipua_txindex_retired()) {
      // NIST is told by its type and the other kinds by which context is set. These are already
      // answered, so only their final waits are aged, whatever was asked for.
      if (tr->ctx_type == NIST) nist(tr);
      else if (tr->nict_context != nullptr) Age(tr->nict_context->timer_k_start, past);
      else if (tr->ist_context != nullptr) Age(tr->ist_context->timer_i_start, past);
    }
    // Answered requests of which only the answer is kept wait out the same timer J.
    for (struct timeval *deadline : sipua_txindex_answered_deadlines()) Age(*deadline, past);
    return sipua_worker_wakeup();
  });
}

bool UnansweredNames::WaitForLookUp(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (resolver_guard_unanswered_waiting() == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

PeerProcess::PeerProcess(std::vector<std::string> argv, const std::string &log_path)
    : pid_(zuna_testing::StartPeer(argv, zuna_testing::LogTo(log_path))) {}

PeerProcess::~PeerProcess() { zuna_testing::StopPeer(pid_); }

int PeerProcess::Wait(int timeout_ms) { return zuna_testing::WaitPeer(pid_, timeout_ms); }

SippServer::SippServer(const std::string &scenario, std::vector<std::string> extra) {
  // A port chosen free can be taken by another program before sipp binds it: sipp then exits, and
  // another port is tried.
  for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
    port_ = FreeUdpPort();
    // The new process is started before the assignment destroys the one from the failed attempt.
    // After five failures ready_ stays false and port_ holds the last port tried.
    process_ = std::make_unique<PeerProcess>(SippArgs(scenario, port_, extra));
    ready_ = process_->started() && zuna_testing::WaitHoldsPort(process_->pid(), port_, zuna_testing::kPeerStartMs);
  }
}

int SippServer::Wait(int timeout_ms) { return process_->Wait(timeout_ms); }

int SendInvite(int port) {
  std::string to = "<sip:peer@127.0.0.1:" + std::to_string(port) + ">";
  // Building and sending share one hold of the lock, so nothing else that takes it can run in
  // between.
  return Locked([&] {
    osip_message_t *inv = nullptr;
    int i = sipua_call_build_initial_invite(&inv, to.c_str(), "<sip:alice@127.0.0.1>", nullptr, nullptr);
    if (i != 0) return i;
    return sipua_call_send_initial_invite(inv);
  });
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
  // "-sn uas" becomes the two arguments "-sn" and "uas"; any other text is taken as a file name
  // under the test directory.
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

bool WaitUdpBound(const PeerProcess &peer, int port, int timeout_ms) {
  return peer.started() && zuna_testing::WaitHoldsPort(peer.pid(), port, timeout_ms);
}

}  // namespace sipua_test

#include <mutex>
#include <sys/select.h>

#include "kwvoip/sipua/sipua_rtp_services.h"

namespace sipua_test {

RawPeer::RawPeer() {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa = Loopback(0);
  bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);
}

RawPeer::~RawPeer() { close(fd_); }

void RawPeer::SendTo(int port, const std::string &text) {
  sockaddr_in sa = Loopback(port);
  sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

std::string RawPeer::Receive(int timeout_ms) {
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(fd_, &rd);
  // 1500 ms becomes 1 s and 500000 microseconds.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  if (select(fd_ + 1, &rd, nullptr, nullptr, &tv) <= 0) return "";
  // Larger than any UDP payload, so a datagram is not cut short.
  std::string buf(65536, '\0');
  ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
  // An empty datagram therefore looks the same as a time-out.
  if (n <= 0) return "";
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string RawPeer::ReceiveMatching(const std::string &start, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // The deadline can pass between the loop's check and this line; at least 1 ms keeps the
    // timeout given to select positive.
    std::string m = Receive(left > 0 ? left : 1);
    // Only the beginning is compared: "INVITE " finds a request and "SIP/2.0 200" an answer.
    // Datagrams that do not match are dropped.
    if (m.rfind(start, 0) == 0) return m;
  }
  return "";
}

namespace {
// Guards g_log, which the handler extends while a test may be searching it.
std::mutex g_log_mutex;
std::string g_log;
void capture_line(int, const char *fmt, va_list args) {
  char buf[16384];
  // Lines longer than the buffer are cut to fit it.
  vsnprintf(buf, sizeof buf, fmt, args);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log += buf;
  g_log += "\n";
}
}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // Cleared before the handler is installed, so lines of an earlier capture cannot satisfy this
    // one. The buffer is shared, so captures must not overlap.
    g_log.clear();
  }
  sipua_rtp_set_log_mask(31);
  sipua_rtp_set_log_handler(capture_line);
}

LogCapture::~LogCapture() {
  sipua_rtp_set_log_handler(nullptr);
  sipua_rtp_set_log_mask(30);
}

bool LogCapture::Contains(const std::string &text) const {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_log.find(text) != std::string::npos;
}

std::string LogCapture::Text() const {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_log;
}

bool LogCapture::WaitFor(const std::string &text, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Contains(text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Contains(text);
}

osip_message_t *ParseMessage(const std::string &text) {
  osip_message_t *m = nullptr;
  osip_message_init(&m);
  // A failed parse is recorded with the text, but the message is still returned and still has to
  // be freed.
  EXPECT_EQ(osip_message_parse(m, text.c_str(), text.size()), 0) << text;
  return m;
}

std::string HeaderOf(const std::string &msg, const std::string &name) {
  size_t pos = 0;
  bool first = true;
  while (pos < msg.size()) {
    size_t eol = msg.find("\r\n", pos);
    // An empty line ends the headers, so the body is not searched.
    if (eol == std::string::npos || eol == pos) break;
    std::string line = msg.substr(pos, eol - pos);
    if (first && name.empty()) return line;
    first = false;
    size_t colon = line.find(':');
    // The colon must directly follow the name: "To" matches "To: <sip:x>" but not "Tokens: 1".
    // Case is ignored, and the first matching header wins.
    if (colon != std::string::npos && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        colon == name.size()) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    pos = eol + 2;
  }
  return "";
}

}  // namespace sipua_test
