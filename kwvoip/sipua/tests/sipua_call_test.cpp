// Calls with real peers both ways, cancelling, quick hang-ups, the answers the user agent gives by
// itself, and the release of every record afterwards.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/sipua/sipua_internal.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {


// Building the answer, attaching the SDP body and sending it happen inside one Locked call, so the
// three steps run as one. A build error is returned before the message is touched, otherwise the
// result of the send, so callers compare with 0. strlen keeps the terminating null out of the
// body.
int AnswerWithSdp(int tid, int status) {
  return Locked([&] {
    osip_message_t *ok = nullptr;
    int i = sipua_call_build_answer(tid, status, &ok);
    if (i != 0) return i;
    osip_message_set_body(ok, kSdp, strlen(kSdp));
    osip_message_set_content_type(ok, "application/sdp");
    return sipua_call_send_answer(tid, status, ok);
  });
}


}  // namespace

TEST(SipuaCall, SippCallsUsWeRingAnswerAndItHangsUp) {
  StartedAgent agent;
  NoDialogEstablishment();
  int sipp_port = FreeUdpPort();
  // "-m 1" makes sipp quit after a single call, which is what lets the Wait at the end collect an
  // exit status.
  PeerProcess sipp(SippArgs("-sn uac", sipp_port, {"-m", "1", "127.0.0.1:" + std::to_string(agent.port())}));
  ASSERT_TRUE(sipp.started());
  sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_NEW}, 10000);
  ASSERT_NE(je, nullptr) << "no INVITE from sipp";
  // The identifiers are copied out because the event is freed before they are used.
  int tid = je->tr_id;
  int cid = je->cid;
  int did = je->did;
  EXPECT_GT(cid, 0);
  EXPECT_GT(did, 0);
  sipua_event_free(je);
  // Looks the dialog up by the did saved from the first event, so the same check can run before
  // the BYE and after it and show the change from SIPUA_OK to SIPUA_NOTFOUND.
  auto find_dialog = [&] {
    return Locked([&] {
      sipua_call *c = nullptr;
      sipua_dialog *d = nullptr;
      return sipua_call_dialog_find(did, &c, &d);
    });
  };
  EXPECT_EQ(find_dialog(), SIPUA_OK);
  EXPECT_EQ(Locked([&] { return sipua_call_send_answer(tid, 180, nullptr); }), 0);
  EXPECT_EQ(AnswerWithSdp(tid, 200), 0);
  // The transaction already has its final answer, so a second 200 must be refused rather than
  // sent.
  EXPECT_EQ(Locked([&] { return sipua_call_send_answer(tid, 200, nullptr); }), SIPUA_BADPARAMETER);
  sipua_event *ack = WaitEvent({SIPUA_EVENT_CALL_ACK}, 10000);
  ASSERT_NE(ack, nullptr);
  // The ACK is reported under the INVITE's transaction identifier and carries the ACK message
  // itself.
  EXPECT_EQ(ack->tr_id, tid);
  EXPECT_NE(ack->ack, nullptr);
  sipua_event_free(ack);
  sipua_event *bye = WaitEvent({SIPUA_EVENT_CALL_BYE}, 10000);
  ASSERT_NE(bye, nullptr);
  EXPECT_EQ(bye->cid, cid);
  EXPECT_EQ(bye->did, did);
  sipua_event_free(bye);
  // The BYE ended the SIP dialog: its identifier is reset, so the API no longer finds the dialog
  // by it, while the call keeps its own.
  EXPECT_EQ(find_dialog(), SIPUA_NOTFOUND);
  // The lambda returns -2 when the call or its dialog record has gone, so a lost record cannot
  // pass for the expected reset identifier of -1.
  EXPECT_EQ(Locked([&] {
              sipua_call *c = nullptr;
              if (sipua_call_find(cid, &c) != 0 || c->dialogs == nullptr) return -2;
              return c->dialogs->id;
            }),
            -1);
  // sipp exits with 0 when its scenario ran through, so this checks the exchange from the peer's
  // side as well.
  EXPECT_EQ(sipp.Wait(10000), 0);
}

