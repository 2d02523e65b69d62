// Retries and automatic actions against sipp peers that redirect, challenge, find intervals too
// small or too brief, never acknowledge, or keep entity tags; the signalling layer's part is
// played by SignallingDriver. Outgoing messages are captured through the message hook.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kwvoip/sipua/sipua.h"
#include "sipua_signalling_driver.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {

// An audio offer: PCMU to 127.0.0.1:40000.
const char kRetrySdp[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n";

// Guards the captured texts, which the message hook appends to while a test may be reading them.
std::mutex g_sent_mutex;
std::vector<std::string> g_sent;

// Incoming messages are ignored and outgoing ones kept as text, so nothing here depends on how
// long the message object lives. One that cannot be written out as text is left out of the record.
void capture_outgoing(osip_message_t *sip, int incoming) {
  if (incoming) return;
  char *text = nullptr;
  size_t len = 0;
  if (osip_message_to_str(sip, &text, &len) != 0) return;
  std::lock_guard<std::mutex> lock(g_sent_mutex);
  // The length comes from osip, so a body containing a zero byte would be kept whole.
  g_sent.emplace_back(text, len);
  osip_free(text);
}

// Messages we sent whose first line starts with the text.
std::vector<std::string> Sent(const std::string &start) {
  // Returns copies in the order of sending, so the caller can go through them without holding the
  // lock.
  std::lock_guard<std::mutex> lock(g_sent_mutex);
  std::vector<std::string> out;
  for (auto &m : g_sent) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. An empty text matches all messages.
    if (m.rfind(start, 0) == 0) out.push_back(m);
  }
  return out;
}

// The first line of a response does not name its method, so the CSeq has to be looked at as well.
// With "SIP/2.0 200" and "INVITE" the 200s given to other methods are not counted.
int CountSent(const std::string &start, const std::string &cseq_method) {
  int n = 0;
  for (auto &m : Sent(start)) {
    if (HeaderOf(m, "CSeq").find(cseq_method) != std::string::npos) ++n;
  }
  return n;
}

// The members are built before the constructor body runs, so the hook and the option are set on an
// agent already started. The captured messages are global and would carry over from an earlier
// test, hence the clearing.
struct Agent {
  Agent() {
    {
      std::lock_guard<std::mutex> lock(g_sent_mutex);
      g_sent.clear();
    }
    sipua_ctx.hook = capture_outgoing;
    int on = 1;
    sipua_option_set(6, &on);  // no 101: sipp's scenarios do not expect it
  }
  StartedAgent agent;
  SignallingDriver driver;
};

// Returns the call id, or the error of the build or send; callers test for a result above zero.
// The driver does not take part until the test waits for events.
int Call(int port, const char *session_expires = nullptr) {
  std::string to = "<sip:callee@127.0.0.1:" + std::to_string(port) + ">";
  return Locked([&] {
    osip_message_t *inv = nullptr;
    int i = sipua_call_build_initial_invite(&inv, to.c_str(), "<sip:alice@127.0.0.1>", nullptr, nullptr);
    if (i != 0) return i;
    osip_message_set_body(inv, kRetrySdp, strlen(kRetrySdp));
    osip_message_set_content_type(inv, "application/sdp");
    // The interval is sent together with Supported: timer, which tells the peer that this side
    // handles session timers.
    if (session_expires != nullptr) {
      osip_message_set_header(inv, "Session-Expires", session_expires);
      osip_message_set_header(inv, "Supported", "timer");
    }
    return sipua_call_send_initial_invite(inv);
  });
}

// Waits for the answer, acknowledges it; the dialog id.
int AnsweredAndAcked(SignallingDriver &driver) {
  // The driver carries out redirects and retries during this wait, so the answer seen is that of
  // the last INVITE, and its dialog id is the one to acknowledge and later hang up. Without an
  // answer in time the result is -1.
  sipua_event *je = driver.WaitEvent({SIPUA_EVENT_CALL_ANSWERED}, 15000);
  if (je == nullptr) return -1;
  int did = je->did;
  sipua_event_free(je);
  Locked([&] { return sipua_call_send_ack(did, nullptr); });
  return did;
}

