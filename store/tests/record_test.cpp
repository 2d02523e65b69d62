// The record layer: exact table texts per store file, the one-connection rule, statement safety.
#include "store/annouce_db.h"
#include "store/calling_history_db.h"
#include "store/evdb.h"
#include "store/group_db.h"
#include "store/msg_db.h"
#include "store/records.h"
#include "store/tests/test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

namespace {

// One store file with the texts SQLite must hold for it. The table and index strings are compared
// character for character with the sql column of sqlite_master, so a changed space, default or
// column order fails the case.
struct SchemaCase {
  const char* file;
  std::function<void()> touch;  // one record operation, so that the table is prepared
  const char* table;
  const char* index;
};

TEST_F(StoreTest, EachStoreFileGetsItsExactTableAndIndexTexts) {
  // The file names carry their version suffix where they have one, because the name given here is
  // also the name looked for on disk.
  const std::vector<SchemaCase> cases = {
      {"MsgDB_1.4", [] { MsgDB::getDB().fetchCount(1); },
       "CREATE TABLE table_msgrecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, json TEXT DEFAULT '', "
       "idx INTEGER DEFAULT '0', content TEXT DEFAULT '', type INTEGER DEFAULT '0', read INTEGER DEFAULT '0', "
       "status INTEGER DEFAULT '0', date TEXT DEFAULT '1970-01-01 00:00:00 +0000', attachment INTEGER "
       "DEFAULT '0', attachpath TEXT DEFAULT '', memberid INTEGER DEFAULT '0', pending INTEGER DEFAULT '0', "
       "remote TEXT DEFAULT '', url TEXT DEFAULT '', r1 TEXT DEFAULT '1970-01-01 00:00:00 +0000', "
       "r2 INTEGER DEFAULT '0', r3 INTEGER DEFAULT '0' )",
       "CREATE INDEX index_table_msgrecord ON table_msgrecord ( _id )"},
      {"EVDB_1.0", [] { EVDB::getDB().isFriend(1); },
       "CREATE TABLE table_zunauserrecord ( idx INTEGER PRIMARY KEY, json TEXT DEFAULT '', address TEXT "
       "DEFAULT '', nickname TEXT DEFAULT '', time TEXT DEFAULT '1970-01-01 00:00:00 +0000', profile INTEGER "
       "DEFAULT '0', mood TEXT DEFAULT '', deleted INTEGER DEFAULT '0', blocked INTEGER DEFAULT '0', "
       "possible INTEGER DEFAULT '0', joint INTEGER DEFAULT '0', groupid INTEGER DEFAULT '0', r1 INTEGER "
       "DEFAULT '0', r2 INTEGER DEFAULT '0', r3 INTEGER DEFAULT '0' )",
       "CREATE INDEX index_table_zunauserrecord ON table_zunauserrecord ( idx )"},
      {"GroupDB", [] { GroupDB::getDB().getGroupCount(); },
       "CREATE TABLE table_grouprecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, json TEXT DEFAULT '', "
       "groupid INTEGER DEFAULT '0', idx INTEGER DEFAULT '0', name TEXT DEFAULT '', r1 TEXT DEFAULT '', "
       "r2 INTEGER DEFAULT '0', r3 INTEGER DEFAULT '0' )",
       "CREATE INDEX index_table_grouprecord ON table_grouprecord ( _id )"},
      {"AnnouceDB_1.01", [] { AnnouceDB::getDB().existsAlreadyFrom(1, 2); },
       "CREATE TABLE table_annoucerecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, json TEXT DEFAULT '', "
       "idx INTEGER DEFAULT '0', date TEXT DEFAULT '1970-01-01 00:00:00 +0000', r1 TEXT DEFAULT '', "
       "r2 INTEGER DEFAULT '0', r3 INTEGER DEFAULT '0' )",
       "CREATE INDEX index_table_annoucerecord ON table_annoucerecord ( _id )"},
      {"PaypalHistoryDB_1.03", [] { PaypalHistoryDB::getDB().fetchHistory(); },
       "CREATE TABLE table_paypalhistoryrecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, json TEXT DEFAULT "
       "'', title TEXT DEFAULT '', date TEXT DEFAULT '1970-01-01 00:00:00 +0000', amount TEXT DEFAULT '', "
       "status INTEGER DEFAULT '0', payment_id TEXT DEFAULT '', r1 TEXT DEFAULT '', r2 TEXT DEFAULT '', "
       "r3 INTEGER DEFAULT '0' )",
       "CREATE INDEX index_table_paypalhistoryrecord ON table_paypalhistoryrecord ( _id )"},
      {"CallingHistoryDB_1.03", [] { CallingHistoryDB::getDB().fetchHistory(); },
       "CREATE TABLE table_callinghistoryrecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, json TEXT DEFAULT "
       "'', phonenum TEXT DEFAULT '', name TEXT DEFAULT '', date TEXT DEFAULT '1970-01-01 00:00:00 +0000', "
       "duration INTEGER DEFAULT '0', cost INTEGER DEFAULT '0', status INTEGER DEFAULT '0', r3 INTEGER "
       "DEFAULT '0' )",
       "CREATE INDEX index_table_callinghistoryrecord ON table_callinghistoryrecord ( _id )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The operation and the close share one queue block, so the store's own connection is closed
    // before rawQuery reads the same file.
    onQueue([&] {
      c.touch();
      RecordStore::close();
    });
    ASSERT_TRUE(std::filesystem::exists(storeFile(c.file)));
    // AUTOINCREMENT makes SQLite add a table of its own, sqlite_sequence. The name pattern keeps
    // it out, so one row is expected for keyed tables with and without AUTOINCREMENT.
    auto tables = rawQuery(c.file, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name LIKE 'table_%'");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0]["sql"], c.table);
    // No name filter is needed here: an INTEGER PRIMARY KEY is the row id itself and gets no
    // automatic index, which leaves only the index the store creates.
    auto indexes = rawQuery(c.file, "SELECT sql FROM sqlite_master WHERE type = 'index'");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes[0]["sql"], c.index);
  }
}

TEST(RecordClass, NamesColumnsByTheNamingRules) {
  // The properties are given with the key second and with capitals, a dot, a slash and a trailing
  // underscore, so that each naming rule shows in the results below.
  RecordClass cls("Some.Record", {{"Title", PropertyKind::Text}, {"Key", PropertyKind::Number},
                                   {"a.b/c", PropertyKind::Number}, {"skipped_", PropertyKind::Text}},
                  /*autoIncrement=*/false, /*jsonColumn=*/false);
  // The class name is lower-cased behind "table_" but keeps its dot, unlike a property name, where
  // a dot becomes an underscore.
  EXPECT_EQ(cls.tableName(), "table_some.record");
  EXPECT_EQ(cls.keyColumn(), "key");
  std::vector<std::string> names;
  for (const auto& c : cls.columns()) names.push_back(c.name);
  // The key column moves to the front, "a.b/c" turns into a_b_c, and the name ending in an
  // underscore gets no column. No json column appears, since it was switched off.
  EXPECT_EQ(names, (std::vector<std::string>{"key", "title", "a_b_c"}));
}

// A small class to drive the record operations directly.
const RecordClass& noteRecord() {
  // Built on the first call and kept for the whole run, so each test works with the same
  // RecordClass object. The final true asks for an auto-increment key; json is not listed, yet
  // NoteRow can read it.
  static const RecordClass cls("NoteRecord", {{"_id", PropertyKind::Number}, {"idx", PropertyKind::Number},
                                              {"body", PropertyKind::Text}, {"stamp", PropertyKind::Date}},
                               true);
  return cls;
}

// Its rows, the date kept as the stored text.
struct NoteRow {
  // The members are fields that may hold no value, which lets a test tell a null column from an
  // empty text or a zero.
  DbIntField _id;
  DbTextField json;
  DbIntField idx;
  DbTextField body;
  DbTextField stamp;

  // Pairs each column name with the member that receives it. The names must match the columns of
  // noteRecord(), json included; a new column needs both a member and an entry here.
  static const std::vector<DbRecordField<NoteRow>>& fields() {
    static const std::vector<DbRecordField<NoteRow>> f{{"_id", &NoteRow::_id},
                                                       {"json", &NoteRow::json},
                                                       {"idx", &NoteRow::idx},
                                                       {"body", &NoteRow::body},
                                                       {"stamp", &NoteRow::stamp}};
    return f;
  }
};

// Reads through the connection that is open at the time, so the tests call it inside onQueue. With
// nothing open, or with a refused name in the query, it returns an empty vector.
std::vector<NoteRow> notes(const RecordQuery& query) { return RecordStore::getRecords<NoteRow>(noteRecord(), query); }

TEST_F(StoreTest, InsertWithoutADateWritesTheEpochAsANumberAndReadsItBackAsTheEpoch) {
  std::vector<NoteRow> rows;
  onQueue([&] {
    // A fatal assertion in this lambda leaves only the lambda, not the test. The size check after
    // onQueue then stops the test before rows[0] is touched.
    ASSERT_TRUE(RecordStore::open("notes"));
    ASSERT_GT(RecordStore::insert(noteRecord(), {{"idx", 1}}), 0);
    rows = notes({});
    RecordStore::close();
  });
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].stamp.has_value());  // a text
  // The comparison is made on seconds, so the exact spelling of the stored zero is not fixed by
  // this test.
  EXPECT_EQ(dbSecondsFromText(*rows[0].stamp), 0.0);
  // A field without a value would not equal an empty string, so these two lines also show that
  // columns left out of the insert are not null.
  EXPECT_EQ(rows[0].body, "");
  EXPECT_EQ(rows[0].json, "");
}

