// SIP over TCP: framing of a byte stream (no socket), and the connection table with listening,
// accepting, answering on the request's connection, bounds on held and unsent bytes.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_stream.h"
#include "sipua_stream_test_support.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {

// Outcome of framing a stream: result is 0 or a SIPUA_FRAME_ error, and consumed counts the bytes
// the framer is done with, keep-alives included.
struct Framed {
  int result = 0;
  size_t consumed = 0;
  std::vector<std::string> messages;
};

// The framer reports offsets and lengths into the buffer, and the messages are copied out here so
// they outlive it. Messages cut before an error are kept along with the error code.
Framed FrameAll(const std::string &bytes) {
  Framed f;
  std::vector<sipua_frame> frames;
  f.result = sipua_stream_frame(bytes.data(), bytes.size(), "test", 1, &frames, &f.consumed);
  for (auto &fr : frames) f.messages.push_back(bytes.substr(fr.offset, fr.length));
  return f;
}

// Feeds the bytes cut at the given sizes, keeping the unconsumed rest as a connection does.
Framed FrameInPieces(const std::string &bytes, size_t piece) {
  // Offsets refer to the buffer of one call, so the consumed part is erased before the next piece
  // is added, and the counts are summed over the whole stream. A message split over several pieces
  // stays in buf until its last byte arrives. The piece size must not be 0, or the loop would not
  // advance.
  Framed total;
  std::string buf;
  for (size_t pos = 0; pos < bytes.size(); pos += piece) {
    buf += bytes.substr(pos, piece);
    Framed f = FrameAll(buf);
    for (auto &m : f.messages) total.messages.push_back(m);
    buf.erase(0, f.consumed);
    total.consumed += f.consumed;
    if (f.result != 0) {
      total.result = f.result;
      break;
    }
  }
  return total;
}

// Builds an OPTIONS whose length header is independent of the body, so tests can omit it or make
// it lie. The body's size goes into the branch and the Call-ID, which keeps messages with
// different bodies apart: 12 bytes give "z9hG4bK12" and "c12". length_header comes without its
// line end, while a via of one's own must bring it.
std::string Options(const std::string &length_header, const std::string &body, const std::string &via = "") {
  std::string m = "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\n";
  m += via.empty() ? "Via: SIP/2.0/TCP 127.0.0.1:5000;branch=z9hG4bK" + std::to_string(body.size()) + "\r\n" : via;
  m += "From: <sip:b@127.0.0.1>;tag=1\r\nTo: <sip:a@127.0.0.1>\r\nCall-ID: c" + std::to_string(body.size()) +
       "\r\nCSeq: 1 OPTIONS\r\n";
  if (!length_header.empty()) m += length_header + "\r\n";
  return m + "\r\n" + body;
}

}  // namespace

