// The video stream: the RTCP adaptation and the frame-rate rule, the source configuration's
// choices, what the start builds per direction, and calls between two streams on loopback whose
// displays are matched picture by picture to the peer's camera (frame stamp, PSNR), with self
// view, a camera switch and the local preview.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_display.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/video_stream.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_event.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/testing/media_start.h"
#include "media_test_util.h"

namespace {

// ---- adaptation ----

// An encoder and a camera that only keep the rate and frame rate they are given.
struct RateState {
  int rate = 0;
  float fps = 0;
};
int fakeSetRate(MSFilter* f, void* a) { return static_cast<RateState*>(f->data)->rate = *static_cast<int*>(a), 0; }
int fakeGetRate(MSFilter* f, void* a) { return *static_cast<int*>(a) = static_cast<RateState*>(f->data)->rate, 0; }
int fakeSetFps(MSFilter* f, void* a) { return static_cast<RateState*>(f->data)->fps = *static_cast<float*>(a), 0; }
int fakeGetFps(MSFilter* f, void* a) { return *static_cast<float*>(a) = static_cast<RateState*>(f->data)->fps, 0; }
MSFilterMethod fakeMethods[] = {{MS_FILTER_SET_BITRATE, fakeSetRate},
                                {MS_FILTER_GET_BITRATE, fakeGetRate},
                                {MS_FILTER_SET_FPS, fakeSetFps},
                                {MS_FILTER_GET_FPS, fakeGetFps},
                                {0, nullptr}};
void fakeInit(MSFilter* f) { f->data = new RateState(); }
void fakeUninit(MSFilter* f) { delete static_cast<RateState*>(f->data); }
MSFilterDesc fakeDesc = {500, "FakeRate", "", MS_FILTER_OTHER, nullptr, 0, 0, fakeInit, nullptr, nullptr, nullptr,
                         fakeUninit, fakeMethods, 0};

struct AdaptRig {
  MSFilter* enc = ms_filter_new_from_desc(&fakeDesc);
  MSFilter* cam = ms_filter_new_from_desc(&fakeDesc);
  AdaptRig(int rate, float fps) {
    ms_video_rate_ceiling = 460800;
    ms_video_policy_fps = 15;
    ms_video_good_report_count = 0;
    static_cast<RateState*>(enc->data)->rate = rate;
    static_cast<RateState*>(cam->data)->fps = fps;
  }
  ~AdaptRig() {
    ms_filter_destroy(enc);
    ms_filter_destroy(cam);
  }
  int rate() const { return static_cast<RateState*>(enc->data)->rate; }
  float fps() const { return static_cast<RateState*>(cam->data)->fps; }
};

TEST(VideoStreamAdaptation, ReportsStepTheRateByLossAndNetworkTypes) {
  struct Case {
    const char* name;
    int start;
    std::vector<int> losses;
    int local, remote;
    int want;
  };
  const Case cases[] = {
      {"10% at 400000 on Wi-Fi", 400000, {10}, 3, 3, 368000},
      {"10% at 270000 stops at the floor", 270000, {10}, 3, 3, 256000},
      {"10% at the floor changes nothing", 256000, {10}, 3, 3, 256000},
      {"10% local 2 remote 3", 100000, {10}, 2, 3, 68000},
      {"10% local 2 remote 3 to its floor", 80000, {10}, 2, 3, 64000},
      {"10% local type 1 steps by 500", 30000, {10}, 1, 3, 29500},
      {"10% remote type 1 floor 24000", 24300, {10}, 3, 1, 24000},
      {"four clean reports raise by 24000", 400000, {0, 0, 0, 0}, 3, 3, 424000},
      {"three clean reports are not enough", 400000, {0, 0, 0}, 3, 3, 400000},
      {"no raise near the ceiling", 440000, {0, 0, 0, 0}, 3, 3, 440000},
      {"a 3% report restarts the count", 400000, {0, 0, 0, 3, 0}, 3, 3, 400000},
      {"the count starts again after it", 400000, {0, 0, 0, 3, 0, 0, 0, 0}, 3, 3, 424000},
      {"a report above 5% keeps the count", 400000, {0, 0, 0, 10, 0}, 3, 3, 392000},
      {"no raise on network type 1", 30000, {0, 0, 0, 0}, 1, 3, 30000},
  };
  for (const Case& c : cases) {
    AdaptRig r(c.start, 15);
    for (int loss : c.losses) video_stream_adapt(r.enc, r.cam, loss, c.local, c.remote);
    EXPECT_EQ(r.rate(), c.want) << c.name;
  }
}

TEST(VideoStreamAdaptation, FrameRateRuleAndTheCameraFollowingIt) {
  AdaptRig r(0, 15);
  struct Case {
    int rate;
    float fps;
  };
  for (const Case& c : {Case{230400, 8.5f}, Case{100000, 5.2552f}, Case{30000, 4.0f}, Case{460800, 15.0f},
                        Case{600000, 15.0f}, Case{345600, 11.25f}})
    EXPECT_NEAR(video_stream_frame_rate_for(c.rate), c.fps, 1e-3) << c.rate;
  // A step down lowers the camera only when it is more than half a frame faster.
  AdaptRig down(300000, 15);
  video_stream_adapt(down.enc, down.cam, 20, 3, 3);
  EXPECT_NEAR(down.fps(), video_stream_frame_rate_for(268000), 1e-3);
  AdaptRig keep(300000, 8.9f);
  video_stream_adapt(keep.enc, keep.cam, 20, 3, 3);  // 268000 gives 9.72: not lower
  EXPECT_FLOAT_EQ(keep.fps(), 8.9f);
  // Loss asks the encoder for a key frame; a clean report does not.
  ms_video_keyframe_request = 0;
  video_stream_adapt(keep.enc, keep.cam, 0, 3, 3);
  EXPECT_EQ(ms_video_keyframe_request.load(), 0);
  video_stream_adapt(keep.enc, keep.cam, 3, 3, 3);
  EXPECT_EQ(ms_video_keyframe_request.load(), 1);
}

// A compound RTCP packet as received: a sender report with |blocks| report blocks whose first
// has loss fraction |fraction|, then an SDES.
rtp_event* rtcpEvent(int fraction, int blocks) {
  std::vector<uint8_t> p(28 + 24 * blocks, 0);
  p[0] = static_cast<uint8_t>(0x80 | blocks);
  p[1] = 200;
  p[3] = static_cast<uint8_t>(p.size() / 4 - 1);
  if (blocks > 0) p[28 + 4] = static_cast<uint8_t>(fraction);
  else p.resize(52, 0);  // a long report that still counts no block
  const uint8_t sdes[] = {0x81, 202, 0, 2, 1, 2, 3, 4, 0, 0, 0, 0};
  p.insert(p.end(), sdes, sdes + sizeof(sdes));
  rtp_event* ev = rtp_event_new(RTP_EVENT_RTCP_PACKET_RECEIVED);
  msgb* m = msgb_alloc(static_cast<int>(p.size()), 0);
  memcpy(m->b_wptr, p.data(), p.size());
  m->b_wptr += p.size();
  rtp_event_data_of(ev)->packet = m;
  return ev;
}

TEST(VideoStreamAdaptation, IterationReadsTheLossOfSenderReportsWhenAdaptive) {
  struct Case {
    const char* name;
    int fraction;  // of 256
    int blocks;
    bool adaptive;
    int want;
  };
  const Case cases[] = {
      {"26/256 is 10 %: a step down", 26, 1, true, 368000},
      {"13/256 is 5 %: no step", 13, 1, true, 400000},
      {"no report block: nothing", 26, 0, true, 400000},
      {"adaptation off: nothing", 26, 1, false, 400000},
  };
  for (const Case& c : cases) {
    rtptest::CallHarness h;
    rtptest::MediaStart media{1500};
    rtptest::FakeCall& call = h.newCall();
    MediaStreamParams p{};
    p.ice_in_use = &call.ice_in_use;
    p.scheduler = h.scheduler();
    p.profile = h.profile();
    int net = 3;
    p.remote_net_type = &net;
    p.local_net_type = &net;
    VideoStream* st = video_stream_new(&p);
    ASSERT_NE(st, nullptr);
    AdaptRig r(400000, 15);
    st->encoder = r.enc;
    video_stream_enable_adaptive_bitrate(st, c.adaptive ? 1 : 0);
    rtp_event_queue_put(st->evq, rtcpEvent(c.fraction, c.blocks));
    video_stream_iterate(st);
    EXPECT_EQ(r.rate(), c.want) << c.name;
    st->encoder = nullptr;
    video_stream_stop(st);
    media.graphsStopped();
  }
}

TEST(VideoStreamSource, SizeAndFrameRateChoices) {
  const MSVideoSize vga{640, 480}, cif{352, 288}, qvga{320, 240}, fhd{1920, 1080}, small{176, 144};
  // The camera is asked for the smaller of the encoder's size and the wanted one.
  EXPECT_EQ(video_stream_pick_camera_size(vga, cif).width, 352);
  EXPECT_EQ(video_stream_pick_camera_size(qvga, cif).width, 320);
  EXPECT_EQ(video_stream_pick_camera_size(cif, cif).height, 288);
  // A camera that delivers more makes the encoder take its size.
  MSVideoSize e = video_stream_pick_encoder_size(vga, cif);
  EXPECT_EQ(e.width, 640);
  EXPECT_EQ(e.height, 480);
  e = video_stream_pick_encoder_size(MSVideoSize{352, 200}, cif);
  EXPECT_EQ(e.height, 288);
  e = video_stream_pick_encoder_size(qvga, cif);
  EXPECT_EQ(e.width, 320);
  struct Case {
    MSVideoSize s;
    float fps;
  };
  for (const Case& c : {Case{fhd, 8}, Case{MSVideoSize{1920, 1079}, 15}, Case{cif, 15}, Case{qvga, 8}, Case{small, 8}})
    EXPECT_EQ(video_stream_policy_fps_for(c.s), c.fps) << c.s.width << "x" << c.s.height;
}

// ---- streams on loopback ----

MSWebCam* camNamed(const char* id) { return ms_web_cam_manager_get_cam(ms_web_cam_manager_get(), id); }

struct Side {
  rtptest::FakeCall* call = nullptr;
  VideoStream* st = nullptr;
  int port = 0;
};

struct VideoRig {
  rtptest::CallHarness h;
  rtptest::MediaStart media{1500};
  Side a, b;
  VideoRig() {
    ms_x264_filter_register();
    for (Side* s : {&a, &b}) {
      s->call = &h.newCall();
      h.makeStreamSession(*s->call, false);
      MediaStreamParams p{};
      p.ice_in_use = &s->call->ice_in_use;
      p.scheduler = h.scheduler();
      p.profile = h.profile();
      p.remote_net_type = &h.remoteNetType;
      p.local_net_type = &h.localNetType;
      p.call = s->call->handle();
      s->st = video_stream_new(&p);
      s->port = rtpsess_get_local_port(s->st->session);
      s->call->video = s->st->session;
    }
  }
  int start(Side& s, Side& peer, const char* cam) {
    const int rc = video_stream_start(s.st, h.profile(), "127.0.0.1", peer.port, peer.port + 1, 102, 60, camNamed(cam));
    s.call->video_sender = s.st->paced_sender;
    return rc;
  }
  ~VideoRig() {
    for (Side* s : {&a, &b}) {
      s->call->video = nullptr;
      s->call->video_sender = nullptr;
      video_stream_stop(s->st);
    }
    media.graphsStopped();
  }
  // Waits (bounded) until |ok| holds, pumping the engine's events.
  bool waitFor(const std::function<bool()>& ok, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ok()) {
      if (std::chrono::steady_clock::now() > end) return false;
      media.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

// The newest picture of |display| compared with the camera picture its stamp names.
struct Shown {
  int stamp = -1;
  double psnr = 0;
  MSVideoSize size{0, 0};
};
Shown inspect(MSFilter* display) {
  Shown out;
  std::vector<uint8_t> pic;
  if (!ms_display_copy_newest(display, &pic, &out.size)) return out;
  out.stamp = ms_camera_read_stamp(pic.data(), out.size.width, out.size.width, out.size.height);
  if (out.stamp < 0) return out;
  YuvPicture ref{};
  msgb* m = ms_yuv_buf_alloc(&ref, out.size.width, out.size.height);
  ms_camera_draw(&ref, out.stamp & 0x7fff, (out.stamp & MS_CAMERA_STAMP_BACK) != 0);
  double se = 0;
  for (int y = 0; y < out.size.height; ++y)
    for (int x = 0; x < out.size.width; ++x) {
      const double d = static_cast<double>(pic[y * out.size.width + x]) - ref.planes[0][y * ref.strides[0] + x];
      se += d * d;
    }
  msgb_free(m);
  const double mse = se / (static_cast<double>(out.size.width) * out.size.height);
  out.psnr = mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  return out;
}

// One side of a call in this process. The frame assembler and the encoder's controls are
// process-wide (one video call per process), so the two sides of a call run in two processes.
struct OneSide {
  rtptest::CallHarness h;
  rtptest::MediaStart media{1500};
  Side me;
  OneSide() {
    ms_x264_filter_register();
    me.call = &h.newCall();
    h.makeStreamSession(*me.call, false);
    MediaStreamParams p{};
    p.ice_in_use = &me.call->ice_in_use;
    p.scheduler = h.scheduler();
    p.profile = h.profile();
    p.remote_net_type = &h.remoteNetType;
    p.local_net_type = &h.localNetType;
    p.call = me.call->handle();
    me.st = video_stream_new(&p);
    me.port = rtpsess_get_local_port(me.st->session);
    me.call->video = me.st->session;
  }
  ~OneSide() {
    me.call->video = nullptr;
    me.call->video_sender = nullptr;
    video_stream_stop(me.st);
    media.graphsStopped();
  }
  int start(int peerPort, const char* cam) {
    const int rc = video_stream_start(me.st, h.profile(), "127.0.0.1", peerPort, peerPort + 1, 102, 60, camNamed(cam));
    me.call->video_sender = me.st->paced_sender;
    return rc;
  }
  bool waitFor(const std::function<bool()>& ok, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ok()) {
      if (std::chrono::steady_clock::now() > end) return false;
      media.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Ten newer pictures of the peer's |back| or front camera, the last one faithful.
  bool seesPeerCamera(bool back) {
    int first = -1;
    return waitFor([&] {
      Shown sh = inspect(me.st->output);
      if (sh.stamp < 0 || ((sh.stamp & MS_CAMERA_STAMP_BACK) != 0) != back) return false;
      if (first < 0) first = sh.stamp;
      return sh.stamp >= first + 10 && sh.psnr >= 30.0;
    });
  }
};

// With VIDEO_CALL_TEST_SNAPSHOTS set to a folder, the displays' pictures are kept there as PNG
// for a look.
void snapshot(MSFilter* display, const char* name) {
  const char* dir = getenv("VIDEO_CALL_TEST_SNAPSHOTS");
  if (dir != nullptr) ms_display_write_png(display, (std::string(dir) + "/" + name).c_str());
}

void writeInt(int fd, int v) { (void)!write(fd, &v, sizeof(v)); }
int readInt(int fd, int seconds = 120) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, seconds * 1000) != 1) return -1;
  int v = -1;
  return read(fd, &v, sizeof(v)) == static_cast<ssize_t>(sizeof(v)) ? v : -1;
}

// The callee process: answers with its back camera, checks the caller's pictures, then the
// caller's switch to its back camera. Exit code 0 when all was seen.
int runCallee(int in, int out) {
  int rc = 0;
  {
    OneSide b;
    writeInt(out, b.me.port);
    const int peer = readInt(in);
    if (peer <= 0 || b.start(peer, "AV Capture: Back Camera") != 0) {
      rc = 1;
    } else if (!b.seesPeerCamera(false)) {
      rc = 2;
    } else {
      snapshot(b.me.st->output, "callee-front.png");
      writeInt(out, 1);
      rc = b.seesPeerCamera(true) ? 0 : 3;
      snapshot(b.me.st->output, "callee-after-switch.png");
    }
    writeInt(out, 2);
    readInt(in);  // keeps sending until the caller is done
  }
  return rc;
}

TEST(VideoStreamCall, TwoProcessesShowEachOthersCameraAndFollowACameraSwitch) {
  int toCallee[2], toCaller[2];
  ASSERT_EQ(pipe(toCallee), 0);
  ASSERT_EQ(pipe(toCaller), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // the callee ends with the test, however the test ends
    _exit(runCallee(toCallee[0], toCaller[1]));
  }
  {
    OneSide a;
    const int peer = readInt(toCaller[0]);
    ASSERT_GT(peer, 0);
    writeInt(toCallee[1], a.me.port);
    video_stream_enable_self_view(a.me.st, 1);
    ASSERT_EQ(a.start(peer, "AV Capture: Front Camera"), 0);
    EXPECT_STREQ(a.me.st->ticker->name, "Video MSTicker");
    ASSERT_NE(a.me.st->output2, nullptr);
    // The callee's back camera, picture by picture.
    EXPECT_TRUE(a.seesPeerCamera(true));
    snapshot(a.me.st->output, "caller.png");
    EXPECT_EQ(inspect(a.me.st->output).size.width, ms_video_sent_size.width);
    // Self view: the second display shows our own front camera.
    EXPECT_TRUE(a.waitFor([&] {
      Shown sh = inspect(a.me.st->output2);
      return sh.stamp >= 0 && (sh.stamp & MS_CAMERA_STAMP_BACK) == 0 && sh.psnr >= 40.0;
    }));
    // Once the callee has seen our front camera, switch to the back one.
    int step = readInt(toCaller[0]);
    EXPECT_EQ(step, 1);
    if (step == 1) {
      video_stream_change_camera(a.me.st, camNamed("AV Capture: Back Camera"));
      EXPECT_EQ(readInt(toCaller[0]), 2);
    }
    writeInt(toCallee[1], 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 no start, 2 no front pictures, 3 no switch seen";
  for (int fd : {toCallee[0], toCallee[1], toCaller[0], toCaller[1]}) close(fd);
}

TEST(VideoStreamStart, DirectionsBuildTheirChainsAndBadPayloadsAreRefused) {
  struct Case {
    int dir;
    bool send, recv;
  };
  for (const Case& c : {Case{VIDEO_STREAM_SEND_RECV, true, true}, Case{VIDEO_STREAM_SEND_ONLY, true, false},
                        Case{VIDEO_STREAM_RECV_ONLY, false, true}}) {
    VideoRig r;
    video_stream_set_direction(r.a.st, c.dir);
    ASSERT_EQ(r.start(r.a, r.b, "AV Capture: Front Camera"), 0) << c.dir;
    EXPECT_NE(r.a.st->ticker, nullptr);
    EXPECT_EQ(r.a.st->source != nullptr, c.send) << c.dir;
    EXPECT_EQ(r.a.st->encoder != nullptr, c.send) << c.dir;
    EXPECT_EQ(r.a.st->rtprecv != nullptr, c.recv) << c.dir;
    EXPECT_EQ(r.a.st->output != nullptr, c.recv) << c.dir;
    EXPECT_NE(r.a.st->paced_sender, nullptr);
    if (!c.send) continue;
    // The source configuration: the camera delivers the encoder's size, which becomes the
    // sent size, and starts at the frame rate of half the policy's ceiling.
    MSVideoSize cam{}, enc{};
    ms_filter_call_method(r.a.st->source, MS_FILTER_GET_VIDEO_SIZE, &cam);
    ms_filter_call_method(r.a.st->encoder, MS_FILTER_GET_VIDEO_SIZE, &enc);
    EXPECT_EQ(cam.width, enc.width);
    EXPECT_EQ(cam.height, enc.height);
    EXPECT_EQ(video_stream_get_current_sent_size(r.a.st).width, enc.width);
    float fps = 0;
    ms_filter_call_method(r.a.st->source, MS_FILTER_GET_FPS, &fps);
    EXPECT_EQ(ms_video_policy_fps, 15.0f);
    EXPECT_FLOAT_EQ(fps, 8.5f);
  }
  VideoRig r;
  EXPECT_EQ(video_stream_start(r.a.st, r.h.profile(), "127.0.0.1", r.b.port, r.b.port + 1, 77, 60, nullptr), -1);
  EXPECT_EQ(video_stream_start(r.b.st, r.h.profile(), "127.0.0.1", r.a.port, r.a.port + 1, 200, 60, nullptr), -1);
  EXPECT_EQ(r.a.st->ticker, nullptr);
  // A camera switch before the start does nothing.
  video_stream_change_camera(r.a.st, camNamed("AV Capture: Back Camera"));
  EXPECT_EQ(r.a.st->source, nullptr);
}

// The receive chain marks the audio session's opus packet time (1000 ms) and leaves the count
// of frames per packet that the opus decoder keeps: a gap in the audio after the video starts
// is still concealed.
TEST(VideoStreamStart, ReceiveChainMarksTheOpusPacketTimeAndAudioGapsStayConcealed) {
  VideoRig r;
  int32_t* stats = r.a.call->audio->stat_block;
  mstest::FakeTicker tk;
  mstest::Node dec(&ms_opus_dec_desc);
  dec.f->session_stats = stats;
  tk.attach(dec.f);
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  ASSERT_NE(enc, nullptr);
  int pos = 0;
  // One 20 ms packet of a 500 Hz tone under sequence number |seq|.
  auto feed = [&](uint16_t seq) {
    int16_t pcm[320];
    for (int i = 0; i < 320; ++i, ++pos) pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * pos / 16000.0));
    uint8_t out[1500];
    const int n = opus_encode(enc, pcm, 320, out, sizeof(out));
    if (n <= 0) return;
    msgb* m = mstest::makeMsg(out, n);
    m->b_meta2 = static_cast<uint32_t>(seq) << 16;
    ms_queue_put(&dec.in, m);
  };
  uint16_t seq = 800;
  for (int i = 0; i < 200; ++i) {
    feed(seq++);
    ms_filter_process(dec.f);
    ms_queue_flush(&dec.out);
  }
  ASSERT_EQ(stats[RTP_STAT_OPUS_FRAMES_PER_PACKET], 1);
  video_stream_set_direction(r.a.st, VIDEO_STREAM_RECV_ONLY);
  ASSERT_EQ(r.start(r.a, r.b, "AV Capture: Front Camera"), 0);
  ASSERT_NE(r.a.st->output, nullptr);
  EXPECT_EQ(stats[MS_STAT_OPUS_PTIME], 1000);
  EXPECT_EQ(stats[RTP_STAT_OPUS_FRAMES_PER_PACKET], 1);
  // Two packets lost: the next one comes after concealment of the gap.
  feed(seq++);
  feed(seq++);
  ms_queue_flush(&dec.in);
  feed(seq++);
  ms_filter_process(dec.f);
  int concealed = 0, decoded = 0;
  for (msgb* m : mstest::drain(&dec.out)) {
    if (m->b_meta6 == 1) ++concealed;
    if (m->b_meta6 == 0) ++decoded;
    msgb_free(m);
  }
  EXPECT_GE(concealed, 1);
  EXPECT_EQ(decoded, 1);
  opus_encoder_destroy(enc);
  tk.detach(dec.f);
}

TEST(VideoPreview, ShowsTheLocalCameraAlone) {
  rtptest::MediaStart media{1500};
  VideoStream* p = video_preview_new();
  video_preview_start(p, camNamed("AV Capture: Back Camera"));
  ASSERT_NE(p->output2, nullptr);
  EXPECT_STREQ(p->ticker->name, "Video MSTicker");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Shown sh;
  while (std::chrono::steady_clock::now() < end) {
    sh = inspect(p->output2);
    if (sh.stamp >= 0 && (sh.stamp & 0x7fff) >= 5) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(sh.stamp & 0x7fff, 5);
  EXPECT_NE(sh.stamp & MS_CAMERA_STAMP_BACK, 0);
  // 352 × 288 asked of a portrait camera: the medium preset, turned upright.
  EXPECT_EQ(sh.size.width, 360);
  EXPECT_EQ(sh.size.height, 480);
  EXPECT_GE(sh.psnr, 40.0);
  video_preview_stop(p);
  media.graphsStopped();
}

}  // namespace

namespace {

TEST(VideoDisplay, Bt601ConversionMatchesADoubleReference) {
  // Every Y against corner chroma values and mid grey.
  const int uv[][2] = {{16, 16}, {16, 240}, {240, 16}, {240, 240}, {128, 128}, {90, 200}};
  for (const auto& c : uv) {
    YuvPicture pic{};
    msgb* m = ms_yuv_buf_alloc(&pic, 256, 2);
    for (int x = 0; x < 256; ++x) pic.planes[0][x] = pic.planes[0][pic.strides[0] + x] = static_cast<uint8_t>(x);
    memset(pic.planes[1], c[0], 128);
    memset(pic.planes[2], c[1], 128);
    std::vector<uint8_t> rgba(256 * 2 * 4);
    ms_display_yuv_to_rgba(&pic, rgba.data(), 256 * 4);
    for (int x = 0; x < 256; ++x) {
      const double y = 1.16438355 * (x / 255.0 - 0.0625), u = c[0] / 255.0 - 0.5, v = c[1] / 255.0 - 0.5;
      const double want[3] = {y + 1.596 * v, y - 0.391 * u - 0.813 * v, y + 2.018 * u};
      for (int k = 0; k < 3; ++k) {
        const double w = std::min(1.0, std::max(0.0, want[k])) * 255.0;
        EXPECT_NEAR(rgba[4 * x + k], w, 1.0) << "y " << x << " u " << c[0] << " v " << c[1] << " channel " << k;
      }
      EXPECT_EQ(rgba[4 * x + 3], 255);
    }
    msgb_free(m);
  }
}

TEST(VideoDisplay, ShowsTheNewestPictureFeedsItsSinkFreesTheLocalInputAndWritesAPng) {
  rtptest::MediaStart media{1500};
  MSFilter* d = ms_filter_new_from_name("IOSDisplay");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ms_filter_get_id(d), MS_IOS_DISPLAY_ID);
  EXPECT_EQ(ms_display_write_png(d, "/tmp/never.png"), -1);
  struct Seen {
    int count = 0;
    int lastStamp = -1;
  } seen;
  MSDisplaySink sink{[](void* ud, const YuvPicture* p) {
                       auto* s = static_cast<Seen*>(ud);
                       s->count++;
                       s->lastStamp = ms_camera_read_stamp(p->planes[0], p->strides[0], p->w, p->h);
                     },
                     &seen};
  MSDisplaySink* sp = &sink;
  ASSERT_EQ(ms_filter_call_method(d, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &sp), 0);
  MSQueue q0, q1;
  ms_queue_init(&q0);
  ms_queue_init(&q1);
  d->inputs[0] = &q0;
  d->inputs[1] = &q1;
  auto picture = [](int n) {
    YuvPicture p{};
    msgb* m = ms_yuv_buf_alloc(&p, 352, 288);
    ms_camera_draw(&p, n, false);
    return m;
  };
  // Two pictures in one tick: only the newer is shown; input 1 is emptied.
  ms_queue_put(&q0, picture(3));
  ms_queue_put(&q0, picture(4));
  ms_queue_put(&q1, picture(9));
  ms_filter_process(d);
  EXPECT_EQ(ms_display_get_shown_count(d), 1);
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.lastStamp, 4);
  EXPECT_TRUE(ms_queue_empty(&q1));
  // A null window stops the sink; the memory picture still follows.
  sp = nullptr;
  ms_filter_call_method(d, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &sp);
  ms_queue_put(&q0, picture(5));
  ms_filter_process(d);
  EXPECT_EQ(seen.count, 1);
  Shown sh = inspect(d);
  EXPECT_EQ(sh.stamp, 5);
  mstest::TempDir dir;
  const std::string png = dir.file("shown.png");
  ASSERT_EQ(ms_display_write_png(d, png.c_str()), 0);
  FILE* f = fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char sig[8] = {};
  EXPECT_EQ(fread(sig, 1, 8, f), 8u);
  fclose(f);
  EXPECT_EQ(memcmp(sig, "\x89PNG\r\n\x1a\n", 8), 0);
  d->inputs[0] = d->inputs[1] = nullptr;
  ms_filter_destroy(d);
}

}  // namespace

