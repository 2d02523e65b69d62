// Calls of the core: the state rules and ports driven directly, and a real call with audio
// against sipp (a UAS that answers with PCMU and echoes our RTP back).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "kwvoip/core/address.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/media/audio_stream.h"
#include "sipua_test_support.h"

namespace {

struct Report {
  tovoCall* call;
  int state;
  std::string text;
};
std::vector<Report>* g_reports = nullptr;
std::vector<std::string>* g_status = nullptr;

class CallCore {
 public:
  CallCore() {
    g_reports = &reports;
    g_status = &status;
    KWVoipCallbacks cb{};
    cb.call_state_changed = [](KWVoip*, tovoCall* c, int s, const char* t) {
      g_reports->push_back({c, s, t != nullptr ? t : ""});
    };
    cb.display_status = [](KWVoip*, const char* t) { g_status->push_back(t); };
    cb.display_warning = [](KWVoip*, const char* t) { g_status->push_back(std::string("warning ") + t); };
    KWVoipInitParams params{};
    params.callbacks = &cb;
    core = tovo_voip_core_new(&params);
  }
  ~CallCore() {
    tovo_voip_core_destroy(core);
    g_reports = nullptr;
    g_status = nullptr;
  }
  bool IterateUntil(const std::function<bool()>& done, int timeout_ms) {
    return coretest::IterateCoreUntil(core, done, timeout_ms);
  }
  bool Reported(int state) const {
    for (const auto& r : reports)
      if (r.state == state) return true;
    return false;
  }
  int Count(int state) const {
    int n = 0;
    for (const auto& r : reports) n += r.state == state;
    return n;
  }
  std::string Dump() const {
    std::string out;
    for (const auto& r : reports) out += std::to_string(r.state) + " " + r.text + "\n";
    for (const auto& s : status) out += "9 " + s + "\n";
    return out;
  }
  tovoCall* NewOutgoing(const char* to) {
    CallParams* p = tovo_voip_call_params_new(core);
    tovoCall* c = tovo_voip_call_new_outgoing(core, tovo_voip_address_new("sip:me@127.0.0.1"),
                                              tovo_voip_address_new(to), p);
    tovo_voip_call_params_destroy(p);
    EXPECT_EQ(tovo_voip_core_add_call(core, c), 0);
    return c;
  }
  KWVoip* core;
  std::vector<Report> reports;
  std::vector<std::string> status;
};

constexpr int kWait = 20000;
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

}  // namespace

// The state rules: 11 is reported but not stored, an ended call reports once and only 18 after,
// and 18 drops the core's reference.
TEST(CoreCallStates, EndedCallsReportOnceAndReleaseFrees) {
  CallCore c;
  tovoCall* call = c.NewOutgoing("sip:bob@127.0.0.1");
  tovo_voip_call_set_state(call, TOVO_CALL_OUTGOING_INIT, "Starting outgoing call");
  tovo_voip_call_set_state(call, TOVO_CALL_REFERED, "Refered");
  EXPECT_EQ(tovo_voip_call_get_state(call), TOVO_CALL_OUTGOING_INIT);
  EXPECT_TRUE(c.Reported(TOVO_CALL_REFERED));
  tovo_voip_call_set_state(call, TOVO_CALL_ERROR, "Call failed");
  tovo_voip_call_set_state(call, TOVO_CALL_END, "Call terminated");
  tovo_voip_call_set_state(call, TOVO_CALL_END, "Call terminated");
  tovo_voip_call_set_state(call, TOVO_CALL_STREAMS_RUNNING, "Streams running");
  EXPECT_EQ(c.Count(TOVO_CALL_ERROR), 1);
  EXPECT_EQ(c.Count(TOVO_CALL_END), 0);
  EXPECT_EQ(c.Count(TOVO_CALL_STREAMS_RUNNING), 0);
  EXPECT_EQ(tovo_voip_core_get_call_count(c.core), 0);  // an ended call leaves the list
  tovo_voip_call_ref(call);
  tovo_voip_call_set_state(call, TOVO_CALL_RELEASED, "Call released");
  EXPECT_TRUE(c.Reported(TOVO_CALL_RELEASED)) << c.Dump();
  EXPECT_EQ(tovo_voip_call_unref(call), nullptr);  // the test's reference was the last one
}

