// Call control against real peers: re-INVITEs from the peer (hold, resume, plain updates, no SDP,
// no common codec), our own pause and resume, early media both ways, REFER (agreed, refused, in an
// early dialog) and hang-ups before any answer. The transfer rules of slot 14 are also driven
// directly.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "kwvoip/core/address.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/config_store.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/media/audio_stream.h"
#include "sig_layer_support.h"
#include "sipua_test_support.h"

namespace {

// What a state report saw of its call at the moment it was made.
struct Seen {
  tovoCall* call;
  int state;
  std::string text;
  bool current;
  AudioStream* stream;
  uint8_t all_muted;
  SigMediaDesc* result;
  uint64_t received;
};

struct Referral {
  tovoCall* call;
  std::string target;
};

class Core;
Core* g_core = nullptr;

class Core {
 public:
  Core() {
    g_core = this;
    KWVoipCallbacks cb{};
    cb.call_state_changed = [](KWVoip* core, tovoCall* c, int s, const char* t) {
      rtp_stats st{};
      if (c->audiostream != nullptr) audio_stream_get_rtp_stats(c->audiostream, &st);
      g_core->reports.push_back({c, s, t != nullptr ? t : "", tovo_voip_core_get_current_call(core) == c,
                                 c->audiostream, c->all_muted, c->result_desc, st.packet_recv});
    };
    cb.display_status = [](KWVoip*, const char* t) { g_core->status.push_back(t); };
    cb.display_warning = [](KWVoip*, const char* t) { g_core->status.push_back(std::string("warning ") + t); };
    cb.refer_received = [](KWVoip*, const char* t) { g_core->outside_refers.push_back(t); };
    KWVoipInitParams params{};
    params.callbacks = &cb;
    core = tovo_voip_core_new(&params);
    tovo_voip_core_set_audio_port(core, sipua_test::FreeRtpPort());
  }
  ~Core() {
    tovo_voip_core_destroy(core);
    g_core = nullptr;
  }
  // The application's answer to a REFER in a call (slot 7).
  void AnswerRefers(int answer) {
    refer_answer = answer;
    core->vtable.refer_requested = [](KWVoip*, tovoCall* call, const char* target) {
      g_core->refers.push_back({call, target});
      return g_core->refer_answer;
    };
  }
  bool IterateUntil(const std::function<bool()>& done, int timeout_ms) {
    return coretest::IterateCoreUntil(core, done, timeout_ms, 20);
  }
  std::vector<int> States(tovoCall* call) const {
    std::vector<int> out;
    for (const auto& r : reports)
      if (r.call == call) out.push_back(r.state);
    return out;
  }
  const Seen* Last(tovoCall* call, int state) const {
    const Seen* found = nullptr;
    for (const auto& r : reports)
      if (r.call == call && r.state == state) found = &r;
    return found;
  }
  int Count(tovoCall* call, int state) const {
    int n = 0;
    for (const auto& r : reports) n += r.call == call && r.state == state;
    return n;
  }
  bool Reported(int state) const {
    for (const auto& r : reports)
      if (r.state == state) return true;
    return false;
  }
  bool Said(const std::string& text) const {
    for (const auto& s : status)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  std::string Dump() const {
    std::string out;
    for (const auto& r : reports) out += "2 " + std::to_string(r.state) + " " + r.text + "\n";
    for (const auto& s : status) out += "9 " + s + "\n";
    return out;
  }
  // Waits for an incoming call and answers it.
  tovoCall* AnswerIncoming() {
    if (!IterateUntil([&] { return Reported(TOVO_CALL_INCOMING_RECEIVED); }, kWait)) return nullptr;
    tovoCall* call = nullptr;
    for (const auto& r : reports)
      if (r.state == TOVO_CALL_INCOMING_RECEIVED) call = r.call;
    tovo_voip_call_ref(call);
    held.push_back(call);
    if (tovo_voip_core_accept_call(core, call) != 0) return nullptr;
    return call;
  }
  // The last call other than |call| whose streams ran; nullptr when none did.
  tovoCall* OtherRunning(tovoCall* call) const {
    tovoCall* found = nullptr;
    for (const auto& r : reports)
      if (r.call != call && r.state == TOVO_CALL_STREAMS_RUNNING) found = r.call;
    return found;
  }
  // A registration-less default proxy at sip:127.0.0.1:9 with |identity|.
  ::testing::AssertionResult SetDefaultProxy(const char* identity) {
    ProxyConfig* cfg = tovo_voip_proxy_config_new();
    if (tovo_voip_proxy_config_set_identity(cfg, identity) != 0) return ::testing::AssertionFailure() << "identity";
    if (tovo_voip_proxy_config_set_server_addr(cfg, "sip:127.0.0.1:9") != 0)
      return ::testing::AssertionFailure() << "server address";
    tovo_voip_proxy_config_enable_register(cfg, 0);
    if (tovo_voip_core_add_proxy_config(core, cfg) != 0) return ::testing::AssertionFailure() << "not added";
    tovo_voip_core_set_default_proxy(core, cfg);
    return ::testing::AssertionSuccess();
  }
  // A new outgoing call from sip:me@127.0.0.1 to |to|, added to the core; nullptr when refused.
  tovoCall* AddOutgoing(const char* to) {
    CallParams* p = tovo_voip_call_params_new(core);
    tovoCall* call =
        tovo_voip_call_new_outgoing(core, tovo_voip_address_new("sip:me@127.0.0.1"), tovo_voip_address_new(to), p);
    tovo_voip_call_params_destroy(p);
    return tovo_voip_core_add_call(core, call) == 0 ? call : nullptr;
  }
  // Calls the service of the sipp on |port|; the call is held (nullptr when refused).
  tovoCall* CallService(int port) {
    std::string to = "sip:service@127.0.0.1:" + std::to_string(port);
    tovoCall* call = tovo_voip_core_invite(core, to.c_str());
    return call != nullptr ? Hold(call) : nullptr;
  }
  tovoCall* Hold(tovoCall* call) {
    tovo_voip_call_ref(call);
    held.push_back(call);
    return call;
  }
  void DropHeld() {
    for (tovoCall* c : held) tovo_voip_call_unref(c);
    held.clear();
  }

  static constexpr int kWait = 20000;
  KWVoip* core;
  std::vector<Seen> reports;
  std::vector<std::string> status;
  std::vector<Referral> refers;
  std::vector<std::string> outside_refers;
  std::vector<tovoCall*> held;
  int refer_answer = 0;
};

// The user agent releases a dialog once its last transaction ended (up to 32 s after a BYE).
constexpr int kReleaseWait = 60000;

// "The call was released", checked after the transactions' waits past their final answers run
// out (they would take up to 32 s in real time): the release, not those timers, is what the tests
// look at.
template <typename CoreT>
std::function<bool()> ReleasedAgingWaits(CoreT& c) {
  return [&c] {
    sipua_test::ExpireTransactionTimers();
    return c.Reported(TOVO_CALL_RELEASED);
  };
}

std::vector<std::string> Media(int port) {
  return {"-mi", "127.0.0.1", "-mp", std::to_string(port), "-rtp_echo", "-m", "1"};
}

std::string Target(KWVoip* core) { return "127.0.0.1:" + std::to_string(tovo_voip_core_get_sip_port(core)); }

// Arguments of a sipp calling |core| from a free media port, |extra| before the service.
std::vector<std::string> CallingArgs(KWVoip* core, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> a = Media(sipua_test::FreeRtpPort());
  a.insert(a.end(), extra.begin(), extra.end());
  for (std::string s : {std::string("-s"), std::string("zuna"), Target(core)}) a.push_back(s);
  return a;
}

// Our tone, played in place of the microphone; nothing recorded.
class ToneFiles {
 public:
  ToneFiles() : wav_("/tmp/zuna-cc-tone-" + std::to_string(getpid()) + ".wav") {
    std::string sox = "sox -n -r 8000 -c 1 -b 16 " + wav_ + " synth 30 sine 440 vol 0.5";
    ok_ = system(sox.c_str()) == 0;
    tovo_voip_set_call_audio_files(wav_.c_str(), "/dev/null");
  }
  ~ToneFiles() {
    tovo_voip_set_call_audio_files(nullptr, nullptr);
    unlink(wav_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string wav_;
  bool ok_ = false;
};

// The peer tests' calls play our tone.
class CorePeerCallControl : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tone.ok()) << "sox could not make the tone"; }
  ToneFiles tone;
};

// A transfer: sipp as the target and as the referrer, which calls us and REFERs us to the target.
struct Transfer {
  Transfer(Core& c, const char* target_scenario, const char* referrer_scenario)
      : target(target_scenario, Media(sipua_test::FreeRtpPort())),
        referrer(referrer_scenario, CallingArgs(c.core, {"-set", "target", std::to_string(target.port())})) {}
  sipua_test::SippServer target;
  sipua_test::SippServer referrer;
};

// The transfer's start: both sipp run, we answer the referrer's |call| and follow its REFER
// until the |transferred| call to the target runs.
void StartTransfer(Core& c, Transfer& t, tovoCall** call, tovoCall** transferred) {
  ASSERT_TRUE(t.target.ready()) << "the target sipp did not start";
  ASSERT_TRUE(t.referrer.ready()) << "the referring sipp did not start";
  *call = c.AnswerIncoming();
  ASSERT_NE(*call, nullptr) << c.Dump();
  ASSERT_TRUE(c.IterateUntil([&] { return (*transferred = c.OtherRunning(*call)) != nullptr; }, Core::kWait))
      << c.Dump();
}

// The transfer's end: the referrer hangs up the old |call|, we end the |transferred| one, and
// both sipp scenarios pass (|target_fault| says what the target's failure means).
void FinishTransfer(Core& c, Transfer& t, tovoCall* call, tovoCall* transferred, const char* target_fault) {
  ASSERT_TRUE(c.IterateUntil([&] { return c.Count(call, TOVO_CALL_END) == 1; }, Core::kWait)) << c.Dump();
  EXPECT_EQ(tovo_voip_core_terminate_call(c.core, transferred), 0);
  EXPECT_EQ(t.referrer.Wait(Core::kWait), 0) << "the referrer missed the 202 or the NOTIFY";
  EXPECT_EQ(t.target.Wait(Core::kWait), 0) << target_fault;
}

}  // namespace

