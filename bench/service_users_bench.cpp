// reloadZunaUsers over 5,000 friends rows (read, sort by the nickname collation, one pass under
// the user lock) beside DBManager::evdbm_fetchFriend alone on the same table in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "devserver/http/client_hosts.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/record.h"
#include "store/sqlite.h"
#include "store/users.h"
#include "utils/network_state.h"

namespace {

constexpr int kRows = 5000;

// One sandbox serves both benchmarks: a temporary root with its own preferences and a filled
// friends table. The root is set before any preference or database call, so those calls work
// inside it.
struct Fixture {
  Fixture() {
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zuna-users-bench-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer,
    // and tmpl holds the real directory name afterwards.
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl.c_str();
    platform::Paths::setRootForTesting(root);
    platform::RunLoop::main();
    // Every address of the service on loopback: its scheduler must not reach out.
    devserver::useApiHosts("127.0.0.1:1", "127.0.0.1:1");
    Preference::writeIntWithVal("myIDX", 1001);
    Preference::writeIntWithVal("SortType", 0);
    DBManager::sharedService().evdbm_addSupport();  // makes the table
    DBManager::sharedService().runStoreCycle([] { RecordStore::close(); });
    DbConnection conn;
    if (!conn.open(root / "Library" / "AppDatabase" / "EVDB_1.0")) std::abort();
    // One transaction covers all the inserts; without it SQLite would commit each row separately
    // and the set-up would take far longer.
    if (!conn.exec("BEGIN")) std::abort();
    const char* names[] = {"ann", "Bob", "Émile", "zoe", "Łukasz", "李雷", "Ölaf", "carl"};
    for (int i = 0; i < kRows; ++i) {
      // The number after the name is a permutation of 0 to 4999, because 7919 and 5000 share no
      // factor. Nicknames are therefore distinct and arrive unsorted: row 1 is "Bob2919", row 2
      // "Émile838". The largest product, 4999 * 7919, still fits an int.
      std::string sql =
          "INSERT INTO table_zunauserrecord (idx, address, nickname, mood, possible, deleted, "
          "blocked, groupid, time)"
          " VALUES (" +
          std::to_string(10000 + i) + ", 'acc" + std::to_string(i) + "', '" + names[i % 8] +
          std::to_string(i * 7919 % kRows) + "', 'mood', 0, 0, 0, 0, " + std::to_string(i) + ")";
      if (!conn.exec(sql)) std::abort();
    }
    if (!conn.exec("COMMIT")) std::abort();
  }
  ~Fixture() {
    DQService::resetForTesting();
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};

std::unique_ptr<Fixture>& fixtureSlot() {
  static std::unique_ptr<Fixture> f;
  return f;
}

Fixture& fixture() {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the rows are inserted on the first call only.
  if (!fixtureSlot()) fixtureSlot() = std::make_unique<Fixture>();
  return *fixtureSlot();
}

void BM_FetchFriend(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    auto rows = DBManager::sharedService().evdbm_fetchFriend();
    if (rows.size() < kRows) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_FetchFriend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReloadZunaUsers(benchmark::State& state) {
  fixture();
  auto& s = DQService::sharedService();
  for (auto _ : state) {
    s.reloadZunaUsers();
    // Worker and run-loop work left by the reload is finished off the clock, so it neither counts
    // here nor spills into the next iteration.
    state.PauseTiming();
    s.joinWorkers();
    platform::RunLoop::main().runPending();
    state.ResumeTiming();
  }
  DQLock::lockUsers().lock();
  if (AllUsers::getList().size() < kRows) state.SkipWithError("users missing");
  DQLock::lockUsers().unlock();
}
BENCHMARK(BM_ReloadZunaUsers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The sandbox and the service go before the process's shared objects do.
int main(int argc, char** argv) {
  platform::Log::setLevel(platform::LogLevel::Warning);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The slot is empty if no selected benchmark asked for the fixture, and reset then does nothing.
  fixtureSlot().reset();
  return 0;
}
