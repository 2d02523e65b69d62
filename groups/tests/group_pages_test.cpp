// The group pages: the info page's grid, rows and leave rule; the member, leader and rename
// pages; the creation picker's sections, picks and request texts; the group list.
#include "groups/group_info_controller.h"
#include "groups/group_member_pages.h"
#include "groups/group_page_support.h"
#include "groups/mq_conference_controller.h"
#include "groups/xd_group_list.h"

#include <gtest/gtest.h>

#include "groups/group_member_cells.h"
#include "messaging/msg_page_board.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/threads.h"
#include "service/tests/page_test_support.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// The group's chat is known by the index 100000000 + 57 = 100000057, which openInfo() and the
// group list test build from this value. The hidegroupinfo test writes 57 and 58 out as numbers,
// so a new value here has to be carried over there.
constexpr int32_t kPageGroup = 57;

// Adds to the page fixture a wait for the global worker pool and short ways to open a page. The
// tests work on three things it inherits: nav, the page stack over root; driver, which taps and
// types by identifier; and rec, the record of what was sent.
class GroupPagesTest : public page_test::PageTest<receive_test::ReceiveTest> {
 protected:
  // The nickname is written after the base set-up, so that nothing the base prepares can replace
  // it.
  void SetUp() override {
    PageTest::SetUp();
    Preference::writeStringWithVal("myNickname", std::string("Me"));
  }
  // The pool is awaited last, so that jobs which the base's work hands to it are finished too. A
  // test that looked at a page earlier could miss the result of such a job.
  void waitForWork() override {
    PageTest::waitForWork();
    platform::WorkerPool::global().waitIdle();
  }
  // Pushes without animation and lets the work settle, so the caller finds the page loaded and on
  // top. The page comes back in its own type, which gives a test its methods without a cast.
  template <typename Page>
  std::shared_ptr<Page> push(std::shared_ptr<Page> page) {
    nav->pushViewController(page, false);
    driver.settle();
    return page;
  }
  // Both the chat index and the group id are set before the push, so that the page has them when
  // it loads. The group has to be stored by then: the tests call addGroup() first.
  std::shared_ptr<GroupInfoController> openInfo() {
    auto page = std::make_shared<GroupInfoController>();
    page->setCurrentIdx(100000000 + kPageGroup);
    page->setGroupId(kPageGroup);
    return push(page);
  }
  // Turns the grid's items into text in grid order: a member gives his index, such as "1234", and
  // the tiles after the members give "7" and "8". In the cases below "8" comes with the leader's
  // page, as the remove tile does.
  std::vector<std::string> markers(GroupInfoController& page) {
    std::vector<std::string> out;
    for (const auto& i : page.groupArray()) out.push_back(i.marker());
    return out;
  }
};

