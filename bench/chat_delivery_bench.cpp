// A text from the other person until its bubble is laid out on our open chat page, beside the
// same text until our store holds its row (the receive path alone), through the development
// servers on loopback in the same run (target: at most 1.3 times, median of each).
//
// The other's channel writes the 200; the server hands it to us as a 210; our dispatcher stores
// the row and the service tells the open page (NOTI_MSGRECVED). The page reads its rows again
// half a second later (the wait for rows still being written); that fixed wait is taken out of
// the page's figure: it runs from the 200 to the moment the page armed its wait, plus from the
// end of the wait until the bubble is laid out (the timer's own lateness counts against it).
//
// Two anchors: the stored row of the very texts the page shows (the 200 until the service told
// of it, in the same samples), and the receive path alone, its texts sent back to back with no
// page open. The first is measured under the page's own conditions: each of its texts follows
// the page's half second of quiet, after which sleeping threads wake more slowly (much more so
// on a virtual machine); the second is warmer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/loopback_world.h"
#include "bench/ratios.h"
#include "messaging/bubble_page.h"
#include "messaging/msg_page_board.h"
#include "platform/notification_center.h"
#include "ui/application.h"
#include "ui/window.h"

namespace {

using zunabench::LoopbackWorld;
using Clock = std::chrono::steady_clock;

constexpr auto kPageWait = std::chrono::milliseconds(500);
constexpr int kSamples = 25;
const std::string kText = "a text of ordinary length, on its way to the open chat page";

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_TextToOpenChatPage(benchmark::State& state) {
  LoopbackWorld::Options o;
  o.name = "zuna-chat-delivery-bench";
  o.otherNickname = "other";
  // The conversation counts as the one on screen in both halves: the service takes the same
  // steps and tells the page.
  o.serviceHooks.chatOnScreen = [] { return std::optional<int32_t>(LoopbackWorld::kOther); };
  LoopbackWorld w(std::move(o));
  // Every NOTI_MSGRECVED, noted on the main loop after what the page queued for it (its wait).
  std::atomic<int> told{0};
  Clock::time_point toldAt{};
  auto& center = platform::NotificationCenter::defaultCenter();
  int32_t row = 0x200000;
  // Each text starts with the store quiet: what the page gave its workers and the store's queue
  // for the text before (its read marks) is done, as it is long before a person's next text.
  auto quiet = [] {
    DQService::sharedService().joinWorkers();
    DBManager::sharedService().runStoreCycle([] {});
  };
  auto send = [&] {
    char mark[16];
    std::snprintf(mark, sizeof mark, "/`%x", ++row);
    w.other->sendMsg200WithContent(LoopbackWorld::kMine, kText + mark);
  };
  std::vector<double> stored, shown, told1, drawn, storedAlike;
  for (auto _ : state) {
    // The receive path alone: the 200 until the service told of the stored row.
    for (int i = 0; i < kSamples; ++i) {
      const int before = told.load();
      quiet();
      const auto start = Clock::now();
      Clock::time_point at{};
      platform::ScopedObserver seen(center, center.addObserver("NOTI_MSGRECVED", [&](const auto&) {
                                      at = Clock::now();
                                      told.fetch_add(1);
                                    }));
      send();
      if (!w.pump([&] { return told.load() > before; })) return state.SkipWithError("the text was not stored");
      stored.push_back(ms(at - start));
    }
    // The page open on the conversation in a phone window.
    ui::Application::resetForTesting();
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    auto page = std::make_shared<MsgPageBoard>();
    page->setCurrentUserIdx(LoopbackWorld::kOther);
    window->setRootViewController(page);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    // The page listens from its appearance's next turns on.
    w.pump([] { return false; }, std::chrono::milliseconds(50));
    Clock::time_point storedAt{};
    platform::ScopedObserver armed(center, center.addObserver("NOTI_MSGRECVED", [&](const auto&) {
                                     storedAt = Clock::now();
                                     platform::RunLoop::main().post([&] {
                                       toldAt = Clock::now();
                                       told.fetch_add(1);
                                     });
                                   }));
    for (int i = 0; i < kSamples; ++i) {
      // The page holds its newest rows (20 at most): the new text comes in as the last one.
      const auto newest = [&] { return page->bubbleData().empty() ? 0 : page->bubbleData().back()._id; };
      const auto newestBefore = newest();
      const int before = told.load();
      quiet();
      const auto start = Clock::now();
      send();
      Clock::time_point laidOut{};
      const bool ok = w.pump([&] {
        if (told.load() == before || newest() == newestBefore) return false;
        window->layoutIfNeeded();
        // The newest bubble is the text, and the table shows the last row of its last section.
        if (page->bubbleData().back().content != kText) return false;
        auto& table = page->bubbleRows()->table();
        const int section = table.numberOfSectionsInTableView(table) - 1;
        if (section < 0) return false;
        const int last = table.tableViewNumberOfRowsInSection(table, section) - 1;
        const auto visible = table.indexPathsForVisibleRows();
        if (std::none_of(visible.begin(), visible.end(),
                         [&](const ui::IndexPath& p) { return p.section == section && p.row == last; }))
          return false;
        laidOut = Clock::now();
        return true;
      });
      if (!ok) return state.SkipWithError("the bubble was not laid out");
      told1.push_back(ms(toldAt - start));
      storedAlike.push_back(ms(storedAt - start));
      drawn.push_back(ms(laidOut - (toldAt + kPageWait)));
      shown.push_back(told1.back() + drawn.back());
    }
    window->setHidden(true);
    window.reset();
    page.reset();
    ui::Application::resetForTesting();
  }
  state.counters["page_p50_ms"] = median(shown);
  state.counters["stored_p50_ms"] = median(stored);
  state.counters["stored_alike_p50_ms"] = median(storedAlike);
  // The page's figure in its two parts: until the page was told, and from its wait's end.
  state.counters["told_p50_ms"] = median(told1);
  state.counters["drawn_p50_ms"] = median(drawn);
}
BENCHMARK(BM_TextToOpenChatPage)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {
                                      {"text to the open chat page's laid-out bubble p50 / the same texts to their "
                                       "stored rows p50",
                                       "BM_TextToOpenChatPage", "BM_TextToOpenChatPage", 1.3, "page_p50_ms",
                                       "stored_alike_p50_ms"},
                                      {"text to the open chat page's laid-out bubble p50 / texts sent back to back "
                                       "to their stored rows p50",
                                       "BM_TextToOpenChatPage", "BM_TextToOpenChatPage", 1.3, "page_p50_ms",
                                       "stored_p50_ms"},
                                  });
}
