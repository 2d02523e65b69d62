// The JSON commands 810 (one peer to another), 860 (to a group) and 890 (a group was deleted).
#include <set>

#include "platform/notification_center.h"
#include "service/tests/receive_test_support.h"

namespace {

// Hands 810, 860 and 890 texts straight to the parser and checks three things: the result it
// returns, the rows left in the conversation and the group service calls recorded in rec. Each
// test starts with two known users and group 12, whose leader is 5 and whose members are 5, 6, 9
// and this user. Inside a test the cases share the store, so their order matters.
class SmsJsonTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    addUser(5, "Leader");
    addUser(6, "Member");
    addGroup(12, "Team", {5, 6, 9, kMe}, 5);
  }
  // A missing user and a user without a nickname both give an empty string.
  std::string nicknameInStore(int32_t idx) {
    auto row = DBManager::sharedService().evdbm_getUser(idx);
    return row ? dbRowText(*row, "nickname").value_or("") : std::string();
  }
};

TEST_F(SmsJsonTest, PeerCommands) {
  int reloadPages = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "NOTI_RELOADUSERPAGE", [&](const platform::Notification&) { ++reloadPages; });
  struct Case {
    const char* name;
    std::string text;
    DQParseResult result;
    int32_t idx;
    // Rows in the conversation after the case, earlier cases included.
    size_t rows;
  };
  // Numbers in the command are hexadecimal: 63 is user 99, and 4d2 is 1234. Conversation 5 stays
  // empty through the three commands, gets its first row from the text, keeps 1 when the same
  // delivery is repeated, and has 2 after the unreadable JSON.
  const Case cases[] = {
      {"new nickname", R"(810/5/4d2/1/6553f100/{"cmd":"UpdateNickname","nickname":"Boss"})",
       DQParseResult::Consumed, 5, 0},
      {"nickname with a separator is refused",
       R"(810/5/4d2/2/6553f100/{"cmd":"UpdateNickname","nickname":"a<Z>b"})",
       DQParseResult::Consumed, 5, 0},
      {"camera control is no message", R"(810/5/4d2/3/6553f100/{"cmd":"videoPtz","msg":"accept"})",
       DQParseResult::Consumed, 5, 0},
      {"text with slashes read whole",
       R"(810/5/4d2/4/6553f100/{"content":"see http://a/b/c","attachmentURL":"http://x/y"})",
       DQParseResult::Stored, 5, 1},
      {"the same again",
       R"(810/5/4d2/4/6553f100/{"content":"see http://a/b/c","attachmentURL":"http://x/y"})",
       DQParseResult::Duplicate, 5, 1},
      {"bad JSON: an empty message", "810/5/4d2/5/6553f100/{not json", DQParseResult::Stored, 5, 2},
      {"short", "810/5/4d2/6", DQParseResult::Dropped, 5, 2},
      {"stranger with strangers blocked", R"(810/63/4d2/7/6553f100/{"content":"hi"})",
       DQParseResult::Dropped, 0x63, 0},
  };
  // Set for all cases, but it bears only on the last one, as user 5 is known.
  Preference::writeBoolWithVal("BlockStrangers", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logText.clear();
    EXPECT_EQ(DQSmsParse::shareInstance().parse800(c.text), c.result);
    EXPECT_EQ(rowsOf(c.idx).size(), c.rows);
  }
  // The list takes the name on the main loop.
  platform::RunLoop::main().runPending();
  // Taken off only after the main loop has run, so a notice posted from there is still counted.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(nicknameInStore(5), "Boss");
  // The pages draw the user list: it has the new name as well.
  EXPECT_EQ(DQLock::withUsers([] { return AllUsers::getUser(5)->nickname(); }), "Boss");
  // One reload for two nickname commands: the refused name must not trigger a second.
  EXPECT_EQ(reloadPages, 1);
  // The log is cleared before each case, so this looks at the last one alone, the blocked
  // stranger.
  EXPECT_FALSE(logged("handleNewFriendRequest"));
  auto rows = rowsOf(5);
  // Rows come newest first, so back() is the text and not the empty message stored after it.
  EXPECT_EQ(contentOf(rows.back()), "see http://a/b/c");
  EXPECT_EQ(dbRowText(rows.back(), "url").value_or(""), "http://x/y");
  // The sender's row id, the fourth part of the command, is kept in r2; the duplicate check needs
  // it to know a repeat.
  EXPECT_EQ(dbRowInt(rows.back(), "r2"), 4);
}

