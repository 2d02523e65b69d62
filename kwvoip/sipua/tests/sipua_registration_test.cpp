// The registration API against a registrar played by hand: periods, the REGISTERs built from the
// last one, 423, the Date header, and the refresh ages on a moved clock.
#include <gtest/gtest.h>

#include <string>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_internal.h"
#include "sipua_signalling_driver.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {


// Plays the registrar with a raw UDP peer and has no SignallingDriver, so nothing reacts to a
// failure unless the test asks for it. Create sends a REGISTER and returns with it still
// unanswered; Answer then takes it from the peer and completes it.
struct HandRegistrar {
  StartedAgent agent;
  RawPeer peer;
  std::string registrar() const { return "sip:127.0.0.1:" + std::to_string(peer.port()); }

  // The id comes from the build. Whether the REGISTER really left shows afterwards, when the peer
  // receives it.
  int Create(int expires, const char *contact = nullptr) {
    return Locked([&] {
      osip_message_t *req = nullptr;
      int id = sipua_register_build_initial(kAor, registrar().c_str(), contact, expires, &req);
      if (id > 0) sipua_register_send(id, req);
      return id;
    });
  }

  // Takes the next REGISTER, answers it with the status, and waits for the event.
  std::string Answer(int status, const std::string &extra = "") {
    std::string req = peer.ReceiveMatching("REGISTER ", 10000);
    if (req.empty()) return "";
    // Via, From, Call-ID and CSeq are echoed so that the agent can match the reply to its
    // transaction, and To gains a tag. The extra text is pasted in as it is, so its header lines
    // must end in CRLF.
    std::string reply = "SIP/2.0 " + std::to_string(status) + " Answer\r\nVia: " + HeaderOf(req, "Via") +
                        "\r\nFrom: " + HeaderOf(req, "From") + "\r\nTo: " + HeaderOf(req, "To") +
                        ";tag=reg1\r\nCall-ID: " + HeaderOf(req, "Call-ID") + "\r\nCSeq: " + HeaderOf(req, "CSeq") +
                        "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    peer.SendTo(agent.port(), reply);
    // Waiting for the event makes sure the agent has taken in the answer before the test goes on;
    // until then a further REGISTER would be refused with WRONG_STATE. An empty return means that
    // no request or no event came.
    sipua_event *je = WaitEvent({SIPUA_EVENT_REG_OK, SIPUA_EVENT_REG_FAILED}, 10000);
    if (je == nullptr) return "";
    sipua_event_free(je);
    return req;
  }
};

// The id must name a live registration, since the lookup result is used at once. Callers compare
// the pointer to see whether a new REGISTER was made, or read fields of the transaction.
osip_transaction_t *Last(int id) {
  osip_transaction_t *tr = nullptr;
  Locked([&] {
    tr = sipua_registration_find(id)->last_transaction;
    return 0;
  });
  return tr;
}

}  // namespace

TEST(SipuaRegistration, PeriodsFromTheExpiryAsked) {
  HandRegistrar r;
  // On an initial REGISTER a positive expiry below 30 is raised to 30, so 10 and 1 both give 30,
  // while zero and negative values give 0.
  struct Case {
    int expires, period;
  } cases[] = {{3600, 3600}, {30, 30}, {10, 30}, {1, 30}, {0, 0}, {-5, 0}};
  for (const auto &c : cases) {
    int id = Locked([&] {
      osip_message_t *req = nullptr;
      // The period is fixed by the build, so the request can be freed without being sent.
      int rid = sipua_register_build_initial_qvalue(kAor, "sip:127.0.0.1:9", nullptr, c.expires, "0.5", &req);
      osip_message_free(req);
      return rid;
    });
    ASSERT_GT(id, 0);
    EXPECT_EQ(Locked([&] { return sipua_registration_find(id)->period; }), c.period) << c.expires;
  }
  // Through a refresh a negative or small expiry becomes 30, and 0 stays 0.
  int id = Locked([&] {
    osip_message_t *req = nullptr;
    int rid = sipua_register_build_initial(kAor, "sip:127.0.0.1:8", nullptr, 60, &req);
    osip_message_free(req);
    return rid;
  });
  EXPECT_EQ(Locked([&] {
              osip_message_t *req = nullptr;
              // Here -5 gives 30, whereas the initial build above turned it into 0.
              int i = sipua_register_build_refresh(id, -5, &req);
              osip_message_free(req);
              return i != 0 ? i : sipua_registration_find(id)->period;
            }),
            30);
  EXPECT_EQ(Locked([&] {
              osip_message_t *req = nullptr;
              return sipua_register_build_initial(nullptr, "sip:x", nullptr, 60, &req);
            }),
            SIPUA_BADPARAMETER);
  // An id of 0 is rejected as a parameter. The id 30000 below is well formed but has no record,
  // which gives NOTFOUND instead.
  EXPECT_EQ(Locked([&] {
              osip_message_t *req = nullptr;
              return sipua_register_build_refresh(0, 60, &req);
            }),
            SIPUA_BADPARAMETER);
  EXPECT_EQ(Locked([&] {
              osip_message_t *req = nullptr;
              return sipua_register_build_refresh(30000, 60, &req);
            }),
            SIPUA_NOTFOUND);
}

