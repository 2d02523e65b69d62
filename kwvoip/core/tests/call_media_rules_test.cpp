// The media set-up rules of calls driven directly: the video step against a recording double of
// the video stream functions (directions, sources, cameras, early-media muting, sizes, zoom), the
// video switches, the sound settings a started audio stream takes, and the local tones heard in a
// real call with sipp.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "kwvoip/core/address.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/call_settings.h"
#include "kwvoip/core/call_video.h"
#include "kwvoip/core/codecs.h"
#include "kwvoip/core/config_store.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_equalizer.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_volume.h"
#include "kwvoip/rtp/payload.h"
#include "sipua_test_support.h"

namespace {

// ---- The recording double of the video stream ----
std::vector<std::string>* g_video = nullptr;
MSVideoSize g_sent{0, 0};

void Rec(const std::string& line) {
  if (g_video != nullptr) g_video->push_back(line);
}
std::string CamName(MSWebCam* cam) { return cam != nullptr ? ms_web_cam_get_string_id(cam) : "none"; }

const VideoStreamOps kDouble = {
    [](const MediaStreamParams* p) {
      Rec("create " + std::to_string(p->local_port));
      return static_cast<VideoStream*>(calloc(1, sizeof(VideoStream)));
    },
    [](VideoStream* st, payload_profile*, const char* addr, int rtp, int rtcp, int pt, int jitter, MSWebCam* cam) {
      st->cam = cam;
      Rec("start " + std::string(addr) + " " + std::to_string(rtp) + " " + std::to_string(rtcp) + " pt " +
          std::to_string(pt) + " jitter " + std::to_string(jitter) + " dir " + std::to_string(st->dir) + " cam " +
          CamName(cam));
      return 0;
    },
    [](VideoStream* st) {
      Rec("stop");
      free(st);
    },
    [](VideoStream*, MSVideoSize s) {
      g_sent = s;
      Rec("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
    },
    [](VideoStream*) { return g_sent; },
    [](VideoStream*, int on) { Rec("corner " + std::to_string(on)); },
    [](VideoStream*, void*) { Rec("window"); },
    [](VideoStream*, void*) { Rec("preview"); },
    [](VideoStream*, int deg) { Rec("rotation " + std::to_string(deg)); },
    [](VideoStream* st, int dir) { st->dir = dir; },
    [](VideoStream*, const char* name) { Rec(std::string("display ") + name); },
    [](VideoStream*, VideoStreamEventCallback, void*) { Rec("events"); },
    [](VideoStream*, int on) { Rec("adaptive " + std::to_string(on)); },
    [](VideoStream* st, MSWebCam* cam) {
      st->cam = cam;
      Rec("camera " + CamName(cam));
    },
    [](VideoStream*) { Rec("source"); },
    [](VideoStream*) { Rec("vfu"); },
    [](VideoStream*, const char*, const char* tool) { Rec(std::string("rtcp ") + tool); },
    [](VideoStream*) {},
};

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}
int CountOf(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class VideoCore {
 public:
  VideoCore() {
    // The moving test picture is a camera of its own (registered with DEBUG=1), so that the
    // camera and the still picture differ.
    setenv("DEBUG", "1", 1);
    g_video = &video;
    tovo_voip_set_video_stream_ops(&kDouble);
    KWVoipInitParams params{};
    KWVoipCallbacks cb{};
    params.callbacks = &cb;
    core = tovo_voip_core_new(&params);
    tovo_voip_core_set_audio_port(core, sipua_test::FreeRtpPort());
    tovo_voip_core_set_video_port(core, sipua_test::FreeRtpPort());
  }
  ~VideoCore() {
    tovo_voip_core_destroy(core);
    tovo_voip_set_video_stream_ops(nullptr);
    g_video = nullptr;
  }
  // An outgoing call (not sent) whose streams exist, as before an INVITE.
  tovoCall* Call(bool camera_enabled = true) {
    CallParams* p = tovo_voip_call_params_new(core);
    tovoCall* c = tovo_voip_call_new_outgoing(core, tovo_voip_address_new("sip:me@127.0.0.1"),
                                              tovo_voip_address_new("sip:bob@127.0.0.1"), p);
    tovo_voip_call_params_destroy(p);
    EXPECT_EQ(tovo_voip_core_add_call(core, c), 0);
    core->current_call = c;
    c->camera_enabled = camera_enabled;
    tovo_voip_call_init_media_streams(c);
    return c;
  }
  // A negotiated description: audio inactive (its stream is not started), video with H264 in
  // the given direction towards 127.0.0.1:|video_port|.
  SigMediaDesc* Answer(int video_dir, int video_port = 40002) {
    SigMediaDesc* md = sig_media_desc_new();
    sig_copy_address(md->addr, "127.0.0.1");
    md->nstreams = 2;
    SigStreamDesc& a = md->streams[0];
    a.proto = SigProtoRtpAvp;
    a.type = SigAudio;
    a.port = 40000;
    a.dir = SigDirectionInactive;
    SigStreamDesc& v = md->streams[1];
    v.proto = SigProtoRtpAvp;
    v.type = SigVideo;
    v.port = video_port;
    v.dir = video_dir;
    const payload_desc* h264 = payload_profile_find_by_mime(core->profile, "H264");
    EXPECT_NE(h264, nullptr);
    payload_desc* c = payload_desc_clone(h264);
    sig_payload_set_number(c, sig_payload_number(h264));
    v.payloads = ms_list_append(nullptr, c);
    return md;
  }
  void Apply(tovoCall* call, SigMediaDesc* md) {
    tovo_voip_call_update_streams(core, call, md);
    sig_media_desc_unref(md);
  }
  KWVoip* core;
  std::vector<std::string> video;
};

}  // namespace

// Direction and source of the video stream by the negotiated direction and the core's switches;
// an impossible combination leaves the stream created but unstarted and the call without video.
TEST(CallVideoRules, DirectionsAndSourcesTable) {
  struct Case {
    int stream_dir;
    bool capture, display, camera_enabled;
    int want_dir;  // -1: not started
    bool static_picture;
  } cases[] = {
      {SigDirectionSendRecv, true, true, true, VIDEO_STREAM_SEND_RECV, false},
      {SigDirectionSendRecv, false, true, true, VIDEO_STREAM_RECV_ONLY, false},
      {SigDirectionSendRecv, true, false, true, VIDEO_STREAM_SEND_ONLY, false},
      {SigDirectionSendRecv, true, true, false, VIDEO_STREAM_SEND_RECV, true},
      {SigDirectionSendOnly, true, true, true, VIDEO_STREAM_SEND_ONLY, true},
      {SigDirectionSendOnly, false, true, true, -1, false},
      {SigDirectionRecvOnly, true, true, true, VIDEO_STREAM_RECV_ONLY, false},
      {SigDirectionRecvOnly, true, false, true, -1, false},
      {SigDirectionInactive, true, true, true, -1, false},
  };
  VideoCore c;
  std::string own = tovo_voip_core_get_video_device(c.core) != nullptr ? tovo_voip_core_get_video_device(c.core) : "";
  ASSERT_NE(own, "");
  ASSERT_NE(own, TOVO_STATIC_PICTURE_CAM);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "dir " << k.stream_dir << " capture " << k.capture << " display " << k.display
                                    << " camera " << k.camera_enabled);
    c.video.clear();
    c.core->video_conf.capture = k.capture;
    c.core->video_conf.display = k.display;
    tovoCall* call = c.Call(k.camera_enabled);
    ASSERT_NE(call->videostream, nullptr);
    EXPECT_TRUE(Has(c.video, "events"));
    EXPECT_TRUE(Has(c.video, "adaptive 1"));
    c.Apply(call, c.Answer(k.stream_dir));
    if (k.want_dir < 0) {
      EXPECT_FALSE(Has(c.video, "start")) << Join(c.video);
      EXPECT_EQ(call->current_params.has_video, 0);
    } else {
      std::string cam = k.static_picture ? TOVO_STATIC_PICTURE_CAM : own;
      std::string want = "start 127.0.0.1 40002 40003 pt 102 jitter 360 dir " + std::to_string(k.want_dir) + " cam " + cam;
      EXPECT_TRUE(Has(c.video, want)) << Join(c.video);
      EXPECT_TRUE(Has(c.video, "size 352x288"));
      EXPECT_TRUE(Has(c.video, "rtcp zazuRari"));
      EXPECT_EQ(call->current_params.has_video, 1);
      EXPECT_EQ(tovo_voip_call_get_video_size(call), 352u | (288ull << 32));
    }
    tovo_voip_call_set_state(call, TOVO_CALL_END, "Call terminated");
    tovo_voip_call_stop_media(call);
    EXPECT_EQ(call->videostream, nullptr);
    tovo_voip_call_set_state(call, TOVO_CALL_RELEASED, "Call released");
  }
}

