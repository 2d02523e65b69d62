// Received requests find their server transaction through the index: a retransmission reaches its
// transaction (the final answer goes out again, nothing new is reported), a new branch makes a new
// transaction, and a request without an RFC 3261 branch is still matched by the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "kwvoip/sipua/sipua_internal.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {

std::string Options(int agent_port, int peer_port, const std::string &branch, const std::string &call_id) {
  return Msg("OPTIONS sip:ua@127.0.0.1:" + std::to_string(agent_port) + " SIP/2.0",
             {"Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=" + branch,
              "From: <sip:peer@127.0.0.1>;tag=p1", "To: <sip:ua@127.0.0.1>", "Call-ID: " + call_id,
              "CSeq: 1 OPTIONS", "Max-Forwards: 70"});
}

// The next request event, answered 200 by its transaction; its Call-ID.
std::string AnswerNext() {
  sipua_event *je = WaitEvent({SIPUA_EVENT_OUTCALL_REQUEST}, 10000);
  if (je == nullptr || je->request == nullptr || je->request->call_id == nullptr) {
    if (je != nullptr) sipua_event_free(je);
    return "";
  }
  std::string call_id = je->request->call_id->number != nullptr ? je->request->call_id->number : "";
  int tid = je->tr_id;
  sipua_event_free(je);
  EXPECT_EQ(Locked([&] { return sipua_options_send_answer(tid, 200, nullptr); }), 0);
  return call_id;
}

}  // namespace

TEST(SipuaServerIndex, RetransmissionsReachTheirTransactionAndNewBranchesMakeNewOnes) {
  StartedAgent agent;
  RawPeer peer;
  const size_t before = sipua_txindex_server_count();
  const std::string first = Options(agent.port(), peer.port(), "z9hG4bKidx-one", "idx-one");
  peer.SendTo(agent.port(), first);
  ASSERT_EQ(AnswerNext(), "idx-one");
  std::string answer = peer.ReceiveMatching("SIP/2.0 200", 10000);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(HeaderOf(answer, "Call-ID"), "idx-one");
  EXPECT_EQ(sipua_txindex_server_count(), before + 1);

  // The same request again: its transaction sends the same final answer, and reports nothing.
  peer.SendTo(agent.port(), first);
  answer = peer.ReceiveMatching("SIP/2.0 200", 10000);
  ASSERT_FALSE(answer.empty()) << "the retransmission was not answered by its transaction";
  EXPECT_EQ(HeaderOf(answer, "Call-ID"), "idx-one");
  EXPECT_EQ(sipua_txindex_server_count(), before + 1);

  // A new branch is a new request: the next event is it, not the retransmission.
  peer.SendTo(agent.port(), Options(agent.port(), peer.port(), "z9hG4bKidx-two", "idx-two"));
  EXPECT_EQ(AnswerNext(), "idx-two");
  EXPECT_FALSE(peer.ReceiveMatching("SIP/2.0 200", 10000).empty());
  EXPECT_EQ(sipua_txindex_server_count(), before + 2);

  // A branch of the older rules is left to the engine's own match, retransmission included.
  const std::string old_rules = Options(agent.port(), peer.port(), "old-branch-3", "idx-three");
  peer.SendTo(agent.port(), old_rules);
  EXPECT_EQ(AnswerNext(), "idx-three");
  EXPECT_FALSE(peer.ReceiveMatching("SIP/2.0 200", 10000).empty());
  peer.SendTo(agent.port(), old_rules);
  answer = peer.ReceiveMatching("SIP/2.0 200", 10000);
  EXPECT_EQ(HeaderOf(answer, "Call-ID"), "idx-three");
  EXPECT_EQ(sipua_txindex_server_count(), before + 2);
}

namespace {

int EngineServerCount() {
  return Locked([] {
    return osip_list_size(&sipua_ctx.engine->osip_nist_transactions) +
           osip_list_size(&sipua_ctx.engine->osip_ist_transactions);
  });
}

// The count under the UA lock: the worker's hold that sent an answer is over, so what it does
// with the transaction after the engine's pass is done too.
size_t RetiredCount() {
  return static_cast<size_t>(Locked([] { return static_cast<int>(sipua_txindex_retired_count()); }));
}

// Waits until the index holds `count` server transactions.
bool ServerCountReaches(size_t count) {
  return AfterReleasePasses([count] { return sipua_txindex_server_count() == count; });
}

std::string ToTag(const std::string &msg) {
  std::string to = HeaderOf(msg, "To");
  size_t at = to.find("tag=");
  return at == std::string::npos ? "" : to.substr(at + 4);
}

}  // namespace

