// A sandbox with a service object, a parser and helpers to put users, groups and messages in
// the store, for the tests of the receive path.
#pragma once

#include "service/sms_parse.h"
#include "service/tests/service_test_support.h"
#include "store/db_manager.h"
#include "store/record.h"
#include "store/sqlite.h"
#include "store/users.h"

namespace receive_test {

// Test fixture whose parser hooks either record their calls as text lines in rec or answer from
// the fields at the bottom, so a test steers the parser by assigning a field and checks the effect
// in rec.
class ReceiveTest : public service_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    Preference::writeIntWithVal("myIDX", kMe);
    Preference::writeStringWithVal("myLocalPhpServer", "127.0.0.1");
    // The hooks read these fields when they are called, so a test can change an answer after SetUp
    // has run.
    parseHooks.applicationActive = [this] { return appActive.load(); };
    parseHooks.callScreenLoaded = [this] { return callScreen.load(); };
    parseHooks.send200 = [this](int32_t peer, const std::string& content) {
      rec.add("send200 " + std::to_string(peer) + " " + content);
      return true;
    };
    parseHooks.sentHomeGuardCommandTo = [this](int32_t peer) {
      return guardCommandSentTo.load() == peer;
    };
    // The peer is ignored: one stored time answers for whichever peer is asked about.
    parseHooks.lastLocationSharingRequestTo = [this](int32_t) { return locationAsked; };
    parseHooks.joinConference = [this](const std::string& number, const std::string&, int32_t) {
      rec.add("join " + number);
    };
    parseHooks.deleteGroupFromDB = [this](int32_t g, const std::string& name) {
      rec.add("deleteGroup " + std::to_string(g) + " " + name);
    };
    // Records whether a list was passed, not its contents; an empty list still adds " removed".
    parseHooks.reloadGroup = [this](int32_t g, const std::optional<std::vector<int32_t>>& removed) {
      rec.add("reloadGroup " + std::to_string(g) + (removed ? " removed" : ""));
    };
    DQSmsParse::setHooks(parseHooks);
    DQService::sharedService();
  }
  // The hooks capture this fixture, so they are replaced with empty ones before it is destroyed.
  // The store connection is closed before the base class tears down.
  void TearDown() override {
    DQSmsParse::resetForTesting();
    DQSmsParse::setHooks({});
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    ServiceTest::TearDown();
  }

  static constexpr int32_t kMe = 0x4d2;

  // A friend (type 0) or possible friend (type 1) in the store and the in-memory list.
  void addUser(int32_t idx, const std::string& nickname, int type = 0) {
    // The store row is written without the type; that goes just to the in-memory user.
    DBManager::sharedService().evdbm_insertAddressNickname(idx, "acc" + std::to_string(idx),
                                                           nickname);
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setNickname(nickname);
    u->setType(type);
    DQLock::lockUsers().lock();
    AllUsers::getList().push_back(u);
    DQLock::lockUsers().unlock();
  }
  // The leader gets rank 0 and the others rank 1: members {1001, 1002} with leader 1001 give 0 and
  // 1. A leader missing from members gets no row.
  void addGroup(int32_t groupId, const std::string& name, const std::vector<int32_t>& members,
                int32_t leader) {
    DBManager::sharedService().evdbm_insertGroupNickname(groupId, name);
    for (int32_t m : members) {
      DBManager::sharedService().groupDB_insertIdxWithNameRankUsername(
          groupId, m, "m", m == leader ? 0 : 1, std::nullopt);
    }
  }
  std::vector<MsgRecord> rowsOf(int32_t idx) { return DBManager::sharedService().msgDB_fetchAllWithLimit(idx, 0); }
  std::string contentOf(const MsgRecord& row) { return dbRowText(row, "content").value_or(""); }

  // Replaces the message file with one whose table cannot take a row.
  void breakMessageStore() {
    // The connection is closed first, so that the next open finds the new file instead of going on
    // with the removed one.
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    auto file = home / "Library" / "AppDatabase" / "MsgDB_1.4";
    std::filesystem::remove(file);
    DbConnection conn;
    ASSERT_TRUE(conn.open(file));
    // The table name stays valid but the message columns are gone, so an insert that names content
    // fails.
    ASSERT_TRUE(conn.run(
        "CREATE TABLE table_msgrecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, idx INTEGER )", {},
        nullptr));
  }

  DQSmsParseHooks parseHooks;
  std::atomic<bool> appActive{true};
  std::atomic<int32_t> guardCommandSentTo{0};
  std::optional<platform::WallTime> locationAsked;
};

}  // namespace receive_test
