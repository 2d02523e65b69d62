// Typed rows of the store tables: one record per row class with a field per column, filled
// straight from the statement's columns.
#pragma once

#include "store/sqlite.h"
#include "store/value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A field holds none for NULL. A number read from a real is truncated, one read from a text
// is its whole-number value (0 when the text is no number); a real field (a number column that
// holds fractions) reads integers and reals as they are and a text by its numeric value (0
// unless the text is entirely a number); a text field holds text only (a number stored in a
// text column reads as none); a date is read by its numeric value (a text that is not entirely
// a number reads as 1970-01-01).
using DbIntField = std::optional<int64_t>;
using DbRealField = std::optional<double>;
using DbTextField = std::optional<std::string>;
using DbDateField = std::optional<DbDate>;

template <class R>
struct DbRecordField {
  const char* column;
  std::variant<DbIntField R::*, DbRealField R::*, DbTextField R::*, DbDateField R::*> member;
};

// One row of table_msgrecord ("MsgDB_1.4").
struct MsgRecord {
  DbIntField _id;
  DbTextField json;
  DbIntField idx;
  DbTextField content;
  DbIntField type;
  DbIntField read;
  DbIntField status;
  DbDateField date;
  DbIntField attachment;
  DbTextField attachpath;
  DbIntField memberid;
  DbIntField pending;
  DbTextField remote;
  DbTextField url;
  DbDateField r1;  // local creation time
  DbIntField r2;   // the sender's own id of a received message
  DbIntField r3;   // group id of a sent group message

  static const std::vector<DbRecordField<MsgRecord>>& fields();
};

// One row of table_zunauserrecord ("EVDB_1.0").
struct ZunaUserRecord {
  DbIntField idx;
  DbTextField json;
  DbTextField address;
  DbTextField nickname;
  DbDateField time;
  DbIntField profile;
  DbTextField mood;
  DbIntField deleted;
  DbIntField blocked;
  DbIntField possible;
  DbIntField joint;
  DbIntField groupid;
  DbIntField r1;  // security flag
  DbIntField r2;
  DbIntField r3;

  static const std::vector<DbRecordField<ZunaUserRecord>>& fields();
};

// One row of table_grouprecord ("GroupDB").
struct GroupRecord {
  DbIntField _id;
  DbTextField json;
  DbIntField groupid;
  DbIntField idx;
  DbTextField name;
  DbTextField r1;  // account name
  DbIntField r2;   // rank: 0 leads the group
  DbIntField r3;

  static const std::vector<DbRecordField<GroupRecord>>& fields();
};

// One row of table_paypalhistoryrecord ("PaypalHistoryDB_1.03").
struct PaypalHistoryRecord {
  DbIntField _id;
  DbTextField json;
  DbTextField title;
  DbDateField date;
  DbTextField amount;
  DbIntField status;  // 0 pending, 1 confirmed
  DbTextField payment_id;
  DbTextField r1;  // web payment-service pay key
  DbTextField r2;  // web payment-service application id
  DbIntField r3;

  static const std::vector<DbRecordField<PaypalHistoryRecord>>& fields();
};

// One row of table_callinghistoryrecord ("CallingHistoryDB_1.03").
struct CallingHistoryRecord {
  DbIntField _id;
  DbTextField json;
  DbTextField phonenum;  // as dialled; the localized "ConferenceCall" for a conference
  DbTextField name;
  DbDateField date;
  DbIntField duration;   // seconds of talk
  DbRealField cost;      // US dollars
  DbIntField status;
  DbIntField r3;

  friend bool operator==(const CallingHistoryRecord&, const CallingHistoryRecord&) = default;
  static const std::vector<DbRecordField<CallingHistoryRecord>>& fields();
};

// Reading one column into a field (the rules above).
void dbReadField(const DbCursor& c, int column, DbIntField& out);
void dbReadField(const DbCursor& c, int column, DbRealField& out);
void dbReadField(const DbCursor& c, int column, DbTextField& out);
void dbReadField(const DbCursor& c, int column, DbDateField& out);

