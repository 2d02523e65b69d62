// Bubbles: bubble data of 1,000 stored texts (smileys, stickers, links, numbers) beside the three
// ICU detectors alone; 200 bubble cells laid out once each beside 200 plain labels fitted with the
// same metrics. Ratios are read from one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "messaging/bubble_data.h"
#include "messaging/bubble_table.h"
#include "ui/controls.h"
#include "ui/text_metrics.h"

namespace {

// Each text is 1 to 12 words with a space after each, so none is empty. The fixed seed gives every
// benchmark that calls this the same sequence, which is what makes their times comparable.
std::vector<std::string> storedTexts() {
  const std::vector<std::string> words{"hello", ":-)", "(g.f017)", "see", "http://127.0.0.1/x", "13812345678",
                                       "a.b@example.com", "(Y)", "tomorrow?", "www.example.com", "ok", "Dog",
                                       "0755-1234567", "\xe4\xbd\xa0\xe5\xa5\xbd", "(fl)"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1), count(1, 12);
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    std::string t;
    // The word count is drawn once, in the loop's initialiser, and n then runs down to zero.
    for (size_t n = count(rng); n > 0; --n) t += words[pick(rng)] + " ";
    out.push_back(t);
  }
  return out;
}

// Wraps a text in a message whose other fields are constants. The date has to be set, since the
// text benchmark dereferences it, and a fixed one keeps clock reads out of the timing.
DQMsg own(const std::string& text) {
  DQMsg m;
  m.idx = 1002;
  m.type = 2;
  m.status = 1;
  m.content = text;
  m.date = std::chrono::system_clock::time_point(std::chrono::seconds(1797516300));
  return m;
}

// own(t) runs twice per text inside the timed loop, so the result includes building two messages,
// each with its copy of the text, as well as the bubble data.
void BM_BubbleDataOfStoredTexts(benchmark::State& state) {
  const auto texts = storedTexts();
  for (auto _ : state)
    for (const auto& t : texts)
      benchmark::DoNotOptimize(NSBubbleData::dataWithTextDateTypeMesssage(t, *own(t).date, 0, own(t), false));
}
BENCHMARK(BM_BubbleDataOfStoredTexts)->Unit(benchmark::kMillisecond);

// The anchor: the three detectors' patterns, compiled once, run over the same texts by ICU.
void BM_ThreeIcuDetectorsOnly(benchmark::State& state) {
  const auto texts = storedTexts();
  const char* patterns[] = {"(http?|Http?)+://[^\\s]*",
                            "[^\\s]*\\.com|\\.net|\\.org|\\.edu|\\.gov|\\.mil|\\.cn|\\.ca|\\.es|\\.fr|\\.hk",
                            "\\d{3}-\\d{8}|\\d{4}-\\d{7}|1+[358]+\\d{9}|\\d{8}|\\d{7}",
                            "\\w+([-+.]\\w+)*@\\w+([-.]\\w+)*\\.\\w+([-.]\\w+)*"};
  std::vector<std::unique_ptr<icu::RegexPattern>> compiled;
  for (const char* p : patterns) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError perr;
    compiled.emplace_back(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(p), 0, perr, status));
  }
  for (auto _ : state)
    for (const auto& t : texts) {
      // The conversion to UTF-16 is timed, once per text and shared by the patterns. The matcher
      // refers to this string without copying it, so u has to outlive m.
      const icu::UnicodeString u = icu::UnicodeString::fromUTF8(t);
      for (auto& p : compiled) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(p->matcher(u, status));
        int n = 0;
        // Each match is copied out as UTF-8, so the anchor pays for extracting the matches and not
        // just for finding them.
        while (m->find(status)) {
          std::string s;
          m->group(status).toUTF8String(s);
          ++n;
        }
        benchmark::DoNotOptimize(n);
      }
    }
}
BENCHMARK(BM_ThreeIcuDetectorsOnly)->Unit(benchmark::kMillisecond);

void BM_TwoHundredCellsLaidOut(benchmark::State& state) {
  auto texts = storedTexts();
  texts.resize(200);
  std::vector<std::shared_ptr<NSBubbleData>> data;
  // The bubble data is made before timing starts and reused by each iteration, so the loop
  // measures the cells alone.
  for (const auto& t : texts) data.push_back(NSBubbleData::dataForMessage(own(t), false));
  for (auto _ : state) {
    for (auto& d : data) {
      // A new cell per pass keeps an earlier layout from being reused. Its data is set before its
      // frame, and the frame's height is the bubble view's own plus 31.
      auto cell = std::make_shared<UIBubbleTableViewCell>(ui::TableViewCellStyle::Default, "tblBubbleCell");
      cell->data = d;
      cell->setFrame(ui::Rect(0, 0, 320, d->view->frame().height() + 31));
      benchmark::DoNotOptimize(cell->customView.get());
    }
  }
}
BENCHMARK(BM_TwoHundredCellsLaidOut)->Unit(benchmark::kMillisecond);

// The anchor: a plain label per text, fitted with the same metrics.
void BM_TwoHundredPlainLabels(benchmark::State& state) {
  auto texts = storedTexts();
  texts.resize(200);
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto label = std::make_shared<ui::Label>();
      label->setText(t);
      label->setNumberOfLines(0);
      // The width is capped at 220 and the height left practically open at 9999, so a long text
      // grows downwards.
      const ui::Size s = ui::TextMetrics::sizeOfText(t, 17, {220, 9999});
      label->setFrame(ui::Rect(0, 0, s.width, s.height));
      benchmark::DoNotOptimize(label.get());
    }
  }
}
BENCHMARK(BM_TwoHundredPlainLabels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
