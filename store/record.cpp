#include "store/record.h"

#include "store/queue.h"
#include "store/sqlite.h"
#include "platform/log.h"
#include "platform/paths.h"

#include <cassert>
#include <map>
#include <mutex>
#include <set>

namespace {
constexpr const char* kTag = "DB";
constexpr const char* kDateDefault = "1970-01-01 00:00:00 +0000";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// The process's one connection and what it knows about the prepared classes. The connection
// stays open while its file stays current: closing the store parks it, and the next opening of
// the same file takes it back with its prepared classes and statements. Another file, or the
// same name now naming another file on disk, closes it first.
struct StoreState {
  std::mutex mu;  // the queue is the owner; the lock only keeps stray readers of the state safe
  DbConnection conn;
  std::string fileName;  // the current file; empty while the store is closed
  // Prepared classes of this connection → the columns their table has in the file.
  std::map<const RecordClass*, std::set<std::string>> prepared;
  // The sandbox whose stores were sealed (at logout): no store file of it opens again.
  std::filesystem::path sealedRoot;
};

StoreState& state() {
  static StoreState* s = new StoreState();
  return *s;
}

// The folders of a store file: the sandbox's own (its root private) for a bare file name, else
// the file's folder.
std::function<void()> makeStoreFolders(const std::string& fileName) {
  if (fileName.find('/') != std::string::npos) return {};
  return [] { platform::Paths::appDatabase(); };
}

void checkOwner() {
  assert(dbOnStoreQueue() && "store work runs only on the store queue");
}

// The one way a store file opens: refused once the sandbox's stores are sealed, so that a late
// read after a logout never makes the emptied files again. The caller holds |s.mu|.
bool openStoreFile(StoreState& s, DbConnection& conn, const std::string& fileName, bool& reused) {
  reused = false;
  if (!s.sealedRoot.empty() && s.sealedRoot == platform::Paths::rootLocation()) {
    ZLOGW(kTag) << "store " << fileName << " is sealed: not opened";
    conn.close();
    return false;
  }
  return conn.open(RecordStore::pathFor(fileName), &reused, makeStoreFolders(fileName));
}

// Prepares |cls| once per opening; returns the columns its table has, or null on failure.
const std::set<std::string>* prepare(StoreState& s, const RecordClass& cls) {
  if (!s.conn.isOpen()) return nullptr;
  if (auto it = s.prepared.find(&cls); it != s.prepared.end()) return &it->second;
  if (!s.conn.exec(cls.tableStatement())) return nullptr;
  if (!s.conn.exec(cls.indexStatement())) return nullptr;
  std::set<std::string> existing;
  // The table name comes from the class, never from outside.
  if (!s.conn.query("PRAGMA table_info(" + cls.tableName() + ")", {}, [&](const DbCursor& c) {
        for (int i = 0; i < c.columnCount(); ++i) {
          if (std::string_view(c.columnName(i)) == "name" && c.type(i) == DbCursor::Type::Text) {
            existing.insert(lower(c.text(i)));
          }
        }
      })) {
    return nullptr;
  }
  return &s.prepared.emplace(&cls, std::move(existing)).first->second;
}

// Appends " WHERE a = ? AND b IS NULL" and its values. False when a column is unknown.
bool appendConditions(const RecordClass& cls, const std::set<std::string>& existing,
                      const DbFields& conditions, std::string& sql, std::vector<DbValue>& params) {
  if (conditions.empty()) return true;
  std::vector<std::string> terms;
  for (const auto& [name, value] : conditions) {
    const RecordColumn* col = cls.column(name);
    if (!col) {
      ZLOGE(kTag) << "condition on a column that " << cls.className() << " does not have";
      return false;
    }
    if (!existing.count(col->name)) {
      ZLOGW(kTag) << "condition on column " << col->name << " missing from the stored table";
      return false;
    }
    if (value.is_null()) {
      terms.push_back(col->name + " IS NULL");
    } else {
      terms.push_back(col->name + " = ?");
      params.push_back(value);
    }
  }
  sql += " WHERE " + join(terms, " AND ");
  return true;
}
}  // namespace

