// The add-friend menu (six rows and the pages they open) and the result cell's Add.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "contacts/mq_possible_friends_page.h"
#include "contacts/mq_stranger_controller.h"
#include "contacts/qr_pages.h"
#include "contacts/xd_contact_list_view_controller.h"
#include "contacts/xd_search_view_controller.h"
#include "platform/paths.h"
#include "service/tests/receive_test_support.h"
#include "store/evdb.h"
#include "store/record.h"
#include "store/sqlite.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace {

// Drives the add-friend menu as it runs in the application: each test starts with the menu as the
// root of a navigation controller in a visible 375 by 667 window, with the driver settled. The
// tests tap rows and buttons, then compare what the screen shows with the rows in the friends
// store and the recorded sends. Store contents are put in place before a cell or table is asked to
// show them, because shown cells keep what they last read.
class AddFriendMenuTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    menu = std::make_shared<XDSearchViewController>();
    nav = std::make_shared<ui::NavigationController>(menu);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
  }
  // Workers are joined first, so what they post to the main loop is there when runPending drains
  // it. The window goes before that drain, and the base teardown comes last. The exists() check
  // avoids asking for the service when a test never started it.
  void TearDown() override {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    platform::RunLoop::main().runPending();
    ReceiveTest::TearDown();
  }
  // Builds a user in memory with an address derived from its number: 63 gives "acc63".
  std::shared_ptr<ZunaUser> person(int32_t idx, const std::string& nickname) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setAddress("acc" + std::to_string(idx));
    u->setNickname(nickname);
    return u;
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<XDSearchViewController> menu;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