// Runs the info page through four groups that differ in who leads and in how many others there
// are. Leading adds a section, the "8" item, the remove tile and the hand-over row. Leaving is
// held back just for a leader who still has others, because they need a new leader first.
TEST_F(GroupPagesTest, InfoPageGridRowsAndLeaveRule) {
  struct Case {
    const char* name;
    std::vector<int32_t> others;
    bool iLead;
    std::vector<std::string> items;
    int sections;
    // Three or four items give a height of 100 and nine give 280: seven members together with "7"
    // and "8" make the nine.
    double gridHeight;
    bool leavesAtOnce;
  } cases[] = {
      {"leader alone", {}, true, {"1234", "7", "8"}, 3, 100, true},
      {"leader with one member", {1101}, true, {"1234", "1101", "7", "8"}, 3, 100, false},
      {"member", {1101}, false, {"1234", "1101", "7"}, 2, 100, true},
      {"leader of seven", {1101, 1102, 1103, 1104, 1105, 1106}, true,
       {"1234", "1101", "1102", "1103", "1104", "1105", "1106", "7", "8"}, 3, 280, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nav->popToRootViewController(false);
    driver.settle();
    // The cases share one group id, so the members of the case before have to go first, or they
    // could show up in this one's grid.
    DBManager::sharedService().groupDB_deleteGroup(kPageGroup);
    std::vector<int32_t> members{kMe};
    members.insert(members.end(), c.others.begin(), c.others.end());
    addGroup(kPageGroup, "Team", members, c.iLead ? kMe : 1101);
    auto page = openInfo();
    EXPECT_EQ(markers(*page), c.items);
    EXPECT_EQ(page->tableView().numberOfSections(), c.sections);
    EXPECT_EQ(page->tableViewHeightForRowAtIndexPath(page->tableView(), {0, 0}), c.gridHeight);
    EXPECT_EQ(driver.exists("removeTile"), c.iLead);
    EXPECT_EQ(driver.exists("handOverRow"), c.iLead);
    // Dropping what was recorded while the page opened leaves just what the tap on leave sends, so
    // the counts below are exact.
    rec.calls.clear();
    ASSERT_TRUE(driver.tap("leaveGroup"));
    if (c.leavesAtOnce) {
      // The page closes at the tap, before the outcome is known, and the update is recorded by
      // then. The failure is told later, over the root page.
      EXPECT_EQ(nav->topViewController(), root);
      ASSERT_EQ(rec.snapshot().size(), 1u);  // the "Group_Left" update
      EXPECT_NE(rec.snapshot()[0].find("Group_Left"), std::string::npos);
      // No server answers here: the leave fails and says so; the group stays.
      ASSERT_TRUE(pumpUntil([&] {
        driver.settle();
        return driver.visibleAlert() != nullptr;
      }));
      EXPECT_EQ(driver.visibleAlert()->message(), std::optional<std::string>(ui::localizedText("GroupChangeFailed")));
      EXPECT_TRUE(DBManager::sharedService().groupDB_getZunaUserGroupID(kMe, kPageGroup));
      // The alert is closed so that visibleAlert() in the next case cannot find this one.
      driver.chooseAlertAction("Ok");
    } else {
      auto alert = driver.visibleAlert();
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->message(), std::optional<std::string>(ui::localizedText("Pleasechooseanewgroupleader")));
      // Held back means that nothing went out at all, and the page stays open so that the leader
      // can choose someone.
      EXPECT_TRUE(rec.snapshot().empty());
      EXPECT_EQ(nav->topViewController(), page);
      driver.chooseAlertAction("Ok");
    }
  }
}

TEST_F(GroupPagesTest, TilesTakeTheUserWhereHisTapLeads) {
  addUser(1101, "Ann");
  addGroup(kPageGroup, "Team", {kMe, 1101, 1109}, kMe);
  auto page = openInfo();
  // One's own tile does nothing.
  ASSERT_TRUE(driver.tap("member-1234"));
  EXPECT_EQ(nav->topViewController(), page);
  // A friend's opens the chat with him.
  ASSERT_TRUE(driver.tap("member-1101"));
  auto chat = std::dynamic_pointer_cast<MsgPageBoard>(nav->topViewController());
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->currentUserIdx(), 1101);
  nav->popViewController(false);
  driver.settle();
  // A stranger's shows the stranger card over everything.
  ASSERT_TRUE(driver.tap("member-1109"));
  EXPECT_EQ(nav->topViewController(), page);
  auto windows = ui::Application::shared().windows();
  // The card lies in a window of its own at alert level or above, which is why the navigation
  // stack still ends with the info page.
  EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [](ui::Window* w) { return w->windowLevel() >= ui::WindowLevelAlert; }));
  // The remove tile opens the removal page without me; the add tile the picker in add mode.
  ASSERT_TRUE(driver.tap("removeTile"));
  auto removal = std::dynamic_pointer_cast<GroupMemberController>(nav->topViewController());
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->groupArray().size(), 2u);
  nav->popViewController(false);
  driver.settle();
  ASSERT_TRUE(driver.tap("addTile"));
  auto picker = std::dynamic_pointer_cast<MQConferenceController>(nav->topViewController());
  ASSERT_TRUE(picker);
  EXPECT_TRUE(picker->isGroup);
  // The picker gets the whole member list, me included, while the removal page drops me and shows
  // two of the three. With the full list the picker can refuse people who are members already.
  EXPECT_EQ(picker->groupArray, (std::vector<int32_t>{kMe, 1101, 1109}));
}