// ---- RecordClass ----

std::string RecordClass::columnNameFor(std::string_view property) {
  if (property.empty() || property.back() == '_') return {};
  std::string out = lower(property);
  for (char& c : out) {
    if (c == '.' || c == '/') c = '_';
  }
  return out;
}

RecordClass::RecordClass(std::string className, std::vector<RecordProperty> properties,
                         bool autoIncrement, bool jsonColumn)
    : className_(std::move(className)), tableName_("table_" + lower(className_)) {
  // The key: the first number property in declaration order.
  size_t keyIndex = properties.size();
  for (size_t i = 0; i < properties.size(); ++i) {
    if (properties[i].kind == PropertyKind::Number && !columnNameFor(properties[i].name).empty()) {
      keyIndex = i;
      break;
    }
  }
  assert(keyIndex < properties.size() && "a row class needs a number property for its key");
  if (keyIndex < properties.size()) {
    keyColumn_ = columnNameFor(properties[keyIndex].name);
    std::string def = keyColumn_ + " INTEGER PRIMARY KEY";
    if (autoIncrement) def += " AUTOINCREMENT";
    columns_.push_back({keyColumn_, PropertyKind::Number, true, def});
  }
  if (jsonColumn) columns_.push_back({"json", PropertyKind::Text, false, "json TEXT DEFAULT ''"});
  for (size_t i = 0; i < properties.size(); ++i) {
    if (i == keyIndex) continue;
    std::string name = columnNameFor(properties[i].name);
    if (name.empty() || column(name)) continue;
    std::string def;
    switch (properties[i].kind) {
      case PropertyKind::Number: def = name + " INTEGER DEFAULT '0'"; break;
      case PropertyKind::Text: def = name + " TEXT DEFAULT ''"; break;
      case PropertyKind::Date: def = name + " TEXT DEFAULT '" + kDateDefault + "'"; break;
    }
    columns_.push_back({name, properties[i].kind, false, def});
  }
  std::vector<std::string> defs;
  for (const auto& c : columns_) defs.push_back(c.definition);
  tableStatement_ = "CREATE TABLE IF NOT EXISTS " + tableName_ + " ( " + join(defs, ", ") + " )";
  indexStatement_ = "CREATE INDEX IF NOT EXISTS index_" + tableName_ + " ON " + tableName_ + " ( " +
                    keyColumn_ + " )";
  keyCountStatement_ = "SELECT COUNT(*) AS numrows FROM " + tableName_ + " WHERE " + keyColumn_ + " = ?";
}

