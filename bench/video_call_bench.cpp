// Video call benchmarks with two zuna-video-call processes on loopback (each with its audio):
//  - latency: the frame stamp's capture time at the sender's camera against the time the
//    receiver's display takes the picture (one monotonic clock for both processes), against
//    bare x264 encode + libavcodec decode of the same camera pictures plus one frame interval,
//    measured in the same run (target: latency <= 1.5 x that);
//  - CPU: both processes' CPU during a 640 x 480 call against bare x264 encode + libavcodec
//    decode of as many frames as the two sides sent (target <= 1.3 x); also against the same
//    with the call encoder's own settings (ratio_call_params), and what one side costs with no
//    pictures flowing (idle_cpu_s, doubled for two sides); and against the libraries with the
//    call's settings paced at 15 frames a second in two threads (ratio_paced: on a machine where
//    a sleeping thread wakes to cold caches, the floor of any real-time call).
// And, when the zuna program is built with it, the camera stamp to the peer's display between two
// zuna programs in a video call through the development servers (each logs its camera's
// captures and its remote view's new stamps, "video.stamps.log"), beside the harness's latency at
// the encoder tier the programs get (target <= 1.2 x; counter latency_median_ms of both).
// Counters carry the figures; each benchmark is one call (Iterations(1)).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifdef ZUNA_BIN
#include "bench/call_setup_programs.h"
#endif
#include "bench/ratios.h"
#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_display.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/media/tests/call/call_process.h"
#include "kwvoip/rtp/msgb.h"

namespace {

using calltest::CallProcess;
using namespace std::chrono_literals;

int freePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
              getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    const int port = ntohs(a.sin_port) & ~1;
    close(s);
    if (ok && port > 1024) return port;
  }
  return -1;
}

long long field(const std::string& line, const std::string& key, long long fallback = -1) {
  const std::string k = "\"" + key + "\":";
  size_t p = line.find(k);
  return p == std::string::npos ? fallback : atoll(line.c_str() + p + k.size());
}

double fieldD(const std::string& line, const std::string& key) {
  const std::string k = "\"" + key + "\":";
  size_t p = line.find(k);
  return p == std::string::npos ? -1 : atof(line.c_str() + p + k.size());
}

std::string last(CallProcess& p, const std::string& event) {
  p.drain();
  std::string out;
  for (const auto& l : p.lines())
    if (l.find("\"event\":\"" + event + "\"") != std::string::npos) out = l;
  return out;
}