// A non-INVITE request with its final answer sent waits out timer J outside the engine's list;
// a retransmission meanwhile gets the very same answer (status and To tag), and the transaction
// ends when the timer runs out.
TEST(SipuaServerIndex, AnsweredRequestsWaitOutsideTheEngineAndAnswerRetransmissionsAlike) {
  struct Case {
    int status;
    const char *first_line;
  };
  const Case cases[] = {{200, "SIP/2.0 200 OK"}, {486, "SIP/2.0 486 Busy Here"}, {603, "SIP/2.0 603 Decline"}};
  StartedAgent agent;
  RawPeer peer;
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    const size_t servers = sipua_txindex_server_count();
    const std::string call_id = "retire-" + std::to_string(++n);
    const std::string request = Options(agent.port(), peer.port(), "z9hG4bKretire-" + std::to_string(n), call_id);
    peer.SendTo(agent.port(), request);
    sipua_event *je = WaitEvent({SIPUA_EVENT_OUTCALL_REQUEST}, 10000);
    ASSERT_NE(je, nullptr);
    int tid = je->tr_id;
    sipua_event_free(je);
    ASSERT_EQ(Locked([&] { return sipua_options_send_answer(tid, c.status, nullptr); }), 0);
    std::string first = peer.ReceiveMatching("SIP/2.0 ", 10000);
    ASSERT_EQ(HeaderOf(first, ""), c.first_line);
    EXPECT_EQ(HeaderOf(first, "Call-ID"), call_id);
    EXPECT_EQ(RetiredCount(), 1u);
    EXPECT_EQ(EngineServerCount(), 0);

    for (int again = 0; again < 2; ++again) {
      peer.SendTo(agent.port(), request);
      std::string repeat = peer.ReceiveMatching("SIP/2.0 ", 10000);
      ASSERT_EQ(HeaderOf(repeat, ""), c.first_line) << "the retransmission was not answered by its transaction";
      EXPECT_EQ(HeaderOf(repeat, "Call-ID"), call_id);
      EXPECT_FALSE(ToTag(first).empty());
      EXPECT_EQ(ToTag(repeat), ToTag(first));
    }
    EXPECT_EQ(sipua_event_wait(0, 0), nullptr) << "a retransmission was reported as a new request";
    EXPECT_EQ(sipua_txindex_server_count(), servers + 1);

    ExpireTransactionTimers();
    EXPECT_TRUE(ServerCountReaches(servers)) << "the transaction did not end after timer J";
    EXPECT_EQ(RetiredCount(), 0u);
  }
}

// A refused INVITE, once its ACK came, waits out timer I outside the engine's list; a repeated
// ACK is absorbed there, and the call goes when the timer runs out.
TEST(SipuaServerIndex, ARefusedInviteWaitsForTimerIOutsideTheEngineOnceAcknowledged) {
  StartedAgent agent;
  RawPeer peer;
  const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKrefused";
  peer.SendTo(agent.port(), Msg("INVITE sip:alice@127.0.0.1 SIP/2.0",
                                {via, "From: <sip:bob@127.0.0.1>;tag=b", "To: <sip:alice@127.0.0.1>",
                                 "Call-ID: refused-invite", "CSeq: 7 INVITE", "Contact: <sip:bob@127.0.0.1>"}));
  sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_NEW}, 5000);
  ASSERT_NE(je, nullptr);
  int tid = je->tr_id;
  sipua_event_free(je);
  ASSERT_EQ(Locked([&] { return sipua_call_send_answer(tid, 486, nullptr); }), 0);
  std::string busy = peer.ReceiveMatching("SIP/2.0 486", 5000);
  ASSERT_FALSE(busy.empty());
  // The refusal ends the call for the application (reported once the answer left).
  sipua_event *ended = sipua_event_wait(10, 0);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->type, SIPUA_EVENT_CALL_BYE);
  sipua_event_free(ended);
  // Before the ACK the engine still holds it: it repeats the answer until the ACK comes.
  EXPECT_EQ(RetiredCount(), 0u);
  EXPECT_EQ(EngineServerCount(), 1);

  const std::string ack = Msg("ACK sip:alice@127.0.0.1 SIP/2.0",
                              {via, "From: <sip:bob@127.0.0.1>;tag=b", "To: " + HeaderOf(busy, "To"),
                               "Call-ID: refused-invite", "CSeq: 7 ACK"});
  // Each ACK is followed by an OPTIONS left unanswered: the worker takes datagrams in order, so
  // once the OPTIONS is reported (and the worker's hold of the lock is over) the ACK has been
  // dealt with, and nothing it caused was reported before.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    peer.SendTo(agent.port(), ack);
    peer.SendTo(agent.port(), Options(agent.port(), peer.port(), "z9hG4bKprobe-" + std::to_string(round),
                                      "probe-" + std::to_string(round)));
    sipua_event *next = sipua_event_wait(10, 0);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->type, SIPUA_EVENT_OUTCALL_REQUEST);
    sipua_event_free(next);
    EXPECT_EQ(RetiredCount(), 1u);
    // The probes, unanswered, are the engine's only server transactions.
    EXPECT_EQ(EngineServerCount(), round);
    EXPECT_EQ(CountCalls(), 1);
  }

  ExpireTransactionTimers();
  sipua_event *released = WaitEvent({SIPUA_EVENT_CALL_RELEASED}, 10000);
  ASSERT_NE(released, nullptr) << "the call did not go after timer I";
  sipua_event_free(released);
  EXPECT_EQ(RetiredCount(), 0u);
  EXPECT_EQ(CountCalls(), 0);
}

