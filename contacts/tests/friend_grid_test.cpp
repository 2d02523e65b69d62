// The friend grids on a real store and a manual clock: the tablet's friends page (rows, search,
// menu modes, delete and block, groups, reload notices), its rows' and the phone rows' marks,
// and the photo tile's selection.
#include <thread>

#include "contacts/dq_grid_user_cells.h"
#include "contacts/user_page_pad_controller.h"
#include "messaging/msg_page_board.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "settings/widgets/rotate_view_controller.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/menus.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

using namespace std::chrono;

class FriendGridTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    // The device state is shared by the whole process. It is kept here and put back in TearDown,
    // so that later tests do not run on a tablet by accident.
    saved = platform::Device::state();
    platform::Device::setState(platform::Device::tablet());
    ui::Application::resetForTesting();
    // Both modes are globals that pages and cells share and that outlive a page, so they are
    // cleared before and after each test.
    gridDeleteMode = gridBlockMode = false;
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 1024, 768));
  }
  void TearDown() override {
    GRAlertView::CheckLastAlertView();
    ui::PopupMenu::dismissMenu();
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    // The owners go from the outside in: window, navigation controller, page. The main loop then
    // runs once more, so that work queued for the page is used up before the base class takes the
    // store down.
    window.reset();
    nav.reset();
    page.reset();
    platform::RunLoop::main().runPending();
    gridDeleteMode = gridBlockMode = false;
    platform::Device::setState(saved);
    ReceiveTest::TearDown();
  }
  // Replaces the page, its navigation controller and the window's root with new ones, so a test
  // with several cases gets a fresh page for each. The reference returned is good until the next
  // open() or TearDown. The users of a case are added before the call.
  UserPagePadController& open() {
    page = std::make_shared<UserPagePadController>();
    nav = std::make_shared<ui::NavigationController>(page);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    settle();
    return *page;
  }
  void settle() {
    // Workers first, driver second: what the workers leave for the main loop is then there when
    // the driver runs it. The other way round, a late result could miss the checks.
    DQService::sharedService().joinWorkers();
    driver.settle();
  }
  // The nicknames of the grid's rows, "|" within a row, " / " between rows.
  std::string grid() {
    std::string out;
    // The page is asked directly as the table's data source, so the result covers all rows and
    // does not depend on which of them are on screen.
    const int rows = page->tableViewNumberOfRowsInSection(*page->tableView(), 0);
    for (int r = 0; r < rows; ++r) {
      if (r) out += " / ";
      auto cell = std::dynamic_pointer_cast<DQGridUserPadCell>(
          page->tableViewCellForRowAtIndexPath(*page->tableView(), {0, r}));
      std::string names;
      for (int s = 0; s < DQGridUserPadCell::kSlots; ++s) {
        // The views of a row are found by tag, in blocks of four, one per slot: photo buttons at
        // slot + 1, names at slot + 5, delete or block marks at slot + 9. A change of the tags in
        // the cell has to be followed here and in the tests below.
        auto label = std::static_pointer_cast<ui::Label>(cell->viewWithTag(s + 5));
        // An empty slot adds no separator, so a row with one friend reads "F9" and not "F9|||".
        if (!label->text().empty()) names += (names.empty() ? "" : "|") + label->text();
      }
      out += names;
    }
    return out;
  }
  // Stores one message of this user, so that a test can tell whether removing the user takes the
  // messages along.
  void addMessage(int32_t idx) {
    DQMsg m;
    m.idx = idx;
    m.content = "hi";
    m.type = 1;
    DBManager::sharedService().msgDB_insertDQMsg(m);
  }
  // The menu is opened anew for each choice, as its items can be tapped only while it is up. False
  // means that the driver could not tap the item.
  bool tapMenu(const std::string& item) {
    page->showMenu();
    return driver.tap(item);
  }

  platform::Device::State saved;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<UserPagePadController> page;
  ui::Driver driver;
};

TEST_F(FriendGridTest, FriendsFillRowsOfFour) {
  // Nine friends leave one in a third row, eight fill two rows exactly and must not bring an empty
  // third one, and none gives no row at all.
  struct Case {
    int friends;
    const char* grid;
  } cases[] = {
      {9, "F1|F2|F3|F4 / F5|F6|F7|F8 / F9"},
      {8, "F1|F2|F3|F4 / F5|F6|F7|F8"},
      {0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.friends);
    // Without this the nine friends of the first case would still be listed in the second.
    AllUsers::resetForTesting();
    for (int i = 1; i <= c.friends; ++i) addUser(1100 + i, "F" + std::to_string(i));
    open();
    EXPECT_EQ(grid(), c.grid);
  }
}