const RecordColumn* RecordClass::column(std::string_view name) const {
  for (const auto& c : columns_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// ---- RecordStore ----

std::filesystem::path RecordStore::pathFor(const std::string& fileName) {
  if (fileName.find('/') != std::string::npos) return std::filesystem::path(fileName);
  // Every open of a store file asks for its path, so the last answer is kept. Finding it touches
  // no disk: the folders are made (the root with its private mode) when a new handle opens, by
  // makeStoreFolders.
  struct Last {
    std::mutex mu;
    std::filesystem::path root;
    std::string fileName;
    std::filesystem::path path;
  };
  static Last* last = new Last();  // never destroyed: store work may run during exit
  std::filesystem::path root = platform::Paths::rootLocation();
  std::lock_guard lock(last->mu);
  if (last->path.empty() || root.native() != last->root.native() || fileName != last->fileName) {
    last->path = root / "Library" / "AppDatabase" / fileName;
    last->root = std::move(root);
    last->fileName = fileName;
  }
  return last->path;
}

bool RecordStore::open(const std::string& fileName) {
  checkOwner();
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (s.conn.isOpen() && s.fileName == fileName) {
    // Opening the current file again: same connection, classes prepared anew.
    s.prepared.clear();
    return true;
  }
  s.fileName.clear();
  s.conn.park();
  if (fileName.empty()) return false;
  bool reused = false;
  bool ok = openStoreFile(s, s.conn, fileName, reused);
  if (!reused) s.prepared.clear();
  if (!ok) return false;
  s.fileName = fileName;
  return true;
}

bool RecordStore::ensureOpen(const std::string& fileName) {
  if (isOpenOn(fileName)) return true;
  if (open(fileName)) return true;
  ZLOGE(kTag) << "error open db";
  return false;
}

bool RecordStore::openRaw(DbConnection& conn, const std::string& fileName, const RecordClass& cls) {
  checkOwner();
  bool reused = false;
  auto& s = state();
  std::unique_lock lock(s.mu);
  if (!openStoreFile(s, conn, fileName, reused)) return false;
  lock.unlock();
  if (reused) return true;  // this handle made the table and index when it opened
  if (!conn.exec(cls.tableStatement()) || !conn.exec(cls.indexStatement())) {
    conn.close();
    return false;
  }
  return true;
}

void RecordStore::close() {
  checkOwner();
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.conn.park();
  s.fileName.clear();
}

void RecordStore::closeConnection() {
  checkOwner();
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.prepared.clear();
  s.conn.close();
  s.fileName.clear();
}

void RecordStore::seal() {
  closeConnection();
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sealedRoot = platform::Paths::rootLocation();
}

bool RecordStore::hasConnectionOn(const std::string& fileName) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return !fileName.empty() && s.conn.hasHandleOn(pathFor(fileName));
}

bool RecordStore::isOpen() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.conn.isOpen();
}

bool RecordStore::isOpenOn(const std::string& fileName) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.conn.isOpen() && s.fileName == fileName;
}

std::string RecordStore::insertStatement(const RecordClass& cls, const std::vector<std::string>& columns) {
  if (columns.empty()) return "INSERT INTO " + cls.tableName() + " DEFAULT VALUES";
  std::vector<std::string> marks(columns.size(), "?");
  return "INSERT INTO " + cls.tableName() + " (" + join(columns, ", ") + ") VALUES (" +
         join(marks, ", ") + ")";
}

int64_t RecordStore::insert(const RecordClass& cls, const DbFields& values) {
  checkOwner();
  auto& s = state();
  std::lock_guard lock(s.mu);
  const auto* existing = prepare(s, cls);
  if (!existing) return -1;
  std::vector<std::string> names;
  std::vector<DbValue> params;
  for (const auto& [name, value] : values) {
    const RecordColumn* col = cls.column(name);
    if (!col) {
      ZLOGE(kTag) << "insert into a column that " << cls.className() << " does not have";
      return -1;
    }
    if (!existing->count(col->name)) continue;  // an older table without this column
    names.push_back(col->name);
    params.push_back(value);
  }
  // A date column always gets a date, so that no row carries the 1970 text default.
  for (const auto& col : cls.columns()) {
    if (col.kind != PropertyKind::Date || !existing->count(col.name)) continue;
    bool given = false;
    for (const auto& n : names) given = given || n == col.name;
    if (!given) {
      names.push_back(col.name);
      params.push_back(dbDateValue(DbDate{}));
    }
  }
  if (!s.conn.run(insertStatement(cls, names), params)) return -1;
  return s.conn.lastInsertRowId();
}

bool RecordStore::update(const RecordClass& cls, const DbFields& values, const DbFields& conditions) {
  checkOwner();
  auto& s = state();
  std::lock_guard lock(s.mu);
  const auto* existing = prepare(s, cls);
  if (!existing) return false;
  std::vector<std::string> sets;
  std::vector<DbValue> params;
  for (const auto& [name, value] : values) {
    const RecordColumn* col = cls.column(name);
    if (!col) {
      ZLOGE(kTag) << "update of a column that " << cls.className() << " does not have";
      return false;
    }
    if (!existing->count(col->name)) continue;
    sets.push_back(col->name + " = ?");
    params.push_back(value);
  }
  if (sets.empty()) return true;
  std::string sql = "UPDATE " + cls.tableName() + " SET " + join(sets, ", ");
  if (!appendConditions(cls, *existing, conditions, sql, params)) return false;
  return s.conn.run(sql, params);
}