TEST_F(StoreTest, StoredDatesKeepTheirDecimalTextAndReadBackAtFullPrecision) {
  using namespace std::chrono;
  // A half is exact in binary, so the conversion to clock ticks loses nothing and the final
  // comparison can ask for equality without a tolerance.
  DbDate when = DbDate(duration_cast<system_clock::duration>(duration<double>(1481760000.5)));
  std::vector<NoteRow> rows;
  onQueue([&] {
    ASSERT_TRUE(RecordStore::open("notes"));
    RecordStore::insert(noteRecord(), {{"stamp", dbDateValue(when)}});
    rows = notes({});
  });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].stamp, "1481760000.5");
  EXPECT_EQ(dbDateFromSeconds(dbSecondsFromText(rows[0].stamp.value_or(""))), when);
}

TEST(DbDate, TextThatIsNotANumberReadsAsTheEpoch) {
  // "12abc" must not read as 12, and "1e300" is a proper number but far beyond what the clock's
  // ticks can hold, so it too falls back to the epoch instead of overflowing.
  for (const char* text : {"1970-01-01 00:00:00 +0000", "", "12abc", "nan", "inf", "1e300", "-1e300"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(dbDateFromValue(DbValue(text)), DbDate{});
  }
  EXPECT_EQ(dbSecondsFromValue(DbValue("1481760000.5")), 1481760000.5);
  EXPECT_EQ(dbSecondsFromValue(DbValue(nullptr)), 0.0);
  // The range rule also holds for a value that is already a number and never goes through text
  // parsing.
  EXPECT_EQ(dbDateFromValue(DbValue(1e300)), DbDate{});
}

TEST(DbDate, DateTextsReadByTheNumberRulesInEveryForm) {
  // Plain decimals and the forms only strtod takes (leading spaces, a '+', hexadecimal) read the
  // same number; out of range, not finite or not entirely a number reads 0.
  const std::pair<const char*, double> cases[] = {
      {"1481760000.5", 1481760000.5}, {"1481760000", 1481760000.0}, {"-12.25", -12.25}, {"1e3", 1000.0},
      {".5", 0.5},                    {"5.", 5.0},                  {"  12", 12.0},     {"+3", 3.0},
      {"0x10", 16.0},                 {"1e400", 0.0},               {"1e-400", 0.0},    {"1e-310", 0.0},    {"inf", 0.0},
      {"-infinity", 0.0},             {"nan", 0.0},                 {"12abc", 0.0},     {"12 ", 0.0},
      {"", 0.0},                      {"-", 0.0}};
  // Leading spaces pass but the trailing space in "12 " does not. 1e-310 still fits a double,
  // though only as a subnormal below about 2.2e-308, and reads as 0 just like 1e-400, which
  // underflows completely.
  for (const auto& [text, seconds] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(dbSecondsFromText(text), seconds);
  }
}

// Stored dates are mostly short plain decimals ("1766166000.12346"); each reads as the C
// library's strtod reads it, to the last bit, at every length and split of its digits.
TEST(DbDate, PlainDecimalsReadToTheBitAsStrtodReadsThem) {
  // The fixed start value makes each run test the same texts, so a failure can be repeated. It
  // must not be zero: the shifts and xors below would then give zero forever.
  uint64_t seed = 88172645463325252ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int n = 0; n < 50000; ++n) {
    // Whole numbers of up to 15 digits fit a double exactly. With 16 to 18 digits rounding comes
    // into play, where a shortcut could differ from strtod in the last bit.
    const int digits = 1 + static_cast<int>(next() % 18);  // past 15 digits too
    const int point = static_cast<int>(next() % (digits + 1));  // digits before the point
    std::string text = next() % 4 == 0 ? "-" : "";
    // With 3 digits, point 1 gives a text like "4.07". Points 0 and 3 both give "407": the first
    // is excluded by the test below, the second is never reached by d.
    for (int d = 0; d < digits; ++d) {
      if (d == point && point > 0) text += '.';
      text += static_cast<char>('0' + next() % 10);
    }
    SCOPED_TRACE(text);
    const double expected = std::strtod(text.c_str(), nullptr);
    const double got = dbSecondsFromText(text);
    // Comparing the bytes also tells -0.0 from 0.0, which == would treat as equal; a minus sign
    // before zeros is among the texts made here.
    EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << got << " against " << expected;
    // EXPECT_EQ does not leave the loop, so this stops at the first failing text rather than
    // reporting thousands.
    if (::testing::Test::HasFailure()) break;
  }
  // Fixed texts for the edges: zeros with and without a sign, fifteen nines, and a value whose
  // only non-zero digit is the fifteenth after the point.
  for (const char* text : {"1766166000.12346", "0.0", "-0.0", "0", "1481760000", "999999999999999",
                           "0.000000000000001", "123456789.012345"}) {
    SCOPED_TRACE(text);
    const double expected = std::strtod(text, nullptr), got = dbSecondsFromText(text);
    EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0);
  }
}

