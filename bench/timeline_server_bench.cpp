// The timeline against the development HTTP API over HTTPS ("timeline.tls" on, as the
// development servers run it), each side in the same run:
// - a 20-post timeline read by its page and laid out / the same read request alone (target: at
//   most 1.5 times), once as two benchmarks one after the other and once taken in turns;
// - a post of 9 photos from the composer (each read, encoded as JPEG 0.98 and uploaded, then the
//   post) / libvips reading and encoding the same photos plus 9 uploads of them at once through
//   HttpTool (target: at most 1.2 times).
// The photos and the server's state live in scratch folders removed at the end.
// Release figures on a shared 15-core machine: read and laid out, taken in turns, 1.10x to 1.35x
// over sixteen runs (1.24x to 1.26x pinned to two cores); as two benchmarks one after the other
// 1.11x to 1.75x, as the load moves between them. 9 photos 0.74x to 0.91x.
#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/api_ground.h"
#include "bench/ratios.h"
#include "groups/timeline_composer.h"
#include "groups/timeline_requests.h"
#include "groups/xh_album_table_view_controller.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "settings/widgets/web_image_view.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

constexpr int32_t kMe = 1001;       // the signed-in demo account: the timeline that is read
constexpr int32_t kPostedTo = 1002;  // the timeline the 9-photo posts go to, kept out of the read
constexpr int kReadPosts = 20;
constexpr int kPhotos = 9;
constexpr auto kPatience = std::chrono::seconds(60);