TEST_F(FriendGridTest, SearchShowsMatchesInListOrderAndCancelReturnsToTheGrid) {
  addUser(1101, "Joanna");
  addUser(1102, "Bob");
  addUser(1103, "ANNE");
  open();
  auto* bar = page->searchBar();
  ASSERT_TRUE(bar);
  struct Case {
    // The match ignores case and may lie inside the name: "ann" is found in "Joanna" and in
    // "ANNE", but not in "Bob". The second text must run after the first, since it expects the
    // first one's result to remain.
    const char* text;
    const char* grid;
  } cases[] = {
      {"ann", "Joanna|ANNE"},
      {"zzz", "Joanna|ANNE"},  // no match: the grid stays as it was
  };
  for (const auto& c : cases) {
    bar->setText(c.text);
    page->searchBarSearchButtonClicked(*bar);
    EXPECT_EQ(grid(), c.grid) << c.text;
  }
  EXPECT_TRUE(bar->showsCancelButton());
  page->searchBarCancelButtonClicked(*bar);
  // The full list comes back in the order the friends were added, so the search did not change the
  // list itself.
  EXPECT_EQ(grid(), "Joanna|Bob|ANNE");
  EXPECT_FALSE(bar->showsCancelButton());
  page->searchBarTextDidChange(*bar, "jo");
  EXPECT_EQ(bar->placeholder(), "Search for jo");
}

TEST_F(FriendGridTest, MenuTogglesDeleteAndBlockModesAndMarksEveryPhoto) {
  addUser(1101, "Ann");
  addUser(1102, "Bea");
  open();
  struct Step {
    // Each step starts from the mode the step before left. Choosing Delete a second time switches
    // it off, and choosing Block while deleting changes over directly, so the two modes are not on
    // together.
    const char* item;
    bool deleting, blocking;
  } steps[] = {
      {"Delete", true, false}, {"Delete", false, false}, {"Delete", true, false}, {"Block", false, true},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(tapMenu(s.item)) << driver.lastError();
    settle();
    EXPECT_EQ(gridDeleteMode, s.deleting) << s.item;
    EXPECT_EQ(gridBlockMode, s.blocking) << s.item;
    // The row is asked for again after each step, so the marks checked are those of a row made
    // under the new mode. With two friends, slots 0 and 1 are filled and slot 2 is the first empty
    // one.
    auto cell = std::dynamic_pointer_cast<DQGridUserPadCell>(
        page->tableViewCellForRowAtIndexPath(*page->tableView(), {0, 0}));
    for (int slot = 0; slot < 2; ++slot)
      EXPECT_EQ(cell->viewWithTag(slot + 9)->isHidden(), !(s.deleting || s.blocking));
    EXPECT_TRUE(cell->viewWithTag(2 + 9)->isHidden());  // an empty slot has no mark
  }
  EXPECT_EQ(Preference::readInt("GridType"), 0);
  // A tap on the page outside the photos leaves the mode.
  page->cancelDelete();
  // The last step left block mode on, so this shows that cancelDelete ends blocking too, in spite
  // of its name.
  EXPECT_FALSE(gridDeleteMode || gridBlockMode);
}

