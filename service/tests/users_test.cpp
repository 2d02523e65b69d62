// The user list without a server: request lists and reply splitters, the reload from the friends
// table, address-book names, stored server lists, nickname replies and the list under
// concurrent changes.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <thread>

#include "service/address_book.h"
#include "service/dq_service.h"
#include "service/user_lists.h"
#include "service_test_support.h"
#include "store/sqlite.h"

namespace {

using service_test::ServiceTest;

// The defaults, type 0 and a plain address, make an entry that all three request lists accept once
// its index is above 50.
std::shared_ptr<ZunaUser> user(int32_t idx, int32_t type = 0, std::string address = "a") {
  auto u = std::make_shared<ZunaUser>();
  u->setIdx(idx);
  u->setType(type);
  u->setAddress(std::move(address));
  return u;
}

// One user list goes through three builders. The first two write hexadecimal, so 51 becomes 33 and
// 4096 becomes 1000, and only the nickname form lacks the trailing blank. The upload form is
// decimal and takes just type 0 entries above index 50 whose address has no group prefix, so 60
// (type 1) and 50 drop out.
TEST(UserLists, RequestListsListTheirEntriesInTheirOwnForms) {
  struct Case {
    const char* name;
    ZunaUserList users;
    std::string every, nicknames, upload;
  };
  const Case cases[] = {
      {"two friends", {user(51), user(4096)}, "33 1000 ", "33 1000", "51 4096 "},
      {"kinds and the index floor",
       {user(51), user(60, 1), user(50)},
       "33 3c 32 ",
       "33 3c 32",
       "51 "},
      {"group conversation",
       {user(100000005, 0, "[<GROUP>]100000005"), user(77)},
       "5f5e105 4d ",
       "4d",
       "77 "},
      {"group account name below the group numbers", {user(70, 0, "[<GROUP>]x")}, "46 ", "46", ""},
      {"empty", {}, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_lists::everyEntryList(c.users).text, c.every);
    EXPECT_EQ(user_lists::nicknameList(c.users).text, c.nicknames);
    EXPECT_EQ(user_lists::friendUploadList(c.users).text, c.upload);
  }
  // The group number is left out of idxs as well as of the text, because a nickname reply is
  // matched to these numbers by position.
  auto nick = user_lists::nicknameList({user(100000005), user(9), user(10)});
  EXPECT_EQ(nick.idxs, (std::vector<int32_t>{9, 10}));  // the numbers go with the text
}

TEST(UserLists, RepliesSplitIntoWhatTheirCallsRead) {
  using user_lists::GroupReply;
  // Group replies: the name keeps its blanks, my own number and empty texts are passed over.
  struct GroupCase {
    const char* reply;
    std::optional<std::pair<std::string, std::vector<int32_t>>> want;
  };
  // The blank before the member numbers ends the name, so "Team A 51,52,1001" gives "Team A" with
  // 51 and 52, since 1001 is passed in as my own number. A repeated "Done=" is dropped too, and a
  // reply without a blank or without the prefix gives no result.
  const GroupCase groups[] = {
      {"Done=Team A 51,52,1001", {{"Team A", {51, 52}}}},
      {"Done=Solo 51,,", {{"Solo", {51}}}},
      {"Done=Done=X 7", {{"X", {7}}}},
      {"Done=NoSpace", std::nullopt},
      {"fail", std::nullopt},
  };
  for (const auto& c : groups) {
    SCOPED_TRACE(c.reply);
    auto r = user_lists::groupReply(c.reply, 1001);
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (r) {
      EXPECT_EQ(r->name, c.want->first);
      EXPECT_EQ(r->members, c.want->second);
    }
  }
  // Stranger replies: two fields at least.
  EXPECT_FALSE(user_lists::strangerReply("Done=ann"));
  EXPECT_FALSE(user_lists::strangerReply("ann<Z>Ann"));
  auto s = user_lists::strangerReply("Done=ann<Z>Ann Lee<Z>extra");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->address, "ann");
  EXPECT_EQ(s->nickname, "Ann Lee");
  // Photo versions in hexadecimal; an empty token reads 0.
  EXPECT_EQ(user_lists::photoVersions("Done=0+1f++2"), (std::vector<uint32_t>{0, 0x1f, 0, 2}));
  EXPECT_FALSE(user_lists::photoVersions("Error"));
  // Nicknames: "Done" and one separator dropped, lines URL-decoded.
  EXPECT_EQ(user_lists::nicknameLines("Done=Ann+B\nBob"),
            (std::vector<std::string>{"Ann B", "Bob"}));
  // Mood lines stay URL-encoded, unlike nicknames, and an empty line keeps its place so that later
  // lines hold their positions.
  EXPECT_EQ(user_lists::moodLines("Done=a%20b\n\nc"), (std::vector<std::string>{"a%20b", "", "c"}));
  // Over-long replies are refused whole.
  const std::string huge = "Done=" + std::string(user_lists::kMaxReplyBytes, '1');
  // The prefix puts huge five bytes over the limit.
  EXPECT_FALSE(user_lists::photoVersions(huge));
  EXPECT_FALSE(user_lists::moodLines(huge));
  EXPECT_FALSE(user_lists::nicknameLines(huge));
}