// The peer's re-INVITEs: sendonly holds us (14), the next one resumes (7, current), an unchanged
// one passes through 15 and back, one without SDP gets our offer and its ACK the answer, and one
// without a common codec is refused 488 while the call goes on with what it had.
TEST_F(CorePeerCallControl, PeerReinvitesHoldResumeUpdateAndRefuseWithoutCommonCodec) {
  Core c;
  sipua_test::SippServer sipp("../callcontrol/reinvite_uac.xml", CallingArgs(c.core));
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  tovoCall* call = c.AnswerIncoming();
  ASSERT_NE(call, nullptr) << c.Dump();
  ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_END); }, 40000)) << c.Dump();
  EXPECT_EQ(sipp.Wait(Core::kWait), 0) << "sipp saw a wrong answer\n" << c.Dump();
  std::vector<int> want = {TOVO_CALL_INCOMING_RECEIVED, TOVO_CALL_CONNECTED,         TOVO_CALL_STREAMS_RUNNING,
                           TOVO_CALL_PAUSED_BY_REMOTE,  TOVO_CALL_STREAMS_RUNNING,   TOVO_CALL_UPDATED_BY_REMOTE,
                           TOVO_CALL_STREAMS_RUNNING,   TOVO_CALL_UPDATED_BY_REMOTE, TOVO_CALL_STREAMS_RUNNING,
                           TOVO_CALL_END};
  EXPECT_EQ(c.States(call), want) << c.Dump();
  EXPECT_TRUE(c.Said("We are being paused...")) << c.Dump();
  EXPECT_TRUE(c.Said("We have been resumed...")) << c.Dump();
  // The resumed call is the current one again when the next update comes.
  const Seen* after_resume = nullptr;
  for (const auto& r : c.reports)
    if (r.call == call && r.state == TOVO_CALL_UPDATED_BY_REMOTE && after_resume == nullptr) after_resume = &r;
  ASSERT_NE(after_resume, nullptr);
  EXPECT_TRUE(after_resume->current);
  // Back from 15 with "Connected (streams running)".
  EXPECT_EQ(c.Last(call, TOVO_CALL_STREAMS_RUNNING)->text, "Connected (streams running)");
  // The refused re-INVITE changed nothing: the description the call ended with is the one it had.
  const Seen* last_running = c.Last(call, TOVO_CALL_STREAMS_RUNNING);
  EXPECT_NE(last_running->stream, nullptr);
  EXPECT_EQ(c.Last(call, TOVO_CALL_END)->result, last_running->result);
  // The core's destruction releases the ended call (the user agent keeps the refused
  // transaction's records for a while).
  c.DropHeld();
}