TEST_F(SmsJsonTest, GroupCommands) {
  struct Case {
    const char* name;
    std::string text;
    DQParseResult result;
    int32_t idx;
    size_t rows;
    std::string call;  // a group service call the case makes ("" for none)
  };
  // The group in the command is hexadecimal, c for 12 and 22 for 34, while "idxs" inside the JSON
  // is a decimal list. The removal is tried twice with this user in the list: from member 6 it is
  // dropped, from leader 5 it is stored and leads to a refresh. Conversation 100000012 thus grows
  // 1, 2, 2, 2, 3, 4 and, after the other group's case, 5.
  const Case cases[] = {
      {"a member's text", R"(860/6/0/c/1/6553f100/{"ct":"hello team"})", DQParseResult::Stored,
       100000012, 1, ""},
      {"a member added",
       R"(860/5/0/c/2/6553f100/{"cmd":"groupUpdate","ct":{"type":"Group_Add","nicknames":"Ann/Cy"}})",
       DQParseResult::Stored, 100000012, 2, "reloadGroup 12"},
      {"removal not from the leader",
       R"(860/6/0/c/3/6553f100/{"cmd":"groupUpdate","ct":{"type":"Group_Remove","nicknames":"Me","idxs":"1234"}})",
       DQParseResult::Dropped, 100000012, 2, ""},
      {"a stranger who is no member", R"(860/63/0/c/4/6553f100/{"ct":"spam"})",
       DQParseResult::Dropped, 100000012, 2, ""},
      {"hostile path: the attachment is dropped",
       R"(860/6/0/c/5/6553f100/{"ct":"pic","at":2,"path":"../x.jpg","url":"http://127.0.0.1:1/onair/mms/x.jpg"})",
       DQParseResult::Stored, 100000012, 3, ""},
      {"foreign server: stored, not fetched",
       R"(860/6/0/c/6/6553f100/{"ct":"pic","at":2,"path":"y.jpg","url":"http://10.9.9.9/onair/mms/y.jpg"})",
       DQParseResult::Stored, 100000012, 4, ""},
      {"a group without its row: stored and read again",
       R"(860/5/0/22/7/6553f100/{"ct":"new group"})", DQParseResult::Stored, 100000034, 1,
       "reloadGroup 34"},
      {"removal of this user by the leader: a refresh decides",
       R"(860/5/0/c/8/6553f100/{"cmd":"groupUpdate","ct":{"type":"Group_Remove","nicknames":"Me","idxs":"7,1234"}})",
       DQParseResult::Stored, 100000012, 5, "reloadGroup 12 removed"},
      {"short", "860/5/0/c/9", DQParseResult::Dropped, 100000012, 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as a difference, because a call of the same text could have been recorded by an
    // earlier case.
    const size_t calls = c.call.empty() ? 0 : rec.count(c.call);
    EXPECT_EQ(DQSmsParse::shareInstance().parse850(c.text), c.result);
    EXPECT_EQ(rowsOf(c.idx).size(), c.rows);
    if (!c.call.empty()) {
      EXPECT_EQ(rec.count(c.call), calls + 1) << c.call;
    }
  }
  // Even the leader's removal of this user deletes nothing by itself; the group stays until the
  // refresh has answered.
  EXPECT_EQ(rec.count("deleteGroup 12 Team"), 0u);
  std::map<std::string, MsgRecord> byContent;
  // Rows with equal content overwrite each other here, so the two "pic" rows are counted
  // separately below.
  for (auto& r : rowsOf(100000012)) byContent[contentOf(r)] = r;
  // "Ann/Cy" is read as the one who added and the one who was added.
  EXPECT_TRUE(byContent.count("Ann added Cy"));
  EXPECT_EQ(dbRowInt(byContent["hello team"], "memberid"), 6);
  // The hostile name left a plain text; the foreign picture waits undownloaded.
  int undownloaded = 0, plain = 0;
  for (auto& r : rowsOf(100000012)) {
    if (contentOf(r) != "pic") continue;
    // 21 marks a picture that is not downloaded yet; 0 marks a row without an attachment.
    if (dbRowInt(r, "attachment") == 21) ++undownloaded;
    if (dbRowInt(r, "attachment") == 0) ++plain;
  }
  EXPECT_EQ(undownloaded, 1);
  EXPECT_EQ(plain, 1);
}

// A group file keeps the sender's name and its extension on disk (the stored name up to its
// last "_"); a second file of that name gets the stored name's unique part before the extension.
TEST_F(SmsJsonTest, GroupFilesKeepTheSendersNameAndExtension) {
  const char* first =
      R"(860/6/0/c/1/6553f100/{"ct":"(fl)\nnotes.txt","at":8,"path":"notes.txt_1006aa","url":"http://10.9.9.9/onair/ulfiles/notes.txt_1006aa"})";
  // A different member sends the same name, so the clash is between files in the folder and not
  // within one sender's messages. The name up to the last "_" is notes.txt, which is taken, so
  // 1005bb goes before the extension: notes-1005bb.txt.
  const char* second =
      R"(860/5/0/c/2/6553f100/{"ct":"(fl)\nnotes.txt","at":8,"path":"notes.txt_1005bb","url":"http://10.9.9.9/onair/ulfiles/notes.txt_1005bb"})";
  ASSERT_EQ(DQSmsParse::shareInstance().parse850(first), DQParseResult::Stored);
  ASSERT_EQ(DQSmsParse::shareInstance().parse850(second), DQParseResult::Stored);
  std::set<std::string> paths;
  // A set, because only the two names matter and not the order of the rows.
  for (auto& r : rowsOf(100000012)) paths.insert(dbRowText(r, "attachpath").value_or(""));
  EXPECT_EQ(paths, (std::set<std::string>{"notes.txt", "notes-1005bb.txt"}));
}

// The group is the third part, in hexadecimal: c is group 12, 63 is 99. The text without its last
// part is dropped even though it names an existing group, so just one deletion is recorded.
TEST_F(SmsJsonTest, DeletedGroups) {
  EXPECT_EQ(DQSmsParse::shareInstance().parse890("890/0/c/0"), DQParseResult::Consumed);
  EXPECT_EQ(DQSmsParse::shareInstance().parse890("890/0/63/0"),
            DQParseResult::Dropped);  // no such group
  EXPECT_EQ(DQSmsParse::shareInstance().parse890("890/0/c"), DQParseResult::Dropped);
  EXPECT_EQ(rec.count("deleteGroup 12 Team"), 1u);
}

}  // namespace
