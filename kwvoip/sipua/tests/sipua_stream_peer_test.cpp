// SIP over TCP and TLS with real peers: sipp calls both ways over TCP, a forged Via corrected by
// the connection's source, and kamailio as registrar and proxy over TCP and over TLS (digest
// registration, calls both ways, requests on the registering connection and, once it is gone, on
// a new connection to our listening port).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_stream.h"
#include "sipua_signalling_driver.h"
#include "sipua_stream_test_support.h"
#include "sipua_test_support.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

using namespace sipua_test;

namespace {


// Renders the first Contact header of a message as text. A message without one, or a conversion
// that leaves text null, gives an empty string, which ExpectWellFormedContact then rejects. The
// text is copied into a std::string before osip's buffer is freed, so callers have nothing to
// release.
std::string ContactOf(osip_message_t *sip) {
  auto *c = static_cast<osip_contact_t *>(osip_list_get(&sip->contacts, 0));
  if (c == nullptr) return "";
  char *text = nullptr;
  osip_contact_to_str(c, &text);
  std::string s = text != nullptr ? text : "";
  osip_free(text);
  return s;
}

// Answers an incoming call with 180 and a 200 with SDP; the 200's Contact is returned.
std::string RingAndAnswer(int tid) {
  EXPECT_EQ(Locked([&] { return sipua_call_send_answer(tid, 180, nullptr); }), 0);
  std::string contact;
  // Build, fill and send share one Locked call, and a build error is returned in place of the
  // send's result, so either failure shows up in the one comparison with 0. If the build fails,
  // contact stays empty.
  EXPECT_EQ(Locked([&] {
              osip_message_t *ok = nullptr;
              int i = sipua_call_build_answer(tid, 200, &ok);
              if (i != 0) return i;
              osip_message_set_body(ok, kSdp, strlen(kSdp));
              osip_message_set_content_type(ok, "application/sdp");
              // Read before the send, so that ok is not touched again once it has been handed
              // over.
              contact = ContactOf(ok);
              return sipua_call_send_answer(tid, 200, ok);
            }),
            0);
  return contact;
}

// A Contact this agent wrote for a transport: "<sip:user@host:port;transport=NAME>".
void ExpectWellFormedContact(const std::string &contact, const char *name) {
  // The search is case-sensitive, so name has to be spelled as the agent writes it, "TCP" or
  // "TLS".
  EXPECT_NE(contact.find(std::string(";transport=") + name), std::string::npos) << contact;
  EXPECT_TRUE(!contact.empty() && contact.back() == '>') << contact;
  // A transport after the closing bracket would be a parameter of the header and not of the URI.
  // For example "<sip:a@h>;transport=TCP>" passes both checks above and is caught here, while ">>"
  // catches a bracket written twice.
  EXPECT_EQ(contact.find(">;"), std::string::npos) << contact;
  EXPECT_EQ(contact.find(">>"), std::string::npos) << contact;
}

// Places a call to uri and waits for its answer; the call and dialog identifiers (0 on failure).
std::pair<int, int> CallAndWaitAnswer(SignallingDriver &driver, const std::string &to, std::string *contact) {
  // The lambda yields either the call identifier, which is positive, or the error of the step that
  // failed. The contact is filled in on the way, before the INVITE is handed to the send; a failed
  // build leaves the caller's string as it was.
  int cid = Locked([&] {
    osip_message_t *inv = nullptr;
    int i = sipua_call_build_initial_invite(&inv, to.c_str(), kAor, nullptr, nullptr);
    if (i != 0) return i;
    osip_message_set_body(inv, kSdp, strlen(kSdp));
    osip_message_set_content_type(inv, "application/sdp");
    *contact = ContactOf(inv);
    return sipua_call_send_initial_invite(inv);
  });
  // An EXPECT because gtest's ASSERT macros need a void function. After a failed send the wait
  // below still runs, and its timeout turns into {0, 0} for the caller.
  EXPECT_GT(cid, 0);
  sipua_event *je = driver.WaitEvent({SIPUA_EVENT_CALL_ANSWERED}, 20000);
  if (je == nullptr) return {0, 0};
  // Both identifiers are copied out before the event is freed, since the ACK and the caller's
  // later hang-up need them.
  std::pair<int, int> ids{je->cid, je->did};
  sipua_event_free(je);
  // In SIP the ACK for a 2xx is a request of its own, outside the INVITE transaction, so it is
  // built and sent here on the dialog.
  EXPECT_EQ(Locked([&] {
              osip_message_t *ack = nullptr;
              int i = sipua_call_build_ack(ids.second, &ack);
              return i != 0 ? i : sipua_call_send_ack(ids.second, ack);
            }),
            0);
  return ids;
}

// Counts table slots in use in one direction: inbound 1 for connections the agent accepted, 0 for
// those it opened. A slot whose socket is 0 is free and is not counted. The whole scan runs inside
// Locked, so it sees one consistent state of the table.
int CountConnections(const sipua_stream_state &s, int inbound) {
  return Locked([&] {
    int n = 0;
    for (auto &c : s.conns) n += c.socket != 0 && c.inbound == inbound;
    return n;
  });
}

// kamailio with TCP and TLS listeners on 127.0.0.1 (peers/kamailio_stream.cfg), its certificate
// signed by the test CA; killed when the object goes.
class KamailioStream {
 public:
  // The caller must already have made the CA "ca" in certs, because kamailio's leaf certificate is
  // signed with it here. Calls are relayed to uas_port over TCP whichever transport the agent
  // uses. The constructor reports no failure itself; callers have to look at ready().
  KamailioStream(CertDir &certs, int uas_port) : tcp_port_(FreeTcpPort()), tls_port_(FreeTcpPort()) {
    certs.MakeLeaf("kamailio", "ca", "kamailio", {"subjectAltName=IP:127.0.0.1"});
    std::string cfg = certs.File("kamailio-tls.cfg");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before kamailio is started to read it.
    std::ofstream(cfg) << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n"
                       << "private_key = " << certs.File("kamailio.key") << "\ncertificate = "
                       << certs.File("kamailio.pem") << "\n\n[client:default]\nmethod = TLSv1.2+\n"
                       << "verify_certificate = no\nrequire_certificate = no\n";
    log_ = certs.File("kamailio.log");
    // Each -A defines a name for kamailio's configuration. The values carry their own quotes so
    // that they arrive there as string literals. -DD and -E keep kamailio in the foreground and
    // send its log to stderr.
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"kamailio", "-f", SourceDir() + "/peers/kamailio_stream.cfg", "-DD", "-E", "-m", "64",
                                 "-M", "16", "-Y", certs.path(), "-w", certs.path(), "-A",
                                 "UAS_URI=\"sip:127.0.0.1:" + std::to_string(uas_port) + ";transport=tcp\"", "-A",
                                 "TLS_CFG=\"" + cfg + "\"", "-l", "tcp:127.0.0.1:" + std::to_string(tcp_port_), "-l",
                                 "tls:127.0.0.1:" + std::to_string(tls_port_)},
        log_);
    // Stops at the first condition that fails, so kamailio counts as ready once it runs and both
    // ports accept connections. Without this wait the first REGISTER could be refused.
    ready_ = process_->started() && WaitTcpListening(tcp_port_, 15000) && WaitTcpListening(tls_port_, 15000);
  }
  int port(bool tls) const { return tls ? tls_port_ : tcp_port_; }
  int tcp_port() const { return tcp_port_; }
  bool ready() const { return ready_; }
  // Reads the file afresh on each call, so a failure message shows what kamailio has written up to
  // that moment.
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  int tcp_port_;
  int tls_port_;
  std::string log_;
  std::unique_ptr<PeerProcess> process_;
  bool ready_ = false;
};

