// The home screen on a real store and a manual clock: the tab bar, the friends list (sections by
// sort key, swipes, search, badges, taps) and the friend requests page.
#include <algorithm>

#include "contacts/characters.h"
#include "contacts/contact_cells.h"
#include "contacts/friends_controller.h"
#include "contacts/mq_stranger_controller.h"
#include "contacts/xd_contact_list_view_controller.h"
#include "contacts/xd_tab_bar_controller.h"
#include "messaging/msg_page_board.h"
#include "messaging/recent_call_controller.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace {

using namespace std::chrono;

TEST(SortKey, AsciiNamesAreTheirOwnKeyOthersTransliterateTheirFirstCharacter) {
  struct Case {
    // The first character decides. If it is ASCII, the name is the key as it stands. Otherwise
    // that character alone is replaced and the rest kept: "émile" becomes "emile", "张三" becomes
    // "zhang三". The case of the letter survives, as "Émile" shows.
    const char* name;
    const char* key;
  } cases[] = {
      {"Zoe", "Zoe"},
      {"7eleven", "7eleven"},
      {"_x", "_x"},
      {"émile", "emile"},
      {"Émile", "Emile"},
      {"张三", "zhang三"},
      {"Zoë", "Zoë"},  // not ASCII, but its first character needs nothing: unchanged
      {"\xff\xfe", ""},  // not UTF-8: no key
  };
  for (const auto& c : cases) EXPECT_EQ(Characters::pinyinOfName(c.name), c.key) << c.name;
}

class HomeTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    // A fixed wall clock makes anything that depends on the date the same on every run.
    clock->setWall(system_clock::time_point(seconds(1700000000)));
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  }
  void TearDown() override {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    tabs.reset();
    platform::RunLoop::main().runPending();
    ReceiveTest::TearDown();
  }
  // Tests put their users into the store first and call this afterwards. The Friends tab is not
  // opened yet, so a test can still change users before friends() shows the list.
  void launch() {
    tabs = std::make_shared<XDTabBarController>();
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    settle();
  }
  void settle() {
    // Two rounds, because work run on the main loop in the first one can start new workers, whose
    // results the second round then brings in.
    DQService::sharedService().joinWorkers();
    driver.settle();
    DQService::sharedService().joinWorkers();
    driver.settle();
  }
  // Opens the Friends tab and returns its page, which the tab bar owns. Showing the tab has
  // effects of its own, such as clearing its request badge, so a test of that badge looks at it
  // before calling this.
  FriendsController& friends() {
    tabs->tapTab(1);
    settle();
    return *tabs->friendsPage();
  }
  // The nicknames of each section, "|"-separated, sections joined by " / ".
  std::string sections() {
    std::string out;
    for (const auto& s : tabs->friendsPage()->dataArray()) {
      // The separator depends on the text so far and not on the section, so an empty section in
      // the middle shows as two separators with nothing between. The first section holds the fixed
      // rows and is not empty.
      if (!out.empty()) out += " / ";
      std::string names;
      for (const auto& u : s) names += (names.empty() ? "" : "|") + u->nickname();
      out += names;
    }
    return out;
  }
  std::string keys() {
    std::string out;
    // The brackets make an empty key visible: the section of the fixed rows reads "[]".
    for (const auto& k : tabs->friendsPage()->keyArray()) out += "[" + k + "]";
    return out;
  }
  std::shared_ptr<ZunaUser> user(int32_t idx) { return AllUsers::getUser(idx); }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<XDTabBarController> tabs;
  ui::Driver driver;
};