TEST_F(FriendGridTest, DeleteTellsTheServerAndBlockOnlyMarksLocally) {
  struct Case {
    bool block;
    // Requests to the server caused by the tap: one for a deletion, none for a block.
    size_t requests;
  } cases[] = {{false, 1}, {true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    AllUsers::resetForTesting();
    addUser(1101, "Ann");
    addUser(1102, "Bea");
    addMessage(1101);
    open();
    page->deleteOrBlock(c.block);
    // The counter runs on for the life of the service and opening the page may add to it, so the
    // test compares the difference across the tap.
    const size_t before = DQService::sharedService().requestsIssued();
    // The same button serves both modes; which one is on decides whether Ann is deleted or
    // blocked.
    ASSERT_TRUE(driver.tap("gridDelete.1101")) << driver.lastError();
    settle();
    EXPECT_EQ(DQService::sharedService().requestsIssued() - before, c.requests);
    EXPECT_EQ(DBManager::sharedService().evdbm_isBlocked(1101), c.block);
    // A deleted user leaves the store, while a blocked one keeps the record there with the block
    // mark. The messages go in both cases.
    EXPECT_EQ(static_cast<bool>(DBManager::sharedService().evdbm_getUser(1101)), c.block);
    EXPECT_TRUE(rowsOf(1101).empty());
    EXPECT_EQ(grid(), "Bea");
    // The mode ends with the first removal, so a second tap cannot remove another friend by
    // mistake.
    EXPECT_FALSE(gridDeleteMode || gridBlockMode);
  }
}

TEST_F(FriendGridTest, TheServiceAccountsStayExceptIndexFour) {
  struct Case {
    // 49 and 50 lie on either side of the limit: 49 is kept and 50 can be removed. 12 is kept like
    // 49, while 4 can be removed although it is below the limit.
    int32_t idx;
    bool removed;
  } cases[] = {{12, false}, {49, false}, {4, true}, {50, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idx);
    AllUsers::resetForTesting();
    addUser(c.idx, "Svc");
    open();
    // The mode outlives the page, and an account that stays may leave it on. Starting from off,
    // deleteOrBlock turns it on whatever the case before did.
    gridDeleteMode = false;
    page->deleteOrBlock(0);
    ASSERT_TRUE(driver.tap("gridDelete." + std::to_string(c.idx))) << driver.lastError() << driver.dump();
    settle();
    EXPECT_EQ(static_cast<bool>(DBManager::sharedService().evdbm_getUser(c.idx)), !c.removed);
    EXPECT_EQ(grid(), c.removed ? "" : "Svc");
  }
}

TEST_F(FriendGridTest, DeletingAGroupItLeadsWithOtherMembersAsksForANewLeader) {
  std::vector<std::string> left;
  // The hook takes the place of really leaving a group and notes the group and the member. It is
  // static and holds a reference to the local vector, so it is removed at the end of the test.
  FriendGridPage::setGroupLeaver([&](int32_t g, const std::string& me) { left.push_back(std::to_string(g) + " " + me); });
  struct Case {
    std::vector<int32_t> members;
    bool alert;
  } cases[] = {{{kMe, 1101}, true}, {{kMe}, false}};
  int32_t groupId = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert);
    left.clear();
    AllUsers::resetForTesting();
    // Every case has its own group, 8 and then 9, so the one stored by the first case does not get
    // in the way of the second.
    ++groupId;
    addGroup(groupId, "Team", c.members, kMe);
    auto g = std::make_shared<ZunaUser>();
    // A group appears among the friends as a user whose id is 100000000 plus the group's id: group
    // 8 is listed as 100000008. The button tapped below is named after that sum.
    g->setIdx(100000000 + groupId);
    g->setGroupId(groupId);
    g->setNickname("Team");
    // The users' list is shared between threads, so it is changed under its lock.
    DQLock::withUsers([&] { AllUsers::getList().push_back(g); });
    open();
    gridDeleteMode = false;  // the alert left the earlier page in delete mode
    page->deleteOrBlock(0);
    ASSERT_TRUE(driver.tap("gridDelete." + std::to_string(100000000 + groupId))) << driver.dump();
    settle();
    auto alert = GRAlertView::current();
    EXPECT_EQ(static_cast<bool>(alert), c.alert);
    if (alert) EXPECT_EQ(alert->message(), "Please choose a new group leader first");
    // The alert replaces the leaving: with it the leaver must not have been called at all.
    EXPECT_EQ(left.size(), c.alert ? 0u : 1u);
    if (!c.alert && !left.empty()) EXPECT_EQ(left[0], std::to_string(groupId) + " " + std::to_string(kMe));
    EXPECT_EQ(grid(), c.alert ? "Team" : "");
    // Removed before the next case, which expects to find no alert.
    GRAlertView::CheckLastAlertView();
  }
  FriendGridPage::setGroupLeaver(nullptr);
}