// Our pause stops the media and leaves no current call without a SIP message; resume sends a
// re-INVITE with our full description and its answer runs the streams again.
TEST_F(CorePeerCallControl, PauseStopsMediaAndResumeReinvites) {
  Core c;
  sipua_test::SippServer sipp("../callcontrol/reinvite_uas.xml", Media(sipua_test::FreeRtpPort()));
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  tovoCall* call = c.CallService(sipp.port());
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_STREAMS_RUNNING); }, Core::kWait)) << c.Dump();
  EXPECT_EQ(tovo_voip_core_resume_call(c.core, call), -1);  // not paused
  ASSERT_EQ(tovo_voip_core_pause_call(c.core, call), 0);
  EXPECT_EQ(tovo_voip_call_get_state(call), TOVO_CALL_PAUSING);
  EXPECT_EQ(call->audiostream, nullptr);
  EXPECT_EQ(tovo_voip_core_get_current_call(c.core), nullptr);
  EXPECT_TRUE(c.Said("Pausing call..."));
  EXPECT_EQ(tovo_voip_core_pause_call(c.core, call), -1);  // only 7 and 14 pause
  ASSERT_EQ(tovo_voip_core_resume_call(c.core, call), 0);
  EXPECT_TRUE(c.Said("Modifying call parameters..."));
  ASSERT_TRUE(c.IterateUntil([&] { return c.Count(call, TOVO_CALL_STREAMS_RUNNING) == 2; }, Core::kWait)) << c.Dump();
  EXPECT_EQ(tovo_voip_core_get_current_call(c.core), call);
  ASSERT_NE(call->audiostream, nullptr);
  rtp_stats st{};
  ASSERT_TRUE(c.IterateUntil([&] {
    audio_stream_get_rtp_stats(call->audiostream, &st);
    return st.packet_recv >= 25;
  }, Core::kWait)) << "the resumed call receives nothing";
  EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
  ASSERT_TRUE(c.IterateUntil(ReleasedAgingWaits(c), kReleaseWait)) << c.Dump();
  EXPECT_EQ(sipp.Wait(Core::kWait), 0) << "sipp saw a wrong request";
  c.DropHeld();
}

