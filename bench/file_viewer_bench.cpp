// The file viewer's readers beside the libraries doing the least that shows the same thing, in
// the same run (the anchors):
// - a 24-MP JPEG read for showing (checked whole, its preview made) / vips_thumbnail of the
//   file to the preview's size;
// - a 60 s 1080p MP4's length, size and first picture / bare libav calls for the length and
//   the first decoded frame;
// - a doodle finished on a 12-MP photo (the canvas stretched over it, composed, PNG written) /
//   libvips's resize, composite and PNG writer on the same files.
// The same two files are also opened on the viewer page itself (the file read on the page's
// worker, its answer taken on the main loop, the preview PNG written to the caches, the page and
// its summary shown). On a machine shared with other work the load drifts between benchmarks, so
// the anchor, the reader and the page also run in turn within each pass and their medians are
// compared ("in turn").
// The inputs are made here (libvips and GStreamer) in a scratch folder removed at the end.
// Release runs on a shared machine (load 2 to 10) gave: JPEG 0.96 and 1.06 (target <= 1.3), in
// turn 0.96 to 1.02, its page 1.01 to 1.09; MP4 0.61 to 0.90 (target <= 1.2), in turn 0.59 to
// 0.73, its page 0.37 to 1.47 (over 1.2 in three runs of seven: the preview PNG the page writes
// takes 2 to 4 ms, its worker and the hand-back to the main loop about 1 ms more); doodle 1.04
// and 1.06 (target <= 1.2).
#include "photos/file_viewer_readers.h"

#include <benchmark/benchmark.h>

#include "bench/ratios.h"
#include "messaging/dq_file_viewer.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"
#include <vips/vips.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    auto d = std::filesystem::path(base && *base ? base : "/tmp") / ("zuna-viewer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A photo-like JPEG of |width| × |height| (a gradient, a pattern and noise), Q 90; empty on failure.
std::filesystem::path makeJpeg(int width, int height, const std::string& name) {
  const auto out = scratch() / name;
  VipsImage *x = nullptr, *noise = nullptr, *a = nullptr, *b = nullptr, *c = nullptr, *rgb = nullptr, *u = nullptr;
  bool ok = vips_xyz(&x, width, height, nullptr) == 0 && vips_gaussnoise(&noise, width, height, "sigma", 20.0, nullptr) == 0;
  VipsImage* bands[2] = {nullptr, nullptr};
  if (ok) ok = vips_extract_band(x, &bands[0], 0, nullptr) == 0 && vips_extract_band(x, &bands[1], 1, nullptr) == 0;
  if (ok) ok = vips_add(bands[0], noise, &a, nullptr) == 0 && vips_add(bands[1], noise, &b, nullptr) == 0;
  VipsImage* three[3] = {a, b, noise};
  if (ok) ok = vips_bandjoin(three, &c, 3, nullptr) == 0;
  if (ok) ok = vips_remainder_const1(c, &rgb, 256, nullptr) == 0 && vips_cast_uchar(rgb, &u, nullptr) == 0;
  if (ok) ok = vips_jpegsave(u, out.c_str(), "Q", 90, nullptr) == 0;
  for (VipsImage* i : {x, noise, a, b, c, rgb, u, bands[0], bands[1]})
    if (i) g_object_unref(i);
  return ok ? out : std::filesystem::path();
}

const std::filesystem::path& jpeg24() {
  static const auto p = makeJpeg(6000, 4000, "photo24.jpg");
  return p;
}
const std::filesystem::path& jpeg12() {
  static const auto p = makeJpeg(4000, 3000, "photo12.jpg");
  return p;
}

// The doodle canvas as the page draws it: a 1080 × 810 PNG, clear but for a few strokes.
const std::string& canvasPng() {
  static const std::string png = [] {
    const int w = 1080, h = 810;
    std::string rgba(size_t(w) * h * 4, '\0');
    for (int s = 0; s < 6; ++s) {
      for (int x = 40; x < w - 40; ++x) {
        const int y = 100 + s * 110 + (x * (s + 1) / 17) % 60;
        for (int t = 0; t < 8; ++t) {
          char* p = &rgba[(size_t(y + t) * w + x) * 4];
          p[0] = char(0xE0), p[1] = char(40 * s), p[2] = char(0x30), p[3] = char(0xFF);
        }
      }
    }
    VipsImage* in = vips_image_new_from_memory(rgba.data(), rgba.size(), w, h, 4, VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t len = 0;
    std::string out;
    if (in && vips_pngsave_buffer(in, &buf, &len, nullptr) == 0) out.assign(static_cast<char*>(buf), len);
    g_free(buf);
    if (in) g_object_unref(in);
    return out;
  }();
  return png;
}

// 1800 frames at 30 per second of 1920 × 1080, H.264 in MP4.
const std::filesystem::path& movie() {
  static const std::filesystem::path file = [] {
    const auto out = scratch() / "movie60.mp4";
    const std::string cmd =
        "timeout 500 gst-launch-1.0 -q videotestsrc num-buffers=1800 pattern=ball ! "
        "video/x-raw,width=1920,height=1080,framerate=30/1 ! x264enc speed-preset=ultrafast ! h264parse ! "
        "mp4mux ! filesink location=" + out.string() + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(out)) return std::filesystem::path();
    return out;
  }();
  return file;
}