// Waits for the 2xx to the BYE, so the peer has finished its part before a test asks for its exit
// status. The call id is 0 because the dialog id alone names the call.
void HangUp(SignallingDriver &driver, int did) {
  EXPECT_EQ(Locked([&] { return sipua_call_terminate(0, did); }), 0);
  sipua_event *je = driver.WaitEvent({SIPUA_EVENT_INCALL_2XX}, 10000);
  EXPECT_NE(je, nullptr);
  sipua_event_free(je);
}

}  // namespace

TEST(SipuaPeer, SippRedirectsToItsUdpContactWithBothDiversions) {
  Agent a;
  SippServer uas("peers/uas_redirect_302.xml", {"-m", "1"});
  ASSERT_TRUE(uas.ready());
  ASSERT_GT(Call(uas.port()), 0);
  int did = AnsweredAndAcked(a.driver);
  ASSERT_GT(did, 0);
  // A single action, the 302, must have led to the answered call; a second one would mean that the
  // redirected INVITE was refused as well.
  ASSERT_EQ(a.driver.actions.size(), 1u);
  EXPECT_EQ(a.driver.actions[0].status, 302);
  EXPECT_EQ(a.driver.actions[0].result, 0);
  auto invites = Sent("INVITE ");
  ASSERT_EQ(invites.size(), 2u);
  const std::string &second = invites[1];
  // The Request-URI has to be the Contact of the 302 and no longer the callee first dialled.
  EXPECT_EQ(second.rfind("INVITE sip:target@127.0.0.1:" + std::to_string(uas.port()) + " SIP/2.0", 0), 0u) << second;
  // The two Diversion lines are searched for by position because their order counts: the retry
  // must keep them as the 302 gave them.
  size_t first_div = second.find("Diversion: <sip:first@zuna.test>");
  size_t second_div = second.find("Diversion: <sip:second@zuna.test>");
  ASSERT_NE(first_div, std::string::npos) << second;
  ASSERT_NE(second_div, std::string::npos);
  EXPECT_LT(first_div, second_div);
  EXPECT_EQ(HeaderOf(second, "Call-ID"), HeaderOf(invites[0], "Call-ID"));
  HangUp(a.driver, did);
  EXPECT_EQ(uas.Wait(15000), 0);
}

TEST(SipuaPeer, SippRedirectLoopStopsAfterFiveRedirects) {
  Agent a;
  SippServer uas("peers/uas_redirect_loop.xml", {"-m", "1"});
  ASSERT_TRUE(uas.ready());
  ASSERT_GT(Call(uas.port()), 0);
  // The first INVITE and five redirected ones are answered with 302, which makes six events. The
  // last of them gets no further INVITE, so six were sent in all.
  for (int n = 0; n < 6; ++n) {
    sipua_event *je = a.driver.WaitEvent({SIPUA_EVENT_CALL_REDIRECTED}, 15000);
    ASSERT_NE(je, nullptr) << "redirect " << n;
    sipua_event_free(je);
  }
  ASSERT_EQ(a.driver.actions.size(), 6u);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(a.driver.actions[n].result, 0) << n;
  EXPECT_EQ(a.driver.actions[5].result, -1);  // the sixth 302 ends the call
  EXPECT_EQ(Sent("INVITE ").size(), 6u);
  EXPECT_EQ(uas.Wait(15000), 0);
}

