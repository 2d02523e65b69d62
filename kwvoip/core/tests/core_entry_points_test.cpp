// The core's entry points for the call screens (loudspeaker, playback gain, codec lists, server
// certificate checks, a call's audio bandwidth), the HD switch at start-up, the order of
// shut-down, and the slots and periodic work that reach the application against sipp: an
// in-dialog NOTIFY, the answer to an OPTIONS, and a peer's loss report that steps the video rate
// down through the iteration alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "kwvoip/core/address.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/call_video.h"
#include "kwvoip/core/codecs.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/presence.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/media/ms_volume.h"
#include "kwvoip/media/video_stream.h"
#include "kwvoip/rtp/payload.h"
#include "sipua_test_support.h"

namespace {

constexpr int kEpPeerWait = 30000;

// What the application heard, in order.
std::vector<std::string>* g_ep_heard = nullptr;
void EpHeard(const std::string& line) {
  if (g_ep_heard != nullptr) g_ep_heard->push_back(line);
}

// A core with its own audio and video ports; every slot the tests read is recorded.
struct EpCore {
  explicit EpCore(bool own_service = false, int hd_video = 0) {
    g_ep_heard = &heard;
    KWVoipCallbacks cb{};
    cb.global_state_changed = [](KWVoip*, int s, const char* t) { EpHeard("global " + std::to_string(s) + " " + t); };
    cb.call_state_changed = [](KWVoip*, tovoCall*, int s, const char* t) {
      EpHeard("call " + std::to_string(s) + " " + (t != nullptr ? t : ""));
    };
    cb.notify_received = [](KWVoip*, tovoCall* call, const char* from, const char* event) {
      g_notified_call = call;
      EpHeard(std::string("notify ") + (event != nullptr ? event : "") + " from " + (from != nullptr ? from : ""));
    };
    KWVoipInitParams params{};
    params.callbacks = &cb;
    params.own_service_codecs = own_service ? "1" : nullptr;
    params.hd_video = hd_video;
    core = tovo_voip_core_new(&params);
    tovo_voip_core_set_audio_port(core, sipua_test::FreeRtpPort());
    tovo_voip_core_set_video_port(core, sipua_test::FreeRtpPort());
  }
  ~EpCore() {
    if (core != nullptr) tovo_voip_core_destroy(core);
    g_ep_heard = nullptr;
  }
  // An outgoing call to |to| that is the core's current call; nothing is sent.
  tovoCall* Call(const std::string& to = "sip:bob@127.0.0.1", bool video = false) {
    CallParams* p = tovo_voip_call_params_new(core);
    p->has_video = video ? 1 : 0;
    tovoCall* c = tovo_voip_call_new_outgoing(core, tovo_voip_address_new("sip:me@127.0.0.1"),
                                              tovo_voip_address_new(to.c_str()), p);
    tovo_voip_call_params_destroy(p);
    EXPECT_EQ(tovo_voip_core_add_call(core, c), 0);
    core->current_call = c;
    return c;
  }
  bool HeardLine(const std::string& line) const {
    for (const auto& l : heard)
      if (l == line) return true;
    return false;
  }
  std::string Dump() const {
    std::string out;
    for (const auto& l : heard) out += l + "\n";
    return out;
  }
  static tovoCall* g_notified_call;
  KWVoip* core;
  std::vector<std::string> heard;
};
tovoCall* EpCore::g_notified_call = nullptr;

// A copy of one of the core's registered payloads, with its number.
payload_desc* EpCopyOf(KWVoip* core, const char* mime, int rate) {
  const payload_desc* pt = tovo_voip_core_find_payload_type(core, mime, rate);
  EXPECT_NE(pt, nullptr) << mime << "/" << rate;
  if (pt == nullptr) return nullptr;
  payload_desc* c = payload_desc_clone(pt);
  sig_payload_set_number(c, sig_payload_number(pt));
  return c;
}

// A negotiated description: PCMU audio, send and receive, towards 127.0.0.1:|port|.
SigMediaDesc* EpPcmuAnswer(KWVoip* core, int port) {
  SigMediaDesc* md = sig_media_desc_new();
  sig_copy_address(md->addr, "127.0.0.1");
  md->nstreams = 1;
  SigStreamDesc& a = md->streams[0];
  a.proto = SigProtoRtpAvp;
  a.type = SigAudio;
  a.port = port;
  a.dir = SigDirectionSendRecv;
  a.payloads = ms_list_append(nullptr, EpCopyOf(core, "PCMU", 8000));
  return md;
}

float EpReceiveGainDb(tovoCall* call) {
  float db = -1000;
  ms_filter_call_method(call->audiostream->volrecv, MS_VOLUME_GET_GAIN_DB, &db);
  return db;
}

}  // namespace