// Early media sends the still picture; the 200 OK with the same description brings the camera
// back without restarting the stream. Camera switches follow camera_enabled, once per change.
TEST(CallVideoRules, EarlyMediaMutesTheCameraAndTheSameAnswerUnmutes) {
  VideoCore c;
  std::string own = tovo_voip_core_get_video_device(c.core);
  tovoCall* call = c.Call();
  call->state = TOVO_CALL_OUTGOING_EARLY_MEDIA;
  c.Apply(call, c.Answer(SigDirectionSendRecv));
  EXPECT_TRUE(Has(c.video, std::string("start 127.0.0.1 40002 40003 pt 102 jitter 360 dir 0 cam ") +
                               TOVO_STATIC_PICTURE_CAM))
      << Join(c.video);
  EXPECT_EQ(call->all_muted, 1);
  call->state = TOVO_CALL_CONNECTED;
  c.Apply(call, c.Answer(SigDirectionSendRecv));
  EXPECT_EQ(CountOf(c.video, "start"), 1) << Join(c.video);
  EXPECT_TRUE(Has(c.video, "camera " + own)) << Join(c.video);
  EXPECT_EQ(call->all_muted, 0);

  c.video.clear();
  tovo_voip_call_enable_camera(call, false);
  tovo_voip_call_enable_camera(call, false);
  tovo_voip_call_enable_camera(call, true);
  std::vector<std::string> want = {std::string("camera ") + TOVO_STATIC_PICTURE_CAM, "camera " + own};
  EXPECT_EQ(c.video, want);

  // The application's views, rotation and self-view reach the current call's stream.
  c.video.clear();
  int view = 0;
  tovo_voip_core_set_native_video_window(c.core, &view);
  tovo_voip_core_set_native_preview_window(c.core, &view);
  tovo_voip_core_set_device_rotation(c.core, 90);
  tovo_voip_core_enable_self_view(c.core, false);
  want = {"window", "preview", "rotation 90", "corner 0"};
  EXPECT_EQ(c.video, want);
  EXPECT_EQ(tovo_voip_core_get_device_rotation(c.core), 90);
}

