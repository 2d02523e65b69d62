// A thin owner of SQLite connections and statements: every SQLite error becomes a result here.
#pragma once

#include "store/value.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

// The current row of a running statement, read column by column without copying anything
// first. Valid only inside the row callback of DbConnection::query.
class DbCursor {
 public:
  enum class Type { Null, Integer, Real, Text };

  explicit DbCursor(sqlite3_stmt* st) : st_(st) {}
  int columnCount() const;
  const char* columnName(int i) const;
  // A blob reads as text, as the generic rows read it.
  Type type(int i) const;
  int64_t integer(int i) const;
  double real(int i) const;
  // The bytes of a text or blob column; empty for the other types.
  std::string_view text(int i) const;
  // Column |i|'s value, for the typed record readers (store/row_records.cpp), which read it by
  // its type without asking the statement again for each part of it.
  sqlite3_value* value(int i) const;
  // 0 for the first row of the statement, then 1, 2, ...
  size_t rowIndex() const { return row_; }
  // The statement the cursor reads: the same for every run of one prepared statement text.
  const void* statement() const { return st_; }

 private:
  friend class DbConnection;
  sqlite3_stmt* st_;
  size_t row_ = 0;
};

// The row callback that appends generic rows (column name → value) to |rows|.
class DbRowCollector {
 public:
  explicit DbRowCollector(DbRows& rows) : rows_(&rows) {}
  void operator()(const DbCursor& c);

 private:
  DbRows* rows_;
  std::vector<std::string> names_;
};

// One open SQLite file in write-ahead-log mode with synchronous=NORMAL. Not thread-safe: the store
// queue is its only user. Statements are prepared once per text and kept (reset after each run,
// so an idle connection holds no lock) until the connection closes.
//
// park() ends an opening but keeps the handle and its statements: the next open() of the same
// file takes them back, as long as the path still names the same file on disk (removed or
// replaced files are opened anew, never written through the old handle). close() and
// destruction finalize everything.
class DbConnection {
 public:
  DbConnection() = default;
  ~DbConnection();
  DbConnection(DbConnection&& o) noexcept { *this = std::move(o); }
  DbConnection& operator=(DbConnection&& o) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // Opens (creating) the file, with the folders above it, or takes back the parked handle on
  // it (|reused| tells which). Logs and returns false on failure. |makeFolders|, when given,
  // makes the folders instead (with the modes its owner wants), only when a new handle opens.
  [[nodiscard]] bool open(const std::filesystem::path& file, bool* reused = nullptr,
                          const std::function<void()>& makeFolders = {});
  void park();
  void close();
  bool isOpen() const { return db_ != nullptr && !parked_; }
  // True while a handle, open or parked, is on |file|.
  bool hasHandleOn(const std::filesystem::path& file) const { return db_ != nullptr && path_ == file; }

  // Runs |sql| with |params| bound in order. Rows are appended to |rows| when given.
  // Returns false (and logs) when the statement cannot be prepared, bound or run.
  // Generic rows (a map of column name to value per row): for statements of no record class
  // (schema queries, ad-hoc reads); record reads go through query().
  [[nodiscard]] bool run(std::string_view sql, const std::vector<DbValue>& params,
                         DbRows* rows = nullptr);
  // Runs |sql| with |params| and hands each result row to |onRow| while the statement is on it.
  [[nodiscard]] bool query(std::string_view sql, const std::vector<DbValue>& params,
                           const std::function<void(const DbCursor&)>& onRow);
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
  bool parked_ = false;
  std::filesystem::path path_;  // the file the handle is on, and its identity when opened
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
  // Statement text → its prepared statement. Bounded: past kMaxStatements the least recently
  // prepared half goes (texts that vary, such as a LIMIT, never grow it without end).
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};