// The next REG_OK of a registration, skipping its challenges.
sipua_event *RegisteredOk(SignallingDriver &driver, int reg_id) {
  // At most eight events are looked at, including those of other registrations, so a registration
  // that keeps being challenged ends in null and not in an endless loop. The caller must free the
  // event it gets.
  for (int n = 0; n < 8; ++n) {
    sipua_event *je = driver.WaitEvent({SIPUA_EVENT_REG_OK, SIPUA_EVENT_REG_FAILED}, 20000);
    if (je == nullptr) return nullptr;
    if (je->reg_id != reg_id) {
      sipua_event_free(je);
      continue;
    }
    if (je->type == SIPUA_EVENT_REG_OK) return je;
    // The status is taken before the event is freed. A failure without a response counts as status
    // 0 and ends the search; a 401 is just the registrar's challenge, and the outcome of the retry
    // is still to come.
    int status = je->response != nullptr ? je->response->status_code : 0;
    sipua_event_free(je);
    if (status != 401) return nullptr;
  }
  return nullptr;
}

// sipp's UAC calls alice through kamailio's TCP listener; we ring, answer and it hangs up.
void IncomingCallThroughKamailio(SignallingDriver &driver, int kamailio_tcp_port, const char *transport) {
  int sipp_port = FreeTcpPort();
  // With -m 1 sipp exits after a single call, so its exit status, checked at the end, tells
  // whether that call ran through.
  PeerProcess sipp(SippArgs("-sn uac", sipp_port,
                            {"-t", "t1", "-s", "alice", "-m", "1", "127.0.0.1:" + std::to_string(kamailio_tcp_port)}));
  // A failing ASSERT leaves this helper only; KamailioFlows carries on and prints kamailio's log
  // at its end.
  ASSERT_TRUE(sipp.started());
  sipua_event *je = driver.WaitEvent({SIPUA_EVENT_CALL_NEW}, 20000);
  ASSERT_NE(je, nullptr) << "no INVITE through kamailio";
  int tid = je->tr_id;
  sipua_event_free(je);
  // The Contact names the transport between the agent and kamailio, so TLS is expected here even
  // though sipp itself speaks TCP to kamailio.
  ExpectWellFormedContact(RingAndAnswer(tid), transport);
  // The ACK shows that our 200 travelled back through kamailio to sipp; the BYE that follows shows
  // that requests inside the dialog reach us too.
  sipua_event *ack = driver.WaitEvent({SIPUA_EVENT_CALL_ACK}, 20000);
  ASSERT_NE(ack, nullptr);
  sipua_event_free(ack);
  sipua_event *bye = driver.WaitEvent({SIPUA_EVENT_CALL_BYE}, 20000);
  ASSERT_NE(bye, nullptr);
  sipua_event_free(bye);
  EXPECT_EQ(sipp.Wait(20000), 0);
}