TEST_F(FriendGridTest, TheWalkieTalkiePopUpTalksToThePeerAskedFor) {
  open();
  // Two peers in a row, without closing in between: the second call finds the pop-up already shown
  // and must still change it to 1102.
  for (int32_t peer : {1101, 1102}) {
    page->popupWTView(peer);
    // This is the pop-up's own window; the name hides the fixture's window inside the loop.
    auto window = RotateViewController::sharedWindow();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isHidden());
    auto host = std::dynamic_pointer_cast<RotateViewController>(window->rootViewController());
    ASSERT_TRUE(host && host->wt());
    EXPECT_EQ(host->wt()->currentUserIdx(), peer);
  }
  page->closeWT();
  EXPECT_TRUE(RotateViewController::sharedWindow()->isHidden());
  // The shared window outlives the test, so it is dropped here for the next one to start without
  // it.
  RotateViewController::resetForTesting();
}

// The grid fills the landscape height below the bars whenever the page appears turned; held
// upright it keeps the height it was built with (the screen's width).
TEST_F(FriendGridTest, TheGridTakesTheLandscapeHeightWhenThePageAppears) {
  using platform::DeviceOrientation;
  const struct {
    DeviceOrientation held;
    // Turned, the height is 768 - 64 = 704. The width of 706 is the same in all four cases.
    double height;  // the tablet is 768 × 1024 points upright
  } cases[] = {{DeviceOrientation::Portrait, 768},
               {DeviceOrientation::PortraitUpsideDown, 768},
               {DeviceOrientation::LandscapeLeft, 768 - 64},
               {DeviceOrientation::LandscapeRight, 768 - 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.held));
    // The case before may have left the device turned, so it is put upright before the page is
    // opened.
    platform::Device::setState(platform::Device::tablet());
    open();
    platform::Device::setOrientation(c.held);
    // Covering the page and coming back makes it appear again without building it anew. Turning
    // the device alone would not show that the height is set on appearance.
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    settle();
    nav->popViewController(false);
    settle();
    EXPECT_EQ(page->tableView()->frame(), ui::Rect(0, 0, 706, c.height));
  }
  // Opened already turned, the page never shows the upright height.
  platform::Device::setState(platform::Device::tablet());
  platform::Device::setOrientation(DeviceOrientation::LandscapeLeft);
  open();
  EXPECT_EQ(page->tableView()->frame(), ui::Rect(0, 0, 706, 704));
}

TEST_F(FriendGridTest, ResetOrientationTurnsTheDeviceUprightAndSaysSo) {
  open();
  int heard = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ScopedObserver observer(center, center.addObserver("UIDeviceOrientationDidChangeNotification",
                                                               [&](const platform::Notification&) { ++heard; }));
  platform::Device::setOrientation(platform::DeviceOrientation::LandscapeRight);
  page->resetOrientation();
  EXPECT_EQ(platform::Device::orientation(), platform::DeviceOrientation::Portrait);
  EXPECT_EQ(platform::Device::bounds(), (platform::ScreenSize{768, 1024}));
  // The observer was in place before the device was turned, so this one notice is the total for
  // both the turning and the reset.
  EXPECT_EQ(heard, 1);
}

namespace {
// Hears how the navigation controller shows each page.
struct ShownPages : ui::NavigationControllerDelegate {
  // The pointers serve for comparison alone; the list does not keep the pages alive.
  std::vector<std::pair<ui::ViewController*, bool>> shown;  // page, animated
  void navigationControllerWillShowViewControllerAnimated(ui::NavigationController&, ui::ViewController& vc,
                                                          bool animated) override {
    shown.emplace_back(&vc, animated);
  }
};
}  // namespace

// The conference picker: caller kind 1 (friends, contacts and the call log), at most 9 members,
// pushed with animation; with no picker wired nothing is pushed.
TEST_F(FriendGridTest, ConferenceCallPushesThePickerForNinePeopleOfEveryKind) {
  open();
  ShownPages pages;
  // Set after open(), so that the first showing of the friends page is not recorded.
  nav->setDelegate(&pages);
  page->conferenceCall();
  settle();
  EXPECT_TRUE(pages.shown.empty());
  EXPECT_EQ(nav->topViewController(), page);

  std::vector<std::pair<int, int>> asked;
  auto picker = std::make_shared<ui::ViewController>();
  UserPagePadController::setPickerMaker([&](int fromBoard, int limit) -> ui::ViewControllerPtr {
    asked.emplace_back(fromBoard, limit);
    return picker;
  });
  page->conferenceCall();
  settle();
  // The delegate and the maker refer to locals of this test. They are taken out before the checks,
  // because a failed ASSERT leaves the test at once.
  nav->setDelegate(nullptr);
  UserPagePadController::setPickerMaker(nullptr);
  // Asked exactly once: the first call, made while no picker was wired, is not made up for later.
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{1, 9}}));
  EXPECT_EQ(nav->topViewController(), picker);
  ASSERT_EQ(pages.shown.size(), 1u);
  EXPECT_EQ(pages.shown[0].first, picker.get());
  EXPECT_TRUE(pages.shown[0].second);
}