namespace {

TEST(VideoRenderer, TextureSizesFitZoomAndProjection) {
  // 352 × 288 goes into 512 × 512 textures, the picture covering 352/512 and 288/512.
  EXPECT_EQ(ms_renderer_pot(352), 512);
  EXPECT_EQ(ms_renderer_pot(288), 512);
  EXPECT_EQ(ms_renderer_pot(512), 512);
  EXPECT_EQ(ms_renderer_pot(1), 1);
  EXPECT_EQ(ms_renderer_pot((1 << 30) + 1), 0);
  EXPECT_FLOAT_EQ(ms_renderer_extent(352, 512), 0.6875f);
  EXPECT_FLOAT_EQ(ms_renderer_extent(512, 512), 1.0f);
  struct Case {
    const char* name;
    int sw, sh, orientation, pw, ph;
    int w, h;
  };
  const Case cases[] = {
      {"portrait surface, width-bound", 480, 800, 0, 352, 288, 480, 392},
      {"landscape surface, height-bound", 800, 480, 0, 352, 288, 586, 480},
      {"portrait turned by 90", 480, 800, 90, 352, 288, 586, 480},
      {"tall picture capped by the height", 480, 500, 0, 288, 352, 409, 500},
  };
  for (const Case& c : cases) {
    MSRendererQuad q = ms_renderer_fit(c.sw, c.sh, c.orientation, c.pw, c.ph, 0, 0, 1, 1);
    EXPECT_EQ(q.w, c.w) << c.name;
    EXPECT_EQ(q.h, c.h) << c.name;
    EXPECT_NEAR(q.right - q.left, static_cast<double>(c.w) / (c.orientation == 90 ? c.sh : c.sw), 1e-9) << c.name;
  }
  // Zoom 2 around (0.9, 0.5) on a full quad: the window is pulled back inside, to 0.25.
  MSRendererQuad full{-0.5, 0.5, -0.5, 0.5, 0, 0};
  float cx = 0.9f, cy = 0.5f;
  ms_renderer_clamp_zoom(2.0f, full, &cx, &cy);
  EXPECT_FLOAT_EQ(cx, 0.25f);
  EXPECT_FLOAT_EQ(cy, 0.25f);
  cx = -0.9f;
  ms_renderer_clamp_zoom(2.0f, full, &cx, &cy);
  EXPECT_FLOAT_EQ(cx, -0.25f);
  // Factor 1 shows the whole quad: the centre goes back to the middle.
  cx = 0.3f, cy = -0.2f;
  ms_renderer_clamp_zoom(1.0f, full, &cx, &cy);
  EXPECT_EQ(cx, 0.0f);
  EXPECT_EQ(cy, 0.0f);
  // glOrtho: the window's corners map to the clip cube's.
  float m[16];
  ms_renderer_ortho(0.0f, 0.5f, -0.25f, 0.25f, 0.0f, 0.5f, m);
  auto apply = [&](float x, float y, float z, int row) { return m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row]; };
  EXPECT_FLOAT_EQ(apply(0.0f, -0.25f, 0.0f, 0), -1.0f);
  EXPECT_FLOAT_EQ(apply(0.5f, 0.25f, 0.0f, 0), 1.0f);
  EXPECT_FLOAT_EQ(apply(0.5f, 0.25f, 0.0f, 1), 1.0f);
  EXPECT_FLOAT_EQ(apply(0.0f, -0.25f, -0.5f, 2), 1.0f);
  EXPECT_FLOAT_EQ(m[15], 1.0f);
}

}  // namespace

