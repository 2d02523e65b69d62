// A store under $ZUNA_BENCH_DIR (default /tmp) holding 10,000 messages of one conversation, both
// directions, 20 s apart, written in one transaction; the peer is a known user. Removed at the
// end. And the anchor of the chat pages' benches: the newest rows of that conversation read with
// SQLite alone, on a connection opened and closed per query as the store does.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

namespace zunabench {

constexpr int32_t kConversationPeer = 1002;
constexpr int kStoredMessages = 10000;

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

struct ConversationStore {
  ConversationStore() {
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
    DBManager::sharedService().runStoreCycle([&] {
      MsgDB& store = MsgDB::getDB();
      if (!RecordStore::run(records::msgRecord(), "BEGIN", {})) std::abort();
      for (int i = 0; i < kStoredMessages; ++i) {
        DQMsg m;
        m.idx = kConversationPeer;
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

}  // namespace zunabench