// The new member is written straight to the table, so the page learns of him through the
// "UpdateGroup" notification. He takes his place after 1101 and before "7" and "8", which stay
// last.
TEST_F(GroupPagesTest, UpdateGroupRefreshesTheGrid) {
  addGroup(kPageGroup, "Team", {kMe, 1101}, kMe);
  auto page = openInfo();
  DBManager::sharedService().groupDB_insertIdxWithNameRankUsername(kPageGroup, 1102, "New", 1, "new");
  platform::NotificationCenter::defaultCenter().post("UpdateGroup");
  driver.settle();
  page->tableView().reloadData();
  driver.settle();
  EXPECT_EQ(markers(*page), (std::vector<std::string>{"1234", "1101", "1102", "7", "8"}));
}

// Rows 0, 1 and 2 are 12, 34 and 56; 56 has no friends row and is listed all the same. The title
// carries the number of ticks, and with none it is plain "Delete" and the button is off.
TEST_F(GroupPagesTest, RemovalPageTitlesItsButtonAndSendsTheTickedMembers) {
  addUser(12, "Twelve");
  addUser(34, "Thirty-four");
  addGroup(kPageGroup, "Team", {kMe, 12, 34, 56}, kMe);
  auto page = push(std::make_shared<GroupMemberController>(kPageGroup, std::vector<int32_t>{kMe, 12, 34, 56}));
  ASSERT_EQ(page->groupArray().size(), 3u);  // never the user himself
  EXPECT_FALSE(page->deleteBtn().enabled());
  // A step is a tap that turns one row's tick over, on top of the steps before it. The ticked rows
  // go {0}, {0,1}, {0,1,2}, {0,1}, {1}, none, {0}, {0,1}, which gives the number in each title.
  struct Step {
    int row;
    std::string title;
    bool enabled;
  } steps[] = {{0, "Delete(1)", true}, {1, "Delete(2)", true}, {2, "Delete(3)", true}, {2, "Delete(2)", true},
               {0, "Delete(1)", true}, {1, "Delete", false}, {0, "Delete(1)", true}, {1, "Delete(2)", true}};
  for (const auto& s : steps) {
    ASSERT_TRUE(driver.selectRow("memberTable", {0, s.row}));
    EXPECT_EQ(page->deleteBtn().title(), s.title);
    EXPECT_EQ(page->deleteBtn().enabled(), s.enabled);
  }
  rec.calls.clear();
  page->deleteMembers();
  driver.settle();
  EXPECT_EQ(nav->topViewController(), root);
  ASSERT_EQ(rec.snapshot().size(), 1u);
  // Rows 0 and 1 are ticked at the end, so 12 and 34 are sent. The closing quote in the searched
  // text matters: with 56 still in the list, "12,34,56" would not match.
  EXPECT_NE(rec.snapshot()[0].find(R"("idxs":"12,34")"), std::string::npos) << rec.snapshot()[0];
}

// The page is given both members and leaves me out, so 1101 stands in row 0. Choosing a row needs
// no further button and closes the pages down to the root.
TEST_F(GroupPagesTest, LeaderPageListsOthersAndHandsOver) {
  addGroup(kPageGroup, "Team", {kMe, 1101}, kMe);
  auto page = push(std::make_shared<GroupTransferController>(kPageGroup, std::vector<int32_t>{kMe, 1101}));
  ASSERT_EQ(page->groupArray().size(), 1u);
  EXPECT_EQ(page->groupArray()[0]->idx, 1101);
  ASSERT_TRUE(driver.selectRow("leaderTable", {0, 0}));
  EXPECT_EQ(nav->topViewController(), root);
}

