// The create-group board: the name rule, the members it sends and stores, its greeting, the
// picked view's photos, and a failed creation that lets the user confirm again.
#include "groups/group_board.h"

#include <gtest/gtest.h>

#include "contacts/qr_pages.h"
#include "contacts/scan_view.h"
#include "service/tests/peer/demo_server_fixture.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Pushes a GroupBoard over a plain root page in a 320 by 568 window, with the demo server behind
// it. Greetings go into the recorder instead of being sent, so a test can compare both the HTTP
// requests and the greeting text, and can tell from the top page whether the board has closed.
class GroupBoardTest : public service_test::DemoServerTest {
 protected:
  void SetUp() override {
    DemoServerTest::SetUp();
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 568));
    root = std::make_shared<ui::ViewController>();
    nav = std::make_shared<ui::NavigationController>(root);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    // Each greeting becomes one line: "greet", the group, the text, then the recipients in the
    // order given.
    GroupBoard::setGroupMessageSender([this](const std::vector<int32_t>& to, int32_t group, const std::string& text) {
      std::string line = "greet " + std::to_string(group) + " " + text;
      for (int32_t m : to) line += " " + std::to_string(m);
      rec.add(line);
    });
    server.addUsers(nlohmann::json::array({{{"idx", 120}, {"id", "u120"}, {"password", "pw-120-1"}, {"nickname", "A"}},
                                           {{"idx", 130}, {"id", "u130"}, {"password", "pw-130-1"}, {"nickname", "B"}}}));
    board = std::make_shared<GroupBoard>();
    nav->pushViewController(board, false);
    driver.settle();
  }
  // The sender is static and its lambda captures this fixture, so it is cleared before the fixture
  // goes. The board and window are released next, and the pending main-loop work runs before the
  // base class tears down.
  void TearDown() override {
    GRAlertView::CheckLastAlertView();
    GroupBoard::setGroupMessageSender(nullptr);
    board.reset();
    window.reset();
    platform::RunLoop::main().runPending();
    DemoServerTest::TearDown();
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<GroupBoard> board;
  ui::Driver driver;
};

TEST_F(GroupBoardTest, NameRule) {
  // |minimum| is the length the name fails to reach, or nullopt when the name passes. Five ASCII
  // letters need 6, while a name of one three-byte UTF-8 character needs just 2, so two such
  // characters pass. The empty name is held to 6.
  struct Case {
    std::string name;
    std::optional<int> minimum;
  } cases[] = {{"abcde", 6}, {"abcdef", std::nullopt}, {"\xe5\xbc\xa0\xe4\xb8\x89", std::nullopt},
               {"\xe5\xbc\xa0", 2}, {"", 6}};
  for (const auto& c : cases) EXPECT_EQ(GroupBoard::nameTooShort(c.name), c.minimum) << c.name;
  board->returnPickedUsersAddressBook(std::vector<int32_t>{120}, std::nullopt);
  board->groupname().setText("abcde");
  board->submit();
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), "The name needs at least 6 characters.");
  EXPECT_FALSE(board->creating());
  // The name is checked before anything is sent, so a short one costs no request and leaves the
  // board ready for another try.
  EXPECT_TRUE(server.requests().empty());
}

// Account 7 is picked between 120 and 130 but must be missing from the request, the stored members
// and the greeting alike.
TEST_F(GroupBoardTest, CreatesWithTheMembersOfFiftyOrMoreGreetsThemAndCloses) {
  board->returnPickedUsersAddressBook(std::vector<int32_t>{120, 7, 130}, std::nullopt);
  board->groupname().setText("Climbers");
  board->submit();
  EXPECT_TRUE(board->creating());
  board->submit();  // ignored while creating
  // A positive group ID shows that the reply has been handled; the checks below rely on that.
  ASSERT_TRUE(pumpUntil([&] { return board->mGroupID() > 0; }));
  auto requests = server.requests();
  // A single request also proves that the second submit() sent nothing.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].form, (std::vector<std::pair<std::string, std::string>>{
                                  {"id", "1001"}, {"name", "Climbers"}, {"members", "120,130"}}));
  const int32_t gid = board->mGroupID();
  auto& db = DBManager::sharedService();
  EXPECT_EQ(db.groupDB_fetchMembers(gid), (std::vector<int32_t>{120, 130}));
  auto row = db.groupDB_getZunaUserGroupID(120, gid);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, std::optional<std::string>("Climbers"));
  // The leader may be absent or zero; both count as no leader.
  EXPECT_EQ(row->leader.value_or(0), 0);
  EXPECT_TRUE(db.evdbm_groupExists(gid));
  EXPECT_EQ(rec.snapshot(), std::vector<std::string>{"greet " + std::to_string(gid) + " :)(Y) 120 130"});
  // It closes 3 s later on the clock.
  platform::RunLoop::main().advance(std::chrono::milliseconds(2999));
  EXPECT_EQ(nav->topViewController(), board);
  platform::RunLoop::main().advance(std::chrono::milliseconds(1));
  // The clock reaches 3000 ms with the step above; settling then lets the pop finish before the
  // top page is read.
  driver.settle();
  EXPECT_EQ(nav->topViewController(), root);
}