TEST_F(FriendGridTest, APhotoOpensTheChatAndAPossibleFriendTheCard) {
  addUser(1101, "Ann");
  addUser(1102, "Pat", 1);
  open();
  // The possible friend sits past the friends' count: the first row shows it only when listed.
  ASSERT_TRUE(driver.tap("gridPhoto.1101"));
  settle();
  auto chat = std::dynamic_pointer_cast<MsgPageBoard>(nav->topViewController());
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->currentUserIdx(), 1101);
  nav->popViewController(false);
  settle();
  page->gridPhotoSelected(AllUsers::getUser(1102));
  settle();
  // The card is not a page of its own on the stack: the friends page stays on top and just takes
  // 1102 as its current user.
  EXPECT_EQ(nav->topViewController(), page);
  EXPECT_EQ(page->currentUserIdx(), 1102);
}

TEST_F(FriendGridTest, ReloadNoticesFromAnotherThreadNeverWaitAndCoalesce) {
  addUser(1101, "Ann");
  open();
  // Opening the page may already have reloaded it, so the test counts from here.
  const int before = page->reloads();
  std::thread poster([] {
    for (int i = 0; i < 5; ++i) platform::NotificationCenter::defaultCenter().post("NOTI_RELOADUSERPAGE");
  });
  poster.join();  // the poster finished while the main loop has not run: it never waited
  EXPECT_EQ(page->reloads(), before);
  platform::RunLoop::main().runPending();
  // Five notices came before the main loop ran, and they share one reload.
  EXPECT_EQ(page->reloads(), before + 1);
  // Once that reload has run, a new notice must cause another one; a mark of a waiting reload that
  // was not cleared would swallow it.
  platform::NotificationCenter::defaultCenter().post("NOTI_RELOADUSERPAGE");
  platform::RunLoop::main().runPending();
  EXPECT_EQ(page->reloads(), before + 2);
}

// ---- the rows

std::shared_ptr<ZunaUser> person(int32_t idx, const std::string& name, int status, int r1, int groupId = 0) {
  auto u = std::make_shared<ZunaUser>();
  u->setIdx(idx);
  u->setNickname(name);
  u->setStatus(status);
  u->setR1(r1);
  u->setGroupId(groupId);
  return u;
}

TEST_F(FriendGridTest, PadRowMarksOnlineGuardsAndNeverGroups) {
  struct Case {
    // The dot needs status 1, the security mark needs status 1 and r1 1 together. The last case
    // repeats the second with a group id, and both marks are gone.
    int status, r1, groupId;
    bool dot, security;
  } cases[] = {
      {1, 0, 0, true, false},
      {1, 1, 0, true, true},
      {0, 1, 0, false, false},
      {1, 1, 3, false, false},
  };
  // One cell serves all cases, as a reused row would, so each filling has to hide what the last
  // one showed. The third case follows one with both marks on.
  DQGridUserPadCell cell;
  for (const auto& c : cases) {
    cell.SetZunaPhotoAnimated({person(1101, "Ann", c.status, c.r1, c.groupId)}, false);
    EXPECT_EQ(!cell.viewWithTag(21)->isHidden(), c.dot) << c.status << c.r1 << c.groupId;
    EXPECT_EQ(!cell.viewWithTag(13)->isHidden(), c.security) << c.status << c.r1 << c.groupId;
  }
}