namespace {

TEST(VideoCamera, PresetsByPixelCountWithPortraitSwapAndHdOverride) {
  struct Case {
    MSVideoSize req;
    int orientation, hd;
    MSVideoSize camera, output;
    int down;
  };
  const Case cases[] = {
      {{352, 288}, 90, 0, {480, 360}, {480, 360}, 0},
      {{352, 288}, 0, 0, {480, 360}, {360, 480}, 0},
      {{352, 288}, 180, 0, {480, 360}, {360, 480}, 0},
      {{320, 240}, 270, 0, {640, 480}, {320, 240}, 1},
      {{240, 320}, 90, 0, {640, 480}, {320, 240}, 1},
      {{640, 480}, 90, 0, {640, 480}, {640, 480}, 0},
      {{720, 1280}, 270, 0, {1280, 720}, {1280, 720}, 0},
      {{352, 288}, 90, 1, {1280, 720}, {1280, 720}, 0},
      {{176, 144}, 0, 1, {1280, 720}, {720, 1280}, 0},
  };
  for (const Case& c : cases) {
    MSCameraPreset p = ms_camera_preset_for(c.req, c.orientation, c.hd);
    const std::string what = std::to_string(c.req.width) + "x" + std::to_string(c.req.height) + " at " +
                             std::to_string(c.orientation) + (c.hd ? " HD" : "");
    EXPECT_EQ(p.camera.width, c.camera.width) << what;
    EXPECT_EQ(p.camera.height, c.camera.height) << what;
    EXPECT_EQ(p.output.width, c.output.width) << what;
    EXPECT_EQ(p.output.height, c.output.height) << what;
    EXPECT_EQ(p.down_scale, c.down) << what;
  }
}

TEST(VideoCamera, RotationWithoutATurningConnectionAndTheFrameSizeCheck) {
  struct Turn {
    int orientation;
    bool back;
    int rotation;
  };
  for (const Turn& t : {Turn{0, false, 90}, Turn{0, true, 90}, Turn{90, true, 180}, Turn{90, false, 0},
                        Turn{270, true, 0}, Turn{270, false, 180}, Turn{180, false, 0}, Turn{45, true, 0}})
    EXPECT_EQ(ms_camera_frame_rotation(t.orientation, t.back), t.rotation) << t.orientation << " back " << t.back;
  struct Fit {
    MSVideoSize out;
    int down, rotation, w, h;
    bool fits;
  };
  const Fit fits[] = {
      {{480, 360}, 0, 0, 480, 360, true},    // the output's own size
      {{480, 360}, 1, 0, 480, 360, false},   // down-scaling wants twice the size
      {{320, 240}, 1, 0, 640, 480, true},
      {{320, 240}, 1, 0, 638, 480, false},
      {{360, 480}, 0, 0, 480, 360, false},   // portrait output, landscape frame, not turned
      {{360, 480}, 0, 90, 480, 360, true},   // the same frame read across
      {{360, 480}, 0, 270, 480, 358, false},
      {{480, 360}, 0, 180, 640, 480, true},  // larger frames fit
  };
  for (const Fit& f : fits)
    EXPECT_EQ(ms_camera_frame_fits(f.out, f.down, f.rotation, f.w, f.h), f.fits)
        << f.out.width << "x" << f.out.height << " down " << f.down << " turn " << f.rotation << " frame " << f.w << "x"
        << f.h;
}

// Frames handed over as the platform does: a connection that cannot turn frames leaves the turn
// to the camera; frames too small for the output are dropped and the waiting picture stays.
TEST(VideoCamera, FramesAreTurnedAndFramesOfTheWrongSizeDropped) {
  rtptest::MediaStart media{1500};
  MSFilter* cam = ms_web_cam_create_reader(camNamed("AV Capture: Front Camera"));
  ASSERT_NE(cam, nullptr);
  MSQueue out;
  ms_queue_init(&out);
  cam->outputs[0] = &out;
  // A landscape frame of W × H whose luma is x + 3y + |base| and whose Cb Cr are 100 + x/2, 200 - y/2.
  auto frame = [](int W, int H, int base, std::vector<uint8_t>* y, std::vector<uint8_t>* cbcr) {
    y->resize(static_cast<size_t>(W) * H);
    cbcr->resize(static_cast<size_t>(W) * H / 2);
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) (*y)[static_cast<size_t>(r) * W + c] = static_cast<uint8_t>(c + 3 * r + base);
    for (int r = 0; r < H / 2; ++r)
      for (int c = 0; c < W / 2; ++c) {
        (*cbcr)[static_cast<size_t>(r) * W + 2 * c] = static_cast<uint8_t>(100 + c / 2);
        (*cbcr)[static_cast<size_t>(r) * W + 2 * c + 1] = static_cast<uint8_t>(200 - r / 2);
      }
    return MSCameraFrame{y->data(), cbcr->data(), W, H, W, W};
  };
  auto take = [&](YuvPicture* pic) -> msgb* {
    ms_filter_process(cam);
    msgb* m = ms_queue_get(&out);
    if (m != nullptr) ms_yuv_buf_init_from_mblk(pic, m);
    return m;
  };
  int portrait = 0;
  ms_filter_call_method(cam, MS_VIDEO_CAPTURE_SET_DEVICE_ORIENTATION, &portrait);
  MSVideoSize want{352, 288};
  ms_filter_call_method(cam, MS_FILTER_SET_VIDEO_SIZE, &want);  // 360 × 480 in portrait
  std::vector<uint8_t> y, cbcr;
  // The connection turns frames: a landscape frame cannot hold the portrait output.
  EXPECT_FALSE(ms_camera_deliver_frame(cam, frame(480, 360, 0, &y, &cbcr)));
  YuvPicture pic{};
  EXPECT_EQ(take(&pic), nullptr);
  // An upright frame passes as it is.
  ASSERT_TRUE(ms_camera_deliver_frame(cam, frame(360, 480, 5, &y, &cbcr)));
  msgb* m = take(&pic);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(pic.w, 360);
  EXPECT_EQ(pic.h, 480);
  EXPECT_EQ(pic.planes[0][100 * pic.strides[0] + 7], static_cast<uint8_t>(7 + 300 + 5));
  msgb_free(m);
  // Without a turning connection the landscape frame is turned a quarter clockwise:
  // picture (row r, column c) is frame (row 359 - c, column r).
  ms_camera_set_turning_connection(cam, false);
  ASSERT_TRUE(ms_camera_deliver_frame(cam, frame(480, 360, 0, &y, &cbcr)));
  m = take(&pic);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(pic.w, 360);
  EXPECT_EQ(pic.h, 480);
  int wrong = 0;
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 360; ++c) wrong += pic.planes[0][r * pic.strides[0] + c] != y[static_cast<size_t>(359 - c) * 480 + r];
  for (int r = 0; r < 240; ++r)
    for (int c = 0; c < 180; ++c) {
      wrong += pic.planes[1][r * pic.strides[1] + c] != static_cast<uint8_t>(100 + r / 2);
      wrong += pic.planes[2][r * pic.strides[2] + c] != static_cast<uint8_t>(200 - (179 - c) / 2);
    }
  EXPECT_EQ(wrong, 0);
  msgb_free(m);
  // A frame a row short is dropped; the picture waiting from before it still leaves.
  ASSERT_TRUE(ms_camera_deliver_frame(cam, frame(480, 360, 9, &y, &cbcr)));
  EXPECT_FALSE(ms_camera_deliver_frame(cam, frame(480, 358, 0, &y, &cbcr)));
  m = take(&pic);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(pic.planes[0][0], static_cast<uint8_t>(0 + 3 * 359 + 9));  // frame (359, 0)
  msgb_free(m);
  // Down-scaling (320 × 240 in landscape) wants frames of twice the output.
  int landscape = 90;
  ms_filter_call_method(cam, MS_VIDEO_CAPTURE_SET_DEVICE_ORIENTATION, &landscape);
  want = {320, 240};
  ms_filter_call_method(cam, MS_FILTER_SET_VIDEO_SIZE, &want);
  EXPECT_FALSE(ms_camera_deliver_frame(cam, frame(480, 360, 0, &y, &cbcr)));
  EXPECT_TRUE(ms_camera_deliver_frame(cam, frame(640, 480, 0, &y, &cbcr)));
  m = take(&pic);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(pic.w, 320);
  EXPECT_EQ(pic.h, 240);
  msgb_free(m);
  cam->outputs[0] = nullptr;
  ms_filter_destroy(cam);
}