TEST(SipuaRegistration, NextRegisterKeepsCallIdAndTagsAndWaitsForTheLast) {
  HandRegistrar r;
  // Create leaves the REGISTER unanswered, which keeps the transaction in progress for the two
  // refusals that follow.
  int id = r.Create(3600);
  ASSERT_GT(id, 0);
  // While the first is in progress nothing else is built or sent (the given request is freed).
  EXPECT_EQ(Locked([&] {
              osip_message_t *req = nullptr;
              return sipua_register_build_refresh(id, 3600, &req);
            }),
            SIPUA_WRONG_STATE);
  osip_message_t *extra = nullptr;
  // The refresh builder refuses to work in this state, so the request for the send check comes
  // from the general builder.
  Locked([&] { return sipua_request_build_register(nullptr, &extra, "UDP", kAor, r.registrar().c_str(), nullptr, 60); });
  EXPECT_EQ(Locked([&] { return sipua_register_send(id, extra); }), SIPUA_WRONG_STATE);
  // This answer ends the first transaction; without it the refresh below would be refused too.
  std::string first = r.Answer(200, "Contact: <sip:alice@127.0.0.1>;expires=3600\r\n");
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(Locked([&] {
              osip_message_t *req = nullptr;
              int i = sipua_register_build_refresh(id, 600, &req);
              return i != 0 ? i : sipua_register_send(id, req);
            }),
            0);
  std::string second = r.Answer(200);
  ASSERT_FALSE(second.empty());
  // A registrar orders the REGISTERs of one Call-ID by their CSeq, so a refresh has to keep the
  // Call-ID and raise the number from 1 to 2. The From line is compared whole, tag included.
  EXPECT_EQ(HeaderOf(second, "Call-ID"), HeaderOf(first, "Call-ID"));
  EXPECT_EQ(HeaderOf(second, "From"), HeaderOf(first, "From"));
  EXPECT_EQ(HeaderOf(second, "Contact"), HeaderOf(first, "Contact"));
  EXPECT_EQ(HeaderOf(second, "CSeq"), "2 REGISTER");
  EXPECT_NE(HeaderOf(second, "Via"), HeaderOf(first, "Via"));  // a new branch
  // The 600 given to the refresh replaces the 3600 of the first REGISTER.
  EXPECT_EQ(HeaderOf(second, "Expires"), "600");
}

TEST(SipuaRegistration, TooBriefTakesMinExpiresOrStopsWithout) {
  HandRegistrar r;
  int id = r.Create(60);
  ASSERT_FALSE(r.Answer(423, "Min-Expires: 600\r\n").empty());
  // A null request leaves the building to the send, which works from the last answer: the 423
  // there named 600, so the expiry goes from 60 to 600.
  EXPECT_EQ(Locked([&] { return sipua_register_send(id, nullptr); }), 0);
  std::string again = r.Answer(423);  // this time without Min-Expires
  // The text in hand is the second REGISTER, the one that the 423 without Min-Expires has just
  // answered.
  EXPECT_EQ(HeaderOf(again, "Expires"), "600");
  EXPECT_EQ(Locked([&] { return sipua_registration_find(id)->period; }), 600);
  // The capture begins just before the send under test, so the line found below comes from that
  // send and not from the earlier ones.
  LogCapture log;
  // With no minimum in the answer there is nothing to raise the expiry to, so the send fails
  // instead of repeating the refused 600.
  EXPECT_EQ(Locked([&] { return sipua_register_send(id, nullptr); }), SIPUA_SYNTAXERROR);
  EXPECT_TRUE(log.Contains("sipua: missing Min-Expires or Expires in REGISTER"));
}

