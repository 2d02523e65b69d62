// The signalling layer against a hand-played UDP peer: incoming calls, answers and refusals,
// requests in and out of dialogs, Replaces, re-INVITEs, URI headers and the REGISTER contact check.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core_test_support.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/sipua/sipua.h"
#include "sig_layer_support.h"
#include "sipua_test_support.h"

using namespace sigtest;
using sipua_test::RawPeer;

namespace {

constexpr int kWait = 10000;

// Pumps the layer while waiting for a datagram starting with |start| (provisional answers are
// skipped when |start| is "SIP/2.0 " and skip_1xx is set).
std::string Expect(LayerFixture& f, RawPeer& peer, const std::string& start, bool skip_1xx = true, int timeout_ms = kWait) {
  // Datagrams that do not match are read and dropped, so a test must expect messages in the order
  // in which they arrive. An empty string means that time ran out, which the tests also use to
  // show that nothing came.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    sig_pump_events(f.layer());
    std::string m = peer.Receive(5);
    if (m.empty() || m.rfind(start, 0) != 0) continue;
    // StatusOf gives 0 for a request, so only provisional answers such as 100 or 180 are skipped
    // here. Final answers and requests pass.
    if (skip_1xx && StatusOf(m) > 0 && StatusOf(m) < 200) continue;
    return m;
  }
  return "";
}

// An incoming call from the raw peer taken into an op (slot 0) and answered 200 with our answer,
// then acknowledged (slot 3). The op and the to-tag out.
struct Established {
  SigOp* op = nullptr;
  std::string to_tag;
  std::string answer;
};

Established Establish(LayerFixture& f, RawPeer& peer, const std::string& call_id, const std::string& from_tag = "ft1") {
  Established e;
  // The peer offers PCMU on port 40000 and PCMA beside it. Our side has PCMU only, on port 41000,
  // so the tests can tell the two descriptions apart by port.
  peer.SendTo(f.port(), Request("INVITE", f.port(), peer.port(), call_id, 1, "", PcmuSdp(40000), "application/sdp", from_tag));
  // Searches from the start of the record, so this helper is meant for the first call of a
  // fixture; with a second one it would find the first call's entry again. When no call arrives,
  // op stays null and the caller must check it.
  int i = f.WaitSlot(0, kWait);
  if (i < 0) return e;
  e.op = f.core().calls[i].op;
  SigMediaDesc* local = LayerFixture::PcmuMedia(41000);
  sig_call_set_local_media(e.op, local);
  sig_media_desc_unref(local);
  sig_call_compute_final_media(e.op);
  EXPECT_EQ(sig_call_accept(e.op), 0);
  e.answer = Expect(f, peer, "SIP/2.0 200");
  e.to_tag = ToTag(e.answer);
  // The ACK of a 200 carries the CSeq number of its INVITE, here 1, and the to-tag the layer has
  // just assigned. Without that tag it would not belong to the dialog.
  peer.SendTo(f.port(), Request("ACK", f.port(), peer.port(), call_id, 1, "", "", "", from_tag, e.to_tag));
  EXPECT_GE(f.WaitSlot(3, kWait), 0);
  return e;
}

// A UDP socket bound to another loopback address (127.0.0.2).
class ForeignPeer {
 public:
  int port() const { return sock_.port(); }
  void SendTo(int port, const std::string& text) {
    sockaddr_in sa = sipua_test::Loopback(port);
    sendto(sock_.fd(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  std::string Receive(LayerFixture& f, int timeout_ms = kWait) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      sig_pump_events(f.layer());
      fd_set rd;
      FD_ZERO(&rd);
      FD_SET(sock_.fd(), &rd);
      // Waits at most 5 ms for a datagram, so that the layer is pumped often enough to produce the
      // answer that is awaited here.
      timeval tv{0, 5000};
      if (select(sock_.fd() + 1, &rd, nullptr, nullptr, &tv) <= 0) continue;
      // Larger than any UDP payload, so a message is never cut off.
      std::string buf(65536, '\0');
      ssize_t n = recv(sock_.fd(), buf.data(), buf.size(), 0);
      if (n > 0) return buf.substr(0, static_cast<size_t>(n));
    }
    return "";
  }

 private:
  coretest::UdpSocket sock_{"127.0.0.2"};
};

// The caller frees the returned message with osip_message_free. If the text cannot be parsed the
// message is freed here and null is returned.
osip_message_t* Parse(const std::string& text) {
  parser_init();
  osip_message_t* m = nullptr;
  osip_message_init(&m);
  if (osip_message_parse(m, text.data(), text.size()) != 0) {
    osip_message_free(m);
    return nullptr;
  }
  return m;
}

}  // namespace