TEST_F(HomeTest, TheTabBarFollowsTheTabsTappedFromTheMessagesPage) {
  launch();
  ASSERT_EQ(tabs->viewControllers().size(), 4u);
  // The tags are the tab's index plus 101, so the item with tag 105 used at the end belongs to no
  // tab.
  std::vector<int> tags;
  std::vector<std::string> titles;
  for (const auto& t : tabs->viewControllers()) {
    tags.push_back(t->tabBarItem().tag());
    titles.push_back(t->tabBarItem().title());
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::NavigationController>(t));
  }
  EXPECT_EQ(tags, (std::vector<int>{101, 102, 103, 104}));
  EXPECT_EQ(titles, (std::vector<std::string>{"Messages", "Friends", "Conference call", "Me"}));
  // Right after launch: the Messages page, not its stack.
  EXPECT_EQ(tabs->currentController(), tabs->recentPage());
  struct Step {
    // Tab 1 is tapped twice in a row: tapping the tab already shown must keep its page as the
    // current one.
    int tab;
    ui::ViewControllerPtr expected;
  } steps[] = {
      {1, tabs->friendsPage()}, {1, tabs->friendsPage()}, {2, tabs->callController()},
      {3, tabs->myController()}, {0, tabs->recentPage()},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(tabs->tapTab(s.tab));
    settle();
    EXPECT_EQ(tabs->currentController(), s.expected) << s.tab;
    EXPECT_EQ(tabs->currentNavigationController(), s.expected->navigationController());
  }
  // A tab item of another tag changes nothing.
  tabs->tabBarDidSelectItem(ui::TabBarItem("Other", {}, 105));
  EXPECT_EQ(tabs->currentController(), tabs->recentPage());
}

TEST_F(HomeTest, ANotificationPopsTheCurrentStackAndOpensTheChatThere) {
  launch();
  auto& page = friends();
  page.launchSearchPage();
  settle();
  ASSERT_EQ(page.navigationController()->viewControllers().size(), 2u);
  tabs->showMsgBoard({{"idx", 1234}});
  settle();
  auto stack = page.navigationController()->viewControllers();
  // The stack had two pages before as well, so the size alone proves nothing. What counts is that
  // the chat now stands where the search page was, directly above the friends page.
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack[0].get(), &page);
  auto chat = std::dynamic_pointer_cast<MsgPageBoard>(stack[1]);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->currentUserIdx(), 1234);
  EXPECT_EQ(tabs->selectedIndex(), 1);
  // Not a number: nothing happens.
  tabs->showMsgBoard({{"idx", "x"}});
  EXPECT_EQ(page.navigationController()->viewControllers().size(), 2u);
}

TEST_F(HomeTest, FriendsAreGroupedByTheLetterOfTheirSortKey) {
  addUser(1001, "Zoe");
  addUser(1002, "émile");
  addUser(1003, "7eleven");
  addUser(1004, "_x");
  addUser(1005, "张三");
  addUser(1006, "Adam");
  addUser(1007, "Q");       // one letter: not listed
  addUser(1008, "Blocked");
  addUser(1009, "Gone");
  addUser(1010, "Maybe");
  addUser(1011, "Onl9ne");  // "#"? no: under O, and online
  addUser(1012, "9online");
  addGroup(3, "Team", {1001, 1006}, 1001);
  launch();
  // The marks are set on the users in memory after the launch but before the Friends tab is
  // opened, so the list is built with them. Blocked, deleted and possible users must all be
  // missing from it.
  user(1008)->setBlocked(1);
  user(1009)->setDeleted(1);
  user(1010)->setPossible(1);
  user(1011)->setStatus(1);
  user(1012)->setStatus(1);
  auto& page = friends();
  // The fixed rows and "@", the online friends, come first, then the letters in use, and "#" for
  // names that start with no letter.
  EXPECT_EQ(keys(), "[][@][A][E][O][Z][#]");
  // Onl9ne stands under Online and under O, while 9online has the same status but appears under
  // "#" alone. In Z the keys are compared without case, so "zhang三" comes before "Zoe". Under "#"
  // the names keep the order in which they were added.
  EXPECT_EQ(sections(), "New Friends|Groups|Mobile Contacts / Onl9ne / Adam / émile / Onl9ne / 张三|Zoe / 7eleven|_x|9online");
  // Building the list stores the sort key as the real name, while the nickname shown stays as it
  // was.
  EXPECT_EQ(user(1002)->realname(), "emile");
  EXPECT_EQ(user(1005)->realname(), "zhang三");
  // The group is kept in a list of its own and is not mixed into the letter sections.
  ASSERT_EQ(page.groupList().size(), 1u);
  EXPECT_EQ(page.groupList()[0]->nickname(), "Team");
  // The table: headers, index titles, 60-point rows, the fixed rows not editable.
  auto* table = page.tableView();
  EXPECT_EQ(table->numberOfSections(), 7);
  EXPECT_EQ(page.tableViewTitleForHeaderInSection(*table, 0), std::nullopt);
  // The header of the second section is a word, whereas its entry in the index at the side is the
  // key "@".
  EXPECT_EQ(page.tableViewTitleForHeaderInSection(*table, 1), std::optional<std::string>("Online"));
  EXPECT_EQ(page.tableViewTitleForHeaderInSection(*table, 6), std::optional<std::string>("#"));
  EXPECT_EQ(table->sectionIndexTitles(), (std::vector<std::string>{"", "@", "A", "E", "O", "Z", "#"}));
  EXPECT_TRUE(table->swipeActionTitlesForRowAtIndexPath({0, 0}).empty());
  EXPECT_EQ(table->swipeActionTitlesForRowAtIndexPath({2, 0}), (std::vector<std::string>{"Delete", "BlackList"}));
}

