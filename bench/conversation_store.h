// A store under $ZUNA_BENCH_DIR (default /tmp) holding 10,000 messages of one conversation, both
// directions, 20 s apart, written in one transaction; the peer is a known user. Removed at the
// end. The scratch home and the message writer it is made with. A chat page opened on it in a
// phone window. And the anchor of the chat pages' benches: the newest rows of that conversation read with
// SQLite alone, on a connection opened and closed per query as the store does.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench/sqlite_rows.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/db_manager.h"
#include "store/msg_db.h"
#include "store/record.h"
#include "store/records.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/window.h"

namespace zunabench {

constexpr int32_t kConversationPeer = 1002;
constexpr int kConversationMessages = 10000;

// The application's home in a new folder under $ZUNA_BENCH_DIR (default /tmp), logging warnings
// only; its store closed and the folder removed at the end.
struct ScratchRoot {
  explicit ScratchRoot(const char* name) {
    platform::Log::setLevel(platform::LogLevel::Warning);
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl.c_str();
    platform::Paths::setRootForTesting(root);
  }
  ~ScratchRoot() {
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  std::filesystem::path root;
};

// |count| messages written in one transaction, 20 s apart from a month ago, both directions:
// message i goes to the conversation idxOf(i), unread when unread(i), its text naming i and
// |whose| conversation.
inline void storeMessages(int count, const std::function<int32_t(int)>& idxOf, const std::function<bool(int)>& unread,
                          const std::string& whose) {
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
  DBManager::sharedService().runStoreCycle([&] {
    MsgDB& store = MsgDB::getDB();
    if (!RecordStore::run(records::msgRecord(), "BEGIN", {})) std::abort();
    for (int i = 0; i < count; ++i) {
      DQMsg m;
      m.idx = idxOf(i);
      m.type = 1 + i % 2;
      m.status = 1;
      m.read = unread(i) ? 0 : 1;
      m.content = "message " + std::to_string(i) + " of " + whose + " conversation, a line of ordinary length";
      m.date = start + std::chrono::seconds(i * 20);
      if (store.insertDQMsg(m) <= 0) std::abort();
    }
    if (!RecordStore::run(records::msgRecord(), "COMMIT", {})) std::abort();
  });
}

struct ConversationStore {
  ConversationStore() {
    storeMessages(kConversationMessages, [](int) { return kConversationPeer; }, [](int) { return false; }, "the");
    auto peer = std::make_shared<ZunaUser>();
    peer->setIdx(kConversationPeer);
    peer->setNickname("Peer");
    DQLock::withUsers([&] { AllUsers::getList() = {peer}; });
  }
  ~ConversationStore() {
    DQLock::withUsers([] { AllUsers::getList().clear(); });
  }
  ScratchRoot scratch{"zuna-chat-page-bench"};
};

// |count| rows of the conversation, newest first, from |offset| on, on a connection opened and
// closed per query, every column of every row read by its type.
inline void newestRowsQuery(benchmark::State& state, int count, int offset) {
  ConversationStore store;
  const std::string path = RecordStore::pathFor(MsgDB::kFileName);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_stmt* sel = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM table_msgrecord WHERE idx = ? ORDER BY _id DESC LIMIT ? OFFSET ?", -1,
                           &sel, nullptr) != SQLITE_OK)
      std::abort();
    sqlite3_bind_int(sel, 1, kConversationPeer);
    sqlite3_bind_int(sel, 2, count);
    sqlite3_bind_int(sel, 3, offset);
    if (readAllRows(sel) != static_cast<size_t>(count)) state.SkipWithError("rows missing");
    sqlite3_finalize(sel);
    sqlite3_close(db);
  }
}

// A chat page of the conversation shown in a phone window, laid out; closed and dropped at the end.
template <typename Page>
struct ShownChatPage {
  ShownChatPage() {
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    page = std::make_shared<Page>();
    page->setCurrentUserIdx(kConversationPeer);
    window->setRootViewController(page);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
  }
  ~ShownChatPage() {
    window->setHidden(true);
    window.reset();
    page.reset();
  }
  ShownChatPage(const ShownChatPage&) = delete;
  ShownChatPage& operator=(const ShownChatPage&) = delete;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<Page> page;
};

// Opens a page of |Page| on the conversation per pass, until |shown| says it is laid out (else the
// pass fails with |missing|); closing it is no part of opening it.
template <typename Page, typename Check>
void openChatPages(benchmark::State& state, Check shown, const char* missing) {
  ConversationStore store;
  ui::Application::resetForTesting();
  for (auto _ : state) {
    auto opened = std::make_unique<ShownChatPage<Page>>();
    if (!shown(*opened->page)) state.SkipWithError(missing);
    state.PauseTiming();
    opened.reset();
    state.ResumeTiming();
  }
  ui::Application::resetForTesting();
}

}  // namespace zunabench