// Outgoing early media: the 183's description starts the streams muted (5); the 200 with the same
// description only unmutes them (same stream, already receiving).
TEST_F(CorePeerCallControl, EarlyMediaStartsMutedAndTheSameAnswerUnmutesWithoutRestart) {
  Core c;
  sipua_test::SippServer sipp("../callcontrol/early_uas.xml",
                              {"-mi", "127.0.0.1", "-mp", std::to_string(sipua_test::FreeRtpPort()), "-m", "1"});
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  tovoCall* call = c.CallService(sipp.port());
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_STREAMS_RUNNING); }, Core::kWait)) << c.Dump();
  EXPECT_TRUE(c.Said("Early media.")) << c.Dump();
  const Seen* early_end = c.Last(call, TOVO_CALL_CONNECTED);  // the 200 arrived; streams untouched yet
  const Seen* running = c.Last(call, TOVO_CALL_STREAMS_RUNNING);
  ASSERT_NE(early_end, nullptr) << c.Dump();
  EXPECT_EQ(early_end->all_muted, 1);
  ASSERT_NE(early_end->stream, nullptr);
  EXPECT_GT(early_end->received, 10u) << "the early media did not arrive";
  EXPECT_EQ(running->stream, early_end->stream) << "the streams were restarted";
  EXPECT_EQ(running->all_muted, 0);
  EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
  ASSERT_TRUE(c.IterateUntil(ReleasedAgingWaits(c), kReleaseWait)) << c.Dump();
  EXPECT_EQ(sipp.Wait(Core::kWait), 0);
  c.DropHeld();
}

