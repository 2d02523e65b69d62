// Subscriptions: a peer subscribing to us (sipp and a hand-played peer), NOTIFYs of our own
// subscriptions, the refusals of the dispatch and the release of finished subscriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/sipua/sipua_handlers.h"
#include "kwvoip/sipua/sipua_internal.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {

// The branch names the transaction, and z9hG4bK is the prefix SIP demands for it. Each new request
// of a test needs its own branch, or the agent would take it for a retransmission of the earlier
// one.
std::string Via(const RawPeer &peer, const std::string &branch) {
  return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK" + branch;
}

// Counts every record in the list, including refused ones that are still waiting for their
// transaction to end.
int CountInsubscriptions() {
  return Locked([] {
    int n = 0;
    for (sipua_notification *r = sipua_ctx.insubscriptions; r != nullptr; r = r->next) ++n;
    return n;
  });
}

int CountSubscriptions() {
  return Locked([] {
    int n = 0;
    for (sipua_subscription *r = sipua_ctx.subscriptions; r != nullptr; r = r->next) ++n;
    return n;
  });
}

// Answers the incoming SUBSCRIBE of the event with 200 and sends a NOTIFY of this state.
void AcceptAndNotify(const sipua_event *je, int state, int reason) {
  // The answer is addressed by transaction id and the NOTIFY by dialog id, so both are taken from
  // the event. The event stays the caller's to free.
  int tid = je->tr_id;
  int did = je->did;
  ASSERT_EQ(Locked([&] {
              osip_message_t *ok = nullptr;
              int i = sipua_insubscription_build_answer(tid, 200, &ok);
              // Handing on the build error makes the failed assertion show its code.
              if (i != 0) return i;
              return sipua_insubscription_send_answer(tid, 200, ok);
            }),
            0);
  // The NOTIFY follows the answer on the wire, as the scenario expects.
  auto answered = [&] {
    return Locked([&] {
      sipua_notification *n = nullptr;
      sipua_dialog *d = nullptr;
      osip_transaction_t *tr = nullptr;
      // Looked up by id on every poll, so no pointer into the agent's records is kept between two
      // Locked calls.
      sipua_insubscription_find_by_tid(tid, &n, &d, &tr);
      // A non-INVITE server transaction is completed once its final answer has gone out. No
      // transaction found counts as not answered yet, and the loop goes on to its deadline.
      return tr != nullptr && (tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED) ? 1 : 0;
    });
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!answered() && std::chrono::steady_clock::now() < deadline) WaitEvent({-1}, 10);
  // Without this check a time-out would go unnoticed and the NOTIFY could overtake the 200.
  ASSERT_TRUE(answered());
  ASSERT_EQ(Locked([&] {
              osip_message_t *notify = nullptr;
              int i = sipua_insubscription_build_notify(did, state, reason, &notify);
              if (i != 0) return i;
              return sipua_insubscription_send_request(did, notify);
            }),
            0);
}

}  // namespace