// An OPTIONS to the user "close" is the cue for kamailio. The check here covers the sending alone;
// the caller learns of the closing from the agent's log.
void CloseRegisteringConnection(int port) {
  std::string to = "<sip:close@127.0.0.1:" + std::to_string(port) + ">";
  EXPECT_EQ(Locked([&] {
              osip_message_t *o = nullptr;
              int i = sipua_options_build(&o, to.c_str(), kAor, nullptr);
              return i != 0 ? i : sipua_options_send(o);
            }),
            0);
}

// Registration with digest, a call out and a call in through kamailio over one transport.
void KamailioFlows(bool tls) {
  // Declared first and so destroyed last: kamailio and the agent use files in this directory for
  // as long as they live.
  CertDir certs;
  ASSERT_TRUE(certs.MakeCa("ca"));
  ASSERT_TRUE(certs.MakeLeaf("agent", "ca", "agent", {"subjectAltName=IP:127.0.0.1"}, 30, "agent-pw"));
  int uas_port = FreeTcpPort();
  KamailioStream kamailio(certs, uas_port);
  ASSERT_TRUE(kamailio.ready()) << "kamailio did not start: " << kamailio.log();
  sipua_tls_context settings;
  memset(&settings, 0, sizeof settings);
  snprintf(settings.root_ca, sizeof settings.root_ca, "%s", certs.File("ca.pem").c_str());
  snprintf(settings.server_cert, sizeof settings.server_cert, "%s", certs.File("agent.pem").c_str());
  snprintf(settings.server_key, sizeof settings.server_key, "%s", certs.File("agent.key").c_str());
  snprintf(settings.server_passwd, sizeof settings.server_passwd, "%s", "agent-pw");
  LogCapture log;
  if (getenv("SIPUA_TEST_LOG") != nullptr) sipua_rtp_set_log_handler(nullptr);
  StreamAgent agent(tls, &settings);
  NoDialogEstablishment();
  SignallingDriver driver;
  const char *name = tls ? "TLS" : "TCP";
  // A reference to the live table, so each count below reflects the connections at that moment.
  const sipua_stream_state &table = tls ? sipua_tls_state : sipua_tcp_state;
  // The credentials have to be in place before the REGISTER goes out, because the registrar's 401
  // is answered from them.
  ASSERT_EQ(Locked([] { return sipua_auth_info_add("alice", "alice", kPasswd, nullptr, kRealm); }), 0);

  std::string registrar = "sip:127.0.0.1:" + std::to_string(kamailio.port(tls));
  std::string reg_contact;
  // Gives the registration's identifier on success, otherwise the error of the build or the send,
  // which the check for a positive value catches.
  int reg_id = Locked([&] {
    osip_message_t *req = nullptr;
    int id = sipua_register_build_initial(kAor, registrar.c_str(), nullptr, 3600, &req);
    if (id <= 0) return id;
    reg_contact = ContactOf(req);
    int i = sipua_register_send(id, req);
    return i != 0 ? i : id;
  });
  ASSERT_GT(reg_id, 0);
  ExpectWellFormedContact(reg_contact, name);
  sipua_event *ok = RegisteredOk(driver, reg_id);
  ASSERT_NE(ok, nullptr) << kamailio.log();
  sipua_event_free(ok);
  // One outgoing connection means that the challenged REGISTER and its repeat with credentials
  // left no second one open.
  EXPECT_EQ(CountConnections(table, 0), 1);

  // A call out: kamailio challenges the INVITE and relays it to sipp's UAS.
  {
    PeerProcess uas(SippArgs("uas_record_route.xml", uas_port, {"-t", "t1", "-m", "1"}));
    // kamailio opens a TCP connection to this port when it relays the INVITE, so sipp must be
    // listening before the call is placed.
    ASSERT_TRUE(uas.started() && WaitTcpListening(uas_port, 10000));
    std::string contact;
    auto ids = CallAndWaitAnswer(driver, "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port(tls)) + ">", &contact);
    ExpectWellFormedContact(contact, name);
    ASSERT_GT(ids.first, 0) << kamailio.log();
    // The INVITE with its SDP passed 500 bytes: over TLS it left in pieces, and kamailio took it whole.
    if (tls) {
      EXPECT_TRUE(log.Contains("TLS piece of 500 bytes written"));
    }
    // Hanging up completes sipp's single call and lets it exit with status 0.
    EXPECT_EQ(Locked([&] { return sipua_call_terminate(ids.first, ids.second); }), 0);
    EXPECT_EQ(uas.Wait(20000), 0);
  }

  // A call in arrives on the registering connection.
  IncomingCallThroughKamailio(driver, kamailio.tcp_port(), name);
  EXPECT_EQ(CountConnections(table, 1), 0) << "the INVITE came on a new connection";

  // kamailio closes the registering connection.
  CloseRegisteringConnection(kamailio.port(tls));
  if (!tls) {
    // Over TCP the registrations refresh at once, on a new connection.
    EXPECT_TRUE(log.WaitFor("eof", 20000));
    sipua_event *again = RegisteredOk(driver, reg_id);
    // The same registration must succeed again before sipp calls, so that the next INVITE is not
    // sent while the refresh is still under way.
    ASSERT_NE(again, nullptr) << kamailio.log();
    sipua_event_free(again);
    IncomingCallThroughKamailio(driver, kamailio.tcp_port(), name);
  } else {
    // Over TLS the binding stays: the next request comes on a new connection to our port.
    EXPECT_TRUE(log.WaitFor("TLS closed", 20000));
    IncomingCallThroughKamailio(driver, kamailio.tcp_port(), name);
    EXPECT_EQ(CountConnections(table, 1), 1) << "no connection to our listening port";
  }
  if (::testing::Test::HasFailure()) fprintf(stderr, "kamailio's log:\n%s\n", kamailio.log().c_str());
}

}  // namespace

