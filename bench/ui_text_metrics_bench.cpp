// The layout of 1,000 bubble texts (Latin, CJK, emoji, marks) in 200 points, beside ICU's line
// breaking alone walking the same texts, in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "bench/ratios.h"
#include "ui/text_metrics.h"

namespace {

std::vector<std::string> bubbleTexts() {
  const std::vector<std::string> words{"hello", "see you at eight", "\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xb8\x96\xe7\x95\x8c",
                                       "\xf0\x9f\x98\x80", "caf\x65\xcc\x81", "ok", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
                                       "tomorrow?", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", "http://127.0.0.1/x"};
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1), count(1, 30);
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    std::string t;
    for (size_t n = count(rng); n > 0; --n) t += words[pick(rng)] + " ";
    out.push_back(t);
  }
  return out;
}

void BM_TextMetricsLayout(benchmark::State& state) {
  auto texts = bubbleTexts();
  for (auto _ : state)
    for (const auto& t : texts) benchmark::DoNotOptimize(ui::TextMetrics::layoutText(t, 14, 200).size);
}
BENCHMARK(BM_TextMetricsLayout);

// The anchor: the texts converted and walked by ICU's line break iterator, nothing measured.
void BM_IcuLineBreaksOnly(benchmark::State& state) {
  auto texts = bubbleTexts();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  for (auto _ : state)
    for (const auto& t : texts) {
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(t);
      it->setText(u);
      int32_t n = 0;
      for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) ++n;
      benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_IcuLineBreaksOnly);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv, {
      {"text metrics / ICU line breaking alone", "BM_TextMetricsLayout", "BM_IcuLineBreaksOnly", 2},
  });
}
