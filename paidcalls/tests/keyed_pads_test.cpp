// The tablet paid-call pad and the dialer board: keying at a movable cursor, delete and the "+"
// key, the rate shown for five seconds and stored for a second query, the call's international
// form and name, the board's list (one row per number, filter, expand, swipe delete).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "contacts/address_book_provider.h"
#include "contacts/vcard_reader.h"
#include "paidcalls/dq_dialer_board.h"
#include "paidcalls/keyed_number.h"
#include "paidcalls/tests/paid_ui_fixture.h"
#include "paidcalls/zuna_call_pad_view_controller.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "ui/shared_alerts.h"
#include "ui/text_metrics.h"

namespace {

using std::chrono::milliseconds;

// ---- the keyed number ----

TEST(KeyedNumber, DeleteAndPlusFollowTheCursor) {
  // The cursor is the number of characters to its left, so 0 is the front and the text's length is
  // the end.
  struct Case {
    const char* name;
    std::string text;
    int cursor;
    std::string after;
    int cursorAfter;
  };
  // Delete takes the character left of the cursor and moves the cursor back by one: at 3 in "4930"
  // the 3 goes and the cursor is at 2. After the first character it differs: the 4 goes, but the
  // cursor stays at 1.
  const Case cases[] = {
      {"at the end", "4930", 4, "493", 3},
      {"after the first character", "4930", 1, "930", 1},
      {"in the middle", "4930", 3, "490", 2},
      {"at 0 nothing", "4930", 0, "4930", 0},
      {"empty", "", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedNumber n{c.text, c.cursor};
    n.erase();
    EXPECT_EQ(n.text, c.after);
    EXPECT_EQ(n.cursor, c.cursorAfter);
  }
  // The limit of 16 holds for keys but not for the "+", which still goes in front and makes the
  // text 17 characters long.
  KeyedNumber full{"1234567890123456", 16};
  EXPECT_FALSE(full.key("7")) << "a 17th character";
  EXPECT_TRUE(full.plus());
  EXPECT_EQ(full.text, "+1234567890123456");
  // A number that already starts with "+" refuses a second one, and the false result reports it.
  KeyedNumber plus{"+4930", 5};
  EXPECT_FALSE(plus.plus());
}

TEST(KeyedNumber, TheRateTextIsCutThreeCharactersBeforeItsFirstParenthesis) {
  // The parenthesis is at index 16, so the first 13 characters stay and the "in" and the space go
  // with the rest. At index 3 nothing is left, and below 3 the text is returned whole.
  EXPECT_EQ(cutBeforeParenthesis("USD $0.0123/min (EUR)"), "USD $0.0123/m");
  EXPECT_EQ(cutBeforeParenthesis("abc(x)"), "");
  EXPECT_EQ(cutBeforeParenthesis("ab(x)"), "ab(x)");
  EXPECT_EQ(cutBeforeParenthesis("no parenthesis"), "no parenthesis");
}

// ---- the tablet pad ----

class TabletPadTest : public PaidPadTest {
 protected:
  // The country "gb" is what later turns a leading 0 into +44. The hint is marked as already
  // shown, so that its alert does not come up in the other tests.
  void SetUp() override {
    PaidPadTest::SetUp();
    DQTelephony::setIsPhone(false);
    DQTelephony::sharedTelephony().setIsoCountryCode("gb");
    Preference::writeBoolWithVal("ZunaCallShowHint", true);
  }
  // The alert, the country code and the phone flag are shared by the whole process; left as they
  // are, they would change the tests that run afterwards.
  void TearDown() override {
    pad.reset();
    GRAlertView::ReleaseAlert();
    DQTelephony::sharedTelephony().setIsoCountryCode("");
    DQTelephony::setIsPhone(true);
    PaidPadTest::TearDown();
  }
  void openPad() {
    pad = std::make_shared<ZunaCallPadViewController>();
    show(pad, 1024);
  }
  // A failed ASSERT leaves only this helper, so the calling test goes on after the failure is
  // recorded. The driver finds a key by its name, such as "padKey5".
  void keys(const std::string& s) {
    for (char c : s) ASSERT_TRUE(driver.tap(std::string("padKey") + c)) << driver.lastError();
  }
  std::shared_ptr<ZunaCallPadViewController> pad;
};

TEST_F(TabletPadTest, KeysGoInAtTheCursorPlacedByATap) {
  openPad();
  keys("12345");
  // Right-aligned in 540 points: a tap 3.5 character widths left of the edge lies on the "3".
  const double w = ui::TextMetrics::widthOfText("5", ZunaCallPadViewController::kNumberFont);
  // From the right edge, the second digit covers the span from 3 to 4 widths, and the cursor goes
  // behind the digit that was tapped, to index 2.
  pad->digitTap(540 - 3.5 * w);
  EXPECT_EQ(pad->currentCharIndex(), 2);
  // Three digits remain to the right of the cursor, so the indicator stands three widths from the
  // edge, less half a point.
  EXPECT_DOUBLE_EQ(pad->indicator()->frame().x(), 540 - 3 * w - 0.5);
  // The key goes in between the 2 and the 3 and takes the cursor along, from 2 to 3.
  keys("9");
  EXPECT_EQ(pad->number(), "129345");
  EXPECT_EQ(pad->currentCharIndex(), 3);
  // Left of the number or on its last character: the end.
  pad->digitTap(10);
  EXPECT_EQ(pad->currentCharIndex(), 6);
  // Six keys give six tones, and the two taps on the number give none. Here the 1 sounds 1200 and
  // the 9 sounds 1208, one lower than the digit would give on the phone's pad.
  EXPECT_EQ(tones, (std::vector<int>{1200, 1201, 1202, 1203, 1204, 1208}));
}

TEST_F(TabletPadTest, ThePlusKeyAndItsLongPress) {
  openPad();
  // Fills the number to its 16 characters, where the short press on "+" and the long one part
  // ways: the first is refused, the second is not.
  keys("1234567890123456");
  pad->dialerNumber(ZunaCallPadViewController::kPlusKey);
  EXPECT_EQ(pad->number(), "1234567890123456") << "a 16-character number takes no key";
  pad->longPress(ZunaCallPadViewController::kPlusKey);
  EXPECT_EQ(pad->number(), "+1234567890123456");
  // A long press on delete clears the whole number at once, the "+" included.
  pad->longPress(ZunaCallPadViewController::kDeleteKey);
  EXPECT_EQ(pad->number(), "");
  keys("44");
  // The cursor is at the end, yet the "+" goes to the front; a second press finds it there and
  // changes nothing.
  pad->dialerNumber(ZunaCallPadViewController::kPlusKey);
  EXPECT_EQ(pad->number(), "+44");
  pad->dialerNumber(ZunaCallPadViewController::kPlusKey);
  EXPECT_EQ(pad->number(), "+44");
}

TEST_F(TabletPadTest, TheRateShowsFiveSecondsAndASecondQueryForTheSameNumberAndClassSendsNothing) {
  openPad();
  keys("02079460000");
  pad->checkRate();
  // The counter tells a query that was sent from an answer shown again out of the store.
  EXPECT_EQ(pad->rateQueries(), 1);
  // The number is remembered as it was keyed, without the country prefix.
  EXPECT_EQ(Preference::readString("lastNumberQueried"), "02079460000");
  EXPECT_FALSE(pad->waitingView()->hidden());
  pad->handleRequest(true, "Done,0.0123,United Kingdom\n");
  EXPECT_TRUE(pad->waitingView()->hidden());
  EXPECT_NE(pad->checkRateLabel()->text().find("0.0123"), std::string::npos);
  // Gives the label time to reach full opacity; by the end of the 5000 ms further down it has
  // faded out again.
  advance(milliseconds(500));
  EXPECT_EQ(pad->checkRateLabel()->alpha(), 1);
  pad->checkRate();  // while shown: nothing
  EXPECT_EQ(pad->rateQueries(), 1);
  advance(milliseconds(5000));
  EXPECT_EQ(pad->checkRateLabel()->alpha(), 0);
  pad->checkRate();
  EXPECT_EQ(pad->rateQueries(), 1) << "the stored answer again";
  // Waits until the repeated answer is gone too, because a check made while a rate is shown does
  // nothing and would hide the effect of the new class.
  advance(milliseconds(6000));
  Preference::writeIntWithVal("ClassSelection", 1);
  pad->checkRate();
  EXPECT_EQ(pad->rateQueries(), 2) << "another class asks again";
  // The reply lacks the country field, so no rate appears, but it must still end the waiting view.
  pad->handleRequest(true, "Done,0.0123\n");
  EXPECT_TRUE(pad->waitingView()->hidden());
  advance(milliseconds(600));
  EXPECT_EQ(pad->checkRateLabel()->alpha(), 0) << "two fields show no rate";
  // The selection moves from class 1 back to 0, and the button's title follows it.
  pad->classSelection();
  EXPECT_EQ(Preference::readInt("ClassSelection"), 0);
  EXPECT_EQ(pad->classSection()->currentTitle(), ui::localizedText("StandardClass"));
}

TEST_F(TabletPadTest, ACallGoesInInternationalFormAndALowCreditIsRefused) {
  openPad();
  keys("02079460000");
  // 0.02 is the limit itself and is still refused. The refusal leaves the number on the pad, so
  // the second tap needs no new keying.
  Preference::writeFloatWithVal("Credit", 0.02f);
  ASSERT_TRUE(driver.tap("padCall"));
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(GRAlertView::current());
  EXPECT_EQ(GRAlertView::current()->message(), ui::localizedText("NotEnoughCredit"));
  Preference::writeFloatWithVal("Credit", 1.0f);
  ASSERT_TRUE(driver.tap("padCall"));
  ASSERT_EQ(calls.size(), 1u);
  // The leading 0 is dropped before +44 is put in front: 02079460000 becomes +442079460000. With
  // no name to show, the display name is the same number.
  EXPECT_EQ(calls[0].dialled, "+442079460000");
  EXPECT_EQ(calls[0].displayName, "+442079460000");
  EXPECT_FALSE(calls[0].withCountry);
  EXPECT_FALSE(calls[0].clearOriginalCaller);
  EXPECT_FALSE(Preference::readBool("incomingChatroom"));
}

TEST_F(TabletPadTest, TheHintShowsTheFirstTimeOnly) {
  // Undoes what SetUp stored, so the pad takes this for its first opening.
  Preference::writeBoolWithVal("ZunaCallShowHint", false);
  openPad();
  ASSERT_TRUE(GRAlertView::current());
  EXPECT_EQ(GRAlertView::current()->message(), ui::localizedText("ZunaCallDesc"));
  // The first alert and pad are removed, so an alert after the second opening could only be a new
  // one. Opening the pad is what marked the hint as shown.
  GRAlertView::ReleaseAlert();
  pad.reset();
  openPad();
  EXPECT_FALSE(GRAlertView::current());
}

// ---- the dialer board ----

CallingHistoryRecord logRow(int id, const std::string& number, const std::string& name = "") {
  CallingHistoryRecord r;
  r._id = id;
  r.phonenum = number;
  r.name = name;
  // The date grows with the id, so a log listed by falling ids is newest first.
  r.date = DbDate(std::chrono::seconds(1700000000 + id));
  r.duration = 60;
  r.cost = 0.1;
  return r;
}

// A "*" marks a row that stands for several calls. A row without a number gives an empty string,
// so it still shows up in the comparison.
std::vector<std::string> numbersOf(const DialerItems& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.call.phonenum.value_or("") + (r.multiple ? "*" : ""));
  return out;
}

std::vector<std::string> numbersOf(const std::vector<CallingHistoryRecord>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.phonenum.value_or(""));
  return out;
}