TEST(SipuaCall, SippCancelsWhileWeRing) {
  StartedAgent agent;
  NoDialogEstablishment();
  int sipp_port = FreeUdpPort();
  PeerProcess sipp(SippArgs("uac_cancel.xml", sipp_port, {"-m", "1", "127.0.0.1:" + std::to_string(agent.port())}));
  ASSERT_TRUE(sipp.started());
  sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_NEW}, 10000);
  ASSERT_NE(je, nullptr);
  int tid = je->tr_id;
  sipua_event_free(je);
  // The 180 comes first because a SIP client may not send CANCEL until it has had a provisional
  // answer to its INVITE.
  EXPECT_EQ(Locked([&] { return sipua_call_send_answer(tid, 180, nullptr); }), 0);
  sipua_event *cancelled = WaitEvent({SIPUA_EVENT_CALL_CANCELLED}, 10000);
  ASSERT_NE(cancelled, nullptr);
  sipua_event_free(cancelled);
  EXPECT_EQ(sipp.Wait(10000), 0);
  // The INVITE ended with 487: the call is released once its transaction terminates.
  sipua_event *released = WaitEvent({SIPUA_EVENT_CALL_RELEASED}, 15000);
  ASSERT_NE(released, nullptr);
  sipua_event_free(released);
  // The count is read after the release event; at that point no call record may be left in the
  // context.
  EXPECT_EQ(CountCalls(), 0);
}

TEST(SipuaCall, HangingUpBeforeRingingCancelsAfterTheFirstProvisional) {
  StartedAgent agent;
  SippServer sipp("uas_slow_ringing.xml", {"-m", "1"});
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  int port = sipp.port();
  int cid = SendInvite(port);
  ASSERT_GT(cid, 0);
  // No answer has come yet, so a CANCEL may not go out. The hang-up is accepted with 1 instead of
  // 0 and takes effect at the first provisional answer. The dialog identifier is 0 because there
  // is no dialog yet.
  EXPECT_EQ(Locked([&] { return sipua_call_terminate(cid, 0); }), 1);
  sipua_event *failed = WaitEvent({SIPUA_EVENT_CALL_4XX}, 10000);
  ASSERT_NE(failed, nullptr);
  ASSERT_NE(failed->response, nullptr);
  // 487 is the peer's final answer to the cancelled INVITE, and it reaches the application as an
  // ordinary 4xx event of the call.
  EXPECT_EQ(failed->response->status_code, 487);
  sipua_event_free(failed);
  EXPECT_EQ(sipp.Wait(10000), 0);
}

// Starts like the cancelling case above, but the peer goes straight to 200. A CANCEL has no effect
// after a final answer, so the pending hang-up has to acknowledge the 200 and then end the dialog
// with a BYE.
TEST(SipuaCall, HangingUpBeforeAnAnswerWithoutRingingEndsItWithAckAndBye) {
  StartedAgent agent;
  SippServer sipp("uas_answer_without_ringing.xml", {"-m", "1"});
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  int port = sipp.port();
  int cid = SendInvite(port);
  ASSERT_GT(cid, 0);
  EXPECT_EQ(Locked([&] { return sipua_call_terminate(cid, 0); }), 1);
  // Both types are awaited so that a wrongly reported answer is caught: it would come before the
  // BYE's 2xx and fail the type check, whereas waiting for the 2xx alone could pass over it.
  sipua_event *je = WaitEvent({SIPUA_EVENT_INCALL_2XX, SIPUA_EVENT_CALL_ANSWERED}, 10000);
  ASSERT_NE(je, nullptr);
  EXPECT_EQ(je->type, SIPUA_EVENT_INCALL_2XX);  // the BYE's answer; no answered call is reported
  sipua_event_free(je);
  EXPECT_EQ(sipp.Wait(10000), 0);
}

