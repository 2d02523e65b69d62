// The group service against the development HTTP API server: refresh outcomes, removal by the
// leader, overlapping replies, the changes' notices and group commands, and failed changes.
#include "groups/group_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/notification_center.h"
#include "platform/threads.h"
#include "service/tests/peer/demo_server_fixture.h"
#include "store/db_manager.h"
#include "store/row_records.h"
#include "store/preference.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

using service_test::DemoServerTest;

// Expected texts below hold this number written out, such as "send850 7 ", the form field "7" and
// the chat index 100000007, so they have to change with it.
constexpr int32_t kGroup = 7;
constexpr const char* kQuery = "/onair/query_group_v2.php";

class GroupServiceTest : public DemoServerTest {
 protected:
  // The base comes first, since the server used at the end has to be running. The service and the
  // application are reset before the window is made, so that the window belongs to the fresh
  // state.
  void SetUp() override {
    DemoServerTest::SetUp();
    GroupService::resetForTesting();
    ui::Application::resetForTesting();
    window = std::make_unique<ui::Window>();
    root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    Preference::writeStringWithVal("myNickname", std::string("Carl"));
    server.addUsers(nlohmann::json::array({{{"idx", 1002}, {"id", "ann"}, {"password", "pw-ann-1"}, {"nickname", "Ann"}},
                                           {{"idx", 1003}, {"id", "bob"}, {"password", "pw-bob-1"}, {"nickname", "Bob"}}}));
  }
  // Runs in the reverse order of the set-up. The pool is awaited first, so that no job is still at
  // work while the service and the window go away.
  void TearDown() override {
    platform::WorkerPool::global().waitIdle();
    GroupService::resetForTesting();
    root.reset();
    window.reset();
    ui::Application::resetForTesting();
    DemoServerTest::TearDown();
  }

  GroupService& service() { return GroupService::sharedService(); }
  DBManager& db() { return DBManager::sharedService(); }
  std::vector<int32_t> rows() { return db().groupDB_fetchMembers(kGroup); }
  // The group's mark that a refresh is owed: it is down once the server has answered, and stays up
  // when the request fails.
  bool flag() { return Preference::readBool("groupRefresh_" + std::to_string(kGroup)); }
  // Counts just the group queries, because the server's record holds other requests as well.
  int queries() {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == kQuery;
    return n;
  }
  // Refreshes and waits for the reply (or the failure).
  void refresh(const std::optional<std::vector<int32_t>>& removed = std::nullopt) {
    // The count is taken before the call, so that an answer to an earlier refresh cannot end the
    // wait. A counted answer or a lowered flag ends it, whichever is seen first.
    const int before = service().refreshesAnswered(kGroup);
    service().getNewGroupFromServerRemoveMembers(kGroup, removed);
    ASSERT_TRUE(pumpUntil([&] { return service().refreshesAnswered(kGroup) > before || !flag(); }));
  }
  // Null when nothing is presented, and also when what is presented is not an alert.
  std::shared_ptr<ui::AlertController> alert() {
    return std::dynamic_pointer_cast<ui::AlertController>(root->presentedViewController());
  }

  std::unique_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
};