TEST(DialerList, OneRowPerNumberAndTheExpandedNumberWithAllItsCalls) {
  // Newest first, as the log gives them.
  const std::vector<CallingHistoryRecord> log = {logRow(5, "0911"), logRow(4, "0922"), logRow(3, "0911"), logRow(2, "0933"), logRow(1, "0911"),
                      logRow(0, "0922")};
  // A number keeps the place of its newest call, and the later rows for it are folded into that
  // one; "0933" has a single call and gets no mark.
  EXPECT_EQ(numbersOf(DQDialerBoard::collapseLog(log)), (std::vector<std::string>{"0911*", "0922*", "0933"}));
  // All calls to the expanded number move up to its first place and lose the mark, while "0922"
  // stays folded.
  const DialerItems expanded = DQDialerBoard::expandLog(log, "0911");
  EXPECT_EQ(numbersOf(expanded), (std::vector<std::string>{"0911", "0911", "0911", "0922*", "0933"}));
  // Inside the expanded group the calls keep the order of the log, 5, 3, 1.
  EXPECT_EQ(expanded[1].call._id, 3);
  EXPECT_EQ(expanded[2].call._id, 1);
}

TEST(DialerList, AListNumberNamesTheCallByItsTrunklessDigitsExceptForItaly) {
  const DialerItems items = {DialerItem::ofCall(logRow(1, "02079460000", "Office")),
                             DialerItem::contact("Nonna", "0612345678")};
  // After +44 the list's number is compared without its leading 0: 02079460000 matches 2079460000.
  EXPECT_EQ(DQDialerBoard::nameFromList(items, "+442079460000"), "Office");
  EXPECT_EQ(DQDialerBoard::nameFromList(items, "+390612345678"), "Nonna") << "the 0 kept under +39";
  // Under +39 the 0 counts, so the office number would match only with it, as +3902079460000.
  EXPECT_EQ(DQDialerBoard::nameFromList(items, "+392079460000"), std::nullopt);
  // One digit more is no match, so the whole number is compared and not just its beginning.
  EXPECT_EQ(DQDialerBoard::nameFromList(items, "+4420794600001"), std::nullopt);
}