TEST_F(StoreTest, ValuesAreBoundNeverComposedIntoTheStatement) {
  // Pasted into a quoted literal, the quote would end the text and the rest would drop the very
  // table this test uses.
  const std::string hostile = "x'); DROP TABLE table_noterecord; --";
  std::vector<NoteRow> rows;
  // Starts at a value no successful count gives, so an early exit from the lambda cannot pass for
  // a match.
  int64_t matches = -1;
  onQueue([&] {
    ASSERT_TRUE(RecordStore::open("notes"));
    ASSERT_GT(RecordStore::insert(noteRecord(), {{"body", hostile}, {"idx", 7}}), 0);
    matches = RecordStore::count(noteRecord(), {{"body", hostile}});
    // Here the text is both the new value and the condition. The update changes body, so the row
    // is then looked up by idx.
    EXPECT_TRUE(RecordStore::update(noteRecord(), {{"body", hostile + hostile}}, {{"body", hostile}}));
    rows = notes(RecordQuery::where({{"idx", 7}}));
  });
  EXPECT_EQ(matches, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body, hostile + hostile);
}

TEST_F(StoreTest, ANameTheRowClassDoesNotHaveFailsBeforeAnyStatementRuns) {
  onQueue([&] {
    ASSERT_TRUE(RecordStore::open("notes"));
    ASSERT_GT(RecordStore::insert(noteRecord(), {{"idx", 1}}), 0);
    // Column names cannot be bound as values and have to stand in the statement text, so a name is
    // accepted only if the class has that column.
    EXPECT_EQ(RecordStore::insert(noteRecord(), {{"idx) VALUES (1); --", 1}}), -1);
    EXPECT_FALSE(RecordStore::update(noteRecord(), {{"body", "x"}}, {{"1 = 1 OR idx", 1}}));
    // Followed by "= 1", this name would read "idx = 1 OR 1 = 1", a condition true for every row.
    EXPECT_FALSE(RecordStore::remove(noteRecord(), {{"idx = 1 OR 1", 1}}));
    // Sorting and grouping take names too and follow the same rule; a refused query gives no rows
    // even though one is stored.
    EXPECT_TRUE(notes(RecordQuery().orderedBy("(SELECT 1)", true)).empty());
    EXPECT_TRUE(notes(RecordQuery().groupedBy("idx; DROP")).empty());
    // Still exactly one row: the refused insert added nothing and the refused remove deleted
    // nothing.
    EXPECT_EQ(RecordStore::count(noteRecord(), {}), 1);
  });
}