// The button is off while the field holds the unchanged name and also while it is empty. "T" is
// neither empty nor "Team", so it turns the button on.
TEST_F(GroupPagesTest, RenameButtonFollowsTheField) {
  auto page = std::make_shared<GroupNameController>();
  page->groupId = kPageGroup;
  page->nametext = "Team";
  push(page);
  EXPECT_EQ(page->groupNameTF().text(), "Team");
  EXPECT_FALSE(page->doneBtn().enabled());
  ASSERT_TRUE(driver.clearText("groupNameTF"));
  EXPECT_FALSE(page->doneBtn().enabled());
  ASSERT_TRUE(driver.type("groupNameTF", "T"));
  EXPECT_TRUE(page->doneBtn().enabled());
}

TEST_F(GroupPagesTest, HideGroupInfoOfAnotherGroupLeavesThePageOpen) {
  auto picker = std::make_shared<MQConferenceController>();
  picker->groupId = kPageGroup;
  push(picker);
  // The notification carries the group id as its number. 58 has to come first: it must leave the
  // page open, so that 57 still finds it there to close.
  for (int64_t group : {58, 57}) {
    platform::NotificationCenter::defaultCenter().post("hidegroupinfo", nullptr, group);
    driver.settle();
    EXPECT_EQ(nav->topViewController() == picker, group == 58) << group;
  }
}

// On a tablet the pages fill the right-hand part of the screen (the friends column keeps the
// left 320 points), the photo sheet is a popover from its row and the picked names sit left.
TEST_F(GroupPagesTest, OnATabletThePagesLeaveTheLeftColumnAndThePhotoSheetPointsAtItsRow) {
  addUser(1101, "Ann");
  addGroup(kPageGroup, "Team", {kMe, 1101}, kMe);
  const ui::Rect phoneScreen = ui::Screen::main().bounds();
  // Device and screen are shared by the whole test program. The destructor puts them back even
  // when an ASSERT leaves the test early, so that later tests do not run on the tablet.
  struct Restore {
    ui::Rect screen;
    ~Restore() {
      platform::Device::setState(platform::Device::phone());
      ui::Screen::main().setBounds(screen);
    }
  } restore{phoneScreen};
  struct Case {
    const char* name;
    platform::Device::State device;
    ui::Rect screen;
    // On the tablet 768 less the left column's 320 leaves 448, while the phone gives these tables
    // its whole 375. In height the phone's removal list has 667 - 64 = 603 and the tablet's the
    // full 1024.
    double width;       // of the info, removal and picker tables
    double listHeight;  // of the removal page's table
    bool popover;
    ui::TextAlignment pickedName;
  } cases[] = {
      {"phone", platform::Device::phone(), phoneScreen, 375, 667 - 64, false, ui::TextAlignment::Center},
      {"tablet", platform::Device::tablet(), ui::Rect(0, 0, 768, 1024), 448, 1024, true, ui::TextAlignment::Left},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Device::setState(c.device);
    ui::Screen::main().setBounds(c.screen);
    auto info = openInfo();
    EXPECT_EQ(info->tableView().frame().width(), c.width);
    ASSERT_TRUE(driver.tap("groupPhotoRow")) << driver.lastError();
    driver.settle();
    auto sheet = driver.visibleAlert();
    ASSERT_TRUE(sheet);
    // A null source view means the phone's plain sheet. On the tablet the popover needs a view to
    // point at, and that must be the tapped row itself.
    ui::View* source = sheet->popoverPresentationController().sourceView;
    EXPECT_EQ(source != nullptr, c.popover);
    if (source) EXPECT_EQ(source->accessibilityIdentifier(), "groupPhotoRow");
    ASSERT_TRUE(driver.chooseAlertAction(ui::localizedText("Cancel")));
    driver.settle();

    auto removal = push(std::make_shared<GroupMemberController>(kPageGroup, std::vector<int32_t>{kMe, 1101}));
    EXPECT_EQ(removal->tableView().frame().width(), c.width);
    EXPECT_EQ(removal->tableView().frame().height(), c.listHeight);
    auto leader = push(std::make_shared<GroupTransferController>(kPageGroup, std::vector<int32_t>{kMe, 1101}));
    EXPECT_EQ(leader->tableView().frame(), c.screen);  // the leader page takes the whole screen
    auto picker = push(std::make_shared<MQConferenceController>());
    EXPECT_EQ(picker->tableView().frame().width(), c.width);
    ASSERT_TRUE(driver.tap("friend-1101"));
    driver.settle();
    // Ann is the one pick, so her cell is the strip's first, {0, 0}.
    auto picked = std::dynamic_pointer_cast<SelectCollectionCell>(picker->collectionView().cellForItemAtIndexPath({0, 0}));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->nameLabel().textAlignment(), c.pickedName);
    // The pages of this case go before the device changes, so that the next case starts from the
    // root and builds its own under the new device and screen.
    nav->popToRootViewController(false);
    driver.settle();
  }
}

