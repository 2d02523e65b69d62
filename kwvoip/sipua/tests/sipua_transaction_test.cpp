// Transactions against real and hand-played peers: OPTIONS, INVITE, forks, datagram sizes and a
// REGISTER that nobody answers.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstring>
#include <string>

#include "kwvoip/sipua/sipua_internal.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {

// Plays calls between the started agent and a second party on loopback, either a sipp process or a
// raw UDP socket that the test answers by hand. A test provokes traffic, waits for the agent's
// event with WaitEvent, checks it and frees it. Direct calls into the stack run inside Locked,
// while the waits stay outside it so that the agent can go on working. Ids copied out of an event
// (call, dialog, transaction) are what later steps use, because the event itself is freed by then.
std::string Uri(int port, const char *user = "peer") {
  return std::string("<sip:") + user + "@127.0.0.1:" + std::to_string(port) + ">";
}

const char kFrom[] = "<sip:alice@127.0.0.1>";

// Gives back the build error if there is one, otherwise the result of the send, so 0 means the
// request was accepted for sending. The request is not freed here after the send.
int SendOptions(int port) {
  return Locked([&] {
    osip_message_t *req = nullptr;
    int i = sipua_options_build(&req, Uri(port).c_str(), kFrom, nullptr);
    if (i != 0) return i;
    return sipua_options_send(req);
  });
}


}  // namespace

TEST(SipuaPeer, OptionsToSippIsAnswered2xxOutsideCalls) {
  StartedAgent agent;
  SippServer sipp("uas_options.xml", {"-m", "1"});
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  int port = sipp.port();
  ASSERT_EQ(SendOptions(port), 0);
  // The 4XX type is in the list so that a refusal ends the wait at once and fails on the type
  // check below, instead of using up the 10 seconds.
  sipua_event *je = WaitEvent({SIPUA_EVENT_OUTCALL_2XX, SIPUA_EVENT_OUTCALL_4XX}, 10000);
  ASSERT_NE(je, nullptr);
  EXPECT_EQ(je->type, SIPUA_EVENT_OUTCALL_2XX);
  ASSERT_NE(je->response, nullptr);
  EXPECT_EQ(je->response->status_code, 200);
  ASSERT_NE(je->request, nullptr);
  EXPECT_STREQ(je->request->sip_method, "OPTIONS");
  EXPECT_GT(je->tr_id, 0);
  sipua_event_free(je);
  // With "-m 1" sipp quits by itself after one call, and its exit status is 0 when that call went
  // through its whole scenario.
  EXPECT_EQ(sipp.Wait(10000), 0);
}

TEST(SipuaPeer, InviteToSippUasRingsAndIsAnsweredWithADialog) {
  StartedAgent agent;
  SippServer sipp("-sn uas", {"-m", "1"});
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  int port = sipp.port();
  int cid = SendInvite(port);
  ASSERT_GT(cid, 0);
  sipua_event *ringing = WaitEvent({SIPUA_EVENT_CALL_RINGING}, 10000);
  ASSERT_NE(ringing, nullptr);
  EXPECT_EQ(ringing->cid, cid);
  EXPECT_GT(ringing->did, 0);
  sipua_event_free(ringing);
  sipua_event *answered = WaitEvent({SIPUA_EVENT_CALL_ANSWERED}, 10000);
  ASSERT_NE(answered, nullptr);
  // Copied before the event is freed: the look-up, the ACK and the hang-up below all go by this
  // id.
  int did = answered->did;
  EXPECT_GT(did, 0);
  EXPECT_EQ(answered->cid, cid);
  sipua_event_free(answered);
  // The dialog is looked up by id and read inside the lock, and neither pointer is kept once the
  // block ends.
  Locked([&] {
    sipua_call *call = nullptr;
    sipua_dialog *dialog = nullptr;
    EXPECT_EQ(sipua_call_dialog_find(did, &call, &dialog), 0);
    EXPECT_NE(dialog->dialog, nullptr);
    EXPECT_EQ(dialog->dialog->state, DIALOG_CONFIRMED);
    EXPECT_EQ(dialog->state, SIPUA_DIALOG_ESTABLISHED);
    return 0;
  });
  // The order matters: a 2xx to an INVITE is confirmed by an ACK that the caller sends itself, and
  // the call is ended after that. The event awaited next is the peer's 2xx to that ending.
  EXPECT_EQ(Locked([&] { return sipua_call_send_ack(did, nullptr); }), 0);
  EXPECT_EQ(Locked([&] { return sipua_call_terminate(cid, did); }), 0);
  sipua_event *bye_ok = WaitEvent({SIPUA_EVENT_INCALL_2XX}, 10000);
  ASSERT_NE(bye_ok, nullptr);
  sipua_event_free(bye_ok);
  EXPECT_EQ(sipp.Wait(10000), 0);
}