TEST_F(StoreTest, ConditionsJoinWithAndAndANullValueTestsIsNull) {
  std::vector<size_t> sizes;
  onQueue([&] {
    ASSERT_TRUE(RecordStore::open("notes"));
    // An explicit null is stored as null and does not become the column's default empty text; the
    // IS NULL counts below depend on that.
    RecordStore::insert(noteRecord(), {{"idx", 1}, {"body", nullptr}});
    RecordStore::insert(noteRecord(), {{"idx", 1}, {"body", "b"}});
    RecordStore::insert(noteRecord(), {{"idx", 2}, {"body", nullptr}});
    sizes.push_back(notes(RecordQuery::where({{"body", nullptr}})).size());
    sizes.push_back(notes(RecordQuery::where({{"idx", 1}, {"body", nullptr}})).size());
    // A limit of zero or less means no limit: both rows with idx 1 come back here, and all three
    // rows for -3 on the next line.
    sizes.push_back(notes(RecordQuery::where({{"idx", 1}}).limitedTo(0)).size());
    sizes.push_back(notes(RecordQuery().limitedTo(-3)).size());
    sizes.push_back(notes(RecordQuery().limitedTo(2)).size());
    sizes.push_back(notes(RecordQuery().groupedBy("idx")).size());
  });
  // In order: two null bodies, one of them with idx 1, two rows at limit 0, three at limit -3, two
  // at limit 2, and one row for each of the two idx values when grouped.
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 1, 2, 3, 2, 2}));
}