// Left out are indexes below 50, possible friends and names of one character. Length counts
// characters, not bytes: the three bytes of 1109 are one character, while the two characters of
// 1103 are enough.
TEST_F(GroupPagesTest, PickerSectionsLeaveOutWhoCannotBeInAGroup) {
  addUser(1101, "bob");
  addUser(1102, "Alice");
  addUser(1103, "\xe5\xbc\xa0\xe4\xb8\x89");  // transliterates to "zhang san"
  addUser(1104, "9lives");
  addUser(1105, "X");            // one character
  addUser(1109, "\xe5\xbc\xa0");  // one character in three bytes
  addUser(1106, "Possible", 1);  // a possible friend
  addUser(49, "Fortynine");
  addUser(50, "Fifty");
  addUser(1107, "Aaron");
  addUser(1108, "Abe");
  // The status is changed through the users' lock and before the picker is pushed, because the
  // order within a section depends on it.
  DQLock::withUsers([] {
    AllUsers::getUser(1108)->setStatus(1);  // online
    return 0;
  });
  auto picker = push(std::make_shared<MQConferenceController>());
  // The key is the name's first letter in upper case, so "bob" files under B, and the Chinese name
  // files under the Z of its transliteration. "9lives" does not start with a letter and goes to
  // "#", which comes after the letters.
  EXPECT_EQ(picker->keyArray(), (std::vector<std::string>{"A", "B", "F", "Z", "#"}));
  auto names = [&](size_t section) {
    std::vector<std::string> out;
    for (const auto& u : picker->dataArray()[section]) out.push_back(u->nickname());
    return out;
  };
  // Abe is online and so comes before Aaron, although his name sorts after it; the two who are
  // offline follow by name.
  EXPECT_EQ(names(0), (std::vector<std::string>{"Abe", "Aaron", "Alice"}));  // online first
  EXPECT_EQ(names(1), std::vector<std::string>{"bob"});
  // 50 is the lowest index let in: Fifty is listed, Fortynine is not.
  EXPECT_EQ(names(2), std::vector<std::string>{"Fifty"});
  EXPECT_EQ(names(3), std::vector<std::string>{"\xe5\xbc\xa0\xe4\xb8\x89"});
  EXPECT_EQ(names(4), std::vector<std::string>{"9lives"});
  // Nothing picked: the confirm button does not respond; one pick makes it ready, its removal
  // from the strip not again.
  EXPECT_FALSE(picker->startBtn().enabled());
  ASSERT_TRUE(driver.tap("friend-1101"));
  EXPECT_TRUE(picker->startBtn().enabled());
  picker->didClickDeleteBtnAction(0);
  EXPECT_FALSE(picker->startBtn().enabled());
  // Picked twice through the search: twice in the strip; the row's tap removes both.
  auto bob = DQLock::withUsers([] { return AllUsers::getUser(1101); });
  // addToConferenceList() adds without looking for an earlier pick. A row's tap works as a switch
  // instead: for a user who is picked, it takes out both of his entries at once.
  picker->addToConferenceList(bob);
  picker->addToConferenceList(bob);
  EXPECT_EQ(picker->selectArray().size(), 2u);
  EXPECT_EQ(picker->collectionView().numberOfItemsInSection(0), 2);
  ASSERT_TRUE(driver.tap("friend-1101"));
  EXPECT_TRUE(picker->selectArray().empty());
}