double threadCpuS() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Bare x264 (the encoder filter's preset) and libavcodec on |n| camera pictures of w x h: CPU
// seconds per frame for encode + decode. With |call_params| the encoder gets every setting the
// call's encoder filter gives it (slices of a packet's size, rate control with its VBV, adaptive
// quantisation, 8 x 8 transform...), so the figure is the libraries' own work in the call. With
// |pace_ns| each frame starts |pace_ns| after the one before (sleeping in between, as a call's
// camera paces them) and the figure includes the wake-ups.
double bareEncodeDecodeS(int w, int h, int n, int bitrate, bool call_params = false, long pace_ns = 0) {
  x264_param_t p;
  x264_param_default_preset(&p, "superfast", "zerolatency");
  p.i_width = w;
  p.i_height = h;
  p.i_fps_num = 15;
  p.i_fps_den = 1;
  p.i_threads = 1;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = bitrate / 1000;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  if (call_params) {
    p.i_sync_lookahead = 0;
    p.i_slice_max_size = ms_get_payload_max_size() - 200;
    float r = 0.92f * static_cast<float>(bitrate);
    if (r > 10000) r -= 10000;
    p.rc.i_qp_max = 43;
    p.rc.f_rate_tolerance = 1.0f;
    p.rc.i_bitrate = static_cast<int>(r / 1000);
    p.rc.i_vbv_max_bitrate = p.rc.i_vbv_buffer_size = static_cast<int>((r + 10000) / 1000);
    p.rc.f_vbv_buffer_init = 0.9f;
    p.b_deblocking_filter = 1;
    p.i_deblocking_filter_alphac0 = 0;
    p.i_deblocking_filter_beta = 0;
    p.rc.i_lookahead = 0;
    p.i_keyint_max = 150;
    p.i_keyint_min = 15;
    p.analyse.b_transform_8x8 = 1;
    p.analyse.i_chroma_qp_offset = 1;
    p.rc.i_aq_mode = 2;
    p.i_bframe = 0;
    p.vui.i_colorprim = 5;
  }
  x264_param_apply_profile(&p, "main");
  x264_t* enc = x264_encoder_open(&p);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  std::vector<msgb*> pics;
  for (int i = 0; i < 30; ++i) {
    YuvPicture pic{};
    pics.push_back(ms_yuv_buf_alloc(&pic, w, h));
    ms_camera_draw(&pic, i, false);
  }
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  const double start = threadCpuS();
  for (int i = 0; i < n; ++i) {
    if (pace_ns > 0) {
      due.tv_nsec += pace_ns;
      while (due.tv_nsec >= 1000000000L) {
        due.tv_nsec -= 1000000000L;
        ++due.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
    YuvPicture pic{};
    ms_yuv_buf_init_from_mblk(&pic, pics[i % pics.size()]);
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int k = 0; k < 3; ++k) {
      in.img.plane[k] = pic.planes[k];
      in.img.i_stride[k] = pic.strides[k];
    }
    in.i_pts = i;
    x264_nal_t* nals = nullptr;
    int nnal = 0;
    const int size = x264_encoder_encode(enc, &nals, &nnal, &in, &out);
    if (size > 0) {
      pkt->data = nals[0].p_payload;
      pkt->size = size;
      if (avcodec_send_packet(ctx, pkt) == 0)
        while (avcodec_receive_frame(ctx, fr) == 0) {
        }
    }
  }
  const double per = (threadCpuS() - start) / n;
  for (msgb* m : pics) msgb_free(m);
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  x264_encoder_close(enc);
  return per;
}

// The same as bareEncodeDecodeS with the call's settings, paced at 15 frames a second in two
// threads at once (one per side, as the call's two processes run): CPU seconds per frame, what a
// real-time encoder and decoder cost on this machine before any graph work.
double barePacedEncodeDecodeS(int w, int h, int n, int bitrate) {
  double per[2] = {0, 0};
  std::thread other([&] { per[1] = bareEncodeDecodeS(w, h, n, bitrate, true, 1000000000L / 15); });
  per[0] = bareEncodeDecodeS(w, h, n, bitrate, true, 1000000000L / 15);
  other.join();
  return (per[0] + per[1]) / 2;
}

struct Call {
  CallProcess a, b;
  Call(const std::vector<std::string>& extra, int seconds)
      : a(argv(0, extra, seconds)), b(argv(1, extra, seconds)) {}
  static int port(int i) {
    static int ports[4] = {freePortPair(), freePortPair(), freePortPair(), freePortPair()};
    return ports[i];
  }
  static std::vector<std::string> argv(int side, const std::vector<std::string>& extra, int seconds) {
    const int me = side * 2, peer = (1 - side) * 2;
    std::vector<std::string> v = {VIDEO_CALL_BIN, "--local-port", std::to_string(port(me)), "--video-port",
                                  std::to_string(port(me + 1)), "--remote", "127.0.0.1:" + std::to_string(port(peer)),
                                  "--remote-video-port", std::to_string(port(peer + 1)), "--camera",
                                  side == 0 ? "front" : "back", "--duration", std::to_string(seconds)};
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  }
  // Both processes to their end, their output read all along (neither pipe fills up).
  bool run(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 60);
    int ra = -2, rb = -2;
    while ((ra == -2 || rb == -2) && std::chrono::steady_clock::now() < end) {
      if (ra == -2) ra = a.wait(50ms);
      if (rb == -2) rb = b.wait(50ms);
    }
    a.drain();
    b.drain();
    return ra == 0 && rb == 0;
  }
};

// |extra|: more options for both sides.
void videoCallLatency(benchmark::State& state, const std::vector<std::string>& extra) {
  for (auto _ : state) {
    const int seconds = 20;
    std::vector<std::string> options = {"--stamps"};
    options.insert(options.end(), extra.begin(), extra.end());
    Call call(options, seconds);
    if (!call.run(seconds)) {
      state.SkipWithError("the call processes failed");
      return;
    }
    // Capture times at each side, display times at the other; the first 5 s are left out
    // (start-up: key frames, the camera's reduced start rate).
    auto collect = [](CallProcess& p, const char* event) {
      std::map<int, long long> at;
      long long first = -1;
      for (const auto& l : p.lines()) {
        if (l.find(std::string("\"event\":\"") + event + "\"") == std::string::npos) continue;
        const long long t = field(l, "t_ns");
        if (first < 0) first = t;
        if (t - first < 5000000000LL) continue;
        at.emplace(static_cast<int>(field(l, "stamp")), t);
      }
      return at;
    };
    std::vector<double> lat;
    std::vector<double> intervals;
    for (auto [from, to] : {std::pair{&call.a, &call.b}, std::pair{&call.b, &call.a}}) {
      auto captured = collect(*from, "captured");
      auto shown = collect(*to, "shown");
      long long prev = -1;
      for (auto& [stamp, t] : captured) {
        if (prev >= 0) intervals.push_back((t - prev) / 1e6);
        prev = t;
        auto it = shown.find(stamp);
        if (it != shown.end()) lat.push_back((it->second - t) / 1e6);
      }
    }
    if (lat.empty() || intervals.empty()) {
      state.SkipWithError("no picture matched its capture");
      return;
    }
    std::sort(lat.begin(), lat.end());
    std::sort(intervals.begin(), intervals.end());
    const std::string started = last(call.a, "started");
    const int w = static_cast<int>(field(started, "sent_w")), h = static_cast<int>(field(started, "sent_h"));
    const double encdec_ms = bareEncodeDecodeS(w, h, 120, static_cast<int>(field(started, "bitrate"))) * 1000;
    const double interval_ms = intervals[intervals.size() / 2];
    const double median = lat[lat.size() / 2];
    state.counters["latency_median_ms"] = median;
    state.counters["latency_p90_ms"] = lat[lat.size() * 9 / 10];
    state.counters["encode_decode_ms"] = encdec_ms;
    state.counters["frame_interval_ms"] = interval_ms;
    state.counters["ratio"] = median / (encdec_ms + interval_ms);
    state.counters["frames"] = static_cast<double>(lat.size());
  }
}

void BM_VideoCallLatency(benchmark::State& state) { videoCallLatency(state, {}); }

// The same at the encoder's lowest tier (256 kbit/s, 10 frames a second), the one two programs
// on the development servers get: the signalling server answers a presence query with 1 for
// every user online, so the callee's network type is 1. A picture waits about one frame interval
// on its way, so the programs are compared with the harness at their own frame rate.
void BM_VideoCallLatencyAtTheProgramsTier(benchmark::State& state) { videoCallLatency(state, {"--net-types", "2,1"}); }

void BM_VideoCallCpu640x480(benchmark::State& state) {
  for (auto _ : state) {
    const int seconds = 30;
    Call call({"--size", "640x480"}, seconds);
    if (!call.run(seconds)) {
      state.SkipWithError("the call processes failed");
      return;
    }
    const std::string sa = last(call.a, "stats"), sb = last(call.b, "stats");
    const std::string started = last(call.a, "started");
    const double cpu = fieldD(sa, "call_cpu_s") + fieldD(sb, "call_cpu_s");
    // Frames each side encoded are the frames the other showed (loopback: none lost).
    const long long frames = field(sa, "shown") + field(sb, "shown");
    const int w = static_cast<int>(field(started, "sent_w")), h = static_cast<int>(field(started, "sent_h"));
    const double bare = bareEncodeDecodeS(w, h, 150, static_cast<int>(field(started, "bitrate"))) * frames;
    // What the two processes spend without pictures flowing (audio stream, tickers, paced
    // sender, display thread): one side alone, receive-only, no peer, for as long.
    CallProcess idle({VIDEO_CALL_BIN, "--local-port", std::to_string(Call::port(0)), "--video-port",
                      std::to_string(Call::port(1)), "--remote", "127.0.0.1:" + std::to_string(Call::port(2)),
                      "--remote-video-port", std::to_string(Call::port(3)), "--recv-only", "--duration",
                      std::to_string(seconds)});
    double idle_cpu = 0;
    if (idle.wait(std::chrono::seconds(seconds + 60)) == 0) idle_cpu = 2 * fieldD(last(idle, "stats"), "call_cpu_s");
    // The same frames through the libraries with the call encoder's own settings: what the
    // call costs beyond its codecs' work.
    const double bare_call = bareEncodeDecodeS(w, h, 150, static_cast<int>(field(started, "bitrate")), true) * frames;
    // And paced as in a call: the floor set by this machine's wake-ups and cold caches.
    const double bare_paced = barePacedEncodeDecodeS(w, h, 75, static_cast<int>(field(started, "bitrate"))) * frames;
    state.counters["bare_paced_cpu_s"] = bare_paced;
    state.counters["ratio_paced"] = bare_paced > 0 ? cpu / bare_paced : 0;
    state.counters["bare_call_params_cpu_s"] = bare_call;
    state.counters["ratio_call_params"] = bare_call > 0 ? cpu / bare_call : 0;
    state.counters["idle_cpu_s"] = idle_cpu;
    state.counters["ratio_above_idle"] = bare > 0 ? (cpu - idle_cpu) / bare : 0;
    state.counters["call_cpu_s"] = cpu;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["fps_end"] = fieldD(sa, "fps");
    state.counters["bare_cpu_s"] = bare;
    state.counters["ratio"] = bare > 0 ? cpu / bare : 0;
    state.counters["width"] = w;
    state.counters["height"] = h;
  }
}

// One draw of the display's software renderer: a new 480 x 640 picture into a surface of its
// size (what each side's display thread does per shown picture), and the camera's pattern.
void BM_SoftwareRendererDraw(benchmark::State& state) {
  opengles_display* r = ogl_display_create();
  ogl_display_init(r, 480, 640);
  YuvPicture pic{};
  msgb* m = ms_yuv_buf_alloc(&pic, 480, 640);
  ms_camera_draw(&pic, 1, false);
  for (auto _ : state) {
    ogl_display_set_picture(r, m, 0);
    ogl_display_draw(r, 0);
  }
  msgb_free(m);
  ogl_display_free(r);
}

void BM_CameraPattern(benchmark::State& state) {
  YuvPicture pic{};
  msgb* m = ms_yuv_buf_alloc(&pic, 480, 640);
  int n = 0;
  for (auto _ : state) ms_camera_draw(&pic, n++, false);
  msgb_free(m);
}

#ifdef ZUNA_BIN
// The local time of day (ms) of each stamp's first "<what> stamp <n>" line in |log| from |from| on.
std::map<int, double> stampLines(const std::string& log, const std::string& what, double from) {
  std::map<int, double> at;
  const std::string marker = what + " stamp ";
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t p = line.find(marker);
    int h = 0, m = 0, s = 0, ms = 0;
    if (p == std::string::npos || std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) continue;
    const double t = ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
    if (t >= from) at.emplace(std::atoi(line.c_str() + p + marker.size()), t);
  }
  return at;
}