TEST(SipuaPeer, SippSessionIntervalTooSmallIsRetriedWithItsMinSe) {
  Agent a;
  SippServer uas("peers/uas_session_too_small.xml", {"-m", "1"});
  ASSERT_TRUE(uas.ready());
  ASSERT_GT(Call(uas.port(), "90;refresher=uac"), 0);
  int did = AnsweredAndAcked(a.driver);
  ASSERT_GT(did, 0);
  ASSERT_EQ(a.driver.actions.size(), 1u);
  EXPECT_EQ(a.driver.actions[0].status, 422);
  EXPECT_EQ(a.driver.actions[0].result, 0);
  auto invites = Sent("INVITE ");
  ASSERT_EQ(invites.size(), 2u);
  // The 90 s asked for is raised to the 1800 of the 422, while the refresher stays as it was.
  // Min-SE has to go along with the same value.
  EXPECT_EQ(HeaderOf(invites[1], "Session-Expires"), "1800;refresher=uac");
  EXPECT_EQ(HeaderOf(invites[1], "Min-SE"), "1800");
  // The retry is a new request of the same call, so its CSeq is one higher than that of the
  // refused INVITE.
  EXPECT_EQ(std::stoi(HeaderOf(invites[1], "CSeq")), std::stoi(HeaderOf(invites[0], "CSeq")) + 1);
  HangUp(a.driver, did);
  EXPECT_EQ(uas.Wait(15000), 0);
}

TEST(SipuaPeer, SippSessionTimerIsRefreshedByUpdateUnderHalfTime) {
  Agent a;
  SippServer uas("peers/uas_session_timer.xml", {"-m", "1"});
  ASSERT_TRUE(uas.ready());
  ASSERT_GT(Call(uas.port(), "90;refresher=uac"), 0);
  int did = AnsweredAndAcked(a.driver);
  ASSERT_GT(did, 0);
  // 44 s in, 46 s are left: more than half, no UPDATE.
  sipua_clock_advance_for_testing(44);
  // Half of the 90 s interval is 45 s. With 46 s left this pass has to do nothing.
  Locked([] {
    sipua_automatic_action();
    return 0;
  });
  EXPECT_EQ(Sent("UPDATE ").size(), 0u);
  // 46 s in, 44 s are left: the UPDATE leaves.
  sipua_clock_advance_for_testing(2);
  // The clock advances add up, 44 and 2, so 44 s are left and the same pass now sends the UPDATE.
  Locked([] {
    sipua_automatic_action();
    return 0;
  });
  sipua_event *ok = a.driver.WaitEvent({SIPUA_EVENT_INCALL_2XX}, 10000);
  ASSERT_NE(ok, nullptr);
  sipua_event_free(ok);
  auto updates = Sent("UPDATE ");
  // Two passes have run, and the one made before half time must not have added an UPDATE of its
  // own.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(HeaderOf(updates[0], "Session-Expires"), "90;refresher=uac");
  HangUp(a.driver, did);
  EXPECT_EQ(uas.Wait(15000), 0);
}

TEST(SipuaPeer, SippChallengeInAForeignRealmInDialogGetsNoCredentials) {
  Agent a;
  ASSERT_EQ(Locked([] { return sipua_auth_info_add("alice", "alice", "secret-1", nullptr, "home.test"); }), 0);
  SippServer uas("peers/uas_indialog_foreign_challenge.xml", {"-m", "1"});
  ASSERT_TRUE(uas.ready());
  ASSERT_GT(Call(uas.port()), 0);
  int did = AnsweredAndAcked(a.driver);
  ASSERT_GT(did, 0);
  // The credentials above are for home.test alone. The INFO sent in the dialog draws a 401 from
  // another realm, for which there is no entry.
  ASSERT_EQ(Locked([&] {
              osip_message_t *info = nullptr;
              int i = sipua_call_build_info(did, &info);
              return i != 0 ? i : sipua_call_send_request(did, info);
            }),
            0);
  sipua_event *je = a.driver.WaitEvent({SIPUA_EVENT_INCALL_4XX}, 10000);
  ASSERT_NE(je, nullptr);
  sipua_event_free(je);
  ASSERT_EQ(a.driver.actions.size(), 1u);
  EXPECT_EQ(a.driver.actions[0].status, 401);
  EXPECT_EQ(a.driver.actions[0].result, SIPUA_NOTFOUND);
  // One INFO means that the refused request was not repeated, either with or without credentials.
  EXPECT_EQ(Sent("INFO ").size(), 1u);
  HangUp(a.driver, did);
  // The empty prefix takes in all captured messages, the BYE included, since the call has already
  // been hung up. The text looked for is also part of "Proxy-Authorization:", so that header would
  // be found too.
  for (auto &m : Sent("")) EXPECT_EQ(m.find("Authorization:"), std::string::npos);
  EXPECT_EQ(uas.Wait(15000), 0);
}