// A lone g element and repeated ones must both come out as a list. Line breaks inside the values
// are dropped, so "Team\nA" reads "TeamA" and "7\n" reads 7.
TEST(UserLists, GroupListTakesOneGroupOrSeveral) {
  auto one = user_lists::groupList("<gs><g><idx>7\n</idx><nn>Team\nA</nn></g></gs>");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].id, 7);
  EXPECT_EQ((*one)[0].name, "TeamA");
  auto two =
      user_lists::groupList("<gs><g><idx>7</idx><nn>A</nn></g><g><idx>8</idx><nn>B</nn></g></gs>");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  EXPECT_FALSE(user_lists::groupList("<gs><g><idx>7</idx>"));
  EXPECT_FALSE(user_lists::groupList("not xml"));
}

// ---- the reload

class ReloadTest : public ServiceTest {
 protected:
  // 1001 is my own number in all these tests, which is why rows and list entries with that index
  // are expected to be passed over. The address book source outlives a single test, so it is
  // cleared here and again in TearDown.
  void SetUp() override {
    ServiceTest::SetUp();
    Preference::writeIntWithVal("myIDX", 1001);
    AddressBook::setSource({});
  }
  void TearDown() override {
    AddressBook::setSource({});
    ServiceTest::TearDown();
  }
  DQService& service() { return DQService::sharedService(); }
  // An authorised address book of these people.
  static void useAddressBook(std::vector<AddressBook::Person> people) {
    // The people are captured by value, so the source still works after this helper has returned
    // and when a worker thread reads it.
    AddressBook::setSource({[] { return AddressBook::Authorization::Authorized; }, nullptr,
                            [people](bool) { return std::optional<std::vector<AddressBook::Person>>(people); },
                            nullptr});
  }
  DBManager& db() { return DBManager::sharedService(); }
  std::vector<std::string> nicknames() {
    std::vector<std::string> out;
    for (auto& u : copy()) out.push_back(u->nickname());
    return out;
  }
  std::vector<int32_t> indexes() {
    std::vector<int32_t> out;
    for (auto& u : copy()) out.push_back(u->idx());
    return out;
  }
  // The list is copied under the users lock and can then be walked without it, while workers
  // change the shared one. The entries are still the shared user objects, not snapshots of them.
  ZunaUserList copy() {
    DQLock::lockUsers().lock();
    ZunaUserList l = AllUsers::getList();
    DQLock::lockUsers().unlock();
    return l;
  }
  // Statements on the friends file through a connection of the test's own.
  void rawFriends(const std::string& sql) {
    // The service's own store is closed first, so that the test's connection isn't working on the
    // file beside an open one.
    db().runStoreCycle([] { RecordStore::close(); });
    DbConnection conn;
    ASSERT_TRUE(conn.open(home / "Library" / "AppDatabase" / "EVDB_1.0"));
    // One statement at a time.
    size_t start = 0;
    // The text is cut at every semicolon, so a value must not contain one. The last statement may
    // go without it, and empty pieces are skipped.
    while (start < sql.size()) {
      size_t end = sql.find(';', start);
      if (end == std::string::npos) end = sql.size();
      const std::string one = sql.substr(start, end - start);
      if (!one.empty()) {
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(conn.exec(one)) << one;
      }
      start = end + 1;
    }
  }
  // Workers are joined first because they can queue work for the main loop; running the loop
  // earlier would miss what they add.
  void settle() {
    service().joinWorkers();
    platform::RunLoop::main().runPending();
  }
};