TEST(SipuaPeerTcp, SippCallsUsOverTcp) {
  StreamAgent agent(false);
  NoDialogEstablishment();
  int sipp_port = FreeTcpPort();
  PeerProcess sipp(SippArgs("-sn uac", sipp_port, {"-t", "t1", "-m", "1", "127.0.0.1:" + std::to_string(agent.port())}));
  ASSERT_TRUE(sipp.started());
  sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_NEW}, 10000);
  ASSERT_NE(je, nullptr) << "no INVITE from sipp";
  int tid = je->tr_id;
  sipua_event_free(je);
  ExpectWellFormedContact(RingAndAnswer(tid), "TCP");
  sipua_event *ack = WaitEvent({SIPUA_EVENT_CALL_ACK}, 10000);
  ASSERT_NE(ack, nullptr);
  sipua_event_free(ack);
  sipua_event *bye = WaitEvent({SIPUA_EVENT_CALL_BYE}, 10000);
  ASSERT_NE(bye, nullptr);
  sipua_event_free(bye);
  EXPECT_EQ(sipp.Wait(10000), 0);
}

TEST(SipuaPeerTcp, WeCallSippOverTcp) {
  StreamAgent agent(false);
  int sipp_port = FreeTcpPort();
  PeerProcess sipp(SippArgs("-sn uas", sipp_port, {"-t", "t1", "-m", "1"}));
  // A connection attempt made before sipp listens would be refused, so the test waits for the port
  // first.
  ASSERT_TRUE(sipp.started() && WaitTcpListening(sipp_port, 10000));
  SignallingDriver driver;
  std::string contact;
  auto ids = CallAndWaitAnswer(driver, "<sip:peer@127.0.0.1:" + std::to_string(sipp_port) + ">", &contact);
  ASSERT_GT(ids.first, 0);
  ExpectWellFormedContact(contact, "TCP");
  EXPECT_EQ(Locked([&] { return sipua_call_terminate(ids.first, ids.second); }), 0);
  EXPECT_EQ(sipp.Wait(10000), 0);
}