// A listed group replaces the member rows and the name. A group without me is deleted, with an
// alert just where it had a friends row. A reply that cannot be used leaves the rows as they were,
// yet still lowers the flag.
TEST_F(GroupServiceTest, RefreshOutcomes) {
  struct Case {
    const char* name;
    std::vector<int> members;       // the server's group; empty: the scripted reply below
    bool hadRow;
    // Indexes that are not to be stored even though the server still lists them: 1003 is in the
    // reply of "excluded index" but not among the rows afterwards.
    std::optional<std::vector<int32_t>> removed;
    std::vector<int32_t> rows;      // member rows afterwards
    bool rowAfter;                  // friends-table row afterwards
    bool alerted;
    std::string reply = "";  // a reply the server gives instead
  } cases[] = {
      {"listed", {1001, 1002, 1003}, false, std::nullopt, {1001, 1002, 1003}, true, false},
      {"listed, row renamed", {1001, 1002}, true, std::nullopt, {1001, 1002}, true, false},
      {"excluded index", {1001, 1002, 1003}, true, std::vector<int32_t>{1003}, {1001, 1002}, true, false},
      {"me absent with a row", {1002, 1003}, true, std::nullopt, {}, false, true},
      {"me absent without a row", {1002, 1003}, false, std::nullopt, {}, false, false},
      {"unknown group", {}, true, std::nullopt, {1001, 1009}, true, false, R"({"code":404})"},
      {"not JSON", {}, true, std::nullopt, {1001, 1009}, true, false, "<html>busy</html>"},
      {"code as text", {}, true, std::nullopt, {1001, 1009}, true, false, R"({"code":"500","members":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db().groupDB_deleteGroup(kGroup);
    db().evdbm_deleteGroup(kGroup);
    if (root->presentedViewController()) root->dismiss(false);
    if (c.hadRow) db().evdbm_insertGroupNickname(kGroup, "Old");
    // 1009 is not in any of the server's lists. If he is gone afterwards, the rows were replaced;
    // if he is still there, the reply changed nothing.
    db().groupDB_insertIdxWithNameRankUsername(kGroup, 1001, "Carl", 0, "demo");
    db().groupDB_insertIdxWithNameRankUsername(kGroup, 1009, "Gone", 1, "gone");
    nlohmann::json members = nlohmann::json::array();
    for (int m : c.members) members.push_back(m);
    server.reset();
    if (!c.reply.empty()) {
      devserver::ScriptedReply r;
      r.path = kQuery;
      r.body = c.reply;
      r.times = 1;
      server.script(r);
    } else {
      server.setGroups(nlohmann::json::array({{{"gid", kGroup}, {"name", "Trip"}, {"members", members}}}));
    }
    refresh(c.removed);
    // An unusable reply is an answer too, so the flag goes down for it; compare the failed
    // connection in FailedRefreshKeepsTheFlag.
    EXPECT_FALSE(flag());
    auto got = rows();
    // Sorted, because the order of the stored rows is not what is tested.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ(db().evdbm_groupExists(kGroup), c.rowAfter);
    // The friends table keeps a group under 100000000 + its id, here 100000007.
    auto row = db().evdbm_getZunaUser(100000000 + kGroup);
    if (c.rowAfter) {
      ASSERT_TRUE(row);
      // A reply that is not a group changes nothing, not even the name.
      EXPECT_EQ(row->nickname(), c.members.empty() ? "Old" : "Trip");
    }
    EXPECT_EQ(alert() != nullptr, c.alerted);
  }
}

// The alert shows the name without its last comma: "Friends, Walk," becomes "Friends, Walk". The
// group's row is gone before the button is tapped; the button just tells the pages.
TEST_F(GroupServiceTest, RemovalAlertNamesTheGroupAndItsButtonClosesTheGroupPages) {
  db().evdbm_insertGroupNickname(kGroup, "Trip");
  std::vector<std::string> posted;
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ScopedObserver hide(center, center.addObserver("hidegroupinfo", [&](const platform::Notification& n) {
    posted.push_back("hidegroupinfo " + n.userInfo.dump());
  }));
  platform::ScopedObserver recv(center, center.addObserver("NOTI_MSGRECVED", [&](const platform::Notification&) {
    posted.push_back("NOTI_MSGRECVED");
  }));
  service().deleteGroupFromDBGroupName(kGroup, "Friends, Walk,");
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->message(), std::optional<std::string>(ui::localizedText("Youhavebeenremovedfrom") + ": Friends, Walk"));
  EXPECT_FALSE(db().evdbm_groupExists(kGroup));
  // Cleared so that just the button's own notifications are compared, in their order: the group
  // pages close first, then the message list is told.
  posted.clear();
  ASSERT_TRUE(alert()->tapAction("Ok"));
  EXPECT_EQ(posted, (std::vector<std::string>{"hidegroupinfo 7", "NOTI_MSGRECVED"}));
}