TEST_F(FriendGridTest, PadRowEmptySlotsTakeNoTapAfterReuse) {
  addUser(1101, "A");
  addUser(1102, "B");
  addUser(1103, "C");
  addUser(1104, "D");
  // A page is open so that a tap handled by mistake would show, either as a pushed page or as a
  // friend missing from the list.
  open();
  DQGridUserPadCell cell;
  cell.SetZunaPhotoAnimated(AllUsers::getList(), false);
  // The first filling used all four slots. This one has two users, so slots 2 and 3 must lose the
  // user, the name and the photo they held.
  cell.SetZunaPhotoAnimated({AllUsers::getUser(1101), AllUsers::getUser(1102)}, false);
  EXPECT_EQ(cell.slotUser(1), 1102);
  for (int slot : {2, 3}) {
    EXPECT_EQ(cell.slotUser(slot), 0);
    EXPECT_EQ(std::static_pointer_cast<ui::Label>(cell.viewWithTag(slot + 5))->text(), "");
    EXPECT_TRUE(std::static_pointer_cast<ui::Button>(cell.viewWithTag(slot + 1))->currentBackgroundImage().empty());
    cell.clicked(slot);
    cell.deleteSlot(slot);
  }
  settle();
  EXPECT_EQ(nav->topViewController(), page);
  // Neither deleteSlot call removed anybody, so the users once shown in slots 2 and 3 are still
  // friends.
  EXPECT_EQ(AllUsers::getList().size(), 4u);
}

TEST_F(FriendGridTest, PhoneRowHeightBadgeAndBackground) {
  struct Height {
    // The step lies between 374 and 375 points of width: below it a row is 140 high, from 375 on
    // 145.
    double width, height;
  } heights[] = {{320, 140}, {374, 140}, {375, 145}, {414, 145}};
  for (const auto& h : heights) EXPECT_EQ(DQGridUserCell::rowHeight(h.width), h.height) << h.width;

  struct Badge {
    // With type 0 the badge follows the unread count and is hidden at 0, though its title is still
    // set to "0". With type 1 it stays hidden even with 3 unread; the null title means that the
    // title is not checked.
    int type, unread;
    bool shown;
    const char* title;
  } badges[] = {{0, 3, true, "3"}, {0, 0, false, "0"}, {1, 3, false, nullptr}};
  DQGridUserCell cell;
  for (const auto& b : badges) {
    auto u = person(1101, "Ann", 0, 0);
    u->setType(b.type);
    u->setUnread(b.unread);
    cell.SetZunaPhotoAnimated({u}, false);
    EXPECT_EQ(!cell.unread(0).isHidden(), b.shown) << b.type << b.unread;
    if (b.title) EXPECT_EQ(cell.unread(0).currentTitle(), b.title);
    EXPECT_EQ(cell.background().backgroundColor(),
              b.type ? ui::Color::rgb(1, 1, 0.9) : ui::Color::rgb255(236, 240, 241));
  }
}

// ---- the tile

class Chooser : public DQUISelectDeleage {
 public:
  // What the tile is told when it asks. The test changes it between taps, and the tile holds a
  // pointer to this object, so the next tap sees the new value.
  bool answer = true;
  int asked = 0;
  bool onClick(const std::shared_ptr<ZunaUser>&) override {
    ++asked;
    return answer;
  }
};

TEST_F(FriendGridTest, TileRefusedPlaysTheEmptyFlipAndASelectedTileUnselects) {
  Chooser chooser;
  auto tile = std::make_shared<UserPhotoView>(ui::Rect(0, 0, 80, 80));
  tile->setUser(person(1101, "Ann", 0, 0));
  tile->setDelegate(&chooser);
  tile->initView(1);
  chooser.answer = false;
  tile->touchpoint(ui::Point{40, 40});
  // 150 ms on the manual clock are enough for the flip to end, and its result can be checked.
  platform::RunLoop::main().advance(milliseconds(150));
  EXPECT_EQ(tile->dummyFlips(), 1);
  EXPECT_EQ(tile->flips(), 0);
  EXPECT_FALSE(tile->isSelected());

  chooser.answer = true;
  tile->touchpoint(ui::Point{40, 40});
  platform::RunLoop::main().advance(milliseconds(150));
  EXPECT_TRUE(tile->isSelected());
  EXPECT_TRUE(tile->checkShown());

  chooser.answer = false;  // a selected tile may always be unselected
  tile->touchpoint(ui::Point{40, 40});
  EXPECT_FALSE(tile->checkShown());  // hidden at once
  platform::RunLoop::main().advance(milliseconds(150));
  EXPECT_FALSE(tile->isSelected());
  EXPECT_FALSE(tile->checkShown());
  // One flip to select and one to unselect; the refused tap was counted apart, as a dummy flip.
  EXPECT_EQ(tile->flips(), 2);
  // The delegate is asked on each of the three taps, the unselecting one included, although its
  // refusal there has no effect.
  EXPECT_EQ(chooser.asked, 3);
}

}  // namespace