// The moving pattern through a camera whose connection cannot turn frames: the sensor's
// landscape picture is turned upright and the stamp is where receivers read it.
TEST(VideoCamera, PatternOfANonTurningCameraIsTurnedAndStamped) {
  rtptest::MediaStart media{1500};
  MSFilter* cam = ms_web_cam_create_reader(camNamed("AV Capture: Front Camera"));
  ASSERT_NE(cam, nullptr);
  ms_camera_set_turning_connection(cam, false);
  MSVideoSize want{352, 288};
  ms_filter_call_method(cam, MS_FILTER_SET_VIDEO_SIZE, &want);  // portrait at creation: 360 × 480
  MSQueue out;
  ms_queue_init(&out);
  cam->outputs[0] = &out;
  ms_camera_capture_frame(cam);  // picture 0
  ms_camera_capture_frame(cam);  // picture 1 replaces it
  ms_filter_process(cam);
  msgb* m = ms_queue_get(&out);
  ASSERT_NE(m, nullptr);
  YuvPicture pic{};
  ms_yuv_buf_init_from_mblk(&pic, m);
  EXPECT_EQ(pic.w, 360);
  EXPECT_EQ(pic.h, 480);
  EXPECT_EQ(ms_camera_read_stamp(pic.planes[0], pic.strides[0], pic.w, pic.h), 1);
  // The front pattern of picture 1 on the 480 × 360 sensor is 48 + (2x + y/4 + 3) % 160 at
  // (x, y); picture (r, c) shows sensor (x = r, y = 359 - c). (The sensor's own stamp, turned,
  // lies in the last 16 columns of the first 256 rows.)
  for (int r : {20, 100, 479})
    for (int c : {0, 180, 343})
      EXPECT_EQ(pic.planes[0][r * pic.strides[0] + c], 48 + (2 * r + (359 - c) / 4 + 3) % 160) << r << "," << c;
  msgb_free(m);
  cam->outputs[0] = nullptr;
  ms_filter_destroy(cam);
}

