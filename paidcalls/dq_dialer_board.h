// DQDialerBoard: the full-screen paid-call dialer. A key pad floats over a list of the recent
// paid calls (one row per number) and the address-book contacts; every key narrows the list to
// the rows whose number holds the typed text. A row tapped puts its number on the pad; the call
// key calls the number in international form with the best name the list or the address book
// has for it. Rows of the log are deleted by a swipe; one number's older calls expand.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paidcalls/dq_dialer_cell.h"
#include "paidcalls/keyed_number.h"
#include "store/row_records.h"
#include "ui/controls.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// An entry of the dialer's list: a call of the log (|multiple| when it stands for several calls
// to its number) or an address-book contact (only its name and number set, |log| false).
struct DialerItem {
  CallingHistoryRecord call;
  bool log = false;
  bool multiple = false;

  static DialerItem ofCall(const CallingHistoryRecord& call) { return {call, true, false}; }
  static DialerItem contact(std::optional<std::string> name, std::optional<std::string> phonenum);
  friend bool operator==(const DialerItem&, const DialerItem&) = default;
};
using DialerItems = std::vector<DialerItem>;

// A row of the dialer's list with its number read out once, so that each key filters without
// touching the entry. Rows are held by pointer: the shown list points into them.
struct DialerRow {
  DialerItem item;
  std::string phonenum;
};
// The rows and, at the same places, their numbers side by side (what a key scans).
struct DialerRows {
  std::vector<std::unique_ptr<DialerRow>> rows;
  std::vector<std::string> numbers;
};
using ShownRows = std::vector<const DialerRow*>;

// Main thread only. Presented inside a navigation controller; closes itself by dismissing.
class DQDialerBoard : public ui::ViewController,
                      public ui::TableViewDataSource,
                      public ui::TableViewDelegate,
                      public DQCellViewExtension {
 public:
  static constexpr size_t kLogRows = 30;
  // The characters of keys 0..11.
  static const std::vector<std::string>& tagArray();

  DQDialerBoard();
  ~DQDialerBoard() override;

  // Told when the board is closed with its Cancel button.
  void setChangeCallImg(std::function<void()> fn) { changeCallImg_ = std::move(fn); }
  // Where the log rows come from (tests); unset: the paid-call log's newest 30.
  void setHistorySource(std::function<std::vector<CallingHistoryRecord>()> source) { historySource_ = std::move(source); }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  void onKeyClick(int tag);
  void longPress(int tag);
  void digitTap(double x);
  void filter(const std::optional<std::string>& number);
  void loadAddressList();
  void loadCalllogList(const std::string& number);
  void extendLogs(DQDialerCell& cell) override;
  void shrinkDialer();
  void navBackBt();
  void navPerchase();
  void call();

  // The log collapsed to one row per number, newest first, with "multiple" on a number called
  // more than once.
  static DialerItems collapseLog(const std::vector<CallingHistoryRecord>& log);
  // The log with |number|'s calls all kept, newest first, and every other number once.
  static DialerItems expandLog(const std::vector<CallingHistoryRecord>& log, const std::string& number);
  // |rows| prepared for filtering, in their order.
  static DialerRows prepareRows(const DialerItems& rows);
  // The rows whose "phonenum" holds |number| (all of them for an empty one), in their order.
  static ShownRows filterRows(const DialerRows& rows, const std::string& number);
  // The name the list gives the international number |dialled|: the first row whose number is
  // a suffix of it, a national number's leading 0 dropped unless |dialled| is Italian.
  static std::optional<std::string> nameFromList(const DialerItems& items, const std::string& dialled);

  // The rows shown, in their order.
  DialerItems itemList() const;
  int count() const { return count_; }
  const std::string& number() const { return number_.text; }
  int currentCharIndex() const { return number_.cursor; }
  ui::View* pad() const { return pad_.get(); }
  ui::TableView* tableView() const { return table_.get(); }

  int numberOfSectionsInTableView(ui::TableView&) override { return 2; }
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return isUsingPad_ ? 75 : 50; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  bool tableViewCommitsEditingStyles(ui::TableView&) override { return true; }
  void tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView& table, ui::TableViewCellEditingStyle style,
                                                  ui::IndexPath p) override;
  void scrollViewWillBeginDragging(ui::ScrollView&) override { shrinkDialer(); }

 private:
  void reload();
  void showNumber();
  double fieldWidth() const { return isUsingPad_ ? 540 : 270; }
  double fontSize() const { return isUsingPad_ ? 38 : 26; }
  DialerItems contactRows() const;
  void recount();
  void showAll(const DialerRows& rows);

  // The log's newest rows and the contacts; the expanded log and the contacts while one number
  // is expanded; the rows shown (pointers into one of the two).
  DialerRows addressList_, expandedList_;
  ShownRows itemList_;
  int count_ = 0;
  KeyedNumber number_;
  bool isUsingPad_ = false;
  std::shared_ptr<ui::View> pad_, field_, indicator_;
  std::shared_ptr<ui::Label> digits_;
  std::shared_ptr<ui::TableView> table_;
  std::function<void()> changeCallImg_;
  std::function<std::vector<CallingHistoryRecord>()> historySource_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
