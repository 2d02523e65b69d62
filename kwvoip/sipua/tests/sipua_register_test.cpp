// Registration and challenged requests against a real kamailio registrar and proxy started by the
// test; the signalling layer's part is played by SignallingDriver.
#include <gtest/gtest.h>

#include <string>

#include "kwvoip/sipua/sipua.h"
#include "sipua_signalling_driver.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {


// Members are built in the order declared and destroyed in reverse, so the agent is running before
// kamailio starts and the driver is the first to go. The port given to the constructor is handed
// to kamailio; the test that needs a callee behind the proxy passes its own.
struct KamailioFixture {
  explicit KamailioFixture(int uas_port = 9) : kamailio(uas_port) {}
  StartedAgent agent;
  KamailioServer kamailio;
  SignallingDriver driver;

  std::string registrar() const { return "sip:127.0.0.1:" + std::to_string(kamailio.port()); }

  // Build and send happen inside one Locked call. A build that gives no positive id returns its
  // own code, and a failed send returns the send's code instead of the id, so callers test for a
  // result above zero.
  int Register(const char *contact = nullptr, int expires = 3600) {
    return Locked([&] {
      osip_message_t *req = nullptr;
      int id = sipua_register_build_initial(kAor, registrar().c_str(), contact, expires, &req);
      if (id <= 0) return id;
      int i = sipua_register_send(id, req);
      return i != 0 ? i : id;
    });
  }

  // The next REG_OK or REG_FAILED of a registration (others are dropped).
  sipua_event *NextOf(int reg_id, int timeout_ms = 15000) {
    // The timeout applies to a single wait: an event of another registration is freed and the wait
    // starts again in full. The event handed back belongs to the caller, and null means that a
    // wait ran out.
    for (;;) {
      sipua_event *je = driver.WaitEvent({SIPUA_EVENT_REG_OK, SIPUA_EVENT_REG_FAILED}, timeout_ms);
      if (je == nullptr || je->reg_id == reg_id) return je;
      sipua_event_free(je);
    }
  }

  // The next REG_OK of a registration, skipping its challenges.
  sipua_event *OkOf(int reg_id) {
    // The tests do not answer the 401s themselves; the driver does so while events are awaited,
    // and the loop only reads past them. A timeout or a failure with another status ends it with
    // null, and eight rounds bound it should the challenges go on.
    for (int n = 0; n < 8; ++n) {
      sipua_event *je = NextOf(reg_id);
      if (je == nullptr || je->type == SIPUA_EVENT_REG_OK) return je;
      // The status is copied out before the event is freed, because the response goes with it. A
      // failure without a response counts as 0 and so ends the search like a status other than
      // 401.
      int status = je->response != nullptr ? je->response->status_code : 0;
      sipua_event_free(je);
      if (status != 401) return nullptr;
    }
    return nullptr;
  }

  // The record may outlive the answer that ends the registration, so it is looked up repeatedly.
  // The driver is pumped between looks, outside the Locked call, so that the agent can get on with
  // releasing it.
  bool RegistrationGone(int id) {
    for (int n = 0; n < 300; ++n) {
      if (Locked([&] { return sipua_registration_find(id) == nullptr ? 1 : 0; }) == 1) return true;
      driver.PumpFor(100);
    }
    return false;
  }
};

// Reads the first Authorization header alone. Without one it returns an empty string, so a
// caller's search for a parameter simply fails. The text is allocated by osip and is copied before
// being freed.
std::string AuthorizationOf(osip_message_t *sip) {
  auto *a = static_cast<osip_authorization_t *>(osip_list_get(&sip->authorizations, 0));
  if (a == nullptr) return "";
  char *text = nullptr;
  osip_authorization_to_str(a, &text);
  std::string s = text != nullptr ? text : "";
  osip_free(text);
  return s;
}

}  // namespace