// Ports: calls take the lowest free even offset from the audio and video bases; at most 10 calls.
// The bases are ports no other program of the host holds (calls pass over ports held elsewhere,
// and tests running beside this one may hold the default 7076 and 9078).
TEST(CoreCallStates, PortsReuseTheLowestFreeOffsetAndTheEleventhCallIsRefused) {
  CallCore c;
  const int audio = sipua_test::FreeRtpPort();
  const int video = audio + 2002;
  tovo_voip_core_set_audio_port(c.core, audio);
  tovo_voip_core_set_video_port(c.core, video);
  tovoCall* a = c.NewOutgoing("sip:a@127.0.0.1");
  tovoCall* b = c.NewOutgoing("sip:b@127.0.0.1");
  EXPECT_EQ(a->audio_port, audio);
  EXPECT_EQ(a->video_port, video);
  EXPECT_EQ(b->audio_port, audio + 2);
  EXPECT_EQ(b->video_port, video + 2);
  tovo_voip_call_set_state(a, TOVO_CALL_END, "Call terminated");
  tovo_voip_call_set_state(a, TOVO_CALL_RELEASED, "Call released");
  tovoCall* d = c.NewOutgoing("sip:d@127.0.0.1");
  EXPECT_EQ(d->audio_port, audio);
  for (int i = 0; i < 8; ++i) c.NewOutgoing("sip:x@127.0.0.1");
  EXPECT_EQ(tovo_voip_core_get_call_count(c.core), 10);
  CallParams* p = tovo_voip_call_params_new(c.core);
  tovoCall* extra = tovo_voip_call_new_outgoing(c.core, tovo_voip_address_new("sip:me@127.0.0.1"),
                                                tovo_voip_address_new("sip:y@127.0.0.1"), p);
  tovo_voip_call_params_destroy(p);
  EXPECT_EQ(tovo_voip_core_add_call(c.core, extra), -1);
  tovo_voip_call_unref(extra);
  EXPECT_EQ(tovo_voip_call_params_video_enabled(nullptr), 0);
  const SipAddress* remote = tovo_voip_call_get_remote_address(d);
  EXPECT_STREQ(tovo_voip_address_get_username(remote), "d");
  // Destroying the core ends and frees what is left.
}

