#include "store/sqlite.h"

#include "platform/log.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <system_error>
#include <utility>

namespace {
constexpr const char* kTag = "DB";
constexpr size_t kMaxStatements = 128;

bool bindValue(sqlite3_stmt* st, int index, const DbValue& v) {
  int rc;
  if (v.is_null()) {
    rc = sqlite3_bind_null(st, index);
  } else if (v.is_boolean()) {
    rc = sqlite3_bind_int64(st, index, v.get<bool>() ? 1 : 0);
  } else if (v.is_number_integer()) {
    rc = sqlite3_bind_int64(st, index, v.get<int64_t>());
  } else if (v.is_number_unsigned()) {
    rc = sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(v.get<uint64_t>()));
  } else if (v.is_number_float()) {
    rc = sqlite3_bind_double(st, index, v.get<double>());
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    rc = sqlite3_bind_text64(st, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    return false;  // arrays and objects are never stored
  }
  return rc == SQLITE_OK;
}

DbValue columnValue(const DbCursor& c, int i) {
  switch (c.type(i)) {
    case DbCursor::Type::Integer: return c.integer(i);
    case DbCursor::Type::Real: return c.real(i);
    case DbCursor::Type::Text: return std::string(c.text(i));
    case DbCursor::Type::Null: break;
  }
  return nullptr;
}
}  // namespace

int DbCursor::columnCount() const { return sqlite3_column_count(st_); }

const char* DbCursor::columnName(int i) const { return sqlite3_column_name(st_, i); }

DbCursor::Type DbCursor::type(int i) const {
  switch (sqlite3_column_type(st_, i)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Real;
    case SQLITE_TEXT:
    case SQLITE_BLOB: return Type::Text;
    default: return Type::Null;
  }
}

int64_t DbCursor::integer(int i) const { return sqlite3_column_int64(st_, i); }

// The connection has no mutex (SQLITE_OPEN_NOMUTEX) and only the store queue uses it, so the
// value reads as the statement's own column readers read it, without their lock and error
// check around every read.
sqlite3_value* DbCursor::value(int i) const { return sqlite3_column_value(st_, i); }

double DbCursor::real(int i) const { return sqlite3_column_double(st_, i); }

std::string_view DbCursor::text(int i) const {
  // The pointer first, then the size, as SQLite asks: the size then counts the same bytes.
  const void* p = sqlite3_column_blob(st_, i);
  int n = sqlite3_column_bytes(st_, i);
  if (!p || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(n)};
}

DbConnection::~DbConnection() { close(); }

DbConnection& DbConnection::operator=(DbConnection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    parked_ = std::exchange(o.parked_, false);
    path_ = std::move(o.path_);
    dev_ = o.dev_;
    ino_ = o.ino_;
    statements_ = std::move(o.statements_);
    o.statements_.clear();
  }
  return *this;
}

namespace {
bool identity(const std::filesystem::path& file, uint64_t& dev, uint64_t& ino) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}
}  // namespace

void DbConnection::park() {
  if (db_) parked_ = true;
}