// The search bar heads the picker's table: typed text lists the friends whose nickname holds it,
// whatever its case; a result tapped is picked (also the partner, whose row cannot be), the search
// ends and its text is cleared.
TEST_F(GroupPagesTest, PickerSearchPicksTheResultTappedAndEnds) {
  addUser(201, "Ann");
  addUser(202, "Dan");
  addUser(203, "Cyan");
  addUser(204, "Bo");
  auto picker = std::make_shared<MQConferenceController>();
  // Set before the push, so that the page knows the partner when it loads. His own row refuses to
  // be picked, as pickable() shows at the end, while a pick through the search goes through.
  picker->idx = 203;  // the chat partner
  push(picker);
  EXPECT_EQ(picker->tableView().tableHeaderView(), picker->searchVC().searchBarView());
  auto results = [&] {
    std::vector<int32_t> out;
    for (const auto& u : picker->search().results()) out.push_back(u->idx());
    return out;
  };
  // The steps build on each other: picked is the whole strip afterwards, and a new pick goes to
  // its end. Results run by section, so "AN" gives Ann, Cyan, Dan and row 2 is 202. In the last
  // step row 1 is 203, added a second time.
  struct Step {
    const char* typed;
    std::vector<int32_t> found;
    size_t row;
    std::vector<int32_t> picked;
  } steps[] = {
      {"AN", {201, 203, 202}, 2, {202}},   // sections A, C, D
      {"cy", {203}, 0, {202, 203}},        // the partner, through the search only
      {"an", {201, 203, 202}, 1, {202, 203, 203}},  // picked again: twice
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.typed);
    ASSERT_TRUE(driver.type("conferenceSearch", s.typed)) << driver.lastError();
    driver.settle();
    EXPECT_TRUE(picker->searchVC().isActive());
    ASSERT_EQ(results(), s.found);
    ASSERT_TRUE(driver.selectRow("friendsSearchResults", {0, int(s.row)})) << driver.lastError();
    driver.settle();
    std::vector<int32_t> picked;
    for (const auto& u : picker->selectArray()) picked.push_back(u->idx());
    EXPECT_EQ(picked, s.picked);
    EXPECT_FALSE(picker->searchVC().isActive());
    EXPECT_EQ(picker->searchVC().searchBar().text(), "");
    EXPECT_EQ(picker->collectionView().numberOfItemsInSection(0), int(s.picked.size()));
    EXPECT_TRUE(picker->startBtn().enabled());
  }
  // The partner's row still cannot be picked from the list.
  EXPECT_FALSE(picker->pickable(*picker->selectArray()[1]));
}

// The member text starts with my index and takes the picks in their order; the name starts with
// "Me," without a blank and joins the picks by ", ". A pick below 50 is left out of both, and a
// user picked twice stands twice. When no pick remains, both texts are empty instead of holding
// just me.
TEST_F(GroupPagesTest, CreateRequestTexts) {
  auto user = [](int32_t idx, const std::string& name) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setNickname(name);
    return u;
  };
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<ZunaUser>> picked;
    std::string members, groupName;
  } cases[] = {
      {"partner last", {user(201, "Ann"), user(202, "Bo"), user(123, "Cy")}, "100,201,202,123", "Me,Ann, Bo, Cy"},
      {"partner below 50", {user(201, "Ann"), user(49, "Sys")}, "100,201", "Me,Ann"},
      {"twice", {user(201, "Ann"), user(201, "Ann")}, "100,201,201", "Me,Ann, Ann"},
      {"none of 50 or more", {user(4, "News")}, "", ""},
  };
  for (const auto& c : cases) {
    auto [members, name] = MQConferenceController::createTexts(c.picked, 100, "Me");
    EXPECT_EQ(members, c.members) << c.name;
    EXPECT_EQ(name, c.groupName) << c.name;
  }
}