// A UDP socket bound to |port| on every address with address reuse, as the RTP sockets bind; -1
// when the port is taken.
int HoldUdpPort(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Ports another program of the host holds are passed over: with address reuse both programs
// could bind them, and the later one would take the earlier one's packets.
TEST(CoreCallStates, PortsThatAnotherSocketOfTheHostHoldsArePassedOver) {
  struct Case {
    const char* what;
    int held;  // offset from the audio base; video ones from the video base plus 1000
  } cases[] = {{"audio RTP", 0}, {"audio RTCP", 1}, {"video RTP", 1000}, {"video RTCP", 1001}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CallCore c;
    // Bases of free ports (audio at an even port, video 1000 above it), away from the defaults.
    const int base = sipua_test::FreeRtpPort();
    tovo_voip_core_set_audio_port(c.core, base);
    tovo_voip_core_set_video_port(c.core, base + 1000);
    const int fd = HoldUdpPort(base + k.held);
    ASSERT_GE(fd, 0) << "port " << base + k.held << " is taken";
    tovoCall* a = c.NewOutgoing("sip:a@127.0.0.1");
    EXPECT_EQ(a->audio_port, base + 2);
    EXPECT_EQ(a->video_port, base + 1002);
    close(fd);
    // Free again: the next call takes the lowest offset.
    tovoCall* b = c.NewOutgoing("sip:b@127.0.0.1");
    EXPECT_EQ(b->audio_port, base);
    EXPECT_EQ(b->video_port, base + 1000);
  }
}

// A real call: INVITE to sipp, 200 with PCMU, the audio stream runs and receives our echoed
// RTP, our BYE ends it and the layer releases it.
TEST(CorePeerCall, OutgoingCallToSippCarriesAudioAndEnds) {
  std::string wav = "/tmp/zuna-call-tone-" + std::to_string(getpid()) + ".wav";
  std::string rec = "/tmp/zuna-call-rec-" + std::to_string(getpid()) + ".wav";
  std::string sox = "sox -n -r 8000 -c 1 -b 16 " + wav + " synth 5 sine 440 vol 0.5";
  ASSERT_EQ(system(sox.c_str()), 0) << "sox could not make the tone";
  int media_port = sipua_test::FreeRtpPort();
  sipua_test::SippServer sipp("-sn uas", {"-mi", "127.0.0.1", "-mp", std::to_string(media_port), "-rtp_echo", "-m", "1"});
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  tovo_voip_set_call_audio_files(wav.c_str(), rec.c_str());
  {
    CallCore c;
    tovo_voip_core_set_audio_port(c.core, sipua_test::FreeRtpPort());
    std::string to = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
    tovoCall* call = tovo_voip_core_invite(c.core, to.c_str());
    ASSERT_NE(call, nullptr) << c.Dump();
    tovo_voip_call_ref(call);
    EXPECT_TRUE(c.Reported(TOVO_CALL_OUTGOING_INIT));
    EXPECT_TRUE(c.Reported(TOVO_CALL_OUTGOING_PROGRESS)) << c.Dump();
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_STREAMS_RUNNING); }, kWait)) << c.Dump();
    EXPECT_TRUE(c.Reported(TOVO_CALL_CONNECTED));
    EXPECT_EQ(tovo_voip_core_get_current_call(c.core), call);
    ASSERT_NE(call->audiostream, nullptr);
    rtp_stats st{};
    ASSERT_TRUE(c.IterateUntil([&] {
      audio_stream_get_rtp_stats(call->audiostream, &st);
      return st.packet_recv >= 50 && st.packet_sent >= 50;
    }, kWait)) << "sent " << st.packet_sent << " received " << st.packet_recv;
    EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
    EXPECT_EQ(tovo_voip_call_get_state(call), TOVO_CALL_END);
    EXPECT_EQ(call->audiostream, nullptr);
    EXPECT_GE(call->log->local_stats.packet_recv, 50u);  // the statistics went into the call log
    ASSERT_TRUE(c.IterateUntil(ReleasedAgingWaits(c), kReleaseWait)) << c.Dump();
    EXPECT_EQ(tovo_voip_core_get_current_call(c.core), nullptr);
    EXPECT_EQ(tovo_voip_call_unref(call), nullptr);
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  EXPECT_EQ(sipp.Wait(kWait), 0) << "sipp saw the call fail";
  struct stat sb{};
  EXPECT_EQ(stat(rec.c_str(), &sb), 0);
  EXPECT_GT(sb.st_size, 8000) << "the echoed audio was not recorded";
  unlink(wav.c_str());
  unlink(rec.c_str());
}