// Video is offered in a first offer only when the call asks for it, and no stream is created
// with both switches off.
TEST(CallVideoRules, OfferAndCreationFollowTheSwitches) {
  VideoCore c;
  tovo_voip_core_enable_video(c.core, false, false);
  EXPECT_EQ(tovo_voip_core_get_upload_bandwidth(c.core), 512);
  EXPECT_EQ(tovo_voip_core_get_download_bandwidth(c.core), 0);
  EXPECT_FALSE(tovo_voip_core_video_enabled(c.core));
  tovoCall* call = c.Call();
  EXPECT_EQ(call->local_desc->nstreams, 1);
  EXPECT_EQ(call->videostream, nullptr);
  EXPECT_TRUE(c.video.empty()) << Join(c.video);
  tovo_voip_core_enable_video(c.core, true, false);
  c.core->current_call = nullptr;
  tovoCall* second = c.Call();
  ASSERT_EQ(second->local_desc->nstreams, 2);
  EXPECT_EQ(second->local_desc->streams[1].type, SigVideo);
  EXPECT_EQ(second->local_desc->streams[1].port, second->video_port);
  EXPECT_TRUE(Has(c.video, "create " + std::to_string(second->video_port))) << Join(c.video);
}

// Preferred sizes come only from the table; an unknown name gives CIF.
TEST(CallVideoRules, PreferredSizeTable) {
  VideoCore c;
  struct Case {
    const char* name;
    int w, h;
  } cases[] = {{"VGA", 640, 480}, {"720pM", 960, 720}, {"ios-medium", 360, 480}, {"hd", 352, 288}, {"qcif", 176, 144}};
  for (const Case& k : cases) {
    tovo_voip_core_set_preferred_video_size_by_name(c.core, k.name);
    MSVideoSize s = tovo_voip_core_get_preferred_video_size(c.core);
    EXPECT_EQ(s.width, k.w) << k.name;
    EXPECT_EQ(s.height, k.h) << k.name;
  }
  tovo_voip_core_set_preferred_video_size(c.core, MSVideoSize{123, 45});
  EXPECT_EQ(tovo_voip_core_get_preferred_video_size(c.core).width, 176);
}

