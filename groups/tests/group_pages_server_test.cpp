// The group pages against the development HTTP API server: a creation the server does not make
// and one it makes, and a new group photo from the info page's sheet.
#include "groups/group_info_controller.h"
#include "groups/mq_conference_controller.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "account/dq_image_picker.h"
#include "messaging/msg_page_board.h"
#include "photos/image_util.h"
#include "platform/threads.h"
#include "service/tests/page_test_support.h"
#include "service/tests/peer/demo_server_fixture.h"
#include "store/db_manager.h"
#include "store/users.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// A group's conversation index is 100000000 plus its ID, so this group's chat is 100000031.
constexpr int32_t kServerGroup = 31;
constexpr int32_t kAnn = 1002, kBob = 1003;

// Runs the real pages against the demo server, with Ann and Bob known both to the server and to
// the local address book. Tests drive the pages by taps, then check three places: the requests the
// server received, the local database, and the page or alert on screen. Outgoing group commands
// are read from the recorder.
class GroupPagesServerTest : public page_test::PageTest<service_test::DemoServerTest> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // The user's own nickname opens the default group name, which the creation test expects as
    // "Me,Ann, Bob".
    Preference::writeStringWithVal("myNickname", std::string("Me"));
    server.addUsers(nlohmann::json::array({{{"idx", kAnn}, {"id", "ann"}, {"password", "pw-ann-1"}, {"nickname", "Ann"}},
                                           {{"idx", kBob}, {"id", "bob"}, {"password", "pw-bob-1"}, {"nickname", "Bob"}}}));
    auto& db = DBManager::sharedService();
    ASSERT_TRUE(db.evdbm_insertAddressNickname(kAnn, "ann", "Ann"));
    ASSERT_TRUE(db.evdbm_insertAddressNickname(kBob, "bob", "Bob"));
  }
  // The photo library source is put back first. The worker pool must then be idle before the base
  // class tears down, so that no job still runs against what it removes.
  void TearDown() override {
    DQImagePicker::resetForTesting();
    platform::WorkerPool::global().waitIdle();
    PageTest::TearDown();
  }
  // Page work can continue on the worker pool, so waiting covers both.
  void waitForWork() override {
    PageTest::waitForWork();
    platform::WorkerPool::global().waitIdle();
  }
  std::shared_ptr<ZunaUser> user(int32_t idx, const std::string& name) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setNickname(name);
    return u;
  }
  // The create-mode picker of the chat with Bob, Ann picked.
  std::shared_ptr<MQConferenceController> pickerWithAnn() {
    auto picker = std::make_shared<MQConferenceController>();
    picker->idx = kBob;
    nav->pushViewController(picker, false);
    driver.settle();
    picker->addToConferenceList(user(kAnn, "Ann"));
    return picker;
  }
  // Pages may call other scripts too, so requests are counted per script and not in total.
  std::vector<devserver::OnAirRequest> requestsTo(const std::string& script) {
    std::vector<devserver::OnAirRequest> out;
    for (const auto& r : server.requests()) {
      if (r.path == "/onair/" + script) out.push_back(r);
    }
    return out;
  }
};

// Each reply fails in its own way: an error status, "Done=" with no number, an ID equal to the
// conversation base, and a 200 whose body lacks "Done=". The last three show that a 200 status
// alone is not enough to store a group.
TEST_F(GroupPagesServerTest, ACreationThatMakesNoGroupAlertsAndKeepsThePicks) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"refused", 400, "fail,creator"},
      {"no group id", 200, "Done="},
      {"id at the conversation base", 200, "Done=100000000"},
      {"not a creation reply", 200, "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting afresh keeps the request count per case, so exactly one creation is expected each
    // time.
    server.reset();
    devserver::ScriptedReply reply;
    reply.path = "/onair/create_group.php";
    reply.status = c.status;
    reply.body = c.body;
    server.script(reply);
    auto picker = pickerWithAnn();
    ASSERT_TRUE(driver.tap("startBtn"));
    // Settling inside the wait lets the reply's alert reach the screen; otherwise the condition
    // could not become true.
    ASSERT_TRUE(pumpUntil([&] {
      driver.settle();
      return driver.visibleAlert() != nullptr;
    }));
    EXPECT_EQ(driver.visibleAlert()->message(), std::optional<std::string>(ui::localizedText("GroupNotCreated")));
    auto sent = requestsTo("create_group.php");
    ASSERT_EQ(sent.size(), 1u);
    // The user comes first, then the pick, with the partner last. In the name, a bare comma
    // follows the user's nickname and the others are joined with a comma and a space.
    EXPECT_EQ(sent[0].field("members"), "1001,1002,1003");
    EXPECT_EQ(sent[0].field("name"), "Me,Ann, Bob");
    // The page stays as it was: the indicator gone, Ann the one pick, no group stored.
    EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
    ASSERT_EQ(picker->selectArray().size(), 1u);
    EXPECT_EQ(picker->selectArray()[0]->idx(), kAnn);
    EXPECT_EQ(nav->topViewController(), picker);
    EXPECT_FALSE(DBManager::sharedService().evdbm_groupExists(100000000));
    // The alert is dismissed and the picker popped so that the next case starts from the root
    // page.
    ASSERT_TRUE(driver.chooseAlertAction("Ok"));
    driver.settle();
    nav->popToRootViewController(false);
    driver.settle();
  }
  // The server's own answer makes the group: it is stored with the three and its chat opens.
  server.reset();
  auto picker = pickerWithAnn();
  ASSERT_TRUE(driver.tap("startBtn"));
  ASSERT_TRUE(pumpUntil([&] {
    driver.settle();
    return std::dynamic_pointer_cast<MsgPageBoard>(nav->topViewController()) != nullptr;
  }));
  auto chat = std::dynamic_pointer_cast<MsgPageBoard>(nav->topViewController());
  // The chat is opened by conversation index; taking off the base gives back the group ID, which
  // must be positive.
  const int32_t gid = chat->currentUserIdx() - 100000000;
  ASSERT_GT(gid, 0);
  EXPECT_FALSE(driver.visibleAlert());
  auto members = DBManager::sharedService().groupDB_fetchMembers(gid);
  // Sorted because the stored order is not what is being tested.
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<int32_t>{1001, kAnn, kBob}));
  EXPECT_TRUE(DBManager::sharedService().evdbm_groupExists(gid));
}