// An incoming call: sipp's INVITE with PCMU gives state 1, our answer brings 6 and 7 with the
// audio stream receiving sipp's echo of our RTP, and sipp's BYE ends and releases the call.
TEST(CorePeerCall, IncomingCallFromSippIsAnsweredAndEndedByThePeer) {
  std::string wav = "/tmp/zuna-call-in-tone-" + std::to_string(getpid()) + ".wav";
  std::string sox = "sox -n -r 8000 -c 1 -b 16 " + wav + " synth 8 sine 440 vol 0.5";
  ASSERT_EQ(system(sox.c_str()), 0) << "sox could not make the tone";
  tovo_voip_set_call_audio_files(wav.c_str(), "/dev/null");
  {
    CallCore c;
    tovo_voip_core_set_audio_port(c.core, sipua_test::FreeRtpPort());
    int media_port = sipua_test::FreeRtpPort();
    std::string target = "127.0.0.1:" + std::to_string(tovo_voip_core_get_sip_port(c.core));
    sipua_test::SippServer sipp("../callcore/call_uac.xml", {"-mi", "127.0.0.1", "-mp", std::to_string(media_port), "-rtp_echo", "-m",
                                            "1", "-d", "3000", "-s", "zuna", target});
    ASSERT_TRUE(sipp.ready()) << "sipp did not start";
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_INCOMING_RECEIVED); }, kWait)) << c.Dump();
    tovoCall* call = c.reports.back().call;
    ASSERT_EQ(tovo_voip_core_get_call_count(c.core), 1) << c.Dump();
    tovo_voip_call_ref(call);
    EXPECT_EQ(call->dir, 1);
    bool contacting = false;
    for (const auto& s : c.status) contacting |= s.find(" is contacting you.") != std::string::npos;
    EXPECT_TRUE(contacting) << c.Dump();
    ASSERT_EQ(tovo_voip_core_accept_call(c.core, nullptr), 0);
    EXPECT_TRUE(c.Reported(TOVO_CALL_CONNECTED));
    EXPECT_TRUE(c.Reported(TOVO_CALL_STREAMS_RUNNING)) << c.Dump();
    ASSERT_NE(call->audiostream, nullptr);
    rtp_stats st{};
    ASSERT_TRUE(c.IterateUntil([&] {
      if (call->audiostream != nullptr) audio_stream_get_rtp_stats(call->audiostream, &st);
      return st.packet_recv >= 25;
    }, kWait)) << "sent " << st.packet_sent << " received " << st.packet_recv;
    ASSERT_TRUE(c.IterateUntil(ReleasedAgingWaits(c), kReleaseWait)) << c.Dump();
    EXPECT_TRUE(c.Reported(TOVO_CALL_END));
    EXPECT_EQ(call->audiostream, nullptr);
    EXPECT_EQ(tovo_voip_call_unref(call), nullptr);
    EXPECT_EQ(sipp.Wait(kWait), 0) << "sipp saw the call fail";
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  unlink(wav.c_str());
}

// Lost RTP: once the peer goes silent for the no-RTP timeout (3 s) the iteration hangs the call
// up as a local hang-up ("Call terminated").
TEST(CorePeerCall, LostRtpHangsTheCallUp) {
  std::string wav = "/tmp/zuna-call-lost-tone-" + std::to_string(getpid()) + ".wav";
  std::string sox = "sox -n -r 8000 -c 1 -b 16 " + wav + " synth 30 sine 440 vol 0.5";
  ASSERT_EQ(system(sox.c_str()), 0) << "sox could not make the tone";
  tovo_voip_set_call_audio_files(wav.c_str(), "/dev/null");
  {
    CallCore c;
    tovo_voip_core_set_audio_port(c.core, sipua_test::FreeRtpPort());
    tovo_voip_core_set_nortp_timeout(c.core, 3);
    int media_port = sipua_test::FreeRtpPort();
    auto* sipp = new sipua_test::SippServer(
        "-sn uas", {"-mi", "127.0.0.1", "-mp", std::to_string(media_port), "-rtp_echo", "-m", "1"});
    ASSERT_TRUE(sipp->ready()) << "sipp did not start";
    std::string to = "sip:service@127.0.0.1:" + std::to_string(sipp->port());
    tovoCall* call = tovo_voip_core_invite(c.core, to.c_str());
    ASSERT_NE(call, nullptr);
    rtp_stats st{};
    ASSERT_TRUE(c.IterateUntil([&] {
      if (call->audiostream != nullptr) audio_stream_get_rtp_stats(call->audiostream, &st);
      return c.Reported(TOVO_CALL_STREAMS_RUNNING) && st.packet_recv >= 25;
    }, kWait)) << c.Dump();
    EXPECT_FALSE(c.Reported(TOVO_CALL_END));
    delete sipp;  // the echo stops
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_END); }, kWait)) << c.Dump();
    EXPECT_EQ(c.reports.back().text, "Call terminated");
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  unlink(wav.c_str());
}

