// The UDP transport: keep-alives, learning the public port, Contact fix-up, pending DNS answers,
// pre-loaded Routes and the send path's destinations.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "kwvoip/sipua/sipua_internal.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {

}  // namespace

namespace {

// Drives the UDP transport of a started agent from the inside, by calling its functions or editing
// the shared sipua_ctx, and then looks at what reaches a raw socket or what has changed in the
// state. Messages that need exact headers are written as text and turned into osip messages here;
// the returned pointer owns the message, and a parse error is reported as a test failure with the
// text. Calls that send or change messages run under the UA lock through Locked. In the results
// checked here, sipua_send_message gives 0 for sent, 1 for put off and -1 for refused.
SipMessagePtr Parse(const std::string &text) {
  osip_message_t *m = nullptr;
  osip_message_init(&m);
  EXPECT_EQ(osip_message_parse(m, text.c_str(), text.size()), 0) << text;
  return SipMessagePtr(m);
}

}  // namespace

TEST(SipuaUdp, KeepAlivesGoToRegistrationsThatWereSentTo) {
  StartedAgent agent;
  RawPeer registrar;
  Locked([&] {
    sipua_registration *reg = nullptr;
    sipua_registration_init(&reg, "<sip:a@127.0.0.1>", "sip:127.0.0.1", nullptr);
    // The peer's address is written straight into the registration, in place of a REGISTER having
    // been sent there.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(registrar.port()));
    memcpy(&reg->dest_addr, &sa, sizeof sa);
    reg->dest_addr_len = sizeof sa;
    sipua_list_add_head(sipua_ctx.registrations, reg);
    // With a period of 0 the call still reports success but must send nothing. The same call with
    // 17000 sends at once.
    int zero = 0;
    sipua_option_set(1, &zero);
    EXPECT_EQ(sipua_udp.keep_alive(), 0);
    int period = 17000;
    sipua_option_set(1, &period);
    return sipua_udp.keep_alive();
  });
  // Both runs are over by now, so a datagram from the first run would still be queued and would
  // show up in the second Receive.
  std::string got = registrar.Receive(2000);
  // The length is given so that the closing zero byte is part of the comparison; without it the
  // string would end after three characters.
  EXPECT_EQ(got, std::string("jaK\0", 4));
  EXPECT_EQ(registrar.Receive(100), "");  // the period-0 run sent nothing
}

TEST(SipuaUdp, AnswersTeachThePublicAddressAndPort) {
  StartedAgent agent;
  int on = 1;
  sipua_option_set(2, &on);
  auto res = Parse(
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2:5060;rport=40000;received=203.0.113.9;branch=z9hG4bK1\r\n"
      "From: <sip:a@proxy.example>;tag=1\r\nTo: <sip:a@proxy.example>;tag=2\r\nCall-ID: 1\r\nCSeq: 1 REGISTER\r\n\r\n");
  Locked([&] { return sipua_udp_learn_port_from_via(res.get()); });
  char host[65], port[10];
  sipua_udp.get_masquerade(host, sizeof host, port, sizeof port);
  // The port comes from rport, not from the 5060 in the sent address.
  EXPECT_STREQ(port, "40000");
  EXPECT_STREQ(sipua_ctx.account_entries[0].proxy, "proxy.example");
  EXPECT_STREQ(sipua_ctx.account_entries[0].nat_ip, "203.0.113.9");
  EXPECT_EQ(sipua_ctx.account_entries[0].nat_port, 40000);

  // With a public address known, the Contact of a request for that proxy carries it.
  sipua_udp.set_masquerade("203.0.113.9", 40000);
  auto req = Parse(
      "REGISTER sip:proxy.example SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK2\r\n"
      "From: <sip:a@proxy.example>;tag=1\r\nTo: <sip:a@proxy.example>\r\nCall-ID: 2\r\nCSeq: 2 REGISTER\r\n"
      "Contact: <sip:a@10.0.0.2:5060>\r\n\r\n");
  Locked([&] { return sipua_udp_fix_contacts(req.get()); });
  auto *c = static_cast<osip_contact_t *>(osip_list_get(&req->contacts, 0));
  EXPECT_STREQ(c->url->host, "203.0.113.9");
  EXPECT_STREQ(c->url->port, "40000");
}