// A call from a hand-played peer, answered 200 by us and acknowledged.
class SipuaAnsweredCall : public ::testing::Test {
 protected:
  // Plays the caller's side by hand up to a confirmed dialog and keeps the header lines that later
  // requests need. A failed ASSERT in here makes gtest skip the test body, while TearDown still
  // runs.
  void SetUp() override {
    agent_ = std::make_unique<StartedAgent>();
    // The branch starts with z9hG4bK, the prefix RFC 3261 demands of a transaction identifier.
    // rport asks for the answer to go to the port the request came from.
    via_ = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_.port()) + ";rport;branch=z9hG4bKinv1";
    from_ = "From: <sip:bob@127.0.0.1>;tag=bobtag";
    call_id_ = "Call-ID: call-" + std::to_string(peer_.port());
    contact_ = "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer_.port()) + ">";
    // CSeq 10 becomes the peer's sequence number in this dialog. Requests numbered 11 and up
    // therefore count as new, and one numbered 5 as out of order.
    invite_ = Msg("INVITE sip:alice@127.0.0.1:" + std::to_string(agent_->port()) + " SIP/2.0",
                  {via_, from_, "To: <sip:alice@127.0.0.1>", call_id_, "CSeq: 10 INVITE", contact_});
    peer_.SendTo(agent_->port(), invite_);
    sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_NEW}, 5000);
    ASSERT_NE(je, nullptr);
    tid_ = je->tr_id;
    did_ = je->did;
    sipua_event_free(je);
    ASSERT_EQ(AnswerWithSdp(tid_, 200), 0);
    ok_ = peer_.ReceiveMatching("SIP/2.0 200", 5000);
    ASSERT_FALSE(ok_.empty());
    // The agent adds its own tag to To in the 200. Later requests must repeat it, since a dialog
    // is known by its Call-ID together with both tags.
    to_ = "To: " + HeaderOf(ok_, "To");
    // The ACK of a 2xx is a transaction of its own, hence the new branch, but it keeps the
    // INVITE's CSeq number 10.
    peer_.SendTo(agent_->port(), Msg("ACK sip:alice@127.0.0.1 SIP/2.0",
                                     {"Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_.port()) +
                                          ";branch=z9hG4bKack1",
                                      from_, to_, call_id_, "CSeq: 10 ACK"}));
    // Waiting for this event means the test body starts with the ACK already processed, and it
    // takes the event off the queue.
    sipua_event *ack = WaitEvent({SIPUA_EVENT_CALL_ACK}, 5000);
    ASSERT_NE(ack, nullptr);
    sipua_event_free(ack);
  }
  // Destroys the agent while the peer's socket still exists.
  void TearDown() override { agent_.reset(); }

  // Sends an in-dialog request and returns the first answer to it.
  std::string Request(const std::string &method, int cseq, const std::string &branch, bool with_to_tag = true) {
    // A different branch makes a new transaction. The same method, number and branch repeat an
    // earlier request exactly, which is how a test plays a retransmission.
    peer_.SendTo(agent_->port(),
                 Msg(method + " sip:alice@127.0.0.1 SIP/2.0",
                     {"Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_.port()) + ";branch=z9hG4bK" + branch,
                      from_, with_to_tag ? to_ : "To: <sip:alice@127.0.0.1>", call_id_,
                      "CSeq: " + std::to_string(cseq) + " " + method, contact_}));
    // The limit holds for the whole wait, however many unrelated messages come in. Each Receive
    // waits at most 500 ms, so the deadline is looked at regularly.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string m = peer_.Receive(500);
      // Passes over requests the agent sends by itself, answers whose CSeq names another method,
      // and 100, which says nothing about the outcome. Other provisional answers would be
      // returned.
      if (m.rfind("SIP/2.0 ", 0) == 0 && HeaderOf(m, "CSeq").find(method) != std::string::npos &&
          m.rfind("SIP/2.0 100", 0) != 0) {
        return m;
      }
    }
    // After a timeout the empty string fails the caller's comparison instead of blocking the test.
    return "";
  }

  RawPeer peer_;
  std::unique_ptr<StartedAgent> agent_;
  // These hold complete header lines, name included, so they can be handed to Msg as they are.
  // invite_ and ok_ are whole messages.
  std::string via_, from_, to_, call_id_, contact_, invite_, ok_;
  // Both are copied from the new-call event: tid_ is the INVITE transaction that gets answered,
  // did_ the dialog in which the agent sends its own requests.
  int tid_ = 0;
  int did_ = 0;
};