// Slot 6: each failure kind and reason gives its status text, state and text; a decline of any
// kind ends in 13 "Call declined." with call reason 3.
TEST(CoreCallStates, FailureTable) {
  struct Case {
    SigError error;
    SigReason reason;
    const char* details;
    const char* status;  // nullptr: no status text
    int state;
    const char* text;
  };
  const Case cases[] = {
      {SigErrorNoResponse, SigReasonUnknown, nullptr, "No response.", TOVO_CALL_ERROR, "No response."},
      {SigErrorNoResponse, SigReasonDeclined, nullptr, "No response.", TOVO_CALL_END, "Call declined."},
      {SigErrorProtocol, SigReasonUnknown, "Bad header", "Bad header", TOVO_CALL_ERROR, "Bad header"},
      {SigErrorProtocol, SigReasonUnknown, nullptr, "Protocol error.", TOVO_CALL_ERROR, "Protocol error."},
      {SigErrorFailure, SigReasonDeclined, "Decline", "Call declined.", TOVO_CALL_END, "Call declined."},
      {SigErrorFailure, SigReasonBusy, "Busy Here", "User is busy.", TOVO_CALL_ERROR, "User is busy."},
      {SigErrorFailure, SigReasonRedirect, nullptr, "Redirected", TOVO_CALL_ERROR, "Redirected"},
      {SigErrorFailure, SigReasonTemporarilyUnavailable, nullptr, "User is temporarily unavailable.", TOVO_CALL_ERROR,
       "User is temporarily unavailable."},
      {SigErrorFailure, SigReasonNotFound, "Not Found", "Not found", TOVO_CALL_ERROR, "Not found"},
      {SigErrorFailure, SigReasonDoNotDisturb, nullptr, "User does not want to be disturbed.", TOVO_CALL_ERROR,
       "User does not want to be disturbed."},
      {SigErrorFailure, SigReasonMedia, nullptr, "No common codecs", TOVO_CALL_ERROR, "No common codecs"},
      {SigErrorFailure, SigReasonForbidden, "Forbidden", "Call failed.", TOVO_CALL_ERROR, "Forbidden"},
      {SigErrorUnknown, SigReasonUnknown, "Odd", nullptr, TOVO_CALL_ERROR, "Odd"},
  };
  CallCore c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state == TOVO_CALL_END ? "declined" : k.text);
    c.reports.clear();
    c.status.clear();
    tovoCall* call = c.NewOutgoing("sip:bob@127.0.0.1");
    tovo_voip_call_set_state(call, TOVO_CALL_OUTGOING_PROGRESS, "Outgoing call in progress");
    c.core->sig->callbacks.on_call_failed(call->op, k.error, k.reason, k.details, 0);
    EXPECT_EQ(tovo_voip_call_get_state(call), k.state);
    EXPECT_EQ(c.reports.back().text, k.text);
    EXPECT_EQ(call->reason, k.state == TOVO_CALL_END ? 3 : 0);
    if (k.status != nullptr) {
      ASSERT_FALSE(c.status.empty());
      EXPECT_EQ(c.status.back(), k.status);
    } else {
      EXPECT_TRUE(c.status.empty());
    }
    tovo_voip_call_set_state(call, TOVO_CALL_RELEASED, "Call released");
  }
}
