// The tablet's friends grid. Target, from one run:
//  - BM_TabletGridOpen5000 (5,000 stored friends: the friends table read, the user list built
//    from its rows, the grid's count and its first screen of rows laid out) at most 2 x
//    BM_FetchFriends5000 (the friends table read alone, evdbm_fetchFriend).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/ratios.h"
#include "contacts/user_page_pad_controller.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/evdb.h"
#include "store/record.h"
#include "store/records.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/window.h"

namespace {

constexpr int kFriends = 5000;

// A sandbox whose friends table holds 5,000 friends, written in one transaction; removed at the
// end.
struct FriendsStore {
  FriendsStore() {
    platform::Log::setLevel(platform::LogLevel::Warning);
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zuna-grid-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl.c_str();
    platform::Paths::setRootForTesting(root);
    DBManager::sharedService().runStoreCycle([] {
      EVDB& db = EVDB::getDB();
      if (!RecordStore::run(records::zunaUserRecord(), "BEGIN", {})) std::abort();
      for (int i = 0; i < kFriends; ++i)
        if (!db.insertAddressNickname(1000 + i, "acc" + std::to_string(i), "Friend " + std::to_string(i))) std::abort();
      if (!RecordStore::run(records::zunaUserRecord(), "COMMIT", {})) std::abort();
    });
  }
  ~FriendsStore() {
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};

// Each pass: the friends read from the store into the shared user list, then the grid counts
// them and lays out the rows of its first screen.
void BM_TabletGridOpen5000(benchmark::State& state) {
  FriendsStore store;
  platform::Device::setState(platform::Device::tablet());
  ui::Application::resetForTesting();
  DQService::sharedService();  // the page's delegate owner, as in the program
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 1024, 768));
  auto page = std::make_shared<UserPagePadController>();
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  for (auto _ : state) {
    ZunaUserList list;
    for (const auto& row : DBManager::sharedService().evdbm_fetchFriend()) list.push_back(AllUsers::initFromDictionary(row));
    DQLock::withUsers([&] { AllUsers::getList() = std::move(list); });
    page->reloadData();
    window->layoutIfNeeded();
    if (page->numTrueFriends() != kFriends || page->tableView()->indexPathsForVisibleRows().empty())
      state.SkipWithError("grid not filled");
  }
  state.counters["rows"] = double(page->tableView()->numberOfRowsInSection(0));
  state.counters["shown"] = double(page->tableView()->indexPathsForVisibleRows().size());
  window.reset();
  page.reset();
  DQService::resetForTesting();
  ui::Application::resetForTesting();
}
BENCHMARK(BM_TabletGridOpen5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the friends table read alone.
void BM_FetchFriends5000(benchmark::State& state) {
  FriendsStore store;
  for (auto _ : state)
    if (DBManager::sharedService().evdbm_fetchFriend().size() != kFriends) state.SkipWithError("rows missing");
}
BENCHMARK(BM_FetchFriends5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv, {{"tablet grid opened / friends table read", "BM_TabletGridOpen5000", "BM_FetchFriends5000", 2}});
}
