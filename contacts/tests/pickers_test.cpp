// The photo-grid user picker (limit, pages, Go and Cancel, the credit gate) and the number picker
// over the address book or the paid-call log.
#include <fstream>

#include "contacts/address_book_provider.h"
#include "contacts/address_book_rows.h"
#include "contacts/mq_book_controller.h"
#include "contacts/user_pick_up_board.h"
#include "contacts/vcard_reader.h"
#include "platform/device.h"
#include "contacts/tests/phone_page_test_support.h"
#include "store/calling_history_db.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

using namespace std::chrono;

// Records what a picker hands back as one line of text per call, so that the tests compare
// strings: "users 1101 1102", "numbers 3 1", or "nil" when neither list is given. The tests below
// open a page on the navigation stack, tap tiles or rows, and end with Go or Cancel. They then
// compare the recorded lines and look at which page is on top. Address book, credit and call log
// are written beforehand, because the pages read them when they are opened or shown.
class Picked : public DQPickupUserDelegate {
 public:
  std::vector<std::string> calls;
  void returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& users,
                                    const std::optional<std::vector<nlohmann::json>>& book) override {
    std::string line = users ? "users" : (book ? "numbers" : "nil");
    if (users)
      for (int32_t i : *users) line += " " + std::to_string(i);
    if (book)
      for (const auto& e : *book) line += " " + e.value("phonenum", "");
    calls.push_back(line);
  }
};

class PickersTest : public contacts_test::PhonePageTest {
 protected:
  void TearDown() override {
    // The address-book source is static, so it is cleared here for later tests.
    AddressBook::setSource({});
    PhonePageTest::TearDown();
  }
  void writeBook(const std::string& text) {
    std::filesystem::create_directories(AddressBookProvider::filePath().parent_path());
    // Opening the stream this way replaces the whole file, so a book holds just the cards of the
    // last call.
    std::ofstream(AddressBookProvider::filePath(), std::ios::binary) << text;
  }
  std::shared_ptr<UserPickUpBoard> openPicker(int fromBoard, std::optional<int> limit = std::nullopt) {
    auto board = std::make_shared<UserPickUpBoard>();
    // A plain pointer to a member of the fixture: the board must not call its delegate after the
    // fixture is gone.
    board->setDelegate(&picked);
    board->setFromBoard(fromBoard);
    // Without a value the board keeps its own limit, which the limit test below finds to be ten.
    if (limit) board->setLimit(*limit);
    nav->pushViewController(board, false);
    driver.settle();
    return board;
  }
  void tapTile(UserPickUpBoard& b, size_t i) {
    // The point (40, 40) is the middle of a phone tile of 80 by 80.
    b.list()[i]->touchpoint(ui::Point{40, 40});
    platform::RunLoop::main().advance(milliseconds(150));
  }
  void go(UserPickUpBoard& b, bool goButton = true) {
    goButton ? b.onClickGo() : b.onCancel();
    // Time for the page to close, after which the top of the navigation stack can be compared.
    platform::RunLoop::main().advance(milliseconds(500));
    driver.settle();
  }

  Picked picked;
};

TEST_F(PickersTest, TheGridListsFriendsFromFiftyWithoutGroupsOrPossibleFriends) {
  // One below the fifty from which friends are listed.
  addUser(49, "Service");
  addUser(1101, "A");  // one character: listed
  addUser(1102, "Pat", 1);
  addUser(1103, "Bo");
  auto g = std::make_shared<ZunaUser>();
  g->setIdx(100000007);
  g->setGroupId(7);
  g->setNickname("Team");
  // The user list is shared with other threads, so it is changed under its lock.
  DQLock::withUsers([&] { AllUsers::getList().push_back(g); });
  auto board = openPicker(0);
  std::vector<int32_t> listed;
  for (const auto& t : board->list()) listed.push_back(t->user()->idx());
  EXPECT_EQ(listed, (std::vector<int32_t>{1101, 1103}));
  EXPECT_FALSE(driver.exists("pickFriends"));  // no page buttons
  // Phone tiles: 80 by 80, three to a row.
  EXPECT_EQ(board->list()[1]->frame(), ui::Rect(120, 20, 80, 80));
}

TEST_F(PickersTest, TheLimitStopsTheEleventhTileUntilOneIsUnselected) {
  // Eleven friends, 1101 to 1111, one more than the limit.
  for (int i = 0; i < 11; ++i) addUser(1101 + i, "F" + std::to_string(i));
  auto board = openPicker(0);
  for (size_t i = 0; i < 11; ++i) tapTile(*board, i);
  EXPECT_EQ(board->selectedTiles(), 10);
  EXPECT_FALSE(board->list()[10]->isSelected());
  EXPECT_EQ(board->list()[10]->dummyFlips(), 1);  // the refusal's empty flip
  // Index 3 is user 1104. That is why 1104 is missing from the line expected below while 1111,
  // refused at first, is in it.
  tapTile(*board, 3);                              // unselect one
  tapTile(*board, 10);
  EXPECT_TRUE(board->list()[10]->isSelected());
  go(*board);
  EXPECT_EQ(picked.calls, std::vector<std::string>{"users 1101 1102 1103 1105 1106 1107 1108 1109 1110 1111"});
  EXPECT_EQ(nav->topViewController(), root);  // a phone closes the board
}