// sipp plays the subscriber and the agent the notifier: SUBSCRIBE, 200, NOTIFY, then the same
// round again for the unsubscribe. Both rounds go through AcceptAndNotify, and the NOTIFY_2XX
// event shows that sipp has answered the NOTIFY.
TEST(SipuaPeer, SippSubscribesIsNotifiedAndUnsubscribes) {
  StartedAgent agent;
  int sipp_port = FreeUdpPort();
  // "-m 1" makes sipp exit after one call, which is what lets the Wait further down return.
  PeerProcess sipp(SippArgs("uac_subscribe.xml", sipp_port, {"-m", "1", "127.0.0.1:" + std::to_string(agent.port())}));
  ASSERT_TRUE(sipp.started());

  // The long wait also covers the start of the sipp process.
  sipua_event *je = WaitEvent({SIPUA_EVENT_INSUB_NEW}, 10000);
  ASSERT_NE(je, nullptr) << "no SUBSCRIBE from sipp";
  EXPECT_GT(je->insub_id, 0);
  EXPECT_GT(je->did, 0);
  // Kept because the event is freed before the unsubscribe arrives, whose insub_id must be the
  // same.
  int insub = je->insub_id;
  // State 2 is sent as "active" in Subscription-State, state 3 below as "terminated".
  AcceptAndNotify(je, 2, 0);
  sipua_event_free(je);
  sipua_event *notified = WaitEvent({SIPUA_EVENT_NOTIFY_2XX}, 10000);
  ASSERT_NE(notified, nullptr);
  sipua_event_free(notified);
  EXPECT_EQ(CountInsubscriptions(), 1);

  // The unsubscribe arrives in the same incoming subscription, already terminated by timeout.
  sipua_event *bye = WaitEvent({SIPUA_EVENT_INSUB_NEW}, 10000);
  ASSERT_NE(bye, nullptr);
  EXPECT_EQ(bye->insub_id, insub);
  EXPECT_EQ(bye->sub_state, 3);
  EXPECT_EQ(bye->sub_reason, 3);
  AcceptAndNotify(bye, 3, 3);
  sipua_event_free(bye);
  // Exit status 0 means the scenario ran through, so sipp got each answer and NOTIFY in the order
  // it expects.
  EXPECT_EQ(sipp.Wait(10000), 0);
  // The 2xx to the terminating NOTIFY ends the incoming subscription.
  sipua_event *last = WaitEvent({SIPUA_EVENT_NOTIFY_2XX}, 10000);
  ASSERT_NE(last, nullptr);
  sipua_event_free(last);
  EXPECT_EQ(CountInsubscriptions(), 0);
}

// Without a Contact the agent has no address for its NOTIFYs, hence 400; a To tag claims a dialog
// the agent does not have, hence 481. Branch and Call-ID are made from the case's name, so the two
// requests never share a transaction or a call.
TEST(SipuaSubscription, NewSubscribesThatCannotBeAcceptedAreRefused) {
  StartedAgent agent;
  RawPeer peer;
  struct {
    const char *name;
    std::vector<std::string> extra;
    const char *status;
  } cases[] = {
      {"no-contact", {"To: <sip:alice@127.0.0.1>"}, "SIP/2.0 400"},
      {"to-tag", {"To: <sip:alice@127.0.0.1>;tag=already", "Contact: <sip:bob@127.0.0.1>"}, "SIP/2.0 481"},
  };
  for (auto &c : cases) {
    std::vector<std::string> headers = {Via(peer, c.name), "From: <sip:bob@127.0.0.1>;tag=b",
                                        std::string("Call-ID: ") + c.name, "CSeq: 1 SUBSCRIBE", "Event: presence"};
    // The case supplies the To line too, so it appears exactly once in each request.
    headers.insert(headers.end(), c.extra.begin(), c.extra.end());
    peer.SendTo(agent.port(), Msg("SUBSCRIBE sip:alice@127.0.0.1 SIP/2.0", headers));
    std::string answer = peer.ReceiveMatching("SIP/2.0", 5000);
    // rfind from position 0 can match only at the very start, so this is a prefix test that leaves
    // the reason phrase open.
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.name << ": " << answer;
  }
  // Neither refusal may leave a record behind.
  EXPECT_EQ(CountInsubscriptions(), 0);
}