TEST(SipuaPeer, SippOptionsToUsAreReportedAndAnsweredByTransaction) {
  StartedAgent agent;
  // The port is chosen before sipp starts because it goes into sipp's own arguments. The agent's
  // port goes in as the target.
  int sipp_port = FreeUdpPort();
  PeerProcess sipp(SippArgs("uac_options.xml", sipp_port,
                            {"-m", "1", "127.0.0.1:" + std::to_string(agent.port())}));
  ASSERT_TRUE(sipp.started());
  sipua_event *je = WaitEvent({SIPUA_EVENT_OUTCALL_REQUEST}, 10000);
  ASSERT_NE(je, nullptr) << "no OPTIONS from sipp";
  ASSERT_NE(je->request, nullptr);
  EXPECT_STREQ(je->request->sip_method, "OPTIONS");
  int tid = je->tr_id;
  sipua_event_free(je);
  EXPECT_EQ(Locked([&] { return sipua_options_send_answer(tid, 200, nullptr); }), 0);
  // Waiting for sipp to finish proves that the answer has arrived, so the two calls below are sure
  // to meet an answered transaction.
  EXPECT_EQ(sipp.Wait(10000), 0);
  // Once the answer has left, the transaction is answered.
  EXPECT_EQ(Locked([&] { return sipua_options_send_answer(tid, 200, nullptr); }), SIPUA_WRONG_STATE);
  // A code of another class is refused in the same way, so the refusal comes from the
  // transaction's state and not from the repeated 200.
  EXPECT_EQ(Locked([&] { return sipua_options_send_answer(tid, 300, nullptr); }), SIPUA_WRONG_STATE);
}

TEST(SipuaPeer, DatagramsOfEverySizeAreReadWhole) {
  LogCapture log;
  StartedAgent agent;
  RawPeer peer;
  // Five bytes are logged as a dummy message, while six reach the parser and fail there, which
  // pins the limit between the two. The first log line is awaited before the second datagram
  // leaves.
  peer.SendTo(agent.port(), "abcde");
  ASSERT_TRUE(log.WaitFor("Dummy SIP message received", 5000));
  peer.SendTo(agent.port(), "abcdef");
  ASSERT_TRUE(log.WaitFor("could not parse message", 5000));
  // The largest size still fits one IPv4 UDP datagram, whose payload can be at most 65507 bytes.
  for (size_t total : {4001u, 9000u, 60000u}) {
    // The size goes into the branch and the Call-ID, so the agent sees three separate requests and
    // not retransmissions of the first.
    std::string head =
        "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
        ";rport;branch=z9hG4bK" + std::to_string(total) +
        "\r\nFrom: <sip:p@127.0.0.1>;tag=1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: big" + std::to_string(total) +
        "\r\nCSeq: 1 OPTIONS\r\nContent-Type: text/plain\r\nContent-Length: ";
    size_t fixed = head.size() + 4;  // "\r\n\r\n"
    // The digits of Content-Length count towards the total, so a first guess allows five of them
    // just to learn how many there are. Say fixed is 240 and total 4001: the guess is 3756, which
    // has 4 digits, so the body becomes 4001 - 240 - 4 = 3757.
    size_t body = total - fixed - 5;
    std::string len = std::to_string(body);
    body = total - fixed - len.size();
    std::string msg = head + std::to_string(body) + "\r\n\r\n" + std::string(body, 'b');
    // Catches a guess whose number of digits differs from that of the final body length.
    ASSERT_EQ(msg.size(), total);
    peer.SendTo(agent.port(), msg);
    sipua_event *je = WaitEvent({SIPUA_EVENT_OUTCALL_REQUEST}, 5000);
    ASSERT_NE(je, nullptr) << total;
    ASSERT_NE(je->request, nullptr);
    auto *b = static_cast<osip_body_t *>(osip_list_get(&je->request->bodies, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, body);
    // The real source was written into the top Via before anything read it.
    auto *via = static_cast<osip_via_t *>(osip_list_get(&je->request->vias, 0));
    osip_generic_param_t *rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char *>("rport"), &rport);
    // The request carried a bare rport, so a value found here was filled in by the agent.
    EXPECT_TRUE(rport != nullptr && rport->gvalue != nullptr &&
                std::string(rport->gvalue) == std::to_string(peer.port()))
        << total;
    sipua_event_free(je);
  }
}