// The row callback of DbConnection::query that appends one record per row to |out|. Columns
// are matched to fields by name once, on the first row; columns the record has no field for
// (and fields a table of an older layout lacks) are skipped.
template <class R>
class DbRecordReader {
 public:
  explicit DbRecordReader(std::vector<R>& out) : out_(&out) {}
  ~DbRecordReader() {
    if (statement_ != nullptr && !out_->empty()) lastCountOf(statement_) = {statement_, out_->size()};
  }
  DbRecordReader(const DbRecordReader& other) : out_(other.out_) {}
  DbRecordReader& operator=(const DbRecordReader&) = delete;

  void operator()(const DbCursor& c) {
    if (c.rowIndex() == 0) {
      bind(c);
      // Room for as many rows as the last run of the same statement gave (a screen reads the same
      // conversation again and again): the rows are not moved to ever larger fresh blocks on the
      // way, which costs more than reading them.
      statement_ = c.statement();
      const LastCount& known = lastCountOf(statement_);
      if (known.statement == statement_ && out_->capacity() < known.rows) out_->reserve(known.rows);
    }
    if (out_->size() == out_->capacity()) out_->reserve(out_->empty() ? 64 : out_->size() * 2);
    R& r = out_->emplace_back();
    for (const auto& bound : bound_) {
      const auto column = bound.first;
      std::visit([&](auto member) { dbReadField(c, column, r.*member); }, bound.second->member);
    }
  }

 private:
  void bind(const DbCursor& c) {
    bound_.clear();
    const auto& fields = R::fields();
    for (int i = 0; i < c.columnCount(); ++i) {
      std::string_view name = c.columnName(i);
      for (const auto& f : fields) {
        if (name == f.column) {
          bound_.emplace_back(i, &f);
          break;
        }
      }
    }
  }

  // Rows of the last run of a statement, by thread, in a small fixed table (a thread's storage
  // holds no heap memory that would outlive it).
  struct LastCount {
    const void* statement = nullptr;
    size_t rows = 0;
  };
  static LastCount& lastCountOf(const void* statement) {
    static thread_local std::array<LastCount, 32> counts{};
    return counts[(reinterpret_cast<uintptr_t>(statement) >> 4) % counts.size()];
  }

  std::vector<R>* out_;
  std::vector<std::pair<int, const DbRecordField<R>*>> bound_;
  const void* statement_ = nullptr;
};

// A record's column by name, for code that names columns rather than fields; the same
// conversions as the generic rows' helpers. An unknown column reads as missing.
template <class R>
const DbRecordField<R>* dbRecordField(std::string_view column) {
  for (const auto& f : R::fields()) {
    if (column == f.column) return &f;
  }
  return nullptr;
}

template <class R>
  requires requires { R::fields(); }
int64_t dbRowInt(const R& r, const char* column, int64_t fallback = 0) {
  const auto* f = dbRecordField<R>(column);
  if (!f) return fallback;
  return std::visit(
      [&](auto member) -> int64_t {
        const auto& v = r.*member;
        if (!v) return fallback;
        using T = std::decay_t<decltype(*v)>;
        if constexpr (std::is_same_v<T, int64_t>) {
          return *v;
        } else if constexpr (std::is_same_v<T, double>) {
          return dbIntFromReal(*v, fallback);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return dbIntFromText(*v, fallback);
        } else {
          return std::chrono::duration_cast<std::chrono::seconds>(v->time_since_epoch()).count();
        }
      },
      f->member);
}

template <class R>
  requires requires { R::fields(); }
std::optional<std::string> dbRowText(const R& r, const char* column) {
  const auto* f = dbRecordField<R>(column);
  if (!f) return std::nullopt;
  if (auto member = std::get_if<DbTextField R::*>(&f->member)) return r.**member;
  return std::nullopt;
}

template <class R>
  requires requires { R::fields(); }
bool dbRowHas(const R& r, const char* column) {
  const auto* f = dbRecordField<R>(column);
  if (!f) return false;
  return std::visit([&](auto member) { return (r.*member).has_value(); }, f->member);
}