bool RecordStore::remove(const RecordClass& cls, const DbFields& conditions) {
  checkOwner();
  auto& s = state();
  std::lock_guard lock(s.mu);
  const auto* existing = prepare(s, cls);
  if (!existing) return false;
  std::string sql = "DELETE FROM " + cls.tableName();
  std::vector<DbValue> params;
  if (!appendConditions(cls, *existing, conditions, sql, params)) return false;
  return s.conn.run(sql, params);
}

bool RecordStore::select(const RecordClass& cls, const RecordQuery& query,
                         const std::function<void(const DbCursor&)>& onRow) {
  checkOwner();
  auto& s = state();
  std::lock_guard lock(s.mu);
  const auto* existing = prepare(s, cls);
  if (!existing) return false;
  std::string sql = "SELECT * FROM " + cls.tableName();
  std::vector<DbValue> params;
  if (!appendConditions(cls, *existing, query.conditions, sql, params)) return false;
  auto known = [&](const std::string& name) -> const RecordColumn* {
    const RecordColumn* col = cls.column(name);
    if (!col || !existing->count(col->name)) {
      ZLOGE(kTag) << "grouping or ordering by a column the table does not have";
      return nullptr;
    }
    return col;
  };
  if (query.groupBy) {
    const RecordColumn* col = known(*query.groupBy);
    if (!col) return false;
    sql += " GROUP BY " + col->name;
  }
  if (!query.orderBy.empty()) {
    std::vector<std::string> terms;
    for (const auto& o : query.orderBy) {
      const RecordColumn* col = known(o.column);
      if (!col) return false;
      // Dates are numbers kept as text: order them by their value, not by their characters.
      std::string term = col->kind == PropertyKind::Date ? "CAST(" + col->name + " AS REAL)" : col->name;
      terms.push_back(term + (o.ascending ? " ASC" : " DESC"));
    }
    sql += " ORDER BY " + join(terms, ", ");
  }
  if (query.limit > 0) sql += " LIMIT " + std::to_string(query.limit);
  return s.conn.query(sql, params, onRow);
}

int64_t RecordStore::count(const RecordClass& cls, const DbFields& conditions) {
  checkOwner();
  auto& s = state();
  std::lock_guard lock(s.mu);
  const auto* existing = prepare(s, cls);
  if (!existing) return 0;
  std::string sql = "SELECT COUNT(*) AS numrows FROM " + cls.tableName();
  std::vector<DbValue> params;
  if (!appendConditions(cls, *existing, conditions, sql, params)) return 0;
  int64_t n = 0;
  if (!s.conn.query(sql, params, [&](const DbCursor& c) { n = c.integer(0); })) return 0;
  return n;
}

int64_t RecordStore::countByKey(const RecordClass& cls, int64_t key) {
  checkOwner();
  auto& s = state();
  std::lock_guard lock(s.mu);
  // A prepared class has its index on the key column, so the stored table has that column.
  if (!prepare(s, cls)) return 0;
  int64_t n = 0;
  if (!s.conn.query(cls.keyCountStatement(), {DbValue(key)}, [&](const DbCursor& c) { n = c.integer(0); })) return 0;
  return n;
}

bool RecordStore::run(const RecordClass& cls, std::string_view sql, const std::vector<DbValue>& params) {
  return query(cls, sql, params, {});
}

bool RecordStore::query(const RecordClass& cls, std::string_view sql, const std::vector<DbValue>& params,
                        const std::function<void(const DbCursor&)>& onRow) {
  checkOwner();
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (!prepare(s, cls)) return false;
  return s.conn.query(sql, params, onRow);
}