TEST(SipuaPeer, KamailioRegisterWithDigestRefreshAndUnregister) {
  KamailioFixture f;
  ASSERT_TRUE(f.kamailio.ready()) << "kamailio did not start: " << f.kamailio.log();
  ASSERT_EQ(Locked([] { return sipua_auth_info_add("alice", "alice", kPasswd, nullptr, kRealm); }), 0);
  int id = f.Register();
  ASSERT_GT(id, 0);
  sipua_event *ok = f.OkOf(id);
  ASSERT_NE(ok, nullptr) << f.kamailio.log();
  EXPECT_EQ(ContactCount(ok->response), 1);
  EXPECT_NE(AuthorizationOf(ok->request).find("realm=\"zuna.test\""), std::string::npos);
  std::string call_id = ok->request->call_id->number;
  sipua_event_free(ok);
  // One action in all: the 401 to the first REGISTER, which carried no credentials. Its result 0
  // means the retry was sent.
  ASSERT_EQ(f.driver.actions.size(), 1u);
  EXPECT_EQ(f.driver.actions[0].status, 401);
  EXPECT_EQ(f.driver.actions[0].result, 0);

  // Past 900 s the refresh leaves by itself, with the cached challenge: no new 401 on the way.
  Locked([&] {
    // Ageing this one transaction by 901 s, rather than moving the clock, makes the refresh due
    // and leaves the other timers where they were.
    sipua_registration_find(id)->last_transaction->birth_time -= 901;
    return 0;
  });
  // NextOf is used here and not OkOf, which would silently skip a 401; the very next event has to
  // be the success.
  sipua_event *refreshed = f.NextOf(id);
  ASSERT_NE(refreshed, nullptr);
  EXPECT_EQ(refreshed->type, SIPUA_EVENT_REG_OK);
  EXPECT_EQ(refreshed->request->call_id->number, call_id);
  // CSeq 1 was the REGISTER without credentials, 2 its authenticated retry and 3 this refresh. The
  // nonce count is 2 because CSeq 2 already used the same nonce once.
  EXPECT_STREQ(refreshed->request->cseq->number, "3");
  EXPECT_NE(AuthorizationOf(refreshed->request).find("nc=00000002"), std::string::npos);
  sipua_event_free(refreshed);

  // An expiry of 0 asks the registrar to remove the binding. The 200 lists the bindings that
  // remain, hence the contact count of 0 below.
  ASSERT_EQ(Locked([&] {
              osip_message_t *req = nullptr;
              int i = sipua_register_build_refresh(id, 0, &req);
              return i != 0 ? i : sipua_register_send(id, req);
            }),
            0);
  sipua_event *gone = f.OkOf(id);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(ContactCount(gone->response), 0);
  sipua_event_free(gone);
  EXPECT_TRUE(f.RegistrationGone(id));
}

TEST(SipuaPeer, KamailioWrongPasswordStopsAfterThreeRetries) {
  KamailioFixture f;
  ASSERT_TRUE(f.kamailio.ready());
  ASSERT_EQ(Locked([] { return sipua_auth_info_add("alice", "alice", "not-the-password", nullptr, kRealm); }), 0);
  int id = f.Register();
  ASSERT_GT(id, 0);
  // The first 401 answers the REGISTER without credentials, and the other three answer the retries
  // made with the wrong password.
  for (int n = 0; n < 4; ++n) {
    sipua_event *je = f.NextOf(id);
    ASSERT_NE(je, nullptr) << "challenge " << n;
    EXPECT_EQ(je->type, SIPUA_EVENT_REG_FAILED);
    EXPECT_EQ(je->response->status_code, 401);
    sipua_event_free(je);
  }
  ASSERT_EQ(f.driver.actions.size(), 4u);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(f.driver.actions[n].result, 0);
  EXPECT_EQ(f.driver.actions[3].result, -1);  // the fourth challenge is not answered
  // The automatic action adds nothing either: the counter is at its limit.
  EXPECT_EQ(Locked([&] {
              sipua_automatic_action();
              sipua_registration *reg = sipua_registration_find(id);
              // A REGISTER sent by the automatic action would be the new last transaction, still
              // without an answer, and would give -1 here. A result of 3 therefore shows both that
              // nothing was sent and that the counter stands at its limit.
              return reg->last_transaction->last_response != nullptr ? reg->retry_count : -1;
            }),
            3);
}

TEST(SipuaPeer, KamailioChallengeInAnotherRealmIsAFailureNotALoop) {
  KamailioFixture f;
  ASSERT_TRUE(f.kamailio.ready());
  // Credentials of another realm, and of another user for this one: neither answers.
  ASSERT_EQ(Locked([] {
              int i = sipua_auth_info_add("alice", "alice", kPasswd, nullptr, "elsewhere.test");
              return i != 0 ? i : sipua_auth_info_add("bob", "bob", kPasswd, nullptr, kRealm);
            }),
            0);
  int id = f.Register();
  ASSERT_GT(id, 0);
  sipua_event *je = f.NextOf(id);
  ASSERT_NE(je, nullptr);
  EXPECT_EQ(je->type, SIPUA_EVENT_REG_FAILED);
  sipua_event_free(je);
  ASSERT_EQ(f.driver.actions.size(), 1u);
  // NOTFOUND tells a challenge without matching credentials apart from the -1 given when the
  // retries are used up.
  EXPECT_EQ(f.driver.actions[0].result, SIPUA_NOTFOUND);
  // Neither the 120 s rule nor a retry sends it unanswered.
  sipua_clock_advance_for_testing(121);
  // Both passes and the direct build run within one Locked call. The build is made by hand to
  // obtain the code, which the two passes do not report here.
  int sent = Locked([&] {
    sipua_automatic_refresh();
    sipua_automatic_action();
    osip_message_t *req = nullptr;
    int build = sipua_register_build(sipua_registration_find(id), &req);
    osip_message_free(req);
    return build;
  });
  EXPECT_EQ(sent, SIPUA_NOTFOUND);
  // Here the timeout is the expected result: had a REGISTER left, its answer would arrive within
  // the 1.5 s.
  EXPECT_EQ(f.NextOf(id, 1500), nullptr);
  // Once credentials come, the next pass answers it.
  ASSERT_EQ(Locked([] { return sipua_auth_info_add("alice", "alice", kPasswd, nullptr, kRealm); }), 0);
  sipua_event *ok = f.OkOf(id);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->type, SIPUA_EVENT_REG_OK);
  sipua_event_free(ok);
}