TEST_F(GroupPagesServerTest, APhotoFromTheSheetGoesUpAsAnEightyByHundredJpegAndIsAnnounced) {
  server.setGroups(nlohmann::json::array({{{"gid", kServerGroup}, {"name", "Team"}, {"members", {1001, kAnn}}}}));
  auto& db = DBManager::sharedService();
  db.evdbm_insertGroupNickname(kServerGroup, "Team");
  db.groupDB_insertIdxWithNameRankUsername(kServerGroup, 1001, "Me", 0, "demo");
  db.groupDB_insertIdxWithNameRankUsername(kServerGroup, kAnn, "Ann", 1, "ann");
  // A wide picture: the upload is squeezed to 80 × 100 whatever its shape.
  DQImagePicker::setLibrarySource([] {
    return std::vector<std::pair<std::string, DQImage>>{{"wide.png", DQImage::filled(400, 120, 0x3366ccff)}};
  });
  auto page = std::make_shared<GroupInfoController>();
  // The page takes both forms of the same group: conversation index 100000031 and group ID 31.
  page->setCurrentIdx(100000000 + kServerGroup);
  page->setGroupId(kServerGroup);
  nav->pushViewController(page, false);
  driver.settle();
  ASSERT_TRUE(driver.tap("groupPhotoRow")) << driver.lastError();
  driver.settle();
  auto sheet = driver.visibleAlert();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->popoverPresentationController().sourceView, nullptr);  // a phone: no popover
  ASSERT_TRUE(driver.chooseAlertAction(ui::localizedText("PicMsg")));
  driver.settle();
  auto picker = std::dynamic_pointer_cast<DQImagePicker>(nav->presentedViewController());
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->sourceType(), std::optional<ImagePickerSourceType>(ImagePickerSourceType::PhotoLibrary));
  // Clearing the recorder means the wait below ends on a command caused by this pick.
  rec.calls.clear();
  picker->pick(0);
  driver.settle();
  ASSERT_TRUE(pumpUntil([&] { return !rec.snapshot().empty(); }));

  // The upload is read with no further wait, so it must have reached the server before the
  // announcement was recorded.
  auto uploads = requestsTo("uploadgroupphoto.php");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].field("id"), std::to_string(kServerGroup));
  ASSERT_EQ(uploads[0].files.size(), 1u);
  const auto& file = uploads[0].files[0];
  EXPECT_EQ(file.name, "ufile");
  // The file name is 14 digits beginning with 20, then ".png", while the part is declared as JPEG;
  // the test pins both as sent.
  EXPECT_TRUE(std::regex_match(file.filename, std::regex("20[0-9]{12}\\.png"))) << file.filename;
  EXPECT_EQ(file.contentType, "image/jpeg");
  // The server stores the photo under the group's ID, and its size is read from that stored file.
  const DQImage stored = DQImage::imageWithContentsOfFile(server.filesDir() / "groups" / "photo_31.jpg");
  EXPECT_EQ(stored.pixelWidth(), 80);
  EXPECT_EQ(stored.pixelHeight(), 100);
  // The members hear of it through the group command, and the group is fetched again.
  auto sent = rec.snapshot();
  ASSERT_EQ(sent.size(), 1u);
  // rfind() with position 0 is a starts-with test: the command must begin with its name and group
  // 31.
  EXPECT_EQ(sent[0].rfind("send850 31 ", 0), 0u) << sent[0];
  EXPECT_NE(sent[0].find(R"("ct":{"idxs":"","nicknames":"Me","type":"Group_Photo"})"), std::string::npos) << sent[0];
  // The group fetch may arrive after the announcement, so it has a wait of its own.
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo("query_group_v2.php").empty(); }));
  EXPECT_FALSE(nav->presentedViewController());
}

}  // namespace