TEST(VideoCamera, NewestFrameLeavesOncePerTickAndMethodsReportTheirSettings) {
  rtptest::MediaStart media{1500};
  MSFilter* cam = ms_web_cam_create_reader(camNamed("AV Capture: Front Camera"));
  ASSERT_NE(cam, nullptr);
  float fps = 8.5f;
  ASSERT_EQ(ms_filter_call_method(cam, MS_FILTER_SET_FPS, &fps), 0);
  fps = 0;
  ms_filter_call_method(cam, MS_FILTER_GET_FPS, &fps);
  EXPECT_FLOAT_EQ(fps, 8.5f);
  int rot = 90;
  ms_filter_call_method(cam, MS_VIDEO_CAPTURE_SET_DEVICE_ORIENTATION, &rot);
  MSVideoSize want{352, 288}, got{};
  ms_filter_call_method(cam, MS_FILTER_SET_VIDEO_SIZE, &want);
  ms_filter_call_method(cam, MS_FILTER_GET_VIDEO_SIZE, &got);
  EXPECT_EQ(got.width, 480);
  EXPECT_EQ(got.height, 360);
  MSQueue out;
  ms_queue_init(&out);
  cam->outputs[0] = &out;
  // Nothing captured: nothing leaves. Two frames between ticks: only the newer one leaves.
  ms_filter_process(cam);
  EXPECT_TRUE(ms_queue_empty(&out));
  ms_camera_capture_frame(cam);
  ms_camera_capture_frame(cam);
  ms_filter_process(cam);
  ms_filter_process(cam);
  ASSERT_EQ(ms_queue_count(&out), 1);
  msgb* m = ms_queue_get(&out);
  YuvPicture pic{};
  ASSERT_EQ(ms_yuv_buf_init_from_mblk(&pic, m), 0);
  EXPECT_EQ(pic.w, 480);
  EXPECT_EQ(ms_camera_read_stamp(pic.planes[0], pic.strides[0], pic.w, pic.h), 1);
  msgb_free(m);
  // A frame left in the slot is freed with the filter.
  ms_camera_capture_frame(cam);
  cam->outputs[0] = nullptr;
  ms_filter_destroy(cam);
}

}  // namespace