// A photo-like JPEG: colour ramps under mild noise.
bool makePhoto(const std::filesystem::path& path, int width, int height, int seed) {
  try {
    auto xy = vips::VImage::xyz(width, height);
    auto noise = [&](double sigma) { return vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", sigma)); };
    auto r = xy[0] * (255.0 / width) + noise(6);
    auto g = xy[1] * (255.0 / height) + noise(6);
    auto b = (xy[0] + xy[1]) * (127.0 / (width + height)) + seed * 20 + noise(6);
    r.bandjoin(std::vector<vips::VImage>{g, b}).cast(VIPS_FORMAT_UCHAR).jpegsave(path.c_str(), vips::VImage::option()->set("Q", 90));
    return true;
  } catch (const vips::VError&) {
    vips_error_clear();
    return false;
  }
}

// The API with the timeline's keys, a shown navigation stack, the photos, and 20 posts (three
// small photos each) on the own timeline.
struct TimelineGround {
  TimelineGround() : api("timeline") {
    devserver::useApiHosts(api.server.httpHost(), api.server.httpsHost(),
                           "timeline.host = " + api.server.httpsHost() + "\nattachment.tls.port = " +
                               std::to_string(api.server.httpsPort()) + "\ntimeline.tls = on\n");
    Preference::writeStringWithVal("myLocalPhpServer", api.server.httpHost());
    Preference::writeStringWithVal("myNickname", std::string("Demo"));
    Preference::writeIntWithVal("serverOffset", 0);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    photos = api.home / "photos";
    std::filesystem::create_directories(photos);
    for (int i = 0; i < kPhotos; ++i) {
      nine.push_back(photos / ("big" + std::to_string(i) + ".jpg"));
      ready = ready && makePhoto(nine.back(), 1600, 1200, i);
    }
    std::vector<std::filesystem::path> three;
    for (int i = 0; i < 3; ++i) {
      three.push_back(photos / ("small" + std::to_string(i) + ".jpg"));
      ready = ready && makePhoto(three.back(), 160, 120, i);
    }
    for (int p = 0; ready && p < kReadPosts; ++p)
      TimelinePostJob::start({kMe, kMe, "Demo", "Post " + std::to_string(p) + " from the sea, with three photos",
                              api.server.httpHost()},
                             three);
    ready = ready && settled();
  }
  ~TimelineGround() {
    nav.reset();
    window.reset();
    ui::Application::resetForTesting();
  }
  // Every post job finished, none stopped at an alert.
  bool settled() {
    return platform::RunLoop::main().runUntil([] { return TimelinePostJob::running() == 0; }, kPatience) &&
           !GRAlertView::current();
  }

  zunabench::ApiGround api;
  std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  std::shared_ptr<ui::NavigationController> nav =
      std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
  std::filesystem::path photos;
  std::vector<std::filesystem::path> nine;
  bool ready = true;
};

std::unique_ptr<TimelineGround>& groundHolder() {
  static std::unique_ptr<TimelineGround> ground;
  return ground;
}

TimelineGround& ground() {
  auto& g = groundHolder();
  if (!g) g = std::make_unique<TimelineGround>();
  return *g;
}

// The web image views under |v| that show no picture yet.
int picturesMissing(const ui::View& v) {
  int missing = 0;
  if (auto* image = dynamic_cast<const DQWebImageView*>(&v); image && !image->url().empty() && image->picture().empty())
    ++missing;
  for (const auto& s : v.subviews()) missing += picturesMissing(*s);
  return missing;
}

// The own timeline pushed and shown once with its photos (each read then lays out over the cached
// pictures); none when it did not show them.
std::shared_ptr<XHAlbumTableViewController> shownTimeline(TimelineGround& g) {
  auto page = std::make_shared<XHAlbumTableViewController>();
  page->setButtonTag(10001);
  page->setMyName("Demo");
  page->setCurrentUserIdx(kMe);
  g.nav->pushViewController(page, false);
  g.window->layoutIfNeeded();
  const bool shown = platform::RunLoop::main().runUntil(
      [&] {
        g.window->layoutIfNeeded();
        return page->posts().size() == kReadPosts && picturesMissing(page->tableView()) == 0;
      },
      kPatience);
  return shown ? page : nullptr;
}

// One read by the page, then its layout; false when no read answered.
bool readAndLayOut(TimelineGround& g, XHAlbumTableViewController& page) {
  const XHAlbum* before = page.posts().front().get();
  page.request();
  if (!platform::RunLoop::main().runUntil([&] { return !page.posts().empty() && page.posts().front().get() != before; },
                                          kPatience))
    return false;
  g.window->layoutIfNeeded();
  page.tableView().layoutIfNeeded();
  benchmark::DoNotOptimize(page.tableView().visibleCells().size());
  return true;
}

// What a layout started (the cached pictures shown) ends.
void settlePictures(XHAlbumTableViewController& page) {
  platform::RunLoop::main().runUntil([&] { return picturesMissing(page.tableView()) == 0; }, kPatience);
}

void BM_TimelineReadAndLayout(benchmark::State& state) {
  auto& g = ground();
  if (!g.ready) return state.SkipWithError("the ground could not be made");
  auto page = shownTimeline(g);
  if (!page) return state.SkipWithError("the timeline did not show its 20 posts and their photos");
  for (auto _ : state) {
    if (!readAndLayOut(g, *page)) {
      state.SkipWithError("no read answered");
      break;
    }
    // What the layout started ends outside the measure.
    state.PauseTiming();
    settlePictures(*page);
    state.ResumeTiming();
  }
  g.nav->popToRootViewController(false);
  platform::RunLoop::main().runPending();
}
BENCHMARK(BM_TimelineReadAndLayout)->Iterations(40)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The page's read request, the same form to the same address, alone: the reply's size, 0 when it
// failed.
size_t readRequestAlone(const std::string& url) {
  size_t got = 0;
  bool answered = false;
  timeline::post(
      url, {{"visitor", std::to_string(kMe)}, {"id", std::to_string(kMe)}, {"offset", "0"}, {"limit", "20"}},
      [&](const std::string& body) {
        got = body.size();
        answered = true;
      },
      [&](const HttpError&) { answered = true; });
  return platform::RunLoop::main().runUntil([&] { return answered; }, kPatience) ? got : 0;
}

// The anchor: the read request alone.
void BM_TimelineReadRequest(benchmark::State& state) {
  auto& g = ground();
  if (!g.ready) return state.SkipWithError("the ground could not be made");
  const auto url = timeline::timelineUrl("timelineread.php");
  if (!url) return state.SkipWithError("no timeline host");
  for (auto _ : state) {
    if (readRequestAlone(*url) == 0) {
      state.SkipWithError("the read failed");
      break;
    }
  }
}
BENCHMARK(BM_TimelineReadRequest)->Iterations(40)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both sides taken in turns, a read request alone and a read by the page with its layout, so a
// change of the machine's load falls on both alike; which goes first alternates, so what one
// leaves running falls on each side as often. The medians of each side ("read_ms",
// "request_ms").
void BM_TimelineReadInTurns(benchmark::State& state) {
  auto& g = ground();
  if (!g.ready) return state.SkipWithError("the ground could not be made");
  const auto url = timeline::timelineUrl("timelineread.php");
  if (!url) return state.SkipWithError("no timeline host");
  auto page = shownTimeline(g);
  if (!page) return state.SkipWithError("the timeline did not show its 20 posts and their photos");
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> requests, reads;
  bool requestFirst = true;
  for (auto _ : state) {
    double taken = 0;
    for (int side = 0; side < 2; ++side) {
      const bool request = (side == 0) == requestFirst;
      const auto start = Clock::now();
      const bool done = request ? readRequestAlone(*url) != 0 : readAndLayOut(g, *page);
      const auto time = ms(Clock::now() - start);
      if (!done) {
        state.SkipWithError(request ? "the read failed" : "no read answered");
        return;
      }
      (request ? requests : reads).push_back(time);
      taken += time;
      if (!request) settlePictures(*page);
    }
    requestFirst = !requestFirst;
    state.SetIterationTime(taken / 1000);
  }
  state.counters["read_ms"] = zunabench::median(reads);
  state.counters["request_ms"] = zunabench::median(requests);
  g.nav->popToRootViewController(false);
  platform::RunLoop::main().runPending();
}
BENCHMARK(BM_TimelineReadInTurns)->Iterations(120)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PostNinePhotos(benchmark::State& state) {
  auto& g = ground();
  if (!g.ready) return state.SkipWithError("the ground could not be made");
  for (auto _ : state) {
    auto composer = std::make_shared<RRSendMessageViewController>();
    composer->userIDX = kPostedTo;
    g.nav->pushViewController(composer, false);
    g.window->layoutIfNeeded();
    composer->textView->setText("Nine photos of the trip");
    composer->selectedPhotos = g.nine;
    composer->postMessge();
    if (!g.settled()) {
      state.SkipWithError("the post did not go through");
      break;
    }
  }
  g.nav->popToRootViewController(false);
}
BENCHMARK(BM_PostNinePhotos)->Iterations(6)->Repetitions(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The anchor: libvips reads each photo and encodes it as the composer does (JPEG 98, no
// metadata), then the nine go up at once through HttpTool to the same upload script.
void BM_EncodeAndUploadNine(benchmark::State& state) {
  auto& g = ground();
  if (!g.ready) return state.SkipWithError("the ground could not be made");
  const auto url = timeline::uploadUrl();
  if (!url) return state.SkipWithError("no upload host");
  auto& loop = platform::RunLoop::main();
  for (auto _ : state) {
    std::vector<HttpFilePart> parts;
    for (int i = 0; i < kPhotos; ++i) {
      VipsBlob* blob = vips::VImage::new_from_file(g.nine[static_cast<size_t>(i)].c_str())
                           .jpegsave_buffer(vips::VImage::option()->set("Q", 98)->set("strip", true));
      size_t len = 0;
      const void* data = vips_blob_get(blob, &len);
      HttpFilePart part;
      part.name = "ufile";
      part.fileName = "tempFile" + std::to_string(i) + ".jpg";
      part.data.assign(static_cast<const char*>(data), len);
      part.contentType = "image/jpeg";
      vips_area_unref(VIPS_AREA(blob));
      parts.push_back(std::move(part));
    }
    int answered = 0, failed = 0;
    for (auto& part : parts)
      HttpTool::postMultipart(
          *url, {}, {std::move(part)},
          [&](const std::string& reply) {
            failed += reply.starts_with("Done=") ? 0 : 1;
            ++answered;
          },
          [&](const HttpError&) {
            ++failed;
            ++answered;
          });
    if (!loop.runUntil([&] { return answered == kPhotos; }, kPatience) || failed > 0) {
      state.SkipWithError("the uploads failed");
      break;
    }
  }
}
BENCHMARK(BM_EncodeAndUploadNine)->Iterations(6)->Repetitions(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  platform::Log::setLevel(platform::LogLevel::None);
  const int status = zunabench::runWithRatios(
      argc, argv,
      {{"20-post timeline read and laid out / the read request alone", "BM_TimelineReadAndLayout",
        "BM_TimelineReadRequest", 1.5},
       {"20-post timeline read and laid out / the read request alone, in turns (medians)", "BM_TimelineReadInTurns",
        "BM_TimelineReadInTurns", 1.5, "read_ms", "request_ms"},
       {"post of 9 photos / libvips encoding them and 9 parallel HttpTool uploads", "BM_PostNinePhotos",
        "BM_EncodeAndUploadNine", 1.2}});
  // The server and its files go with the ground; the scratch home after them.
  std::filesystem::path home;
  if (auto& g = groundHolder()) {
    home = g->api.home;
    g.reset();
  }
  std::error_code ec;
  if (!home.empty()) std::filesystem::remove_all(home, ec);
  return status;
}
