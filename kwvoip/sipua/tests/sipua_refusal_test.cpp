// Requests the user agent must refuse by itself before anything acts on them (malformed, another
// SIP version, an unknown required extension, a merged request), and the race between a CANCEL
// and the application's answer: what the application is told agrees with what the peer got.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kwvoip/sipua/sipua_internal.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {


// A request as a peer writes it: the request line, then the headers as given (a blank entry is
// left out), then the end of the header block. No Content-Length is added.
std::string Raw(const std::string &first, const std::vector<std::string> &headers) {
  std::string out = first + "\r\n";
  for (auto &h : headers)
    if (!h.empty()) out += h + "\r\n";
  return out + "\r\n";
}

// What a peer receives, kept until a check takes it: answers to several requests may come in
// any order.
class Inbox {
 public:
  explicit Inbox(RawPeer &peer) : peer_(peer) {}
  // Takes the first final answer to the request with this Call-ID and CSeq method; "" when none
  // comes within the time.
  std::string Final(const std::string &call_id, const std::string &method, int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (size_t k = 0; k < got_.size(); ++k) {
        if (IsFinal(got_[k], call_id, method)) {
          std::string m = got_[k];
          got_.erase(got_.begin() + static_cast<long>(k));
          return m;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return "";
      std::string m = peer_.Receive(200);
      if (!m.empty()) got_.push_back(m);
    }
  }

 private:
  static bool IsFinal(const std::string &m, const std::string &call_id, const std::string &method) {
    if (m.rfind("SIP/2.0 ", 0) != 0 || m.rfind("SIP/2.0 1", 0) == 0) return false;
    if (HeaderOf(m, "Call-ID") != call_id) return false;
    std::string cseq = HeaderOf(m, "CSeq");
    return cseq.size() >= method.size() &&
           cseq.compare(cseq.size() - method.size(), method.size(), method) == 0;
  }
  RawPeer &peer_;
  std::vector<std::string> got_;
};

int StatusOf(const std::string &answer) {
  return answer.size() > 11 ? atoi(answer.substr(8, 3).c_str()) : 0;
}

// Every event the agent has queued so far, taken without waiting.
std::vector<int> DrainEvents() {
  std::vector<int> types;
  while (sipua_event *je = sipua_event_wait(0, 0)) {
    types.push_back(je->type);
    sipua_event_free(je);
  }
  return types;
}

bool Has(const std::vector<int> &types, int type) {
  for (int t : types)
    if (t == type) return true;
  return false;
}

class SipuaRefusal : public ::testing::Test {
 protected:
  void SetUp() override { agent_ = std::make_unique<StartedAgent>(); }
  void TearDown() override { agent_.reset(); }