TEST_F(ReloadTest, NameOrderIsLocalizedAndRecencyOrderIsTheTableOrder) {
  struct Row {
    int32_t idx;
    const char* name;
  };
  // Inserted so that recency (newest first) is zoe, Émile, Bob, ann.
  for (Row r : {Row{11, "ann"}, Row{12, "Bob"}, Row{13, "Émile"}, Row{14, "zoe"}}) {
    // Ten seconds between inserts give each row its own time, so the recency order is unambiguous.
    db().evdbm_insertAddressNickname(r.idx, "acc" + std::to_string(r.idx), r.name);
    clock->advance(std::chrono::seconds(10));
  }
  Preference::writeIntWithVal("SortType", 0);
  service().reloadZunaUsers();
  // A plain byte comparison would give Bob, ann, zoe, Émile; the expected order ignores case and
  // sorts É among the e's.
  EXPECT_EQ(nicknames(), (std::vector<std::string>{"ann", "Bob", "Émile", "zoe"}));

  Preference::writeIntWithVal("SortType", 2);
  service().joinWorkers();
  DQLock::lockUsers().lock();
  // A reload leaves users already listed where they are, so the list must be emptied before the
  // new order can show. The workers are joined beforehand so that none refills it in between.
  AllUsers::getList().clear();
  DQLock::lockUsers().unlock();
  service().reloadZunaUsers();
  EXPECT_EQ(nicknames(), (std::vector<std::string>{"zoe", "Émile", "Bob", "ann"}));
  // Only SortType 1 moves a conversation to the front.
  service().dealWithDataMainThread(11);
  // SortType is still 2 here, so user 11 stays where it is and zoe (14) remains first.
  EXPECT_EQ(indexes().front(), 14);
  Preference::writeIntWithVal("SortType", 1);
  service().dealWithDataMainThread(11);
  EXPECT_EQ(indexes().front(), 11);
  settle();
}

