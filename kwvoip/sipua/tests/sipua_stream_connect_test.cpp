// A connect that does not finish and a TLS peer that never answers its handshake: the send
// returns at once, the user agent lock stays free for other exchanges (a UDP call among them), and
// the connection is given up by the transport clock (connect 5 s, handshake 32 s), the next send
// reporting it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_stream.h"
#include "sipua_stream_test_support.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {

std::atomic<int64_t> g_now_ms{0};
int64_t ManualNow() { return g_now_ms.load(); }

// The transport clock set by hand for one test.
struct ManualStreamClock {
  ManualStreamClock() {
    g_now_ms = 7000000;
    sipua_stream_set_clock(ManualNow);
  }
  ~ManualStreamClock() { sipua_stream_set_clock(nullptr); }
  void Advance(int64_t ms) { g_now_ms += ms; }
};

// A listening socket on 127.0.0.1 with the given backlog.
struct Listener {
  explicit Listener(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Loopback(0);
    ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd, backlog) == 0;
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~Listener() { close(fd); }
  // The next connection, within timeout_ms; -1 when none came.
  int Accept(int timeout_ms) const {
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd, &rd);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (select(fd + 1, &rd, nullptr, nullptr, &tv) <= 0) return -1;
    return accept(fd, nullptr, nullptr);
  }
  int fd = -1;
  int port = 0;
  bool ok = false;
};

// Bytes on a connection within timeout_ms ("" when none).
std::string ReadSome(int fd, int timeout_ms) {
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(fd, &rd);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  if (select(fd + 1, &rd, nullptr, nullptr, &tv) <= 0) return "";
  char buf[4096];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

SipMessagePtr Options(const char *transport, int port) {
  std::string text = std::string("OPTIONS sip:x@127.0.0.1:") + std::to_string(port) + " SIP/2.0\r\nVia: SIP/2.0/" +
                     transport + " 127.0.0.1:5999;branch=z9hG4bKc" + std::to_string(port) +
                     "\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:x@127.0.0.1>\r\nCall-ID: c" +
                     std::to_string(port) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  return SipMessagePtr(ParseMessage(text));
}

// Sends a TLS message to a peer that accepts and reads the client's first handshake record but
// answers nothing; the peer's end of the connection (-1 when it never came).
int StartSilentHandshake(const Listener &silent) {
  auto m = Options("TLS", silent.port);
  EXPECT_EQ(Locked([&] { return sipua_tls.send_message(nullptr, m.get(), "127.0.0.1", silent.port, 0); }), 1);
  int peer = silent.Accept(10000);
  if (peer < 0) return -1;
  std::string hello = ReadSome(peer, 10000);
  EXPECT_FALSE(hello.empty());
  if (!hello.empty()) EXPECT_EQ(static_cast<unsigned char>(hello[0]), 0x16) << "a TLS handshake record";
  return peer;
}

int Entries(sipua_stream_state &s) {
  return Locked([&] {
    int n = 0;
    for (auto &c : s.conns) n += c.socket != 0;
    return n;
  });
}

// A destination whose handshake cannot finish: its one backlog place is taken and not accepted,
// so further connection attempts get no answer.
struct HangingDestination {
  Listener listener{0};
  TcpClient filler{listener.port};
  int port = listener.port;
  bool ok() const { return listener.ok && filler.connected(); }
};

// Whether the TCP connection to the port is in the table and still unconfirmed.
bool ConnectPending(int port) {
  return Locked([&] {
           int pos = sipua_stream_find_connection(sipua_tcp_state, "127.0.0.1", port);
           return pos >= 0 && sipua_tcp_state.conns[pos].peer_addr_len != 0 ? 1 : 0;
         }) == 1;
}

}  // namespace