// Sends 21 SUBSCRIBEs, refuses twenty and accepts the last, then ends all their transactions
// early. The refused records must go and the accepted one must survive, although its transaction
// has ended just like theirs.
TEST(SipuaSubscription, RefusedSubscribesLeaveOnceTheirTransactionsEnd) {
  StartedAgent agent;
  RawPeer peer;
  constexpr int kCount = 20;
  // The last one is accepted and must stay.
  for (int i = 0; i <= kCount; ++i) {
    // i runs from 0 to 20, so 0 to 19 are refused with 403 and only 20 is accepted.
    bool accept = i == kCount;
    std::string id = (accept ? "accepted-" : "refused-") + std::to_string(i);
    peer.SendTo(agent.port(),
                Msg("SUBSCRIBE sip:alice@127.0.0.1 SIP/2.0",
                    {Via(peer, id), "From: <sip:bob@127.0.0.1>;tag=b", "To: <sip:alice@127.0.0.1>", "Call-ID: " + id,
                     "CSeq: 1 SUBSCRIBE", "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port()) + ">",
                     "Event: presence", "Expires: 60"}));
    sipua_event *je = WaitEvent({SIPUA_EVENT_INSUB_NEW}, 5000);
    ASSERT_NE(je, nullptr) << id;
    int tid = je->tr_id;
    sipua_event_free(je);
    int status = accept ? 200 : 403;
    ASSERT_EQ(Locked([&] {
                osip_message_t *ok = nullptr;
                // A refusal needs no built message: ok stays null and the status alone is sent.
                // The accepting 200 has to be built first.
                int r = accept ? sipua_insubscription_build_answer(tid, status, &ok) : 0;
                return r != 0 ? r : sipua_insubscription_send_answer(tid, status, ok);
              }),
              0)
        << id;
    // Reading each answer within its own round, and comparing its Call-ID, ties the status to the
    // right SUBSCRIBE.
    std::string answer = peer.ReceiveMatching("SIP/2.0 " + std::to_string(status), 5000);
    ASSERT_FALSE(answer.empty()) << id;
    EXPECT_EQ(HeaderOf(answer, "Call-ID"), id);
  }
  // Each refusal deleted its early dialog; the records wait for their transactions.
  ASSERT_EQ(CountInsubscriptions(), kCount + 1);
  // Over UDP a refused SUBSCRIBE's transaction lingers 32 s for retransmissions: let that wait
  // run out now rather than in real time.
  Locked([] {
    for (sipua_notification *n = sipua_ctx.insubscriptions; n != nullptr; n = n->next) {
      // Timer J ends the transaction 32 s after its start, so a start moved back by 64 s makes it
      // due at once. The accepted SUBSCRIBE's timer is moved as well, since that record has to be
      // seen outliving its transaction. Records without a transaction or context are passed over.
      if (n->in_tr != nullptr && n->in_tr->nist_context != nullptr) n->in_tr->nist_context->timer_j_start.tv_sec -= 64;
    }
    // Wakes the worker so that it looks at the changed timers now.
    return sipua_worker_wakeup();
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The accepted record is the one that still has a dialog, as the refusals deleted theirs. The
  // result is 1 once its transaction has terminated, and 0 while it runs or if no such record is
  // left.
  auto accepted_ended = [] {
    return Locked([] {
      for (sipua_notification *n = sipua_ctx.insubscriptions; n != nullptr; n = n->next) {
        if (n->dialogs != nullptr && n->dialogs->dialog != nullptr) return sipua_transaction_terminated(n->in_tr) ? 1 : 0;
      }
      return 0;
    });
  };
  // Both conditions are needed: a count of 1 alone could be reached while the accepted transaction
  // still runs, and would then say nothing about whether its record outlives it.
  while ((CountInsubscriptions() != 1 || !accepted_ended()) && std::chrono::steady_clock::now() < deadline) {
    Locked([] { return sipua_worker_wakeup(); });
    WaitEvent({-1}, 50);
  }
  EXPECT_TRUE(accepted_ended());
  // One more pass after every transaction ended: the accepted subscription stays.
  Locked([] { return sipua_worker_wakeup(); });
  WaitEvent({-1}, 50);
  EXPECT_EQ(CountInsubscriptions(), 1);
}

// A subscriber by hand: its SUBSCRIBE is answered 101 with our tag and reported.
class SipuaIncomingSubscription : public ::testing::Test {
 protected:
  // Leaves the SUBSCRIBE reported but without a final answer, so each test decides how it is
  // answered. If an ASSERT fails here, googletest skips the test body.
  void SetUp() override {
    agent_ = std::make_unique<StartedAgent>();
    peer_.SendTo(agent_->port(), Subscribe(1, "first", "To: <sip:alice@127.0.0.1>", "Expires: 60"));
    std::string provisional = peer_.ReceiveMatching("SIP/2.0 101", 5000);
    ASSERT_FALSE(provisional.empty());
    // The To of the 101 carries the agent's tag; later requests repeat it so that they land in the
    // same dialog.
    to_ = "To: " + HeaderOf(provisional, "To");
    sipua_event *je = WaitEvent({SIPUA_EVENT_INSUB_NEW}, 5000);
    ASSERT_NE(je, nullptr);
    tid_ = je->tr_id;
    did_ = je->did;
    sipua_event_free(je);
  }
  // Stops the agent while the peer's socket is still open.
  void TearDown() override { agent_.reset(); }

  // From tag and Call-ID are fixed, so with to_ as the To line a further SUBSCRIBE belongs to the
  // first one's dialog. The caller raises cseq and picks a fresh branch each time; an empty
  // expires leaves that header out.
  std::string Subscribe(int cseq, const std::string &branch, const std::string &to, const std::string &expires) {
    std::vector<std::string> h = {Via(peer_, branch), "From: <sip:bob@127.0.0.1>;tag=bob", to, "Call-ID: insub-1",
                                  "CSeq: " + std::to_string(cseq) + " SUBSCRIBE", "Contact: <sip:bob@127.0.0.1:" +
                                  std::to_string(peer_.port()) + ">", "Event: presence"};
    if (!expires.empty()) h.push_back(expires);
    return Msg("SUBSCRIBE sip:alice@127.0.0.1 SIP/2.0", h);
  }

  // Reads the head of the list, which is enough as the fixture makes one subscription only. With
  // no subscription the result is 0.
  time_t Expiry() {
    time_t t = 0;
    Locked([&] {
      t = sipua_ctx.insubscriptions != nullptr ? sipua_ctx.insubscriptions->expiry : 0;
      return 0;
    });
    return t;
  }

  RawPeer peer_;
  std::unique_ptr<StartedAgent> agent_;
  std::string to_;
  int tid_ = 0;
  int did_ = 0;
};

// Follows one subscription from its 202 through the wording of Subscription-State to a NOTIFY on
// the wire.
TEST_F(SipuaIncomingSubscription, AnswersCarryTheGrantedTimeAndNotifyTheState) {
  ASSERT_EQ(Locked([&] {
              osip_message_t *ok = nullptr;
              int i = sipua_insubscription_build_answer(tid_, 202, &ok);
              return i != 0 ? i : sipua_insubscription_send_answer(tid_, 202, ok);
            }),
            0);
  std::string ok = peer_.ReceiveMatching("SIP/2.0 202", 5000);
  ASSERT_FALSE(ok.empty());
  // One Expires only: the time granted, not a copy of the request's.
  EXPECT_EQ(ok.find("Expires"), ok.rfind("Expires")) << ok;
  int granted = atoi(HeaderOf(ok, "Expires").c_str());
  // The SUBSCRIBE asked for 60 s; the two seconds below that allow for time passing before the
  // answer is built.
  EXPECT_GE(granted, 58);
  EXPECT_LE(granted, 60);
  // A second answer to the same transaction is refused.
  EXPECT_EQ(Locked([&] { return sipua_insubscription_send_answer(tid_, 486, nullptr); }), SIPUA_WRONG_STATE);
  // An id that belongs to no transaction gives SIPUA_NOTFOUND, unlike the known but already
  // answered one above.
  EXPECT_EQ(Locked([&] { return sipua_insubscription_send_answer(tid_ + 1000, 486, nullptr); }), SIPUA_NOTFOUND);

  // State 3 is "terminated" with the reason spelled out, and reason 9 comes out as "noresource".
  // State 2 is "active"; 1 and the undefined 7 both come out as "pending". The values are compared
  // as prefixes because the seconds after "expires=" vary.
  struct {
    int state, reason;
    std::string value;
  } cases[] = {{3, 0, "terminated;reason=deactivated"}, {3, 1, "terminated;reason=probation"},
               {3, 2, "terminated;reason=rejected"},    {3, 4, "terminated;reason=giveup"},
               {3, 9, "terminated;reason=noresource"},  {2, 0, "active;expires="},
               {1, 0, "pending;expires="},              {7, 0, "pending;expires="}};
  for (auto &c : cases) {
    std::string value;
    Locked([&] {
      osip_message_t *notify = nullptr;
      if (sipua_insubscription_build_notify(did_, c.state, c.reason, &notify) != 0) return -1;
      osip_header_t *h = nullptr;
      osip_message_header_get_byname(notify, "subscription-state", 0, &h);
      // Copied into a string, since the header goes away with the message two steps on.
      if (h != nullptr) value = h->hvalue;
      // The message is freed unsent, so no NOTIFY is under way in the dialog and the next case can
      // build its own.
      osip_message_free(notify);
      return 0;
    });
    EXPECT_EQ(value.rfind(c.value, 0), 0u) << c.state << "/" << c.reason << ": " << value;
  }
  // One NOTIFY at a time in the dialog.
  ASSERT_EQ(Locked([&] {
              osip_message_t *n = nullptr;
              int i = sipua_insubscription_build_notify(did_, 2, 0, &n);
              return i != 0 ? i : sipua_insubscription_send_request(did_, n);
            }),
            0);
  // The peer has not answered the first NOTIFY, so a second cannot even be built, and the output
  // pointer must stay null.
  osip_message_t *second = nullptr;
  EXPECT_EQ(Locked([&] { return sipua_insubscription_build_notify(did_, 2, 0, &second); }), SIPUA_WRONG_STATE);
  EXPECT_EQ(second, nullptr);
  std::string notify = peer_.ReceiveMatching("NOTIFY", 5000);
  ASSERT_FALSE(notify.empty());
  // Checks the header as it was sent, where the table above looked only at built messages.
  EXPECT_EQ(HeaderOf(notify, "Subscription-State").rfind("active;expires=", 0), 0u) << notify;
}

// Takes the subscription through a refresh that comes too early, the late answer to the first
// SUBSCRIBE, a proper refresh and a request of another method. CSeq rises from 2 to 4 along the
// way, as a dialog requires.
TEST_F(SipuaIncomingSubscription, RefreshesMoveTheExpiryAndAPendingOneIsRefused) {
  // A refresh while the first SUBSCRIBE is still unanswered: 500 Retry Later.
  peer_.SendTo(agent_->port(), Subscribe(2, "early", to_, "Expires: 30"));
  std::string busy = peer_.ReceiveMatching("SIP/2.0 500", 5000);
  ASSERT_FALSE(busy.empty());
  EXPECT_EQ(HeaderOf(busy, "Retry-After"), "10");
  // The refused refresh must leave the first SUBSCRIBE's transaction intact, so tid_ can still be
  // answered.
  ASSERT_EQ(Locked([&] {
              osip_message_t *ok = nullptr;
              int i = sipua_insubscription_build_answer(tid_, 200, &ok);
              return i != 0 ? i : sipua_insubscription_send_answer(tid_, 200, ok);
            }),
            0);
  ASSERT_FALSE(peer_.ReceiveMatching("SIP/2.0 200", 5000).empty());

  // A refresh without Expires keeps it for 600 s.
  peer_.SendTo(agent_->port(), Subscribe(3, "refresh", to_, ""));
  sipua_event *je = WaitEvent({SIPUA_EVENT_INSUB_NEW}, 5000);
  ASSERT_NE(je, nullptr);
  // A refresh is reported with the same event as a new subscription; it keeps the dialog id but
  // brings a transaction of its own.
  EXPECT_EQ(je->did, did_);
  int refresh_tid = je->tr_id;
  sipua_event_free(je);
  // The first SUBSCRIBE asked for only 60 s, so a value from 598 to 600 proves that the refresh
  // set the expiry anew.
  time_t left = Expiry() - sipua_now();
  EXPECT_GE(left, 598);
  EXPECT_LE(left, 600);
  // An acceptance without a built message is rejected, while refusals such as the 486 in the test
  // above may pass null.
  EXPECT_EQ(Locked([&] { return sipua_insubscription_send_answer(refresh_tid, 200, nullptr); }), SIPUA_BADPARAMETER);

  // Other requests in the dialog are not ours to take.
  peer_.SendTo(agent_->port(),
               Msg("MESSAGE sip:alice@127.0.0.1 SIP/2.0", {Via(peer_, "msg"), "From: <sip:bob@127.0.0.1>;tag=bob", to_,
                                                            "Call-ID: insub-1", "CSeq: 4 MESSAGE"}));
  EXPECT_FALSE(peer_.ReceiveMatching("SIP/2.0 501", 5000).empty());
}

// Our own subscription towards a hand-played notifier.
class SipuaOurSubscription : public ::testing::Test {
 protected:
  // The target URI holds the peer's own port, which brings the SUBSCRIBE straight to it. The
  // request is left unanswered, so each test chooses whether a NOTIFY or a 200 comes first.
  void SetUp() override {
    agent_ = std::make_unique<StartedAgent>();
    std::string to = "<sip:presence@127.0.0.1:" + std::to_string(peer_.port()) + ">";
    sub_id_ = Locked([&] {
      osip_message_t *req = nullptr;
      int i = sipua_subscribe_build_initial(&req, to.c_str(), "<sip:alice@127.0.0.1>", nullptr, "presence", 300);
      // One value carries both outcomes: a positive subscription id, or the error code of the
      // build or send.
      return i != 0 ? i : sipua_subscribe_send_initial(req);
    });
    ASSERT_GT(sub_id_, 0);
    subscribe_ = peer_.ReceiveMatching("SUBSCRIBE", 5000);
    ASSERT_FALSE(subscribe_.empty());
    EXPECT_EQ(HeaderOf(subscribe_, "Event"), "presence");
    EXPECT_EQ(HeaderOf(subscribe_, "Expires"), "300");
    // The NOTIFY's To is the SUBSCRIBE's From (with our tag), its From the notifier's.
    to_ = "To: " + HeaderOf(subscribe_, "From");
    call_id_ = "Call-ID: " + HeaderOf(subscribe_, "Call-ID");
  }
  void TearDown() override { agent_.reset(); }

  // All requests share the "notifier" tag, the Call-ID and to_, and so belong to one dialog. An
  // empty state leaves out Subscription-State, and another method sends a different request with
  // the same identifiers.
  std::string Notify(int cseq, const std::string &branch, const std::string &state, const std::string &method = "NOTIFY") {
    std::vector<std::string> h = {Via(peer_, branch), "From: <sip:presence@127.0.0.1>;tag=notifier", to_, call_id_,
                                  "CSeq: " + std::to_string(cseq) + " " + method,
                                  "Contact: <sip:presence@127.0.0.1:" + std::to_string(peer_.port()) + ">",
                                  "Event: presence"};
    if (!state.empty()) h.push_back("Subscription-State: " + state);
    return Msg(method + " sip:alice@127.0.0.1 SIP/2.0", h);
  }

  // -1 stands for an empty list and cannot be confused with the states 1 to 3.
  int State() {
    return Locked([] { return sipua_ctx.subscriptions != nullptr ? sipua_ctx.subscriptions->state : -1; });
  }

  RawPeer peer_;
  std::unique_ptr<StartedAgent> agent_;
  std::string subscribe_, to_, call_id_;
  int sub_id_ = 0;
};

// The peer never answers the SUBSCRIBE, so the dialog can come only from the NOTIFY; SIP allows a
// NOTIFY to arrive before that answer.
TEST_F(SipuaOurSubscription, NotifiesBeforeTheAnswerCreateTheDialogAndMoveTheState) {
  peer_.SendTo(agent_->port(), Notify(1, "n1", "pending;expires=300"));
  ASSERT_FALSE(peer_.ReceiveMatching("SIP/2.0 200", 5000).empty());
  sipua_event *je = WaitEvent({SIPUA_EVENT_SUBSCRIPTION_NOTIFY}, 5000);
  ASSERT_NE(je, nullptr);
  EXPECT_EQ(je->sub_id, sub_id_);
  EXPECT_GT(je->did, 0);
  sipua_event_free(je);
  // "pending" is state 1 and, in the cases below, "active" is state 2.
  EXPECT_EQ(State(), 1);

  // A NOTIFY without Subscription-State gets 400 and leaves the state at 1; the next one, with
  // "active", gets 200 and moves it to 2.
  struct {
    std::string state;
    const char *status;
    int after;
  } cases[] = {{"", "SIP/2.0 400", 1}, {"active;expires=200", "SIP/2.0 200", 2}};
  // CSeq 1 was used by the first NOTIFY. The cases take 2 and 3, the MESSAGE 4 and the final
  // NOTIFY 5, so none looks out of order.
  int cseq = 2;
  for (auto &c : cases) {
    peer_.SendTo(agent_->port(), Notify(cseq, "n" + std::to_string(cseq), c.state));
    ++cseq;
    EXPECT_FALSE(peer_.ReceiveMatching(c.status, 5000).empty()) << c.state;
    EXPECT_EQ(State(), c.after) << c.state;
  }
  // Anything but NOTIFY in our subscription's dialog is refused.
  peer_.SendTo(agent_->port(), Notify(cseq++, "msg", "", "MESSAGE"));
  EXPECT_FALSE(peer_.ReceiveMatching("SIP/2.0 501", 5000).empty());

  // "terminated" ends the subscription after reporting it.
  peer_.SendTo(agent_->port(), Notify(cseq++, "end", "terminated;reason=noresource"));
  EXPECT_FALSE(peer_.ReceiveMatching("SIP/2.0 200", 5000).empty());
  // The events of the earlier NOTIFYs come first.
  sipua_event *ended = nullptr;
  // Skips and frees events until one has sub_state 3. On a time-out ended is null and the loop
  // stops before reading it, which the ASSERT then catches.
  while ((ended = WaitEvent({SIPUA_EVENT_SUBSCRIPTION_NOTIFY}, 5000)) != nullptr && ended->sub_state != 3) {
    sipua_event_free(ended);
  }
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->sub_state, 3);
  ASSERT_NE(ended->request, nullptr);
  EXPECT_STREQ(ended->request->sip_method, "NOTIFY");
  // The request belongs to the event, so it is checked before this call.
  sipua_event_free(ended);
  EXPECT_EQ(CountSubscriptions(), 0);
}

// Replaces the To line with a foreign tag, so that only the tag sets this NOTIFY apart from one of
// our subscription.
TEST_F(SipuaOurSubscription, ANotifyOfAnotherSubscriptionIsNotOurs) {
  to_ = "To: <sip:alice@127.0.0.1>;tag=someone-else";
  peer_.SendTo(agent_->port(), Notify(1, "stray", "active"));
  // Parked and reported as a request outside calls; the subscription keeps no dialog.
  sipua_event *je = WaitEvent({SIPUA_EVENT_OUTCALL_REQUEST}, 5000);
  ASSERT_NE(je, nullptr);
  sipua_event_free(je);
  // The subscription must still exist and have no dialog, whereas a matching NOTIFY would have
  // given it one.
  EXPECT_EQ(Locked([] { return sipua_ctx.subscriptions != nullptr && sipua_ctx.subscriptions->dialogs == nullptr ? 1 : 0; }), 1);
  // A freshly initialised message has none of the headers needed for a comparison and counts as a
  // syntax error; null arguments are a bad parameter.
  int match = Locked([] {
    osip_message_t *n = nullptr;
    osip_message_init(&n);
    int r = sipua_notify_match_subscription(sipua_ctx.subscriptions, n);
    osip_message_free(n);
    return r;
  });
  EXPECT_EQ(match, SIPUA_SYNTAXERROR);
  EXPECT_EQ(Locked([] { return sipua_notify_match_subscription(nullptr, nullptr); }), SIPUA_BADPARAMETER);
}

// The SUBSCRIBE is never answered, so no dialog forms. The clock is moved instead of waiting: at
// 60 s the subscription must still be there, and at 60 + 5 = 65 s it is past the limit of 64.
TEST_F(SipuaOurSubscription, ASubscriptionWithoutDialogIsReleasedAfterSixtyFourSeconds) {
  Locked([] {
    sipua_clock_advance_for_testing(60);
    return sipua_worker_wakeup();
  });
  // Not yet: a release pass run here, at 60 s, keeps it.
  Locked([] {
    sipua_release_terminated_subscriptions();
    return 0;
  });
  EXPECT_EQ(CountSubscriptions(), 1);
  Locked([] {
    sipua_clock_advance_for_testing(5);
    return sipua_worker_wakeup();
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (CountSubscriptions() != 0 && std::chrono::steady_clock::now() < deadline) {
    // Each round wakes the worker again, so the release does not depend on when it would next run
    // by itself.
    Locked([] { return sipua_worker_wakeup(); });
    WaitEvent({-1}, 50);
  }
  EXPECT_EQ(CountSubscriptions(), 0);
  // Undoes the 60 and the 5, so later tests in this process start with an unshifted clock. The
  // checks above are EXPECTs, which do not leave the test early and skip this line.
  sipua_clock_advance_for_testing(-65);
}

// A 200 creates the dialog, a refresh with Expires 0 goes out in it, and the 200 to that ends the
// subscription.
TEST_F(SipuaOurSubscription, AnAnsweredUnsubscribeEndsTheSubscription) {
  // Via, From, Call-ID and CSeq are copied from the request, as that is how the agent finds the
  // transaction being answered. The notifier's tag in To completes the dialog.
  auto answer = [&](const std::string &request) {
    peer_.SendTo(agent_->port(),
                 Msg("SIP/2.0 200 OK", {"Via: " + HeaderOf(request, "Via"), "From: " + HeaderOf(request, "From"),
                                        "To: <sip:presence@127.0.0.1>;tag=notifier", "Call-ID: " + HeaderOf(request, "Call-ID"),
                                        "CSeq: " + HeaderOf(request, "CSeq"),
                                        "Contact: <sip:presence@127.0.0.1:" + std::to_string(peer_.port()) + ">",
                                        "Expires: 200"}));
  };
  answer(subscribe_);
  sipua_event *je = WaitEvent({SIPUA_EVENT_SUBSCRIBE_2XX}, 5000);
  ASSERT_NE(je, nullptr);
  int did = je->did;
  sipua_event_free(je);
  ASSERT_GT(did, 0);
  // The period follows the time the notifier granted.
  EXPECT_EQ(Locked([] { return sipua_ctx.subscriptions->period; }), 200);

  ASSERT_EQ(Locked([&] {
              osip_message_t *req = nullptr;
              int i = sipua_subscribe_build_refresh(did, &req);
              if (i != 0) return i;
              // An Expires of 0 is what turns this refresh into an unsubscribe.
              osip_message_set_expires(req, "0");
              return sipua_subscribe_send_refresh(did, req);
            }),
            0);
  osip_message_t *again = nullptr;
  // The unsubscribe is still unanswered, and a dialog takes one SUBSCRIBE at a time.
  EXPECT_EQ(Locked([&] { return sipua_subscribe_build_refresh(did, &again); }), SIPUA_WRONG_STATE);
  // Refreshes go by dialog id, so a subscription id finds nothing.
  EXPECT_EQ(Locked([&] { return sipua_subscribe_build_refresh(sub_id_, &again); }), SIPUA_NOTFOUND);
  std::string unsubscribe = peer_.ReceiveMatching("SUBSCRIBE", 5000);
  ASSERT_FALSE(unsubscribe.empty());
  // The tag learned from the first 200 shows that the unsubscribe was sent inside the dialog.
  EXPECT_NE(HeaderOf(unsubscribe, "To").find("tag=notifier"), std::string::npos) << unsubscribe;
  EXPECT_EQ(HeaderOf(unsubscribe, "Expires"), "0");
  // This 200 again says Expires 200, so it is the 0 in the request that must end the subscription.
  answer(unsubscribe);
  sipua_event *ok = WaitEvent({SIPUA_EVENT_SUBSCRIBE_2XX}, 5000);
  ASSERT_NE(ok, nullptr);
  sipua_event_free(ok);

  // Once the unsubscribe's transaction ends, the subscription goes with it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (CountSubscriptions() != 0 && std::chrono::steady_clock::now() < deadline) WaitEvent({-1}, 50);
  // The 10 s allowed above leave room for timer K, which keeps an answered UDP client transaction
  // for about 5 s.
  EXPECT_EQ(CountSubscriptions(), 0);
}
