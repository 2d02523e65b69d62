/*
 * Records what the signalling layer reports and gives the tests a running layer, media
 * descriptions and SIP texts. The callbacks are lambdas without captures, so they reach the record
 * through the global g_core, which the fixture points at its own FakeCore; only one fixture may
 * therefore live at a time. Each callback appends one entry, and the waits pump the layer and
 * search those entries from a given index. Ops made by the fixture or brought by incoming calls
 * are collected in the same core and released before the layer is destroyed.
 */
#include "sig_layer_support.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core_test_support.h"
#include "kwvoip/sipua/sipua.h"
#include "sipua_test_support.h"

namespace sigtest {

FakeCore* g_core = nullptr;

namespace {

void rec(int slot, SigOp* op, int a = 0, int b = 0, int code = 0, std::string t1 = "", std::string t2 = "") {
  if (g_core == nullptr) return;
  SlotCall c;
  c.slot = slot;
  c.op = op;
  c.a = a;
  c.b = b;
  c.code = code;
  c.t1 = std::move(t1);
  c.t2 = std::move(t2);
  g_core->calls.push_back(std::move(c));
}
// Building a std::string from a null pointer is undefined, so a missing text is recorded as an
// empty one.
std::string s(const char* t) { return t != nullptr ? t : ""; }

}  // namespace

SigCallbacks RecordingCallbacks() {
  // Members not set below stay null.
  SigCallbacks cb{};
  cb.on_incoming_call = [](SigOp* op) {
    // The fixture's destructor releases this op, so a test that only looks at an incoming call
    // needs no cleanup.
    if (g_core != nullptr) g_core->owned.push_back(op);
    rec(0, op);
  };
  cb.on_call_ringing = [](SigOp* op) { rec(1, op); };
  cb.on_call_answered = [](SigOp* op) { rec(2, op); };
  cb.on_call_ack = [](SigOp* op) { rec(3, op); };
  cb.on_call_update = [](SigOp* op) { rec(4, op); };
  cb.on_call_ended = [](SigOp* op, const char* from) { rec(5, op, 0, 0, 0, s(from)); };
  cb.on_call_failed = [](SigOp* op, SigError e, SigReason r, const char* d, int code) {
    rec(6, op, e, r, code, s(d));
  };
  cb.on_call_released = [](SigOp* op) { rec(7, op); };
  cb.on_auth_required = [](SigOp* op, const char* realm, const char* user) { rec(8, op, 0, 0, 0, s(realm), s(user)); };
  cb.on_auth_ok = [](SigOp* op, const char* realm, const char* user) { rec(9, op, 0, 0, 0, s(realm), s(user)); };
  cb.on_register_ok = [](SigOp* op, uint8_t registered) { rec(10, op, registered); };
  cb.on_register_failed = [](SigOp* op, SigError e, SigReason r, const char* d) { rec(11, op, e, r, 0, s(d)); };
  cb.on_picture_update_request = [](SigOp* op) { rec(12, op); };
  // The digit is kept as its character code, so '9' is recorded as 57 and a test has to cast it
  // back to char.
  cb.on_dtmf = [](SigOp* op, char digit) { rec(13, op, digit); };
  cb.on_refer = [](sip_signalling_layer* layer, SigOp* op, const char* to) {
    // The refusal is given inside the callback, while the layer is still handling the REFER. The
    // request is recorded in either case.
    if (g_core != nullptr && g_core->refuse_refer) sig_refer_refuse(layer);
    rec(14, op, 0, 0, 0, s(to));
  };
  cb.on_message_received = [](sip_signalling_layer*, const char* from, const char* body) {
    rec(15, nullptr, 0, 0, 0, s(from), s(body));
  };
  cb.on_notify_received = [](SigOp* op, const char* from, const char* event) { rec(16, op, 0, 0, 0, s(from), s(event)); };
  cb.on_wakeup = [](sip_signalling_layer*, const char* text) { rec(20, nullptr, 0, 0, 0, s(text)); };
  cb.on_options_reply = [](SigOp* op) { rec(21, op); };
  return cb;
}

LayerFixture::LayerFixture() {
  // Set before the callbacks are installed, so that no report is lost.
  g_core = &core_;
  layer_ = sig_layer_new();
  SigCallbacks cb = RecordingCallbacks();
  sig_layer_set_callbacks(layer_, &cb);
  const char probe[] = "127.0.0.1";
  sipua_context_lock();
  sipua_option_set(8, probe);
  sipua_context_unlock();
  // Port 0 lets the system pick a free port, which is read back from the user agent's UDP
  // transport on the next line.
  EXPECT_EQ(sig_layer_listen(layer_, "127.0.0.1", 0, SigTransportUDP, 0), 0);
  port_ = sipua_udp.port;
}

LayerFixture::~LayerFixture() {
  // Ops belong to the layer and must go before it. g_core is cleared last, so that callbacks
  // raised during the teardown still find their record.
  for (SigOp* op : core_.owned) sig_op_release(op);
  sig_layer_destroy(layer_);
  g_core = nullptr;
}

int LayerFixture::WaitSlot(int slot, int timeout_ms, size_t from) { return Wait(slot, timeout_ms, from, false); }

int LayerFixture::WaitSlotAgingWaits(int slot, int timeout_ms, size_t from) {
  return Wait(slot, timeout_ms, from, true);
}

// Each pass pumps first, then searches, and looks at the clock last, so even a timeout of 0 pumps
// and searches once. It returns the first match at or after "from"; a start beyond the end of the
// record just waits for new entries.
int LayerFixture::Wait(int slot, int timeout_ms, size_t from, bool age_waits) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (age_waits) sipua_test::ExpireTransactionTimers();
    sig_pump_events(layer_);
    for (size_t i = from; i < core_.calls.size(); ++i) {
      if (core_.calls[i].slot == slot) return static_cast<int>(i);
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// No callback records slot -100, so the wait never finds it and pumps for the whole time.
void LayerFixture::PumpFor(int ms) { WaitSlot(-100, ms); }

int LayerFixture::Count(int slot) const {
  int n = 0;
  for (auto& c : core_.calls) n += c.slot == slot;
  return n;
}

SigOp* LayerFixture::NewOp() {
  SigOp* op = sig_op_new(layer_);
  sig_op_set_user_pointer(op, &core_);
  core_.owned.push_back(op);
  return op;
}

// The caller owns the returned description and drops its reference with sig_media_desc_unref after
// handing it to an op.
SigMediaDesc* LayerFixture::PcmuMedia(int rtp_port) {
  SigMediaDesc* md = sig_media_desc_new();
  sig_copy_address(md->addr, "127.0.0.1");
  sig_copy_address(md->username, "tester");
  md->nstreams = 1;
  coretest::SetStream(&md->streams[0], SigAudio, "127.0.0.1", rtp_port, {coretest::Payload("PCMU", 8000, 0)});
  md->streams[0].proto = SigProtoRtpAvp;
  md->streams[0].ptime = 20;
  return md;
}

std::string Request(const std::string& method, int layer_port, int peer_port, const std::string& call_id, int cseq,
                    const std::string& extra_headers, const std::string& body, const std::string& content_type,
                    const std::string& from_tag, const std::string& to_tag, const std::string& via_host) {
  std::string lp = std::to_string(layer_port), pp = std::to_string(peer_port);
  std::string m = method + " sip:us@127.0.0.1:" + lp + " SIP/2.0\r\n";
  // The branch is made of Call-ID, method and CSeq: "dlg-1", INFO and 2 give "z9hG4bKdlg-1INFO2".
  // A new CSeq thus starts a new transaction, while an identical call repeats the old one.
  m += "Via: SIP/2.0/UDP " + via_host + ":" + pp + ";branch=z9hG4bK" + call_id + method + std::to_string(cseq) + "\r\n";
  m += "Max-Forwards: 70\r\n";
  m += "From: <sip:peer@127.0.0.1:" + pp + ">;tag=" + from_tag + "\r\n";
  m += "To: <sip:us@127.0.0.1:" + lp + ">" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n";
  m += "Call-ID: " + call_id + "\r\n";
  m += "CSeq: " + std::to_string(cseq) + " " + (method == "ACK" ? "ACK" : method) + "\r\n";
  m += "Contact: <sip:peer@127.0.0.1:" + pp + ">\r\n";
  // Extra headers are inserted as given, so each one must bring its own line end.
  m += extra_headers;
  if (!content_type.empty()) m += "Content-Type: " + content_type + "\r\n";
  m += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return m;
}

std::string PcmuSdp(int rtp_port) {
  std::string p = std::to_string(rtp_port);
  return "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + p +
         " RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n";
}

int StatusOf(const std::string& msg) {
  if (msg.rfind("SIP/2.0 ", 0) != 0) return 0;
  // The number starts after the 8 characters of "SIP/2.0 ", and atoi stops at the space: "SIP/2.0
  // 486 Busy Here" gives 486.
  return atoi(msg.c_str() + 8);
}

std::string ToTag(const std::string& msg) {
  size_t to = msg.find("\r\nTo:");
  if (to == std::string::npos) return "";
  // The search starts 2 characters on, past the line end that belongs to the match itself. A tag
  // found beyond this end is part of a later header and does not count.
  size_t end = msg.find("\r\n", to + 2);
  size_t tag = msg.find("tag=", to);
  if (tag == std::string::npos || tag > end) return "";
  size_t stop = msg.find_first_of(";\r\n", tag + 4);
  return msg.substr(tag + 4, stop - tag - 4);
}

}  // namespace sigtest