bool DbConnection::open(const std::filesystem::path& file, bool* reused,
                        const std::function<void()>& makeFolders) {
  if (reused) *reused = false;
  if (db_ && parked_ && path_ == file) {
    uint64_t dev = 0, ino = 0;
    if (identity(file, dev, ino) && dev == dev_ && ino == ino_) {
      parked_ = false;
      if (reused) *reused = true;
      return true;
    }
  }
  close();
  std::error_code ec;
  if (makeFolders) {
    makeFolders();
  } else if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
      ZLOGE(kTag) << "cannot create the folder of a store file: " << ec.message();
      return false;
    }
  }
  sqlite3* db = nullptr;
  // No mutex inside SQLite: a connection is used by one thread at a time (the store queue), and
  // every column read of a row would otherwise lock it.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    ZLOGE(kTag) << "error open db: " << (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_extended_result_codes(db, 1);
  // Write-ahead log with synchronous=NORMAL: a commit appends to the log without an fsync, the
  // log is synced at checkpoints. A killed process loses nothing committed; a power loss may
  // roll back the last commits before a checkpoint, never damaging the file.
  char* err = nullptr;
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &err) != SQLITE_OK) {
    // A file on a system without shared memory keeps its rollback journal; still usable.
    ZLOGW(kTag) << "store file stays in rollback-journal mode: " << (err ? err : "");
    sqlite3_free(err);
    err = nullptr;
  }
  if (sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, &err) != SQLITE_OK) {
    ZLOGW(kTag) << "synchronous mode not set: " << (err ? err : "");
    sqlite3_free(err);
  }
  db_ = db;
  path_ = file;
  if (!identity(file, dev_, ino_)) {
    ZLOGE(kTag) << "store file vanished while opening";
    close();
    return false;
  }
  return true;
}

void DbConnection::finalizeStatements() {
  for (auto& [text, st] : statements_) sqlite3_finalize(st);
  statements_.clear();
}

void DbConnection::close() {
  finalizeStatements();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  parked_ = false;
  path_.clear();
}

sqlite3_stmt* DbConnection::statementFor(std::string_view sql, bool& empty) {
  empty = false;
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                         &tail) != SQLITE_OK) {
    ZLOGW(kTag) << "statement failed to prepare: " << sqlite3_errmsg(db_);
    return nullptr;
  }
  if (raw == nullptr) {  // an empty text
    empty = true;
    return nullptr;
  }
  if (statements_.size() >= kMaxStatements) finalizeStatements();
  statements_.emplace(std::string(sql), raw);
  return raw;
}

void DbRowCollector::operator()(const DbCursor& c) {
  int n = c.columnCount();
  if (c.rowIndex() == 0) {
    names_.clear();
    for (int i = 0; i < n; ++i) names_.emplace_back(c.columnName(i));
  }
  DbRow row = DbRow::object();
  auto& obj = row.get_ref<DbRow::object_t&>();
  for (int i = 0; i < n; ++i) obj.insert_or_assign(names_[static_cast<size_t>(i)], columnValue(c, i));
  rows_->push_back(std::move(row));
}

bool DbConnection::run(std::string_view sql, const std::vector<DbValue>& params, DbRows* rows) {
  if (!rows) return query(sql, params, {});
  return query(sql, params, DbRowCollector(*rows));
}

bool DbConnection::query(std::string_view sql, const std::vector<DbValue>& params,
                         const std::function<void(const DbCursor&)>& onRow) {
  if (!isOpen()) return false;
  bool empty = false;
  sqlite3_stmt* st = statementFor(sql, empty);
  if (st == nullptr) return empty;  // an empty text does nothing
  // Whatever happens below, the statement is left reset and unbound: no lock outlives the run.
  struct Reset {
    sqlite3_stmt* st;
    bool bound;
    ~Reset() {
      sqlite3_reset(st);
      if (bound) sqlite3_clear_bindings(st);
    }
  } reset{st, !params.empty()};
  if (static_cast<size_t>(sqlite3_bind_parameter_count(st)) != params.size()) {
    ZLOGE(kTag) << "statement parameter count differs from the values given";
    return false;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    if (!bindValue(st, static_cast<int>(i + 1), params[i])) {
      ZLOGW(kTag) << "statement value could not be bound";
      return false;
    }
  }
  DbCursor cursor(st);
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) {
      ZLOGW(kTag) << "statement failed: " << sqlite3_errmsg(db_);
      return false;
    }
    if (onRow) {
      onRow(cursor);
      ++cursor.row_;
    }
  }
}

bool DbConnection::exec(std::string_view sql) { return run(sql, {}, nullptr); }

int64_t DbConnection::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : -1; }

int DbConnection::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

std::string DbConnection::lastError() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }
