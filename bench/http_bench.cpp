// Benchmarks of the reply readers and the photo path: the work a friends list does per reply and
// per photo shown.
#include "photos/image_util.h"
#include "http/reply_readers.h"

#include <benchmark/benchmark.h>

namespace {

// Stands in for the preferences the parser needs: a constant own index and a discarded SIP
// account, so no store access enters the parse timing.
class Settings : public ReplySettings {
 public:
  int32_t myIDX() override { return 1; }
  void writeSipAccount(const std::string&, const std::vector<std::string>&) override {}
};

// The XML is built once, outside the timed loop. Rows differ by i: i = 7 gives idx 1007 and id
// +861380007, each with a percent-encoded nickname.
void BM_BuddyListXml(benchmark::State& state) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fs>";
  for (int i = 0; i < state.range(0); ++i)
    xml += "<f idx=\"" + std::to_string(1000 + i) + "\" id=\"+86138000" + std::to_string(i) +
           "\" nn=\"%E5%B0%8F%E6%98%8E+" + std::to_string(i) + "\" jf=\"3\"/>";
  xml += "</fs>";
  Settings settings;
  for (auto _ : state) {
    // A new agent for each pass, so its construction is timed too and no parse starts from an
    // earlier one's state.
    DQXMLAgent agent(settings);
    agent.initXMLParser(xml);
    benchmark::DoNotOptimize(agent.parse());
  }
  // Items are friend rows, not replies: with Arg(1000) each iteration counts 1,000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_BuddyListXml)->Arg(1000);

// Decoding a 160 × 160 JPEG thumbnail and rounding it at scale 2: what photo() does on a miss.
void BM_PhotoDecodeAndRound(benchmark::State& state) {
  const std::string jpeg = *DQImage::filled(160, 160, 0x336699FF).jpegData(0.9);
  DQImageUtil::setScreenScale(2);
  for (auto _ : state) {
    DQImage img = DQImage::imageWithData(jpeg);
    benchmark::DoNotOptimize(DQImageUtil::photoWithImageInSize(img, img.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhotoDecodeAndRound);

}  // namespace



namespace {
// The decode half of BM_PhotoDecodeAndRound; with BM_PhotoRoundOnly it shows which half a change
// in the combined figure comes from.
void BM_PhotoDecodeOnly(benchmark::State& state) {
  const std::string jpeg = *DQImage::filled(160, 160, 0x336699FF).jpegData(0.9);
  for (auto _ : state) benchmark::DoNotOptimize(DQImage::imageWithData(jpeg));
}
BENCHMARK(BM_PhotoDecodeOnly);
void BM_PhotoRoundOnly(benchmark::State& state) {
  // Filled directly rather than read from a JPEG, so the loop times the rounding alone.
  DQImage img = DQImage::filled(160, 160, 0x336699FF);
  DQImageUtil::setScreenScale(2);
  for (auto _ : state) benchmark::DoNotOptimize(DQImageUtil::photoWithImageInSize(img, img.size()));
}
BENCHMARK(BM_PhotoRoundOnly);
}  // namespace
BENCHMARK_MAIN();