TEST_F(HomeTest, WithoutFriendsTheListHasTheFixedRowsAndAnEmptyOnlineSection) {
  launch();
  friends();
  EXPECT_EQ(keys(), "[][@]");
  // The text ends with a separator because the Online section exists even with nobody in it.
  EXPECT_EQ(sections(), "New Friends|Groups|Mobile Contacts / ");
}

TEST_F(HomeTest, SwipesDeleteOrBlockFriendsFromFiftyOn) {
  addUser(49, "Service");
  addUser(1101, "Ann");
  addUser(1102, "Bea");
  addUser(1103, "Bob");
  DQMsg m;
  m.idx = 1101;
  m.content = "hi";
  m.type = 1;
  DBManager::sharedService().msgDB_insertDQMsg(m);
  // The same message is stored again for Bea, so the empty results for 1101 and 1102 below show
  // that messages really were removed.
  m.idx = 1102;
  DBManager::sharedService().msgDB_insertDQMsg(m);
  launch();
  auto& page = friends();
  // The index paths below follow from this: section 2 is A with Ann, 3 is B with Bea and Bob, 4 is
  // S with the account 49.
  EXPECT_EQ(keys(), "[][@][A][B][S]");
  // idx 49: no-op.
  ASSERT_TRUE(page.tableView()->swipeRowActionAtIndexPath({4, 0}, "Delete"));
  settle();
  EXPECT_EQ(keys(), "[][@][A][B][S]");
  EXPECT_TRUE(DBManager::sharedService().evdbm_getUser(49));
  // The last friend of A: its section and index title go.
  ASSERT_TRUE(page.tableView()->swipeRowActionAtIndexPath({2, 0}, "Delete"));
  settle();
  EXPECT_EQ(keys(), "[][@][B][S]");
  EXPECT_FALSE(DBManager::sharedService().evdbm_getUser(1101));
  EXPECT_TRUE(rowsOf(1101).empty());
  // The deletion reaches the store, the messages and the list in memory.
  EXPECT_FALSE(user(1101));
  // BlackList: blocked in the store and in memory, messages gone, no longer listed.
  ASSERT_TRUE(page.tableView()->swipeRowActionAtIndexPath({2, 0}, "BlackList"));
  settle();
  EXPECT_EQ(sections(), "New Friends|Groups|Mobile Contacts /  / Bob / Service");
  EXPECT_TRUE(DBManager::sharedService().evdbm_isBlocked(1102));
  // Unlike a deleted friend, a blocked one is still found in memory, marked as blocked, and is
  // just left out of the sections.
  EXPECT_EQ(user(1102)->blocked(), 1);
  EXPECT_TRUE(rowsOf(1102).empty());
}

TEST_F(HomeTest, TheSearchFindsOnlyFriendsStillListed) {
  addUser(1201, "Carla");
  addUser(1202, "Carl");
  launch();
  auto& page = friends();
  page.search()->filter("car");
  EXPECT_EQ(page.search()->results().size(), 2u);
  // Section 2 is C, sorted by key: "Carl" comes before "Carla" although it was added later. The
  // row deleted is therefore 1202, and 1201 remains to be found.
  ASSERT_TRUE(page.tableView()->swipeRowActionAtIndexPath({2, 0}, "Delete"));
  settle();
  // The results page has the sections of the latest rebuild.
  page.search()->filter("car");
  ASSERT_EQ(page.search()->results().size(), 1u);
  EXPECT_EQ(page.search()->results()[0]->idx(), 1201);
  // Typed in the bar, then picked: the chat with that friend.
  ASSERT_TRUE(driver.type("friendsSearch", "CARLA"));
  settle();
  ASSERT_EQ(page.search()->results().size(), 1u);
  // The row counts within the results and not in the table passed along, whose first row would be
  // New Friends.
  page.search()->tableViewDidSelectRowAtIndexPath(*page.tableView(), {0, 0});
  settle();
  auto chat = std::dynamic_pointer_cast<MsgPageBoard>(page.navigationController()->topViewController());
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->currentUserIdx(), 1201);
}