TEST(DialerList, AKeyedTextKeepsTheRowsWhoseNumberHoldsItInTheirOrder) {
  // The text may stand anywhere in the number: "1222" lies in the middle of one and at the end of
  // the other. A contact without a number appears only while nothing is keyed.
  const DialerRows rows = DQDialerBoard::prepareRows(
      {DialerItem::ofCall(logRow(1, "0911222333")), DialerItem::contact("Amy", "0777111222"),
       DialerItem::contact("No number", std::nullopt), DialerItem::contact("Zed", "+4420")});
  const struct {
    std::string keyed;
    std::vector<std::string> shown;
  } cases[] = {
      {"", {"0911222333", "0777111222", "", "+4420"}},
      {"7", {"0777111222"}},
      {"+", {"+4420"}},
      {"11", {"0911222333", "0777111222"}},
      {"1222", {"0911222333", "0777111222"}},
      {"2333", {"0911222333"}},
      {"5", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> shown;
    // The filter returns pointers to the prepared rows and not copies, so those rows must stay
    // alive and in place while the result is used.
    for (const DialerRow* r : DQDialerBoard::filterRows(rows, c.keyed)) shown.push_back(r->phonenum);
    EXPECT_EQ(shown, c.shown) << "keyed \"" << c.keyed << "\"";
  }
}

class DialerBoardTest : public PaidPadTest {
 protected:
  // The board goes first, then the alert and the country code, which are shared between tests.
  void TearDown() override {
    board.reset();
    GRAlertView::ReleaseAlert();
    DQTelephony::sharedTelephony().setIsoCountryCode("");
    PaidPadTest::TearDown();
  }
  void openBoard() {
    board = std::make_shared<DQDialerBoard>();
    show(board);
  }
  void keys(const std::string& s) {
    for (char c : s) ASSERT_TRUE(driver.tap(std::string("dialerKey") + c)) << driver.lastError();
  }
  std::shared_ptr<DQDialerBoard> board;
};

TEST_F(DialerBoardTest, KeysNarrowTheListAndDeletingBackShowsItAll) {
  // Three calls to one number, one to another, and two contacts.
  DBManager::sharedService().runStoreCycle([&] {
    // The clock moves on ten seconds after each insert, so the calls have different times and
    // their order in the log is certain.
    for (const char* n : {"0911222333", "0988777666", "0911222333", "0911222333"}) {
      CallingHistoryDB::getDB().insert(n);
      clock->setWall(clock->now() + std::chrono::seconds(10));
    }
    CallingHistoryDB::close();
  });
  std::filesystem::create_directories(AddressBookProvider::filePath().parent_path());
  // The address book is written and access is granted before the board opens, since the list is
  // checked right after that.
  std::ofstream(AddressBookProvider::filePath()) << VCardReader::writeCard("zed", "0911000000")
                                                 << VCardReader::writeCard("Amy", "0777111222");
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  openBoard();
  // The calls come first, newest number on top, then the contacts by name without regard to case:
  // Amy before zed.
  EXPECT_EQ(numbersOf(board->itemList()),
            (std::vector<std::string>{"0911222333*", "0988777666", "0777111222", "0911000000"}));
  // The count covers the rows of the call log and leaves out the contacts.
  EXPECT_EQ(board->count(), 2);
  keys("09");
  EXPECT_EQ(numbersOf(board->itemList()), (std::vector<std::string>{"0911222333*", "0988777666", "0911000000"}));
  // The keys add to the "09" already there, so the filter is now "0911" and the number beginning
  // 0988 drops out.
  keys("11");
  EXPECT_EQ(numbersOf(board->itemList()), (std::vector<std::string>{"0911222333*", "0911000000"}));
  EXPECT_EQ(board->count(), 1);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(driver.tap("dialerDelete"));
  EXPECT_EQ(board->number(), "");
  EXPECT_EQ(board->itemList().size(), 4u);

  // Expanding the number called three times lists its calls; the other stays one row.
  board->loadCalllogList("0911222333");
  EXPECT_EQ(numbersOf(board->itemList()),
            (std::vector<std::string>{"0911222333", "0911222333", "0911222333", "0988777666", "0777111222",
                                      "0911000000"}));
  // Three calls of the expanded number and the one row of the other.
  EXPECT_EQ(board->count(), 4);

  // Swiping the "multiple" row away deletes every call to that number; a contact stays.
  board->loadAddressList();
  // The table must show the folded list again before the swipes, because they name their rows by
  // position.
  board->tableView()->reloadData();
  // The first index is the section: 0 holds the calls and 1 the contacts. The second swipe
  // therefore aims at Amy, who must still be listed at the end.
  ASSERT_TRUE(driver.swipeDelete("dialerList", ui::IndexPath{0, 0}));
  ASSERT_TRUE(driver.swipeDelete("dialerList", ui::IndexPath{1, 0}));
  std::vector<CallingHistoryRecord> left;
  // Reads the log from the store again, so the check does not rest on what the board holds in
  // memory.
  DBManager::sharedService().runStoreCycle([&] {
    left = CallingHistoryDB::getDB().fetchHistory();
    CallingHistoryDB::close();
  });
  EXPECT_EQ(numbersOf(left), (std::vector<std::string>{"0988777666"}));
  EXPECT_EQ(numbersOf(board->itemList()), (std::vector<std::string>{"0988777666", "0777111222", "0911000000"}));
}

TEST_F(DialerBoardTest, TheCallKeyChecksTheNumberAndTheCredit) {
  DQTelephony::sharedTelephony().setIsoCountryCode("gb");
  openBoard();
  keys("12345");
  ASSERT_TRUE(driver.tap("dialerCall"));
  EXPECT_TRUE(calls.empty()) << "shorter than 6";
  // The sixth character passes the length check, and the next tap gets as far as the credit.
  keys("6");
  Preference::writeFloatWithVal("Credit", 0.02f);
  ASSERT_TRUE(driver.tap("dialerCall"));
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(GRAlertView::current());
  EXPECT_EQ(GRAlertView::current()->message(), ui::localizedText("NotEnoughCredit"));
  // A long press on key 14 clears the number; without it the next digits would be added to
  // "123456".
  board->longPress(14);
  keys("02079460000");
  Preference::writeFloatWithVal("Credit", 1.0f);
  ASSERT_TRUE(driver.tap("dialerCall"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].dialled, "+442079460000");
  // The board sets this flag for its calls, while the tablet pad leaves it false.
  EXPECT_TRUE(calls[0].clearOriginalCaller);
}

TEST_F(DialerBoardTest, LongPressOnZeroAddsAPlusOnlyWhereThereIsNone) {
  openBoard();
  keys("4930");
  // The long press is called directly, so no 0 is typed first and the "+" is a pure addition at
  // the front. The cursor moves from 4 to 5 to stay behind the same digit.
  board->longPress(10);
  EXPECT_EQ(board->number(), "+4930");
  EXPECT_EQ(board->currentCharIndex(), 5);
  board->longPress(10);
  EXPECT_EQ(board->number(), "+4930");
}

}  // namespace
