// Benchmarks of the web page path and the drawing canvas, each with its anchor in the same run:
// - the 300 KB page from GET to the lines shown (BM_WebPageToLines) against a bare libcurl GET
//   plus libxml2's parse of the same page (BM_CurlGetAndXmlParse): target ≤ 1.3×;
// - 500 canvas segments at 375 × 667 through quartView (BM_CanvasSegments) against Cairo
//   painting the last picture plus one stroke into a new surface for each (BM_CairoRepaint):
//   target ≤ 1.2×.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <curl/curl.h>
#include <libxml/HTMLparser.h>

#include "bench/ratios.h"
#include "devserver/http/onair_server_process.h"
#include "platform/run_loop.h"
#include "settings/widgets/canvas_views.h"
#include "settings/widgets/web_pages.h"
#include "ui/html_reader.h"
#include "ui/web_view.h"

namespace {

devserver::OnAirServerProcess& server() {
  static devserver::OnAirServerProcess s(devserver::OnAirServerProcess::Options{false, {}});
  return s;
}

std::string bigPage() { return "http://" + server().httpHost() + "/web/big.html"; }

struct Done : ui::WebViewDelegate {
  bool done = false;
  void webViewDidFinishLoad(ui::WebView&) override { done = true; }
  void webViewDidFailLoadWithError(ui::WebView&, const std::string&) override { done = true; }
};

void BM_WebPageToLines(benchmark::State& state) {
  installWebLoader();
  auto& loop = platform::RunLoop::main();
  const std::string url = bigPage();
  for (auto _ : state) {
    Done d;
    auto web = std::make_shared<ui::WebView>(ui::Rect(0, 0, 375, 667));
    web->setDelegate(&d);
    web->loadRequest(url);
    loop.runUntil([&] { return d.done; }, std::chrono::seconds(20));
    if (web->lines().size() < 5000) state.SkipWithError("the page did not load");
    web->setDelegate(nullptr);
  }
  ui::WebView::setLoader(nullptr);
}
// Both sides are timed on the wall clock (a server process and, on our side, a loader thread
// take part), which other work on the machine stretches now and then: each runs five times and
// its fastest run counts.
BENCHMARK(BM_WebPageToLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_CurlGetAndXmlParse(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string url = bigPage();
  for (auto _ : state) {
    std::string body;
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(e);
    curl_easy_cleanup(e);
    xmlDoc* doc = htmlReadMemory(body.data(), static_cast<int>(body.size()), url.c_str(), nullptr,
                                 HTML_PARSE_NONET | HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
}
BENCHMARK(BM_CurlGetAndXmlParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// The parts of the page path without the network: the reader alone, and libxml2's parse alone.
std::string fetchBig() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string body;
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, bigPage().c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(e);
  curl_easy_cleanup(e);
  return body;
}

void BM_ReadHtmlAndWrap(benchmark::State& state) {
  const std::string body = fetchBig();
  for (auto _ : state) {
    ui::HtmlPage page = ui::readHtml(body, bigPage());
    size_t lines = 0;
    for (const auto& p : page.paragraphs) lines += ui::wrapText(p, 46).size();
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_ReadHtmlAndWrap)->Unit(benchmark::kMillisecond);

void BM_XmlParseOnly(benchmark::State& state) {
  const std::string body = fetchBig();
  for (auto _ : state) {
    xmlDoc* doc = htmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                 HTML_PARSE_NONET | HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
}
BENCHMARK(BM_XmlParseOnly)->Unit(benchmark::kMillisecond);

// 500 segments of a zig-zag across the canvas.
ui::Point pointAt(int i) { return {20.0 + (i * 37) % 335, 20.0 + (i * 53) % 620}; }

void BM_CanvasSegments(benchmark::State& state) {
  for (auto _ : state) {
    quartView canvas(ui::Rect(0, 0, 375, 667));
    canvas.setDrawingMode(1);
    canvas.touchesBegan(pointAt(0));
    for (int i = 1; i <= 500; ++i) canvas.touchesMoved(pointAt(i));
    benchmark::DoNotOptimize(canvas.viewImage().surface());
  }
}
BENCHMARK(BM_CanvasSegments)->Unit(benchmark::kMillisecond);

void BM_CairoRepaint(benchmark::State& state) {
  for (auto _ : state) {
    cairo_surface_t* last = nullptr;
    for (int i = 1; i <= 500; ++i) {
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 375, 667);
      cairo_t* cr = cairo_create(s);
      if (last) {
        cairo_set_source_surface(cr, last, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(last);
      }
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_width(cr, 3);
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
      const ui::Point a = pointAt(i - 1), b = pointAt(i);
      cairo_move_to(cr, a.x, a.y);
      cairo_line_to(cr, b.x, b.y);
      cairo_stroke(cr);
      cairo_destroy(cr);
      last = s;
    }
    benchmark::DoNotOptimize(last);
    cairo_surface_destroy(last);
  }
}
BENCHMARK(BM_CairoRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv, {
      {"web page to lines / libcurl GET and libxml2 parse", "BM_WebPageToLines", "BM_CurlGetAndXmlParse", 1.3},
      {"canvas segments / Cairo repaint", "BM_CanvasSegments", "BM_CairoRepaint", 1.2},
  });
}