TEST(SipuaRegistration, DateHeaderWhenAsked) {
  HandRegistrar r;
  int on = 1;
  sipua_option_set(2000, &on);
  r.Create(3600);
  std::string req = r.Answer(200);
  std::string date = HeaderOf(req, "Date");
  ASSERT_FALSE(date.empty());
  // "Thu, 05 Mar 2026 01:02:03 GMT"
  ASSERT_EQ(date.size(), 29u) << date;
  // The date has a fixed width: 3 for the weekday, 2 for the separator, 11 for the date, 1 space,
  // 8 for the time and 4 for the zone make 29. The offsets used here rely on that, which is why
  // the size was asserted first.
  EXPECT_EQ(date.substr(3, 2), ", ");
  EXPECT_EQ(date.substr(25), " GMT");
  time_t now = time(nullptr);
  struct tm t;
  // The header is in GMT, so the day is taken from UTC; the local day can differ.
  gmtime_r(&now, &t);
  char day[3];
  snprintf(day, sizeof day, "%02d", t.tm_mday);
  EXPECT_EQ(date.substr(5, 2), day);
}

TEST(SipuaRegistration, RefreshAgesOnAMovedClock) {
  // After a success the refresh is due once the age exceeds the smaller of 900 and P - P/10. For
  // 3600 that is 900, since 3240 is larger, and for 600 it is 540. The comparison is strict, so an
  // age of exactly 540 or 120 still waits.
  struct Case {
    int period;
    int status;
    int age;
    bool refreshed;
  } cases[] = {
      {3600, 200, 899, false}, {3600, 200, 901, true},  // 900 s at most, long before 3240
      {600, 200, 540, false},  {600, 200, 541, true},   // P - P/10
      {3600, 500, 120, false}, {3600, 500, 121, true},  // failed: again after 120 s
      {0, 200, 5000, false},                            // removed: never
  };
  HandRegistrar r;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.period) + "/" + std::to_string(c.status) + "/" + std::to_string(c.age));
    // An expiry of 0 would not bind at all, so that row registers with 60 first and has its period
    // set to 0 afterwards.
    int id = r.Create(c.period == 0 ? 60 : c.period);
    ASSERT_FALSE(r.Answer(c.status).empty());
    // A refresh replaces the last transaction, so a changed pointer is the sign that a REGISTER
    // was made.
    osip_transaction_t *before = Last(id);
    // Period, age and refresh pass are set and run in one Locked call, so that no pass made
    // elsewhere under the lock can see the record half changed.
    Locked([&] {
      sipua_registration *reg = sipua_registration_find(id);
      reg->period = c.period;
      reg->last_transaction->birth_time = sipua_now() - c.age;
      sipua_automatic_refresh();
      return 0;
    });
    EXPECT_EQ(Last(id) != before, c.refreshed);
    if (c.refreshed) {
      // The refresh is answered so that it does not stay in the peer's queue, where the next row
      // would take it for its own REGISTER.
      ASSERT_FALSE(r.Answer(200).empty());
    }
    Locked([&] {
      sipua_registration *reg = sipua_registration_find(id);
      reg->period = 0;  // out of the way of the next cases
      return 0;
    });
  }
  // Forcing every registration due: the birth time moves back by the period.
  int id = r.Create(3600);
  ASSERT_FALSE(r.Answer(200).empty());
  // The birth time is read before and after on what must be the same transaction: the call ages
  // the record by 3600 and does not itself start a REGISTER.
  time_t born = Last(id)->birth_time;
  Locked([] {
    sipua_registrations_expire_all();
    return 0;
  });
  EXPECT_EQ(Last(id)->birth_time, born - 3600);
}