namespace {

TEST(VideoCameraShare, TargetSizesOffsetsAndIntegerBt601) {
  struct Case {
    int w, h, hd;
    MSVideoSize target;
    int x, y;
  };
  const Case cases[] = {
      {320, 568, 0, {480, 640}, 32, 0},     // portrait window: (320 - 240) / 2 - 8
      {568, 320, 0, {640, 480}, 0, 55},     // landscape: 55 rows lower
      {568, 320, 1, {1280, 720}, 0, 0},     // HD: no shift
      {768, 1024, 0, {480, 640}, 0, 0},     // a window wider than the shot
      {320, 568, 1, {720, 1280}, -28, 0},   // (320 - 360) / 2 - 8
  };
  for (const Case& c : cases) {
    const MSVideoSize t = ms_share_target_size(c.w, c.h, c.hd);
    EXPECT_EQ(t.width, c.target.width) << c.w << "x" << c.h;
    EXPECT_EQ(t.height, c.target.height) << c.w << "x" << c.h;
    int x = 0, y = 0;
    ms_share_offsets(c.w, t.width, t.height, c.hd, &x, &y);
    EXPECT_EQ(x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(y, c.y) << c.w << "x" << c.h;
  }
  // Colours of a 2 × 2 block: luma per pixel, chroma of the top-left one.
  const uint8_t px[] = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0};
  uint8_t y[4], cbcr[2];
  ms_share_rgb_to_nv12(px, 2, 2, y, cbcr);
  EXPECT_EQ(y[0], 81);   // red
  EXPECT_EQ(y[1], 144);  // green
  EXPECT_EQ(y[2], 40);   // blue
  EXPECT_EQ(y[3], 235);  // white
  EXPECT_EQ(cbcr[0], 90);
  EXPECT_EQ(cbcr[1], 239);
}

TEST(VideoCameraShare, SharedScreenReplacesTheCameraFrame) {
  rtptest::MediaStart media{1500};
  MSFilter* cam = ms_web_cam_create_reader(camNamed("AV Capture: Front Camera"));
  int rot = 90;
  ms_filter_call_method(cam, MS_VIDEO_CAPTURE_SET_DEVICE_ORIENTATION, &rot);
  MSVideoSize want{640, 480};
  ms_filter_call_method(cam, MS_FILTER_SET_VIDEO_SIZE, &want);
  MSQueue out;
  ms_queue_init(&out);
  cam->outputs[0] = &out;
  // A white landscape window of 568 × 320: the shot is white from row 55 on, black above.
  MSShareWindow win{[](void*, int* w, int* h, std::vector<uint8_t>* rgba) {
                      *w = 568;
                      *h = 320;
                      rgba->assign(568 * 320 * 4, 255);
                      return true;
                    },
                    nullptr};
  ms_share_window = &win;
  ms_share_screen = 1;
  ms_camera_capture_frame(cam);
  ms_filter_process(cam);
  ms_share_screen = 0;
  ms_share_window = nullptr;
  msgb* m = ms_queue_get(&out);
  ASSERT_NE(m, nullptr);
  YuvPicture pic{};
  ASSERT_EQ(ms_yuv_buf_init_from_mblk(&pic, m), 0);
  EXPECT_EQ(pic.w, 640);
  EXPECT_EQ(pic.planes[0][10 * pic.strides[0] + 300], 16);
  EXPECT_EQ(pic.planes[0][54 * pic.strides[0] + 300], 16);
  EXPECT_EQ(pic.planes[0][55 * pic.strides[0] + 300], 235);
  EXPECT_EQ(pic.planes[0][400 * pic.strides[0] + 600], 235);
  msgb_free(m);
  cam->outputs[0] = nullptr;
  ms_filter_destroy(cam);
}

}  // namespace