// Accounts 2 and 4 are both left out, so no member remains to send. submit() must then end with
// creating() false, or the next confirm would be ignored.
TEST_F(GroupBoardTest, OnlyBuiltInAccountsPickedSendsNothingAndAllowsAnotherConfirm) {
  board->returnPickedUsersAddressBook(std::vector<int32_t>{2, 4}, std::nullopt);
  board->groupname().setText("Climbers");
  board->submit();
  EXPECT_FALSE(board->creating());
  EXPECT_TRUE(server.requests().empty());
}

// A refusal must undo the busy state: creating() falls, the indicator stops, the group ID stays 0
// and nobody is greeted.
TEST_F(GroupBoardTest, FailedCreationLeavesCreating) {
  devserver::ScriptedReply refused;
  refused.path = "/onair/create_group.php";
  refused.status = 400;
  refused.body = "fail,creator";
  server.script(refused);
  board->returnPickedUsersAddressBook(std::vector<int32_t>{120}, std::nullopt);
  board->groupname().setText("Climbers");
  board->submit();
  ASSERT_TRUE(pumpUntil([&] { return !board->creating(); }));
  EXPECT_FALSE(board->wait().isAnimating());
  EXPECT_EQ(board->mGroupID(), 0);
  EXPECT_TRUE(rec.snapshot().empty());
}

// Two picks give three views, the user's own photo included, at a spacing of 65: 45, 110, 175. The
// first pick, "picked-0", is the last subview and sits rightmost.
TEST_F(GroupBoardTest, PickedViewPlacesThePhotosAndTheUsersOwn) {
  board->returnPickedUsersAddressBook(std::vector<int32_t>{120, 130}, std::nullopt);
  std::vector<double> xs;
  // The 20 is added on both sides of the comparison, so this checks the left edges.
  for (const auto& v : board->picked().subviews()) xs.push_back(v->frame().minX() + 20);
  EXPECT_EQ(xs, (std::vector<double>{45 + 20, 110 + 20, 175 + 20}));
  ASSERT_EQ(board->picked().subviews().size(), 3u);
  EXPECT_EQ(board->picked().subviews()[0]->frame().minX(), 45);
  EXPECT_EQ(board->picked().subviews()[2]->frame().minX(), 175);
  EXPECT_EQ(board->picked().subviews()[2]->accessibilityIdentifier(), "picked-0");
  // Nothing picked: nothing changes.
  board->returnPickedUsersAddressBook(std::vector<int32_t>{}, std::nullopt);
  EXPECT_EQ(board->pickedArray(), (std::vector<int32_t>{120, 130}));
}

// The clear square is centred: (320 - 200) / 2 = 60 across and (568 - 200) / 2 = 184 down. Pixels
// are packed as ARGB, with alpha in the top byte.
TEST(ScanOverlay, DarkButTheSquareWithWhiteOutlineAndGreenCorners) {
  const ui::Picture p = scan_view::overlayPicture({320, 568}, {200, 200});
  ASSERT_EQ(p.width(), 320);
  ASSERT_EQ(p.height(), 568);
  auto alpha = [&](int x, int y) { return p.argbAt(x, y) >> 24; };
  auto rgb = [&](int x, int y) { return p.argbAt(x, y) & 0xffffff; };
  // The fill: 40,40,40 at opacity 0.5 (premultiplied: 0x14 at alpha 0x80).
  EXPECT_EQ(p.argbAt(10, 10), 0x80141414u);
  EXPECT_EQ(p.argbAt(310, 560), 0x80141414u);
  // The square (60, 184, 200, 200) is clear inside.
  EXPECT_EQ(alpha(160, 284), 0u);
  EXPECT_EQ(alpha(100, 300), 0u);
  // Its outline is white, far brighter than the fill: the middle of the top edge.
  EXPECT_GT(rgb(160, 184) & 0xff, 0x40u);
  EXPECT_GT(rgb(160, 183) & 0xff, 0x40u);
  // The corners are green: a point on the top-left mark (x 59.7 to 61.7).
  const uint32_t corner = p.argbAt(60, 190);
  EXPECT_EQ(corner >> 24, 0xffu);
  EXPECT_GT((corner >> 8) & 0xff, 0xd0u);  // green
  EXPECT_LT((corner >> 16) & 0xff, 0x80u);  // little red
}

// The line moves one point per show(), so call i gives 184 + i. The square ends at 384, and the
// last position is 184 + 197 = 381. The following call gives 185, not 184, as the restart already
// includes a step.
TEST(ScanOverlay, LineRunsFromTheTopToThreeAboveTheBottomThenAgainOnStop) {
  auto overlay = std::make_shared<ScanView>(ui::Rect(0, 0, 320, 568));
  overlay->setTransparentArea({200, 200});
  overlay->layoutSubviews();
  ASSERT_TRUE(overlay->qrLine());
  EXPECT_EQ(overlay->qrLine()->frame().minY(), 184);
  std::vector<double> ys;
  for (int i = 0; i < 200; ++i) {
    overlay->show();
    ys.push_back(overlay->qrLine()->frame().minY());
  }
  EXPECT_EQ(ys[0], 184);
  EXPECT_EQ(ys[197], 381);
  EXPECT_EQ(ys[198], 185);
  overlay->stop();
  // Laying out again after stop() must not bring the line back.
  overlay->layoutSubviews();
  EXPECT_FALSE(overlay->qrLine());
}

}  // namespace
