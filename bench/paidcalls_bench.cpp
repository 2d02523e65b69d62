// Paid calls: the rate of 10,000 dialled numbers through rule A, the country row and the call
// class's rate, beside a plain longest-prefix scan of the same numbers over the 132 calling codes;
// and the paid-call log's 30 newest of 100,000 rows through the store beside the same SELECT
// through bare sqlite3 on the same file. Ratios within one run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/paid_sandbox.h"
#include "paidcalls/dialled_number.h"
#include "paidcalls/dq_rate.h"
#include "platform/paths.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "utils/dq_telephony.h"

namespace {

constexpr int kNumbers = 10000;
constexpr int kRows = 100000;

std::vector<std::string> dialledNumbers() {
  const auto codes = DQTelephony::countryCodeList();
  std::mt19937 rng(51);
  std::uniform_int_distribution<size_t> row(0, codes.size() - 1);
  std::uniform_int_distribution<int> digit(0, 9);
  std::vector<std::string> out;
  for (int i = 0; i < kNumbers; ++i) {
    std::string n = codes[row(rng)][3];
    for (int d = 0; d < 9; ++d) n.push_back(static_cast<char>('0' + digit(rng)));
    out.push_back(std::move(n));
  }
  return out;
}

void BM_RuleAAndRate(benchmark::State& state) {
  const auto numbers = dialledNumbers();
  DialPadNumber pad;
  pad.setCountryRow(15);
  for (auto _ : state) {
    float sum = 0;
    for (const auto& n : numbers) {
      pad.numLabel = n;
      pad.applyKeyedNumber();
      sum += DQRate::getMobileRate(pad.countryRow, 1);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kNumbers);
}
BENCHMARK(BM_RuleAAndRate);

// The anchor: the longest calling code that begins each number, from a plain array.
void BM_LongestPrefixScan(benchmark::State& state) {
  const auto numbers = dialledNumbers();
  std::vector<std::string> codes;
  for (const auto& r : DQTelephony::countryCodeList()) codes.push_back(r[3]);
  std::vector<float> rates;
  for (int i = 0; i < DQRate::kRowCount; ++i) rates.push_back(DQRate::getMobileRate(i, 1));
  for (auto _ : state) {
    float sum = 0;
    for (const auto& n : numbers) {
      const std::string_view number = n;
      size_t best = 0, bestLength = 0;
      for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i].size() > bestLength && number.substr(0, codes[i].size()) == codes[i]) {
          best = i;
          bestLength = codes[i].size();
        }
      }
      sum += rates[best];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kNumbers);
}
BENCHMARK(BM_LongestPrefixScan);

// A paid-call log of 100,000 rows in a sandbox of its own.
struct CallLog {
  CallLog() : sandbox("paidcalls") {
    DBManager::sharedService().runStoreCycle([] {
      CallingHistoryDB::getDB().fetchHistory();  // creates the table
      CallingHistoryDB::close();
    });
    file = sandbox.database(CallingHistoryDB::kFileName);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO table_callinghistoryrecord (phonenum, name, date, duration, cost) "
                       "VALUES (?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    for (int i = 0; i < kRows; ++i) {
      const std::string number = "+44207946" + std::to_string(1000 + i % 9000);
      sqlite3_bind_text(st, 1, number.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, number.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, std::to_string(1.7e9 + i * 7 % kRows).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 4, i % 600);
      sqlite3_bind_double(st, 5, 0.01 * (i % 100));
      if (sqlite3_step(st) != SQLITE_DONE) std::abort();
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  zunabench::PaidSandbox sandbox;
  std::filesystem::path file;
};

CallLog& callLog() {
  static CallLog log;
  return log;
}

void BM_FetchHistory(benchmark::State& state) {
  callLog();
  for (auto _ : state) {
    std::vector<CallingHistoryRecord> rows;
    DBManager::sharedService().runStoreCycle([&] {
      rows = CallingHistoryDB::getDB().fetchHistory();
      CallingHistoryDB::close();
    });
    if (rows.size() != 30) std::abort();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_FetchHistory)->Unit(benchmark::kMillisecond);

// The anchor: open, the same SELECT, every column of the 30 rows read, close.
void BM_BareSelect(benchmark::State& state) {
  const auto file = callLog().file;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM table_callinghistoryrecord ORDER BY CAST(date AS REAL) DESC LIMIT 30", -1,
                       &st, nullptr);
    int rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(st); ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(st, c));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (rows != 30) std::abort();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
