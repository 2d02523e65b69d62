// The multi-party user picker: the friend pick list (who is listed, under which letter, the
// limit, the hang-up reset), the address-book pick list, and the picker's Go, pad numbers, count
// and refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contacts/address_book_provider.h"
#include "contacts/qr_pages.h"
#include "contacts/vcard_reader.h"
#include "paidcalls/mq_user_pick_up_board.h"
#include "paidcalls/tests/paid_ui_fixture.h"
#include "platform/notification_center.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/shared_alerts.h"

namespace {

// Builds a picker over a root page, fills the global user list and an address-book file, ticks
// rows through the UI driver and checks what reaches the delegate. Friends and numbers are ticked
// in separate lists but share one count label and one Go button. Go reports friends in one call
// and numbers in a second, which also depends on the stored credit, so the recorder keeps the
// calls in order as text. Users, preferences, notifications and the makers for file and photo
// pages are shared state, which is why the fixture clears several of them around a test and drops
// the picker first.
struct Friend {
  int32_t idx;
  std::string nickname;
  int32_t type = 0, groupId = 0, status = 0;
};

// What the picker hands back, call by call: "friends 61,62" or "numbers 0911,0922".
struct PickRecorder : MQPickupUserDelegate {
  // One string per callback, so both the number of calls and their order can be compared.
  std::vector<std::string> calls;
  // An absent optional adds nothing, while a present but empty list still writes its word: an
  // empty friend list is recorded as "friends". The first item follows a space and later ones a
  // comma. Each address-book object must hold a string under phonenum, since the lookup on a const
  // object does not add a missing key.
  void returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& friends,
                                    const std::optional<std::vector<nlohmann::json>>& addressBook) override {
    std::string s;
    if (friends) {
      s = "friends";
      for (size_t i = 0; i < friends->size(); ++i) s += (i ? "," : " ") + std::to_string((*friends)[i]);
    }
    if (addressBook) {
      s += s.empty() ? "numbers" : " and numbers";
      for (size_t i = 0; i < addressBook->size(); ++i) s += (i ? "," : " ") + (*addressBook)[i]["phonenum"].get<std::string>();
    }
    calls.push_back(s);
  }
};

// Counts the changes a list reports and passes them on.
struct CountingDelegate : MQFriendsControllerDelegate {
  // The next delegate is a plain pointer and is not owned, so it must outlive this object.
  explicit CountingDelegate(MQFriendsControllerDelegate* next) : next(next) {}
  MQFriendsControllerDelegate* next;
  int told = 0;
  // Counts first and then forwards, so the picker still refreshes its label and button while being
  // observed.
  void updateLabel() override {
    ++told;
    next->updateLabel();
  }
};

