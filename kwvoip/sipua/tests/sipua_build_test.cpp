// Built requests and answers, turned into text and parsed back, carry the fixed headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kwvoip/sipua/sipua_internal.h"
#include "sipua_test_support.h"

using sipua_test::Locked;
using sipua_test::StartedAgent;

namespace {

// Serialises and parses a message again, as a peer would see it.
SipMessagePtr RoundTrip(osip_message_t *sip) {
  // The text is only needed for parsing and is released here. The message passed in stays with the
  // caller, and the returned pointer owns the parsed copy.
  char *text = nullptr;
  size_t len = 0;
  EXPECT_EQ(osip_message_to_str(sip, &text, &len), 0);
  osip_message_t *parsed = nullptr;
  osip_message_init(&parsed);
  // The checks are EXPECT because the fatal ASSERT forms of GoogleTest can only be used in
  // functions that return void.
  EXPECT_EQ(osip_message_parse(parsed, text, len), 0) << text;
  osip_free(text);
  return SipMessagePtr(parsed);
}

std::string Header(osip_message_t *sip, const char *name) {
  // Takes the first header of that name. A missing header and one without a value both give an
  // empty string, so a comparison with a real value fails instead of reading through null.
  osip_header_t *h = nullptr;
  osip_message_header_get_byname(sip, name, 0, &h);
  return h != nullptr && h->hvalue != nullptr ? h->hvalue : "";
}

std::string ViaText(osip_message_t *sip) {
  // Reads the first Via in the list, so the message must have at least one.
  auto *via = static_cast<osip_via_t *>(osip_list_get(&sip->vias, 0));
  char *t = nullptr;
  osip_via_to_str(via, &t);
  std::string s = t;
  osip_free(t);
  return s;
}

bool AllDigits(const char *s) {
  // Null and empty texts are rejected, so a tag or Call-ID without a value cannot pass as numeric.
  if (s == nullptr || *s == '\0') return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

TEST(SipuaBuild, InviteToAPlainCallee) {
  StartedAgent agent;
  osip_message_t *raw = nullptr;
  // Locked hands back the result of the lambda, so the assertion checks the builder's own return
  // code.
  ASSERT_EQ(Locked([&] {
              return sipua_request_build_out_of_dialog(&raw, "INVITE", "<sip:bob@192.0.2.5>", "UDP",
                                                       "<sip:alice@192.0.2.1>", nullptr);
            }),
            0);
  // Takes ownership of the built message, while RoundTrip only reads it through raw.
  SipMessagePtr built(raw);
  auto m = RoundTrip(raw);
  char *uri = nullptr;
  osip_uri_to_str(m->req_uri, &uri);
  EXPECT_STREQ(uri, "sip:bob@192.0.2.5");
  osip_free(uri);
  // A request outside a dialog starts at CSeq 20. A first REGISTER starts at 1, as a later test
  // checks.
  EXPECT_STREQ(m->cseq->number, "20");
  EXPECT_STREQ(m->cseq->method, "INVITE");
  osip_generic_param_t *tag = nullptr;
  osip_from_get_tag(m->from, &tag);
  ASSERT_NE(tag, nullptr);
  EXPECT_TRUE(AllDigits(tag->gvalue));
  EXPECT_TRUE(AllDigits(m->call_id->number));
  // The Call-ID is a bare number with no "@host" part.
  EXPECT_EQ(m->call_id->host, nullptr);
  std::string via = ViaText(m.get());
  // A result of 0 from rfind with position 0 means that the Via begins with this text. The port
  // must be the one the agent listens on, and the part of the branch after z9hG4bK is left open
  // because it changes with each request.
  EXPECT_EQ(via.rfind("SIP/2.0/UDP 127.0.0.1:" + std::to_string(agent.port()) + ";rport;branch=z9hG4bK", 0), 0u)
      << via;
  EXPECT_EQ(Header(m.get(), "max-forwards"), "70");
  osip_header_t *ua = nullptr;
  osip_message_get_user_agent(m.get(), 0, &ua);
  ASSERT_NE(ua, nullptr);
  // This name belongs to the INVITE outside a dialog. The CANCEL and the INVITE inside a dialog
  // are checked against "sipua/1.0", so the two texts are not interchangeable.
  EXPECT_STREQ(ua->hvalue, "ZUNATALK");
}

TEST(SipuaBuild, ProxyWithAndWithoutLooseRouting) {
  StartedAgent agent;
  osip_message_t *loose = nullptr;
  osip_message_t *strict = nullptr;
  // Only the result of the second call comes back and it is not checked, so the null checks below
  // decide whether both requests were built.
  Locked([&] {
    sipua_request_build_out_of_dialog(&loose, "INVITE", "<sip:bob@192.0.2.5>", "UDP", "<sip:alice@192.0.2.1>",
                                      "<sip:proxy.example;lr>");
    return sipua_request_build_out_of_dialog(&strict, "INVITE", "<sip:bob@192.0.2.5>", "UDP",
                                             "<sip:alice@192.0.2.1>", "<sip:proxy.example>");
  });
  ASSERT_NE(loose, nullptr);
  ASSERT_NE(strict, nullptr);
  SipMessagePtr a(loose), b(strict);
  // With lr in the proxy address the callee stays in the request URI and the proxy goes into the
  // Route header.
  EXPECT_STREQ(loose->req_uri->host, "192.0.2.5");
  ASSERT_EQ(osip_list_size(&loose->routes), 1);
  EXPECT_STREQ(static_cast<osip_route_t *>(osip_list_get(&loose->routes, 0))->url->host, "proxy.example");
  // Without lr the two change places: the proxy becomes the request URI, and the callee moves into
  // the Route header so that the final target is not lost.
  EXPECT_STREQ(strict->req_uri->host, "proxy.example");
  ASSERT_EQ(osip_list_size(&strict->routes), 1);
  EXPECT_STREQ(static_cast<osip_route_t *>(osip_list_get(&strict->routes, 0))->url->host, "192.0.2.5");
}

TEST(SipuaBuild, CalleeUriHeadersBecomeHeaders) {
  StartedAgent agent;
  osip_message_t *raw = nullptr;
  ASSERT_EQ(Locked([&] {
              return sipua_request_build_out_of_dialog(&raw, "INVITE", "<sip:bob@192.0.2.5?subject=hello&call-id=x>",
                                                       "UDP", "<sip:alice@192.0.2.1>", nullptr);
            }),
            0);
  SipMessagePtr built(raw);
  auto m = RoundTrip(raw);
  // Of the two headers in the callee's address only the subject is taken over. Had "call-id=x"
  // been accepted, the Call-ID would be "x" and fail the digits check.
  EXPECT_EQ(Header(m.get(), "subject"), "hello");
  EXPECT_TRUE(AllDigits(m->call_id->number));
  // Once turned into headers, they must no longer appear in the request URI.
  EXPECT_EQ(osip_list_size(&m->req_uri->url_headers), 0);
}

TEST(SipuaBuild, RegisterOptionsAndCancel) {
  StartedAgent agent;
  sipua_registration *reg = nullptr;
  // The registration is needed until its line value has been compared, and is freed at the end of
  // the test.
  ASSERT_EQ(sipua_registration_init(&reg, "<sip:alice@example.org>", "sip:example.org", nullptr), 0);
  osip_message_t *r = nullptr;
  osip_message_t *o = nullptr;
  osip_message_t *inv = nullptr;
  osip_message_t *c = nullptr;
  Locked([&] {
    sipua_request_build_register(reg, &r, "TCP", "<sip:alice@example.org>", "sip:example.org", nullptr, 3600);
    sipua_request_build_out_of_dialog(&o, "OPTIONS", "<sip:bob@192.0.2.5>", "UDP", "<sip:alice@192.0.2.1>", nullptr);
    sipua_request_build_out_of_dialog(&inv, "INVITE", "<sip:bob@192.0.2.5>", "UDP", "<sip:alice@192.0.2.1>",
                                      "<sip:proxy.example;lr>");
    // Gives the INVITE a second Via, so that the test can tell a CANCEL with a single Via from one
    // that copied the whole list.
    osip_message_set_via(inv, "SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKsecond");
    return sipua_request_build_cancel(&c, inv);
  });
  ASSERT_NE(r, nullptr);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(c, nullptr);
  SipMessagePtr rr(r), oo(o), ii(inv), cc(c);
  auto reg_msg = RoundTrip(r);
  EXPECT_STREQ(reg_msg->cseq->number, "1");
  char *to = nullptr;
  char *from = nullptr;
  osip_uri_to_str(reg_msg->to->url, &to);
  osip_uri_to_str(reg_msg->from->url, &from);
  // A REGISTER names the same address in To and From, since the user registers itself.
  EXPECT_STREQ(to, from);
  osip_free(to);
  osip_free(from);
  osip_header_t *exp = nullptr;
  osip_message_get_expires(reg_msg.get(), 0, &exp);
  ASSERT_NE(exp, nullptr);
  EXPECT_STREQ(exp->hvalue, "3600");
  ASSERT_NE(reg_msg->content_length, nullptr);
  EXPECT_STREQ(reg_msg->content_length->value, "0");
  auto *contact = static_cast<osip_contact_t *>(osip_list_get(&reg_msg->contacts, 0));
  ASSERT_NE(contact, nullptr);
  osip_uri_param_t *transport = nullptr;
  // The cast is needed because the osip function takes a plain char pointer for the name.
  osip_uri_uparam_get_byname(contact->url, const_cast<char *>("transport"), &transport);
  ASSERT_NE(transport, nullptr);
  EXPECT_STREQ(transport->gvalue, "TCP");
  osip_uri_param_t *line = nullptr;
  osip_uri_uparam_get_byname(contact->url, const_cast<char *>("line"), &line);
  ASSERT_NE(line, nullptr);
  // The line parameter in the Contact carries the registration's own value, which ties the address
  // to this registration.
  EXPECT_STREQ(line->gvalue, reg->line);

  auto opt = RoundTrip(o);
  osip_accept_t *accept = nullptr;
  osip_message_get_accept(opt.get(), 0, &accept);
  ASSERT_NE(accept, nullptr);
  EXPECT_STREQ(accept->type, "application");
  EXPECT_STREQ(accept->subtype, "sdp");

  auto can = RoundTrip(c);
  EXPECT_STREQ(can->cseq->method, "CANCEL");
  // A CANCEL repeats the number of the INVITE it ends, here 20, and changes only the method.
  EXPECT_STREQ(can->cseq->number, "20");
  EXPECT_EQ(osip_list_size(&can->vias), 1);
  // SIP matches a CANCEL to its INVITE by the branch of the top Via, so the text has to be
  // identical, not merely similar.
  EXPECT_EQ(ViaText(can.get()), ViaText(inv));
  // The Route header of the loose proxy is copied too, so that the CANCEL takes the same way as
  // the INVITE.
  EXPECT_EQ(osip_list_size(&can->routes), 1);
  osip_header_t *ua = nullptr;
  osip_message_get_user_agent(can.get(), 0, &ua);
  ASSERT_NE(ua, nullptr);
  EXPECT_STREQ(ua->hvalue, "sipua/1.0");
  sipua_registration_free(reg);
}

TEST(SipuaBuild, InDialogRequestsAndAnswers) {
  StartedAgent agent;
  // A dialog as the callee of an INVITE from a peer with a two-hop route set.
  const char invite_text[] =
      "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/TCP 192.0.2.5:5060;branch=z9hG4bKabc\r\n"
      "Record-Route: <sip:p1.example;lr>\r\nRecord-Route: <sip:p2.example;lr>\r\n"
      "From: <sip:bob@example.org>;tag=peer\r\nTo: <sip:alice@example.org>\r\n"
      "Call-ID: 42@192.0.2.5\r\nCSeq: 7 INVITE\r\nContact: <sip:bob@192.0.2.5:5070>\r\n"
      "Content-Length: 0\r\n\r\n";
  osip_message_t *invite = nullptr;
  osip_message_init(&invite);
  // The size of the array counts its terminating zero, which is not part of the message.
  ASSERT_EQ(osip_message_parse(invite, invite_text, sizeof invite_text - 1), 0);
  SipMessagePtr inv(invite);
  osip_message_t *trying = nullptr;
  osip_message_t *ringing = nullptr;
  ASSERT_EQ(sipua_response_build_default(&trying, nullptr, 100, invite), 0);
  ASSERT_EQ(sipua_response_build_default(&ringing, nullptr, 180, invite), 0);
  SipMessagePtr t(trying), rg(ringing);
  osip_generic_param_t *tag = nullptr;
  osip_to_get_tag(trying->to, &tag);
  // A 100 answer does not create a dialog and leaves the To tag out, whereas the 180 below must
  // have one.
  EXPECT_EQ(tag, nullptr);
  osip_to_get_tag(ringing->to, &tag);
  ASSERT_NE(tag, nullptr);
  EXPECT_TRUE(AllDigits(tag->gvalue));
  // Adds the INVITE's two Record-Route headers and a Contact to the 180 answer. It runs before the
  // dialog is made from that answer further down.
  ASSERT_EQ(Locked([&] { return sipua_response_complete_dialog(ringing, invite); }), 0);
  EXPECT_EQ(osip_list_size(&ringing->record_routes), 2);
  auto *contact = static_cast<osip_contact_t *>(osip_list_get(&ringing->contacts, 0));
  char *ctext = nullptr;
  osip_contact_to_str(contact, &ctext);
  // The user and the TCP transport follow the INVITE, whose Via names TCP, while the port is the
  // agent's own.
  EXPECT_EQ(std::string(ctext), "<sip:alice@127.0.0.1:" + std::to_string(agent.port()) + ";transport=TCP>");
  osip_free(ctext);

  // Status 299 has no phrase of its own and gets the general text. The phrases are compared letter
  // by letter, so the spelling for 101 must stay as it is.
  struct Reason {
    int status;
    const char *phrase;
  } reasons[] = {{299, "Unknown code"}, {101, "Dialog Establishement"}, {486, "Busy Here"}};
  for (auto r : reasons) {
    osip_message_t *res = nullptr;
    ASSERT_EQ(sipua_response_build_default(&res, nullptr, r.status, invite), 0);
    EXPECT_STREQ(res->reason_phrase, r.phrase);
    osip_message_free(res);
  }

  osip_dialog_t *raw_dialog = nullptr;
  // The callee side takes its local tag from the To header of the 180, so the tag checked above is
  // needed here.
  ASSERT_EQ(osip_dialog_init_as_uas(&raw_dialog, invite, ringing), 0);
  SipDialogPtr dialog(raw_dialog);
  // Gives the counter a known start: the INVITE takes it to 21, and the ACK then uses 21 again
  // without raising it. The ACK therefore has to be built after the INVITE.
  raw_dialog->local_cseq = 20;
  osip_message_t *reinvite = nullptr;
  osip_message_t *ack = nullptr;
  Locked([&] {
    sipua_request_build_in_dialog(&reinvite, "INVITE", raw_dialog, "UDP");
    return sipua_request_build_in_dialog(&ack, "ACK", raw_dialog, "UDP");
  });
  ASSERT_NE(reinvite, nullptr);
  ASSERT_NE(ack, nullptr);
  SipMessagePtr ri(reinvite), ak(ack);
  EXPECT_STREQ(reinvite->cseq->number, "21");
  EXPECT_STREQ(ack->cseq->number, "21");
  EXPECT_EQ(raw_dialog->local_cseq, 21);
  // Loose route set: the remote target is the request URI, the routes follow in order.
  EXPECT_STREQ(reinvite->req_uri->host, "192.0.2.5");
  // The callee keeps the Record-Route headers in the order received, so p1.example comes first.
  ASSERT_EQ(osip_list_size(&reinvite->routes), 2);
  EXPECT_STREQ(static_cast<osip_route_t *>(osip_list_get(&reinvite->routes, 0))->url->host, "p1.example");
  osip_header_t *ua = nullptr;
  osip_message_get_user_agent(reinvite, 0, &ua);
  EXPECT_STREQ(ua->hvalue, "sipua/1.0");
}

TEST(SipuaBuild, NoListeningTransportMeansNoNetwork) {
  // Only the context is initialised and no agent is started, so there is no transport to build a
  // Via for. The request must fail without leaving a message in raw.
  ASSERT_EQ(sipua_context_init(), 0);
  osip_message_t *raw = nullptr;
  EXPECT_EQ(sipua_request_build_out_of_dialog(&raw, "OPTIONS", "<sip:b@192.0.2.5>", "UDP", "<sip:a@192.0.2.1>",
                                              nullptr),
            SIPUA_NO_NETWORK);
  EXPECT_EQ(raw, nullptr);
  sipua_context_quit();
}

// A received body cut inside an SDP line: reading it stays inside the message's own buffers, and a
// body that is no SDP gives none.
TEST(SipuaBuild, SdpOfAReceivedMessageIsReadWithinItsBody) {
  StartedAgent agent;
  // kEither leaves the result open: for the damaged body it matters only that it is read without
  // leaving the buffer, not whether the parser accepts it.
  enum class Expect { kEither, kSdp, kNone };
  struct Case {
    const char *body;
    Expect expect;
  };
  const Case cases[] = {
      {"v=0\r\no=x 1 1 IN IP6 2001H268::0\r\nt=0 0\r\nm=au RTP/AV 0$\n", Expect::kEither},
      {"v=0\r\no=a 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n",
       Expect::kSdp},
      {"hello", Expect::kNone},
  };
  for (const Case &c : cases) {
    std::string text =
        "INVITE sip:b@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
        "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>\r\nCall-ID: 1@127.0.0.1\r\nCSeq: 1 INVITE\r\n"
        "Content-Type: application/sdp\r\nContent-Length: " +
        std::to_string(strlen(c.body)) + "\r\n\r\n" + c.body;
    osip_message_t *msg = nullptr;
    osip_message_init(&msg);
    // Takes ownership before the parse is asserted, so the message is also freed when the
    // assertion ends the test early.
    SipMessagePtr owned(msg);
    ASSERT_EQ(osip_message_parse(msg, text.c_str(), text.size()), 0) << c.body;
    sdp_message_t *sdp = sipua_message_sdp_get(msg);
    if (c.expect != Expect::kEither) {
      EXPECT_EQ(sdp != nullptr, c.expect == Expect::kSdp) << c.body;
    }
    // The SDP is a separate object that the caller must free; the message does not release it.
    if (sdp != nullptr) sdp_message_free(sdp);
  }
}