  // A branch of RFC 3261 unless it is given with its own prefix ("old-...": an older agent's).
  std::string Via(const std::string &branch) const {
    std::string full = branch.rfind("old-", 0) == 0 ? branch : "z9hG4bK" + branch;
    return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_.port()) + ";rport;branch=" + full;
  }
  std::string Contact() const { return "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer_.port()) + ">"; }
  std::string Uri() const { return "sip:alice@127.0.0.1:" + std::to_string(agent_->port()); }

  // A well-formed INVITE of the given Call-ID, From tag, CSeq and branch.
  std::string Invite(const std::string &call_id, const std::string &branch, int cseq = 1,
                     const std::string &extra = "") const {
    return Raw("INVITE " + Uri() + " SIP/2.0",
               {Via(branch), "From: <sip:bob@127.0.0.1>;tag=bob-" + call_id, "To: <sip:alice@127.0.0.1>",
                "Call-ID: " + call_id, "CSeq: " + std::to_string(cseq) + " INVITE", Contact(), extra,
                "Content-Length: 0"});
  }

  RawPeer peer_;
  Inbox inbox_{peer_};
  std::unique_ptr<StartedAgent> agent_;
};

TEST_F(SipuaRefusal, MalformedAndUnacceptableRequestsAreRefusedAndNeverReachTheApplication) {
  struct Case {
    const char *name;
    std::string first;                 // request line
    std::vector<std::string> headers;  // Via, From, To, Call-ID are added
    int status;                        // expected final answer
    const char *unsupported;           // expected Unsupported header of a 420
  };
  const std::string inv = "INVITE " + Uri() + " SIP/2.0";
  const std::string opt = "OPTIONS " + Uri() + " SIP/2.0";
  const std::string msg = "MESSAGE " + Uri() + " SIP/2.0";
  const std::string contact = Contact();
  const std::vector<Case> cases = {
      {"negative-length", inv, {"CSeq: 1 INVITE", contact, "Content-Length: -1"}, 400, nullptr},
      {"word-length", inv, {"CSeq: 1 INVITE", contact, "Content-Length: ten"}, 400, nullptr},
      {"huge-length", inv, {"CSeq: 1 INVITE", contact, "Content-Length: 4294967297"}, 400, nullptr},
      {"beyond-datagram", msg, {"CSeq: 1 MESSAGE", "Content-Length: 70000"}, 400, nullptr},
      {"cseq-other-method", inv, {"CSeq: 1 OPTIONS", contact, "Content-Length: 0"}, 400, nullptr},
      {"cseq-no-number", inv, {"CSeq: one INVITE", contact, "Content-Length: 0"}, 400, nullptr},
      {"cseq-2-31", inv, {"CSeq: 2147483648 INVITE", contact, "Content-Length: 0"}, 400, nullptr},
      {"cseq-2-32", opt, {"CSeq: 4294967296 OPTIONS", "Content-Length: 0"}, 400, nullptr},
      {"cseq-negative", opt, {"CSeq: -3 OPTIONS", "Content-Length: 0"}, 400, nullptr},
      {"sip-3", "INVITE " + Uri() + " SIP/3.0", {"CSeq: 1 INVITE", contact, "Content-Length: 0"}, 505, nullptr},
      {"sip-1", "OPTIONS " + Uri() + " SIP/1.0", {"CSeq: 1 OPTIONS", "Content-Length: 0"}, 505, nullptr},
      {"invite-no-contact", inv, {"CSeq: 1 INVITE", "Content-Length: 0"}, 400, nullptr},
      {"require-100rel", inv, {"CSeq: 1 INVITE", contact, "Require: 100rel", "Content-Length: 0"}, 420, "100rel"},
      {"require-unknown", opt,
       {"CSeq: 1 OPTIONS", "Require: timer, x-frob", "Require: y-zap", "Content-Length: 0"}, 420, "x-frob, y-zap"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string call_id = std::string("refuse-") + c.name;
    std::vector<std::string> headers = {Via(std::string("br") + c.name), "From: <sip:bob@127.0.0.1>;tag=t1",
                                        "To: <sip:alice@127.0.0.1>", "Call-ID: " + call_id};
    headers.insert(headers.end(), c.headers.begin(), c.headers.end());
    peer_.SendTo(agent_->port(), Raw(c.first, headers));
    std::string answer = inbox_.Final(call_id, c.headers[0].substr(c.headers[0].rfind(' ') + 1));
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    if (c.unsupported != nullptr) {
      EXPECT_EQ(HeaderOf(answer, "Unsupported"), c.unsupported) << answer;
    }
  }
  // A malformed ACK has nothing to answer and is dropped.
  peer_.SendTo(agent_->port(), Raw("ACK " + Uri() + " SIP/2.0",
                                   {Via("badack"), "From: <sip:bob@127.0.0.1>;tag=t1", "To: <sip:alice@127.0.0.1>;tag=x",
                                    "Call-ID: refuse-ack", "CSeq: 1 INVITE", "Content-Length: 0"}));

  // None of them reached the application, and no call was created.
  EXPECT_EQ(CountCalls(), 0);
  std::vector<int> seen = DrainEvents();
  EXPECT_FALSE(Has(seen, SIPUA_EVENT_CALL_NEW));
  EXPECT_FALSE(Has(seen, SIPUA_EVENT_OUTCALL_REQUEST));

  // An option tag the agent implements is no reason to refuse; the OPTIONS reaches the application.
  peer_.SendTo(agent_->port(), Raw(opt, {Via("timer"), "From: <sip:bob@127.0.0.1>;tag=t1", "To: <sip:alice@127.0.0.1>",
                                         "Call-ID: refuse-timer", "CSeq: 1 OPTIONS", "Require: timer",
                                         "Content-Length: 0"}));
  sipua_event *options = WaitEvent({SIPUA_EVENT_OUTCALL_REQUEST}, 5000);
  ASSERT_NE(options, nullptr);
  sipua_event_free(options);

  // After all of that a normal call still works.
  peer_.SendTo(agent_->port(), Invite("refuse-normal", "normal"));
  sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_NEW}, 5000);
  ASSERT_NE(je, nullptr);
  int tid = je->tr_id;
  sipua_event_free(je);
  ASSERT_EQ(Locked([&] {
              osip_message_t *ok = nullptr;
              int i = sipua_call_build_answer(tid, 200, &ok);
              if (i != 0) return i;
              osip_message_set_body(ok, kSdp, strlen(kSdp));
              osip_message_set_content_type(ok, "application/sdp");
              return sipua_call_send_answer(tid, 200, ok);
            }),
            0);
  EXPECT_EQ(StatusOf(inbox_.Final("refuse-normal", "INVITE")), 200);
  EXPECT_EQ(CountCalls(), 1);
}

