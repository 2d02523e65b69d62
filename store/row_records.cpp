/*
 * Converts SQLite column values into the typed optional fields of the row records and lists which
 * column fills which field. DbRecordReader matches the result's column names against fields() on
 * the first row, then for each row calls the dbReadField overload that fits the member's type. The
 * overloads go by the type of the stored value, not the column's declared type, because SQLite can
 * hold any type in most columns.
 */
#include "store/row_records.h"

#include <sqlite3.h>

#include <cmath>

namespace {
// A column value's bytes: a text or a blob (read as text, as the generic rows read it).
std::string_view bytesOf(sqlite3_value* v) {
  // The pointer is fetched before the size, so that the size counts the same bytes. The view
  // points into SQLite's memory and must be used or copied before the statement moves on.
  const void* p = sqlite3_value_blob(v);
  const int n = sqlite3_value_bytes(v);
  if (!p || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(n)};
}
}  // namespace

void dbReadField(const DbCursor& c, int column, DbIntField& out) {
  sqlite3_value* v = c.value(column);
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: out.reset(); return;
    case SQLITE_INTEGER: out = sqlite3_value_int64(v); return;
    // The fraction is dropped, so 3.9 reads as 3.
    case SQLITE_FLOAT: out = dbIntFromReal(sqlite3_value_double(v), 0); return;
    default: out = dbIntFromText(bytesOf(v), 0); return;
  }
}

void dbReadField(const DbCursor& c, int column, DbRealField& out) {
  sqlite3_value* v = c.value(column);
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: out.reset(); return;
    case SQLITE_INTEGER: out = static_cast<double>(sqlite3_value_int64(v)); return;
    case SQLITE_FLOAT: {
      const double r = sqlite3_value_double(v);
      // SQLite can store an infinity as a real; it becomes 0.0 here, so later sums stay finite.
      out = std::isfinite(r) ? r : 0.0;
      return;
    }
    default: out = dbSecondsFromText(bytesOf(v)); return;
  }
}

void dbReadField(const DbCursor& c, int column, DbTextField& out) {
  sqlite3_value* v = c.value(column);
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
    // Copies the bytes into the field's own string. An empty text gives an empty string, which
    // stays distinct from the none of a NULL.
    out.emplace(bytesOf(v));
  } else {
    out.reset();
  }
}

void dbReadField(const DbCursor& c, int column, DbDateField& out) {
  sqlite3_value* v = c.value(column);
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: out.reset(); return;
    // The number counts seconds from 1970-01-01, so 86400 reads as 1970-01-02.
    case SQLITE_INTEGER: out = dbDateFromSeconds(static_cast<double>(sqlite3_value_int64(v))); return;
    case SQLITE_FLOAT: out = dbDateFromSeconds(sqlite3_value_double(v)); return;
    default: out = dbDateFromSeconds(dbSecondsFromText(bytesOf(v))); return;
  }
}

const std::vector<DbRecordField<MsgRecord>>& MsgRecord::fields() {
  using R = MsgRecord;
  // DbRecordReader keeps pointers to these entries, so the list must stay unchanged once built.
  // Their order is free, but a name has to equal the result's column name exactly, or the field
  // silently stays none.
  static const std::vector<DbRecordField<R>> f{
      {"_id", &R::_id},         {"json", &R::json},         {"idx", &R::idx},
      {"content", &R::content}, {"type", &R::type},         {"read", &R::read},
      {"status", &R::status},   {"date", &R::date},         {"attachment", &R::attachment},
      {"attachpath", &R::attachpath}, {"memberid", &R::memberid}, {"pending", &R::pending},
      {"remote", &R::remote},   {"url", &R::url},           {"r1", &R::r1},
      {"r2", &R::r2},           {"r3", &R::r3}};
  return f;
}

const std::vector<DbRecordField<ZunaUserRecord>>& ZunaUserRecord::fields() {
  using R = ZunaUserRecord;
  static const std::vector<DbRecordField<R>> f{
      {"idx", &R::idx},           {"json", &R::json},         {"address", &R::address},
      {"nickname", &R::nickname}, {"time", &R::time},         {"profile", &R::profile},
      {"mood", &R::mood},         {"deleted", &R::deleted},   {"blocked", &R::blocked},
      {"possible", &R::possible}, {"joint", &R::joint},       {"groupid", &R::groupid},
      {"r1", &R::r1},             {"r2", &R::r2},             {"r3", &R::r3}};
  return f;
}

const std::vector<DbRecordField<GroupRecord>>& GroupRecord::fields() {
  using R = GroupRecord;
  static const std::vector<DbRecordField<R>> f{
      {"_id", &R::_id}, {"json", &R::json}, {"groupid", &R::groupid}, {"idx", &R::idx},
      {"name", &R::name}, {"r1", &R::r1}, {"r2", &R::r2}, {"r3", &R::r3}};
  return f;
}

const std::vector<DbRecordField<PaypalHistoryRecord>>& PaypalHistoryRecord::fields() {
  using R = PaypalHistoryRecord;
  static const std::vector<DbRecordField<R>> f{
      {"_id", &R::_id},   {"json", &R::json},   {"title", &R::title}, {"date", &R::date},
      {"amount", &R::amount}, {"status", &R::status}, {"payment_id", &R::payment_id},
      {"r1", &R::r1},     {"r2", &R::r2},       {"r3", &R::r3}};
  return f;
}

const std::vector<DbRecordField<CallingHistoryRecord>>& CallingHistoryRecord::fields() {
  using R = CallingHistoryRecord;
  // cost points to a DbRealField, which selects the overload that keeps fractions: 0.25 stays
  // 0.25, where an integer field would give 0.
  static const std::vector<DbRecordField<R>> f{
      {"_id", &R::_id},           {"json", &R::json},   {"phonenum", &R::phonenum},
      {"name", &R::name},         {"date", &R::date},   {"duration", &R::duration},
      {"cost", &R::cost},         {"status", &R::status}, {"r3", &R::r3}};
  return f;
}