TEST(SipuaPeerTcp, ForgedViaFromAnotherAddressIsAnsweredWithTheRealSource) {
  StreamAgent agent(false);
  int sipp_port = FreeTcpPort();
  PeerProcess sipp({"sipp", "-i", "127.0.0.2", "-p", std::to_string(sipp_port), "-t", "t1", "-nostdin", "-timeout",
                    "20s", "-timeout_error", "-sf", SourceDir() + "/uac_options_forged_via.xml", "-m", "1",
                    "127.0.0.1:" + std::to_string(agent.port())});
  ASSERT_TRUE(sipp.started());
  sipua_event *je = WaitEvent({SIPUA_EVENT_OUTCALL_REQUEST}, 10000);
  ASSERT_NE(je, nullptr) << "no OPTIONS from sipp";
  int tid = je->tr_id;
  sipua_event_free(je);
  EXPECT_EQ(Locked([&] { return sipua_options_send_answer(tid, 200, nullptr); }), 0);
  // sipp checks the answer's Via for received=127.0.0.2.
  EXPECT_EQ(sipp.Wait(10000), 0);
}

// The two Kamailio tests share their steps up to the closing of the registering connection. After
// it TCP expects a new registration, while TLS expects kamailio to connect to the agent's
// listening port.
TEST(SipuaPeerTcp, KamailioRegistersWithDigestAndCallsBothWays) { KamailioFlows(false); }

TEST(SipuaPeerTls, KamailioRegistersWithDigestAndCallsBothWays) { KamailioFlows(true); }