TEST_F(GroupPagesTest, AddModeHandsThePicksToItsDelegateInOrder) {
  // Keeps the indexes in the order they are handed over, so that the test can tell tapping order
  // from an order by name or index.
  struct Recorder : MQConferenceControllerDelegate {
    std::vector<int32_t> got;
    void addMembersToGroupInfoVC(const std::vector<std::shared_ptr<ZunaUser>>& users) override {
      for (const auto& u : users) got.push_back(u->idx());
    }
  } recorder;
  addUser(201, "Ann");
  addUser(202, "Bo");
  addUser(203, "Cy");
  auto picker = std::make_shared<MQConferenceController>();
  picker->isGroup = true;
  picker->groupId = kPageGroup;
  picker->groupArray = {kMe, 203};
  picker->delegate = &recorder;
  push(picker);
  ASSERT_TRUE(driver.tap("friend-202"));
  ASSERT_TRUE(driver.tap("friend-201"));
  driver.tap("friend-203");  // a member already: not pickable
  // The tap on 203 is not asserted itself; what counts is that the strip still holds the two picks
  // made before it.
  EXPECT_EQ(picker->selectArray().size(), 2u);
  ASSERT_TRUE(driver.tap("startBtn"));
  // 202 was tapped before 201 and stays first; sorted by index or by name, 201 would lead.
  EXPECT_EQ(recorder.got, (std::vector<int32_t>{202, 201}));
  EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(GroupPagesTest, GroupListRowsAndSettingsPage) {
  auto list = std::make_shared<XDGroupListViewController>();
  push(list);
  EXPECT_EQ(list->tableView().numberOfRowsInSection(0), 0);
  nav->popViewController(false);
  auto group = std::make_shared<ZunaUser>();
  group->setIdx(100000000 + kPageGroup);
  group->setGroupId(kPageGroup);
  group->setNickname("Team");
  list = std::make_shared<XDGroupListViewController>();
  // Filled before the push, so that the rows are there when the page loads. The first list was
  // pushed with groupList untouched and has no rows.
  list->groupList = {group};
  push(list);
  auto cell = std::dynamic_pointer_cast<XDGroupListTableViewCell>(list->tableView().cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->photo().image().name, "group_empty.png");
  EXPECT_EQ(cell->nickname().text(), "Team");
  ASSERT_TRUE(driver.selectRow("groupListTable", {0, 0}));
  auto chat = std::dynamic_pointer_cast<MsgPageBoard>(nav->topViewController());
  ASSERT_TRUE(chat);
  // The row opens the chat under the conversation index 100000057, not under the group id 57.
  EXPECT_EQ(chat->currentUserIdx(), 100000000 + kPageGroup);
  // The settings of a chat with a partner who has no friends row: an empty name.
  auto settings = std::make_shared<MsgSettingController>();
  settings->currentIdx = 777;
  push(settings);
  EXPECT_EQ(settings->nameLabel().text(), "");
  ASSERT_TRUE(driver.tap("addGroupBtn"));
  auto picker = std::dynamic_pointer_cast<MQConferenceController>(nav->topViewController());
  ASSERT_TRUE(picker);
  // From a chat's settings the picker gets the partner in idx and stays in creation mode. The info
  // page's add tile opens the same picker with isGroup true.
  EXPECT_EQ(picker->idx, 777);
  EXPECT_FALSE(picker->isGroup);
}

}  // namespace

namespace {

// An id counts when the reply is exactly "Done=" and a whole number from 1 to 99999999. The prefix
// is matched with its case and from the first character, and a trailing blank spoils the number.
// 100000000 is refused because group chats are indexed from there on, as 100000000 + id.
TEST(GroupCreateReply, OnlyDoneWithAGroupIdBelowTheConversationBaseMakesAGroup) {
  struct Case {
    std::string reply;
    std::optional<int32_t> gid;
  } cases[] = {{"Done=5", 5},           {"Done=99999999", 99999999}, {"Done=100000000", std::nullopt},
               {"Done=", std::nullopt}, {"Done=-1", std::nullopt},   {"Done=0", std::nullopt},
               {"done=5", std::nullopt}, {"Done=5 ", std::nullopt},  {"fail,creator", std::nullopt},
               {"xDone=5", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(group_pages::createdGroupId(c.reply), c.gid) << c.reply;
}

}  // namespace