TEST(SipuaPeer, ProvisionalAnswersFromTwoForksFollowTheNewestFork) {
  LogCapture log;
  StartedAgent agent;
  RawPeer peer;
  int cid = SendInvite(peer.port());
  ASSERT_GT(cid, 0);
  // The text is kept because the hand-made responses must repeat its Via, From, Call-ID and CSeq
  // to be matched to this call.
  std::string invite = peer.ReceiveMatching("INVITE ", 5000);
  ASSERT_FALSE(invite.empty());
  // Answers the stored INVITE as one fork. The forks differ in the To tag alone, which is what
  // makes them separate dialogs for the caller.
  auto answer = [&](int code, const char *reason, const char *tag) {
    std::string to = HeaderOf(invite, "To") + ";tag=" + tag;
    std::string msg = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\nVia: " + HeaderOf(invite, "Via") +
                      "\r\nFrom: " + HeaderOf(invite, "From") + "\r\nTo: " + to +
                      "\r\nCall-ID: " + HeaderOf(invite, "Call-ID") + "\r\nCSeq: " + HeaderOf(invite, "CSeq") +
                      "\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) +
                      ">\r\nContent-Length: 0\r\n\r\n";
    peer.SendTo(agent.port(), msg);
  };
  answer(180, "Ringing", "forkA");
  sipua_event *first = WaitEvent({SIPUA_EVENT_CALL_RINGING}, 5000);
  ASSERT_NE(first, nullptr);
  int did = first->did;
  sipua_event_free(first);
  answer(180, "Ringing", "forkB");
  sipua_event *second = WaitEvent({SIPUA_EVENT_CALL_RINGING}, 5000);
  ASSERT_NE(second, nullptr);
  // The id stays the same although the remote tag has changed: the agent swaps the dialog inside
  // its existing entry.
  EXPECT_EQ(second->did, did);
  sipua_event_free(second);
  EXPECT_TRUE(log.Contains("The dialog has been replaced with the new one from 1xx."));
  Locked([&] {
    sipua_call *call = nullptr;
    sipua_dialog *dialog = nullptr;
    EXPECT_EQ(sipua_call_dialog_find(did, &call, &dialog), 0);
    EXPECT_STREQ(dialog->dialog->remote_tag, "forkB");
    EXPECT_EQ(dialog->state, SIPUA_DIALOG_RINGING);
    return 0;
  });
  // The 200 comes from the first fork, whose dialog forkB has just displaced, so the agent has to
  // swap once more.
  answer(200, "OK", "forkA");
  sipua_event *ok = WaitEvent({SIPUA_EVENT_CALL_ANSWERED}, 5000);
  ASSERT_NE(ok, nullptr);
  sipua_event_free(ok);
  EXPECT_TRUE(log.Contains("The dialog has been replaced with the new one from 200ok."));
}

TEST(SipuaPeer, RegisterWithoutAnswerEndsInFailure) {
  StartedAgent agent;
  RawPeer silent;  // bound, never answers
  sipua_registration *reg = nullptr;
  std::string registrar = "sip:127.0.0.1:" + std::to_string(silent.port());
  ASSERT_EQ(Locked([&] {
              int i = sipua_registration_init(&reg, kFrom, registrar.c_str(), nullptr);
              if (i != 0) return i;
              osip_message_t *req = nullptr;
              i = sipua_request_build_register(reg, &req, "UDP", kFrom, registrar.c_str(), nullptr, 3600);
              if (i != 0) return i;
              osip_transaction_t *tr = nullptr;
              i = sipua_transaction_init(&tr, NICT, sipua_ctx.engine, req);
              if (i != 0) return i;
              // Lets the block further down reach the transaction through the registration and
              // move its timer.
              reg->last_transaction = tr;
              sipua_list_add_head(sipua_ctx.registrations, reg);
              // Queued after the transaction is tied to the registration and the registration is
              // in the list, so the worker finds both in place when it wakes.
              sipua_transaction_queue(tr, req);
              sipua_worker_wakeup();
              return 0;
            }),
            0);
  // Seeing the REGISTER on the wire shows that the transaction is running before its timer is
  // touched.
  ASSERT_FALSE(silent.ReceiveMatching("REGISTER ", 5000).empty());
  // Timer F (64*T1, 32 s) runs out now rather than in real time.
  Locked([&] {
    // Taking off 64 seconds, twice the timer's length, puts its end in the past. A timer that has
    // not been started is left alone.
    osip_transaction_t *tr = reg->last_transaction;
    if (tr != nullptr && tr->nict_context != nullptr && tr->nict_context->timer_f_start.tv_sec > 0)
      tr->nict_context->timer_f_start.tv_sec -= 64;
    return sipua_worker_wakeup();
  });
  // 40 seconds is longer than timer F, so the failure would arrive in time even if the timer had
  // not been moved.
  sipua_event *je = WaitEvent({SIPUA_EVENT_REG_FAILED, SIPUA_EVENT_REG_OK}, 40000);
  ASSERT_NE(je, nullptr);
  EXPECT_EQ(je->type, SIPUA_EVENT_REG_FAILED);
  EXPECT_EQ(je->reg_id, reg->id);
  sipua_event_free(je);
}