TEST_F(HomeTest, FriendRequestsRaiseTheBadgesUntilTheFriendsTabShows) {
  launch();  // the Friends tab was never opened
  Preference::writeArrayWithVal("PendingFriendArray", nlohmann::json::array({7001, 7002, 7003}));
  for (int i = 0; i < 3; ++i) platform::NotificationCenter::defaultCenter().post("friendRequestCount");
  settle();
  // The page of the tab was not shown so far, so the badge does not depend on opening it.
  EXPECT_EQ(tabs->viewControllers()[1]->tabBarItem().badgeValue(), std::optional<std::string>("3"));
  auto& page = friends();
  EXPECT_FALSE(tabs->viewControllers()[1]->tabBarItem().badgeValue());
  auto cell = std::dynamic_pointer_cast<DQUserViewCell>(page.tableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  // Showing the tab removes the badge from the tab bar only; the New Friends row keeps its own,
  // since the three requests are still unanswered.
  EXPECT_FALSE(cell->unreadBadge().hidden());
  EXPECT_EQ(cell->unreadBadge().currentTitle(), "3");
  auto contacts = std::dynamic_pointer_cast<DQUserViewCell>(page.tableView()->cellForRowAtIndexPath({0, 2}));
  EXPECT_TRUE(contacts->unreadBadge().hidden());
  EXPECT_EQ(contacts->nickname().text(), "Mobile Contacts");
}

TEST_F(HomeTest, TheFixedRowsOpenTheirPagesAndFriendsTheirChat) {
  addUser(1301, "Dana");
  launch();
  auto& page = friends();
  auto* nav = page.navigationController();
  struct Case {
    ui::IndexPath row;
    const char* page;
  } cases[] = {{{0, 0}, "MQStrangerController"}, {{0, 1}, "Groups"}, {{0, 2}, "XDContactListViewController"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(page.tableView()->tapRowAtIndexPath(c.row));
    settle();
    const auto top = nav->topViewController();
    // The Groups page is known by its title. For the other two the class decides, and its name
    // replaces whatever title they have.
    std::string shown = top->title();
    if (std::dynamic_pointer_cast<MQStrangerController>(top)) shown = "MQStrangerController";
    if (std::dynamic_pointer_cast<XDContactListViewController>(top)) shown = "XDContactListViewController";
    EXPECT_EQ(shown, c.page);
    while (driver.visibleAlert()) driver.chooseAlertAction("Don't Allow");
    // Back to the friends list, so that the next fixed row is tapped from the same place.
    nav->popToRootViewController(false);
    settle();
  }
  ASSERT_TRUE(page.tableView()->tapRowAtIndexPath({2, 0}));
  settle();
  auto chat = std::dynamic_pointer_cast<MsgPageBoard>(nav->topViewController());
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->currentUserIdx(), 1301);
}

// ---------------------------------------------------------------------------------------------
// Friend requests

class RequestsTest : public HomeTest {
 protected:
  // Opens the request page through the New Friends row, as a user would. The pending requests must
  // be written before the call. The result is null if another page came up, so tests check it
  // first.
  std::shared_ptr<MQStrangerController> open() {
    launch();
    auto& page = friends();
    page.tableView()->tapRowAtIndexPath({0, 0});
    settle();
    return std::dynamic_pointer_cast<MQStrangerController>(page.navigationController()->topViewController());
  }
  std::shared_ptr<MQStrangerCell> cellAt(MQStrangerController& p, int row) {
    return std::dynamic_pointer_cast<MQStrangerCell>(p.tableView().cellForRowAtIndexPath({0, row}));
  }
  std::vector<int32_t> pending() {
    std::vector<int32_t> out;
    // A list that was not written yet reads as empty.
    for (const auto& v : Preference::readArray("PendingFriendArray").value_or(nlohmann::json::array()))
      out.push_back(v.get<int32_t>());
    return out;
  }
};

TEST_F(RequestsTest, WithoutRequestsOnlyTheTextShows) {
  auto page = open();
  ASSERT_TRUE(page);
  EXPECT_TRUE(driver.exists("No friend requests"));
  // Without requests the table is not just empty but is not in the view tree at all.
  EXPECT_FALSE(page->tableView().superview());
}

TEST_F(RequestsTest, AcceptMakesAFriendAndRejectOnlyForgetsTheRequest) {
  // Names are stored for 7101 and 7102 but not for 7103, whose text below therefore starts with
  // the space that would follow the name.
  DBManager::sharedService().evdbm_insertPossibleAddressNicknameJoint(7101, "ana7", "Ana", 0);
  DBManager::sharedService().evdbm_insertPossibleAddressNicknameJoint(7102, "ben7", "Ben", 0);
  Preference::writeArrayWithVal("PendingFriendArray", nlohmann::json::array({7101, 7102, 7103}));
  auto page = open();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->dataArray(), (std::vector<int32_t>{7101, 7102, 7103}));
  auto ana = cellAt(*page, 0);
  EXPECT_EQ(ana->requestLabel().text(), "Ana wants to be your friend");
  EXPECT_EQ(ana->address, "ana7");
  EXPECT_EQ(ana->headerImageView().image().name, "avatar@2x");
  EXPECT_EQ(cellAt(*page, 2)->requestLabel().text(), " wants to be your friend");
  ana->acceptBtn().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  settle();
  // One answer disables both buttons, so a request cannot be accepted and then rejected. The
  // button that was pressed turns grey.
  EXPECT_FALSE(ana->acceptBtn().isEnabled());
  EXPECT_FALSE(ana->rejectBtn().isEnabled());
  EXPECT_EQ(ana->acceptBtn().backgroundColor(), std::optional<ui::Color>(ui::Color::rgb(0.71484375, 0.71484375, 0.76953125)));
  // The answered request leaves the stored list at once, and the others keep their order.
  EXPECT_EQ(pending(), (std::vector<int32_t>{7102, 7103}));
  EXPECT_TRUE(AllUsers::getUser(7101));
  bool greeted = false;
  // Accepting also sends a greeting to the new friend. The comparison stops after its start, as
  // the rest does not matter here.
  for (const auto& line : rec.snapshot()) greeted = greeted || line.starts_with("send 7101 Hi/`");
  EXPECT_TRUE(greeted);
  // Ben is still row 1 although one request less is stored: the rows of the open page do not move
  // up.
  auto ben = cellAt(*page, 1);
  ben->rejectBtn().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  settle();
  EXPECT_EQ(pending(), (std::vector<int32_t>{7103}));
  EXPECT_EQ(ben->rejectBtn().backgroundColor(), std::optional<ui::Color>(ui::Color::rgb(0.71484375, 0.71484375, 0.76953125)));
  // Rejecting forgets the request and goes no further: the sender is not blocked.
  EXPECT_FALSE(DBManager::sharedService().evdbm_isBlocked(7102));
  // Answered rows stay listed while the page is open.
  EXPECT_EQ(page->tableView().numberOfRowsInSection(0), 3);
}