TEST(SigLayerOps, FixedTextsAndPlus86) {
  EXPECT_EQ(strlen(SIG_VFU_DOCUMENT), 185u);
  struct Case {
    const char* to;
    int flag;
  } cases[] = {{"<sip:+8613800000000@example.com>", 1},
               {"<sip:+8513800000000@example.com>", 0},
               {"<sip:008613800000000@example.com>", 0},
               {"<sip:example.com>", 0}};
  // Only the To header changes from row to row. The flag needs a user part that starts with "+86":
  // "+85", the dialled form "0086" and an address without a user part all give 0.
  for (auto& c : cases) {
    std::string text = std::string("OPTIONS sip:x@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n") +
                       "From: <sip:alice@example.com>;tag=1\r\nTo: " + c.to +
                       "\r\nCall-ID: a\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    osip_message_t* m = Parse(text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sig_is_plus86(m), c.flag) << c.to;
    osip_message_free(m);
  }
}

TEST(SigLayerOps, EmptySlotsGetNoopExceptPictureUpdate) {
  LayerFixture f;
  SigCallbacks empty{};
  sig_layer_set_callbacks(f.layer(), &empty);
  // The slots have different signatures, so they are cast to one plain function type before they
  // are compared with sig_noop.
  EXPECT_EQ(reinterpret_cast<void (*)()>(f.layer()->callbacks.on_incoming_call), sig_noop);
  EXPECT_EQ(reinterpret_cast<void (*)()>(f.layer()->callbacks.on_options_reply), sig_noop);
  // This one slot stays null instead of getting the no-op.
  EXPECT_EQ(f.layer()->callbacks.on_picture_update_request, nullptr);
  EXPECT_EQ(sig_layer_listen(f.layer(), "127.0.0.1", 0, SigTransportUDP, 1), -1);
  SigOp* op = f.NewOp();
  sig_authenticate(op, nullptr);  // no pending event: nothing happens
  EXPECT_EQ(op->auth_info, nullptr);
}

// An incoming call answered with our SDP, acknowledged, then ended by the peer's BYE.
TEST(SigLayerCall, IncomingAnswerAckBye) {
  LayerFixture f;
  RawPeer peer;
  Established e = Establish(f, peer, "call-in-1");
  ASSERT_NE(e.op, nullptr);
  // Port 41000 comes from the local media in Establish, which shows that the 200 carries our
  // description and not the peer's 40000.
  EXPECT_NE(e.answer.find("m=audio 41000 RTP/AVP 0"), std::string::npos) << e.answer;
  // The origin is the address the INVITE came from, without the user part "peer" of its From
  // header.
  EXPECT_EQ(std::string(e.op->origin), "sip:127.0.0.1:" + std::to_string(peer.port()));
  // The BYE stays in the dialog: same Call-ID, the peer's own tag, the layer's to-tag, and a CSeq
  // above the INVITE's 1.
  peer.SendTo(f.port(), Request("BYE", f.port(), peer.port(), "call-in-1", 2, "", "", "", "ft1", e.to_tag));
  int i = f.WaitSlot(5, kWait);
  ASSERT_GE(i, 0);
  EXPECT_NE(f.core().calls[i].t1.find("sip:peer@127.0.0.1"), std::string::npos);
  // The answer to the BYE may have been sent while slot 5 was awaited. It then waits in the peer's
  // socket until it is read here.
  EXPECT_EQ(StatusOf(Expect(f, peer, "SIP/2.0 ")), 200);
}

