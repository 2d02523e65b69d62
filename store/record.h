// The record layer: turns a row class into its table and composes the statements on it, over
// the process's one store connection.
#pragma once

#include "store/row_records.h"
#include "store/value.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DbConnection;
class DbCursor;

enum class PropertyKind { Number, Text, Date };

struct RecordProperty {
  std::string name;
  PropertyKind kind;
};

struct RecordColumn {
  std::string name;
  PropertyKind kind;
  bool key = false;
  std::string definition;  // as it appears in the table statement
};

// A row class: its properties in declaration order and how its key column is made. Immutable
// after construction; the stores keep one static instance per class.
class RecordClass {
 public:
  RecordClass(std::string className, std::vector<RecordProperty> properties, bool autoIncrement,
              bool jsonColumn = true);

  const std::string& className() const { return className_; }
  // "table_" + the class name in lower case.
  const std::string& tableName() const { return tableName_; }
  const std::string& keyColumn() const { return keyColumn_; }
  const std::vector<RecordColumn>& columns() const { return columns_; }
  const RecordColumn* column(std::string_view name) const;

  // "CREATE TABLE IF NOT EXISTS <table> ( <columns> )"
  const std::string& tableStatement() const { return tableStatement_; }
  // "CREATE INDEX IF NOT EXISTS index_<table> ON <table> ( <key> )"
  const std::string& indexStatement() const { return indexStatement_; }
  // "SELECT COUNT(*) AS numrows FROM <table> WHERE <key> = ?"
  const std::string& keyCountStatement() const { return keyCountStatement_; }

  // Property name → column name: lower case, "." and "/" become "_"; a name ending in "_"
  // has no column (empty result).
  static std::string columnNameFor(std::string_view property);

 private:
  std::string className_;
  std::string tableName_;
  std::string keyColumn_;
  std::vector<RecordColumn> columns_;
  std::string tableStatement_;
  std::string indexStatement_;
  std::string keyCountStatement_;
};

struct RecordOrder {
  std::string column;
  bool ascending = true;
};

struct RecordQuery {
  DbFields conditions;                // column = value, joined by AND; null tests IS NULL
  std::optional<std::string> groupBy;
  std::vector<RecordOrder> orderBy;
  int limit = 0;                      // 0 or below: every matching row

  static RecordQuery where(DbFields conditions) {
    RecordQuery q;
    q.conditions = std::move(conditions);
    return q;
  }
  RecordQuery& orderedBy(std::string column, bool ascending) {
    orderBy.push_back({std::move(column), ascending});
    return *this;
  }
  RecordQuery& groupedBy(std::string column) {
    groupBy = std::move(column);
    return *this;
  }
  RecordQuery& limitedTo(int n) {
    limit = n;
    return *this;
  }
};

// The one store connection of the process: closed, or open on one file. Every operation runs
// synchronously on the store queue (asserted) and returns its empty result while nothing is
// open. Column names always come from a RecordClass: a name the class does not have fails
// the operation before any statement is composed; values are always bound as parameters.
class RecordStore {
 public:
  // Opens Library/AppDatabase/<fileName> (a name holding "/" is a full path). Opening the file
  // that is open keeps the connection but forgets which classes were prepared; opening another
  // file closes the current one first. False when the folder or the file cannot be opened.
  // The connection outlives close(): opening the same file again (while it is still the same
  // file on disk) takes it back with its prepared classes and statements.
  static bool open(const std::string& fileName);
  // Ends the current opening: nothing is open afterwards. The connection stays for the next
  // opening of the same file; closeConnection() closes it too.
  static void close();
  static void closeConnection();
  // Closes the connection and seals the stores of the current sandbox (at logout, before their
  // files go): no store file of it opens again in this process, through any accessor.
  static void seal();
  // True while a connection (open or kept after close) is on that store file.
  static bool hasConnectionOn(const std::string& fileName);
  // Opens |fileName| unless it is the open file already; logs "error open db" on failure.
  static bool ensureOpen(const std::string& fileName);
  static bool isOpen();
  // True when the connection is open on that store file.
  static bool isOpenOn(const std::string& fileName);
  static std::filesystem::path pathFor(const std::string& fileName);

  // The new row id, or -1. Columns not given take their declared defaults, except date columns,
  // which always get a date (1970-01-01 as a number when none is given). Given columns that an
  // older file's table lacks are left out.
  static int64_t insert(const RecordClass& cls, const DbFields& values);
  static bool update(const RecordClass& cls, const DbFields& values, const DbFields& conditions);
  static bool remove(const RecordClass& cls, const DbFields& conditions);
  // Typed rows: one record of the class's row type per matching row, in result order.
  template <class R>
  static std::vector<R> getRecords(const RecordClass& cls, const RecordQuery& query) {
    std::vector<R> out;
    if (!select(cls, query, DbRecordReader<R>(out))) return {};
    return out;
  }
  // Runs the get statement of |query| and hands each row to |onRow| while the statement is on
  // it; false when the statement cannot be composed or run.
  static bool select(const RecordClass& cls, const RecordQuery& query,
                     const std::function<void(const DbCursor&)>& onRow);
  static int64_t count(const RecordClass& cls, const DbFields& conditions);
  // count(cls, {{key column, key}}) by one statement composed with the class: for checks asked
  // once per shown row.
  static int64_t countByKey(const RecordClass& cls, int64_t key);
  // Runs a statement text written in store code on the class's prepared table.
  static bool run(const RecordClass& cls, std::string_view sql, const std::vector<DbValue>& params);
  // The same, with typed rows of the statement's result.
  template <class R>
  static bool runRecords(const RecordClass& cls, std::string_view sql, const std::vector<DbValue>& params,
                         std::vector<R>& out) {
    return query(cls, sql, params, DbRecordReader<R>(out));
  }
  // The same, handing each result row to |onRow| while the statement is on it.
  static bool query(const RecordClass& cls, std::string_view sql, const std::vector<DbValue>& params,
                    const std::function<void(const DbCursor&)>& onRow);

  // Opens a connection of its own on a store file for raw statements (the accessors of the
  // message and friends files), with the class's table and index made when missing.
  static bool openRaw(DbConnection& conn, const std::string& fileName, const RecordClass& cls);

  // The statement texts the operations compose (exposed for tests and for logs).
  static std::string insertStatement(const RecordClass& cls, const std::vector<std::string>& columns);
};

// What every store of one file shares: the process keeps one store object per file, getDB opens
// the file unless it is the open one already (closing any other), close ends the connection, and
// the store counts as open only while its own file is the open one.
template <class Store>
class RecordStoreFile {
 public:
  static Store& getDB() {
    RecordStore::ensureOpen(Store::kFileName);
    static Store store;
    return store;
  }
  static void close() { RecordStore::close(); }
  bool isOpen() const { return RecordStore::isOpenOn(Store::kFileName); }
};