TEST(SipuaRegistration, DefaultActionAndRedirectionOfEventsWithoutRecords) {
  StartedAgent agent;
  LogCapture log;
  // A null event is turned down before a record is looked up.
  EXPECT_EQ(sipua_default_action(nullptr), SIPUA_BADPARAMETER);
  sipua_event *je = nullptr;
  // The event is made by hand and has no call, dialog or registration behind it, so what is tested
  // is how the action picks a branch from type and status.
  ASSERT_EQ(sipua_event_init(&je, SIPUA_EVENT_INCALL_3XX), 0);
  EXPECT_EQ(sipua_default_action(je), SIPUA_BADPARAMETER);  // no answer in it
  osip_message_init(&je->response);
  osip_message_set_status_code(je->response, 302);
  // The three types share the 302 set above and end in the same refusal.
  for (int type : {SIPUA_EVENT_INCALL_3XX, SIPUA_EVENT_OUTCALL_3XX, SIPUA_EVENT_SUBSCRIBE_3XX}) {
    je->type = type;
    EXPECT_EQ(Locked([&] { return sipua_default_action(je); }), -1);
  }
  EXPECT_TRUE(log.Contains("sipua: not implemented"));
  je->type = SIPUA_EVENT_REG_FAILED;
  EXPECT_EQ(Locked([&] { return sipua_default_action(je); }), -1);
  EXPECT_TRUE(log.Contains("sipua: Can't redirect event 2"));
  // A status with no automatic reaction, such as 486, gives 1, which differs both from 0 for an
  // action done and from the negative errors.
  osip_message_set_status_code(je->response, 486);
  EXPECT_EQ(Locked([&] { return sipua_default_action(je); }), 1);
  osip_message_set_status_code(je->response, 401);
  EXPECT_EQ(Locked([&] { return sipua_default_action(je); }), SIPUA_BADPARAMETER);  // no request
  osip_message_init(&je->request);
  // The message owns its method string and frees it, so it needs a copy allocated by osip and not
  // a literal.
  osip_message_set_method(je->request, osip_strdup("MESSAGE"));
  // The request is there now, but no transaction has this id, so the retry fails and logs its
  // line.
  je->tr_id = 4242;
  EXPECT_EQ(Locked([&] { return sipua_default_action(je); }), -1);
  EXPECT_TRUE(log.Contains("sipua: Can't retry event 2 with auth"));
  sipua_event_free(je);
}