// An INVITE whose multipart body names no boundary cannot be read: it is answered 400 (its
// retransmission too) and never reaches the application; the same INVITE with a boundary is a call.
TEST_F(SipuaRefusal, MultipartBodyWithoutBoundaryIsRefused) {
  const std::string part = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + std::string(kSdp) + "\r\n--b1--\r\n";
  auto invite = [&](const std::string &call_id, const std::string &content_type) {
    return "INVITE " + Uri() + " SIP/2.0\r\n" + Via(call_id) + "\r\nFrom: <sip:bob@127.0.0.1>;tag=t-" + call_id +
           "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " + call_id + "\r\nCSeq: 1 INVITE\r\n" + Contact() +
           "\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n" +
           part;
  };
  const std::string bad = invite("no-boundary", "multipart/mixed");
  peer_.SendTo(agent_->port(), bad);
  std::string answer = inbox_.Final("no-boundary", "INVITE");
  EXPECT_EQ(StatusOf(answer), 400) << answer;
  peer_.SendTo(agent_->port(), bad);
  answer = inbox_.Final("no-boundary", "INVITE");
  EXPECT_EQ(StatusOf(answer), 400) << answer;
  EXPECT_EQ(CountCalls(), 0);
  EXPECT_FALSE(Has(DrainEvents(), SIPUA_EVENT_CALL_NEW));

  peer_.SendTo(agent_->port(), invite("with-boundary", "multipart/mixed;boundary=b1"));
  sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_NEW}, 5000);
  ASSERT_NE(je, nullptr);
  sdp_message_t *sdp = sipua_message_sdp_get(je->request);
  EXPECT_NE(sdp, nullptr);
  if (sdp != nullptr) sdp_message_free(sdp);
  sipua_event_free(je);
  EXPECT_EQ(CountCalls(), 1);
}

TEST_F(SipuaRefusal, AMergedRequestIsRefusedWithLoopDetected) {
  // The INVITE arrives, then again by another path (same Call-ID, From tag and CSeq, another
  // branch): 482, and still one call.
  peer_.SendTo(agent_->port(), Invite("merged", "path1"));
  sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_NEW}, 5000);
  ASSERT_NE(je, nullptr);
  int tid = je->tr_id;
  sipua_event_free(je);
  peer_.SendTo(agent_->port(), Invite("merged", "path2"));
  std::string merged = inbox_.Final("merged", "INVITE");
  EXPECT_EQ(StatusOf(merged), 482) << merged;
  EXPECT_NE(HeaderOf(merged, "Via").find("path2"), std::string::npos) << merged;
  EXPECT_EQ(CountCalls(), 1);

  // Once the first copy is answered, a copy by a third path is still the same request.
  ASSERT_EQ(Locked([&] { return sipua_call_send_answer(tid, 486, nullptr); }), 0);
  EXPECT_EQ(StatusOf(inbox_.Final("merged", "INVITE")), 486);
  peer_.SendTo(agent_->port(), Invite("merged", "path3"));
  EXPECT_EQ(StatusOf(inbox_.Final("merged", "INVITE")), 482);
  EXPECT_FALSE(Has(DrainEvents(), SIPUA_EVENT_CALL_NEW));

  // The same Call-ID with a higher CSeq is a new request, not a merged one.
  peer_.SendTo(agent_->port(), Invite("merged", "path4", 2));
  sipua_event *again = WaitEvent({SIPUA_EVENT_CALL_NEW}, 5000);
  ASSERT_NE(again, nullptr);
  sipua_event_free(again);

  // Branches without the RFC 3261 prefix are merged by the same fields.
  peer_.SendTo(agent_->port(), Invite("merged-old", "old-path1"));
  sipua_event *old = WaitEvent({SIPUA_EVENT_CALL_NEW}, 5000);
  ASSERT_NE(old, nullptr);
  sipua_event_free(old);
  peer_.SendTo(agent_->port(), Invite("merged-old", "old-path2"));
  std::string old_merged = inbox_.Final("merged-old", "INVITE");
  EXPECT_EQ(StatusOf(old_merged), 482) << old_merged;
  EXPECT_NE(HeaderOf(old_merged, "Via").find("old-path2"), std::string::npos) << old_merged;
}

