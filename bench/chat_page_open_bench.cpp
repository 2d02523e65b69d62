// The chat page on a conversation of 10,000 stored messages:
//  - BM_ChatPageOpen: a page is set up and shown in a phone window until its 20 newest bubbles are
//    laid out, at most 10 x BM_NewestTwentyQuery (SQLite's own query of those 20 rows on a
//    connection of its own, opened and closed per query as the store does);
//  - BM_ChatPagePull: one pull for 20 older messages until they are laid out, at most
//    10 x BM_OlderTwentyQuery (the query of those 20 rows, likewise).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/ratios.h"
#include "bench/sqlite_rows.h"
#include "messaging/bubble_page.h"
#include "messaging/msg_page_board.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/db_manager.h"
#include "store/msg_db.h"
#include "store/record.h"
#include "store/records.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/window.h"

namespace {

constexpr int32_t kPeer = 1002;
constexpr int kStoredMessages = 10000;

// A store under $ZUNA_BENCH_DIR (default /tmp) holding 10,000 messages of one conversation, both
// directions, written in one transaction; the peer is a known user. Removed at the end.
struct ConversationStore {
  ConversationStore() {
    platform::Log::setLevel(platform::LogLevel::Warning);
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zuna-chat-page-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl.c_str();
    platform::Paths::setRootForTesting(root);
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
    DBManager::sharedService().runStoreCycle([&] {
      MsgDB& store = MsgDB::getDB();
      if (!RecordStore::run(records::msgRecord(), "BEGIN", {})) std::abort();
      for (int i = 0; i < kStoredMessages; ++i) {
        DQMsg m;
        m.idx = kPeer;
        m.type = 1 + i % 2;
        m.status = 1;
        m.read = 1;
        m.content = "message " + std::to_string(i) + " of the conversation, a line of ordinary length";
        m.date = start + std::chrono::seconds(i * 20);
        if (store.insertDQMsg(m) <= 0) std::abort();
      }
      if (!RecordStore::run(records::msgRecord(), "COMMIT", {})) std::abort();
    });
    auto peer = std::make_shared<ZunaUser>();
    peer->setIdx(kPeer);
    peer->setNickname("Peer");
    DQLock::withUsers([&] { AllUsers::getList() = {peer}; });
  }
  ~ConversationStore() {
    DQLock::withUsers([] { AllUsers::getList().clear(); });
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};

// A chat page shown in a phone window, laid out.
struct ShownPage {
  ShownPage() {
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    page = std::make_shared<MsgPageBoard>();
    page->setCurrentUserIdx(kPeer);
    window->setRootViewController(page);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
  }
  ~ShownPage() {
    window->setHidden(true);
    window.reset();
    page.reset();
  }
  bool laidOut(size_t rows) const {
    return page->bubbleData().size() == rows && !page->bubbleRows()->table().indexPathsForVisibleRows().empty();
  }
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<MsgPageBoard> page;
};

void BM_ChatPageOpen(benchmark::State& state) {
  ConversationStore store;
  ui::Application::resetForTesting();
  for (auto _ : state) {
    auto shown = std::make_unique<ShownPage>();
    if (!shown->laidOut(20)) state.SkipWithError("the newest 20 bubbles are not laid out");
    // Closing the page is no part of opening it.
    state.PauseTiming();
    shown.reset();
    state.ResumeTiming();
  }
  ui::Application::resetForTesting();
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
    if (added != 20 || !shown->laidOut(40)) state.SkipWithError("the pull did not add 20 bubbles");
    state.PauseTiming();
    shown.reset();
    state.ResumeTiming();
  }
  ui::Application::resetForTesting();
}
BENCHMARK(BM_ChatPagePull)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchors: 20 rows of the conversation, newest first, from |offset| on, on a connection
// opened and closed per query, every column of every row read by its type.
void twentyRows(benchmark::State& state, int offset) {
  ConversationStore store;
  const std::string path = RecordStore::pathFor(MsgDB::kFileName);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_stmt* sel = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM table_msgrecord WHERE idx = ? ORDER BY _id DESC LIMIT 20 OFFSET ?", -1,
                           &sel, nullptr) != SQLITE_OK)
      std::abort();
    sqlite3_bind_int(sel, 1, kPeer);
    sqlite3_bind_int(sel, 2, offset);
    if (zunabench::readAllRows(sel) != 20) state.SkipWithError("rows missing");
    sqlite3_finalize(sel);
    sqlite3_close(db);
  }
}

void BM_NewestTwentyQuery(benchmark::State& state) { twentyRows(state, 0); }
BENCHMARK(BM_NewestTwentyQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OlderTwentyQuery(benchmark::State& state) { twentyRows(state, 20); }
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