// The first reload checks the row limit and the name order on an empty list; the second checks
// that a reload only adds to a list that already holds users.
TEST_F(ReloadTest, AtMost501RowsAreTakenInAndUsersWhoseRowsWentStay) {
  // 600 friends named n000 to n599 (user 2000 + k is nk), stored in a scrambled order.
  std::string sql = "BEGIN;";
  for (int i = 0; i < 600; ++i) {
    // 7 and 600 share no factor, so k takes each value from 0 to 599 once: 0, 7, 14 and so on,
    // with i = 86 giving 2.
    const int k = (i * 7) % 600;
    char name[8];
    // The padding to three digits makes name order equal number order, and the five characters
    // with their terminator fit the buffer.
    std::snprintf(name, sizeof name, "n%03d", k);
    sql +=
        "INSERT INTO table_zunauserrecord (idx, address, nickname, possible, deleted, blocked, "
        "groupid, time) VALUES (" +
        std::to_string(2000 + k) + ", 'a', '" + name + "', 0, 0, 0, 0, 0);";
  }
  sql += "COMMIT;";
  ASSERT_TRUE(db().evdbm_fetchFriend().empty());  // the store opens with its tables
  rawFriends(sql);
  Preference::writeIntWithVal("SortType", 0);
  service().reloadZunaUsers();
  std::vector<int32_t> want;
  // 2000 to 2500 inclusive is 501 users.
  for (int32_t idx = 2000; idx <= 2500; ++idx) want.push_back(idx);  // n000 to n500
  EXPECT_EQ(indexes(), want);

  // Users whose rows are deleted, blocked or gone, and one listed without a row, stay; the walk
  // still takes 501 rows, so three more come in behind them.
  {
    DQLock::lockUsers().lock();
    auto s = std::make_shared<ZunaUser>();
    // 3000 has no row in the table, so only the list knows it.
    s->setIdx(3000);
    s->setType(1);
    AllUsers::getList().push_back(s);
    DQLock::lockUsers().unlock();
  }
  rawFriends(
      "UPDATE table_zunauserrecord SET deleted = 1 WHERE idx = 2000;"
      "UPDATE table_zunauserrecord SET blocked = 1 WHERE idx = 2001;"
      "DELETE FROM table_zunauserrecord WHERE idx = 2002;");
  service().reloadZunaUsers();
  // With 2000, 2001 and 2002 out of the walk, its 501 rows are 2003 to 2503. Those up to 2500 are
  // already listed, so only 2501, 2502 and 2503 are new, and they go behind 3000, which was
  // appended earlier.
  want.push_back(3000);
  for (int32_t idx : {2501, 2502, 2503}) want.push_back(idx);
  EXPECT_EQ(indexes(), want);
  EXPECT_EQ(nicknames().front(), "n000");
  settle();
}

// An empty address and a NULL one are treated differently: 21 is listed as usual, while 22 loses
// its row and its messages during the reload.
TEST_F(ReloadTest, NullAddressDeletesTheRowAndItsMessagesAndMyOwnRowIsPassedOver) {
  db().evdbm_insertAddressNickname(21, "", "empty address");
  db().evdbm_insertAddressNickname(1001, "me", "Me");
  rawFriends(
      "INSERT INTO table_zunauserrecord (idx, address, nickname, possible, deleted, blocked, "
      "groupid)"
      " VALUES (22, NULL, 'no address', 0, 0, 0, 0)");
  DQMsg m;
  m.idx = 22;
  m.content = "hello";
  m.type = 1;
  ASSERT_GT(db().msgDB_insertDQMsg(m), 0);
  // The message has to be there before the reload, or the count of 0 afterwards would prove
  // nothing.
  ASSERT_EQ(db().msgDB_fetchCount(22), 1);
  service().reloadZunaUsers();
  EXPECT_EQ(indexes(), (std::vector<int32_t>{21}));
  EXPECT_FALSE(db().evdbm_getUser(22));
  EXPECT_EQ(db().msgDB_fetchCount(22), 0);
  settle();  // the reload's workers log too: read the log once they are done
  EXPECT_TRUE(logged("WARNING had to remove 22 user"));
}

// The number "(138) 0000-1234" matches "+8613800001234" despite the punctuation and the absent
// country code. User 33 differs in the last digits and bob has no number, so neither has a match.
TEST_F(ReloadTest, AddressBookNameExtendsTheNicknameInMemoryOnly) {
  useAddressBook({{"Ann Lee", "", "", {"(138) 0000-1234"}}, {"Other", "", "", {"555 0199"}}});
  db().evdbm_insertAddressNickname(31, "+8613800001234", "ann");
  db().evdbm_insertAddressNickname(32, "bob", "bob");
  db().evdbm_insertAddressNickname(33, "+8613800009999", "carl");
  service().reloadZunaUsers();
  settle();  // the pass runs on its own thread
  auto ann = [&] {
    for (auto& u : copy())
      if (u->idx() == 31) return u->nickname();
    return std::string();
  };
  EXPECT_EQ(ann(), "ann (Ann Lee)");
  // The table keeps the bare nickname; the name in brackets exists only on the listed user.
  EXPECT_EQ(db().evdbm_getUser(31)->nickname, "ann");
  // A second pass does not add the name twice; a reload writes the stored name back first.
  service().getContactNameFromAddressBookThread();
  EXPECT_EQ(ann(), "ann (Ann Lee)");
  EXPECT_EQ(nicknames().size(), 3u);
  EXPECT_GE(AddressBook::resets(), 1);
}

