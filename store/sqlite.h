// A thin owner of SQLite connections and statements: every SQLite error becomes a result here.
#pragma once

#include "store/value.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// One open SQLite file in write-ahead-log mode with synchronous=NORMAL. Not thread-safe: the store
// queue is its only user. Statements are prepared once per text and kept (reset after each run,
// so an idle connection holds no lock) until the connection closes. Closing (or destruction)
// finalizes them and the connection.
class DbConnection {
 public:
  DbConnection() = default;
  ~DbConnection();
  DbConnection(DbConnection&& o) noexcept : db_(o.db_), statements_(std::move(o.statements_)) {
    o.db_ = nullptr;
  }
  DbConnection& operator=(DbConnection&& o) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // Opens (creating) the file, with the folders above it. Logs and returns false on failure.
  [[nodiscard]] bool open(const std::filesystem::path& file);
  void close();
  bool isOpen() const { return db_ != nullptr; }

  // Runs |sql| with |params| bound in order. Rows are appended to |rows| when given.
  // Returns false (and logs) when the statement cannot be prepared, bound or run.
  [[nodiscard]] bool run(std::string_view sql, const std::vector<DbValue>& params,
                         DbRows* rows = nullptr);
  // Runs statements without parameters (schema texts).
  [[nodiscard]] bool exec(std::string_view sql);
  int64_t lastInsertRowId() const;
  int changes() const;
  std::string lastError() const;
  // Prepared statements kept for reuse (tests and logs).
  size_t cachedStatements() const { return statements_.size(); }

 private:
  // Null with |empty| set for a text holding no statement; null alone on failure.
  sqlite3_stmt* statementFor(std::string_view sql, bool& empty);
  void finalizeStatements();

  sqlite3* db_ = nullptr;
  // Statement text → its prepared statement. Bounded: past kMaxStatements the least recently
  // prepared half goes (texts that vary, such as a LIMIT, never grow it without end).
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};