namespace {

// Waits until the parked transaction |tid| is freed.
bool TransactionFreed(int tid) {
  return AfterReleasePasses([tid] { return Locked([tid] { return sipua_txindex_parked(tid) == nullptr ? 1 : 0; }) == 1; });
}

}  // namespace

// An answered request outside any call or subscription does not hold its transaction for timer J:
// the transaction is freed at once and only its answer is kept. Until timer J runs out a
// retransmission still gets the very same bytes, a copy by another path is still refused as
// merged (482), a second answer is still refused as too late, and nothing new is reported.
TEST(SipuaServerIndex, AnAnsweredRequestOutsideCallsKeepsOnlyItsAnswerUntilTimerJ) {
  StartedAgent agent;
  RawPeer peer;
  const size_t servers = sipua_txindex_server_count();
  const std::string request = Options(agent.port(), peer.port(), "z9hG4bKkept-1", "kept-answer");
  peer.SendTo(agent.port(), request);
  sipua_event *je = WaitEvent({SIPUA_EVENT_OUTCALL_REQUEST}, 10000);
  ASSERT_NE(je, nullptr);
  const int tid = je->tr_id;
  sipua_event_free(je);
  ASSERT_EQ(Locked([&] { return sipua_options_send_answer(tid, 200, nullptr); }), 0);
  const std::string first = peer.ReceiveMatching("SIP/2.0 200", 10000);
  ASSERT_FALSE(first.empty());

  EXPECT_TRUE(TransactionFreed(tid)) << "the answered transaction was kept";
  EXPECT_EQ(sipua_txindex_server_count(), servers + 1);
  for (int again = 0; again < 2; ++again) {
    peer.SendTo(agent.port(), request);
    EXPECT_EQ(peer.ReceiveMatching("SIP/2.0 ", 10000), first) << "the retransmission got another answer";
  }
  EXPECT_EQ(Locked([&] { return sipua_options_send_answer(tid, 200, nullptr); }), SIPUA_WRONG_STATE);

  // The same request by another path: refused as merged, and not reported.
  peer.SendTo(agent.port(), Options(agent.port(), peer.port(), "z9hG4bKkept-2", "kept-answer"));
  const std::string merged = peer.ReceiveMatching("SIP/2.0 ", 10000);
  EXPECT_EQ(HeaderOf(merged, ""), "SIP/2.0 482 Loop Detected") << merged;
  EXPECT_NE(HeaderOf(merged, "Via").find("kept-2"), std::string::npos) << merged;
  EXPECT_EQ(sipua_event_wait(0, 0), nullptr) << "a retransmission or a merged copy was reported";

  // After timer J the request is new again.
  ExpireTransactionTimers();
  EXPECT_TRUE(ServerCountReaches(servers)) << "the kept answers did not go after timer J";
  EXPECT_EQ(RetiredCount(), 0u);
  peer.SendTo(agent.port(), request);
  EXPECT_EQ(AnswerNext(), "kept-answer");
}