// Incoming early media (configuration key): 180, then 183, state 16; the answer runs the call.
TEST_F(CorePeerCallControl, IncomingEarlyMediaRingsWith180And183) {
  Core c;
  tovo_voip_config_set_int(c.core->config, "sip", "incoming_calls_early_media", 1);
  sipua_test::SippServer sipp("../callcontrol/early_uac.xml", CallingArgs(c.core));
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_INCOMING_EARLY_MEDIA); }, Core::kWait)) << c.Dump();
  tovoCall* call = c.AnswerIncoming();
  ASSERT_NE(call, nullptr) << c.Dump();
  EXPECT_EQ(c.States(call), (std::vector<int>{TOVO_CALL_INCOMING_RECEIVED, TOVO_CALL_INCOMING_EARLY_MEDIA,
                                              TOVO_CALL_CONNECTED, TOVO_CALL_STREAMS_RUNNING}))
      << c.Dump();
  ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_END); }, Core::kWait)) << c.Dump();
  EXPECT_EQ(sipp.Wait(Core::kWait), 0) << "sipp did not get 180 and 183 before the 200";
  c.DropHeld();
}

// An agreed REFER (attended: its Refer-To carries Replaces): 202, the "100 Trying" NOTIFY after
// it, the call paused (11, 8) and a new call to the target whose INVITE carries Replaces and
// Referred-By.
TEST_F(CorePeerCallControl, AgreedReferIsAcceptedAndFollowedWithReferredBy) {
  Core c;
  c.AnswerRefers(1);
  Transfer t(c, "../callcontrol/refer_target_uas.xml", "../callcontrol/refer_uac.xml");
  tovoCall *call = nullptr, *transferred = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartTransfer(c, t, &call, &transferred));
  ASSERT_EQ(c.refers.size(), 1u);
  EXPECT_EQ(c.refers[0].call, call);
  EXPECT_EQ(c.refers[0].target, "<sip:bob@127.0.0.1:" + std::to_string(t.target.port()) + ">");  // URI headers removed
  EXPECT_EQ(c.Count(call, TOVO_CALL_REFERED), 1) << c.Dump();
  EXPECT_EQ(c.Count(call, TOVO_CALL_PAUSING), 1) << c.Dump();
  EXPECT_TRUE(c.Said("We are transferred to <sip:bob@127.0.0.1:")) << c.Dump();
  EXPECT_EQ(tovo_voip_core_get_current_call(c.core), transferred);
  ASSERT_NO_FATAL_FAILURE(FinishTransfer(c, t, call, transferred, "the target's INVITE had no Referred-By"));
  c.DropHeld();
}