TEST_F(RequestsTest, AnAnsweredRowStaysAnsweredWhicheverCellShowsIt) {
  Preference::writeArrayWithVal("PendingFriendArray", nlohmann::json::array({7201, 7202, 7203, 7204}));
  auto page = open();
  ASSERT_TRUE(page);
  page->tableView().setFrame(ui::Rect(0, 0, 375, 120));  // one row at a time: cells are reused
  driver.settle();
  auto first = cellAt(*page, 0);
  first->rejectBtn().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  settle();
  page->tableView().scrollToRowAtIndexPath({0, 3}, ui::TableViewScrollPosition::Top);
  driver.settle();
  auto last = cellAt(*page, 3);
  ASSERT_TRUE(last);
  // The cell of row 0 may now serve row 3. A request not yet answered must have both buttons
  // enabled, whatever the cell showed before.
  EXPECT_TRUE(last->acceptBtn().isEnabled());
  EXPECT_TRUE(last->rejectBtn().isEnabled());
  page->tableView().scrollToRowAtIndexPath({0, 0}, ui::TableViewScrollPosition::Top);
  driver.settle();
  auto again = cellAt(*page, 0);
  EXPECT_FALSE(again->acceptBtn().isEnabled());
  EXPECT_FALSE(again->rejectBtn().isEnabled());
  // The page keeps the answers by user id, so row 0 is shown as answered again even when a
  // different cell is filled for it.
  EXPECT_EQ(page->answerFor(7201), MQStrangerCell::Answer::Rejected);
}

}  // namespace