TEST(SipuaStreamConnect, AConnectThatHangsLeavesOtherSendsFreeAndEndsByTheClock) {
  ManualStreamClock clock;
  LogCapture log;
  StreamAgent agent(false);
  HangingDestination stuck;
  ASSERT_TRUE(stuck.ok());
  auto hanging = Options("TCP", stuck.port);
  // The send returns "not yet" at once; the attempt stays in the table, unconfirmed.
  EXPECT_EQ(Locked([&] { return sipua_tcp.send_message(nullptr, hanging.get(), "127.0.0.1", stuck.port, 0); }), 1);
  EXPECT_FALSE(log.Contains("still in progress"));
  EXPECT_TRUE(ConnectPending(stuck.port));

  // Meanwhile another destination is reached and served.
  Listener live(4);
  ASSERT_TRUE(live.ok);
  auto other = Options("TCP", live.port);
  EXPECT_EQ(Locked([&] { return sipua_tcp.send_message(nullptr, other.get(), "127.0.0.1", live.port, 0); }), 0);
  int served = live.Accept(10000);
  ASSERT_GE(served, 0);
  EXPECT_EQ(ReadSome(served, 10000).rfind("OPTIONS sip:x@127.0.0.1:" + std::to_string(live.port), 0), 0u);
  close(served);
  // The hanging attempt is still there: nothing gave it up by waiting.
  EXPECT_GE(Locked([&] { return sipua_stream_find_connection(sipua_tcp_state, "127.0.0.1", stuck.port); }), 0);

  // Five seconds on the transport clock end it; the next send to it reports the failure.
  clock.Advance(kSipuaStreamConnectMs + 1);
  sipua_worker_wakeup();
  ASSERT_TRUE(log.WaitFor("not connected within 5 s: closing", 20000));
  EXPECT_LT(Locked([&] { return sipua_stream_find_connection(sipua_tcp_state, "127.0.0.1", stuck.port); }), 0);
  EXPECT_EQ(Locked([&] { return sipua_tcp.send_message(nullptr, hanging.get(), "127.0.0.1", stuck.port, 0); }), -1);
  EXPECT_TRUE(log.Contains("the last connection failed before it carried the message"));
}

TEST(SipuaStreamConnect, ATlsPeerThatNeverAnswersCostsNoWaitAndEndsByTheClock) {
  ManualStreamClock clock;
  LogCapture log;
  StreamAgent agent(true);
  // Accepts, reads the client's first handshake message and answers nothing.
  Listener silent(4);
  ASSERT_TRUE(silent.ok);
  int peer = StartSilentHandshake(silent);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(log.Contains("SSL_connect in progress (waiting for the peer)"));
  auto m = Options("TLS", silent.port);
  // A second send finds the same connection still in its handshake and returns at once too;
  // nothing waited on the socket.
  EXPECT_EQ(Locked([&] { return sipua_tls.send_message(nullptr, m.get(), "127.0.0.1", silent.port, 0); }), 1);
  EXPECT_FALSE(log.Contains("timeout not data to read"));
  EXPECT_EQ(Entries(sipua_tls_state), 1);

  // The handshake is bounded like a partial message: 32 s on the transport clock.
  clock.Advance(kSipuaStreamPartialMs + 1);
  sipua_worker_wakeup();
  ASSERT_TRUE(log.WaitFor("incomplete message held for 32 s: closing", 20000));
  EXPECT_EQ(Entries(sipua_tls_state), 0);
  close(peer);
}

// Whether the TLS connection to the port is in the table and its handshake still unfinished.
bool HandshakeWaiting(int port) {
  return Locked([&] {
           int pos = sipua_stream_find_connection(sipua_tls_state, "127.0.0.1", port);
           return pos >= 0 && sipua_tls_state.conns[pos].state != SIPUA_TLS_STATE_ESTABLISHED ? 1 : 0;
         }) == 1;
}