TEST(SipuaPeer, SippRegistrarTooBriefIsAnsweredWithItsMinExpires) {
  Agent a;
  // The test itself does not react to the 423. With this flag the driver also runs the automatic
  // action while waiting, and that sends the second REGISTER.
  a.driver.run_automatic_action = true;
  SippServer uas("peers/uas_register_423.xml", {"-m", "1"});
  ASSERT_TRUE(uas.ready());
  std::string registrar = "sip:127.0.0.1:" + std::to_string(uas.port());
  int id = Locked([&] {
    osip_message_t *req = nullptr;
    int rid = sipua_register_build_initial("<sip:alice@zuna.test>", registrar.c_str(), nullptr, 60, &req);
    if (rid <= 0) return rid;
    int i = sipua_register_send(rid, req);
    return i != 0 ? i : rid;
  });
  ASSERT_GT(id, 0);
  sipua_event *ok = a.driver.WaitEvent({SIPUA_EVENT_REG_OK}, 15000);
  ASSERT_NE(ok, nullptr);
  sipua_event_free(ok);
  auto registers = Sent("REGISTER ");
  ASSERT_EQ(registers.size(), 2u);
  EXPECT_EQ(HeaderOf(registers[0], "Expires"), "60");
  EXPECT_EQ(HeaderOf(registers[1], "Expires"), "600");
  // The period has to follow the raised expiry, because the refresh is timed from it: with 600 it
  // falls due after 540 s.
  EXPECT_EQ(Locked([&] { return sipua_registration_find(id)->period; }), 600);
  EXPECT_EQ(uas.Wait(15000), 0);
}

TEST(SipuaPeer, SippThatNeverAcksGetsTenAnswersThenBye) {
  Agent a;
  // sipp is the caller here, so its own port is picked first and the agent's port is given to it
  // as the destination.
  int sipp_port = FreeUdpPort();
  PeerProcess uac(SippArgs("peers/uac_never_acks.xml", sipp_port, {"-m", "1", "127.0.0.1:" + std::to_string(a.agent.port())}));
  ASSERT_TRUE(uac.started());
  sipua_event *je = a.driver.WaitEvent({SIPUA_EVENT_CALL_NEW}, 10000);
  ASSERT_NE(je, nullptr);
  // Both ids are copied before the event is freed: the transaction id for the answer, the call id
  // to recognise the call in the BYE event.
  int tid = je->tr_id;
  int cid = je->cid;
  sipua_event_free(je);
  ASSERT_EQ(Locked([&] {
              osip_message_t *ok = nullptr;
              int i = sipua_call_build_answer(tid, 200, &ok);
              if (i != 0) return i;
              osip_message_set_body(ok, kRetrySdp, strlen(kRetrySdp));
              osip_message_set_content_type(ok, "application/sdp");
              return sipua_call_send_answer(tid, 200, ok);
            }),
            0);
  // The manual clock moves 5 s per pass: every pass finds the next resend due.
  sipua_event *bye = nullptr;
  // The loop ends with the BYE event, and 40 passes leave ample room for the ten answers. Most
  // waits find nothing, which just leads to the next pass.
  for (int pass = 0; pass < 40 && bye == nullptr; ++pass) {
    sipua_clock_advance_for_testing(5);
    Locked([] {
      sipua_lost_200ok_retransmit();
      return 0;
    });
    bye = a.driver.WaitEvent({SIPUA_EVENT_CALL_BYE}, 200);
  }
  ASSERT_NE(bye, nullptr);
  EXPECT_EQ(bye->cid, cid);
  sipua_event_free(bye);
  // The ten include the answer sent by the test itself, so nine are resends. Filtering by INVITE
  // leaves out 200s given to other requests.
  EXPECT_EQ(CountSent("SIP/2.0 200", "INVITE"), 10);
  EXPECT_EQ(uac.Wait(15000), 0);  // sipp ends once our BYE is answered
  EXPECT_EQ(Sent("BYE ").size(), 1u);
}

