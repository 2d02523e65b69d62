// The shared user table's password check against hashes made by Python's hashlib (the HTTP API
// server's own code path), and the table read from a SQLite file of its schema.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "devserver/signal/user_table.h"

namespace {

// hashlib.pbkdf2_hmac("sha256", "pw-ä".encode(), bytes.fromhex(kSalt), 20000).hex()
constexpr const char* kSalt = "00112233445566778899aabbccddeeff";
// 64 hexadecimal digits, the 32 bytes of a SHA-256 result; both password tests expect it for
// "pw-ä" with kSalt.
constexpr const char* kHash = "3338d346e62a29f4458a8a1804e29bd6cafa9f84d436b795d3258c72879546cf";

TEST(SignalUsers, PasswordCheckMatchesTheHttpServersHashes) {
  // Every row but the first changes one input of the first, so a failure points at that input. ä
  // is the UTF-8 bytes c3 a4 and å is c3 a5, the other salt ends in fe instead of ff, and the cut
  // hash ends in ce instead of cf: a check that ignored the last byte of any input would fail
  // here.
  struct Case {
    std::string password, salt, hash;
    bool ok;
  } cases[] = {
      {"pw-\xc3\xa4", kSalt, kHash, true},
      {"pw-\xc3\xa5", kSalt, kHash, false},                // another password
      {"pw-\xc3\xa4", "00112233445566778899aabbccddeefe", kHash, false},  // another salt
      {"pw-\xc3\xa4", kSalt, std::string(kHash).substr(0, 62) + "ce", false},
      {"pw-\xc3\xa4", "0g", kHash, false},                 // not hexadecimal
      {"pw-\xc3\xa4", kSalt, "", false},                   // no hash
      {"pw-\xc3\xa4", kSalt, "abc", false},                // odd length
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signal_server::passwordMatches(c.password, c.salt, c.hash), c.ok) << c.hash;
  }
}

TEST(SignalUsers, TableLooksUpByNameAndIndexWithoutLettingTheNameChangeTheQuery) {
  // The process id in the folder name keeps test processes running at the same time off each
  // other's file.
  auto dir = std::filesystem::temp_directory_path() / ("signal-users-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "users.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE users (idx INTEGER PRIMARY KEY, id TEXT UNIQUE NOT NULL, salt TEXT NOT NULL,"
      " pwhash TEXT NOT NULL, nickname TEXT NOT NULL DEFAULT '');"
      "INSERT INTO users (idx, id, salt, pwhash) VALUES (1001, '+8613800000001', '" +
      std::string(kSalt) + "', '" + kHash + "');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // Closed before the table is built, so what UserTable reads comes from the file.
  sqlite3_close(db);

  signal_server::UserTable table(file);
  EXPECT_EQ(table.checkName("+8613800000001", "pw-\xc3\xa4"), 1001);
  EXPECT_EQ(table.checkIndex(1001, "pw-\xc3\xa4"), 1001);
  EXPECT_FALSE(table.checkName("+8613800000001", "pw"));
  EXPECT_FALSE(table.checkIndex(1002, "pw-\xc3\xa4"));
  // Pasted between quotes into a query, this name would make the condition id = '' OR '1'='1',
  // which is true for every row, and the right password would then pass as user 1001. Taken as a
  // plain value it matches no id.
  EXPECT_FALSE(table.checkName("' OR '1'='1", "pw-\xc3\xa4"));
  EXPECT_FALSE(signal_server::UserTable(dir / "missing.sqlite").checkIndex(1001, "pw-\xc3\xa4"));
  std::filesystem::remove_all(dir);
}

}  // namespace

TEST(SignalUsers, TableGivesEachUsersSipServer) {
  auto dir = std::filesystem::temp_directory_path() / ("signal-sip-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "users.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // There is no salt or pwhash column here, so sipServer has to work without them. The row of
  // 'ben' gives no sipip and gets the default, an empty string.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE users (idx INTEGER PRIMARY KEY, id TEXT UNIQUE NOT NULL,"
                         " sipip TEXT NOT NULL DEFAULT '');"
                         "INSERT INTO users (idx, id, sipip) VALUES (1001, 'ann', '127.0.0.1:5061');"
                         "INSERT INTO users (idx, id) VALUES (1002, 'ben');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  signal_server::UserTable table(file);
  EXPECT_EQ(table.sipServer(1001), std::optional<std::string>("127.0.0.1:5061"));
  // A user without a server gives an empty string, while index 1003, which has no row, gives
  // nullopt, so a caller can tell the two apart.
  EXPECT_EQ(table.sipServer(1002), std::optional<std::string>(""));
  EXPECT_EQ(table.sipServer(1003), std::nullopt);
  EXPECT_EQ(signal_server::UserTable(dir / "missing.sqlite").sipServer(1001), std::nullopt);
  std::filesystem::remove_all(dir);
}

TEST(SignalUsers, GroupNoticesAreTakenOnlyForTheirOnlineOwners) {
  auto dir = std::filesystem::temp_directory_path() / ("signal-notices-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "users.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE group_notices (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " owner INTEGER NOT NULL, gid INTEGER NOT NULL);"
                         "INSERT INTO group_notices (owner, gid) VALUES (1001, 7), (1002, 7), (1001, 9);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  signal_server::UserTable table(file);
  using Notices = std::vector<std::pair<int32_t, int32_t>>;
  auto only1001 = [](int32_t owner) { return owner == 1001; };
  // The rows get ids 1, 2 and 3 in the order inserted. Rows 1 and 3 are taken in that order; row 2
  // stays because the predicate refuses owner 1002.
  EXPECT_EQ(table.takeGroupNotices(only1001), (Notices{{1001, 7}, {1001, 9}}));
  EXPECT_EQ(table.takeGroupNotices(only1001), Notices{});  // taken once
  // The notice of 1002 outlived both earlier calls: a refused owner's notice waits for a call that
  // accepts the owner.
  EXPECT_EQ(table.takeGroupNotices([](int32_t) { return true; }), (Notices{{1002, 7}}));
  EXPECT_EQ(signal_server::UserTable(dir / "missing.sqlite").takeGroupNotices(only1001), Notices{});
  std::filesystem::remove_all(dir);
}