// The agent listens on UDP and opens a TLS connection to a peer that accepts and never answers
// the handshake; a UDP call placed while that handshake waits leaves as it would alone.
TEST(SipuaStreamConnect, ATlsHandshakeThatNeverEndsDoesNotHoldUpAUdpCallPlacedMeanwhile) {
  // The transport clock stands still: nothing gives the handshake up while the call is placed.
  ManualStreamClock clock;
  LogCapture log;
  StartedAgent agent;
  Listener silent(4);
  ASSERT_TRUE(silent.ok);
  RawPeer callee;
  int peer = StartSilentHandshake(silent);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(HandshakeWaiting(silent.port));

  // Placed from another thread, as the signalling layer does: a lock held over the handshake
  // would keep this call from being placed at all.
  std::atomic<int> cid{0};
  std::thread caller([&] { cid = SendInvite(callee.port()); });
  std::string invite = callee.ReceiveMatching("INVITE ", 20000);
  caller.join();
  EXPECT_GT(cid.load(), 0);
  ASSERT_FALSE(invite.empty()) << "the UDP call never left while the TLS handshake waited";
  EXPECT_EQ(HeaderOf(invite, "").rfind("INVITE sip:peer@127.0.0.1:" + std::to_string(callee.port()), 0), 0u);
  EXPECT_NE(HeaderOf(invite, "Via").find("SIP/2.0/UDP"), std::string::npos) << invite;
  // Event order: the INVITE left while the handshake still waited for its peer, before the
  // transport clock moved, and nothing waited on the TLS socket.
  EXPECT_TRUE(HandshakeWaiting(silent.port)) << "the handshake ended before the UDP call left";
  EXPECT_FALSE(log.Contains("incomplete message held for 32 s"));
  EXPECT_FALSE(log.Contains("timeout not data to read"));
  close(peer);
}

TEST(SipuaStreamConnect, ATransactionsMessageWaitsInItsConnectionAndLeavesOnceConnected) {
  // The transport clock stands still: the connect's own bound is not what this is about.
  ManualStreamClock clock;
  LogCapture log;
  StreamAgent agent(false);
  Listener stuck(0);
  ASSERT_TRUE(stuck.ok);
  TcpClient filler(stuck.port);
  ASSERT_TRUE(filler.connected());
  osip_transaction_t tr;
  memset(&tr, 0, sizeof tr);
  tr.transactionid = 777001;
  tr.birth_time = sipua_now();
  auto m = Options("TCP", stuck.port);
  EXPECT_EQ(Locked([&] { return sipua_tcp.send_message(&tr, m.get(), "127.0.0.1", stuck.port, 0); }), 1);
  EXPECT_TRUE(log.Contains("message waits for the connection"));
  // A second send of the same transaction before the connect ends queues nothing more.
  EXPECT_EQ(Locked([&] { return sipua_tcp.send_message(&tr, m.get(), "127.0.0.1", stuck.port, 0); }), 1);

  // The backlog place frees: the pending connect completes at the peer's next handshake attempt,
  // and the waiting message leaves without another send.
  int first = stuck.Accept(10000);
  ASSERT_GE(first, 0);
  int second = stuck.Accept(30000);
  ASSERT_GE(second, 0) << "the connect never completed";
  std::string got;
  while (got.find("\r\n\r\n") == std::string::npos) {
    std::string more = ReadSome(second, 20000);
    if (more.empty()) break;
    got += more;
  }
  EXPECT_EQ(got.rfind("OPTIONS sip:x@127.0.0.1:" + std::to_string(stuck.port), 0), 0u);
  EXPECT_EQ(got.find("OPTIONS sip:", 1), std::string::npos) << "the message left twice";
  // The transaction's next send does not repeat it.
  EXPECT_EQ(Locked([&] { return sipua_tcp.send_message(&tr, m.get(), "127.0.0.1", stuck.port, 0); }), 0);
  EXPECT_TRUE(log.Contains("message of the transaction already left"));
  close(first);
  close(second);
}