// Zoom below 1 is raised to 1 and the centre is kept inside the picture.
TEST(CallVideoRules, ZoomClampsFactorAndCentre) {
  VideoCore c;
  tovoCall* call = c.Call();
  ASSERT_NE(call->videostream, nullptr);
  call->videostream->output = ms_filter_new(MS_EXT_DISPLAY_ID);
  ASSERT_NE(call->videostream->output, nullptr);
  struct Case {
    float cx, cy, zoom, want_x, want_y;
  } cases[] = {{0.1f, 0.9f, 0.5f, 0.5f, 0.5f}, {0.1f, 0.9f, 2.0f, 0.25f, 0.75f}, {0.4f, 0.6f, 2.0f, 0.4f, 0.6f}};
  for (const Case& k : cases) {
    float x = k.cx, y = k.cy;
    tovo_voip_call_zoom_video(c.core, &x, &y, k.zoom);
    EXPECT_FLOAT_EQ(x, k.want_x);
    EXPECT_FLOAT_EQ(y, k.want_y);
  }
  ms_filter_destroy(call->videostream->output);
  call->videostream->output = nullptr;
}

// The sound settings a started stream takes: defaults, the echo limiter's optional values, a
// muted or zero microphone gain (the receive floor gain stays 1, no division by zero), a missing
// send volume filter and the equalizer bands up to the first malformed triple.
TEST(CallAudioSettings, Table) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* label;
    Pairs config;
    bool muted;
    int playback_db;
    AudioSettingFilters filters;
    std::vector<std::string> want;
  } cases[] = {
      {"defaults", {}, false, 0, {true, true, true},
       {"mic 1", "send 291004 0", "send 290604 0.03", "send 290704 25", "send 290a04 0.05", "send 290c04 0",
        "recv 290a04 -1", "recv 290c04 1", "eq 3b0204 0"}},
      {"mic gain 0", {{"mic_gain", "0"}}, false, 0, {false, true, false}, {"mic 0", "recv 290a04 0", "recv 290c04 1"}},
      {"muted, gain 2", {{"mic_gain", "2"}}, true, 0, {false, true, false},
       {"mic 0", "recv 290a04 0", "recv 290c04 0.5"}},
      {"echo limiter set", {{"el_thres", "0.3"}, {"el_sustain", "100"}, {"el_transmit_thres", "0.7"}, {"el_speed", "0.1"},
        {"el_force", "10"}, {"dc_removal", "1"}, {"ng_thres", "0.2"}, {"ng_floorgain", "0.1"}}, false, 6, {true, true, false},
       {"mic 1", "recv 290d04 6", "send 291004 1", "send 290604 0.1", "send 290704 10", "send 290504 0.3",
        "send 290b04 100", "send 291104 0.7", "send 290a04 0.2", "send 290c04 0.1", "recv 290a04 0.3", "recv 290c04 1"}},
      {"equalizer", {{"eq_active", "1"}, {"eq_gains", "300:0.5:50 1000:2:100 bad:1:2 4000:1:1"}}, false, 0,
       {false, false, true}, {"mic 1", "eq 3b0204 1", "eq 3b000c 300 0.5 50", "eq 3b000c 1000 2 100"}},
      {"equalizer off keeps its bands", {{"eq_gains", "300:0.5:50"}}, false, 0, {false, false, true},
       {"mic 1", "eq 3b0204 0"}},
  };
  KWVoipInitParams params{};
  KWVoipCallbacks cb{};
  params.callbacks = &cb;
  KWVoip* core = tovo_voip_core_new(&params);
  auto fmt = [](float v) {
    char b[32];
    snprintf(b, sizeof b, "%g", v);
    return std::string(b);
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    KWVoipConfig* cfg = tovo_voip_core_get_config(core);
    for (const char* key : {"mic_gain", "el_thres", "el_sustain", "el_transmit_thres", "el_speed", "el_force", "dc_removal",
                            "ng_thres", "ng_floorgain", "eq_active", "eq_gains"})
      tovo_voip_config_set_string(cfg, "sound", key, nullptr);
    for (const auto& [key, value] : k.config) tovo_voip_config_set_string(cfg, "sound", key.c_str(), value.c_str());
    std::vector<std::string> got;
    for (const AudioSetting& s : tovo_voip_audio_settings(cfg, k.muted, k.playback_db, k.filters)) {
      static const char* kTargets[] = {"mic", "send", "recv", "eq"};
      char id[16];
      snprintf(id, sizeof id, "%x", s.method);
      std::string line = std::string(kTargets[s.target]) + (s.target == AUDIO_SETTING_MIC_GAIN ? "" : " " + std::string(id));
      if (s.is_int) line += " " + std::to_string(s.ivalue);
      else if (s.method == MS_EQUALIZER_SET_GAIN) line += " " + fmt(s.fvalue[0]) + " " + fmt(s.fvalue[1]) + " " + fmt(s.fvalue[2]);
      else line += " " + fmt(s.fvalue[0]);
      got.push_back(line);
    }
    EXPECT_EQ(got, k.want);
  }
  tovo_voip_core_destroy(core);
}

