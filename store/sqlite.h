// A thin owner of SQLite connections and statements: every SQLite error becomes a result here.
#pragma once

#include "store/value.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// One open SQLite file. Not thread-safe: the store queue is its only user. Closing (or
// destruction) finalizes the connection.
class DbConnection {
 public:
  DbConnection() = default;
  ~DbConnection();
  DbConnection(DbConnection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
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

 private:
  sqlite3* db_ = nullptr;
};