TEST_F(SipuaAnsweredCall, AnswersTheUserAgentGivesByItself) {
  // A lower CSeq than the dialog's: 500 with Retry-After 10.
  std::string low = Request("INFO", 5, "low");
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // reason phrase open. The whole answer is printed on failure.
  EXPECT_EQ(HeaderOf(low, "").rfind("SIP/2.0 500", 0), 0u) << low;
  EXPECT_EQ(HeaderOf(low, "Retry-After"), "10");
  // The INVITE again after its final answer is absorbed, not a second call.
  peer_.SendTo(agent_->port(), invite_);
  // Passing means the full second runs out without an event.
  EXPECT_EQ(WaitEvent({SIPUA_EVENT_CALL_NEW}, 1000), nullptr);
  // A method nobody handles inside the dialog still gets a final answer.
  std::string unknown = Request("FROBNICATE", 11, "unknown");
  EXPECT_EQ(HeaderOf(unknown, "").rfind("SIP/2.0 501", 0), 0u) << unknown;
  // A BYE without To tag: 481 "Missing tags in BYE".
  std::string untagged = Request("BYE", 12, "bye0", false);
  // The whole status line is compared here, reason phrase included. This BYE must not end the
  // dialog either, as the tagged one that follows still has to get 200.
  EXPECT_EQ(HeaderOf(untagged, ""), "SIP/2.0 481 Missing tags in BYE") << untagged;
  // BYE, then INFO: 200, then 481.
  std::string bye = Request("BYE", 13, "bye1");
  EXPECT_EQ(HeaderOf(bye, "").rfind("SIP/2.0 200", 0), 0u) << bye;
  std::string info = Request("INFO", 14, "info1");
  EXPECT_EQ(HeaderOf(info, "").rfind("SIP/2.0 481", 0), 0u) << info;
  // The dialog has ended, but the call record stays until the BYE's transaction time has run out.
  EXPECT_EQ(CountCalls(), 1);
}

// The peer's BYE, answered over UDP, keeps only its answer: its transaction is freed at once,
// while the call stands until timer J as before. Until then a retransmission gets the very same
// answer, and another BYE or request in the ended dialog gets 481; after it the call goes.
TEST_F(SipuaAnsweredCall, AnAnsweredByeKeepsOnlyItsAnswerWhileTheCallStands) {
  // The complete text is kept, because the retransmission further down must be answered with
  // exactly the same message.
  const std::string ok = Request("BYE", 13, "bye-kept");
  ASSERT_EQ(HeaderOf(ok, "").rfind("SIP/2.0 200", 0), 0u) << ok;
  sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_BYE}, 5000);
  ASSERT_NE(je, nullptr);
  const int tid = je->tr_id;
  sipua_event_free(je);
  // True once the transaction is neither found through its call nor parked in the transaction
  // index. Both are checked because a transaction taken out of the call could still be held in the
  // index.
  auto freed = [tid] {
    return Locked([tid] {
             sipua_call *call = nullptr;
             sipua_dialog *dialog = nullptr;
             osip_transaction_t *tr = nullptr;
             bool in_call = sipua_call_transaction_find(tid, &call, &dialog, &tr) == SIPUA_OK;
             return !in_call && sipua_txindex_parked(tid) == nullptr ? 1 : 0;
           }) == 1;
  };
  EXPECT_TRUE(AfterReleasePasses(freed)) << "the answered BYE's transaction was kept";
  EXPECT_EQ(CountCalls(), 1);

  // Same CSeq 13 and same branch, so this is a retransmission and gets the stored answer. The BYE
  // after it has CSeq 15 and a new branch, which makes it a new request in a dialog that no longer
  // exists.
  EXPECT_EQ(Request("BYE", 13, "bye-kept"), ok) << "the retransmission got another answer";
  std::string again = Request("BYE", 15, "bye-other");
  EXPECT_EQ(HeaderOf(again, "").rfind("SIP/2.0 481", 0), 0u) << again;
  std::string info = Request("INFO", 16, "info-after");
  EXPECT_EQ(HeaderOf(info, "").rfind("SIP/2.0 481", 0), 0u) << info;
  EXPECT_EQ(CountCalls(), 1);

  // Runs out the 32 s of timer J at once. Up to here the call had to stand, from here on it has to
  // go.
  ExpireTransactionTimers();
  EXPECT_TRUE(AfterReleasePasses([] { return CountCalls() == 0; })) << "the call outlived its BYE's timer J";
}