class UserPickerTest : public PaidPadTest {
 protected:
  // The base fixture is set up first; the user list is then emptied, so a test sees just the
  // friends it adds.
  void SetUp() override {
    PaidPadTest::SetUp();
    AllUsers::resetForTesting();
  }
  void TearDown() override {
    // The picker goes before the shared state it works with is reset and before the base fixture
    // is taken down.
    picker.reset();
    root.reset();
    // The maker is static and may hold a lambda that refers to a test's local vector, which is
    // gone by now, so it must not stay installed.
    MQUserPickUpBoard::setFileBoardMaker(nullptr);
    DQImagePicker::resetForTesting();
    AllUsers::resetForTesting();
    PaidPadTest::TearDown();
  }
  static void addFriends(const std::vector<Friend>& friends) {
    // The whole batch is appended inside one withUsers call. Nothing is cleared first, so a second
    // call would add to the earlier friends, in the order given.
    DQLock::withUsers([&] {
      for (const Friend& f : friends) {
        auto u = std::make_shared<ZunaUser>();
        u->setIdx(f.idx);
        u->setNickname(f.nickname);
        u->setType(f.type);
        u->setGroupId(f.groupId);
        u->setStatus(f.status);
        AllUsers::getList().push_back(u);
      }
      return 0;
    });
  }
  static void addressBook(const std::vector<std::pair<std::string, std::string>>& people) {
    std::string cards;
    for (const auto& [name, number] : people) cards += VCardReader::writeCard(name, number);
    std::filesystem::create_directories(AddressBookProvider::filePath().parent_path());
    // The temporary stream closes at the end of this statement, so the cards are on disk before
    // access is granted. Opening it replaces an earlier address book.
    std::ofstream(AddressBookProvider::filePath()) << cards;
    AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
    // Marks the first-use explanation as already seen; otherwise its alert would come up when the
    // contacts list is first shown.
    Preference::writeStringWithVal("firstAddressBook", std::string("yes"));
  }
  // The picker pushed over a root page, as the call tab shows it.
  void openPicker(int limit, int fromBoard) {
    root = std::make_shared<ui::ViewController>();
    show(root);
    picker = std::make_shared<MQUserPickUpBoard>();
    // Delegate, limit and board number are set before the push, so the picker has them when it
    // comes on screen.
    picker->setDelegate(recorder);
    picker->setLimit(limit);
    picker->setFromBoard(fromBoard);
    nav->pushViewController(picker, false);
    driver.settle();
  }
  // Ticks the friend with |idx| in the friend list.
  bool tickFriend(int32_t idx) {
    // Rows are grouped by letter, so the friend is searched for by idx and its position in the
    // nested arrays becomes the index path. An idx that is not listed gives false. Ticking the
    // same friend again unticks it.
    auto& f = *picker->friendsVC();
    for (size_t s = 0; s < f.friendsArray().size(); ++s) {
      for (size_t r = 0; r < f.friendsArray()[s].size(); ++r) {
        if (f.friendsArray()[s][r]->idx() == idx)
          return driver.selectRow("pickFriends", ui::IndexPath{static_cast<int>(s), static_cast<int>(r)});
      }
    }
    return false;
  }
  bool tickNumber(int row) {
    // Brings the contacts list to the front before its row is selected, and leaves it there, so
    // tests tick their friends first. Row 0 is the credit row; the people start at row 1.
    picker->exchangeView(1);
    driver.settle();
    return driver.selectRow("pickContacts", ui::IndexPath{0, row});
  }
  std::string alertMessage() {
    // No alert and an alert without a message both give an empty string, so comparing with an
    // empty string means that no text is shown.
    auto a = driver.visibleAlert();
    return a && a->message() ? *a->message() : std::string();
  }
  // Compares with the top of the navigation stack, so a picker covered by another pushed page does
  // not count as shown.
  bool pickerShown() const { return nav->viewControllers().back() == picker; }

  // One recorder serves all pickers of a test, so a test that loops over cases has to clear its
  // calls.
  std::shared_ptr<PickRecorder> recorder = std::make_shared<PickRecorder>();
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<MQUserPickUpBoard> picker;
};

// ---- the friend pick list ----

std::vector<std::string> namesOf(const MQFriendsController::Section& s) {
  std::vector<std::string> out;
  for (const auto& u : s) out.push_back(u->nickname());
  return out;
}

TEST_F(UserPickerTest, FriendsAreFiledByTheirSortingNamesInitialWithOthersLast) {
  addFriends({
      {60, "Bob"},
      {61, "alice"},
      {62, "Al", 0, 0, 1},       // online: first of its letter
      {63, "中国"},               // zhong guo
      {64, "9lives"},
      {65, "王伟"},               // wang wei
      {66, "#tag"},
      {67, "X"},                 // one character: left out
      {68, "Paul", 1},           // a possible friend: left out
      {69, "Team", 0, 4},        // a group row: left out
      {49, "Service"},           // a service account: left out
      {70, "Ångström"},          // not plain ASCII, no Han: its transliteration's initial
  });
  openPicker(9, 1);
  auto& f = *picker->friendsVC();
  // Of the twelve users added, four are left out and eight are filed. Letters without a friend get
  // no section, and the # section follows the letters.
  EXPECT_EQ(f.keyArray(), (std::vector<std::string>{"A", "B", "W", "Z", "#"}));
  ASSERT_EQ(f.friendsArray().size(), 5u);
  // Being online puts Al first; the other two follow by sorting name, with Ångström filed under A.
  EXPECT_EQ(namesOf(f.friendsArray()[0]), (std::vector<std::string>{"Al", "alice", "Ångström"}));
  EXPECT_EQ(namesOf(f.friendsArray()[1]), (std::vector<std::string>{"Bob"}));
  EXPECT_EQ(namesOf(f.friendsArray()[2]), (std::vector<std::string>{"王伟"}));
  EXPECT_EQ(namesOf(f.friendsArray()[3]), (std::vector<std::string>{"中国"}));
  // 9lives stands before #tag, although plain byte order would put # first.
  EXPECT_EQ(namesOf(f.friendsArray()[4]), (std::vector<std::string>{"9lives", "#tag"}));
  // The helper sets no sorting name, so this one was derived from the nickname. Five letters are
  // enough to show the reading, whatever separates the syllables.
  EXPECT_EQ(AllUsers::getUser(63)->realname().substr(0, 5), "zhong");
  // The row shows the nickname as written, the section index the keys.
  EXPECT_TRUE(driver.exists("中国"));
  EXPECT_EQ(f.sectionIndexTitlesForTableView(*f.tableView()), f.keyArray());
}

