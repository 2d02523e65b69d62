// Messages stored and read back through DBManager, beside SQLite's own floors on the same disk in
// the same run: one connection with one prepared statement, a transaction per insert in WAL mode
// with synchronous=NORMAL (the durable per-message floor), one transaction for all (the bulk
// floor), point reads by id, and the conversation query; and the conversation through the facade
// beside the same query on a connection of its own to the facade's file, and beside the floor's
// query read in turn with it, as ratios.
#include "bench/sqlite_rows.h"
#include "store/db_manager.h"
#include "store/msg_db.h"
#include "store/record.h"
#include "store/records.h"
#include "store/sqlite.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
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
std::vector<int64_t> fill(int n = kMessages) {
  std::vector<int64_t> ids;
  DBManager::sharedService().runStoreCycle([&] {
    MsgDB& store = MsgDB::getDB();
    if (!RecordStore::run(records::msgRecord(), "BEGIN", {})) std::abort();
    for (int i = 0; i < n; ++i) ids.push_back(store.insertDQMsg(sample(i)));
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

// Seconds per run of |read| over 200 runs, after a first run that opens and warms.
double secondsPerRead(const std::function<void()>& read) {
  constexpr int kReads = 200;
  read();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kReads; ++i) read();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kReads;
}

// A conversation of state.range(0) messages read whole through the facade (typed rows).
void BM_FacadeReadConversation(benchmark::State& state) {
  Sandbox box;
  auto& db = DBManager::sharedService();
  const auto n = static_cast<size_t>(state.range(0));
  fill(static_cast<int>(n));
  for (auto _ : state) {
    auto rows = db.msgDB_fetchAllWithLimit(4242, 0);
    if (rows.size() != n) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The conversation through the facade beside the same SELECT on one connection of its own to the
// same store file, every column read by its type, in the same run: facade_to_one_connection is
// the facade's rate over the connection's.
void BM_ConversationBesideOneConnection(benchmark::State& state) {
  Sandbox box;
  auto& db = DBManager::sharedService();
  const auto n = static_cast<size_t>(state.range(0));
  fill(static_cast<int>(n));
  sqlite3* raw = nullptr;
  if (sqlite3_open(RecordStore::pathFor(MsgDB::kFileName).c_str(), &raw) != SQLITE_OK) std::abort();
  sqlite3_stmt* sel = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT * FROM table_msgrecord WHERE idx = ? ORDER BY _id DESC", -1, &sel, nullptr) !=
      SQLITE_OK)
    std::abort();
  for (auto _ : state) {
    double facade = secondsPerRead([&] {
      auto rows = db.msgDB_fetchAllWithLimit(4242, 0);
      if (rows.size() != n) state.SkipWithError("rows missing");
      benchmark::DoNotOptimize(rows.data());
    });
    double one = secondsPerRead([&] {
      sqlite3_bind_int64(sel, 1, 4242);
      if (zunabench::readAllRows(sel) != n) state.SkipWithError("rows missing");
    });
    state.counters["facade_ms"] = facade * 1e3;
    state.counters["one_connection_ms"] = one * 1e3;
    state.counters["facade_to_one_connection"] = one / facade;
  }
  sqlite3_finalize(sel);
  sqlite3_close(raw);
}

constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS table_msgrecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, json TEXT DEFAULT '', "
    "idx INTEGER DEFAULT '0', content TEXT DEFAULT '', type INTEGER DEFAULT '0', read INTEGER DEFAULT '0', "
    "date TEXT DEFAULT '', r1 TEXT DEFAULT '' )";

// One raw connection in WAL mode with synchronous=NORMAL and the message table.
struct RawDb {
  explicit RawDb(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec(kTable);
  }
  ~RawDb() {
    for (auto* st : statements) sqlite3_finalize(st);
    sqlite3_close(db);
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    statements.push_back(st);
    return st;
  }
  int64_t insert(sqlite3_stmt* st, int i) {
    DQMsg m = sample(i);
    sqlite3_bind_int64(st, 1, m.idx);
    sqlite3_bind_int64(st, 2, m.type);
    sqlite3_bind_int64(st, 3, m.read);
    sqlite3_bind_text(st, 4, m.content->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 5, 1.7e9 + i);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_reset(st);
    return sqlite3_last_insert_rowid(db);
  }
  sqlite3* db = nullptr;
  std::vector<sqlite3_stmt*> statements;
};

constexpr const char* kInsert = "INSERT INTO table_msgrecord (idx, type, read, content, date) VALUES (?, ?, ?, ?, ?)";

// The floor's conversation read: the statement stepped to its end, every column read as text
// where it lies; the rows read.
size_t readFloorConversation(sqlite3_stmt* sel) {
  sqlite3_bind_int64(sel, 1, 4242);
  size_t n = 0;
  while (sqlite3_step(sel) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(sel); ++c) benchmark::DoNotOptimize(sqlite3_column_text(sel, c));
    ++n;
  }
  sqlite3_reset(sel);
  return n;
}

// Floor (a): a transaction per insert, as a durable message store must commit each message.
void BM_FloorInsertEachCommitted(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Sandbox box;
    RawDb raw(box.root / "floor.db");
    sqlite3_stmt* ins = raw.prepare(kInsert);
    state.ResumeTiming();
    for (int i = 0; i < kMessages; ++i) benchmark::DoNotOptimize(raw.insert(ins, i));
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Floor (b): every insert in one transaction.
void BM_FloorInsertBulk(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Sandbox box;
    RawDb raw(box.root / "floor.db");
    sqlite3_stmt* ins = raw.prepare(kInsert);
    state.ResumeTiming();
    raw.exec("BEGIN");
    for (int i = 0; i < kMessages; ++i) benchmark::DoNotOptimize(raw.insert(ins, i));
    raw.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Floor (c): point reads by id through one prepared statement, every column read out.
// The floor's rows of |n| messages, one transaction; their row ids.
std::vector<int64_t> fillFloor(RawDb& raw, int n) {
  sqlite3_stmt* ins = raw.prepare(kInsert);
  raw.exec("BEGIN");
  std::vector<int64_t> ids;
  for (int i = 0; i < n; ++i) ids.push_back(raw.insert(ins, i));
  raw.exec("COMMIT");
  return ids;
}

// Each of |ids| read by the floor's point read, every column read as text where it lies.
void readFloorEachById(sqlite3_stmt* sel, const std::vector<int64_t>& ids) {
  for (int64_t id : ids) {
    sqlite3_bind_int64(sel, 1, id);
    if (sqlite3_step(sel) != SQLITE_ROW) std::abort();
    for (int c = 0; c < sqlite3_column_count(sel); ++c) benchmark::DoNotOptimize(sqlite3_column_text(sel, c));
    sqlite3_reset(sel);
  }
}

void BM_FloorReadEachById(benchmark::State& state) {
  Sandbox box;
  RawDb raw(box.root / "floor.db");
  const std::vector<int64_t> ids = fillFloor(raw, kMessages);
  sqlite3_stmt* sel = raw.prepare("SELECT * FROM table_msgrecord WHERE _id = ?");
  for (auto _ : state) readFloorEachById(sel, ids);
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Reads by id through the facade and the floor's point reads, 10,000 each, in turn for five
// rounds in the same run: facade_to_floor is the facade's rate over the floor's, the lowest and
// the median of the rounds.
void BM_ReadByIdBesideFloor(benchmark::State& state) {
  Sandbox box;
  auto& db = DBManager::sharedService();
  const std::vector<int64_t> ids = fill();
  RawDb raw(box.root / "floor.db");
  const std::vector<int64_t> floorIds = fillFloor(raw, kMessages);
  sqlite3_stmt* sel = raw.prepare("SELECT * FROM table_msgrecord WHERE _id = ?");
  for (auto _ : state) {
    std::vector<double> ratios;
    for (int round = 0; round < 5; ++round) {
      auto t0 = std::chrono::steady_clock::now();
      for (int64_t id : ids) benchmark::DoNotOptimize(db.msgDB_getMsgFromID(id));
      auto t1 = std::chrono::steady_clock::now();
      readFloorEachById(sel, floorIds);
      auto t2 = std::chrono::steady_clock::now();
      ratios.push_back(std::chrono::duration<double>(t2 - t1).count() / std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["facade_to_floor_min"] = ratios.front();
    state.counters["facade_to_floor_median"] = ratios[ratios.size() / 2];
  }
}

// The conversation query of the facade's read, on one connection, every column read out.
void BM_FloorReadConversation(benchmark::State& state) {
  Sandbox box;
  RawDb raw(box.root / "floor.db");
  const int messages = static_cast<int>(state.range(0));
  fillFloor(raw, messages);
  sqlite3_stmt* sel =
      raw.prepare("SELECT * FROM table_msgrecord WHERE idx = ? ORDER BY _id DESC");
  for (auto _ : state) {
    if (readFloorConversation(sel) != static_cast<size_t>(messages)) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * messages);
}

// The conversation through the facade and the floor's query (BM_FloorReadConversation) timed in
// turn, 200 reads each, five rounds, in the same run: facade_to_floor is the facade's rate over
// the floor's, the lowest and the median of the rounds (a machine shared with other work slows
// one side or the other for a while; turns keep both under the same load).
void BM_ConversationBesideFloor(benchmark::State& state) {
  Sandbox box;
  auto& db = DBManager::sharedService();
  const auto n = static_cast<size_t>(state.range(0));
  fill(static_cast<int>(n));
  RawDb raw(box.root / "floor.db");
  fillFloor(raw, static_cast<int>(n));
  sqlite3_stmt* sel = raw.prepare("SELECT * FROM table_msgrecord WHERE idx = ? ORDER BY _id DESC");
  for (auto _ : state) {
    std::vector<double> ratios;
    double facadeBest = 1e9, floorBest = 1e9;
    for (int round = 0; round < 5; ++round) {
      const double facade = secondsPerRead([&] {
        auto rows = db.msgDB_fetchAllWithLimit(4242, 0);
        if (rows.size() != n) state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(rows.data());
      });
      const double floor = secondsPerRead([&] {
        if (readFloorConversation(sel) != n) state.SkipWithError("rows missing");
      });
      ratios.push_back(floor / facade);
      facadeBest = std::min(facadeBest, facade);
      floorBest = std::min(floorBest, floor);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["facade_ms"] = facadeBest * 1e3;
    state.counters["floor_ms"] = floorBest * 1e3;
    state.counters["facade_to_floor_min"] = ratios.front();
    state.counters["facade_to_floor_median"] = ratios[ratios.size() / 2];
  }
}

// The floor of earlier figures: one connection, one transaction, one prepared text.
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
BENCHMARK(BM_FacadeReadEachById)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FacadeReadConversation)->Arg(1000)->Arg(kMessages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConversationBesideOneConnection)->Arg(1000)->Arg(kMessages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadByIdBesideFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConversationBesideFloor)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorInsertAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorInsertEachCommitted)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorInsertBulk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorReadEachById)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorReadConversation)->Arg(1000)->Arg(kMessages)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
