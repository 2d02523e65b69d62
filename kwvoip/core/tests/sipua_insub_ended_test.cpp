// An accepted incoming subscription whose period runs out (the user agent's test clock) raises
// SIPUA_EVENT_INSUB_ENDED once, with the last SUBSCRIBE, and is released.
#include <gtest/gtest.h>

#include <string>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_insub_ended.h"
#include "sig_layer_support.h"
#include "sipua_test_support.h"

using sipua_test::Locked;
using sipua_test::RawPeer;
using sipua_test::StartedAgent;
using sipua_test::WaitEvent;

// The test sweeps for expired subscriptions three times: inside the period (0 ended), after the
// clock jump (1 ended) and once more (0 ended). The count returned by each sweep separates "not
// yet due" from "already ended".
TEST(SipuaInsubEnded, ExpiredSubscriptionEndsOnce) {
  StartedAgent agent;
  RawPeer peer;
  peer.SendTo(agent.port(), sigtest::Request("SUBSCRIBE", agent.port(), peer.port(), "sub-1", 1,
                                             "Event: presence\r\nExpires: 60\r\n"));
  sipua_event* ev = WaitEvent({SIPUA_EVENT_INSUB_NEW}, 10000);
  ASSERT_NE(ev, nullptr);
  // The id is copied out because the event is freed before the answer is built.
  int tid = ev->tr_id;
  sipua_event_free(ev);
  EXPECT_EQ(Locked([&] {
              osip_message_t* answer = nullptr;
              int rc = sipua_insubscription_build_answer(tid, 200, &answer);
              // A failed build returns its own code, so nothing is sent and the outer check
              // against 0 fails.
              if (rc != 0) return rc;
              return sipua_insubscription_send_answer(tid, 200, answer);
            }),
            0);
  EXPECT_EQ(sigtest::StatusOf(peer.ReceiveMatching("SIP/2.0 200", 10000)), 200);
  // Still within its period: nothing ends.
  EXPECT_EQ(Locked([] { return sipua_insubscriptions_end_expired(); }), 0);
  // 120 exceeds the 60 requested in Expires, so the period is over without any real waiting.
  sipua_clock_advance_for_testing(120);
  EXPECT_EQ(Locked([] { return sipua_insubscriptions_end_expired(); }), 1);
  ev = WaitEvent({SIPUA_EVENT_INSUB_ENDED}, 10000);
  ASSERT_NE(ev, nullptr);
  ASSERT_NE(ev->request, nullptr);
  EXPECT_STREQ(ev->request->sip_method, "SUBSCRIBE");
  EXPECT_GT(ev->insub_id, 0);
  sipua_event_free(ev);
  EXPECT_EQ(Locked([] { return sipua_insubscriptions_end_expired(); }), 0);
  // An empty list shows that the ended entry was released, not just marked.
  EXPECT_EQ(sipua_ctx.insubscriptions, nullptr);
}

// A subscription that was never accepted does not end with the event.
TEST(SipuaInsubEnded, UnansweredSubscriptionRaisesNothing) {
  StartedAgent agent;
  RawPeer peer;
  peer.SendTo(agent.port(), sigtest::Request("SUBSCRIBE", agent.port(), peer.port(), "sub-2", 1,
                                             "Event: presence\r\nExpires: 60\r\n"));
  sipua_event* ev = WaitEvent({SIPUA_EVENT_INSUB_NEW}, 10000);
  ASSERT_NE(ev, nullptr);
  sipua_event_free(ev);
  // The same jump ends the accepted subscription in the test above, so the 0 below comes from the
  // missing answer, not from the time.
  sipua_clock_advance_for_testing(120);
  EXPECT_EQ(Locked([] { return sipua_insubscriptions_end_expired(); }), 0);
}
