// The floor of reading a query's result with SQLite alone: every column of every row read by
// its type (text copied out), as a store reading rows into records would at least do.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstddef>
#include <string>

namespace zunabench {

// Steps |statement| to its end, reads every column, resets it; returns the rows read.
inline size_t readAllRows(sqlite3_stmt* statement) {
  size_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(statement, c)); break;
        case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(statement, c)); break;
        case SQLITE_NULL: break;
        default:
          benchmark::DoNotOptimize(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                               static_cast<size_t>(sqlite3_column_bytes(statement, c))));
      }
    }
    ++rows;
  }
  sqlite3_reset(statement);
  return rows;
}

}  // namespace zunabench