TEST(SipuaStreamFraming, CutsMessagesByTheirLength) {
  const std::string body12 = "0123456789ab";
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<std::string> expected;
    size_t rest;  // bytes left unconsumed
  };
  std::string a = Options("Content-Length: 12", body12);
  std::string b = Options("Content-Length: 0", "");
  // In the case without a length, b follows the blank line directly. It would be swallowed as a
  // body if a missing length meant "up to the end of the stream".
  std::vector<Case> cases = {
      {"two coalesced", a + b, {a, b}, 0},
      {"keep-alives between and before", "\r\n\r\n" + a + "\r\n\r\n\r\n\r\n" + b, {a, b}, 0},
      {"compact l", Options("l: 12", body12), {Options("l: 12", body12)}, 0},
      {"space before colon", Options("Content-Length : 12", body12), {Options("Content-Length : 12", body12)}, 0},
      {"capitals", Options("CONTENT-LENGTH: 12", body12), {Options("CONTENT-LENGTH: 12", body12)}, 0},
      {"no length: empty body, the rest starts the next", Options("", "") + b, {Options("", ""), b}, 0},
      {"bare CRLF before a start line", "\r\n" + a + "\r\n" + b, {a, b}, 0},
      {"incomplete body waits", a.substr(0, a.size() - 1), {}, a.size() - 1},
      {"incomplete headers wait", a.substr(0, 40), {}, 40},
      {"lone CR of a keep-alive waits", "\r\n\r", {}, 3},
  };
  for (auto &c : cases) {
    Framed f = FrameAll(c.bytes);
    EXPECT_EQ(f.result, 0) << c.name;
    EXPECT_EQ(f.messages, c.expected) << c.name;
    // What is left must stay for the next read. For "\r\n\r" nothing is consumed, not even the
    // first complete CRLF, so all 3 bytes remain.
    EXPECT_EQ(c.bytes.size() - f.consumed, c.rest) << c.name;
  }
  // The same streams cut into two pieces and into single bytes give the same messages.
  for (auto &c : cases) {
    if (c.rest != 0) continue;
    // Single bytes also cut between CR and LF. The last size makes exactly two pieces: a stream of
    // 100 bytes is cut into 51 and 49.
    for (size_t piece : {size_t{1}, size_t{7}, c.bytes.size() / 2 + 1}) {
      Framed f = FrameInPieces(c.bytes, piece);
      EXPECT_EQ(f.messages, c.expected) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(SipuaStreamFraming, RefusesLengthsItCannotHonour) {
  struct Case {
    const char *name;
    std::string bytes;
    int result;
  };
  // The bodies are left empty, so a refusal has to come from the header alone, before any body is
  // buffered. 65500 is below the bound of 65535 by itself, but the headers take more than the 35
  // bytes left. The 23-digit number does not fit in 64 bits and must count as too large, not wrap
  // to a small value.
  std::vector<Case> cases = {
      {"over the bound", Options("Content-Length: 70000", ""), SIPUA_FRAME_TOO_LARGE},
      {"headers plus body over the bound", Options("Content-Length: 65500", ""), SIPUA_FRAME_TOO_LARGE},
      {"absurd", Options("Content-Length: 99999999999999999999999", ""), SIPUA_FRAME_TOO_LARGE},
      {"negative", Options("Content-Length: -1", ""), SIPUA_FRAME_BAD_LENGTH},
      {"not a number", Options("Content-Length: abc", ""), SIPUA_FRAME_BAD_LENGTH},
      {"number then text", Options("Content-Length: 12x", ""), SIPUA_FRAME_BAD_LENGTH},
      {"headers without end", "OPTIONS sip:a@b SIP/2.0\r\nX: " + std::string(70000, 'x'), SIPUA_FRAME_TOO_LARGE},
  };
  for (auto &c : cases) {
    Framed f = FrameAll(c.bytes);
    EXPECT_EQ(f.result, c.result) << c.name;
    EXPECT_TRUE(f.messages.empty()) << c.name;
  }
  // A good message before the bad one is still handed on.
  std::string good = Options("Content-Length: 0", "");
  Framed f = FrameAll(good + Options("Content-Length: -5", ""));
  EXPECT_EQ(f.result, SIPUA_FRAME_BAD_LENGTH);
  ASSERT_EQ(f.messages.size(), 1u);
  // Counting stops at the end of the good message; the one with the bad length is not consumed.
  EXPECT_EQ(f.consumed, good.size());
}

// ---- Connections (the agent listens on TCP) ----

TEST(SipuaStreamTcp, RequestsOnAcceptedConnectionsAreAnsweredThereWithTheRealSource) {
  StreamAgent agent(false);
  ASSERT_GT(agent.port(), 0);
  TcpClient client(agent.port(), "127.0.0.2");
  ASSERT_TRUE(client.connected());
  // The Via claims 127.0.0.1: the answer must say where the request really came from.
  std::string req = Options("Content-Length: 0", "", "Via: SIP/2.0/TCP 127.0.0.1:5999;rport;branch=z9hG4bKforged\r\n");
  // The cut after 30 bytes falls inside the start line, which is 31 characters long, so when the
  // two sends arrive separately the agent has to keep the first part until the rest comes.
  client.Send("\r\n\r\n" + req.substr(0, 30));
  client.Send(req.substr(30));
  sipua_event *je = WaitEvent({SIPUA_EVENT_OUTCALL_REQUEST}, 10000);
  ASSERT_NE(je, nullptr);
  int tid = je->tr_id;
  sipua_event_free(je);
  // No address is given for the answer. It is expected on the connection that brought the request,
  // which is where the client reads.
  EXPECT_EQ(Locked([&] { return sipua_options_send_answer(tid, 200, nullptr); }), 0);
  std::string answer = client.ReceiveMessage(10000);
  ASSERT_EQ(HeaderOf(answer, ""), "SIP/2.0 200 OK");
  EXPECT_NE(HeaderOf(answer, "Via").find("received=127.0.0.2"), std::string::npos) << answer;
}

TEST(SipuaStreamTcp, OverLimitAndBadLengthsCloseTheConnection) {
  LogCapture log;
  StreamAgent agent(false);
  {
    TcpClient client(agent.port());
    client.Send(Options("Content-Length: -3", ""));
    // With an unusable length there is no telling where the next message starts, so the connection
    // cannot go on after the error.
    EXPECT_TRUE(client.WaitClosed(10000));
  }
  {
    TcpClient client(agent.port());
    // No blank line ends these headers, so waiting for more would mean holding bytes without
    // limit; the bound must cut in.
    client.Send("OPTIONS sip:a@b SIP/2.0\r\nX: " + std::string(70000, 'x'));
    EXPECT_TRUE(client.WaitClosed(10000));
  }
  EXPECT_TRUE(log.Contains("bad content-length: closing"));
  EXPECT_TRUE(log.Contains("no end of headers within 65535 bytes: closing"));
  // The table holds nothing once the agent has closed both connections (wait, bounded, for it).
  auto used = [] {
    // The lock is taken anew for each poll and released during the sleep, so the agent can get on
    // with clearing its slots. A socket of 0 marks a free slot.
    return Locked([] {
      int n = 0;
      for (auto &c : sipua_tcp_state.conns) n += c.socket != 0;
      return n;
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (used() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(used(), 0);
}

namespace {
// Milliseconds of a clock that the tests move by hand. It is atomic because the agent reads it
// while the test changes it.
std::atomic<int64_t> g_fake_ms{0};
int64_t FakeNow() { return g_fake_ms.load(); }
}  // namespace

TEST(SipuaStreamTcp, APartialMessageHeldTooLongClosesTheConnection) {
  g_fake_ms = 1000000;
  // Installed before the agent starts, so that every time the agent notes for the connection comes
  // from the same clock.
  sipua_stream_set_clock(FakeNow);
  {
    LogCapture log;
    StreamAgent agent(false);
    TcpClient client(agent.port());
    std::string part = "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1";
    client.Send(part);
    // The part must have been read before the clock moves. Otherwise its holding time would start
    // at the new time and not run out.
    ASSERT_TRUE(log.WaitFor("read " + std::to_string(part.size()) + " bytes", 10000));
    // One millisecond past the limit, which the log text gives as 32 s, without waiting that long
    // in real time.
    g_fake_ms += kSipuaStreamPartialMs + 1;
    // Moving the fake clock wakes nobody, so the worker is prompted to look at its connections
    // now.
    sipua_worker_wakeup();
    EXPECT_TRUE(client.WaitClosed(20000));
    EXPECT_TRUE(log.Contains("incomplete message held for 32 s: closing"));
  }
  // Done after the block, when the agent has gone, so no connection sees its time jump from one
  // clock to the other.
  sipua_stream_set_clock(nullptr);
}

TEST(SipuaStreamTcp, FullTableRefusesNewConnectionsAndKeepsServingOld) {
  LogCapture log;
  StreamAgent agent(false);
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int k = 0; k < kSipuaStreamConnections; ++k) clients.push_back(std::make_unique<TcpClient>(agent.port()));
  // Slots are numbered from 0, so 199 is the last of 200. Waiting for it ensures that the table is
  // really full when the extra client connects.
  ASSERT_TRUE(log.WaitFor("[pos=199]", 20000));
  TcpClient extra(agent.port());
  EXPECT_TRUE(extra.WaitClosed(10000));
  EXPECT_TRUE(log.Contains("tcp_socket_tab is full - refusing connection from 127.0.0.1"));
  // An outgoing connection cannot be made either, and the send fails at once.
  osip_message_t *m = nullptr;
  osip_message_init(&m);
  std::string text = Options("Content-Length: 0", "");
  ASSERT_EQ(osip_message_parse(m, text.c_str(), text.size()), 0);
  // With socket 0 the send needs a connection to this address, and none exists, so it has to ask
  // for a new slot and fails there. The message still belongs to the test, which sends it again
  // below.
  EXPECT_EQ(Locked([&] { return sipua_tcp.send_message(nullptr, m, "127.0.0.1", FreeTcpPort(), 0); }), -1);
  EXPECT_TRUE(log.Contains("tcp_socket_tab is full - cannot create new socket!"));
  // A connection in the table still carries a send to its address.
  int old_sock = Locked([] { return sipua_tcp_state.conns[5].socket; });
  // Here the connection is named by its socket, so neither an address nor a free slot is needed.
  EXPECT_EQ(Locked([&] { return sipua_tcp.send_message(nullptr, m, nullptr, 0, old_sock); }), 0);
  osip_message_free(m);
}

TEST(SipuaStreamTcp, APeerThatStopsReadingCostsABoundedBufferAndFailsTheSends) {
  LogCapture log;
  StreamAgent agent(false);
  // A listener that accepts and never reads.
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = Loopback(0);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  // A small receive buffer, set before listen so that accepted connections inherit it, keeps the
  // kernel from soaking up much of what the agent sends.
  int small = 4096;
  setsockopt(lfd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // The test makes no accept call: the kernel completes the handshake from the backlog, so the
  // agent's connection succeeds while nothing is ever read from it.
  ASSERT_EQ(listen(lfd, 4), 0);
  socklen_t len = sizeof sa;
  // Port 0 let the kernel choose, so the actual port is read back for the sends.
  getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len);
  int port = ntohs(sa.sin_port);

  std::string body(30000, 'x');
  std::string text = Options("", "");
  osip_message_t *m = nullptr;
  osip_message_init(&m);
  ASSERT_EQ(osip_message_parse(m, text.c_str(), text.size()), 0);
  osip_message_set_body(m, body.data(), body.size());
  osip_message_set_content_type(m, "text/plain");
  int result = 0;
  int sends = 0;
  // Every send returns at once; the unsent bytes pile up to the bound, then the sends fail.
  while (result == 0 && sends < 1000) {
    result = Locked([&] { return sipua_tcp.send_message(nullptr, m, "127.0.0.1", port, 0); });
    ++sends;
    if (result == 0) {
      size_t held = Locked([] {
        // Summed over the whole table under the lock. This is compared after each successful send,
        // so the bound is checked while the output grows and not just at the end.
        size_t n = 0;
        for (auto &c : sipua_tcp_state.conns) n += c.out_length;
        return static_cast<int>(n);
      });
      EXPECT_LE(held, kSipuaStreamMaxOutput);
    }
  }
  EXPECT_EQ(result, -1);
  // The loop's limit of 1000 sends, 30 MB of bodies, is there so that a missing bound fails the
  // test and does not keep it running.
  EXPECT_LT(sends, 1000);
  EXPECT_TRUE(log.Contains("over the bound: closing"));
  osip_message_free(m);
  close(lfd);
}

TEST(SipuaStreamTcp, OutputThatMakesNoProgressClosesTheConnectionAfterItsTime) {
  g_fake_ms = 5000000;
  sipua_stream_set_clock(FakeNow);
  {
    LogCapture log;
    StreamAgent agent(false);
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Loopback(0);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    int small = 4096;
    setsockopt(lfd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(listen(lfd, 4), 0);
    socklen_t len = sizeof sa;
    getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len);
    std::string body(60000, 'y');
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    std::string text = Options("", "");
    ASSERT_EQ(osip_message_parse(m, text.c_str(), text.size()), 0);
    osip_message_set_body(m, body.data(), body.size());
    osip_message_set_content_type(m, "text/plain");
    // Sends until some output waits in the connection's buffer.
    int held = 0;
    // Stops at the first send that leaves bytes waiting, since the kernel's buffers take the
    // earlier ones. This agent has just one connection, so it is found in slot 0.
    for (int k = 0; k < 100 && held == 0; ++k) {
      ASSERT_EQ(Locked([&] { return sipua_tcp.send_message(nullptr, m, "127.0.0.1", ntohs(sa.sin_port), 0); }), 0);
      held = Locked([] { return static_cast<int>(sipua_tcp_state.conns[0].out_length); });
    }
    ASSERT_GT(held, 0);
    // One millisecond beyond the stall limit. The peer still reads nothing, so the waiting output
    // makes no progress and the connection has to go.
    g_fake_ms += kSipuaStreamStallMs + 1;
    sipua_worker_wakeup();
    EXPECT_TRUE(log.WaitFor("unsent for 10 s: closing", 20000));
    // The slot must be free again, not merely logged as closing.
    EXPECT_EQ(Locked([] { return sipua_tcp_state.conns[0].socket; }), 0);
    osip_message_free(m);
    close(lfd);
  }
  sipua_stream_set_clock(nullptr);
}

TEST(SipuaStreamTcp, KeepAlivesGoOnEveryConnectionOnlyWithAPeriod) {
  StreamAgent agent(false);
  TcpClient client(agent.port());
  ASSERT_TRUE(client.connected());
  client.Send(Options("Content-Length: 0", ""));
  // Waiting for the request proves that the connection is in the table before the keep-alives run.
  // The request is left unanswered, so keep-alives are all the client should receive.
  sipua_event *je = WaitEvent({SIPUA_EVENT_OUTCALL_REQUEST}, 10000);
  ASSERT_NE(je, nullptr);
  sipua_event_free(je);
  int zero = 0;
  sipua_option_set(1, &zero);
  // The call returns 0 with and without a period, so its result cannot show whether anything was
  // sent. What the client reads decides that.
  EXPECT_EQ(Locked([] { return sipua_tcp.keep_alive(); }), 0);
  int period = 17000;
  sipua_option_set(1, &period);
  EXPECT_EQ(Locked([] { return sipua_tcp.keep_alive(); }), 0);
  // Exactly one CRLFCRLF arrives: the run without a period sent nothing.
  char buf[16] = {0};
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(client.fd(), &rd);
  timeval tv{10, 0};
  ASSERT_GT(select(client.fd() + 1, &rd, nullptr, nullptr, &tv), 0);
  // The buffer has room for more than one keep-alive of 4 bytes. Had the first run sent one as
  // well, up to 8 bytes could be read here and the comparison would fail.
  ssize_t n = recv(client.fd(), buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "\r\n\r\n");
}

TEST(SipuaStreamTls, WithoutAServerCertificateInboundConnectionsAreRefused) {
  LogCapture log;
  StreamAgent agent(true);
  EXPECT_TRUE(log.Contains("no server certificate in the TLS settings: no inbound TLS"));
  TcpClient client(agent.port());
  // The listener is open even without a certificate, so the TCP connection succeeds first; the
  // refusal shows as the agent closing it afterwards.
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(client.WaitClosed(10000));
  EXPECT_TRUE(log.Contains("no server certificate: refusing TLS connection from 127.0.0.1"));
}