TEST(SipuaPeer, SippPublishKeepsTheEntityTagAndDropsItAfter412) {
  Agent a;
  SippServer uas("peers/uas_publish.xml", {"-m", "2"});
  ASSERT_TRUE(uas.ready());
  std::string to = "<sip:alice@127.0.0.1:" + std::to_string(uas.port()) + ">";
  const char *aor = "sip:alice@zuna.test";
  const char *pidf = "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:alice@zuna.test\"/>";
  // Both uses pass the same arguments, so what differs between the PUBLISH requests comes from the
  // publication kept under this address.
  auto publish = [&] {
    return Locked([&] {
      osip_message_t *req = nullptr;
      int i = sipua_publish_build(&req, to.c_str(), "<sip:alice@zuna.test>", nullptr, "presence", "60",
                                  "application/pidf+xml", pidf);
      return i != 0 ? i : sipua_publish_send(req, aor);
    });
  };
  ASSERT_EQ(publish(), 0);
  sipua_event *ok = a.driver.WaitEvent({SIPUA_EVENT_OUTCALL_2XX}, 10000);
  ASSERT_NE(ok, nullptr);
  sipua_event_free(ok);
  sipua_publication *pub = nullptr;
  ASSERT_EQ(Locked([&] { return sipua_publication_find_by_aor(&pub, aor); }), 0);
  // The tag is read inside the Locked call, because the record is shared with the agent.
  EXPECT_EQ(Locked([&] { return strcmp(pub->etag, "abc123"); }), 0);

  // This PUBLISH carries abc123 and is refused with 412. The 2xx awaited after that belongs to the
  // driver's retry, as the test does not publish a third time.
  ASSERT_EQ(publish(), 0);
  sipua_event *refused = a.driver.WaitEvent({SIPUA_EVENT_OUTCALL_4XX}, 10000);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->response->status_code, 412);
  sipua_event_free(refused);
  sipua_event *ok2 = a.driver.WaitEvent({SIPUA_EVENT_OUTCALL_2XX}, 10000);
  ASSERT_NE(ok2, nullptr);
  sipua_event_free(ok2);
  EXPECT_EQ(Locked([&] { return strcmp(pub->etag, "def456"); }), 0);
  auto publishes = Sent("PUBLISH ");
  // Two publish calls give three requests: one without a tag, one with abc123, and the retry,
  // which has no tag because the 412 made the old one useless. The answer to the retry brings
  // def456.
  ASSERT_EQ(publishes.size(), 3u);
  EXPECT_EQ(HeaderOf(publishes[0], "SIP-If-Match"), "");
  EXPECT_EQ(HeaderOf(publishes[1], "SIP-If-Match"), "abc123");
  EXPECT_EQ(std::stoi(HeaderOf(publishes[1], "CSeq")), std::stoi(HeaderOf(publishes[0], "CSeq")) + 1);
  EXPECT_EQ(HeaderOf(publishes[2], "SIP-If-Match"), "");
  EXPECT_EQ(HeaderOf(publishes[2], "Call-ID"), HeaderOf(publishes[1], "Call-ID"));
  EXPECT_EQ(uas.Wait(15000), 0);
}

