// Received requests find their server transaction through the index: a retransmission reaches its
// transaction (the final answer goes out again, nothing new is reported), a new branch makes a new
// transaction, and a request without an RFC 3261 branch is still matched by the engine.
#include <gtest/gtest.h>

#include <string>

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