// A blind transfer (no Replaces in the Refer-To) without slot 7: the target lies in the default
// proxy's domain, so the REFER is followed (202, the NOTIFY) and the INVITE reaches the target,
// without Replaces and without Referred-By, though the REFER carried one.
TEST_F(CorePeerCallControl, BlindReferInTheDefaultDomainIsFollowedWithoutReferredBy) {
  Core c;
  ASSERT_TRUE(c.SetDefaultProxy("sip:alice@127.0.0.1"));
  Transfer t(c, "../callcontrol/refer_blind_target_uas.xml", "../callcontrol/refer_blind_uac.xml");
  tovoCall *call = nullptr, *transferred = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartTransfer(c, t, &call, &transferred));
  EXPECT_TRUE(c.refers.empty());  // no application slot was asked
  EXPECT_EQ(c.Count(call, TOVO_CALL_REFERED), 1) << c.Dump();
  EXPECT_TRUE(c.Said("We are transferred to <sip:bob@127.0.0.1:")) << c.Dump();
  EXPECT_EQ(tovo_voip_core_get_current_call(c.core), transferred);
  ASSERT_NO_FATAL_FAILURE(
      FinishTransfer(c, t, call, transferred, "the target's INVITE carried Replaces or Referred-By"));
  c.DropHeld();
}

// Refused by the application: 603, nothing followed. In an early dialog the REFER never reaches
// the application and nothing is followed either.
TEST_F(CorePeerCallControl, RefusedAndEarlyRefersAreNotFollowed) {
  for (const char* scenario : {"../callcontrol/refer_refused_uac.xml", "../callcontrol/refer_early_uac.xml"}) {
    SCOPED_TRACE(scenario);
    bool early = std::string(scenario).find("early") != std::string::npos;
    Core c;
    c.AnswerRefers(0);
    auto args = CallingArgs(c.core, {"-set", "target", "9"});
    sipua_test::SippServer referrer(scenario, args);
    ASSERT_TRUE(referrer.ready()) << "sipp did not start";
    if (early) {
      ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_INCOMING_RECEIVED); }, Core::kWait));
    } else {
      ASSERT_NE(c.AnswerIncoming(), nullptr) << c.Dump();
    }
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_END); }, Core::kWait)) << c.Dump();
    EXPECT_EQ(referrer.Wait(Core::kWait), 0) << "sipp expected the REFER refused";
    EXPECT_EQ(c.refers.size(), early ? 0u : 1u);
    EXPECT_FALSE(c.Reported(TOVO_CALL_REFERED)) << c.Dump();
    EXPECT_FALSE(c.Reported(TOVO_CALL_OUTGOING_INIT)) << c.Dump();
    c.DropHeld();
  }
}