TEST(SipuaRegistration, ReplacedWhileInProgressIsUnboundOnceItsRegisterBinds) {
  HandRegistrar r;
  int old_id = r.Create(3600);
  // The request is taken straight from the peer and kept, because Answer would complete it at
  // once; the replacement must happen while it is in progress.
  std::string first = r.peer.ReceiveMatching("REGISTER ", 10000);
  ASSERT_FALSE(first.empty());
  int new_id = r.Create(3600);  // same account and registrar, another Contact line
  ASSERT_GT(new_id, old_id);
  std::string second = r.peer.ReceiveMatching("REGISTER ", 10000);
  ASSERT_FALSE(second.empty());
  // A new Call-ID shows that this is a registration of its own and not a refresh of the old one.
  EXPECT_NE(HeaderOf(second, "Call-ID"), HeaderOf(first, "Call-ID"));
  // The old REGISTER binds after all: the next refresh pass takes the binding away again.
  auto ok_for = [&](const std::string &req) {
    // Builds a 200 for whichever kept request is given, so the test decides the order in which
    // they are answered.
    return "SIP/2.0 200 OK\r\nVia: " + HeaderOf(req, "Via") + "\r\nFrom: " + HeaderOf(req, "From") +
           "\r\nTo: " + HeaderOf(req, "To") + ";tag=reg1\r\nCall-ID: " + HeaderOf(req, "Call-ID") +
           "\r\nCSeq: " + HeaderOf(req, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
  };
  r.peer.SendTo(r.agent.port(), ok_for(first));
  sipua_event *je = WaitEvent({SIPUA_EVENT_REG_OK}, 10000);
  ASSERT_NE(je, nullptr);
  EXPECT_EQ(je->reg_id, old_id);
  sipua_event_free(je);
  Locked([] {
    sipua_automatic_refresh();
    return 0;
  });
  std::string unbind = r.peer.ReceiveMatching("REGISTER ", 10000);
  ASSERT_FALSE(unbind.empty());
  // The removal has to repeat the old Call-ID and Contact together with Expires 0; with another
  // Contact it would not name the binding to be removed.
  EXPECT_EQ(HeaderOf(unbind, "Call-ID"), HeaderOf(first, "Call-ID"));
  EXPECT_EQ(HeaderOf(unbind, "Expires"), "0");
  EXPECT_EQ(HeaderOf(unbind, "Contact"), HeaderOf(first, "Contact"));
  // Once that is answered the release pass frees the old record; the new one stays.
  r.peer.SendTo(r.agent.port(), ok_for(unbind));
  bool gone = false;
  // The short wait serves both as the pause between looks and to take the event of the removal out
  // of the queue.
  for (int n = 0; n < 200 && !gone; ++n) {
    sipua_event *e = WaitEvent({SIPUA_EVENT_REG_OK}, 100);
    sipua_event_free(e);
    gone = Locked([&] { return sipua_registration_find(old_id) == nullptr ? 1 : 0; }) == 1;
  }
  EXPECT_TRUE(gone);
  // The second REGISTER is still unanswered here. Its record must exist with the period unchanged,
  // and -1 would mean that it was released along with the old one.
  EXPECT_EQ(Locked([&] { return sipua_registration_find(new_id) != nullptr ? sipua_registration_find(new_id)->period : -1; }), 3600);
}

// A REGISTER with its final answer only absorbs repeats of that answer until timer K: it waits
// outside the engine's list (which every new transaction would otherwise walk), a repeated answer
// reports nothing, and timer K run out by the test clock ends it.
TEST(SipuaRegistration, AnAnsweredRegisterWaitsOutTimerKOutsideTheEngine) {
  HandRegistrar r;
  int id = r.Create(3600);
  ASSERT_GT(id, 0);
  std::string req = r.peer.ReceiveMatching("REGISTER ", 10000);
  ASSERT_FALSE(req.empty());
  // The reply is kept because the same bytes are sent again later, as a retransmission would be.
  const std::string ok = "SIP/2.0 200 OK\r\nVia: " + HeaderOf(req, "Via") + "\r\nFrom: " + HeaderOf(req, "From") +
                         "\r\nTo: " + HeaderOf(req, "To") + ";tag=reg1\r\nCall-ID: " + HeaderOf(req, "Call-ID") +
                         "\r\nCSeq: " + HeaderOf(req, "CSeq") +
                         "\r\nContact: <sip:alice@127.0.0.1>;expires=3600\r\nContent-Length: 0\r\n\r\n";
  r.peer.SendTo(r.agent.port(), ok);
  sipua_event *je = WaitEvent({SIPUA_EVENT_REG_OK, SIPUA_EVENT_REG_FAILED}, 10000);
  ASSERT_NE(je, nullptr);
  EXPECT_EQ(je->type, SIPUA_EVENT_REG_OK);
  sipua_event_free(je);
  // The pointer is taken while the transaction is the registration's last one, and the checks
  // below follow this same object through its states.
  osip_transaction_t *tr = Last(id);
  ASSERT_NE(tr, nullptr);
  auto retired = [&] { return Locked([&] { return sipua_txindex_is_retired(tr) ? 1 : 0; }) == 1; };
  // Leaving the engine's list is the work of a release pass and not of the arriving answer, so the
  // check is repeated over several passes.
  ASSERT_TRUE(AfterReleasePasses(retired));
  EXPECT_EQ(Locked([] { return osip_list_size(&sipua_ctx.engine->osip_nict_transactions); }), 0);
  // The transaction is completed but not terminated, which is the state in which it absorbs
  // repeats.
  EXPECT_EQ(Locked([&] { return static_cast<int>(tr->state); }), static_cast<int>(NICT_COMPLETED));

  // The repeat is read before an OPTIONS sent after it: the first event to come is the OPTIONS'.
  r.peer.SendTo(r.agent.port(), ok);
  r.peer.SendTo(r.agent.port(), Msg("OPTIONS sip:alice@127.0.0.1 SIP/2.0",
                                    {"Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(r.peer.port()) +
                                         ";branch=z9hG4bKafterrepeat",
                                     "From: <sip:reg@127.0.0.1>;tag=o1", "To: <sip:alice@127.0.0.1>",
                                     "Call-ID: after-repeat", "CSeq: 1 OPTIONS"}));
  // REG_OK and REG_FAILED are awaited too, so a repeat that was reported would come out first and
  // fail the type check. This shows its absence without waiting for a timeout.
  je = WaitEvent({SIPUA_EVENT_REG_OK, SIPUA_EVENT_REG_FAILED, SIPUA_EVENT_OUTCALL_REQUEST}, 10000);
  ASSERT_NE(je, nullptr);
  EXPECT_EQ(je->type, SIPUA_EVENT_OUTCALL_REQUEST) << "the repeated answer was reported";
  sipua_event_free(je);
  EXPECT_EQ(Locked([&] { return static_cast<int>(tr->state); }), static_cast<int>(NICT_COMPLETED));

  ExpireTransactionTimers();
  // Once timer K has run out, the release passes take the transaction off the retired ones. The
  // object can still be read, because the registration goes on using it as its last transaction.
  ASSERT_TRUE(AfterReleasePasses([&] { return !retired(); }));
  EXPECT_EQ(Locked([&] { return static_cast<int>(tr->state); }), static_cast<int>(NICT_TERMINATED));
  // The registration still refreshes from it.
  ASSERT_EQ(Locked([&] {
              osip_message_t *next = nullptr;
              int i = sipua_register_build_refresh(id, 600, &next);
              return i != 0 ? i : sipua_register_send(id, next);
            }),
            0);
  // CSeq 2 follows the number of the kept transaction, so the refresh did use it after its end.
  EXPECT_EQ(HeaderOf(r.Answer(200), "CSeq"), "2 REGISTER");
}