TEST_F(GroupServiceTest, RemovalOfMeRepeatsTheRefreshUntilTheServerDropsMe) {
  db().evdbm_insertGroupNickname(kGroup, "Trip");
  server.setGroups(nlohmann::json::array({{{"gid", kGroup}, {"name", "Trip"}, {"members", {1001, 1002, 1003}}}}));
  // The removal names me and Bob; the server still lists both: the group stays, Bob is not stored.
  refresh(std::vector<int32_t>{1003, 1001});
  auto got = rows();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int32_t>{1001, 1002}));
  EXPECT_TRUE(db().evdbm_groupExists(kGroup));
  EXPECT_EQ(queries(), 1);
  // 2 s later it asks again; the server still lists me.
  platform::RunLoop::main().advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(queries(), 1);
  platform::RunLoop::main().advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pumpUntil([&] { return service().refreshesAnswered(kGroup) == 2; }));
  EXPECT_TRUE(db().evdbm_groupExists(kGroup));
  // 10 s after that, once more; by then the server has dropped me.
  server.setGroups(nlohmann::json::array({{{"gid", kGroup}, {"name", "Trip"}, {"members", {1002}}}}));
  platform::RunLoop::main().advance(std::chrono::seconds(10));
  ASSERT_TRUE(pumpUntil([&] { return service().refreshesAnswered(kGroup) == 3; }));
  EXPECT_FALSE(db().evdbm_groupExists(kGroup));
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->message(), std::optional<std::string>(ui::localizedText("Youhavebeenremovedfrom") + ": Trip"));
}

TEST_F(GroupServiceTest, RemovalOfMeThatTheServerNeverMakesLeavesTheGroupAfterTwoRepeats) {
  db().evdbm_insertGroupNickname(kGroup, "Trip");
  server.setGroups(nlohmann::json::array({{{"gid", kGroup}, {"name", "Trip"}, {"members", {1001, 1002}}}}));
  refresh(std::vector<int32_t>{1001});
  for (int answered : {2, 3}) {
    // Ten seconds cover either delay, the 2 s before the first repeat and the 10 s before the
    // second.
    platform::RunLoop::main().advance(std::chrono::seconds(10));
    ASSERT_TRUE(pumpUntil([&] { return service().refreshesAnswered(kGroup) == answered; }));
  }
  platform::RunLoop::main().advance(std::chrono::seconds(60));
  // Moving the clock does not wait for the network. These 200 ms of real time let a fourth query
  // reach the server if one was started.
  platform::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(queries(), 3);
  EXPECT_TRUE(db().evdbm_groupExists(kGroup));
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_FALSE(alert());
}

TEST_F(GroupServiceTest, AnOlderReplyArrivingLastIsDropped) {
  db().evdbm_insertGroupNickname(kGroup, "Trip");
  server.setGroups(nlohmann::json::array({{{"gid", kGroup}, {"name", "Trip"}, {"members", {1001, 1002}}}}));
  // The first reply (without me) waits until the test asks for the marker path, after the
  // second reply has been taken.
  devserver::ScriptedReply stale;
  stale.path = kQuery;
  // This reply lacks me. If it were taken, the group would be deleted and an alert shown, which
  // the checks at the end would notice.
  stale.body = R"({"code":200,"gname":"Old","members":[{"idx":1002,"username":"ann","nickname":"Ann","rank":0}]})";
  stale.times = 1;
  stale.after = "/onair/stale-release";
  server.script(stale);
  service().getNewGroupFromServerRemoveMembers(kGroup, std::nullopt);
  // The first query has to be at the server before the second is sent: the scripted reply serves
  // one request and must go to the first.
  ASSERT_TRUE(pumpUntil([&] { return queries() == 1; }));
  service().getNewGroupFromServerRemoveMembers(kGroup, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return service().refreshesAnswered(kGroup) == 1; }));
  HttpTool::getParamsSuccessFailure("http://" + server.httpHost() + "/onair/stale-release", {}, nullptr, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return logged("an older refresh reply dropped"); }));
  // The dropped reply is not counted as an answer, so the count stays at the second refresh's one.
  EXPECT_EQ(service().refreshesAnswered(kGroup), 1);
  EXPECT_TRUE(db().evdbm_groupExists(kGroup));
  EXPECT_EQ(db().evdbm_getZunaUser(100000000 + kGroup)->nickname(), "Trip");
  EXPECT_FALSE(alert());
}