TEST_F(SipuaAnsweredCall, ReInviteDuringOurOwnIsRefusedWith491) {
  // Build and send share one lambda, so an error from either shows up as a nonzero result.
  ASSERT_EQ(Locked([&] {
              osip_message_t *reinvite = nullptr;
              int i = sipua_call_build_request(did_, "INVITE", &reinvite);
              if (i != 0) return i;
              return sipua_call_send_request(did_, reinvite);
            }),
            0);
  // Seeing our INVITE arrive proves that it is under way before the peer sends its own. The peer
  // leaves it unanswered, so it stays pending.
  ASSERT_FALSE(peer_.ReceiveMatching("INVITE ", 5000).empty());
  // 11 follows the dialog's 10, so the refusal can only come from the pending INVITE and not from
  // a CSeq out of order.
  std::string glare = Request("INVITE", 11, "glare");
  EXPECT_EQ(HeaderOf(glare, "").rfind("SIP/2.0 491", 0), 0u) << glare;
}

TEST(SipuaCall, StrayAnswerFromAnotherForkIsAcknowledgedAndHungUp) {
  StartedAgent agent;
  RawPeer peer;
  int cid = SendInvite(peer.port());
  ASSERT_GT(cid, 0);
  std::string invite = peer.ReceiveMatching("INVITE ", 5000);
  ASSERT_FALSE(invite.empty());
  // Echoes the INVITE's Via, From, Call-ID and CSeq, so both answers belong to the same client
  // transaction. The To tag alone differs, and it makes the second answer a dialog of its own, as
  // a forking proxy would cause.
  auto ok_from = [&](const char *tag) {
    return Msg("SIP/2.0 200 OK", {"Via: " + HeaderOf(invite, "Via"), "From: " + HeaderOf(invite, "From"),
                                  "To: " + HeaderOf(invite, "To") + ";tag=" + tag,
                                  "Call-ID: " + HeaderOf(invite, "Call-ID"), "CSeq: " + HeaderOf(invite, "CSeq"),
                                  "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) + ">"});
  };
  peer.SendTo(agent.port(), ok_from("first"));
  sipua_event *answered = WaitEvent({SIPUA_EVENT_CALL_ANSWERED}, 5000);
  ASSERT_NE(answered, nullptr);
  sipua_event_free(answered);
  peer.SendTo(agent.port(), ok_from("second"));
  std::string ack = peer.ReceiveMatching("ACK ", 5000);
  ASSERT_FALSE(ack.empty());
  // The test does not acknowledge the first answer, so the ACK has to be the one the agent sends
  // by itself, and it must name the stray dialog.
  EXPECT_NE(HeaderOf(ack, "To").find("tag=second"), std::string::npos) << ack;
  std::string bye = peer.ReceiveMatching("BYE ", 5000);
  ASSERT_FALSE(bye.empty());
  // A BYE with the first tag would hang up the call that was really answered.
  EXPECT_NE(HeaderOf(bye, "To").find("tag=second"), std::string::npos) << bye;
}

TEST(SipuaCall, UnansweredIncomingCallIsReleasedAfterItsTimeLimit) {
  StartedAgent agent;
  RawPeer peer;
  peer.SendTo(agent.port(),
              Msg("INVITE sip:alice@127.0.0.1 SIP/2.0",
                  {"Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKlong",
                   "From: <sip:bob@127.0.0.1>;tag=b", "To: <sip:alice@127.0.0.1>", "Call-ID: long-ringing",
                   "CSeq: 1 INVITE", "Contact: <sip:bob@127.0.0.1>"}));
  sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_NEW}, 5000);
  ASSERT_NE(je, nullptr);
  int tid = je->tr_id;
  sipua_event_free(je);
  EXPECT_EQ(Locked([&] { return sipua_call_send_answer(tid, 180, nullptr); }), 0);
  // Reading the 180 at the peer makes sure the call is ringing before the clock is moved.
  ASSERT_FALSE(peer.ReceiveMatching("SIP/2.0 180", 5000).empty());
  EXPECT_EQ(CountCalls(), 1);
  // Moves the agent's clock 181 s ahead instead of waiting, then wakes the worker so that it looks
  // at the new time now.
  Locked([] {
    sipua_clock_advance_for_testing(181);
    return sipua_worker_wakeup();
  });
  sipua_event *no_answer = WaitEvent({SIPUA_EVENT_CALL_NO_ANSWER}, 5000);
  ASSERT_NE(no_answer, nullptr);
  sipua_event_free(no_answer);
  sipua_event *released = WaitEvent({SIPUA_EVENT_CALL_RELEASED}, 5000);
  ASSERT_NE(released, nullptr);
  sipua_event_free(released);
  EXPECT_EQ(CountCalls(), 0);
  // Takes the shift back, so the tests that follow see the normal time again.
  sipua_clock_advance_for_testing(-181);
}