TEST_F(UserPickerTest, TheLimitRefusesOneTickMoreWithItsAlert) {
  addFriends({{60, "Anna"}, {61, "Bert"}, {62, "Carl"}, {63, "Dora"}});
  struct Case {
    int limit;
    std::vector<int32_t> taps;
    std::vector<int32_t> ticked;
    int alerts;
  };
  // In the second case 60, 61 and 62 fill the limit of 3, the second tap on 61 frees a place, and
  // 63 takes it. The result keeps the order of ticking: 60, 62, 63. With a limit of 0 both taps
  // are refused.
  const Case cases[] = {
      {3, {60, 61, 62, 63}, {60, 61, 62}, 1},
      {3, {60, 61, 62, 61, 63}, {60, 62, 63}, 0},  // untick one, then the fourth fits
      {0, {60, 61}, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // The friends stay in the list across cases, but a new picker starts with no ticks.
    openPicker(c.limit, 1);
    int alerts = 0;
    for (int32_t idx : c.taps) {
      ASSERT_TRUE(tickFriend(idx)) << driver.lastError();
      // The alert is dismissed before the next tap, so a later look at the driver cannot count the
      // same alert twice.
      if (driver.visibleAlert()) {
        ++alerts;
        EXPECT_EQ(alertMessage(), "You can pick at most " + std::to_string(c.limit) + ".");
        ASSERT_TRUE(driver.chooseAlertAction("OK"));
      }
    }
    EXPECT_EQ(picker->friendsVC()->selectArray(), c.ticked);
    EXPECT_EQ(alerts, c.alerts);
  }
}

TEST_F(UserPickerTest, AHungUpConferenceEmptiesBothListsAndTellsThePickerOnce) {
  addFriends({{60, "Anna"}, {61, "Bert"}});
  addressBook({{"Mum", "0911111111"}});
  openPicker(9, 1);
  ASSERT_TRUE(tickFriend(60));
  ASSERT_TRUE(tickNumber(1));
  // One friend and one number: the label adds up both lists.
  EXPECT_EQ(picker->selectCountLabel()->text(), "Picked: 2");
  // Placed between the friend list and the picker, so the reports are counted and the label
  // checked below still changes.
  CountingDelegate counting(picker.get());
  picker->friendsVC()->setDelegate(&counting);
  // Shown again: still one observer.
  picker->friendsVC()->beginAppearanceTransition(true, false);
  picker->friendsVC()->endAppearanceTransition();
  platform::NotificationCenter::defaultCenter().post("hangupAllUser");
  // A second registration from the repeated appearance would have made this 2. The contacts list
  // is not counted, as its delegate was left alone.
  EXPECT_EQ(counting.told, 1);
  EXPECT_TRUE(picker->friendsVC()->selectArray().empty());
  EXPECT_TRUE(picker->contactsVC()->selectedArray().empty());
  EXPECT_EQ(picker->selectCountLabel()->text(), "Picked: 0");
  // With nothing ticked, the Go button turns back into Cancel.
  EXPECT_EQ(picker->goBtn()->currentTitle(), "Cancel");
}

// ---- Go ----

TEST_F(UserPickerTest, GoHandsFriendsThenNumbersWhenTheCreditAllows) {
  addFriends({{60, "Anna"}, {61, "Bert"}});
  addressBook({{"Mum", "0911111111"}, {"Dad", "0922222222"}});
  struct Case {
    const char* name;
    float credit;
    bool tickFriends, tickNumber;
    std::vector<std::string> calls;
    bool refused;  // the credit alert, the picker stays
  };
  // Friends are handed over whatever the credit is, and before the credit is looked at. With
  // numbers ticked and too little credit, that first call has therefore happened although the
  // picker stays open. Without ticked friends the first call still comes, with an empty list, and
  // this is also what Cancel sends.
  const Case cases[] = {
      {"low credit", 0.01f, true, true, {"friends 60,61"}, true},
      {"a stored 0.02 is just below 0.02", 0.02f, true, true, {"friends 60,61"}, true},
      {"enough credit", 0.021f, true, true, {"friends 60,61", "numbers 0911111111"}, false},
      {"numbers only", 0.021f, false, true, {"friends", "numbers 0911111111"}, false},
      {"friends only on no credit", 0.0f, true, false, {"friends 60,61"}, false},
      {"nothing ticked (Cancel)", 5.0f, false, false, {"friends"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder outlives the case, so calls of the previous one would otherwise be compared as
    // well.
    recorder->calls.clear();
    Preference::writeFloatWithVal("Credit", c.credit);
    openPicker(9, 1);
    if (c.tickFriends) {
      ASSERT_TRUE(tickFriend(60));
      ASSERT_TRUE(tickFriend(61));
    }
    // Row 1 is Dad and row 2 is Mum, which is why 0911111111 is expected although it was added
    // first.
    if (c.tickNumber) ASSERT_TRUE(tickNumber(2));  // Dad, then Mum: the list goes by name
    EXPECT_EQ(picker->goBtn()->currentTitle(), c.tickFriends || c.tickNumber ? "Go" : "Cancel");
    picker->goButtonAction();
    // Lets the pop or the alert finish before the stack and the message are read.
    driver.settle();
    EXPECT_EQ(recorder->calls, c.calls);
    EXPECT_EQ(alertMessage(), c.refused ? ui::localizedText("NotEnoughCredit") : "");
    // The picker leaves the stack in the accepted cases and stays in the refused ones, so the
    // refusal flag serves for both checks.
    EXPECT_EQ(pickerShown(), c.refused);
  }
}

TEST_F(UserPickerTest, TenNumbersCanBeTickedUnderAFriendLimitOfNine) {
  std::vector<std::pair<std::string, std::string>> people;
  // The names P0 to P9 keep their order when sorted by name, and the numbers run from 0910000000
  // to 0910000009, so no two rows are alike.
  for (int i = 0; i < 10; ++i) people.emplace_back("P" + std::to_string(i), "09" + std::to_string(10000000 + i));
  addressBook(people);
  addFriends({{60, "Anna"}});
  openPicker(9, 1);
  ASSERT_TRUE(tickFriend(60));
  // Each pass selects the contacts segment again, so this also shows that doing so keeps the
  // earlier ticks.
  for (int row = 1; row <= 10; ++row) ASSERT_TRUE(tickNumber(row));
  // The limit of 9 holds for friends alone: ten numbers plus one friend give the 11 on the label.
  EXPECT_EQ(picker->contactsVC()->selectedArray().size(), 10u);
  EXPECT_EQ(picker->selectCountLabel()->text(), "Picked: 11");
}

TEST_F(UserPickerTest, ARunningCallOrADeniedCameraReturnsNothing) {
  addFriends({{60, "Anna"}});
  // The call window minimised: Go and the pad refuse.
  openPicker(9, 1);
  ASSERT_TRUE(tickFriend(60));
  // This notification is how the picker learns that a call is running; the maxSizeAction posted
  // later lifts the block again.
  platform::NotificationCenter::defaultCenter().post("minSizeAction");
  picker->goButtonAction();
  EXPECT_EQ(alertMessage(), ui::localizedText("Multi-party call is connected Do not call again"));
  ASSERT_TRUE(driver.chooseAlertAction(ui::localizedText("Back")));
  driver.settle();
  // Called directly, since the pad is not in front. The recorder stays empty after this and after
  // Go.
  picker->callVCgobuttonAction("+441234567890");
  EXPECT_TRUE(recorder->calls.empty());
  platform::NotificationCenter::defaultCenter().post("maxSizeAction");
  EXPECT_FALSE(picker->goButton());

  // The camera refused: even a friends-only picker returns nothing.
  ScanViewController::setCameraAccess(ScanViewController::Access::Denied);
  // Opened with board number 0 the picker has no segment control and shows a title in its place.
  openPicker(20, 0);
  EXPECT_EQ(picker->segment(), nullptr);
  EXPECT_TRUE(driver.exists("pickTitle"));
  ASSERT_TRUE(tickFriend(60));
  picker->goButtonAction();
  EXPECT_EQ(alertMessage(), "请在iOS 设置-隐私-相机 中打开");
  ASSERT_TRUE(driver.chooseAlertAction("OK"));
  driver.settle();
  EXPECT_TRUE(recorder->calls.empty());
  EXPECT_FALSE(pickerShown()) << "the alert's button takes the pushed picker off the stack";
}

TEST_F(UserPickerTest, PadNumbersAccumulateAndNeedTheCredit) {
  // The device type and the screen size are set before the picker is made, so that it opens as a
  // tablet one.
  DQTelephony::setIsPhone(false);
  ui::Screen::main().setBounds(ui::Rect(0, 0, 1024, 768));
  openPicker(9, 1);
  picker->callVCgobuttonAction("+441234567890");
  picker->callVCgobuttonAction("+442222222222");
  // The second call carries both numbers, not just the new one: the picker keeps the pad's numbers
  // and hands over the whole list each time.
  EXPECT_EQ(recorder->calls,
            (std::vector<std::string>{"numbers +441234567890", "numbers +441234567890,+442222222222"}));
  EXPECT_TRUE(pickerShown()) << "the tablet picker stays";
  // Below the credit of a call the pad's number is refused like an address-book one.
  Preference::writeFloatWithVal("Credit", 0.01f);
  picker->callVCgobuttonAction("+443333333333");
  // Still the two calls from before, so the refused number was not handed over.
  EXPECT_EQ(recorder->calls.size(), 2u);
  EXPECT_EQ(alertMessage(), ui::localizedText("NotEnoughCredit"));
  // The phone flag is static and would otherwise carry over into later tests.
  DQTelephony::setIsPhone(true);
}

TEST_F(UserPickerTest, SegmentsSwapTheListsAndThePadHidesTheHeader) {
  openPicker(9, 1);
  ASSERT_NE(picker->segment(), nullptr);
  EXPECT_EQ(picker->segment()->tag(), 101);
  // Having a superview is the sign of being in front: a list that is swapped out is taken off its
  // parent, not just hidden. Segment 0 is the friends, 1 the contacts and 2 the pad.
  EXPECT_NE(picker->friendsVC()->view()->superview(), nullptr);
  picker->segment()->tapSegment(2);
  EXPECT_EQ(picker->friendsVC()->view()->superview(), nullptr);
  EXPECT_NE(picker->callVC()->view()->superview(), nullptr);
  EXPECT_TRUE(picker->headerBar()->hidden());
  picker->segment()->tapSegment(1);
  EXPECT_EQ(picker->callVC()->view()->superview(), nullptr);
  EXPECT_NE(picker->contactsVC()->view()->superview(), nullptr);
  // The header returns with the list, so leaving the pad has to undo what entering it did.
  EXPECT_FALSE(picker->headerBar()->hidden());
  EXPECT_FALSE(picker->callVC()->isZunaCall());
}

TEST_F(UserPickerTest, TheCreditRowBlinksAndTheFirstAddressBookRowExplainsOnce) {
  // The address book is written here without the fixture's helper, because the helper marks the
  // explanation as seen and this test needs it unseen.
  std::filesystem::create_directories(AddressBookProvider::filePath().parent_path());
  std::ofstream(AddressBookProvider::filePath()) << VCardReader::writeCard("Mum", "0911111111");
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  openPicker(9, 1);
  picker->exchangeView(1);
  driver.settle();
  EXPECT_EQ(alertMessage(), ui::localizedText("ConferenceCallFirstAddressBook"));
  ASSERT_TRUE(driver.chooseAlertAction("OK"));
  EXPECT_EQ(Preference::readString("firstAddressBook"), "yes");
  EXPECT_TRUE(driver.exists("Credit: $5.000"));
  // The new credit does not reach the row by itself. Touching row 0 starts the blink, the old text
  // stays during it, and 500 ms later the row reads $1.500.
  Preference::writeFloatWithVal("Credit", 1.5f);
  ASSERT_TRUE(driver.selectRow("pickContacts", ui::IndexPath{0, 0}));
  EXPECT_TRUE(driver.exists("Credit: $5.000")) << "rewritten once it is back";
  advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(driver.exists("Credit: $1.500"));
  // A second picker explains nothing.
  openPicker(9, 1);
  picker->exchangeView(1);
  driver.settle();
  // The stored yes outlives the first picker, so it silences the explanation for later ones too.
  EXPECT_FALSE(driver.visibleAlert());
}

// ---- the file and photo managers ----

TEST_F(UserPickerTest, TheFileListAndThePhotoPickerOpenAndCloseByNotification) {
  auto& center = platform::NotificationCenter::defaultCenter();
  std::vector<ui::ViewControllerPtr> made;
  MQUserPickUpBoard::setFileBoardMaker([&made] {
    // Each opening adds a page, so the size of the vector counts how often the maker was asked.
    made.push_back(std::make_shared<ui::ViewController>());
    return made.back();
  });
  DQImagePicker::setLibrarySource([] {
    // One picture is enough for pick(0) to have something to choose.
    return std::vector<std::pair<std::string, DQImage>>{{"beach", DQImage::filled(4, 4, 0x336699FF)}};
  });
  // Not loaded yet: nothing opens.
  auto unloaded = std::make_shared<MQUserPickUpBoard>();
  center.post("showFileManager");
  center.post("showPhotoManager");
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(unloaded->imagePicker(), nullptr);
  // Dropped before the real picker opens, so the notifications below have a single picker to
  // answer them.
  unloaded.reset();

  openPicker(9, 1);
  // The file list goes on the picker's stack and comes off again.
  center.post("showFileManager");
  driver.settle();
  // Stops the test if no page was made, because made[0] is read next.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(picker->fileBoard(), made[0]);
  EXPECT_EQ(nav->viewControllers().back(), made[0]);
  center.post("popFileManager");
  driver.settle();
  // The picker forgets the page once it is popped, which lets the repeated notification below find
  // nothing to close.
  EXPECT_EQ(picker->fileBoard(), nullptr);
  EXPECT_TRUE(pickerShown());
  center.post("popFileManager");  // nothing open: nothing happens
  EXPECT_TRUE(pickerShown());

  // The photo library, editing allowed, this screen its delegate; closed by the notification, by
  // a pick and by a cancel.
  const std::function<void(DQImagePicker&)> closers[] = {
      [&](DQImagePicker&) { center.post("popPhotoManager"); },
      [](DQImagePicker& p) { p.pick(0); },
      [](DQImagePicker& p) { p.cancel(); },
  };
  // The three ways of closing run one after another on the same picker, so each new opening also
  // shows that the previous close left it ready.
  for (size_t i = 0; i < std::size(closers); ++i) {
    SCOPED_TRACE(i);
    center.post("showPhotoManager");
    driver.settle();
    // This shared pointer keeps the photo picker alive after the user picker has let go of it, so
    // its presenting controller can still be checked.
    auto photos = picker->imagePicker();
    ASSERT_NE(photos, nullptr);
    EXPECT_EQ(photos->sourceType(), ImagePickerSourceType::PhotoLibrary);
    EXPECT_TRUE(photos->allowsEditing());
    EXPECT_EQ(photos->delegate(), picker.get());
    EXPECT_NE(photos->presentingViewController(), nullptr);
    closers[i](*photos);
    driver.settle();
    EXPECT_EQ(picker->imagePicker(), nullptr);
    EXPECT_EQ(photos->presentingViewController(), nullptr);
  }
  EXPECT_EQ(recorder->calls, std::vector<std::string>{}) << "nothing is picked for the delegate";

  // Gone, the picker answers no more; its open photo picker is closed with it.
  center.post("showPhotoManager");
  driver.settle();
  auto photos = picker->imagePicker();
  ASSERT_NE(photos, nullptr);
  // The stack and the fixture each hold the picker, so it has to leave both before it can be
  // destroyed.
  nav->popViewController(false);
  picker.reset();
  driver.settle();
  EXPECT_EQ(photos->presentingViewController(), nullptr);
  center.post("showFileManager");
  // Still the one page from the first opening, so nobody answered the notification.
  EXPECT_EQ(made.size(), 1u);
}

}  // namespace
