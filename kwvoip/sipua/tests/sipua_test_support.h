// Test helpers: a started user agent on loopback, event waits, and real peers (sipp, dnsmasq)
// started and stopped by the test.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmake/testing/test_peer.h"
#include "kwvoip/sipua/sipua.h"

namespace sipua_test {

// A free UDP port on 127.0.0.1 (bound once with port 0, then released).
int FreeUdpPort();
// An even UDP port on the loopback address whose odd neighbour is free as well (RTP and RTCP).
int FreeRtpPort();

// An audio offer: PCMU to 127.0.0.1:6000.
inline constexpr char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\n";
// Alice's account at the test registrars (sipp, kamailio).
inline constexpr const char *kAor = "<sip:alice@zuna.test>";
inline constexpr const char *kRealm = "zuna.test";
inline constexpr const char *kPasswd = "alice-secret-1";

// sipp's built-in scenarios take a 101 as unexpected and cancel: switch it off as option 6 allows.
inline void NoDialogEstablishment() {
  int on = 1;
  sipua_option_set(6, &on);
}

// How many calls the user agent holds.
int CountCalls();

// The user agent started, listening on UDP 127.0.0.1 on a port of its own; quit on destruction.
class StartedAgent {
 public:
  StartedAgent();
  ~StartedAgent();
  int port() const { return port_; }

 private:
  int port_ = 0;
};

// Waits for the next event of one of the types (others are dropped) for at most timeout_ms.
// The caller owns the result (sipua_event_free); nullptr on time-out.
sipua_event *WaitEvent(std::vector<int> types, int timeout_ms);

// Runs f with the UA lock held.
int Locked(const std::function<int()> &f);

// Which transaction timers ExpireTransactionTimers runs out.
enum class TransactionTimers {
  Waits,  // the waits after a final answer (D, I, J, K: up to 32 s over UDP)
  All,    // those and the answer time-outs (B, F, H: 32 s)
};

// Runs out now the transaction timers of every running transaction, as if each had been started
// 64 s ago, and wakes the worker to act on them: a test need not sit through a 32 s timer it is
// not about. Call it from the test's thread (it takes the UA lock).
void ExpireTransactionTimers(TransactionTimers which = TransactionTimers::Waits);

// Waits (up to 10 s) until |done| holds, waking the worker: the release pass, which runs every
// few tens of milliseconds, frees the ended transactions and records.
bool AfterReleasePasses(const std::function<bool()> &done);

// A peer process started by the test (cmake/testing/test_peer.h): its process group is killed
// when the object goes, and with the test process however that ends.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv, const std::string &log_path = "");
  ~PeerProcess();
  PeerProcess(const PeerProcess &) = delete;
  PeerProcess &operator=(const PeerProcess &) = delete;
  bool started() const { return pid_ > 0; }
  // Waits for the process to exit; its exit status, or -1 on time-out (the process keeps running
  // until the object goes).
  int Wait(int timeout_ms);
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// sipp acting as a server (UAS) on a free port of its own, started and waited for (on another
// port when the one chosen was taken before sipp bound it).
class SippServer {
 public:
  SippServer(const std::string &scenario, std::vector<std::string> extra);
  int port() const { return port_; }
  // True once sipp listens.
  bool ready() const { return ready_; }
  bool started() const { return process_ && process_->started(); }
  int pid() const { return process_ ? process_->pid() : -1; }
  int Wait(int timeout_ms);

 private:
  int port_ = 0;
  bool ready_ = false;
  std::unique_ptr<PeerProcess> process_;
};

// Sends a first INVITE to sip:peer@127.0.0.1:port; the call identifier or an error.
int SendInvite(int port);

// The loopback address with a port.
struct sockaddr_in Loopback(int port);

// Starts sipp with a scenario (a file under kwvoip/sipua/tests or "-sn name"), on 127.0.0.1:port.
std::vector<std::string> SippArgs(const std::string &scenario, int port, std::vector<std::string> extra);

// Blocks until the peer holds a UDP socket on the port, or time-out (false at once when the peer
// exits first). Nothing is bound meanwhile, so the wait cannot take the port from the peer.
bool WaitUdpBound(const PeerProcess &peer, int port, int timeout_ms);

std::string SourceDir();

}  // namespace sipua_test

// The test resolver guard's name server that never answers (names under "unanswered.invalid").
extern "C" void resolver_guard_hold_unanswered(int hold);
extern "C" int resolver_guard_unanswered_waiting();

namespace sipua_test {

// Holds the unanswered look-ups for the lifetime of the object; they fail once it goes.
struct UnansweredNames {
  UnansweredNames() { resolver_guard_hold_unanswered(1); }
  ~UnansweredNames() { resolver_guard_hold_unanswered(0); }
  // Waits until a look-up waits for its answer.
  static bool WaitForLookUp(int timeout_ms);
};

// A UDP socket on 127.0.0.1 that plays a SIP peer by hand.
class RawPeer {
 public:
  RawPeer();
  ~RawPeer();
  int port() const { return port_; }
  void SendTo(int port, const std::string &text);
  // The next datagram within timeout_ms, or "" on time-out.
  std::string Receive(int timeout_ms);
  // The next datagram that is a request of this method or a response with this CSeq method.
  std::string ReceiveMatching(const std::string &start, int timeout_ms);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Captures the library log lines (all levels) for the lifetime of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool Contains(const std::string &text) const;
  // Everything captured so far (for a failure's message).
  std::string Text() const;
  // Waits until a line contains the text.
  bool WaitFor(const std::string &text, int timeout_ms) const;
};

// A message parsed from its text (the parse is expected to succeed); the caller frees it.
osip_message_t *ParseMessage(const std::string &text);

// Header value of a message text ("" when absent); the first line when name is empty.
std::string HeaderOf(const std::string &msg, const std::string &name);

// A request or answer text from its first line and headers; Content-Length 0.
inline std::string Msg(const std::string &first, const std::vector<std::string> &headers) {
  std::string out = first + "\r\n";
  for (auto &h : headers) out += h + "\r\n";
  return out + "Content-Length: 0\r\n\r\n";
}

}  // namespace sipua_test