namespace {

// The power of |freq| in |pcm| (Goertzel).
double Power(const std::vector<int16_t>& pcm, int rate, double freq) {
  double w = 2 * M_PI * freq / rate, coeff = 2 * cos(w), s1 = 0, s2 = 0;
  for (int16_t x : pcm) {
    double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The samples and rate of a 16-bit mono WAV file (the RIFF chunks walked to "data").
bool ReadWav(const std::string& path, std::vector<int16_t>* pcm, int* rate) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> all;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
  fclose(f);
  if (all.size() < 12 || memcmp(all.data(), "RIFF", 4) != 0) return false;
  size_t at = 12;
  *rate = 0;
  while (at + 8 <= all.size()) {
    uint32_t size;
    memcpy(&size, &all[at + 4], 4);
    if (memcmp(&all[at], "fmt ", 4) == 0 && at + 16 <= all.size()) memcpy(rate, &all[at + 12], 4);
    if (memcmp(&all[at], "data", 4) == 0) {
      size_t end = std::min(all.size(), at + 8 + static_cast<size_t>(size));
      pcm->resize((end - at - 8) / 2);
      memcpy(pcm->data(), &all[at + 8], pcm->size() * 2);
      return *rate > 0;
    }
    at += 8 + size;
  }
  return false;
}

}  // namespace

// Local tones: without a call nothing is played and nothing fails; in a call with sipp (which
// echoes our 440 Hz back), the tone of '1' started until stopped is heard in what we play out.
TEST(CorePeerLocalTones, DigitToneIsHeardInTheCall) {
  std::string wav = "/tmp/zuna-tones-play-" + std::to_string(getpid()) + ".wav";
  std::string rec = "/tmp/zuna-tones-rec-" + std::to_string(getpid()) + ".wav";
  ASSERT_EQ(system(("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 8 sine 440 vol 0.5").c_str()), 0);
  int media_port = sipua_test::FreeRtpPort();
  sipua_test::SippServer sipp("-sn uas", {"-mi", "127.0.0.1", "-mp", std::to_string(media_port), "-rtp_echo", "-m", "1"});
  ASSERT_TRUE(sipp.ready()) << "sipp did not start";
  tovo_voip_set_call_audio_files(wav.c_str(), rec.c_str());
  {
    KWVoipInitParams params{};
    KWVoipCallbacks cb{};
    params.callbacks = &cb;
    KWVoip* core = tovo_voip_core_new(&params);
    tovo_voip_core_set_audio_port(core, sipua_test::FreeRtpPort());
    core->video_conf.capture = core->video_conf.display = false;
    tovo_voip_core_play_dtmf(core, '1', 0);
    tovo_voip_core_stop_dtmf(core);
    std::string to = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
    tovoCall* call = tovo_voip_core_invite(core, to.c_str());
    ASSERT_NE(call, nullptr);
    auto iterate_until = [&](const std::function<bool()>& done) {
      return coretest::IterateCoreUntil(core, done, 20000, 20);
    };
    rtp_stats st{};
    auto received = [&] {
      if (call->audiostream != nullptr) audio_stream_get_rtp_stats(call->audiostream, &st);
      return st.packet_recv;
    };
    ASSERT_TRUE(iterate_until([&] { return received() >= 25; }));
    tovo_voip_core_play_dtmf(core, '1', 0);
    uint64_t mark = received();
    ASSERT_TRUE(iterate_until([&] { return received() >= mark + 100; }));
    tovo_voip_core_stop_dtmf(core);
    mark = received();
    ASSERT_TRUE(iterate_until([&] { return received() >= mark + 25; }));
    tovo_voip_core_terminate_call(core, call);
    tovo_voip_core_destroy(core);
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  std::vector<int16_t> pcm;
  int rate = 0;
  ASSERT_TRUE(ReadWav(rec, &pcm, &rate)) << rec;
  ASSERT_GT(pcm.size(), static_cast<size_t>(rate));
  double row = Power(pcm, rate, 697), column = Power(pcm, rate, 1209), other = Power(pcm, rate, 1477);
  EXPECT_GT(row, 100 * other) << "697 Hz " << row << " 1477 Hz " << other;
  EXPECT_GT(column, 100 * other) << "1209 Hz " << column << " 1477 Hz " << other;
  unlink(wav.c_str());
  unlink(rec.c_str());
}

// The overlay's flags: codec kind and the paths whose counters are past the snapshots (which
// start at 0).
TEST(CallDebugFlags, PathsAndCodecFromTheSessionCounters) {
  VideoCore c;
  EXPECT_EQ(tovo_voip_core_get_debug_flags(c.core), 0);  // no call
  tovoCall* call = c.Call();
  ASSERT_NE(call->audiostream, nullptr);
  rtp_session* s = call->audiostream->session;
  ASSERT_NE(s, nullptr);
  s->codec_kind = 4;
  struct Case {
    int ice_recv, relay_recv, ice_sent, relay_sent, want;
  } cases[] = {
      {0, 0, 0, 0, 4 << 8},
      {5, 0, 0, 0, (4 << 8) | 0x40},
      {5, 3, 7, 9, (4 << 8) | 0x40 | 0x10 | 0x04 | 0x01},
  };
  for (const Case& k : cases) {
    s->counters.ice_recv = k.ice_recv;
    s->counters.socket_recv = k.relay_recv;
    s->counters.ice_sent = k.ice_sent;
    s->counters.audio_socket_sent = k.relay_sent;
    EXPECT_EQ(tovo_voip_core_get_debug_flags(c.core), k.want) << k.ice_recv << " " << k.relay_recv;
  }
}

namespace {

// A call with real video to sipp running |scenario|, which answers with PCMU and H264, echoes our
// audio and sends our video to a socket of the test.
struct VideoCallToSipp {
  explicit VideoCallToSipp(const char* scenario)
      : sipp(scenario, {"-mi", "127.0.0.1", "-mp", std::to_string(sipua_test::FreeRtpPort()), "-rtp_echo", "-m",
                        "1", "-key", "video_port", std::to_string(video_sink.port())}) {}
  // A core with video on calls sipp; the call (held) or nullptr.
  tovoCall* Invite() {
    KWVoipInitParams params{};
    KWVoipCallbacks cb{};
    params.callbacks = &cb;
    core = tovo_voip_core_new(&params);
    // The application's part: the H.264 encoder is registered once, beside the built-in filters.
    ms_x264_filter_register();
    tovo_voip_core_set_audio_port(core, sipua_test::FreeRtpPort());
    tovo_voip_core_set_video_port(core, sipua_test::FreeRtpPort());
    tovo_voip_core_enable_video(core, true, true);
    std::string to = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
    tovoCall* call = tovo_voip_core_invite(core, to.c_str());
    if (call != nullptr) tovo_voip_call_ref(call);
    return call;
  }
  coretest::UdpSocket video_sink;  // where the peer takes our video
  sipua_test::SippServer sipp;
  KWVoip* core = nullptr;
};

}  // namespace

// The media engine's own video stream behind the call: sipp answers with PCMU and H264; the call
// starts its real video stream on the negotiated payload (the default camera, the front one, as
// source) beside the audio that sipp echoes, and stops it with the call.
TEST(CorePeerVideoCall, RealVideoStreamRunsAgainstSipp) {
  VideoCallToSipp v("../callcore/uas_video.xml");
  ASSERT_TRUE(v.video_sink.bound());
  ASSERT_TRUE(v.sipp.ready()) << "sipp did not start";
  tovo_voip_set_call_audio_files(nullptr, "/dev/null");
  // The moving test picture is listed too (with DEBUG=1), behind the cameras.
  setenv("DEBUG", "1", 1);
  {
    tovoCall* call = v.Invite();
    ASSERT_NE(call, nullptr);
    KWVoip* core = v.core;
    auto iterate_until = [&](const std::function<bool()>& done) {
      return coretest::IterateCoreUntil(core, done, 30000, 20);
    };
    ASSERT_TRUE(iterate_until([&] { return call->state == TOVO_CALL_STREAMS_RUNNING; }));
    ASSERT_NE(call->videostream, nullptr);
    EXPECT_EQ(call->current_params.has_video, 1);
    EXPECT_TRUE(tovo_voip_core_is_video_shown(core));
    // CIF asks the camera for its medium preset, 480 × 360, upright at 360 × 480 in portrait
    // (the orientation at creation); the encoder takes the larger size the camera delivers.
    EXPECT_EQ(tovo_voip_call_get_video_size(call), 360u | (480ull << 32));
    rtp_session* vs = call->videostream->session;
    ASSERT_NE(vs, nullptr);
    rtp_stats st{};
    EXPECT_TRUE(iterate_until([&] {
      audio_stream_get_rtp_stats(call->audiostream, &st);
      return st.packet_recv >= 50;
    })) << "audio sent " << st.packet_sent << " received " << st.packet_recv;
    // Video RTP (version 2, payload type 102) reaches the peer's video port.
    int video_packets = 0;
    EXPECT_TRUE(iterate_until([&] {
      uint8_t buf[2048];
      ssize_t n;
      while ((n = recv(v.video_sink.fd(), buf, sizeof buf, MSG_DONTWAIT)) > 0)
        if (n >= 12 && (buf[0] >> 6) == 2 && (buf[1] & 0x7f) == 102) ++video_packets;
      return video_packets >= 5;
    })) << "video packets " << video_packets;
    EXPECT_EQ(tovo_voip_core_terminate_call(core, call), 0);
    EXPECT_EQ(call->videostream, nullptr);
    tovo_voip_call_unref(call);
    tovo_voip_core_destroy(core);
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  EXPECT_EQ(v.sipp.Wait(20000), 0) << "sipp saw the call fail";
}

// ---- Picture-update requests against the real video stream ----
// The media engine's own functions, with the key-frame request counted before it goes on.
int g_vfu_requests = 0;
VideoStreamOps g_counting_ops;

// Whether an H.264 RTP payload (single unit, STAP-A or the first FU-A fragment) starts an IDR
// picture.
bool StartsIdr(const uint8_t* p, size_t n) {
  if (n < 1) return false;
  int type = p[0] & 0x1f;
  if (type == 5) return true;
  if (type == 28) return n >= 2 && (p[1] & 0x80) != 0 && (p[1] & 0x1f) == 5;
  if (type == 24) {
    for (size_t i = 1; i + 2 < n;) {
      size_t len = static_cast<size_t>(p[i]) << 8 | p[i + 1];
      if (len == 0 || i + 2 + len > n) break;
      if ((p[i + 2] & 0x1f) == 5) return true;
      i += 2 + len;
    }
  }
  return false;
}

// The peer asks for a picture update in the call (a media_control INFO with picture_fast_update):
// the request reaches the call's video stream and the encoder answers with an IDR picture well
// before its own key-frame interval (ten seconds of frames) would bring one. sipp sends its INFO
// only after taking ours, which the test sends once the first pictures have gone out.
TEST(CorePeerVideoCall, PeerPictureUpdateRequestBringsAKeyFrame) {
  VideoCallToSipp v("../callcore/uas_video_vfu.xml");
  ASSERT_TRUE(v.video_sink.bound());
  ASSERT_TRUE(v.sipp.ready()) << "sipp did not start";
  g_counting_ops = *tovo_voip_video_stream_ops();
  g_counting_ops.send_vfu = [](VideoStream* st) {
    ++g_vfu_requests;
    video_stream_send_vfu(st);
  };
  tovo_voip_set_video_stream_ops(&g_counting_ops);
  tovo_voip_set_call_audio_files(nullptr, "/dev/null");
  setenv("DEBUG", "1", 1);
  {
    tovoCall* call = v.Invite();
    ASSERT_NE(call, nullptr);
    KWVoip* core = v.core;
    // Pictures by RTP timestamp, in the order they arrive, and which of them were IDR pictures.
    std::vector<uint32_t> pictures;
    std::vector<bool> idr;
    auto drain = [&] {
      uint8_t buf[2048];
      ssize_t n;
      while ((n = recv(v.video_sink.fd(), buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        if (n < 12 || (buf[0] >> 6) != 2 || (buf[1] & 0x7f) != 102) continue;
        size_t head = 12 + 4 * (buf[0] & 0x0f);
        if (static_cast<size_t>(n) <= head) continue;
        uint32_t ts = static_cast<uint32_t>(buf[4]) << 24 | buf[5] << 16 | buf[6] << 8 | buf[7];
        if (pictures.empty() || pictures.back() != ts) {
          pictures.push_back(ts);
          idr.push_back(false);
        }
        if (StartsIdr(buf + head, static_cast<size_t>(n) - head)) idr.back() = true;
      }
    };
    auto iterate_until = [&](const std::function<bool()>& done) {
      return coretest::IterateCoreUntil(core, [&] {
        drain();
        return done();
      }, 30000, 10);
    };
    ASSERT_TRUE(iterate_until([&] { return call->state == TOVO_CALL_STREAMS_RUNNING; }));
    ASSERT_NE(call->videostream, nullptr);
    // The first pictures (the opening IDR and a few after it) have gone out.
    ASSERT_TRUE(iterate_until([&] { return pictures.size() >= 5; })) << "pictures " << pictures.size();
    EXPECT_TRUE(idr.front()) << "the first picture was no IDR picture";
    EXPECT_EQ(g_vfu_requests, 0);
    EXPECT_EQ(sig_send_vfu_request(call->op), 0);
    ASSERT_TRUE(iterate_until([&] { return g_vfu_requests == 1; })) << "the peer's request never reached the stream";
    size_t asked_at = pictures.size();
    // An IDR picture follows within a second's worth of pictures (15 per second here).
    ASSERT_TRUE(iterate_until([&] { return pictures.size() >= asked_at + 15; })) << "pictures " << pictures.size();
    bool key = false;
    for (size_t i = asked_at; i < asked_at + 15; ++i) key = key || idr[i];
    EXPECT_TRUE(key) << "no IDR picture among the 15 after the request";
    EXPECT_EQ(call->state, TOVO_CALL_STREAMS_RUNNING);
    EXPECT_EQ(tovo_voip_core_terminate_call(core, call), 0);
    tovo_voip_call_unref(call);
    tovo_voip_core_destroy(core);
  }
  tovo_voip_set_video_stream_ops(nullptr);
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  EXPECT_EQ(v.sipp.Wait(20000), 0) << "sipp missed our picture-update INFO or the 200 to its own";
}

// The overlay's counters come from the current call's sessions; nothing without a call.
TEST(CallDebugFlags, StatsFromTheCurrentCall) {
  VideoCore c;
  CallDebugStats st;
  EXPECT_EQ(tovo_voip_core_get_debug_stats(&st, c.core), 0);
  tovoCall* call = c.Call();
  rtp_session* s = call->audiostream->session;
  s->send_seq = 1234;
  s->highest_seq = 4321;
  s->codec_kind = 6;
  s->stat_block[RTP_STAT_PLUS86] = 1;
  ASSERT_EQ(tovo_voip_core_get_debug_stats(&st, c.core), 1);
  EXPECT_EQ(st.slot[10], 1234);
  EXPECT_EQ(st.slot[11], 4321);
  EXPECT_EQ(st.slot[5], 6);
  EXPECT_EQ(st.slot[2], 1);
}
