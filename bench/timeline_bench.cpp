// The timeline read: a reply of 1,000 posts (3 photos, 5 comments and 10 likes each) read into
// posts, against a plain split of the same text at its markers (target: at most 3 times); the
// row heights of those posts against measuring their texts alone (target: at most 1.3 times).
// Release figures, one build, the earlier reader in the same session: reply read 1.57x to 1.67x on
// a quiet machine (1.60x to 1.63x pinned to two cores), 2.3x to 3.0x under heavy load; the earlier
// reader 2.96x to 3.11x quiet and 4.4x to 5.5x under load. About half of that reader's time was
// the allocator making and freeing a dozen strings and lists per post; the posts of a read now
// keep them in one store. Row heights 0.88x to 1.17x.
// GCC 12 at -O3 reports a false -Wrestrict inside std::string's inlined copies (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/ratios.h"
#include "groups/xh_album_rich_text_view.h"
#include "groups/xh_store_manager.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/preference.h"
#include "ui/text_metrics.h"
#include "utils/network_state.h"

namespace {

std::string reply() {
  std::string out;
  for (int p = 1; p <= 1000; ++p) {
    if (!out.empty()) out += "<Z>";
    out += std::to_string(p) + "<R>1001<R>77<R>A+walk+by+the+sea%2C+post+" + std::to_string(p) +
           "<R>0<R>t1_tempFile0.jpg%3CP%3Et2_tempFile1.jpg%3CP%3Et3_tempFile2.jpg<R>1700000000.25<R>0<R>127.0.0.1%3A8080<R>Bob<W>";
    for (int c = 0; c < 5; ++c) {
      if (c) out += "<X>";
      out += std::to_string(p * 10 + c) + "<F>" + std::to_string(p) + "<F>5<F>Ana<F>0<F>nice+one<F>1700000001<F>0";
    }
    out += "<W>";
    for (int l = 0; l < 10; ++l) out += (l ? ";" : "") + std::to_string(100 + l);
  }
  return out;
}

std::filesystem::path benchRoot() {
  return std::filesystem::temp_directory_path() / ("zuna-timeline-bench-" + std::to_string(::getpid()));
}

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  platform::Log::setLevel(platform::LogLevel::None);
  std::filesystem::create_directories(benchRoot());
  platform::Paths::setRootForTesting(benchRoot());
  MyServers::setSources({[] { return std::optional<std::string>("127.0.0.1:8080"); }, [] { return std::string("127.0.0.1:8080"); }});
  auto config = std::make_shared<platform::Config>();
  config->apply("http.api.host = 127.0.0.1:8080\nattachment.port = 8080\n");
  platform::Config::setCurrent(config);
  XHStoreManager::shareStoreManager().setMyIDX(1001);
}

// The anchor: the same text split at every marker, pieces kept as views.
void BM_PlainSplit(benchmark::State& state) {
  const std::string text = reply();
  for (auto _ : state) {
    std::vector<std::string_view> pieces;
    std::string_view rest(text);
    for (size_t i = 0; i < rest.size();) {
      size_t at = rest.find('<', i);
      if (at == std::string_view::npos || at + 3 > rest.size()) {
        pieces.push_back(rest.substr(i));
        break;
      }
      if (rest[at + 2] == '>') {
        pieces.push_back(rest.substr(i, at - i));
        i = at + 3;
      } else {
        i = at + 1;
      }
    }
    benchmark::DoNotOptimize(pieces);
  }
}
BENCHMARK(BM_PlainSplit);

void BM_ReadReply(benchmark::State& state) {
  setUp();
  const std::optional<std::string> text = reply();
  for (auto _ : state) benchmark::DoNotOptimize(XHStoreManager::shareStoreManager().getCommentConfigureArray(text));
}
BENCHMARK(BM_ReadReply);

// The anchor of the heights: the text metrics of the posts' texts alone.
void BM_TextMetrics(benchmark::State& state) {
  setUp();
  auto posts = XHStoreManager::shareStoreManager().getCommentConfigureArray(reply());
  for (auto _ : state)
    for (const auto& p : posts) benchmark::DoNotOptimize(ui::TextMetrics::layoutText(p->albumShareContent, 13, 375 - 85));
}
BENCHMARK(BM_TextMetrics);

void BM_RowHeights(benchmark::State& state) {
  setUp();
  auto posts = XHStoreManager::shareStoreManager().getCommentConfigureArray(reply());
  for (auto _ : state)
    for (const auto& p : posts) benchmark::DoNotOptimize(XHAlbumRichTextView::calculateRichTextHeightWithAlbum(*p));
}
BENCHMARK(BM_RowHeights);

}  // namespace

int main(int argc, char** argv) {
  const int status = zunabench::runWithRatios(
      argc, argv,
      {{"1,000-post reply read / plain split at its markers", "BM_ReadReply", "BM_PlainSplit", 3},
       {"row heights / text metrics of their texts", "BM_RowHeights", "BM_TextMetrics", 1.3}});
  std::error_code ec;
  std::filesystem::remove_all(benchRoot(), ec);
  return status;
}