// The race between the peer's CANCEL and the application's 200, in every order the two can take
// inside the agent. The CANCEL is dispatched on the test thread with the UA lock held, as the
// worker does, so the orders in which the worker has not yet sent the queued answer are exact.
class SipuaCancelRace : public SipuaRefusal {
 protected:
  void SetUp() override {
    SipuaRefusal::SetUp();
    call_id_ = "race-" + std::to_string(peer_.port());
    peer_.SendTo(agent_->port(), Invite(call_id_, "inv"));
    sipua_event *je = WaitEvent({SIPUA_EVENT_CALL_NEW}, 5000);
    ASSERT_NE(je, nullptr);
    tid_ = je->tr_id;
    sipua_event_free(je);
  }

  std::string Cancel() const {
    return Raw("CANCEL " + Uri() + " SIP/2.0",
               {Via("inv"), "From: <sip:bob@127.0.0.1>;tag=bob-" + call_id_, "To: <sip:alice@127.0.0.1>",
                "Call-ID: " + call_id_, "CSeq: 1 CANCEL", "Content-Length: 0"});
  }

  // The application's 200 with an SDP body, under the UA lock the caller holds.
  int AnswerLocked() {
    osip_message_t *ok = nullptr;
    int i = sipua_call_build_answer(tid_, 200, &ok);
    if (i != 0) return i;
    osip_message_set_body(ok, kSdp, strlen(kSdp));
    osip_message_set_content_type(ok, "application/sdp");
    return sipua_call_send_answer(tid_, 200, ok);
  }

  // Hands the CANCEL to the dispatch as the network entry does; the caller holds the UA lock.
  void DispatchCancelLocked() {
    std::string text = Cancel();
    auto *evt = static_cast<osip_event_t *>(osip_malloc(sizeof(osip_event_t)));
    memset(evt, 0, sizeof *evt);
    ASSERT_EQ(osip_message_init(&evt->sip), 0);
    ASSERT_EQ(osip_message_parse(evt->sip, text.c_str(), text.size()), 0);
    evt->type = RCV_REQUEST;
    osip_message_fix_last_via_header(evt->sip, "127.0.0.1", peer_.port());
    ASSERT_NE(osip_find_transaction_and_add_event(sipua_ctx.engine, evt), 0);
    sipua_request_dispatch(evt, -1);
  }

  // What the peer got for its INVITE and its CANCEL, and whether the application was told the
  // call was cancelled; they must agree.
  void ExpectAgreement(int invite_status, int cancel_status) {
    std::string cancel_answer = inbox_.Final(call_id_, "CANCEL");
    EXPECT_EQ(StatusOf(cancel_answer), cancel_status) << cancel_answer;
    std::string invite_answer = invite_answer_.empty() ? inbox_.Final(call_id_, "INVITE") : invite_answer_;
    EXPECT_EQ(StatusOf(invite_answer), invite_status) << invite_answer;
    // The cancelled call is reported while the CANCEL's request is taken, before its answer leaves.
    std::vector<int> seen = DrainEvents();
    EXPECT_EQ(Has(seen, SIPUA_EVENT_CALL_CANCELLED), invite_status == 487);
  }

  std::string call_id_;
  std::string invite_answer_;
  int tid_ = 0;
};

TEST_F(SipuaCancelRace, CancelBeforeTheAnswerWinsAndTheAnswerIsRefused) {
  peer_.SendTo(agent_->port(), Cancel());
  invite_answer_ = inbox_.Final(call_id_, "INVITE");
  EXPECT_EQ(Locked([&] { return AnswerLocked(); }), SIPUA_WRONG_STATE);
  ExpectAgreement(487, 200);
}

TEST_F(SipuaCancelRace, CancelTakenJustBeforeTheQueuedAnswerWins) {
  // The CANCEL is dispatched, then the application answers before the worker runs the INVITE.
  int answered = Locked([&] {
    DispatchCancelLocked();
    return AnswerLocked();
  });
  EXPECT_EQ(answered, SIPUA_WRONG_STATE);
  ExpectAgreement(487, 200);
}

TEST_F(SipuaCancelRace, AnswerQueuedJustBeforeTheCancelWins) {
  // The application's 200 is queued but not sent yet when the CANCEL is dispatched.
  int answered = Locked([&] {
    int i = AnswerLocked();
    DispatchCancelLocked();
    return i;
  });
  EXPECT_EQ(answered, 0);
  ExpectAgreement(200, 481);
  EXPECT_EQ(CountCalls(), 1);
}

TEST_F(SipuaCancelRace, CancelAfterTheAnswerLeftChangesNothing) {
  ASSERT_EQ(Locked([&] { return AnswerLocked(); }), 0);
  invite_answer_ = inbox_.Final(call_id_, "INVITE");
  peer_.SendTo(agent_->port(), Cancel());
  ExpectAgreement(200, 481);
}

}  // namespace