// The hosts point to a port where the test server does not listen, so there is no reply at all.
// The flag stays up because the refresh is still owed.
TEST_F(GroupServiceTest, FailedRefreshKeepsTheFlag) {
  useHosts("127.0.0.1:1", "127.0.0.1:1");
  service().getNewGroupFromServerRemoveMembers(kGroup, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return logged("Error: group 7 refresh"); }));
  EXPECT_TRUE(flag());
}

// A change is followed from the call to its three results: the form sent to the script, the group
// command, and the notice stored as a message. Names come from the friends table; 1005 has no row
// there, so his index stands in for his name.
TEST_F(GroupServiceTest, ChangesStoreTheirNoticeAndSendTheGroupCommand) {
  db().evdbm_insertGroupNickname(kGroup, "Trip");
  server.setGroups(nlohmann::json::array({{{"gid", kGroup}, {"name", "Trip"}, {"members", {1001, 1002}}}}));
  // Ann and Bob are friends: their names come from the friends table.
  ASSERT_TRUE(db().evdbm_insertAddressNickname(1002, "ann", "Ann"));
  ASSERT_TRUE(db().evdbm_insertAddressNickname(1003, "bob", "Bob"));
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* script;
    std::vector<std::pair<std::string, std::string>> form;
    nlohmann::json ct;
    std::string notice;
  } cases[] = {
      {"rename", [&] { service().updateGroupNameGroupId("Trip", kGroup); }, "update_group_name.php",
       {{"gid", "7"}, {"name", "Trip"}},
       {{"type", "Group_Name"}, {"nicknames", "Carl/Trip"}, {"idxs", ""}}, "Carl renamed the group Trip"},
      {"add", [&] { service().addGroupMembersMembersCurrentMembers(kGroup, "1002,1003", {}); }, "add_group_member.php",
       {{"id", "7"}, {"members", "1002,1003"}},
       {{"type", "Group_Add"}, {"nicknames", "Carl/Ann, Bob "}, {"idxs", "1002,1003"}}, "Carl added Ann, Bob "},
      {"remove", [&] { service().removeGroupMembersMembers(kGroup, "1003,1002"); }, "remove_group_member.php",
       {{"id", "7"}, {"members", "1003,1002"}},
       {{"type", "Group_Remove"}, {"nicknames", "Bob, Ann "}, {"idxs", "1003,1002"}}, "Bob, Ann  removed from the group"},
      {"hand over to a friend", [&] { service().passGroupLeadIdx(kGroup, 1003); }, "update_group_creater.php",
       {{"gid", "7"}, {"id", "1001"}, {"creater", "1003"}},
       {{"type", "Group_Switch"}, {"nicknames", "Bob"}, {"idxs", "1003"}}, "Bob now leads the group"},
      {"hand over to a stranger", [&] { service().passGroupLeadIdx(kGroup, 1005); }, "update_group_creater.php",
       {{"gid", "7"}, {"id", "1001"}, {"creater", "1005"}},
       {{"type", "Group_Switch"}, {"nicknames", "1005"}, {"idxs", "1005"}}, "1005 now leads the group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    // The server's leader rule has its own test; here the hand-over is taken.
    devserver::ScriptedReply taken;
    taken.path = "/onair/update_group_creater.php";
    taken.body = "Done";
    server.script(taken);
    // The commands of the case before are dropped, so that the one found below belongs to this
    // change.
    rec.calls.clear();
    c.change();
    // Waits for both the command and the script request, so that the checks do not depend on which
    // is seen first.
    ASSERT_TRUE(pumpUntil([&] {
      auto r = server.requests();
      return !rec.snapshot().empty() &&
             std::any_of(r.begin(), r.end(), [&](const auto& q) { return q.path == std::string("/onair/") + c.script; });
    }));
    auto sent = rec.snapshot();
    ASSERT_EQ(sent.size(), 1u);
    const std::string prefix = "send850 7 ";
    ASSERT_EQ(sent[0].rfind(prefix, 0), 0u) << sent[0];
    const std::string rest = sent[0].substr(prefix.size());
    // The record reads "send850 7 <row> <json>". stoi() stops at the blank after the row number,
    // and the JSON begins behind that blank; blanks inside the JSON do no harm, as the first one
    // is searched.
    const int32_t row = std::stoi(rest);
    auto content = nlohmann::json::parse(rest.substr(rest.find(' ') + 1));
    EXPECT_EQ(content, (nlohmann::json{{"cmd", "groupUpdate"}, {"ct", c.ct}, {"at", 0}, {"url", ""}, {"path", ""}}));
    // Photo loads of the members may reach the server too; the change is its one script request.
    auto requests = server.requests();
    std::vector<devserver::OnAirRequest> scripts;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(scripts),
                 [&](const auto& q) { return q.path == std::string("/onair/") + c.script; });
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].form, c.form);
    auto stored = db().msgDB_fetchAllWithLimit(100000007, 50);
    // The row number in the command leads to the stored notice, which ties the two together: the
    // command was sent for this very message.
    auto it = std::find_if(stored.begin(), stored.end(), [row](const MsgRecord& m) { return m._id == row; });
    ASSERT_NE(it, stored.end());
    EXPECT_EQ(it->content, std::optional<std::string>(c.notice));
    EXPECT_EQ(it->type, 2);
    EXPECT_EQ(it->status, 1);
    EXPECT_EQ(it->read, 1);
    EXPECT_EQ(it->pending, 1);
    EXPECT_EQ(it->r3, 7);
    EXPECT_EQ(it->attachment, 0);
  }
}