TEST_F(StoreTest, AFailedStatementReturnsItsFailureAndKeepsTheConnection) {
  onQueue([&] {
    ASSERT_TRUE(RecordStore::open("notes"));
    // A successful insert returns the row's key, so giving _id 5 must return 5 rather than a
    // generated number.
    EXPECT_EQ(RecordStore::insert(noteRecord(), {{"_id", 5}}), 5);
    EXPECT_EQ(RecordStore::insert(noteRecord(), {{"_id", 5}}), -1);  // key exists
    EXPECT_TRUE(RecordStore::isOpenOn("notes"));
    // The count needs a working connection, so it shows more than isOpenOn does: the store can
    // still be used after the failed insert.
    EXPECT_EQ(RecordStore::count(noteRecord(), {}), 1);
  });
}

TEST_F(StoreTest, WithNothingOpenOperationsReturnTheirEmptyResultsAndTouchNoFile) {
  onQueue([&] {
    // The open connection is shared by the whole store, so the test closes it explicitly instead
    // of relying on the state it starts in.
    RecordStore::close();
    EXPECT_EQ(RecordStore::insert(noteRecord(), {{"idx", 1}}), -1);
    EXPECT_FALSE(RecordStore::update(noteRecord(), {{"idx", 2}}, {}));
    EXPECT_FALSE(RecordStore::remove(noteRecord(), {}));
    EXPECT_TRUE(notes({}).empty());
    EXPECT_EQ(RecordStore::count(noteRecord(), {}), 0);
  });
  // A plain name like "notes" belongs in Library/AppDatabase under the root; none of the calls
  // above may create it there.
  EXPECT_FALSE(std::filesystem::exists(root_ / "Library" / "AppDatabase" / "notes"));
}

TEST_F(StoreTest, ACountByKeyCountsTheRowsHoldingThatKeyAsTheGeneralCountDoes) {
  struct KeyCase {
    int64_t key;
    int64_t rows;
  };
  // Rows 5 and 7 are stored; a row's key is its own and no other's.
  const std::vector<KeyCase> cases = {{5, 1}, {7, 1}, {6, 0}, {0, 0}, {-5, 0}, {INT64_MAX, 0}, {INT64_MIN, 0}};
  onQueue([&] {
    ASSERT_TRUE(RecordStore::open("notes"));
    ASSERT_EQ(RecordStore::insert(noteRecord(), {{"_id", 5}, {"idx", 1}}), 5);
    // Row 7 also carries idx 5, so a count that looked at idx as well as _id would give 2 for key
    // 5.
    ASSERT_EQ(RecordStore::insert(noteRecord(), {{"_id", 7}, {"idx", 5}}), 7);
    for (const auto& c : cases) {
      EXPECT_EQ(RecordStore::countByKey(noteRecord(), c.key), c.rows) << c.key;
      // The same question through the general condition path; both ways must agree, including at
      // the two ends of the 64-bit range.
      EXPECT_EQ(RecordStore::count(noteRecord(), {{"_id", c.key}}), c.rows) << c.key;
    }
    // Closed: nothing is counted and no file is touched.
    RecordStore::close();
    EXPECT_EQ(RecordStore::countByKey(noteRecord(), 5), 0);
  });
}