TEST_F(PickersTest, GoOnTheContactsPageNeedsCreditAndReturnsOnlyTickedNumbers) {
  addUser(1101, "Ann");
  // Written out of order and in mixed case, so that the order checked below can come only from
  // sorting.
  writeBook(VCardReader::writeCard("zed", "3") + VCardReader::writeCard("Bob", "2") + VCardReader::writeCard("amy", "1"));
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  struct Case {
    float credit;
    const char* returned;  // nullptr: the alert, nothing returned, the board stays
  } cases[] = {{0.01f, nullptr}, {0.02f, nullptr}, {0.021f, "numbers 3 1"}};
  // The credit has to be above 0.02: 0.02 itself still gets the alert, and 0.021 passes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credit);
    picked.calls.clear();
    Preference::writeFloatWithVal("Credit", c.credit);
    auto board = openPicker(1);
    tapTile(*board, 0);  // a selected tile is not returned from the Contacts page
    ASSERT_TRUE(driver.tap("pickContacts"));
    EXPECT_TRUE(board->contactsShown());
    EXPECT_FALSE(board->overlay()->isHidden());
    // Sorted by name, any case: amy, Bob, zed (row 0 is the credit row).
    ASSERT_EQ(board->addressList().size(), 3u);
    EXPECT_EQ(board->addressList()[0].value("name", ""), "amy");
    // The credit row comes first, so a table row is the list index plus one: row 3 is zed at index
    // 2, row 1 is amy at index 0. The result "numbers 3 1" keeps the order of the taps, not that
    // of the list.
    board->tableViewDidSelectRowAtIndexPath(*board->addressTable(), {0, 3});  // zed
    board->tableViewDidSelectRowAtIndexPath(*board->addressTable(), {0, 1});  // amy
    go(*board);
    if (c.returned) {
      EXPECT_EQ(picked.calls, std::vector<std::string>{c.returned});
      EXPECT_EQ(nav->topViewController(), root);
    } else {
      EXPECT_TRUE(picked.calls.empty());
      auto alert = GRAlertView::current();
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->message(), ui::localizedText("NotEnoughCredit"));
      EXPECT_EQ(nav->topViewController(), board);
      // A refused Go leaves both the alert and the board, so they are removed by hand before the
      // next case opens its own board.
      GRAlertView::CheckLastAlertView();
      nav->popViewController(false);
      driver.settle();
    }
  }
}

TEST_F(PickersTest, TheContactsPageHasTheMultiPartyPickersCreditAndAddressBookRows) {
  writeBook(VCardReader::writeCard("zed", "3") + VCardReader::writeCard("amy", "1"));
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  Preference::writeFloatWithVal("Credit", 5.0f);
  auto board = openPicker(1);
  // The first address-book row made explains the numbers, once.
  ASSERT_TRUE(driver.tap("pickContacts"));
  auto alert = driver.visibleAlert();
  ASSERT_TRUE(alert && alert->message());
  EXPECT_EQ(*alert->message(), ui::localizedText("ConferenceCallFirstAddressBook"));
  ASSERT_TRUE(driver.chooseAlertAction("OK"));
  // This stored answer is what keeps the second picker at the end of the test from explaining
  // again.
  EXPECT_EQ(Preference::readString("firstAddressBook"), "yes");
  // Row 0: the credit as "Credit: $%.3f"; rows 1 and on: name, number and a check box.
  auto& table = *board->addressTable();
  EXPECT_EQ(table.cellForRowAtIndexPath({0, 0})->textLabel()->text(), "Credit: $5.000");
  struct Row {
    int row;
    const char* name;
    const char* tel;
  } rows[] = {{1, "amy", "1"}, {2, "zed", "3"}};
  for (const auto& r : rows) {
    auto cell = std::dynamic_pointer_cast<AddressBookCell>(table.cellForRowAtIndexPath({0, r.row}));
    ASSERT_TRUE(cell) << r.row;
    EXPECT_EQ(cell->reuseIdentifier(), "cell1");
    EXPECT_EQ(cell->name().text(), r.name);
    EXPECT_EQ(cell->tel().text(), r.tel);
    EXPECT_FALSE(cell->checkBtn().isSelected());
    // The box takes no touches itself; the tap on the row ticks it.
    EXPECT_FALSE(cell->checkBtn().userInteractionEnabled());
  }
  // A tapped row's box is ticked; a second tap clears it.
  ASSERT_TRUE(driver.selectRow("pickAddressBook", {0, 2}));
  EXPECT_TRUE(std::dynamic_pointer_cast<AddressBookCell>(table.cellForRowAtIndexPath({0, 2}))->checkBtn().isSelected());
  // The list holds address-book indexes, not table rows: row 2 is index 1.
  EXPECT_EQ(board->selectedList(), std::vector<int>{1});
  ASSERT_TRUE(driver.selectRow("pickAddressBook", {0, 2}));
  EXPECT_FALSE(std::dynamic_pointer_cast<AddressBookCell>(table.cellForRowAtIndexPath({0, 2}))->checkBtn().isSelected());
  // A tap on the credit row writes the credit afresh once it has faded back in.
  Preference::writeFloatWithVal("Credit", 1.5f);
  ASSERT_TRUE(driver.selectRow("pickAddressBook", {0, 0}));
  // The tap alone does not change the text. The stored 1.5 appears after the 500 ms advanced
  // below.
  EXPECT_TRUE(driver.exists("Credit: $5.000"));
  platform::RunLoop::main().advance(milliseconds(500));
  EXPECT_TRUE(driver.exists("Credit: $1.500"));
  // The credit row is no entry, so tapping it selects nothing.
  EXPECT_TRUE(board->selectedList().empty());
  // A second picker explains nothing.
  go(*board, false);
  board = openPicker(1);
  ASSERT_TRUE(driver.tap("pickContacts"));
  EXPECT_FALSE(driver.visibleAlert());
}