TEST(SipuaUdp, PendingDnsAnswerDefersTheSendAndPreloadedRouteStaysOffTheWire) {
  StartedAgent agent;
  RawPeer peer;
  std::string target = std::to_string(peer.port());
  osip_message_t *req = nullptr;
  ASSERT_EQ(Locked([&] {
              return sipua_request_build_out_of_dialog(&req, "OPTIONS", ("<sip:b@127.0.0.1:" + target + ">").c_str(),
                                                       "UDP", "<sip:a@127.0.0.1>",
                                                       ("<sip:127.0.0.1:" + target + ";lr>").c_str());
            }),
            0);
  // Frees the message when the test ends; the code below goes on using the plain pointer.
  SipMessagePtr owner(req);
  osip_transaction_t *tr = nullptr;
  ASSERT_EQ(Locked([&] { return osip_transaction_init(&tr, NICT, sipua_ctx.engine, req); }), 0);
  sipua_naptr_record pending{};
  // In these three states the look-up is still under way, so the send is put off, which is neither
  // a success nor an error.
  for (int state : {SIPUA_NAPTR_QUERYING, SIPUA_NAPTR_NAPTR_DONE, SIPUA_NAPTR_SRV_QUERYING}) {
    pending.naptr_state = state;
    pending.keep_in_cache = 1;
    sipua_transaction_set_naptr(tr, &pending);
    EXPECT_EQ(Locked([&] { return sipua_send_message(tr, req, nullptr, 0, -1); }), 1) << state;
  }
  // The record lives on this test's stack, so it is detached before the transaction is freed.
  sipua_transaction_set_naptr(tr, nullptr);
  // Without a transaction there is no look-up to wait for, so the same request leaves at once.
  EXPECT_EQ(Locked([&] { return sipua_send_message(nullptr, req, nullptr, 0, -1); }), 0);
  std::string wire = peer.ReceiveMatching("OPTIONS ", 2000);
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(HeaderOf(wire, "Route"), "");
  EXPECT_EQ(osip_list_size(&req->routes), 1);  // put back after the text was made
  Locked([&] {
    osip_transaction_free(tr);
    return 0;
  });
  // Unknown transports are not sent.
  osip_via_t *via = static_cast<osip_via_t *>(osip_list_get(&req->vias, 0));
  // The message owns this string and frees it later, so the new one is also made with osip's
  // allocator.
  osip_free(via->protocol);
  via->protocol = osip_strdup("DTLS-UDP");
  EXPECT_EQ(Locked([&] { return sipua_send_message(nullptr, req, nullptr, 0, -1); }), -1);
}

// A call to a name whose look-up never gets an answer: the look-up runs away from the UA lock and
// the worker, so a call placed after it still leaves while that look-up waits.
TEST(SipuaUdp, AnUnansweredNameLookUpHoldsUpNeitherTheLockNorACallPlacedAfterIt) {
  StartedAgent agent;
  RawPeer peer;
  int stuck_call = 0;
  std::atomic<int> cid{0};  // written by |later|, which is joined after the block below
  std::thread later;
  {
    UnansweredNames unanswered;
    stuck_call = Locked([&] {
      osip_message_t *inv = nullptr;
      int i = sipua_call_build_initial_invite(&inv, "<sip:bob@pbx.unanswered.invalid>", "<sip:alice@127.0.0.1>",
                                              nullptr, nullptr);
      return i != 0 ? i : sipua_call_send_initial_invite(inv);
    });
    // The call gets its id although the name has not been resolved.
    ASSERT_GT(stuck_call, 0);
    // Without this wait the second call could leave before the look-up had begun, and the test
    // would prove nothing.
    ASSERT_TRUE(UnansweredNames::WaitForLookUp(10000)) << "the INVITE's name was never looked up";
    // Placed from another thread: were the look-up under the lock, this call would wait for it.
    later = std::thread([&] { cid = SendInvite(peer.port()); });
    std::string invite = peer.ReceiveMatching("INVITE ", 10000);
    // Read after the second INVITE has been awaited: 1 means the first look-up is still open, so
    // the second call overtook it.
    EXPECT_EQ(resolver_guard_unanswered_waiting(), 1) << "the look-up ended before the second call left";
    EXPECT_FALSE(invite.empty()) << "the call placed after the unanswered look-up did not leave";
    EXPECT_NE(invite.find("sip:peer@127.0.0.1:" + std::to_string(peer.port())), std::string::npos) << invite;
  }
  // Joined outside the block, so a call held up by the look-up shows in the checks above before
  // the test waits for its thread.
  later.join();

  // A name that does get an answer: the INVITE waits for it, then leaves (with its retransmission).
  std::string to = "<sip:named@localhost:" + std::to_string(peer.port()) + ">";
  ASSERT_GT(Locked([&] {
              osip_message_t *inv = nullptr;
              int i = sipua_call_build_initial_invite(&inv, to.c_str(), "<sip:alice@127.0.0.1>", nullptr, nullptr);
              return i != 0 ? i : sipua_call_send_initial_invite(inv);
            }),
            0);
  // The longer match skips retransmissions of the earlier INVITE, which this peer received and
  // never answered.
  std::string named = peer.ReceiveMatching("INVITE sip:named@localhost", 10000);
  EXPECT_FALSE(named.empty()) << "the INVITE to a name that has an answer never left";
}

TEST(SipuaUdp, AnswersGoToReceivedAndRportUnlessMaddrIsGiven) {
  StartedAgent agent;
  RawPeer a;
  RawPeer b;
  struct Case {
    std::string via;
    RawPeer *expected;
  } cases[] = {
      {"SIP/2.0/UDP 192.0.2.1:5060;received=127.0.0.1;rport=" + std::to_string(a.port()) + ";branch=z9hG4bK1", &a},
      {"SIP/2.0/UDP 192.0.2.1:5060;maddr=127.0.0.1;received=192.0.2.77;rport=" + std::to_string(b.port()) +
           ";branch=z9hG4bK2",
       &b},
  };
  for (auto &c : cases) {
    auto res = Parse("SIP/2.0 200 OK\r\nVia: " + c.via +
                     "\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>;tag=2\r\nCall-ID: 9\r\nCSeq: 1 OPTIONS\r\n\r\n");
    // No host and port 0 are passed, so the destination has to come from the response's top Via.
    EXPECT_EQ(Locked([&] { return sipua_send_message(nullptr, res.get(), nullptr, 0, -1); }), 0);
    EXPECT_FALSE(c.expected->ReceiveMatching("SIP/2.0 200", 2000).empty()) << c.via;
  }
}