// sig_call_decline: each reason gives its status; busy sends no BYE afterwards.
TEST(SigLayerCall, DeclineTable) {
  // A redirect depends on its target: a SIP address gives 302 with that address in the answer, any
  // other text gives 380. A status of -1 marks a row whose exact code is left open, and any final
  // answer from 400 on will do.
  struct Case {
    SigReason reason;
    const char* redirect;
    int status;
    const char* contact;
  } cases[] = {
      {SigReasonBusy, nullptr, 486, nullptr},
      {SigReasonTemporarilyUnavailable, nullptr, 480, nullptr},
      {SigReasonDoNotDisturb, nullptr, 600, nullptr},
      {SigReasonMedia, nullptr, 415, nullptr},
      {SigReasonRedirect, "sip:other@127.0.0.1", 302, "sip:other@127.0.0.1"},
      {SigReasonRedirect, "voicemail", 380, nullptr},
      {SigReasonDeclined, nullptr, -1, nullptr},
  };
  LayerFixture f;
  RawPeer peer;
  int n = 0;
  for (auto& c : cases) {
    // Each row uses its own Call-ID, decline-0, decline-1 and so on, so that its INVITE is a new
    // call. The record is searched from its size before the INVITE.
    std::string cid = "decline-" + std::to_string(n++);
    size_t from = f.core().calls.size();
    peer.SendTo(f.port(), Request("INVITE", f.port(), peer.port(), cid, 1, "", PcmuSdp(40000), "application/sdp"));
    int i = f.WaitSlot(0, kWait, from);
    ASSERT_GE(i, 0);
    EXPECT_EQ(sig_call_decline(f.core().calls[i].op, c.reason, c.redirect), 0);
    std::string answer = Expect(f, peer, "SIP/2.0 ");
    if (c.status > 0) {
      EXPECT_EQ(StatusOf(answer), c.status) << cid;
    } else {
      EXPECT_GE(StatusOf(answer), 400) << cid;  // the call ends: the user agent refuses it
    }
    // Rows without an expected contact leave this check out.
    if (c.contact != nullptr) {
      EXPECT_NE(answer.find(c.contact), std::string::npos) << answer;
    }
  }
  // No BYE ever follows a refusal.
  EXPECT_EQ(Expect(f, peer, "BYE", false, 300), "");
}