// Three numbers are queried but the reply has two lines, so 41 and 42 take them in turn and 43
// keeps its old name. The thread function is called directly here, so the table can be checked as
// soon as it returns, while the list is checked after the queued reload.
TEST_F(ReloadTest, NicknameReplyGoesToTheQueriedNumbersInOrder) {
  for (int32_t i : {41, 42, 43})
    db().evdbm_insertAddressNickname(i, "a", "old" + std::to_string(i));
  service().reloadZunaUsers();
  service().updateAllUserNicknameThread("Done=Ann+B\nBob", {41, 42, 43});
  EXPECT_EQ(db().evdbm_getUser(41)->nickname, "Ann B");
  EXPECT_EQ(db().evdbm_getUser(42)->nickname, "Bob");
  EXPECT_EQ(db().evdbm_getUser(43)->nickname, "old43");
  settle();  // the queued reload
  std::vector<std::string> names = nicknames();
  // Sorting takes the list order out of the comparison, as only the names matter here.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ann B", "Bob", "old43"}));
}

// The steps build on each other: the friend stored by the type 1 list has to be in the user list
// before the type 0 list can pass it over, hence the reload between them.
TEST_F(ReloadTest, StoredServerListsFollowTypeModeAndMarks) {
  const std::string xml =
      "<fs><f idx=\"51\" id=\"ann\" nn=\"Ann\" jf=\"2\"/><f idx=\"52\" id=\"bob\" "
      "nn=\"Bob%3CZ%3E\" jf=\"0\"/>"
      "<f idx=\"53\" id=\"del\" nn=\"D\" jf=\"0\"/><f idx=\"1001\" id=\"me\" nn=\"Me\" "
      "jf=\"0\"/></fs>";
  db().evdbm_insertAddressNickname(53, "del", "D");
  // 53 gets its row first and is then marked, so the import meets an existing deleted row and must
  // not revive it.
  rawFriends("UPDATE table_zunauserrecord SET deleted = 1 WHERE idx = 53");
  // Type 1: friends; deleted rows and my own number passed over.
  service().parseXMLnStoreDBTypeAndMode(xml, 1, 0);
  EXPECT_EQ(db().evdbm_getUser(51)->possible.value_or(0), 0);
  EXPECT_EQ(db().evdbm_getUser(53)->deleted.value_or(0), 1);
  EXPECT_FALSE(db().evdbm_getUser(1001));
  service().reloadZunaUsers();
  // Type 0: a listed friend is passed over; the others become possible friends with joint.
  service().parseXMLnStoreDBTypeAndMode(
      "<fs><f idx=\"51\" id=\"ann\" nn=\"Ann\" jf=\"2\"/><f idx=\"60\" id=\"p\" nn=\"P\" "
      "jf=\"3\"/></fs>",
      0, 0);
  EXPECT_EQ(db().evdbm_getUser(51)->possible.value_or(0), 0);
  EXPECT_EQ(db().evdbm_getUser(60)->possible.value_or(0), 1);
  // The joint value comes from the jf attribute of the entry, here 3.
  EXPECT_EQ(db().evdbm_getUser(60)->joint.value_or(0), 3);
  // Unparsable XML stores nothing.
  service().parseXMLnStoreDBTypeAndMode("<fs><f idx=\"70\" id=\"x\" nn=\"X\"", 1, 0);
  EXPECT_FALSE(db().evdbm_getUser(70));
  // Mode 1 on a first registration tells each stored user that I joined, once.
  Preference::writeBoolWithVal("FirstTimeRegistered", true);
  // Both names hold characters that must not reach the message: "me<Z>x" is sent as "mex", since
  // <Z> separates the fields, and "Me/`1" as "Me1". My number 1001 is sent as hexadecimal 3e9.
  Preference::writeStringWithVal("myUsername", std::string("me<Z>x"));
  Preference::writeStringWithVal("myNickname", std::string("Me/`1"));
  service().parseXMLnStoreDBTypeAndMode("<fs><f idx=\"80\" id=\"n\" nn=\"N\" jf=\"0\"/></fs>", 1,
                                        1);
  service().joinWorkers();
  EXPECT_EQ(rec.count("send 80 [<NEWUSERJOINS>]3e9<Z>mex<Z>Me1"), 1u);
  // The import clears the flag, so the same call for user 81 sends no message although its mode is
  // 1 again.
  EXPECT_FALSE(Preference::readBool("FirstTimeRegistered"));
  service().parseXMLnStoreDBTypeAndMode("<fs><f idx=\"81\" id=\"n\" nn=\"N\" jf=\"0\"/></fs>", 1,
                                        1);
  service().joinWorkers();
  EXPECT_EQ(rec.count("send 81 [<NEWUSERJOINS>]3e9<Z>mex<Z>Me1"), 0u);
  settle();
}

