#include "store/row_records.h"

#include <cmath>

void dbReadField(const DbCursor& c, int column, DbIntField& out) {
  switch (c.type(column)) {
    case DbCursor::Type::Null: out.reset(); return;
    case DbCursor::Type::Integer: out = c.integer(column); return;
    case DbCursor::Type::Real: out = dbIntFromReal(c.real(column), 0); return;
    case DbCursor::Type::Text: out = dbIntFromText(c.text(column), 0); return;
  }
}

void dbReadField(const DbCursor& c, int column, DbRealField& out) {
  switch (c.type(column)) {
    case DbCursor::Type::Null: out.reset(); return;
    case DbCursor::Type::Integer: out = static_cast<double>(c.integer(column)); return;
    case DbCursor::Type::Real: {
      const double v = c.real(column);
      out = std::isfinite(v) ? v : 0.0;
      return;
    }
    case DbCursor::Type::Text: out = dbSecondsFromText(c.text(column)); return;
  }
}

void dbReadField(const DbCursor& c, int column, DbTextField& out) {
  if (c.type(column) == DbCursor::Type::Text) {
    out.emplace(c.text(column));
  } else {
    out.reset();
  }
}

void dbReadField(const DbCursor& c, int column, DbDateField& out) {
  switch (c.type(column)) {
    case DbCursor::Type::Null: out.reset(); return;
    case DbCursor::Type::Integer: out = dbDateFromSeconds(static_cast<double>(c.integer(column))); return;
    case DbCursor::Type::Real: out = dbDateFromSeconds(c.real(column)); return;
    case DbCursor::Type::Text: out = dbDateFromSeconds(dbSecondsFromText(c.text(column))); return;
  }
}

const std::vector<DbRecordField<MsgRecord>>& MsgRecord::fields() {
  using R = MsgRecord;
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
  static const std::vector<DbRecordField<R>> f{
      {"_id", &R::_id},           {"json", &R::json},   {"phonenum", &R::phonenum},
      {"name", &R::name},         {"date", &R::date},   {"duration", &R::duration},
      {"cost", &R::cost},         {"status", &R::status}, {"r3", &R::r3}};
  return f;
}
