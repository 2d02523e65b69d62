// The chat page on a conversation of 10,000 stored messages:
//  - BM_ChatPageOpen: a page is set up and shown in a phone window until its 20 newest bubbles are
//    laid out, at most 10 x BM_NewestTwentyQuery (SQLite's own query of those 20 rows on a
//    connection of its own, opened and closed per query as the store does);
//  - BM_ChatPagePull: one pull for 20 older messages until they are laid out, at most
//    10 x BM_OlderTwentyQuery (the query of those 20 rows, likewise).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/conversation_store.h"
#include "bench/ratios.h"
#include "messaging/bubble_page.h"
#include "messaging/msg_page_board.h"

namespace {

using zunabench::ConversationStore;

// The page's rows: |rows| messages loaded and bubbles laid out on the screen.
bool laidOut(const MsgPageBoard& page, size_t rows) {
  return page.bubbleData().size() == rows && !page.bubbleRows()->table().indexPathsForVisibleRows().empty();
}
using ShownPage = zunabench::ShownChatPage<MsgPageBoard>;

void BM_ChatPageOpen(benchmark::State& state) {
  zunabench::openChatPages<MsgPageBoard>(
      state, [](const MsgPageBoard& page) { return laidOut(page, 20); }, "the newest 20 bubbles are not laid out");
}
BENCHMARK(BM_ChatPageOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChatPagePull(benchmark::State& state) {
  ConversationStore store;
  ui::Application::resetForTesting();
  for (auto _ : state) {
    state.PauseTiming();
    auto shown = std::make_unique<ShownPage>();
    state.ResumeTiming();
    const int added = shown->page->recaculateCount();
    shown->page->bubbleRows()->table().reloadData();
    shown->window->layoutIfNeeded();
    if (added != 20 || !laidOut(*shown->page, 40)) state.SkipWithError("the pull did not add 20 bubbles");
    state.PauseTiming();
    shown.reset();
    state.ResumeTiming();
  }
  ui::Application::resetForTesting();
}
BENCHMARK(BM_ChatPagePull)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchors: 20 rows of the conversation, newest first, from |offset| on, read with SQLite alone.
void BM_NewestTwentyQuery(benchmark::State& state) { zunabench::newestRowsQuery(state, 20, 0); }
BENCHMARK(BM_NewestTwentyQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OlderTwentyQuery(benchmark::State& state) { zunabench::newestRowsQuery(state, 20, 20); }
BENCHMARK(BM_OlderTwentyQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv,
      {
          {"chat page open on 10,000 messages / SQLite's query of the newest 20", "BM_ChatPageOpen",
           "BM_NewestTwentyQuery", 10},
          {"one pull of 20 older / SQLite's query of those 20", "BM_ChatPagePull", "BM_OlderTwentyQuery", 10},
      });
}