TEST(SipuaPeer, KamailioNewRegistrationOfOneAccountReplacesTheLiveOne) {
  KamailioFixture f;
  ASSERT_TRUE(f.kamailio.ready());
  ASSERT_EQ(Locked([] { return sipua_auth_info_add("alice", "alice", kPasswd, nullptr, kRealm); }), 0);
  int first = f.Register();
  ASSERT_GT(first, 0);
  sipua_event *ok = f.OkOf(first);
  ASSERT_NE(ok, nullptr);
  sipua_event_free(ok);
  // Same account and registrar, another Contact (a new line): the old binding goes first.
  int second = f.Register();
  ASSERT_GT(second, 0);
  EXPECT_EQ(Locked([&] {
              // The old record may already have been released by now, so a missing record passes
              // just like one whose period was set to 0.
              sipua_registration *old = sipua_registration_find(first);
              return old != nullptr ? old->period : 0;
            }),
            0);
  sipua_event *ok2 = f.OkOf(second);
  ASSERT_NE(ok2, nullptr);
  // If the first binding were still there, the registrar would list two contacts in this answer.
  EXPECT_EQ(ContactCount(ok2->response), 1);
  sipua_event_free(ok2);
  EXPECT_TRUE(f.RegistrationGone(first));
  EXPECT_NE(Locked([&] { return sipua_registration_find(second) != nullptr ? 1 : 0; }), 0);
}

TEST(SipuaPeer, KamailioChallengedInviteReachesTheUas) {
  // The callee has to be up before the fixture, because its port is an argument to kamailio's
  // start.
  SippServer uas("-sn uas", {"-m", "1"});
  ASSERT_TRUE(uas.ready());
  KamailioFixture f(uas.port());
  ASSERT_TRUE(f.kamailio.ready());
  ASSERT_EQ(Locked([] { return sipua_auth_info_add("alice", "alice", kPasswd, nullptr, kRealm); }), 0);
  std::string to = "<sip:bob@127.0.0.1:" + std::to_string(f.kamailio.port()) + ">";
  int cid = Locked([&] {
    osip_message_t *inv = nullptr;
    int i = sipua_call_build_initial_invite(&inv, to.c_str(), kAor, nullptr, nullptr);
    if (i != 0) return i;
    return sipua_call_send_initial_invite(inv);
  });
  ASSERT_GT(cid, 0);
  sipua_event *answered = f.driver.WaitEvent({SIPUA_EVENT_CALL_ANSWERED}, 15000);
  ASSERT_NE(answered, nullptr) << f.kamailio.log();
  ASSERT_FALSE(f.driver.actions.empty());
  // A proxy challenges with 407 and not 401, so the credentials travel in Proxy-Authorization.
  // Exactly one such header must be on the request that was answered.
  EXPECT_EQ(f.driver.actions[0].status, 407);
  EXPECT_EQ(f.driver.actions[0].result, 0);
  EXPECT_EQ(osip_list_size(&answered->request->proxy_authorizations), 1);
  int did = answered->did;
  sipua_event_free(answered);
  // The ACK of a 2xx is a separate step left to the application, so the test sends it before
  // hanging up.
  EXPECT_EQ(Locked([&] { return sipua_call_send_ack(did, nullptr); }), 0);
  EXPECT_EQ(Locked([&] { return sipua_call_terminate(0, did); }), 0);
  f.driver.WaitEvent({SIPUA_EVENT_INCALL_2XX}, 10000);
  // sipp exits with 0 when its call has run through the whole scenario, BYE included.
  EXPECT_EQ(uas.Wait(15000), 0);
}