// Three threads work on the list at once: this one reloads and runs the address-book pass, one
// keeps moving users to the front and one applies nickname replies. All 200 rows share Pat's
// number, so the pass has a match for each of them.
TEST_F(ReloadTest, ReloadAddressBookAndNicknamesStayConsistentUnderMoveToFront) {
  useAddressBook({{"Pat", "", "", {"+1 555 000 0001"}}});
  std::string sql = "BEGIN;";
  for (int i = 0; i < 200; ++i) {
    sql +=
        "INSERT INTO table_zunauserrecord (idx, address, nickname, possible, deleted, blocked, "
        "groupid, time)"
        " VALUES (" +
        std::to_string(5000 + i) + ", '+15550000001', 'n', 0, 0, 0, 0, 0);";
  }
  db().evdbm_addSupport();  // makes the table
  rawFriends(sql + "COMMIT;");
  auto& s = service();
  s.reloadZunaUsers();
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    for (int i = 0; !stop; ++i) {
      // Moving an entry reorders the shared list, so the lock is held for each move and released
      // between moves to let the other threads in.
      DQLock::lockUsers().lock();
      AllUsers::moveToFront(5000 + i % 200);
      DQLock::lockUsers().unlock();
    }
  });
  std::vector<int32_t> queried;
  for (int i = 0; i < 200; ++i) queried.push_back(5000 + i);
  std::thread nicknames([&] {
    // The reply has a single line, so only the first queried number, 5000, gets a name from it.
    for (int i = 0; i < 5; ++i) s.updateAllUserNicknameThread("Done=x", queried);
  });
  for (int i = 0; i < 10; ++i) {
    s.reloadZunaUsers();
    s.getContactNameFromAddressBookThread();
  }
  nicknames.join();
  // The mover is stopped only after the reloads and nickname updates are through, so they run
  // against a list that keeps changing. Both threads must be joined before the test ends, because
  // they use its local variables by reference.
  stop = true;
  mover.join();
  settle();
  auto idxs = indexes();
  // Sorting puts equal indexes side by side, which the search for adjacent equals relies on.
  std::sort(idxs.begin(), idxs.end());
  EXPECT_EQ(std::adjacent_find(idxs.begin(), idxs.end()), idxs.end());  // nobody twice
  // 200 entries come from the inserted rows; the other two don't come from that loop, so the total
  // also depends on what else the table holds.
  EXPECT_EQ(idxs.size(), 202u);
}

}  // namespace
