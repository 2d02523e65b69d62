// The store connection kept between facade calls: each file keeps its own rows however the
// current file switches, a file replaced on disk is never written through the old connection,
// and a writer killed at any moment leaves a sound file holding every message it was told of.
#include "store/evdb.h"
#include "store/msg_db.h"
#include "store/tests/test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

namespace {

class ConnectionTest : public StoreTest {
 protected:
  DQMsg text(int32_t idx, const std::string& content) {
    DQMsg m;
    m.idx = idx;
    m.type = 2;
    m.content = content;
    return m;
  }
  int64_t rawCount(const std::string& file, const std::string& sql) {
    auto rows = rawQuery(file, sql);
    return rows.empty() ? -1 : dbRowInt(rows.front(), "n", -1);
  }
};

TEST_F(ConnectionTest, TwoFilesSwitchedBackAndForthKeepTheirOwnRows) {
  auto& db = DBManager::sharedService();
  for (int i = 0; i < 40; ++i) {
    ASSERT_GT(db.msgDB_insertDQMsg(text(7, "m" + std::to_string(i))), 0);
    ASSERT_TRUE(db.evdbm_insertAddressNickname(1000 + i, "user" + std::to_string(i), "nick"));
    // Reads in between make the other file current again.
    ASSERT_EQ(db.msgDB_fetchCount(7), i + 1);
    ASSERT_TRUE(db.evdbm_getUser(1000 + i).has_value());
  }
  EXPECT_EQ(rawCount(MsgDB::kFileName, "SELECT COUNT(*) AS n FROM table_msgrecord"), 40);
  EXPECT_EQ(rawCount(EVDB::kFileName, "SELECT COUNT(*) AS n FROM table_zunauserrecord WHERE idx >= 1000"), 40);
  // Neither file holds the other's table.
  EXPECT_EQ(rawCount(MsgDB::kFileName, "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'table_zunauserrecord'"), 0);
  EXPECT_EQ(rawCount(EVDB::kFileName, "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'table_msgrecord'"), 0);
}

TEST_F(ConnectionTest, TheConnectionOutlivesEachCallButNotAnotherFile) {
  auto& db = DBManager::sharedService();
  db.msgDB_insertDQMsg(text(7, "a"));
  EXPECT_FALSE(RecordStore::isOpen());
  EXPECT_TRUE(RecordStore::hasConnectionOn(MsgDB::kFileName));
  db.evdbm_insertAddressNickname(1, "a", "b");
  EXPECT_FALSE(RecordStore::hasConnectionOn(MsgDB::kFileName));
  EXPECT_TRUE(RecordStore::hasConnectionOn(EVDB::kFileName));
  onQueue([] { RecordStore::closeConnection(); });
  EXPECT_FALSE(RecordStore::hasConnectionOn(EVDB::kFileName));
}

TEST_F(ConnectionTest, AFileRemovedBetweenCallsIsMadeAnewAndWrittenThere) {
  auto& db = DBManager::sharedService();
  ASSERT_GT(db.msgDB_insertDQMsg(text(7, "before")), 0);
  std::filesystem::remove(storeFile(MsgDB::kFileName));
  std::filesystem::remove(storeFile(std::string(MsgDB::kFileName) + "-wal"));
  std::filesystem::remove(storeFile(std::string(MsgDB::kFileName) + "-shm"));
  ASSERT_GT(db.msgDB_insertDQMsg(text(7, "after")), 0);
  auto rows = rawQuery(MsgDB::kFileName, "SELECT content FROM table_msgrecord");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["content"], "after");
  EXPECT_EQ(db.msgDB_fetchCount(7), 1);
}

// The writer: inserts through the facade and reports each insert that returned success on
// |fd| (row id and content number), until it is killed.
[[noreturn]] void writer(int fd, int start) {
  auto& db = DBManager::sharedService();
  for (int i = start;; ++i) {
    DQMsg m;
    m.idx = 7;
    m.type = 1;
    m.content = "message " + std::to_string(i) + std::string(static_cast<size_t>(i % 300), 'x');
    int64_t id = db.msgDB_insertDQMsg(m);
    if (id <= 0) _exit(3);
    int64_t report[2] = {id, i};
    if (write(fd, report, sizeof report) != static_cast<ssize_t>(sizeof report)) _exit(4);
  }
}

TEST_F(ConnectionTest, AWriterKilledAtAnyMomentLosesNothingItWasToldWasStored) {
  std::mt19937 rng(12345);
  std::map<int64_t, int> reported;  // row id → content number
  int next = 0;
  for (int round = 0; round < 6; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      writer(fds[1], next);
    }
    close(fds[1]);
    // Kill after a random number of reported inserts: the writer is mid-insert by then.
    int killAfter = std::uniform_int_distribution<int>(1, 150)(rng);
    int64_t report[2];
    for (int got = 0; got < killAfter;) {
      ssize_t n = read(fds[0], report, sizeof report);
      ASSERT_EQ(n, static_cast<ssize_t>(sizeof report)) << "the writer stopped on its own";
      reported[report[0]] = static_cast<int>(report[1]);
      next = static_cast<int>(report[1]) + 1;
      ++got;
    }
    kill(pid, SIGKILL);
    // Reports already in the pipe were stored too.
    while (read(fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
      reported[report[0]] = static_cast<int>(report[1]);
      next = static_cast<int>(report[1]) + 1;
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer exit " << WEXITSTATUS(status);
  }
  auto check = rawQuery(MsgDB::kFileName, "PRAGMA integrity_check");
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0]["integrity_check"], "ok");
  auto rows = rawQuery(MsgDB::kFileName, "SELECT _id, content FROM table_msgrecord");
  std::map<int64_t, std::string> stored;
  for (const auto& r : rows) stored[dbRowInt(r, "_id")] = *dbRowText(r, "content");
  for (const auto& [id, number] : reported) {
    auto it = stored.find(id);
    ASSERT_NE(it, stored.end()) << "row " << id << " was reported stored and is gone";
    EXPECT_EQ(it->second.rfind("message " + std::to_string(number), 0), 0u);
  }
  // The file opens again at once through the facade and takes new rows.
  auto& db = DBManager::sharedService();
  EXPECT_EQ(db.msgDB_fetchCount(7), static_cast<int64_t>(stored.size()));
  DQMsg m;
  m.idx = 7;
  m.content = "after the crashes";
  EXPECT_GT(db.msgDB_insertDQMsg(m), 0);
}

}  // namespace