namespace {

TEST(VideoStreamStart, PayloadTypeChangeSwapsTheDecoderBeforeTheDisplay) {
  VideoRig r;
  payload_desc* mp4 = payload_desc_clone(payload_profile_get(r.h.profile(), 102));
  free(mp4->mime_type);
  mp4->mime_type = strdup("MP4V-ES");
  payload_profile_set(r.h.profile(), 98, mp4);
  video_stream_set_direction(r.a.st, VIDEO_STREAM_RECV_ONLY);
  ASSERT_EQ(r.start(r.a, r.b, "AV Capture: Front Camera"), 0);
  MSFilter* before = r.a.st->decoder;
  EXPECT_EQ(ms_filter_get_id(before), MS_H264_DEC_ID);
  struct Case {
    int pt;
    uint32_t want;
  };
  // A payload of the profile gets its decoder; one outside it leaves the decoder alone.
  for (const Case& c : {Case{98, MS_MPEG4_DEC_ID}, Case{77, MS_MPEG4_DEC_ID}, Case{102, MS_H264_DEC_ID}}) {
    {
      std::lock_guard<std::mutex> g(r.a.st->ticker->lock);
      session_signal_emit1(&r.a.st->session->signals[RTP_SIG_PAYLOAD_TYPE_CHANGED], static_cast<uintptr_t>(c.pt));
    }
    ASSERT_NE(r.a.st->decoder, nullptr);
    EXPECT_EQ(ms_filter_get_id(r.a.st->decoder), c.want) << c.pt;
    // Linked between the receiver and the display.
    ASSERT_NE(r.a.st->rtprecv->outputs[0], nullptr);
    EXPECT_EQ(r.a.st->rtprecv->outputs[0]->next.filter, r.a.st->decoder) << c.pt;
    ASSERT_NE(r.a.st->decoder->outputs[0], nullptr);
    EXPECT_EQ(r.a.st->decoder->outputs[0]->next.filter, r.a.st->output) << c.pt;
  }
}

}  // namespace

