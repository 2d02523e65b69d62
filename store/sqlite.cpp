#include "store/sqlite.h"

#include "platform/log.h"

#include <sqlite3.h>

#include <system_error>

namespace {
constexpr const char* kTag = "DB";

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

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

DbValue columnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: return sqlite3_column_double(st, i);
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(st, i);
      int n = sqlite3_column_bytes(st, i);
      return std::string(static_cast<const char*>(p ? p : ""), static_cast<size_t>(n));
    }
    default: return nullptr;
  }
}
}  // namespace

DbConnection::~DbConnection() { close(); }

DbConnection& DbConnection::operator=(DbConnection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

bool DbConnection::open(const std::filesystem::path& file) {
  close();
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
      ZLOGE(kTag) << "cannot create the folder of a store file: " << ec.message();
      return false;
    }
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    ZLOGE(kTag) << "error open db: " << (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_extended_result_codes(db, 1);
  db_ = db;
  return true;
}

void DbConnection::close() {
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

bool DbConnection::run(std::string_view sql, const std::vector<DbValue>& params, DbRows* rows) {
  if (!db_) return false;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    ZLOGW(kTag) << "statement failed to prepare: " << sqlite3_errmsg(db_);
    return false;
  }
  Statement st(raw);
  if (!st) return true;  // an empty text does nothing
  if (static_cast<size_t>(sqlite3_bind_parameter_count(st.get())) != params.size()) {
    ZLOGE(kTag) << "statement parameter count differs from the values given";
    return false;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    if (!bindValue(st.get(), static_cast<int>(i + 1), params[i])) {
      ZLOGW(kTag) << "statement value could not be bound";
      return false;
    }
  }
  for (;;) {
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) {
      ZLOGW(kTag) << "statement failed: " << sqlite3_errmsg(db_);
      return false;
    }
    if (rows) {
      DbRow row = DbRow::object();
      int n = sqlite3_column_count(st.get());
      for (int i = 0; i < n; ++i) row[sqlite3_column_name(st.get(), i)] = columnValue(st.get(), i);
      rows->push_back(std::move(row));
    }
  }
}

bool DbConnection::exec(std::string_view sql) { return run(sql, {}, nullptr); }

int64_t DbConnection::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : -1; }

int DbConnection::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

std::string DbConnection::lastError() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }
