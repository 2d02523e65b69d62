// Typed records read exactly what generic rows read from the same file: every column, NULLs,
// and the odd values an older or foreign writer may have left.
#include "store/calling_history_db.h"
#include "store/evdb.h"
#include "store/group_db.h"
#include "store/msg_db.h"
#include "store/paypal_history_db.h"
#include "store/records.h"
#include "store/row_records.h"
#include "store/tests/test_support.h"

#include "platform/clock.h"

#include <chrono>
#include <cstring>
#include <memory>

namespace {
using namespace std::chrono;

DbDate secondsAt(double secs) { return DbDate(duration_cast<system_clock::duration>(duration<double>(secs))); }

// Every field of |r| against the generic row of the same table row, by the generic helpers.
template <class R>
void expectSameAsGeneric(const R& r, const DbRow& g) {
  for (const auto& f : R::fields()) {
    SCOPED_TRACE(f.column);
    std::visit(
        [&](auto member) {
          const auto& v = r.*member;
          EXPECT_EQ(v.has_value(), dbRowHas(g, f.column));
          using T = std::decay_t<decltype(*v)>;
          if constexpr (std::is_same_v<T, int64_t>) {
            EXPECT_EQ(v.value_or(0), dbRowInt(g, f.column));
          } else if constexpr (std::is_same_v<T, double>) {
            EXPECT_EQ(v.value_or(0), dbSecondsFromValue(g[f.column]));
          } else if constexpr (std::is_same_v<T, std::string>) {
            EXPECT_EQ(v, dbRowText(g, f.column));
          } else {
            if (v) {
              EXPECT_EQ(*v, dbDateFromValue(g[f.column]));
            }
          }
        },
        f.member);
  }
}

class TypedRowsTest : public StoreTest {
 protected:
  template <class R>
  std::vector<R> typed(const char* file, const RecordClass& cls, const char* key) {
    std::vector<R> out;
    onQueue([&] {
      ASSERT_TRUE(RecordStore::open(file));
      out = RecordStore::getRecords<R>(cls, RecordQuery().orderedBy(key, true));
      RecordStore::close();
    });
    return out;
  }
  template <class R>
  void expectSame(const char* file, const RecordClass& cls, const char* key, size_t rows) {
    expectSameRows(rawQuery(file, "SELECT * FROM " + cls.tableName() + " ORDER BY " + key), typed<R>(file, cls, key),
                   rows);
  }
  template <class R>
  void expectSameRows(const DbRows& generic, const std::vector<R>& records, size_t rows) {
    ASSERT_EQ(generic.size(), rows);
    ASSERT_EQ(records.size(), rows);
    for (size_t i = 0; i < rows; ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      for (const auto& [column, value] : generic[i].items()) {
        EXPECT_NE(dbRecordField<R>(column), nullptr) << column << " has no field";
      }
      expectSameAsGeneric(records[i], generic[i]);
    }
  }
};

// Rows as writers may leave them: every column set, every column NULL, defaults only, and
// values of another kind than the column's (texts in number columns, reals, blobs, numbers in
// text columns, dates as numbers, as the default text and as no number at all).
TEST_F(TypedRowsTest, MessageRowsReadTheSameTypedAsGeneric) {
  onQueue([] {
    ASSERT_TRUE(RecordStore::open(MsgDB::kFileName));
    ASSERT_TRUE(RecordStore::run(records::msgRecord(), "SELECT 1", {}));  // makes the table
    RecordStore::close();
  });
  const char* rows[] = {
      "INSERT INTO table_msgrecord VALUES (1, '', 7, 'hello', 2, 1, 1, '1481760000.5', 2, 'p.jpg', 9, 3, "
      "'srv.amr', 'http://x/y', 1481760001, 44, 5)",
      "INSERT INTO table_msgrecord VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL, NULL, NULL)",
      "INSERT INTO table_msgrecord (idx) VALUES (7)",
      "INSERT INTO table_msgrecord (idx, content, type, read, status, date, attachment, memberid, pending, "
      "r1, r2, r3) VALUES ('12abc', 42, 3.9, -2.5, 1e300, 'soon', '  7', X'3132', '0x10', 'nan', '3.5e2', "
      "'-9')",
      "INSERT INTO table_msgrecord (idx, content, date, r1, url) VALUES (7, X'68690069', -86400, "
      "'1e99', 12.5)",
  };
  for (const char* sql : rows) rawExec(MsgDB::kFileName, sql);
  expectSame<MsgRecord>(MsgDB::kFileName, records::msgRecord(), "_id", 5);
  EXPECT_EQ(rawQuery(MsgDB::kFileName, "SELECT * FROM table_msgrecord").at(0).size(), MsgRecord::fields().size());

  // The same values, worked out by hand.
  auto r = typed<MsgRecord>(MsgDB::kFileName, records::msgRecord(), "_id");
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].date, secondsAt(1481760000.5));
  EXPECT_EQ(r[0].r1, secondsAt(1481760001));
  EXPECT_EQ(r[0].remote, "srv.amr");
  EXPECT_EQ(r[0].r2, 44);
  EXPECT_FALSE(r[1].idx || r[1].json || r[1].content || r[1].date || r[1].r2 || r[1].remote);
  EXPECT_EQ(r[2].json, "");
  EXPECT_EQ(r[2].content, "");
  EXPECT_EQ(r[2].type, 0);
  EXPECT_EQ(r[2].date, DbDate{});  // the 1970 default text
  EXPECT_EQ(r[3].idx, 0);          // no whole number
  EXPECT_EQ(r[3].content, "42");   // a number given to a text column is kept as text
  EXPECT_EQ(r[3].type, 3);         // a real is truncated
  EXPECT_EQ(r[3].read, -2);
  EXPECT_EQ(r[3].status, 0);       // beyond 64 bits
  EXPECT_EQ(r[3].date, DbDate{});  // "soon" is no number
  EXPECT_EQ(r[3].attachment, 7);   // blanks around a number
  EXPECT_EQ(r[3].memberid, 12);    // the blob "12"
  EXPECT_EQ(r[3].r1, DbDate{});    // "nan" is not finite
  EXPECT_EQ(r[3].r2, 350);
  EXPECT_EQ(r[3].r3, -9);
  EXPECT_EQ(r[4].content, std::string("hi\0i", 4));  // a blob with a NUL reads whole
  EXPECT_EQ(r[4].date, secondsAt(-86400));
  EXPECT_EQ(r[4].r1, DbDate{});    // beyond what a date holds
  EXPECT_EQ(r[4].url, "12.5");
}

TEST_F(TypedRowsTest, FriendAndMemberRowsReadTheSameTypedAsGeneric) {
  auto& db = DBManager::sharedService();
  ASSERT_TRUE(db.evdbm_insertAddressNickname(5, "acc", "nick"));
  ASSERT_TRUE(db.evdbm_insertGroupNickname(25, "Climbers"));
  rawExec(EVDB::kFileName, "INSERT INTO table_zunauserrecord (idx, address, nickname, time, profile, mood, r1) "
                           "VALUES (6, NULL, 'x', NULL, '4.7', 17, 'yes')");
  expectSame<ZunaUserRecord>(EVDB::kFileName, records::zunaUserRecord(), "idx", 3);
  auto six = db.evdbm_getUser(6);
  ASSERT_TRUE(six.has_value());
  EXPECT_FALSE(six->address.has_value());
  EXPECT_FALSE(six->time.has_value());
  EXPECT_EQ(six->profile, 4);
  EXPECT_EQ(six->mood, "17");
  EXPECT_EQ(six->r1, 0);
  EXPECT_EQ(six->possible, 0);

  ASSERT_GT(db.groupDB_insertIdxWithNameRankUsername(25, 5, "nick", 0, "acc"), 0);
  ASSERT_GT(db.groupDB_insertIdxWithNameRankUsername(25, 6, "x", std::nullopt, std::nullopt), 0);
  expectSame<GroupRecord>("GroupDB", records::groupRecord(), "_id", 2);
  auto lead = db.groupDB_getLeadForGroupID(25);
  ASSERT_NE(lead, nullptr);
  EXPECT_EQ(lead->idx, 5);
  EXPECT_EQ(lead->leader, 0);
  EXPECT_EQ(lead->address, "acc");
  auto member = db.groupDB_getZunaUserGroupID(6, 25);
  ASSERT_NE(member, nullptr);
  EXPECT_FALSE(member->leader.has_value());
  EXPECT_FALSE(member->address.has_value());
}

// The paid-call log and the payment history read by their stores' fetches, beside the generic
// rows of the same statements on the same file: rows as the stores write them, every column
// NULL, defaults only, and values of another kind than the column's (a cost as text, as no
// number, as a whole number and far beyond a cent; durations as reals and texts; numbers in
// text columns; dates as numbers and as no number).
TEST_F(TypedRowsTest, CallAndPaymentRowsReadTheSameTypedAsGeneric) {
  auto clock = std::make_shared<platform::ManualClock>();
  clock->setWall(secondsAt(1.7e9));
  platform::Clock::setCurrent(clock);
  int64_t called = 0;
  onQueue([&] {
    auto& h = CallingHistoryDB::getDB();
    called = h.insert("+447700900123");
    ASSERT_TRUE(h.updateWithNameWithCostRowid(95, "Office", 0.006, static_cast<int32_t>(called)));
    CallingHistoryDB::close();
    auto& p = PaypalHistoryDB::getDB();
    ASSERT_GT(p.insertStorePayment("4.99", "500 minutes", "IAP-1001-4.99-5F5E1000", "cmVjZWlwdA=="), 0);
    clock->advance(std::chrono::seconds(1));
    ASSERT_GT(p.insertAdaptive("9.99", "1000 minutes", "AP-12345678901", "APP-80W284485P519543T"), 0);
    PaypalHistoryDB::close();
  });
  platform::Clock::setCurrent(nullptr);
  const char* calls[] = {
      "INSERT INTO table_callinghistoryrecord VALUES (NULL, NULL, NULL, NULL, '1481760003', NULL, NULL, NULL, NULL)",
      "INSERT INTO table_callinghistoryrecord (date) VALUES ('1481760004')",
      "INSERT INTO table_callinghistoryrecord (phonenum, name, date, duration, cost, status, r3) VALUES "
      "('+447700900123', 12, 1481760005.25, 3.9, '0.25', '7', 'x')",
      "INSERT INTO table_callinghistoryrecord (phonenum, date, duration, cost) VALUES ('+1', '1481760006', "
      "'12abc', 'cheap')",
      "INSERT INTO table_callinghistoryrecord (phonenum, date, duration, cost) VALUES ('+1', 1481760007, "
      "X'3630', 2)",
      "INSERT INTO table_callinghistoryrecord (phonenum, date, cost) VALUES ('+1', 'soon', 1e300)",
  };
  for (const char* sql : calls) rawExec(CallingHistoryDB::kFileName, sql);
  const char* payments[] = {
      "INSERT INTO table_paypalhistoryrecord VALUES (NULL, NULL, NULL, '1481760003', NULL, NULL, NULL, NULL, NULL, "
      "NULL)",
      "INSERT INTO table_paypalhistoryrecord (date, status) VALUES ('1481760004', 0)",
      "INSERT INTO table_paypalhistoryrecord (title, date, amount, status, payment_id, r1, r2, r3) VALUES "
      "(5, 1481760005.5, 4.99, '0', 123456789012, NULL, X'6162', 2.5)",
  };
  for (const char* sql : payments) rawExec(PaypalHistoryDB::kFileName, sql);

  std::vector<CallingHistoryRecord> history, ofNumber, ofNone;
  std::vector<PaypalHistoryRecord> paid, pending;
  onQueue([&] {
    auto& h = CallingHistoryDB::getDB();
    history = h.fetchHistory();
    ofNumber = h.fetchByNumber("+1");
    ofNone = h.fetchByNumber("+999");
    CallingHistoryDB::close();
    auto& p = PaypalHistoryDB::getDB();
    paid = p.fetchHistory();
    pending = p.fetchPendingPayment();
    PaypalHistoryDB::close();
  });
  const std::string byDate = " ORDER BY CAST(date AS REAL) DESC";
  {
    SCOPED_TRACE("fetchHistory");
    expectSameRows(rawQuery(CallingHistoryDB::kFileName, "SELECT * FROM table_callinghistoryrecord" + byDate + " LIMIT 30"),
                   history, 7);
  }
  {
    SCOPED_TRACE("fetchByNumber");
    expectSameRows(rawQuery(CallingHistoryDB::kFileName,
                            "SELECT * FROM table_callinghistoryrecord WHERE phonenum = ?" + byDate, {"+1"}),
                   ofNumber, 3);
    EXPECT_TRUE(ofNone.empty());
  }
  {
    SCOPED_TRACE("PaypalHistoryDB::fetchHistory");
    expectSameRows(rawQuery(PaypalHistoryDB::kFileName, "SELECT * FROM table_paypalhistoryrecord" + byDate), paid, 5);
  }
  {
    SCOPED_TRACE("fetchPendingPayment");
    expectSameRows(rawQuery(PaypalHistoryDB::kFileName, "SELECT * FROM table_paypalhistoryrecord WHERE status = ?" + byDate,
                            {0}),
                   pending, 4);
  }
  EXPECT_EQ(rawQuery(CallingHistoryDB::kFileName, "SELECT * FROM table_callinghistoryrecord").at(0).size(),
            CallingHistoryRecord::fields().size());
  EXPECT_EQ(rawQuery(PaypalHistoryDB::kFileName, "SELECT * FROM table_paypalhistoryrecord").at(0).size(),
            PaypalHistoryRecord::fields().size());

  // The same values, worked out by hand. The store's own row is the newest (written now).
  ASSERT_EQ(history.size(), 7u);
  EXPECT_EQ(history[0]._id, called);
  EXPECT_EQ(history[0].name, "Office");
  EXPECT_EQ(history[0].duration, 95);
  EXPECT_EQ(history[0].cost, 0.006);
  EXPECT_EQ(history[0].status, 0);
  EXPECT_EQ(history[0].json, "");
  EXPECT_EQ(history[0].date, secondsAt(1.7e9));
  // Then 1481760007, ... 1481760003, and "soon" (no number, 1970) last.
  EXPECT_EQ(history[1].cost, 2.0);
  EXPECT_EQ(history[1].duration, 60);  // the blob "60"
  EXPECT_EQ(history[2].cost, 0.0);     // "cheap" is no number
  EXPECT_EQ(history[2].duration, 0);   // "12abc" is no whole number
  EXPECT_EQ(history[3].phonenum, "+447700900123");
  EXPECT_EQ(history[3].name, "12");  // a number given to a text column is kept as text
  EXPECT_EQ(history[3].date, secondsAt(1481760005.25));
  EXPECT_EQ(history[3].duration, 3);  // a real is truncated
  EXPECT_EQ(history[3].cost, 0.25);   // a numeric text in the number column is stored as the real
  EXPECT_EQ(history[3].status, 7);
  EXPECT_EQ(history[3].r3, 0);        // "x" is no number
  EXPECT_EQ(history[4].phonenum, "");
  EXPECT_EQ(history[4].cost, 0.0);
  EXPECT_EQ(history[4].date, secondsAt(1481760004));
  EXPECT_FALSE(history[5].json || history[5].phonenum || history[5].name || history[5].duration ||
               history[5].cost || history[5].status || history[5].r3);
  EXPECT_EQ(history[5].date, secondsAt(1481760003));
  EXPECT_EQ(history[6].cost, 1e300);
  EXPECT_EQ(history[6].date, DbDate{});

  ASSERT_EQ(paid.size(), 5u);
  EXPECT_EQ(paid[0].title, "1000 minutes");  // the two written now, the later first
  EXPECT_EQ(paid[0].r1, "AP-12345678901");
  EXPECT_EQ(paid[0].payment_id, "");
  EXPECT_EQ(paid[1].r2, "cmVjZWlwdA==");
  EXPECT_EQ(paid[1].payment_id, "IAP-1001-4.99-5F5E1000");
  EXPECT_EQ(paid[2].title, "5");
  EXPECT_EQ(paid[2].amount, "4.99");
  EXPECT_EQ(paid[2].payment_id, "123456789012");
  EXPECT_EQ(paid[2].status, 0);
  EXPECT_FALSE(paid[2].r1.has_value());
  EXPECT_EQ(paid[2].r2, "ab");
  EXPECT_EQ(paid[2].r3, 2);
  EXPECT_FALSE(paid[4].status.has_value());
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(pending[3].date, secondsAt(1481760004));
}

// A table of an older layout: the fields of the columns it lacks stay none, the others read.
TEST_F(TypedRowsTest, ColumnsAnOlderTableLacksReadAsNone) {
  rawExec(MsgDB::kFileName,
          "CREATE TABLE table_msgrecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, json TEXT DEFAULT '', "
          "idx INTEGER DEFAULT '0', content TEXT DEFAULT '', type INTEGER DEFAULT '0' )");
  rawExec(MsgDB::kFileName, "INSERT INTO table_msgrecord (idx, content, type) VALUES (3, 'old', 1)");
  expectSame<MsgRecord>(MsgDB::kFileName, records::msgRecord(), "_id", 1);
  auto rows = DBManager::sharedService().msgDB_fetchAllWithLimit(3, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].content, "old");
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_FALSE(rows[0].status || rows[0].date || rows[0].remote || rows[0].r3);
}

// The by-name helpers on a record give what they give on the generic row of the same values.
TEST_F(TypedRowsTest, ColumnsByNameOnARecord) {
  MsgRecord r;
  r.idx = 7;
  r.content = "12";
  r.date = secondsAt(100.75);
  EXPECT_EQ(dbRowInt(r, "idx"), 7);
  EXPECT_EQ(dbRowInt(r, "content"), 12);
  EXPECT_EQ(dbRowInt(r, "date"), 100);
  EXPECT_EQ(dbRowInt(r, "status", -1), -1);   // NULL
  EXPECT_EQ(dbRowInt(r, "nosuch", -3), -3);
  EXPECT_EQ(dbRowText(r, "content"), "12");
  EXPECT_EQ(dbRowText(r, "idx"), std::nullopt);
  EXPECT_TRUE(dbRowHas(r, "date"));
  EXPECT_FALSE(dbRowHas(r, "remote"));
  EXPECT_FALSE(dbRowHas(r, "nosuch"));
}
}  // namespace