TEST(SipuaCall, TwoHundredSequentialCallsLeaveNoRecordBehind) {
  StartedAgent agent;
  NoDialogEstablishment();
  // Both are atomic because the pump thread and the test thread use them at the same time.
  std::atomic<bool> stop{false};
  std::atomic<int> released{0};
  std::thread pump([&] {
    // The wait is limited to 50 ms so that the loop notices stop even when no events come. The
    // pump takes all events, since answering must go on while the main thread is blocked in
    // sipp.Wait.
    while (!stop) {
      sipua_event *je = sipua_event_wait(0, 50);
      if (je == nullptr) continue;
      if (je->type == SIPUA_EVENT_CALL_NEW) AnswerWithSdp(je->tr_id, 200);
      if (je->type == SIPUA_EVENT_CALL_RELEASED) ++released;
      sipua_event_free(je);
    }
  });
  int sipp_port = FreeUdpPort();
  // 200 calls in all, started at 100 per second, with no more than 20 open at a time.
  PeerProcess sipp(SippArgs("-sn uac", sipp_port,
                            {"-m", "200", "-r", "100", "-l", "20", "127.0.0.1:" + std::to_string(agent.port())}));
  EXPECT_EQ(sipp.Wait(30000), 0);
  // The BYE transactions end after their UDP wait (timer J, 32 s), the INVITE ones after timer I;
  // then every call goes. Those waits run out now rather than in real time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  // The timers are expired again on each round because calls reach their waiting states at
  // different moments. The loop ends at the 200th release, or after 50 s if some call is stuck.
  while (std::chrono::steady_clock::now() < deadline && released < 200) {
    ExpireTransactionTimers();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  // The thread uses stop and released by reference and takes events from the queue, so it has to
  // end before the test goes on.
  pump.join();
  EXPECT_EQ(released, 200);
  EXPECT_EQ(CountCalls(), 0);
  // Covers the server transactions of both kinds, INVITE (ist) and the rest (nist): the calls may
  // be gone only together with their transactions.
  EXPECT_EQ(Locked([] { return osip_list_size(&sipua_ctx.engine->osip_ist_transactions) +
                               osip_list_size(&sipua_ctx.engine->osip_nist_transactions); }),
            0);
}

TEST(SipuaCall, FinishedInDialogTransactionsLeaveOnePerPassAfterThirtySeconds) {
  LogCapture log;
  StartedAgent agent;
  RawPeer peer;
  int cid = SendInvite(peer.port());
  ASSERT_GT(cid, 0);
  std::string invite = peer.ReceiveMatching("INVITE ", 5000);
  ASSERT_FALSE(invite.empty());
  // Answers any request of the agent with 200. The INVITE's To has no tag yet and gets ;tag=t1,
  // while an INFO already carries it from the dialog, and adding a second one would spoil the
  // header.
  auto answer_to = [&](const std::string &request, const char *tag) {
    std::string to = HeaderOf(request, "To");
    if (to.find("tag=") == std::string::npos) to += std::string(";tag=") + tag;
    peer.SendTo(agent.port(), Msg("SIP/2.0 200 OK", {"Via: " + HeaderOf(request, "Via"),
                                                     "From: " + HeaderOf(request, "From"), "To: " + to,
                                                     "Call-ID: " + HeaderOf(request, "Call-ID"),
                                                     "CSeq: " + HeaderOf(request, "CSeq"),
                                                     "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) +
                                                         ">"}));
  };
  answer_to(invite, "t1");
  sipua_event *answered = WaitEvent({SIPUA_EVENT_CALL_ANSWERED}, 5000);
  ASSERT_NE(answered, nullptr);
  int did = answered->did;
  sipua_event_free(answered);
  ASSERT_EQ(Locked([&] { return sipua_call_send_ack(did, nullptr); }), 0);
  // Each INFO is answered and reported before the next is sent, so the dialog ends up with exactly
  // three completed client transactions.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Locked([&] {
                osip_message_t *info = nullptr;
                int r = sipua_call_build_info(did, &info);
                if (r != 0) return r;
                return sipua_call_send_request(did, info);
              }),
              0);
    std::string sent = peer.ReceiveMatching("INFO ", 5000);
    ASSERT_FALSE(sent.empty());
    answer_to(sent, "t1");
    sipua_event *ok = WaitEvent({SIPUA_EVENT_INCALL_2XX}, 5000);
    ASSERT_NE(ok, nullptr);
    sipua_event_free(ok);
  }
  // -1 stands for a dialog that is gone. It ends the waiting loop below and then fails the
  // comparison with 1, so it cannot be taken for a count.
  auto out_count = [&] {
    return Locked([&] {
      sipua_call *call = nullptr;
      sipua_dialog *dialog = nullptr;
      if (sipua_call_dialog_find(did, &call, &dialog) != 0) return -1;
      return osip_list_size(dialog->out_transactions);
    });
  };
  EXPECT_EQ(out_count(), 3);
  // The client transactions end after their UDP wait (5 s); then 30 s go by.
  auto all_terminated = [&] {
    // Gives 1 when no transaction in the list is in a state other than NICT_TERMINATED, and 0 at
    // the first one that is.
    return Locked([&] {
      sipua_call *call = nullptr;
      sipua_dialog *dialog = nullptr;
      sipua_call_dialog_find(did, &call, &dialog);
      osip_list_iterator_t it;
      for (auto *tr = static_cast<osip_transaction_t *>(osip_list_get_first(dialog->out_transactions, &it));
           osip_list_iterator_has_elem(it); tr = static_cast<osip_transaction_t *>(osip_list_get_next(&it))) {
        if (tr->state != NICT_TERMINATED) return 0;
      }
      return 1;
    });
  };
  // This wait runs in real time, and 15 s leave room for the 5 s the transactions need.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!all_terminated() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(all_terminated());
  Locked([] {
    // 31 s is just past the 30 s a finished transaction is kept.
    sipua_clock_advance_for_testing(31);
    return sipua_worker_wakeup();
  });
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each wakeup gives the worker another pass. With one transaction leaving per pass, going from 3
  // to 1 takes two, well within the 10 s.
  while (out_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    Locked([] { return sipua_worker_wakeup(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(out_count(), 1);  // the newest stays
  sipua_clock_advance_for_testing(-31);
}

// The peer hangs up calls we placed, two at once: each BYE finds its own call by its Call-ID and
// dialog (answered 200, reported for that call), and a BYE with a Call-ID of no call gets 481.
TEST(SipuaCall, ByesFromThePeerReachTheCallsWePlacedByTheirCallId) {
  StartedAgent agent;
  RawPeer peer;
  // What the peer must remember of a call to hang it up later: the INVITE's headers and the tag it
  // gave in its own answer.
  struct Placed {
    int cid;
    std::string invite;
    std::string tag;
  };
  std::vector<Placed> calls;
  for (const char *tag : {"one", "two"}) {
    int cid = SendInvite(peer.port());
    ASSERT_GT(cid, 0);
    std::string invite = peer.ReceiveMatching("INVITE ", 5000);
    ASSERT_FALSE(invite.empty());
    calls.push_back({cid, invite, tag});
    peer.SendTo(agent.port(), Msg("SIP/2.0 200 OK", {"Via: " + HeaderOf(invite, "Via"), "From: " + HeaderOf(invite, "From"),
                                                     "To: " + HeaderOf(invite, "To") + ";tag=" + tag,
                                                     "Call-ID: " + HeaderOf(invite, "Call-ID"),
                                                     "CSeq: " + HeaderOf(invite, "CSeq"),
                                                     "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) + ">"}));
    sipua_event *answered = WaitEvent({SIPUA_EVENT_CALL_ANSWERED}, 5000);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->cid, cid);
    sipua_event_free(answered);
  }
  // With equal Call-IDs the rest of the test would prove nothing about how a BYE finds its call.
  ASSERT_NE(HeaderOf(calls[0].invite, "Call-ID"), HeaderOf(calls[1].invite, "Call-ID"));
  // The peer was called, so its BYE turns the headers round: From is the INVITE's To plus the
  // peer's tag, To is the INVITE's From. CSeq 1 is valid, because each side of a dialog numbers
  // its own requests.
  auto bye = [&](const std::string &call_id, const std::string &from, const std::string &to, const std::string &branch) {
    peer.SendTo(agent.port(), Msg("BYE sip:alice@127.0.0.1:" + std::to_string(agent.port()) + " SIP/2.0",
                                  {"Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK" + branch,
                                   "From: " + from, "To: " + to, "Call-ID: " + call_id, "CSeq: 1 BYE"}));
    return peer.ReceiveMatching("SIP/2.0 ", 5000);
  };
  // The second call first: the newest is not simply the one found.
  for (int k : {1, 0}) {
    SCOPED_TRACE(k);
    const Placed &p = calls[static_cast<size_t>(k)];
    std::string ok = bye(HeaderOf(p.invite, "Call-ID"), HeaderOf(p.invite, "To") + ";tag=" + p.tag,
                         HeaderOf(p.invite, "From"), "bye-" + p.tag);
    EXPECT_EQ(HeaderOf(ok, ""), "SIP/2.0 200 OK") << ok;
    sipua_event *ended = WaitEvent({SIPUA_EVENT_CALL_BYE}, 5000);
    ASSERT_NE(ended, nullptr);
    // The 200 alone would not show which call was ended; the event's cid does.
    EXPECT_EQ(ended->cid, p.cid);
    sipua_event_free(ended);
  }
  // Tags and addresses are those of the first call and just the Call-ID is foreign, so matching
  // tags must not be enough to find a call.
  std::string unknown = bye("no-such-call", HeaderOf(calls[0].invite, "To") + ";tag=one",
                            HeaderOf(calls[0].invite, "From"), "bye-unknown");
  EXPECT_EQ(HeaderOf(unknown, "").rfind("SIP/2.0 481", 0), 0u) << unknown;
}