// Requests inside the dialog of a confirmed call: slots raised and final answers.
TEST(SigLayerRequests, InDialogTable) {
  LayerFixture f;
  RawPeer peer;
  Established e = Establish(f, peer, "dlg-1");
  ASSERT_NE(e.op, nullptr);
  // A slot of -1 means that the row checks only the status. The digit is found whatever the case
  // of "signal" and the spaces around "=", and an empty body is accepted but gives no digit. In
  // the last REFER row the header part after "?" must not reach the core, which is why the
  // expected address ends before it.
  struct Case {
    const char* method;
    std::string headers, body, ctype;
    int status;
    int slot;
    std::string t1;
  } cases[] = {
      {"INFO", "", "Signal = 9\r\nDuration=250\r\n", "application/dtmf-relay", 200, 13, ""},
      {"INFO", "", "signal=#\r\n", "application/dtmf-relay", 200, 13, ""},
      {"INFO", "", "", "application/dtmf-relay", 200, -1, ""},
      {"INFO", "", "<media_control/>", "application/media_control+xml", 501, -1, ""},
      {"INFO", "", "<picture_fast_update/>", "application/media_control+xml", 200, 12, ""},
      {"INFO", "", "x", "application/other", 501, -1, ""},
      {"MESSAGE", "", "hello", "text/plain", 200, 15, ""},
      {"NOTIFY", "Event: talk\r\n", "", "", 200, 16, ""},
      {"OPTIONS", "", "", "", 200, -1, ""},
      {"UPDATE", "", "", "", 200, -1, ""},
      {"PUBLISH", "", "", "", 501, -1, ""},
      {"REFER", "", "", "", 400, -1, ""},
      {"REFER", "Refer-To: <sip:carol@127.0.0.1?Route=%3Csip:evil%3E>\r\n", "", "", 202, 14, "sip:carol@127.0.0.1"},
  };
  // The INVITE used CSeq 1, so the requests start at 2 and count up by one. A number that did not
  // rise would be out of order in the dialog.
  int cseq = 2;
  for (auto& c : cases) {
    // Several rows raise the same slot, such as 13 for both digits, so each row only searches the
    // entries that came after its own request.
    size_t from = f.core().calls.size();
    peer.SendTo(f.port(), Request(c.method, f.port(), peer.port(), "dlg-1", cseq++, c.headers, c.body, c.ctype, "ft1", e.to_tag));
    std::string answer = Expect(f, peer, "SIP/2.0 ");
    EXPECT_EQ(StatusOf(answer), c.status) << c.method << " " << c.body;
    if (c.slot >= 0) {
      int i = f.WaitSlot(c.slot, kWait, from);
      ASSERT_GE(i, 0) << c.method;
      if (!c.t1.empty()) {
        // The core gets the address in angle brackets, without the URI headers the peer added.
        EXPECT_EQ(f.core().calls[i].t1, "<" + c.t1 + ">");
      }
    }
    if (std::string(c.method) == "OPTIONS") {
      EXPECT_NE(answer.find("INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE, SUBSCRIBE, NOTIFY, INFO"), std::string::npos);
    }
  }
  std::vector<char> digits;
  for (auto& c : f.core().calls) {
    // Collects the digits of the whole test in the order they came. The result must be exactly
    // "9#", which also proves that the INFO with the empty body raised no digit.
    if (c.slot == 13) digits.push_back(static_cast<char>(c.a));
  }
  EXPECT_EQ(std::string(digits.begin(), digits.end()), "9#");
  // The core refuses a transfer: 603.
  f.core().refuse_refer = true;
  // Same kind of request as the last row of the table, but now the fake core refuses it in slot
  // 14, which turns the 202 into a 603.
  peer.SendTo(f.port(), Request("REFER", f.port(), peer.port(), "dlg-1", cseq++, "Refer-To: <sip:dave@127.0.0.1>\r\n", "", "",
                                "ft1", e.to_tag));
  EXPECT_EQ(StatusOf(Expect(f, peer, "SIP/2.0 ")), 603);
}

// Requests outside any dialog, the local WAKEUP and the forged one from another address.
TEST(SigLayerRequests, OutOfDialogTable) {
  LayerFixture f;
  RawPeer peer;
  // Each request here has a Call-ID of its own and no to-tag, so none of them belongs to a dialog.
  peer.SendTo(f.port(), Request("OPTIONS", f.port(), peer.port(), "ood-1", 1));
  std::string ok = Expect(f, peer, "SIP/2.0 ");
  EXPECT_EQ(StatusOf(ok), 200);
  EXPECT_NE(ok.find("Accept: application/sdp"), std::string::npos);
  peer.SendTo(f.port(), Request("MESSAGE", f.port(), peer.port(), "ood-2", 1, "", "hi there", "text/plain"));
  EXPECT_EQ(StatusOf(Expect(f, peer, "SIP/2.0 ")), 200);
  int i = f.WaitSlot(15, kWait);
  ASSERT_GE(i, 0);
  // Slot 15 records the sender in t1 and the message body in t2.
  EXPECT_EQ(f.core().calls[i].t2, "hi there");
  peer.SendTo(f.port(), Request("WAKEUP", f.port(), peer.port(), "ood-3", 1));
  EXPECT_EQ(StatusOf(Expect(f, peer, "SIP/2.0 ")), 200);
  EXPECT_GE(f.WaitSlot(20, kWait), 0);
  // A method the layer does not know is answered with 501, the same status the foreign WAKEUP gets
  // further down.
  peer.SendTo(f.port(), Request("FOO", f.port(), peer.port(), "ood-4", 1));
  EXPECT_EQ(StatusOf(Expect(f, peer, "SIP/2.0 ")), 501);
  // A REFER from the local host reaches slot 14 without op.
  peer.SendTo(f.port(), Request("REFER", f.port(), peer.port(), "ood-7", 1, "Refer-To: <sip:x@127.0.0.1>\r\n"));
  EXPECT_EQ(StatusOf(Expect(f, peer, "SIP/2.0 ")), 202);
  i = f.WaitSlot(14, kWait);
  ASSERT_GE(i, 0);
  // With no dialog there is no call to hand over, so the core sees a null op and must cope with
  // it.
  EXPECT_EQ(f.core().calls[i].op, nullptr);
  EXPECT_EQ(f.core().calls[i].t1, "<sip:x@127.0.0.1>");

  // From 127.0.0.2 with a Via that claims 127.0.0.1: the user agent marks the real source.
  ForeignPeer foreign;
  foreign.SendTo(f.port(), Request("WAKEUP", f.port(), foreign.port(), "ood-5", 1));
  EXPECT_EQ(StatusOf(foreign.Receive(f)), 501);
  foreign.SendTo(f.port(), Request("REFER", f.port(), foreign.port(), "ood-6", 1, "Refer-To: <sip:x@127.0.0.1>\r\n"));
  EXPECT_EQ(StatusOf(foreign.Receive(f)), 403);
  // Both counts are still 1 from the local requests above, so the refused ones never reached the
  // core.
  EXPECT_EQ(f.Count(20), 1);
  EXPECT_EQ(f.Count(14), 1);
}