// Without slot 7 a transfer is followed only to the default proxy's domain; outside a call slot 6
// takes the REFER, and without slot 6 it is refused.
TEST(CoreCallControl, TransferTargetsWithoutTheApplicationStayInTheDefaultDomain) {
  struct Case {
    const char* identity;  // default proxy identity, nullptr: none
    const char* target;
    bool followed;
  };
  const Case cases[] = {
      {nullptr, "sip:bob@127.0.0.1:9", false},
      {"sip:alice@127.0.0.1", "sip:bob@127.0.0.1:9", true},
      {"sip:alice@127.0.0.1", "sip:bob@evil.example", false},
      {"sip:alice@127.0.0.1", "sip:bob@127.0.0.10", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    Core c;
    if (k.identity != nullptr) {
      ASSERT_TRUE(c.SetDefaultProxy(k.identity));
    }
    tovoCall* call = c.AddOutgoing("sip:peer@127.0.0.1:9");
    ASSERT_NE(call, nullptr);
    tovo_voip_call_set_state(call, TOVO_CALL_STREAMS_RUNNING, "Streams running");
    sip_signalling_layer* layer = c.core->sig;
    layer->refer_refused = 0;
    layer->in_refer_slot = 1;  // as the layer runs the slot: the NOTIFY waits for the 202
    layer->callbacks.on_refer(layer, call->op, k.target);
    layer->in_refer_slot = 0;
    EXPECT_EQ(layer->refer_refused == 0, k.followed);
    EXPECT_EQ(c.Reported(TOVO_CALL_REFERED), k.followed) << c.Dump();
    EXPECT_EQ(c.Reported(TOVO_CALL_OUTGOING_INIT), k.followed) << c.Dump();
    EXPECT_EQ(layer->refer_notify_op == call->op, k.followed);
    layer->refer_notify_op = nullptr;
    if (k.followed) {
      EXPECT_EQ(tovo_voip_call_get_state(call), TOVO_CALL_PAUSING);
      EXPECT_EQ(call->refer_pending, 0);
      EXPECT_STREQ(call->refer_to, k.target);
    }
  }
  // Outside a call.
  Core c;
  sip_signalling_layer* layer = c.core->sig;
  layer->refer_refused = 0;
  layer->callbacks.on_refer(layer, nullptr, "sip:x@127.0.0.1");
  EXPECT_EQ(layer->refer_refused, 0);
  ASSERT_EQ(c.outside_refers.size(), 1u);
  EXPECT_EQ(c.outside_refers[0], "sip:x@127.0.0.1");
  c.core->vtable.refer_received = nullptr;
  layer->callbacks.on_refer(layer, nullptr, "sip:x@127.0.0.1");
  EXPECT_EQ(layer->refer_refused, 1);
  layer->refer_refused = 0;
}

// Pause and resume only from their states; update without params is a video-only refresh.
TEST(CoreCallControl, PauseAndResumeOnlyFromTheirStates) {
  Core c;
  tovoCall* call = c.AddOutgoing("sip:peer@127.0.0.1:9");
  ASSERT_NE(call, nullptr);
  struct Case {
    int state;
    int pause;
  };
  for (Case k : {Case{TOVO_CALL_OUTGOING_PROGRESS, -1}, Case{TOVO_CALL_CONNECTED, -1}, Case{TOVO_CALL_PAUSED, -1},
                 Case{TOVO_CALL_UPDATED_BY_REMOTE, -1}, Case{TOVO_CALL_PAUSED_BY_REMOTE, 0},
                 Case{TOVO_CALL_STREAMS_RUNNING, 0}}) {
    call->state = k.state;
    c.core->current_call = call;
    EXPECT_EQ(tovo_voip_core_pause_call(c.core, call), k.pause) << k.state;
    EXPECT_EQ(tovo_voip_core_get_current_call(c.core) == nullptr, k.pause == 0) << k.state;
  }
  EXPECT_EQ(tovo_voip_core_pause_call(c.core, nullptr), -1);
  EXPECT_EQ(tovo_voip_core_update_call(c.core, call, nullptr), 0);
  // A paused call cannot be resumed while another call is current.
  tovoCall* other = c.AddOutgoing("sip:o@127.0.0.1:9");
  ASSERT_NE(other, nullptr);
  c.core->current_call = other;
  call->state = TOVO_CALL_PAUSED;
  EXPECT_EQ(tovo_voip_core_resume_call(c.core, call), -1);
  EXPECT_TRUE(c.Said("warning Sorry, you have to pause or stop the current call first !"));
  EXPECT_EQ(tovo_voip_core_get_current_call(c.core), other);
  c.core->current_call = nullptr;
}

// Hang-ups before any answer: 13 at once, no stream; a UAS that answers 200 later gets ACK and
// BYE, one that rings later gets CANCEL; both calls reach 18.
TEST_F(CorePeerCallControl, QuickHangUpLeavesNoGhostCall) {
  for (const char* scenario : {"../callcontrol/quick_200_uas.xml", "../callcontrol/quick_180_uas.xml"}) {
    SCOPED_TRACE(scenario);
    Core c;
    sipua_test::SippServer sipp(scenario,
                                {"-mi", "127.0.0.1", "-mp", std::to_string(sipua_test::FreeRtpPort()), "-m", "1"});
    ASSERT_TRUE(sipp.ready()) << "sipp did not start";
    tovoCall* call = c.CallService(sipp.port());
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
    EXPECT_EQ(tovo_voip_call_get_state(call), TOVO_CALL_END);
    EXPECT_EQ(tovo_voip_core_get_call_count(c.core), 0);
    ASSERT_TRUE(c.IterateUntil(ReleasedAgingWaits(c), kReleaseWait)) << c.Dump();
    EXPECT_EQ(sipp.Wait(Core::kWait), 0) << "sipp missed the ACK and BYE, or the CANCEL";
    EXPECT_FALSE(c.Reported(TOVO_CALL_STREAMS_RUNNING)) << c.Dump();
    EXPECT_FALSE(c.Reported(TOVO_CALL_CONNECTED)) << c.Dump();
    EXPECT_EQ(call->audiostream, nullptr);
    EXPECT_EQ(c.Count(call, TOVO_CALL_END), 1);
    c.DropHeld();
  }
}

namespace {

// Iterates the core until the peer receives a datagram starting with |start| whose Call-ID is
// |call_id|; "" when none came in time.
std::string IterateUntilPeerGets(Core& c, sipua_test::RawPeer& peer, const std::string& start,
                                 const std::string& call_id, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    tovo_voip_core_iterate(c.core);
    std::string m = peer.Receive(20);
    if (m.rfind(start, 0) == 0 && sipua_test::HeaderOf(m, "Call-ID") == call_id) return m;
  }
  return "";
}

std::string ToTagOf(const std::string& msg) {
  std::string to = sipua_test::HeaderOf(msg, "To");
  size_t at = to.find("tag=");
  return at == std::string::npos ? "" : to.substr(at + 4);
}

}  // namespace