TEST_F(PickersTest, CancelReturnsNothingAndTheFriendsButtonComesBack) {
  addUser(1101, "Ann");
  auto board = openPicker(1);
  tapTile(*board, 0);
  ASSERT_TRUE(driver.tap("pickContacts"));
  ASSERT_TRUE(driver.tap("pickFriends"));
  EXPECT_FALSE(board->contactsShown());
  EXPECT_TRUE(board->overlay()->isHidden());
  go(*board, false);
  // Cancel gives neither list, even though a tile had been selected.
  EXPECT_EQ(picked.calls, std::vector<std::string>{"nil"});
  EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(PickersTest, TheNumberPickerReadsItsListOnceAndSkipsConferences) {
  // The two calls are set 100 seconds apart, so that newest first has one clear order.
  clock->setWall(system_clock::time_point(seconds(1700000000)));
  DBManager::sharedService().runStoreCycle([] {
    // The database is opened and closed inside the cycle, and the page later reads it anew.
    CallingHistoryDB::getDB().insert("5550001");
    CallingHistoryDB::close();
  });
  clock->setWall(system_clock::time_point(seconds(1700000100)));
  DBManager::sharedService().runStoreCycle([] {
    auto& db = CallingHistoryDB::getDB();
    const auto conf = db.insert("Conference");
    // insert returns the row id, which is used here to update that same row with its name.
    db.updateWithNameWithCostRowid(10, "Conference", 0, static_cast<int32_t>(conf));
    CallingHistoryDB::close();
  });
  std::vector<std::string> got;
  auto page = std::make_shared<MQBookController>();
  // False reads the call log; true, as in the last test, reads the address book.
  page->setAddressBook(false);
  page->setBookblock([&](const std::string& n) { got.push_back(n); });
  nav->pushViewController(page, false);
  driver.settle();
  ASSERT_EQ(page->rowCount(), 2u);  // newest first: the conference, then the number
  DBManager::sharedService().runStoreCycle([] {
    CallingHistoryDB::getDB().insert("5550002");  // a call made while the page is open
    CallingHistoryDB::close();
  });
  // Still two although the log now holds three calls: the page took its list once and does not
  // read it again.
  EXPECT_EQ(page->rowCount(), 2u);
  // The conference row gives no number: the block is not called and the page stays open.
  page->tableViewDidSelectRowAtIndexPath(*page->tableView(), {0, 0});
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(nav->topViewController(), page);
  // A number row calls the block and closes the page.
  page->tableViewDidSelectRowAtIndexPath(*page->tableView(), {0, 1});
  driver.settle();
  EXPECT_EQ(got, std::vector<std::string>{"5550001"});
  EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(PickersTest, WithoutPermissionTheAddressBookListIsEmpty) {
  writeBook(VCardReader::writeCard("Ann", "13800138000"));
  struct Case {
    AddressBookProvider::Access access;
    size_t rows;
  } cases[] = {{AddressBookProvider::Access::Denied, 0}, {AddressBookProvider::Access::Authorized, 1}};
  for (const auto& c : cases) {
    AddressBookProvider::setAccess(c.access);
    // A new page for each case, because a page keeps the list it has read. The file is the same
    // both times, so the access alone decides between 0 and 1 row.
    MQBookController page;
    page.setAddressBook(true);
    EXPECT_EQ(page.rowCount(), c.rows);
  }
}

}  // namespace