namespace {

TEST(VideoCamera, BackCameraLoopsOverAY4mFileAndDropsFramesThatDoNotFit) {
  mstest::TempDir dir;
  auto writeY4m = [&](const std::string& name, int w, int h, std::vector<int> lumas, int shortBytes) {
    const std::string path = dir.file(name);
    FILE* f = fopen(path.c_str(), "wb");
    fprintf(f, "YUV4MPEG2 W%d H%d F15:1 Ip A1:1 C420jpeg\n", w, h);
    for (int v : lumas) {
      fputs("FRAME\n", f);
      std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2, 128);
      std::fill(frame.begin(), frame.begin() + w * h, static_cast<uint8_t>(v));
      fwrite(frame.data(), 1, frame.size(), f);
    }
    if (shortBytes > 0) {
      fputs("FRAME\n", f);
      std::vector<uint8_t> part(static_cast<size_t>(shortBytes), 200);
      fwrite(part.data(), 1, part.size(), f);
    }
    fclose(f);
    return path;
  };
  struct Case {
    const char* name;
    int w, h;
    int shortBytes;
    std::vector<int> want;  // lumas that leave, one capture and one tick each
  };
  const Case cases[] = {
      {"loops, the short last frame dropped", 480, 360, 1000, {50, 100, 150, -1, 50, 100}},
      {"a file of another size gives nothing", 352, 288, 0, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    rtptest::MediaStart media{1500};
    ms_camera_set_back_file(writeY4m("back.y4m", c.w, c.h, {50, 100, 150}, c.shortBytes).c_str());
    MSFilter* cam = ms_web_cam_create_reader(camNamed("AV Capture: Back Camera"));
    int rot = 90;
    ms_filter_call_method(cam, MS_VIDEO_CAPTURE_SET_DEVICE_ORIENTATION, &rot);
    MSVideoSize want{352, 288};
    ms_filter_call_method(cam, MS_FILTER_SET_VIDEO_SIZE, &want);  // delivers 480 × 360
    ms_camera_open_file(cam);
    MSQueue out;
    ms_queue_init(&out);
    cam->outputs[0] = &out;
    std::vector<int> got;
    for (size_t i = 0; i < c.want.size(); ++i) {
      ms_camera_capture_frame(cam);
      ms_filter_process(cam);
      msgb* m = ms_queue_get(&out);
      if (m == nullptr) {
        got.push_back(-1);
        continue;
      }
      YuvPicture pic{};
      ms_yuv_buf_init_from_mblk(&pic, m);
      got.push_back(pic.planes[0][pic.strides[0] * 100 + 100]);
      msgb_free(m);
    }
    EXPECT_EQ(got, c.want) << c.name;
    cam->outputs[0] = nullptr;
    ms_filter_destroy(cam);
    ms_camera_set_back_file(nullptr);
  }
}

}  // namespace
