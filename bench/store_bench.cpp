// Messages stored and read back through DBManager (a store opened and closed for every call),
// beside the same work on one open connection in one transaction (the floor).
#include "store/db_manager.h"
#include "store/msg_db.h"
#include "store/record.h"
#include "store/records.h"
#include "store/sqlite.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
constexpr int kMessages = 10000;

// A fresh sandbox under $ZUNA_BENCH_DIR (default /tmp: a disk, as on a device).
struct Sandbox {
  Sandbox() {
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zuna-store-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl.c_str();
    platform::Paths::setRootForTesting(root);
  }
  ~Sandbox() {
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};

DQMsg sample(int i) {
  DQMsg m;
  m.idx = 4242;
  m.type = 2;
  m.read = 1;
  m.content = "message number " + std::to_string(i) + " with a little text in it";
  return m;
}

// Fills the message file quickly (one transaction) for the read benchmarks; returns the row ids.
std::vector<int64_t> fill() {
  std::vector<int64_t> ids;
  DBManager::sharedService().runStoreCycle([&] {
    MsgDB& store = MsgDB::getDB();
    if (!RecordStore::run(records::msgRecord(), "BEGIN", {})) std::abort();
    for (int i = 0; i < kMessages; ++i) ids.push_back(store.insertDQMsg(sample(i)));
    if (!RecordStore::run(records::msgRecord(), "COMMIT", {})) std::abort();
    MsgDB::close();
  });
  return ids;
}

void BM_FacadeInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Sandbox box;
    state.ResumeTiming();
    auto& db = DBManager::sharedService();
    for (int i = 0; i < kMessages; ++i) benchmark::DoNotOptimize(db.msgDB_insertDQMsg(sample(i)));
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_FacadeReadEachById(benchmark::State& state) {
  Sandbox box;
  auto& db = DBManager::sharedService();
  std::vector<int64_t> ids = fill();
  for (auto _ : state) {
    for (int64_t id : ids) benchmark::DoNotOptimize(db.msgDB_getMsgFromID(id));
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_FacadeReadConversation(benchmark::State& state) {
  Sandbox box;
  auto& db = DBManager::sharedService();
  fill();
  for (auto _ : state) {
    auto rows = db.msgDB_fetchAllWithLimit(4242, 0);
    if (rows.size() != kMessages) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// The floor: one connection, one transaction, one prepared text.
void BM_FloorInsertAndReadBack(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Sandbox box;
    state.ResumeTiming();
    DbConnection conn;
    if (!conn.open(box.root / "floor.db") ||
        !conn.exec("CREATE TABLE IF NOT EXISTS table_msgrecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "json TEXT DEFAULT '', idx INTEGER DEFAULT '0', content TEXT DEFAULT '', type INTEGER "
                   "DEFAULT '0', read INTEGER DEFAULT '0', date TEXT DEFAULT '', r1 TEXT DEFAULT '' )") ||
        !conn.exec("BEGIN")) {
      state.SkipWithError("open failed");
      return;
    }
    for (int i = 0; i < kMessages; ++i) {
      DQMsg m = sample(i);
      if (!conn.run("INSERT INTO table_msgrecord (idx, type, read, content, date, r1) VALUES (?, ?, ?, ?, ?, ?)",
                    {m.idx, m.type, m.read, *m.content, 1.7e9 + i, 1.7e9 + i})) {
        state.SkipWithError("insert failed");
        return;
      }
    }
    if (!conn.exec("COMMIT")) state.SkipWithError("commit failed");
    DbRows rows;
    if (!conn.run("SELECT * FROM table_msgrecord WHERE idx = ? ORDER BY _id DESC", {4242}, &rows) ||
        rows.size() != kMessages) {
      state.SkipWithError("read back failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_FacadeInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FacadeReadEachById)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FacadeReadConversation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorInsertAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