// A replacing INVITE from the replaced dialog's remote party is answered at once and ends the
// replaced call; one from anybody else never reaches the core (403).
TEST(CoreCallControl, ReplacingInviteIsAnsweredOnlyFromTheDialogsPeer) {
  ToneFiles tone;
  ASSERT_TRUE(tone.ok()) << "sox could not make the tone";
  Core c;
  sipua_test::RawPeer peer;
  int port = tovo_voip_core_get_sip_port(c.core);
  int rtp = sipua_test::FreeRtpPort();
  peer.SendTo(port, sigtest::Request("INVITE", port, peer.port(), "rep-a", 1, "", sigtest::PcmuSdp(rtp),
                                     "application/sdp", "fa"));
  tovoCall* first = c.AnswerIncoming();
  ASSERT_NE(first, nullptr) << c.Dump();
  std::string ok = IterateUntilPeerGets(c, peer, "SIP/2.0 200", "rep-a", Core::kWait);
  ASSERT_FALSE(ok.empty());
  std::string our_tag = ToTagOf(ok);
  peer.SendTo(port, sigtest::Request("ACK", port, peer.port(), "rep-a", 1, "", "", "", "fa", our_tag));
  std::string replaces = "Replaces: rep-a;to-tag=" + our_tag + ";from-tag=fa\r\n";
  // A stranger.
  std::string stranger = sigtest::Request("INVITE", port, peer.port(), "rep-x", 1, replaces, sigtest::PcmuSdp(rtp + 2),
                                          "application/sdp", "fx");
  size_t from = stranger.find("From: <sip:peer@");
  stranger.replace(from, 16, "From: <sip:mallory@");
  peer.SendTo(port, stranger);
  std::string refused = IterateUntilPeerGets(c, peer, "SIP/2.0 403", "rep-x", Core::kWait);
  EXPECT_FALSE(refused.empty()) << c.Dump();
  EXPECT_EQ(c.Count(first, TOVO_CALL_END), 0);
  // The dialog's own peer.
  peer.SendTo(port, sigtest::Request("INVITE", port, peer.port(), "rep-b", 1, replaces, sigtest::PcmuSdp(rtp + 4),
                                     "application/sdp", "fb"));
  std::string answered = IterateUntilPeerGets(c, peer, "SIP/2.0 200", "rep-b", Core::kWait);
  EXPECT_FALSE(answered.empty()) << c.Dump();
  EXPECT_EQ(c.Count(first, TOVO_CALL_END), 1) << c.Dump();
  tovoCall* second = c.OtherRunning(first);
  EXPECT_NE(second, nullptr) << c.Dump();
  EXPECT_EQ(tovo_voip_core_get_current_call(c.core), second);
  c.DropHeld();
}
