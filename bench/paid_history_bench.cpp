// The payment history page on 10,000 payments: the page opened (the store's rows read newest
// first, the table filled, its visible rows made and laid out) beside the same SELECT of every row
// and column through bare sqlite3 on the same file. The ratio within one run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/paid_sandbox.h"
#include "bench/ratios.h"
#include "bench/sqlite_rows.h"
#include "paidcalls/rate_board.h"
#include "platform/run_loop.h"
#include "store/db_manager.h"
#include "store/paypal_history_db.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/table_view.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

namespace {

constexpr int kPayments = 10000;

// A payment history of 10,000 rows in a sandbox of its own.
struct Payments {
  Payments() : sandbox("paid-history") {
    DBManager::sharedService().runStoreCycle([] {
      PaypalHistoryDB::getDB().fetchHistory();  // creates the table
      PaypalHistoryDB::close();
    });
    file = sandbox.database(PaypalHistoryDB::kFileName);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO table_paypalhistoryrecord (title, date, amount, status, payment_id, r1, r2) "
                           "VALUES (?, ?, ?, ?, ?, '', '')",
                           -1, &st, nullptr) != SQLITE_OK) {
      std::abort();
    }
    for (int i = 0; i < kPayments; ++i) {
      sqlite3_bind_text(st, 1, i % 2 ? "ZunaCall $10 Pack" : "ZunaCall $5 Pack", -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, std::to_string(1.7e9 + (i * 7919) % kPayments).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, i % 2 ? "9.99" : "4.99", -1, SQLITE_STATIC);
      sqlite3_bind_int(st, 4, i % 3 == 0 ? 0 : 1);
      sqlite3_bind_text(st, 5, ("1000000" + std::to_string(100000000 + i)).c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) != SQLITE_DONE) std::abort();
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    DQTelephony::setIsPhone(true);
  }
  zunabench::PaidSandbox sandbox;
  std::filesystem::path file;
};

Payments& payments() {
  static Payments p;
  return p;
}

void BM_HistoryPage(benchmark::State& state) {
  payments();
  platform::RunLoop::main();
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  for (auto _ : state) {
    auto page = std::make_shared<DQPayPalHistoryBoard>();
    window->setRootViewController(std::make_shared<ui::NavigationController>(page));
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    page->table()->layoutIfNeeded();
    if (page->list().size() != kPayments || page->table()->visibleCells().empty()) std::abort();
    benchmark::DoNotOptimize(page->table()->visibleCells().size());
  }
  window.reset();
  ui::Application::resetForTesting();
}
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMillisecond);

// Where the page's time goes: the store's read of the same rows alone, as the page reads them.
void BM_StoreFetch(benchmark::State& state) {
  payments();
  for (auto _ : state) {
    std::vector<PaypalHistoryRecord> rows;
    DBManager::sharedService().runStoreCycle([&] {
      rows = PaypalHistoryDB::getDB().fetchHistory();
      PaypalHistoryDB::close();
    });
    if (rows.size() != kPayments) std::abort();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_StoreFetch)->Unit(benchmark::kMillisecond);

// The anchor: open, the same SELECT, every column of every row read (text copied out), close.
void BM_BareSelect(benchmark::State& state) {
  const auto file = payments().file;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM table_paypalhistoryrecord ORDER BY date DESC", -1, &st, nullptr);
    const size_t rows = zunabench::readAllRows(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (rows != kPayments) std::abort();
  }
}
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {{"payment history page / bare SELECT", "BM_HistoryPage", "BM_BareSelect", 1.5},
                                   {"store read alone / bare SELECT", "BM_StoreFetch", "BM_BareSelect", 1.5}});
}