TEST(SigLayerRequests, RequestIsLocal) {
  struct Case {
    const char* via;
    int local;
  } cases[] = {{"127.0.0.1:5070", 1},
               {"127.0.0.1:5070;received=127.0.0.1", 1},
               {"127.0.0.1:5070;received=127.0.0.2", 0},
               {"10.0.0.1:5070", 0}};
  for (auto& c : cases) {
    std::string text = std::string("WAKEUP sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP ") + c.via +
                       ";branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:x@y>\r\nCall-ID: a\r\nCSeq: 1 WAKEUP\r\n"
                       "Content-Length: 0\r\n\r\n";
    osip_message_t* m = Parse(text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sig_request_is_local(m), c.local) << c.via;
    osip_message_free(m);
  }
}

// Replaces: unknown dialog 481, a stranger 403, the remote party reaches slot 0.
TEST(SigLayerCall, ReplacesChecked) {
  LayerFixture f;
  RawPeer peer;
  Established e = Establish(f, peer, "rep-1", "remote-tag");
  ASSERT_NE(e.op, nullptr);
  // Names the established dialog by its Call-ID and both tags. The INVITEs rep-3 and rep-4 send
  // this same header and differ in who the caller is, so knowing the dialog is not enough to
  // replace it.
  std::string good = "Replaces: rep-1;to-tag=remote-tag;from-tag=" + e.to_tag + "\r\n";
  std::string stranger_from = "<sip:mallory@127.0.0.1>";
  size_t from = f.core().calls.size();
  peer.SendTo(f.port(), Request("INVITE", f.port(), peer.port(), "rep-2", 1, "Replaces: nope;to-tag=a;from-tag=b\r\n",
                                PcmuSdp(40000), "application/sdp"));
  EXPECT_EQ(StatusOf(Expect(f, peer, "SIP/2.0 ")), 481);
  std::string stranger = Request("INVITE", f.port(), peer.port(), "rep-3", 1, good, PcmuSdp(40000), "application/sdp");
  // Swaps only the address in the From header. The search text ends before ";tag=", so the tag and
  // the rest of the request stay valid.
  stranger.replace(stranger.find("From: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) + ">"),
                   std::string("From: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) + ">").size(),
                   "From: " + stranger_from);
  peer.SendTo(f.port(), stranger);
  EXPECT_EQ(StatusOf(Expect(f, peer, "SIP/2.0 ")), 403);
  // The start index was taken before both refused INVITEs, so this covers the 481 and the 403
  // alike.
  EXPECT_EQ(f.WaitSlot(0, 200, from), -1);
  peer.SendTo(f.port(), Request("INVITE", f.port(), peer.port(), "rep-4", 1, good, PcmuSdp(40000), "application/sdp"));
  int i = f.WaitSlot(0, kWait, from);
  ASSERT_GE(i, 0);
  // The new call points to the op it is to replace. The old op is still there, and taking it down
  // is left to the core.
  EXPECT_EQ(sig_call_get_replaces(f.core().calls[i].op), e.op);
}

// A re-INVITE without SDP is answered with our offer; slot 4 only when the ACK carries SDP.
TEST(SigLayerCall, ReinviteWithoutSdp) {
  LayerFixture f;
  RawPeer peer;
  Established e = Establish(f, peer, "reinv-1");
  ASSERT_NE(e.op, nullptr);
  peer.SendTo(f.port(), Request("INVITE", f.port(), peer.port(), "reinv-1", 2, "", "", "", "ft1", e.to_tag));
  std::string ok = Expect(f, peer, "SIP/2.0 200");
  // The request had no SDP, so the 200 has to carry the offer: our local description with port
  // 41000.
  EXPECT_NE(ok.find("m=audio 41000"), std::string::npos);
  // Taken after the first 200, so that the slot 3 entry recorded by Establish is not mistaken for
  // a new one.
  size_t from = f.core().calls.size();
  peer.SendTo(f.port(), Request("ACK", f.port(), peer.port(), "reinv-1", 2, "", "", "", "ft1", e.to_tag));
  // Gives an unwanted callback 300 ms to show up, so the two short searches below can prove that
  // neither slot 4 nor slot 3 was raised.
  f.PumpFor(300);
  EXPECT_EQ(f.WaitSlot(4, 10, from), -1);
  EXPECT_EQ(f.WaitSlot(3, 10, from), -1);
  peer.SendTo(f.port(), Request("INVITE", f.port(), peer.port(), "reinv-1", 3, "", "", "", "ft1", e.to_tag));
  // This 200 has to be read before the ACK goes out. Left in the socket, it would also be taken
  // for the answer to the next re-INVITE, where 488 is expected.
  Expect(f, peer, "SIP/2.0 200");
  // The peer's answer to our offer comes in the ACK here, which is what raises slot 4. The
  // previous ACK was empty and raised nothing.
  peer.SendTo(f.port(), Request("ACK", f.port(), peer.port(), "reinv-1", 3, "", PcmuSdp(40002), "application/sdp", "ft1", e.to_tag));
  EXPECT_GE(f.WaitSlot(4, kWait, from), 0);
  // A re-INVITE with an offer the core cannot take: 488, the call stays.
  peer.SendTo(f.port(), Request("INVITE", f.port(), peer.port(), "reinv-1", 4, "", PcmuSdp(40004), "application/sdp", "ft1", e.to_tag));
  // The start index is the size of the record before this wait begins to pump, so the slot 4 entry
  // of the ACK above does not count.
  ASSERT_GE(f.WaitSlot(4, kWait, f.core().calls.size()), 0);
  // The same reason gives 415 for a new call, as in the decline table, but 488 inside an
  // established one. Here only the change is refused, so no BYE may follow.
  EXPECT_EQ(sig_call_decline(e.op, SigReasonMedia, nullptr), 0);
  EXPECT_EQ(StatusOf(Expect(f, peer, "SIP/2.0 ")), 488);
  EXPECT_EQ(Expect(f, peer, "BYE", false, 300), "");
}

// URI headers of the destination: kept when the application gave it, removed otherwise.
TEST(SigLayerCall, UriHeadersOnlyFromTheApplication) {
  LayerFixture f;
  RawPeer peer;
  // Both calls use this same destination, so the difference in the INVITEs comes only from the
  // flag set on the second op.
  std::string to = "<sip:bob@127.0.0.1:" + std::to_string(peer.port()) + "?Subject=evil-subject>";
  SigOp* app = f.NewOp();
  ASSERT_EQ(sig_call(app, "<sip:us@127.0.0.1>", to.c_str(), nullptr), 0);
  std::string inv = Expect(f, peer, "INVITE", false);
  EXPECT_NE(inv.find("evil-subject"), std::string::npos) << inv;
  SigOp* enum_op = f.NewOp();
  // Must be set before sig_call, which takes the destination in and builds the INVITE.
  sig_op_set_destination_untrusted(enum_op, 1);
  ASSERT_EQ(sig_call(enum_op, "<sip:us@127.0.0.1>", to.c_str(), nullptr), 0);
  std::string inv2;
  // The first INVITE is never answered, so it is sent again over UDP and may arrive ahead of the
  // second one. Up to five INVITEs are read; a copy of the first is skipped, and the loop ends at
  // one whose first 200 characters differ.
  for (int k = 0; k < 5 && (inv2.empty() || inv2 == inv || inv2.find(enum_op->from) == std::string::npos); ++k) {
    inv2 = Expect(f, peer, "INVITE", false);
    if (inv2.find("Call-ID") != std::string::npos && inv2.substr(0, 200) != inv.substr(0, 200)) break;
  }
  EXPECT_EQ(inv2.find("evil-subject"), std::string::npos) << inv2;
  // With the URI header removed, the INVITE carries the layer's default subject.
  EXPECT_NE(inv2.find("Subject: Phone call"), std::string::npos) << inv2;
}

// A registrar that saw another address: one corrected REGISTER, no slot 10 for the first answer;
// 606 rewrites the Via too; 403 reports failure/forbidden.
TEST(SigLayerRegister, ContactCheck) {
  LayerFixture f;
  RawPeer registrar;
  // Plays the registrar: Via, From, To, Call-ID and CSeq are copied from the request so that the
  // user agent can match the answer to it. The extra parameters on the Via tell the client which
  // address its request seemed to come from.
  auto answer = [&](const std::string& reg, int status, const std::string& via_params) {
    std::string via = sipua_test::HeaderOf(reg, "Via");
    std::string r = "SIP/2.0 " + std::to_string(status) + (status == 200 ? " OK" : status == 403 ? " Forbidden" : " Not Acceptable") + "\r\n";
    r += "Via: " + via + via_params + "\r\n";
    r += "From: " + sipua_test::HeaderOf(reg, "From") + "\r\n";
    r += "To: " + sipua_test::HeaderOf(reg, "To") + ";tag=reg\r\n";
    r += "Call-ID: " + sipua_test::HeaderOf(reg, "Call-ID") + "\r\n";
    r += "CSeq: " + sipua_test::HeaderOf(reg, "CSeq") + "\r\n";
    // Only a success confirms the contact, and it does so with the binding's lifetime of 60 s.
    if (status == 200) r += "Contact: " + sipua_test::HeaderOf(reg, "Contact") + ";expires=60\r\n";
    r += "Content-Length: 0\r\n\r\n";
    registrar.SendTo(f.port(), r);
  };
  SigOp* op = f.NewOp();
  std::string proxy = "sip:127.0.0.1:" + std::to_string(registrar.port());
  std::string contact = "<sip:us@127.0.0.1:" + std::to_string(f.port()) + ">";
  sig_op_set_contact(op, contact.c_str());
  ASSERT_EQ(sig_register(op, proxy.c_str(), "<sip:us@127.0.0.1>", 60), 0);
  std::string reg1 = Expect(f, registrar, "REGISTER", false);
  ASSERT_FALSE(reg1.empty());
  answer(reg1, 200, ";received=127.0.0.9;rport=5999");
  std::string reg2 = Expect(f, registrar, "REGISTER", false);
  ASSERT_FALSE(reg2.empty());
  // The host the registrar saw; the port is the user agent's own (it keeps its masquerade port).
  std::string c2 = sipua_test::HeaderOf(reg2, "Contact");
  size_t at = c2.find("127.0.0.9:");
  ASSERT_NE(at, std::string::npos) << reg2;
  std::string seen_port = c2.substr(at + 10, c2.find('>', at) - at - 10);
  EXPECT_EQ(f.Count(10), 0);
  // This answer confirms the very address in the new contact, so nothing is left to correct and
  // the success goes to the core, once.
  answer(reg2, 200, ";received=127.0.0.9;rport=" + seen_port);
  int i = f.WaitSlot(10, kWait);
  ASSERT_GE(i, 0);
  EXPECT_EQ(f.core().calls[i].a, 1);
  EXPECT_EQ(f.Count(10), 1);

  // 606 with another address: the corrected REGISTER's Via is rewritten too.
  SigOp* op2 = f.NewOp();
  // A new op starts again with the original contact, so the address is wrong once more and the
  // correction can be seen a second time.
  sig_op_set_contact(op2, contact.c_str());
  ASSERT_EQ(sig_register(op2, proxy.c_str(), "<sip:us2@127.0.0.1>", 60), 0);
  std::string r1 = Expect(f, registrar, "REGISTER", false);
  // Unlike the 200 above, a 606 is a refusal, yet it still leads to a corrected REGISTER and not
  // at once to slot 11.
  answer(r1, 606, ";received=127.0.0.8;rport=5888");
  std::string r2 = Expect(f, registrar, "REGISTER", false);
  EXPECT_NE(sipua_test::HeaderOf(r2, "Via").find("127.0.0.8"), std::string::npos) << r2;
  EXPECT_EQ(op2->via_fix, 1);
  // Only this refusal of the corrected request reaches the core, with the status phrase as its
  // text.
  answer(r2, 403, "");
  i = f.WaitSlot(11, kWait);
  ASSERT_GE(i, 0);
  EXPECT_EQ(f.core().calls[i].a, SigErrorFailure);
  EXPECT_EQ(f.core().calls[i].b, SigReasonForbidden);
  EXPECT_EQ(f.core().calls[i].t1, "Forbidden");
}

// A trace line ending in carriage return and line feed reaches the log handler without both.
TEST(SigLayerOps, TraceLineLosesItsLineEnd) {
  sipua_test::LogCapture log;
  sig_trace_to_log("dir/file.c", 12, 7, "hello trace\r\n");
  // The path is cut down to the file name, and the handler adds a single line feed of its own. A
  // carriage return left in the text would show up as "hello trace\r", and a line feed left in it
  // as a doubled line end.
  EXPECT_TRUE(log.Contains("|file.c:12| hello trace\n"));
  EXPECT_FALSE(log.Contains("hello trace\r"));
  EXPECT_FALSE(log.Contains("hello trace\n\n"));
}

// With a TLS listening port the Contact gets ";transport=tls" inside its angle brackets; a contact
// that already names it is left alone.
TEST(SigLayerCall, TlsContactParameterInsideBrackets) {
  LayerFixture f;
  RawPeer peer;
  // The other hooks stay null; only the TLS port is given. The fixture itself listens on UDP, so
  // the call still goes out that way.
  SigCoreHooks hooks{};
  hooks.get_tls_port = [](void*) { return 5061; };
  sig_layer_set_hooks(f.layer(), &hooks);
  std::string to = "<sip:bob@127.0.0.1:" + std::to_string(peer.port()) + ">";
  SigOp* op = f.NewOp();
  sig_op_set_contact(op, "<sip:us@127.0.0.1:5061>");
  ASSERT_EQ(sig_call(op, "<sip:us@127.0.0.1>", to.c_str(), nullptr), 0);
  // Inside the brackets the parameter belongs to the address, so whoever calls back uses TLS.
  // After the bracket it would be a parameter of the Contact header instead.
  EXPECT_STREQ(op->contact, "<sip:us@127.0.0.1:5061;transport=tls>");
  std::string inv = Expect(f, peer, "INVITE", false);
  EXPECT_NE(sipua_test::HeaderOf(inv, "Contact").find("5061;transport=tls>"), std::string::npos) << inv;
  SigOp* op2 = f.NewOp();
  sig_op_set_contact(op2, "<sip:us@127.0.0.1:5061;transport=tls>");
  ASSERT_EQ(sig_call(op2, "<sip:us@127.0.0.1>", to.c_str(), nullptr), 0);
  // The contact is unchanged after the call, so the parameter was not added a second time.
  EXPECT_STREQ(op2->contact, "<sip:us@127.0.0.1:5061;transport=tls>");
}