// Any reply with status 200 counts as taken, whatever its body says; 403 and 500 keep the group
// and its members and bring an alert.
TEST_F(GroupServiceTest, LeaveRemovesTheGroupOnlyWhenTheServerTookIt) {
  struct Case {
    int status;
    bool stays;
  } cases[] = {{200, false}, {403, true}, {500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // An alert left from the case before would end the wait below too early.
    if (root->presentedViewController()) root->dismiss(false);
    db().evdbm_insertGroupNickname(kGroup, "Trip");
    db().groupDB_insertIdxWithNameRankUsername(kGroup, 1001, "Carl", 0, "demo");
    server.reset();
    devserver::ScriptedReply reply;
    reply.path = "/onair/remove_group_member.php";
    reply.status = c.status;
    reply.body = c.status == 200 ? "whatever" : "fail,notmember";
    server.script(reply);
    rec.calls.clear();
    service().removeMySelfMyIDX(kGroup, "1001");
    ASSERT_TRUE(pumpUntil([&] { return !server.requests().empty() && (c.stays ? alert() != nullptr : !db().evdbm_groupExists(kGroup)); }));
    EXPECT_EQ(db().evdbm_groupExists(kGroup), c.stays);
    EXPECT_EQ(rows().empty(), !c.stays);
    auto sent = rec.snapshot();
    // The "Group_Left" command goes out in all three cases, also where the server refuses. A
    // refused rename, in contrast, sends none.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("ct":{"idxs":"1001","nicknames":"Carl","type":"Group_Left"})"), std::string::npos) << sent[0];
  }
}

TEST_F(GroupServiceTest, RefusedRenameHidesTheIndicatorAndAlerts) {
  service().updateGroupNameGroupId(std::string(65, 'a'), kGroup);
  // The indicator is up as soon as the call returns, before a reply can have been handled. It must
  // be gone by the time the alert shows.
  EXPECT_TRUE(ProgressOverlay::overlayOn(nullptr));
  ASSERT_TRUE(pumpUntil([&] { return alert() != nullptr; }));
  EXPECT_FALSE(ProgressOverlay::overlayOn(nullptr));
  EXPECT_TRUE(rec.snapshot().empty());  // no notice, no group command
  EXPECT_TRUE(logged("update_group_name.php status 404"));  // no such group on the server
}

// One millisecond before the seven seconds nothing has begun; at 7000 ms the pass starts.
TEST_F(GroupServiceTest, SentNoticeStartsAPendingPassSevenSecondsLater) {
  service().checkSentMessages();
  platform::RunLoop::main().advance(std::chrono::milliseconds(6999));
  EXPECT_FALSE(logged("isSendingPending"));
  platform::RunLoop::main().advance(std::chrono::milliseconds(1));
  // The pass runs on the service's workers, so they are joined before its log line is looked for.
  DQService::sharedService().joinWorkers();
  EXPECT_TRUE(logged("isSendingPending"));
}

}  // namespace