TEST_F(AddFriendMenuTest, SixRowsOpenTheirPages) {
  auto& table = menu->listTableView();
  ASSERT_EQ(table.numberOfSections(), 1);
  ASSERT_EQ(table.numberOfRowsInSection(0), 6);
  EXPECT_EQ(menu->imageNameArray(),
            (std::vector<std::string>{"contacts_icon", "ifriend3", "ifriend0", "123", "icon_qr2", "icon-50"}));
  EXPECT_EQ(table.tableHeaderView(), menu->searchController().searchBarView());
  // Rows 1 and 2 open the same class and differ only in useInstanceFriend, so their checks test
  // the flag as well as the type; otherwise swapped rows would pass.
  struct Case { int row; std::function<bool(const ui::ViewControllerPtr&)> is; const char* page; } cases[] = {
      {0, [](auto& p) { return !!std::dynamic_pointer_cast<XDContactListViewController>(p); }, "contact list"},
      {1, [](auto& p) { auto f = std::dynamic_pointer_cast<MQPossibleFriendsPage>(p); return f && !f->useInstanceFriend(); },
       "possible friends"},
      {2, [](auto& p) { auto f = std::dynamic_pointer_cast<MQPossibleFriendsPage>(p); return f && f->useInstanceFriend(); },
       "instant friends"},
      {3, [](auto& p) { return !!std::dynamic_pointer_cast<ScanViewController>(p); }, "scanner"},
      {4, [](auto& p) { return !!std::dynamic_pointer_cast<QRCodeViewController>(p); }, "my QR code"},
      {5, [](auto& p) { return !!std::dynamic_pointer_cast<MQStrangerController>(p); }, "friend requests"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_TRUE(driver.selectRow("addFriendsMenu", {0, c.row}));
    driver.settle();
    EXPECT_TRUE(c.is(nav->topViewController()));
    // The menu must be on top again before the next row can be selected.
    nav->popToRootViewController(false);
    driver.settle();
  }
}

TEST_F(AddFriendMenuTest, AnyRowOfTheStoreShowsAddedAndAddMakesAFriendWithAGreeting) {
  auto& db = DBManager::sharedService();
  db.evdbm_insertPossibleAddressNicknameJoint(61, "p", "Possible", 1);
  db.evdbm_insertAddressNickname(62, "b", "Blocked");
  db.evdbm_block(62);
  XDSearchTableViewCell cell(ui::TableViewCellStyle::Default, "result");
  // One cell serves users 61, 62 and 63 in turn, as a reused table cell would, so setSearchUser
  // must also undo the disabled "Added" state for the newcomer.
  for (int32_t idx : {61, 62}) {
    cell.setSearchUser(person(idx, "N"));
    EXPECT_EQ(cell.addButton().currentTitle(), "Added") << idx;
    EXPECT_FALSE(cell.addButton().enabled()) << idx;
  }
  cell.setSearchUser(person(63, "Newcomer"));
  EXPECT_EQ(cell.nameLabel().text(), "Newcomer");
  EXPECT_EQ(cell.myImageView().image().name, "avatar");
  EXPECT_EQ(cell.addButton().currentTitle(), "Add");
  ASSERT_TRUE(cell.addButton().enabled());
  cell.addButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  EXPECT_EQ(cell.addButton().currentTitle(), "Added");
  EXPECT_FALSE(cell.addButton().enabled());
  // A friend row in the store and in memory, and the greeting stored and sent.
  auto row = db.evdbm_getUser(63);
  ASSERT_TRUE(row);
  // An unset column reads as -1 and fails here just as a nonzero value does.
  EXPECT_EQ(row->possible.value_or(-1), 0);
  EXPECT_TRUE(AllUsers::getUser(63));
  auto msgs = rowsOf(63);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(contentOf(msgs[0]), "Hi");
  char hex[32];
  // The sent text ends in the stored message's row id in hexadecimal: id 255 would give "send 63
  // Hi/`ff".
  std::snprintf(hex, sizeof hex, "%llx", static_cast<long long>(msgs[0]._id.value_or(0)));
  EXPECT_EQ(rec.count("send 63 Hi/`" + std::string(hex)), 1u);
  // A second tap does nothing.
  cell.addButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  // Calling addFriend directly bypasses the disabled button, so the cell itself must refuse to
  // store a second greeting.
  cell.addFriend();
  EXPECT_EQ(rowsOf(63).size(), 1u);
}


TEST_F(AddFriendMenuTest, ResultRowsSeeAnotherConnectionsFriendsAtTheNextReloadAndOnScrolling) {
  // Users 301..340 in rows 0..39 of a 667-point table of 44-point rows: rows 0..15 in view.
  FoundUserRows rows;
  for (int32_t idx = 301; idx <= 340; ++idx) rows.users.push_back(person(idx, "U" + std::to_string(idx)));
  auto table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 375, 667), ui::TableViewStyle::Plain);
  table->setDataSource(&rows);
  menu->view()->addSubview(table);
  auto& db = DBManager::sharedService();
  db.evdbm_insertAddressNickname(303, "a", "n");
  db.evdbm_insertPossibleAddressNicknameJoint(308, "a", "n", 2);
  // Another process's writes: a connection of its own on the friends file.
  DbConnection other;
  ASSERT_TRUE(other.open(RecordStore::pathFor(EVDB::kFileName)));
  // The ASSERT leaves only this lambda when a write fails; the test itself goes on.
  auto write = [&](const std::string& sql) { ASSERT_TRUE(other.exec(sql)) << other.lastError(); };
  // Joins the button titles of the given rows; a row without a cell in view reads "(none)".
  auto titles = [&](std::initializer_list<int> rowNumbers) {
    std::string out;
    for (int r : rowNumbers) {
      auto cell = std::dynamic_pointer_cast<XDSearchTableViewCell>(table->cellForRowAtIndexPath({0, r}));
      out += (out.empty() ? "" : " ") + (cell ? cell->addButton().currentTitle() : std::string("(none)"));
    }
    return out;
  };
  table->reloadData();
  // 667 / 44 is about 15.2, so the partly visible row 15 counts too.
  ASSERT_EQ(table->indexPathsForVisibleRows().size(), 16u);
  EXPECT_EQ(titles({2, 3, 4, 7, 15}), "Added Add Add Added Add");

  // Row is user number minus 301: 304 is row 3, 303 is row 2, and 320 is row 19, still out of
  // view.
  write("INSERT INTO table_zunauserrecord (idx, address, nickname) VALUES (304, 'x', 'X')");
  write("DELETE FROM table_zunauserrecord WHERE idx = 303");
  write("INSERT INTO table_zunauserrecord (idx, address, nickname) VALUES (320, 'y', 'Y')");
  // A thumbnail stored for 305 (row 4).
  std::filesystem::create_directories(platform::Paths::inboxLocation());
  // The temporary stream closes at the end of the statement, so the file is complete before a cell
  // looks for it.
  std::ofstream(platform::Paths::inboxFileLocation("photo_305.jpg")) << "jpg";
  auto image = [&](int r) {
    auto cell = std::dynamic_pointer_cast<XDSearchTableViewCell>(table->cellForRowAtIndexPath({0, r}));
    return cell ? cell->myImageView().image().name : std::string("(none)");
  };
  EXPECT_EQ(titles({2, 3, 4}), "Added Add Add");  // shown rows stay until shown again
  EXPECT_EQ(image(4), "avatar");
  table->reloadData();
  EXPECT_EQ(titles({2, 3, 4, 7, 15}), "Add Added Add Added Add");
  EXPECT_EQ(image(4), platform::Paths::inboxFileLocation("photo_305.jpg"));
  EXPECT_EQ(image(5), "avatar");

  // Rows scrolled in are asked when they come: 318 (row 17) written after the reload.
  write("INSERT INTO table_zunauserrecord (idx, address, nickname) VALUES (318, 'z', 'Z')");
  // Offset 440 shows points 440 to 1107, which are rows 10 to 25: row 15 stays, while rows 17, 19
  // and 25 come in and read the store.
  table->setContentOffset({0, 10 * 44});
  EXPECT_EQ(titles({15, 17, 19, 25}), "Add Added Added Add");

  // Added here, then scrolled away and back: still Added. Row 15 was shown the whole time.
  auto cell25 = std::dynamic_pointer_cast<XDSearchTableViewCell>(table->cellForRowAtIndexPath({0, 25}));
  ASSERT_TRUE(cell25);
  cell25->addButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  // User 308 is row 7, out of view now, so its deletion shows once scrolling back brings the row
  // in again.
  write("DELETE FROM table_zunauserrecord WHERE idx = 308");
  table->setContentOffset({0, 0});
  EXPECT_EQ(titles({3, 7}), "Added Add");
  // Offset 880 shows rows 20 to 35; row 25 had left the view at offset 0, so its title is read
  // afresh.
  table->setContentOffset({0, 20 * 44});
  EXPECT_EQ(titles({25}), "Added");
  // The table stays in the menu's view after the local rows object is gone, so it must let go of
  // that data source first.
  table->setDataSource(nullptr);
}

}  // namespace