// The loudspeaker switch lives in the current call, where its audio RTP session reads it; without
// a call nothing is stored. The playback gain set before a call is what its receive volume starts
// with, and a change during the call reaches that volume at once (0 dB included).
TEST(CoreEntryPoints, SpeakerSwitchAndPlaybackGainReachTheRunningCall) {
  coretest::UdpSocket peer;  // where our audio goes
  ASSERT_TRUE(peer.bound());
  tovo_voip_set_call_audio_files(nullptr, "/dev/null");
  {
    EpCore c;
    EXPECT_EQ(tovo_voip_core_set_speaker_on(c.core, true), nullptr);
    tovo_voip_core_set_playback_gain_db(c.core, 6);
    EXPECT_EQ(tovo_voip_core_get_playback_gain_db(c.core), 6);
    tovoCall* call = c.Call();
    SigMediaDesc* md = EpPcmuAnswer(c.core, peer.port());
    tovo_voip_call_update_streams(c.core, call, md);
    sig_media_desc_unref(md);
    ASSERT_NE(call->audiostream, nullptr);
    ASSERT_NE(call->audiostream->volrecv, nullptr);
    ASSERT_NE(call->audiostream->session, nullptr);
    EXPECT_NEAR(EpReceiveGainDb(call), 6.0f, 0.01f);
    for (int db : {-3, 0, 12}) {
      tovo_voip_core_set_playback_gain_db(c.core, static_cast<int8_t>(db));
      EXPECT_NEAR(EpReceiveGainDb(call), static_cast<float>(db), 0.01f) << db;
    }
    const uint8_t* speaker = call->audiostream->session->speaker_flag;
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(*speaker, 0);
    EXPECT_EQ(tovo_voip_core_set_speaker_on(c.core, true), call);
    EXPECT_EQ(*speaker, 1);
    EXPECT_EQ(tovo_voip_core_set_speaker_on(c.core, false), call);
    EXPECT_EQ(*speaker, 0);
    EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
}

// Muting acts only on a call that has an audio stream: before the stream exists nothing is kept
// (the call still reads unmuted and its stream starts at full gain); with the stream the send
// gain follows the switch, 0 when muted and 1 otherwise.
TEST(CoreEntryPoints, MuteActsOnlyOnACallWithAnAudioStream) {
  coretest::UdpSocket peer;  // where our audio goes
  ASSERT_TRUE(peer.bound());
  tovo_voip_set_call_audio_files(nullptr, "/dev/null");
  {
    EpCore c;
    tovo_voip_core_mute_mic(c.core, true);  // no call
    EXPECT_FALSE(tovo_voip_core_is_mic_muted(c.core));
    tovoCall* call = c.Call();
    tovo_voip_core_mute_mic(c.core, true);  // a call without its streams yet
    EXPECT_FALSE(tovo_voip_core_is_mic_muted(c.core));
    EXPECT_EQ(call->mic_muted, 0);
    SigMediaDesc* md = EpPcmuAnswer(c.core, peer.port());
    tovo_voip_call_update_streams(c.core, call, md);
    sig_media_desc_unref(md);
    ASSERT_NE(call->audiostream, nullptr);
    ASSERT_NE(call->audiostream->volsend, nullptr);
    auto send_gain = [&] {
      float gain = -1;
      ms_filter_call_method(call->audiostream->volsend, MS_VOLUME_GET_GAIN, &gain);
      return gain;
    };
    EXPECT_NEAR(send_gain(), 1.0f, 0.001f);
    tovo_voip_core_mute_mic(c.core, true);
    EXPECT_TRUE(tovo_voip_core_is_mic_muted(c.core));
    EXPECT_NEAR(send_gain(), 0.0f, 0.001f);
    tovo_voip_core_mute_mic(c.core, false);
    EXPECT_FALSE(tovo_voip_core_is_mic_muted(c.core));
    EXPECT_NEAR(send_gain(), 1.0f, 0.001f);
    EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
}

// A replaced codec list is what the next description offers; a payload no longer listed cannot
// be switched and is not found.
TEST(CoreEntryPoints, ReplacedCodecListsDecideTheNextOffer) {
  EpCore c;
  payload_desc* pcmu = tovo_voip_core_find_payload_type(c.core, "PCMU", 8000);
  payload_desc* opus = tovo_voip_core_find_payload_type(c.core, "opus", -1);
  ASSERT_NE(pcmu, nullptr);
  ASSERT_NE(opus, nullptr);
  EXPECT_EQ(tovo_voip_core_set_audio_codecs(c.core, ms_list_append(nullptr, pcmu)), 0);
  EXPECT_EQ(coretest::Describe(tovo_voip_core_get_audio_codecs(c.core)), "PCMU/8000#0");
  EXPECT_EQ(tovo_voip_core_find_payload_type(c.core, "opus", -1), nullptr);
  EXPECT_EQ(tovo_voip_core_enable_payload_type(c.core, opus, false), -1);
  EXPECT_EQ(tovo_voip_core_set_video_codecs(c.core, nullptr), 0);
  EXPECT_EQ(tovo_voip_core_get_video_codecs(c.core), nullptr);
  tovoCall* call = c.Call("sip:bob@127.0.0.1", true);
  SigMediaDesc* md = tovo_voip_call_create_local_media(c.core, call, false);
  ASSERT_EQ(md->nstreams, 2);
  EXPECT_EQ(coretest::Describe(md->streams[0].payloads), "PCMU/8000#0,telephone-event/8000#101");
  EXPECT_EQ(coretest::Describe(md->streams[1].payloads), "");
  sig_media_desc_unref(md);
  tovo_voip_core_terminate_call(c.core, call);
}

// Both certificate checks are switches of the signalling layer, also on a UDP core.
TEST(CoreEntryPoints, ServerCertificateChecksReachTheSignallingLayer) {
  EpCore c;
  sip_signalling_layer* layer = c.core->sig;
  tovo_voip_core_verify_server_certs(c.core, false);
  EXPECT_EQ(layer->verify_certs, 0);
  tovo_voip_core_verify_server_cn(c.core, false);
  EXPECT_EQ(layer->verify_cn, 0);
  tovo_voip_core_verify_server_certs(c.core, true);
  EXPECT_EQ(layer->verify_certs, 1);
  EXPECT_EQ(layer->verify_cn, 0);
  tovo_voip_core_verify_server_cn(c.core, true);
  EXPECT_EQ(layer->verify_cn, 1);
}

// A call's audio bandwidth is the codec's wire rate (bit rate + 16000 bit/s of headers) in whole
// kbit/s, cut, not rounded up; the video share of the call's profile follows from it.
TEST(CoreEntryPoints, CallAudioBandwidthIsTheCodecsWireRateCut) {
  EpCore c(true);  // AMR and opus 16000
  tovoCall* call = c.Call();
  struct Case {
    const char* mime;
    int rate;
    int kbits;  // (normal bit rate + 16000) / 1000, cut
  } cases[] = {{"PCMU", 8000, 80}, {"AMR", 8000, 28}, {"opus", 16000, 36}};
  for (const Case& k : cases) {
    tovo_voip_call_set_audio_bandwidth(call, tovo_voip_core_find_payload_type(c.core, k.mime, k.rate));
    EXPECT_EQ(call->audio_bw, k.kbits) << k.mime;
  }
  // A negotiated AMR call with a session bandwidth of 500 kbit/s: audio 28, so video gets the
  // smaller of 500 - 28 - 10 (the peer's) and 512 - 28 - 10 (our upload): 462 kbit/s.
  SigMediaDesc* md = sig_media_desc_new();
  sig_copy_address(md->addr, "127.0.0.1");
  md->bandwidth = 500;
  md->nstreams = 2;
  md->streams[0].proto = SigProtoRtpAvp;
  md->streams[0].type = SigAudio;
  md->streams[0].port = 40000;
  md->streams[0].payloads = ms_list_append(ms_list_append(nullptr, EpCopyOf(c.core, "AMR", 8000)), EpCopyOf(c.core, "PCMU", 8000));
  md->streams[1].proto = SigProtoRtpAvp;
  md->streams[1].type = SigVideo;
  md->streams[1].port = 40002;
  md->streams[1].payloads = ms_list_append(nullptr, EpCopyOf(c.core, "H264", 90000));
  int used = -1;
  payload_profile* audio = tovo_voip_call_make_profile(call, md, &md->streams[0], &used);
  EXPECT_EQ(used, 113);
  EXPECT_EQ(call->audio_bw, 28);
  payload_profile* video = tovo_voip_call_make_profile(call, md, &md->streams[1], &used);
  EXPECT_EQ(used, 102);
  EXPECT_EQ(static_cast<payload_desc*>(md->streams[1].payloads->data)->normal_bitrate, 462000);
  // The profiles' payloads belong to the description: only the tables go.
  for (payload_profile* prof : {audio, video}) {
    payload_profile_clear(prof);
    payload_profile_free(prof);
  }
  sig_media_desc_unref(md);
  tovo_voip_core_terminate_call(c.core, call);
}

// The start-up record's HD switch is the media engine's, and a new core starts with HD not in use.
TEST(CoreStartup, HdSwitchReachesTheMediaEngineAndHdInUseIsCleared) {
  for (int hd : {1, 0}) {
    ms_video_hd_switch = 1 - hd;
    ms_video_hd_active = 1;
    EpCore c(false, hd);
    EXPECT_EQ(ms_video_hd_switch, hd);
    EXPECT_EQ(ms_video_hd_active, 0) << hd;
  }
  ms_video_hd_switch = 0;
}

namespace {

std::vector<std::string>* g_ep_steps = nullptr;
void EpStep(const std::string& s) {
  if (g_ep_steps != nullptr) g_ep_steps->push_back(s);
}
SipFriend* g_ep_friend = nullptr;
MSFilter* g_ep_marker = nullptr;  // its event, queued when a call ends, is delivered by an iteration

}  // namespace

// Shut-down ends the calls one at a time, each followed by one iteration and a 50 ms pause,
// closes the friends' subscriptions, and only then reports "Shutting down"; then 20 pumps of the
// signalling layer 100 ms apart, and "Off".
TEST(CoreShutdown, CallsEndOneByOneThenSubscriptionsCloseBeforeShuttingDown) {
  std::vector<std::string> steps;
  g_ep_steps = &steps;
  coretest::UdpSocket presence_peer;  // takes the SUBSCRIBE and its un-SUBSCRIBE
  ASSERT_TRUE(presence_peer.bound());
  KWVoipCallbacks cb{};
  cb.global_state_changed = [](KWVoip*, int s, const char* t) {
    EpStep("global " + std::to_string(s) + " " + t);
    if (s == KWVoipGlobalShutdown && g_ep_friend != nullptr)
      EpStep(g_ep_friend->out_subscription == nullptr ? "subscription closed" : "subscription open");
  };
  cb.call_state_changed = [](KWVoip*, tovoCall*, int s, const char* t) {
    if (s != TOVO_CALL_END) return;
    EpStep(std::string("call ended ") + t);
    ms_filter_notify_no_arg(g_ep_marker, 1);
  };
  KWVoipInitParams params{};
  params.callbacks = &cb;
  KWVoip* core = tovo_voip_core_new(&params);
  tovo_voip_core_set_audio_port(core, sipua_test::FreeRtpPort());
  g_ep_marker = ms_filter_new(MS_VOLUME_ID);
  ASSERT_NE(g_ep_marker, nullptr);
  ms_filter_set_notify_callback(g_ep_marker, [](void*, MSFilter*, unsigned int, void*) { EpStep("iteration"); }, nullptr);
  // A friend whose presence we asked for.
  std::string friend_address = "sip:carol@127.0.0.1:" + std::to_string(presence_peer.port());
  g_ep_friend = tovo_voip_friend_new_with_address(friend_address.c_str());
  ASSERT_NE(g_ep_friend, nullptr);
  g_ep_friend->subscribe = 1;
  ASSERT_EQ(tovo_voip_core_add_friend(core, g_ep_friend), 0);
  tovo_voip_core_update_friends(core);
  ASSERT_NE(g_ep_friend->out_subscription, nullptr);
  // Two calls, none sent.
  for (const char* to : {"sip:bob@127.0.0.1", "sip:dave@127.0.0.1"}) {
    CallParams* p = tovo_voip_call_params_new(core);
    tovoCall* call = tovo_voip_call_new_outgoing(core, tovo_voip_address_new("sip:me@127.0.0.1"),
                                                 tovo_voip_address_new(to), p);
    tovo_voip_call_params_destroy(p);
    ASSERT_EQ(tovo_voip_core_add_call(core, call), 0);
  }
  steps.clear();  // start-up's reports
  tovo_voip_set_pause([](int ms) { EpStep("pause " + std::to_string(ms)); });
  tovo_voip_core_destroy(core);
  tovo_voip_set_pause(nullptr);
  ms_filter_destroy(g_ep_marker);
  g_ep_marker = nullptr;
  g_ep_friend = nullptr;
  g_ep_steps = nullptr;
  std::vector<std::string> want = {"call ended Call terminated", "iteration",          "pause 50",
                                   "call ended Call terminated", "iteration",          "pause 50",
                                   "global 3 Shutting down",     "subscription closed"};
  for (int i = 0; i < 20; ++i) want.push_back("pause 100");
  want.push_back("global 0 Off");
  EXPECT_EQ(steps, want);
}

// Ending every call also ends one that has no operation left (nothing can be sent for it): it
// leaves the list like the others instead of being tried again for ever.
TEST(CoreShutdown, EndingAllCallsAlsoEndsACallWithoutAnOperation) {
  EpCore c;
  tovoCall* plain = c.Call("sip:bob@127.0.0.1");
  tovoCall* bare = c.Call("sip:dave@127.0.0.1");
  ASSERT_NE(plain, bare);
  // The second call's operation is gone, as after its layer let go of it.
  sig_layer_forget_op(sig_op_get_layer(bare->op), bare->op);
  sig_op_release(bare->op);
  bare->op = nullptr;
  EXPECT_EQ(tovo_voip_core_terminate_call(c.core, bare), -1);  // alone it cannot be hung up
  ASSERT_EQ(tovo_voip_core_get_call_count(c.core), 2);
  c.heard.clear();
  EXPECT_EQ(tovo_voip_core_terminate_all_calls(c.core), 0);
  EXPECT_EQ(tovo_voip_core_get_call_count(c.core), 0);
  EXPECT_EQ(tovo_voip_core_get_current_call(c.core), nullptr);
  EXPECT_TRUE(c.HeardLine("call " + std::to_string(TOVO_CALL_END) + " Call terminated")) << c.Dump();
  EXPECT_TRUE(c.HeardLine("call " + std::to_string(TOVO_CALL_END) + " Call ended")) << c.Dump();
  // Both are released (the sanitizer finds a call left behind).
  EXPECT_EQ(std::count(c.heard.begin(), c.heard.end(),
                       "call " + std::to_string(TOVO_CALL_RELEASED) + " Call released"),
            2)
      << c.Dump();
}

// ---- Slots that reach the application, against sipp ----

// sipp answers our call and then sends a NOTIFY in the dialog: the application hears it on its
// notify slot with the call, the sender and the event. sipp hangs up only after the NOTIFY's 200.
TEST(CorePeerSlots, InDialogNotifyReachesTheApplication) {
  sipua_test::SippServer sipp("../callcore/uas_notify.xml", {"-mi", "127.0.0.1", "-mp",
                                                             std::to_string(sipua_test::FreeRtpPort()),
                                                             "-rtp_echo", "-m", "1"});
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  tovo_voip_set_call_audio_files(nullptr, "/dev/null");
  {
    EpCore c;
    tovo_voip_core_enable_video(c.core, false, false);
    EpCore::g_notified_call = nullptr;
    std::string to = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
    tovoCall* call = tovo_voip_core_invite(c.core, to.c_str());
    ASSERT_NE(call, nullptr);
    tovo_voip_call_ref(call);
    ASSERT_TRUE(coretest::IterateCoreUntil(c.core, [&] { return c.HeardLine("call 13 Call ended"); }, kEpPeerWait))
        << c.Dump();
    EXPECT_EQ(EpCore::g_notified_call, call);
    std::vector<std::string> notices;
    for (const auto& l : c.heard)
      if (l.rfind("notify ", 0) == 0) notices.push_back(l);
    ASSERT_EQ(notices.size(), 1u) << c.Dump();
    EXPECT_EQ(notices[0].rfind("notify talk from ", 0), 0u) << notices[0];
    EXPECT_NE(notices[0].find("sip:sipp@127.0.0.1:" + std::to_string(sipp.port())), std::string::npos) << notices[0];
    tovo_voip_call_unref(call);
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  EXPECT_EQ(sipp.Wait(20000), 0) << "sipp missed the 200 to its NOTIFY or to its BYE";
}

// A call still starting asks the peer with an OPTIONS; the peer's answer sends the call's INVITE
// (sipp refuses it busy).
TEST(CorePeerSlots, OptionsAnswerSendsTheStartingCallsInvite) {
  sipua_test::SippServer sipp("../callcore/uas_options_then_invite.xml", {"-m", "2"});
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  EpCore c;
  tovo_voip_core_enable_video(c.core, false, false);
  std::string to = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
  tovoCall* call = c.Call(to);
  tovo_voip_call_ref(call);
  tovo_voip_call_set_state(call, TOVO_CALL_OUTGOING_INIT, "Starting outgoing call");
  char* from = tovo_voip_address_as_string(call->log->from);
  ASSERT_GE(sig_ping(call->op, from, to.c_str()), 0);
  free(from);
  ASSERT_TRUE(coretest::IterateCoreUntil(c.core, [&] { return c.HeardLine("call 12 User is busy."); }, kEpPeerWait))
      << c.Dump();
  std::vector<std::string> calls;
  for (const auto& l : c.heard)
    if (l.rfind("call ", 0) == 0) calls.push_back(l);
  std::vector<std::string> want = {"call 2 Starting outgoing call", "call 3 Outgoing call in progress",
                                   "call 12 User is busy."};
  EXPECT_EQ(calls, want) << c.Dump();
  tovo_voip_call_unref(call);
  EXPECT_EQ(sipp.Wait(20000), 0) << "sipp did not see the OPTIONS and the INVITE";
}

namespace {

// A UDP socket of the test on 127.0.0.1:|port| (not bound when the port is taken).
struct EpPortSocket {
  explicit EpPortSocket(int port) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = sipua_test::Loopback(port);
    bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~EpPortSocket() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  bool bound = false;
};

// A sender report with one report block whose loss fraction is |fraction| of 256.
std::vector<uint8_t> EpSenderReport(int fraction) {
  std::vector<uint8_t> p(28 + 24, 0);
  p[0] = 0x81;  // version 2, one report block
  p[1] = 200;
  p[3] = static_cast<uint8_t>(p.size() / 4 - 1);
  p[4] = 0x12;  // the sender's SSRC
  p[28 + 4] = static_cast<uint8_t>(fraction);
  return p;
}

int EpEncoderRate(tovoCall* call) {
  int rate = 0;
  if (call->videostream != nullptr && call->videostream->encoder != nullptr)
    ms_filter_call_method(call->videostream->encoder, MS_FILTER_GET_BITRATE, &rate);
  return rate;
}

}  // namespace

// A video call whose peer reports 10 % loss (26/256) in an RTCP sender report: the core's
// iteration alone brings the report to the video stream, which steps the encoder's rate down by
// 32000 bit/s (both ends on network type 2).
TEST(CorePeerVideoCall, PeerLossReportStepsTheRateDownThroughTheIteration) {
  // Where sipp points our video, and the peer's RTCP port beside it.
  std::unique_ptr<EpPortSocket> video_sink, video_rtcp;
  int video_port = 0;
  for (int attempt = 0; attempt < 5 && (video_rtcp == nullptr || !video_rtcp->bound); ++attempt) {
    video_port = sipua_test::FreeRtpPort();
    video_sink = std::make_unique<EpPortSocket>(video_port);
    video_rtcp = std::make_unique<EpPortSocket>(video_port + 1);
    if (!video_sink->bound) video_rtcp.reset();
  }
  ASSERT_TRUE(video_rtcp != nullptr && video_rtcp->bound) << "no free pair of ports";
  sipua_test::SippServer sipp("../callcore/uas_video.xml",
                              {"-mi", "127.0.0.1", "-mp", std::to_string(sipua_test::FreeRtpPort()), "-rtp_echo",
                               "-m", "1", "-key", "video_port", std::to_string(video_port)});
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  tovo_voip_set_call_audio_files(nullptr, "/dev/null");
  setenv("DEBUG", "1", 1);  // the moving test picture is the camera
  {
    EpCore c;
    ms_x264_filter_register();
    tovo_voip_core_enable_video(c.core, true, true);
    std::string to = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
    tovoCall* call = tovo_voip_core_invite(c.core, to.c_str());
    ASSERT_NE(call, nullptr);
    tovo_voip_call_ref(call);
    // The encoder is open once our video reaches the peer.
    ASSERT_TRUE(coretest::IterateCoreUntil(c.core, [&] {
      uint8_t buf[2048];
      return call->state == TOVO_CALL_STREAMS_RUNNING && recv(video_sink->fd, buf, sizeof buf, MSG_DONTWAIT) > 0 &&
             EpEncoderRate(call) > 0;
    }, kEpPeerWait)) << c.Dump();
    int before = EpEncoderRate(call);
    ASSERT_GT(before, 64000 + 32000) << "no room for a step above the floor";
    std::vector<uint8_t> sr = EpSenderReport(26);
    sockaddr_in ours = sipua_test::Loopback(call->video_port + 1);
    ASSERT_EQ(sendto(video_rtcp->fd, sr.data(), sr.size(), 0, reinterpret_cast<sockaddr*>(&ours), sizeof ours),
              static_cast<ssize_t>(sr.size()));
    EXPECT_TRUE(coretest::IterateCoreUntil(c.core, [&] { return EpEncoderRate(call) != before; }, kEpPeerWait))
        << "the rate stayed at " << before;
    EXPECT_EQ(EpEncoderRate(call), before - 32000);
    EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
    tovo_voip_call_unref(call);
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  EXPECT_EQ(sipp.Wait(20000), 0);
}