namespace {

// An answer to a request text received by a hand-played peer; extra header lines end in CRLF.
std::string AnswerTo(const std::string &req, const std::string &status, const std::string &extra) {
  // The headers that identify the transaction are echoed from the request, and To gets a tag,
  // which the request of a new call does not have yet.
  return "SIP/2.0 " + status + "\r\nVia: " + HeaderOf(req, "Via") + "\r\nFrom: " + HeaderOf(req, "From") +
         "\r\nTo: " + HeaderOf(req, "To") + ";tag=peer1\r\nCall-ID: " + HeaderOf(req, "Call-ID") +
         "\r\nCSeq: " + HeaderOf(req, "CSeq") + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

}  // namespace

TEST(SipuaRetry, CallRequestRetryTable) {
  // A row with a null log or a null URI skips that check. The two rows expecting -5 are refusals
  // with a logged reason, and the row expecting 0 must produce another INVITE.
  struct Case {
    const char *name;
    const char *session_expires;  // on the INVITE, or none
    bool route;                   // a loose Route to the peer on the INVITE
    std::string status;
    std::string extra;  // answer headers; %P is the peer's port
    int result;
    const char *log;
    const char *retried_uri;  // the Request-URI of the retried INVITE, %P the peer's port
  } cases[] = {
      {"302 to TCP only on UDP", nullptr, false, "302 Moved", "Contact: <sip:elsewhere@127.0.0.1:%P;transport=tcp>\r\n",
       -5, "sipua: contact header", nullptr},
      {"422 without Session-Expires", nullptr, false, "422 Session Interval Too Small", "Min-SE: 1800\r\n", -5,
       "sipua: missing Min-SE or Session-Expires in dialog", nullptr},
      {"302 to the same host with maddr drops the Route", nullptr, true, "302 Moved",
       "Contact: <sip:moved@127.0.0.1:%P;maddr=127.0.0.1>\r\n", 0, nullptr, "sip:moved@127.0.0.1:%P;maddr=127.0.0.1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new agent and peer for each row give it empty action and message records and a port of its
    // own, so one row cannot affect the next.
    Agent a;
    RawPeer peer;
    std::string port = std::to_string(peer.port());
    auto fill = [&](std::string s) {
      // The port consists of digits, so a replacement never creates another %P and the loop ends.
      for (size_t at = s.find("%P"); at != std::string::npos; at = s.find("%P")) s.replace(at, 2, port);
      return s;
    };
    std::string to = "<sip:callee@127.0.0.1:" + port + ">";
    std::string route = "<sip:127.0.0.1:" + port + ";lr>";
    ASSERT_GT(Locked([&] {
                osip_message_t *inv = nullptr;
                int i = sipua_call_build_initial_invite(&inv, to.c_str(), "<sip:alice@127.0.0.1>",
                                                        c.route ? route.c_str() : nullptr, nullptr);
                if (i != 0) return i;
                if (c.session_expires != nullptr) osip_message_set_header(inv, "Session-Expires", c.session_expires);
                return sipua_call_send_initial_invite(inv);
              }),
              0);
    std::string invite = peer.ReceiveMatching("INVITE ", 10000);
    ASSERT_FALSE(invite.empty());
    // The capture starts after the INVITE has arrived and before the answer is sent, so the line
    // found belongs to the handling of that answer.
    LogCapture log;
    peer.SendTo(a.agent.port(), AnswerTo(invite, c.status, fill(c.extra)));
    // The 302 rows arrive as a redirected call and the 422 row as a 4XX, so both types are
    // awaited.
    sipua_event *je = a.driver.WaitEvent({SIPUA_EVENT_CALL_REDIRECTED, SIPUA_EVENT_CALL_4XX}, 10000);
    ASSERT_NE(je, nullptr);
    sipua_event_free(je);
    ASSERT_EQ(a.driver.actions.size(), 1u);
    EXPECT_EQ(a.driver.actions[0].result, c.result);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log));
    }
    if (c.retried_uri != nullptr) {
      // The Contact points back to the peer's own port, so the redirected INVITE arrives at the
      // same socket.
      std::string retried = peer.ReceiveMatching("INVITE ", 10000);
      ASSERT_FALSE(retried.empty());
      // An empty header name yields the first line of the message, which holds the Request-URI.
      EXPECT_EQ(HeaderOf(retried, ""), "INVITE " + fill(c.retried_uri) + " SIP/2.0");
      EXPECT_EQ(HeaderOf(retried, "Route"), "");
      // The first INVITE must have had a Route, otherwise its absence from the retry would prove
      // nothing.
      EXPECT_FALSE(HeaderOf(invite, "Route").empty());
    }
  }
}