TEST_F(StoreTest, ACountByKeyOnAStoredTableWithoutTheKeyColumnCountsNothing) {
  // This table has the name noteRecord() maps to but lacks _id, json and stamp, as a file written
  // with other columns would.
  rawExec("older", "CREATE TABLE table_noterecord ( idx INTEGER, body TEXT )");
  rawExec("older", "INSERT INTO table_noterecord ( idx, body ) VALUES ( 5, 'a' )");
  onQueue([&] {
    ASSERT_TRUE(RecordStore::open("older"));
    // The class cannot be prepared on it: both counts give nothing rather than a guess.
    EXPECT_EQ(RecordStore::countByKey(noteRecord(), 5), 0);
    // The condition uses a column the table does have, and a row matches it, yet the result is 0
    // because preparing the class fails as a whole.
    EXPECT_EQ(RecordStore::count(noteRecord(), {{"idx", 5}}), 0);
  });
}

TEST_F(StoreTest, TheTableIsPreparedOncePerClassAndOpening) {
  // The connection stays open after this block, so the insert in the next block runs under the
  // same opening, with the class already marked as prepared.
  onQueue([&] {
    ASSERT_TRUE(RecordStore::open("notes"));
    ASSERT_GT(RecordStore::insert(noteRecord(), {{"idx", 1}}), 0);
  });
  // Someone else drops the table: this opening does not prepare the class again...
  rawExec("notes", "DROP TABLE table_noterecord");
  onQueue([&] {
    // The insert relies on the earlier preparation, finds no table and reports -1 instead of
    // creating it again.
    EXPECT_EQ(RecordStore::insert(noteRecord(), {{"idx", 1}}), -1);
    // ...opening the same file again does.
    ASSERT_TRUE(RecordStore::open("notes"));
    EXPECT_GT(RecordStore::insert(noteRecord(), {{"idx", 1}}), 0);
  });
}

TEST_F(StoreTest, AFolderThatCannotBeMadeFailsTheOpen) {
  // A file where the folder should be.
  std::filesystem::create_directories(root_ / "Library");
  { std::ofstream(root_ / "Library" / "AppDatabase") << "x"; }
  onQueue([&] {
    // The folder cannot be created over a plain file, so open reports false and must leave no
    // connection behind.
    EXPECT_FALSE(RecordStore::open("notes"));
    EXPECT_FALSE(RecordStore::isOpen());
  });
}

TEST_F(StoreTest, ANameWithASlashIsAFullPath) {
  // The path contains slashes, so it is not placed under Library/AppDatabase. Nothing in this test
  // makes the "elsewhere" folder; opening the file has to.
  auto full = root_ / "elsewhere" / "notes.db";
  onQueue([&] {
    ASSERT_TRUE(RecordStore::open(full.string()));
    RecordStore::insert(noteRecord(), {{"idx", 1}});
    RecordStore::close();
  });
  EXPECT_TRUE(std::filesystem::exists(full));
}

TEST_F(StoreTest, TheSandboxIsMadePrivateEachTimeAStoreFileOpensAnew) {
  // Returns only the permission bits, so a directory mode of 040700 gives 0700. A path that cannot
  // be read gives 0, which fails the comparisons below.
  auto modeOf = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  // The root does not exist yet; opening a store file makes it, private to the user.
  std::filesystem::path home = root_ / "home";
  platform::Paths::setRootForTesting(home);
  auto storeOnce = [&] {
    onQueue([&] {
      ASSERT_TRUE(RecordStore::open("notes"));
      EXPECT_GT(RecordStore::insert(noteRecord(), {{"idx", 1}}), 0);
      // Ending the connection in each pass makes the next open start anew, and no connection is
      // left on the file when its folder is removed between the passes.
      RecordStore::closeConnection();
    });
  };
  storeOnce();
  EXPECT_EQ(modeOf(home), 0700u);
  EXPECT_TRUE(std::filesystem::exists(home / "Library" / "AppDatabase" / "notes"));
  // Removed while the program runs (the same path asked again): made again, private again.
  std::filesystem::remove_all(home);
  // The path is the same as before, so remembering that it was once created would not be enough:
  // folder and permissions must be set up again.
  storeOnce();
  EXPECT_EQ(modeOf(home), 0700u);
  EXPECT_TRUE(std::filesystem::exists(home / "Library" / "AppDatabase" / "notes"));
}

}  // namespace