void BM_ProgramsCameraStampToDisplay(benchmark::State& state) {
  callbench::Servers servers;
  std::unique_ptr<callbench::Program> pa, pb;
  if (const auto why = callbench::startLoggedInPair(ZUNA_BIN, servers, pa, pb, "video.stamps.log = on\n"); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  callbench::Program &a = *pa, &b = *pb;
  for (auto _ : state) {
    a.ask("videocall zunademo2", "videocall:", 30s);
    if (!callbench::answerWhenOffered(b, 60s) ||
        !callbench::waitUntil([&] { return b.log().find("display shown stamp") != std::string::npos; }, 60s, 100ms)) {
      state.SkipWithError("B's display never showed A's camera");
      return;
    }
    // As with the harness: the first 5 s of pictures left out, then 15 s measured.
    const double from = callbench::localMsOfDay(std::chrono::system_clock::now()) + 5000;
    callbench::waitUntil([&] { return !a.running() || !b.running(); }, 20s, 100ms);
    const auto captured = stampLines(a.log(), "camera captured", from);
    const auto shown = stampLines(b.log(), "display shown", from);
    std::vector<double> lat, intervals;
    double prev = -1;
    for (const auto& [stamp, t] : captured) {
      if (prev >= 0) intervals.push_back(t - prev);
      prev = t;
      auto it = shown.find(stamp);
      if (it != shown.end() && it->second >= t) lat.push_back(it->second - t);
    }
    a.ask("tap over", "> ", 10s);
    if (lat.empty()) {
      state.SkipWithError("no picture B showed matched a capture of A's");
      return;
    }
    std::sort(lat.begin(), lat.end());
    state.counters["latency_median_ms"] = lat[lat.size() / 2];
    state.counters["latency_p90_ms"] = lat[lat.size() * 9 / 10];
    state.counters["frames"] = static_cast<double>(lat.size());
    if (!intervals.empty()) {
      std::sort(intervals.begin(), intervals.end());
      state.counters["frame_interval_ms"] = intervals[intervals.size() / 2];
    }
  }
}
#endif

}  // namespace

BENCHMARK(BM_SoftwareRendererDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoCallLatency)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_VideoCallCpu640x480)->Iterations(1)->Unit(benchmark::kSecond);
#ifdef ZUNA_BIN
BENCHMARK(BM_VideoCallLatencyAtTheProgramsTier)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProgramsCameraStampToDisplay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {{"camera stamp to the peer's display: zuna programs / the call harness",
                                    "BM_ProgramsCameraStampToDisplay", "BM_VideoCallLatencyAtTheProgramsTier", 1.2,
                                    "latency_median_ms"}});
}