// One pass of each side; false when it failed.
bool viewerReadsJpeg() {
  auto bytes = file_readers::readFileStart(jpeg24(), FileReaderBounds::kMaxFileBytes);
  return bytes && file_readers::readPicture(*bytes).ok();
}

bool vipsThumbnailOfJpeg() {
  VipsImage* thumb = nullptr;
  const bool ok = vips_thumbnail(jpeg24().c_str(), &thumb, FileReaderBounds::kPreviewSide, nullptr) == 0 &&
                  vips_image_wio_input(thumb) == 0;
  if (thumb) g_object_unref(thumb);
  return ok;
}

bool viewerReadsMovie() { return file_readers::readVideoFile(movie()).ok(); }

// The anchor: open, stream info, length, then packets into the decoder until a frame comes.
bool libavLengthAndFirstFrame() {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool got = false;
  if (avformat_open_input(&format, movie().c_str(), nullptr, nullptr) == 0 &&
      avformat_find_stream_info(format, nullptr) >= 0) {
    benchmark::DoNotOptimize(format->duration);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = video >= 0 ? avcodec_find_decoder(format->streams[video]->codecpar->codec_id) : nullptr;
    decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder && avcodec_parameters_to_context(decoder, format->streams[video]->codecpar) >= 0) {
      decoder->thread_count = 1;
      if (avcodec_open2(decoder, codec, nullptr) == 0) {
        while (!got && av_read_frame(format, packet) >= 0) {
          if (packet->stream_index == video) avcodec_send_packet(decoder, packet);
          av_packet_unref(packet);
          got = avcodec_receive_frame(decoder, frame) == 0;
        }
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return got;
}

void BM_ViewerShowsJpeg(benchmark::State& state) {
  if (jpeg24().empty()) return state.SkipWithError("libvips could not make the JPEG");
  for (auto _ : state) {
    if (!viewerReadsJpeg()) return state.SkipWithError("the viewer refused the JPEG");
  }
}
BENCHMARK(BM_ViewerShowsJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsThumbnailOfJpeg(benchmark::State& state) {
  if (jpeg24().empty()) return state.SkipWithError("libvips could not make the JPEG");
  for (auto _ : state) {
    if (!vipsThumbnailOfJpeg()) return state.SkipWithError("vips_thumbnail failed");
  }
}
BENCHMARK(BM_VipsThumbnailOfJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ViewerShowsMovie(benchmark::State& state) {
  if (movie().empty()) return state.SkipWithError("GStreamer could not make the movie");
  for (auto _ : state) {
    if (!viewerReadsMovie()) return state.SkipWithError("the viewer refused the movie");
  }
}
BENCHMARK(BM_ViewerShowsMovie)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibavLengthAndFirstFrame(benchmark::State& state) {
  if (movie().empty()) return state.SkipWithError("GStreamer could not make the movie");
  for (auto _ : state) {
    if (!libavLengthAndFirstFrame()) return state.SkipWithError("libav found no frame");
  }
}
BENCHMARK(BM_LibavLengthAndFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A phone window with a navigation stack, and a sandbox home for the page's preview files.
class ViewerGround {
 public:
  ViewerGround() {
    platform::Log::setLevel(platform::LogLevel::Warning);
    platform::Device::setState(platform::Device::phone());
    platform::Paths::setRootForTesting(scratch() / "home");
    ui::Application::resetForTesting();
    window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    nav_ = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    window_->layoutIfNeeded();
  }
  ~ViewerGround() {
    window_.reset();
    nav_.reset();
    platform::RunLoop::main().runPending();
    platform::Paths::setRootForTesting({});
  }
  // Opens the viewer on |file| as the chat page does, waits on the main loop for what it shows,
  // and closes it again. The summary it showed; empty when no preview was written.
  std::string show(const std::filesystem::path& file) {
    auto viewer = DQFileViewer::initViewWithOptions(false);
    viewer->setFilePath(file.string());
    nav_->pushViewController(viewer, false);
    window_->layoutIfNeeded();
    const bool read = platform::RunLoop::main().runUntil([&] { return viewer->reading().has_value(); });
    window_->layoutIfNeeded();
    std::string shown = read && !viewer->previewFile().empty() ? viewer->summary() : std::string();
    nav_->popViewController(false);
    platform::RunLoop::main().runPending();
    return shown;
  }

 private:
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::NavigationController> nav_;
};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The anchor, the viewer's reader and the viewer page on |file| one after the other in each pass,
// so that the three meet the same load on a shared machine; their medians are the counters
// "anchor_ms", "reader_ms" and "page_ms".
void inTurn(benchmark::State& state, const std::filesystem::path& file, bool (*anchor)(), bool (*reader)(),
            const std::string& shown) {
  if (file.empty()) return state.SkipWithError("the input could not be made");
  ViewerGround ground;
  std::vector<double> anchors, readers, pages;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!anchor()) return state.SkipWithError("the anchor failed");
    anchors.push_back(msSince(start));
    start = std::chrono::steady_clock::now();
    if (!reader()) return state.SkipWithError("the reader refused the file");
    readers.push_back(msSince(start));
    start = std::chrono::steady_clock::now();
    if (ground.show(file) != shown) return state.SkipWithError(("the page did not show " + shown).c_str());
    pages.push_back(msSince(start));
  }
  state.counters["anchor_ms"] = median(anchors);
  state.counters["reader_ms"] = median(readers);
  state.counters["page_ms"] = median(pages);
}

void BM_JpegInTurn(benchmark::State& state) {
  inTurn(state, jpeg24(), &vipsThumbnailOfJpeg, &viewerReadsJpeg, "picture 6000 × 4000");
}
BENCHMARK(BM_JpegInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6);

void BM_MovieInTurn(benchmark::State& state) {
  inTurn(state, movie(), &libavLengthAndFirstFrame, &viewerReadsMovie, "video 1:00, 1920 × 1080");
}
BENCHMARK(BM_MovieInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_DoodleDone(benchmark::State& state) {
  if (jpeg12().empty() || canvasPng().empty()) return state.SkipWithError("libvips could not make the inputs");
  for (auto _ : state) {
    if (!file_readers::composeDoodle(jpeg12(), canvasPng())) return state.SkipWithError("the doodle was not composed");
  }
}
BENCHMARK(BM_DoodleDone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the photo loaded, the canvas resized over it, composed and written as PNG.
void BM_VipsResizeCompositePng(benchmark::State& state) {
  if (jpeg12().empty() || canvasPng().empty()) return state.SkipWithError("libvips could not make the inputs");
  const std::string bytes = fileBytes(jpeg12());
  for (auto _ : state) {
    VipsImage *photo = nullptr, *alpha = nullptr, *canvas = nullptr, *big = nullptr, *out = nullptr;
    void* buf = nullptr;
    size_t len = 0;
    bool ok = (photo = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr)) != nullptr &&
              vips_addalpha(photo, &alpha, nullptr) == 0 &&
              (canvas = vips_image_new_from_buffer(canvasPng().data(), canvasPng().size(), "", nullptr)) != nullptr &&
              vips_resize(canvas, &big, double(alpha->Xsize) / canvas->Xsize, "vscale",
                          double(alpha->Ysize) / canvas->Ysize, nullptr) == 0 &&
              vips_composite2(alpha, big, &out, VIPS_BLEND_MODE_OVER, nullptr) == 0 &&
              vips_pngsave_buffer(out, &buf, &len, nullptr) == 0;
    if (!ok) state.SkipWithError("libvips failed");
    g_free(buf);
    for (VipsImage* i : {photo, alpha, canvas, big, out})
      if (i) g_object_unref(i);
  }
}
BENCHMARK(BM_VipsResizeCompositePng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  const int status = zunabench::runWithRatios(
      argc, argv,
      {{"viewer on a 24-MP JPEG / vips_thumbnail", "BM_ViewerShowsJpeg", "BM_VipsThumbnailOfJpeg", 1.3},
       {"viewer on a 60 s 1080p MP4 / bare libav", "BM_ViewerShowsMovie", "BM_LibavLengthAndFirstFrame", 1.2},
       {"in turn, medians: viewer on a 24-MP JPEG / vips_thumbnail", "BM_JpegInTurn", "BM_JpegInTurn", 1.3,
        "reader_ms", "anchor_ms"},
       {"in turn, medians: viewer page on a 24-MP JPEG / vips_thumbnail", "BM_JpegInTurn", "BM_JpegInTurn", 1.3,
        "page_ms", "anchor_ms"},
       {"in turn, medians: viewer on a 60 s 1080p MP4 / bare libav", "BM_MovieInTurn", "BM_MovieInTurn", 1.2,
        "reader_ms", "anchor_ms"},
       {"in turn, medians: viewer page on a 60 s 1080p MP4 / bare libav", "BM_MovieInTurn", "BM_MovieInTurn", 1.2,
        "page_ms", "anchor_ms"},
       {"doodle Done on a 12-MP photo / libvips resize, composite, PNG", "BM_DoodleDone",
        "BM_VipsResizeCompositePng", 1.2}});
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
  return status;
}