TEST(SipuaStreamConnect, ACallToAHangingDestinationDoesNotHoldUpACallPlacedAfterIt) {
  // The transport clock stands still, so the hanging connect is never given up: whatever the
  // worker waits for, it is not the end of that connect.
  ManualStreamClock clock;
  LogCapture log;
  StreamAgent agent(false);
  HangingDestination stuck;
  ASSERT_TRUE(stuck.ok());
  Listener live(4);
  ASSERT_TRUE(live.ok);

  // The first call's INVITE leaves from the worker, whose connect to the destination hangs.
  EXPECT_GT(PlaceCall(stuck.port, "tcp"), 0);
  ASSERT_TRUE(log.WaitFor("message waits for the connection", 20000));
  // The second call, placed after it, reaches its peer while the first connect still hangs.
  EXPECT_GT(PlaceCall(live.port, "tcp"), 0);
  int served = live.Accept(20000);
  ASSERT_GE(served, 0) << "the second call's connection never came";
  std::string got = ReadSome(served, 20000);
  EXPECT_EQ(got.rfind("INVITE sip:x@127.0.0.1:" + std::to_string(live.port), 0), 0u) << got;
  EXPECT_TRUE(ConnectPending(stuck.port)) << "the hanging connect ended before the second call left";
  EXPECT_FALSE(log.Contains("not connected within 5 s"));
  close(served);
}

// A call over TCP or TLS to a name whose look-up never gets an answer: the look-up runs away from
// the UA lock and the worker, so a call placed after it still reaches its peer meanwhile.
TEST(SipuaStreamConnect, AnUnansweredNameLookUpHoldsUpNeitherTheLockNorACallPlacedAfterIt) {
  struct Case {
    bool tls;
    const char *transport;
  };
  for (const Case &c : {Case{false, "tcp"}, Case{true, "tls"}}) {
    SCOPED_TRACE(c.transport);
    StreamAgent agent(c.tls);
    Listener live(4);
    ASSERT_TRUE(live.ok);
    std::atomic<int> cid{0};  // written by |later|, joined after the block below
    std::thread later;
    int served = -1;
    {
      UnansweredNames unanswered;
      // A name of its own per case: a failed look-up is remembered for a few seconds.
      const std::string to = std::string("<sip:bob@pbx-") + c.transport +
                             ".unanswered.invalid:5060;transport=" + c.transport + ">";
      int stuck_call = Locked([&] {
        osip_message_t *inv = nullptr;
        int i = sipua_call_build_initial_invite(&inv, to.c_str(), "<sip:alice@127.0.0.1>", nullptr, nullptr);
        return i != 0 ? i : sipua_call_send_initial_invite(inv);
      });
      ASSERT_GT(stuck_call, 0);
      ASSERT_TRUE(UnansweredNames::WaitForLookUp(10000)) << "the INVITE's name was never looked up";
      // Placed from another thread: were the look-up under the lock, this call would wait for it.
      later = std::thread([&] { cid = PlaceCall(live.port, c.transport); });
      served = live.Accept(10000);
      std::string got = served >= 0 ? ReadSome(served, 10000) : "";
      EXPECT_EQ(resolver_guard_unanswered_waiting(), 1) << "the look-up ended before the second call left";
      ASSERT_FALSE(got.empty()) << "the call placed after the unanswered look-up did not reach its peer";
      if (c.tls) {
        EXPECT_EQ(static_cast<unsigned char>(got[0]), 0x16) << "a TLS handshake record";
      } else {
        EXPECT_EQ(got.rfind("INVITE sip:x@127.0.0.1:" + std::to_string(live.port), 0), 0u) << got;
      }
    }
    later.join();
    EXPECT_GT(cid.load(), 0);
    if (served >= 0) close(served);

    // A name that does get an answer: the INVITE waits for it, then leaves with its next send.
    const std::string named = std::string("<sip:named@localhost:") + std::to_string(live.port) +
                              ";transport=" + c.transport + ">";
    ASSERT_GT(Locked([&] {
                osip_message_t *inv = nullptr;
                int i = sipua_call_build_initial_invite(&inv, named.c_str(), "<sip:alice@127.0.0.1>", nullptr, nullptr);
                return i != 0 ? i : sipua_call_send_initial_invite(inv);
              }),
              0);
    int reached = live.Accept(10000);
    ASSERT_GE(reached, 0) << "the INVITE to a name that has an answer never connected";
    std::string got = ReadSome(reached, 10000);
    ASSERT_FALSE(got.empty());
    if (c.tls) EXPECT_EQ(static_cast<unsigned char>(got[0]), 0x16) << "a TLS handshake record";
    else EXPECT_EQ(got.rfind("INVITE sip:named@localhost:", 0), 0u) << got;
    close(reached);
  }
}
