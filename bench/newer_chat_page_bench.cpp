// The newer chat page (XDMsgPageViewController) on a conversation of 10,000 stored messages:
//  - BM_NewerChatPageOpen: a page is set up and shown in a phone window until its 10 newest rows
//    (with their date lines and heights) are laid out, at most 3 x BM_NewestTenQuery (SQLite's own
//    query of those 10 rows on a connection of its own, opened and closed per query as the store
//    does).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/conversation_store.h"
#include "bench/ratios.h"
#include "messaging/xd_msg_page_view_controller.h"

namespace {

void BM_NewerChatPageOpen(benchmark::State& state) {
  zunabench::openChatPages<XDMsgPageViewController>(
      state,
      [](const XDMsgPageViewController& page) {
        return page.tableViewData().size() == 10 && page.tableViewData().front().timeFlag == 1 &&
               !page.tableview()->indexPathsForVisibleRows().empty();
      },
      "the newest 10 rows are not laid out");
}
BENCHMARK(BM_NewerChatPageOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the newest 10 rows of the conversation read with SQLite alone.
void BM_NewestTenQuery(benchmark::State& state) { zunabench::newestRowsQuery(state, 10, 0); }
BENCHMARK(BM_NewestTenQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv,
      {
          {"newer chat page open on 10,000 messages / SQLite's query of the newest 10", "BM_NewerChatPageOpen",
           "BM_NewestTenQuery", 3},
      });
}
