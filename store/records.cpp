/*
 * Describes the columns of the store tables as lists of property names and kinds, from which
 * RecordClass derives the table name and the table, index and key count statements. Each accessor
 * builds its RecordClass on the first call and returns that same instance afterwards, so the
 * reference stays good while the process runs. RecordStore takes the instance with its operations
 * and refuses column names that it does not have.
 */
#include "store/records.h"

namespace records {
namespace {
constexpr auto N = PropertyKind::Number;
constexpr auto T = PropertyKind::Text;
constexpr auto D = PropertyKind::Date;
}  // namespace

const RecordClass& msgRecord() {
  // Both D columns, date and r1, receive a date on insert even when the caller gives none, so an
  // unset one reads as 1970-01-01 and not as NULL.
  static const RecordClass cls("MsgRecord",
                               {{"_id", N}, {"idx", N}, {"content", T}, {"type", N}, {"read", N},
                                {"status", N}, {"date", D}, {"attachment", N}, {"attachpath", T},
                                {"memberid", N}, {"pending", N}, {"remote", T}, {"url", T},
                                {"r1", D}, {"r2", N}, {"r3", N}},
                               /*autoIncrement=*/true);
  return cls;
}

const RecordClass& zunaUserRecord() {
  // The kind of r1 differs by class: a number here, a date in msgRecord() and a text in
  // groupRecord().
  static const RecordClass cls("ZunaUserRecord",
                               {{"idx", N}, {"address", T}, {"nickname", T}, {"time", D},
                                {"profile", N}, {"mood", T}, {"deleted", N}, {"blocked", N},
                                {"possible", N}, {"joint", N}, {"groupid", N}, {"r1", N},
                                {"r2", N}, {"r3", N}},
                               /*autoIncrement=*/false);
  return cls;
}

const RecordClass& groupRecord() {
  static const RecordClass cls("GroupRecord",
                               {{"_id", N}, {"groupid", N}, {"idx", N}, {"name", T}, {"r1", T},
                                {"r2", N}, {"r3", N}},
                               /*autoIncrement=*/true);
  return cls;
}

const RecordClass& annouceRecord() {
  static const RecordClass cls("AnnouceRecord",
                               {{"_id", N}, {"idx", N}, {"date", D}, {"r1", T}, {"r2", N}, {"r3", N}},
                               /*autoIncrement=*/true);
  return cls;
}

const RecordClass& paypalHistoryRecord() {
  static const RecordClass cls("PaypalHistoryRecord",
                               {{"_id", N}, {"title", T}, {"date", D}, {"amount", T}, {"status", N},
                                {"payment_id", T}, {"r1", T}, {"r2", T}, {"r3", N}},
                               /*autoIncrement=*/true);
  return cls;
}

const RecordClass& callingHistoryRecord() {
  // cost is a number column that holds fractions; CallingHistoryRecord reads it through a real
  // field.
  static const RecordClass cls("CallingHistoryRecord",
                               {{"_id", N}, {"phonenum", T}, {"name", T}, {"date", D},
                                {"duration", N}, {"cost", N}, {"status", N}, {"r3", N}},
                               /*autoIncrement=*/true);
  return cls;
}

}  // namespace records
