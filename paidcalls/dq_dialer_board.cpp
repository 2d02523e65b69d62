// The full-screen paid-call dialer.
#include "paidcalls/dq_dialer_board.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "contacts/address_book_provider.h"
#include "paidcalls/dialled_number.h"
#include "paidcalls/paid_call_flow.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/text_metrics.h"
#include "utils/dq_telephony.h"

namespace {

// Shows recent calls above the contacts, with a key pad panel over the list, and turns a keyed or
// picked number into a paid call. Loading builds a DialerRows that owns its rows, while itemList_
// holds bare pointers to those shown now, so replacing an owning list must be followed by
// refilling itemList_. Filtering picks from addressList_; expanding a number's calls fills
// expandedList_. Log rows come before contacts and count_ marks the border, which lets two table
// sections share one flat index. Key presses change number_, then the label, the filter and the
// table follow.
constexpr const char* kDialerTag = "paidcalls";

// Returns a reference into the item, so the item must outlive it. A missing number gives a
// reference to a static empty string instead of a temporary.
const std::string& phonenumOf(const DialerItem& item) {
  static const std::string none;
  return item.call.phonenum ? *item.call.phonenum : none;
}

std::string lower(std::string s) {
  // The cast to unsigned char is required: tolower is undefined for negative values, which the
  // bytes of non-ASCII names are where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<CallingHistoryRecord> readLog() {
  std::vector<CallingHistoryRecord> rows;
  // The lambda fills rows by reference and rows is returned right after, so this relies on the
  // cycle having run to its end. The database is closed within the same cycle that opened it.
  DBManager::sharedService().runStoreCycle([&] {
    rows = CallingHistoryDB::getDB().fetchHistory();
    CallingHistoryDB::close();
  });
  return rows;
}

}  // namespace

// The index is the key's tag: "*" is 9, "0" is 10 and "#" is 11. Layout, key handling and sound
// numbers depend on this order.
const std::vector<std::string>& DQDialerBoard::tagArray() {
  static const std::vector<std::string> tags = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
  return tags;
}

DialerItem DialerItem::contact(std::optional<std::string> name, std::optional<std::string> phonenum) {
  DialerItem item;
  item.call.name = std::move(name);
  item.call.phonenum = std::move(phonenum);
  return item;
}

DQDialerBoard::DQDialerBoard() = default;

// Clearing the flag silences callbacks that buttons and gestures may still hold. The table keeps
// plain pointers to this object, so they are reset in case the table outlives it; table_ is null
// if the view was not loaded.
DQDialerBoard::~DQDialerBoard() {
  *alive_ = false;
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

namespace {

// |call| appended unless |out| has its number already; that earlier row then stands for several.
void addOnce(DialerItems& out, const CallingHistoryRecord& call) {
  // Calls without a number share the empty string and therefore collapse into one row.
  const std::string n = call.phonenum.value_or("");
  auto earlier = std::find_if(out.begin(), out.end(), [&](const DialerItem& r) { return phonenumOf(r) == n; });
  if (earlier != out.end()) {
    earlier->multiple = true;
  } else {
    out.push_back(DialerItem::ofCall(call));
  }
}

}  // namespace

// Rows keep the order of first appearance and the data of that first call: a log of A, B, A gives
// A marked multiple, then B.
DialerItems DQDialerBoard::collapseLog(const std::vector<CallingHistoryRecord>& log) {
  DialerItems out;
  for (const auto& call : log) addOnce(out, call);
  return out;
}

// Calls to |number| stay separate but are gathered at its first place, while other numbers
// collapse as usual. With A expanded, the log A, B, A, C, B gives A, A, B marked multiple, C.
DialerItems DQDialerBoard::expandLog(const std::vector<CallingHistoryRecord>& log, const std::string& number) {
  DialerItems out;
  for (const auto& call : log) {
    if (call.phonenum.value_or("") == number) {
      // Right after the last row of that number (appended when there is none yet).
      auto last = std::find_if(out.rbegin(), out.rend(), [&](const DialerItem& r) { return phonenumOf(r) == number; });
      // The search runs backwards, and base() of the reverse iterator it finds is the position
      // just after that row, which is where insert has to put the new one.
      out.insert(last == out.rend() ? out.end() : last.base(), DialerItem::ofCall(call));
    } else {
      addOnce(out, call);
    }
  }
  return out;
}

namespace {

// The name of the first of |items| whose number (read by |numberOf|) names |dialled|.
template <class Items, class NumberOf, class ItemOf>
std::optional<std::string> nameAmong(const Items& items, const std::string& dialled, NumberOf numberOf, ItemOf itemOf) {
  const bool italian = dialled.rfind("+39", 0) == 0;
  for (const auto& item : items) {
    std::string_view v = numberOf(item);
    // A national number's trunk prefix goes, except for Italy, where the 0 is part of the number.
    if (v.size() >= 9 && v[0] == '0' && !italian) v.remove_prefix(1);
    // Compares endings, because the list may hold national numbers: "0912345678" loses its 0 and
    // matches "+886912345678". The size test must come before the unsigned subtraction, and an
    // empty number is skipped since it would match everything.
    if (!v.empty() && dialled.size() >= v.size() && dialled.compare(dialled.size() - v.size(), v.size(), v) == 0) {
      return itemOf(item).call.name;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DQDialerBoard::nameFromList(const DialerItems& items, const std::string& dialled) {
  return nameAmong(
      items, dialled, [](const DialerItem& r) { return std::string_view(phonenumOf(r)); },
      [](const DialerItem& r) -> const DialerItem& { return r; });
}

DialerRows DQDialerBoard::prepareRows(const DialerItems& rows) {
  DialerRows out;
  out.rows.reserve(rows.size());
  out.numbers.reserve(rows.size());
  for (const auto& item : rows) {
    // Each row gets its own heap allocation, so the pointers in itemList_ stay valid when the
    // vector moves its elements. numbers runs parallel to rows, and an index must mean the same
    // row in both.
    out.rows.push_back(std::make_unique<DialerRow>(DialerRow{item, phonenumOf(item)}));
    out.numbers.push_back(out.rows.back()->phonenum);
  }
  return out;
}

DialerItems DQDialerBoard::itemList() const {
  DialerItems out;
  for (const DialerRow* r : itemList_) out.push_back(r->item);
  return out;
}

// Stores borrowed pointers; |rows| must be a member that stays unchanged while they are shown.
void DQDialerBoard::showAll(const DialerRows& rows) {
  itemList_.clear();
  for (const auto& r : rows.rows) itemList_.push_back(r.get());
  recount();
}

DialerItems DQDialerBoard::contactRows() const {
  DialerItems contacts;
  for (const auto& c : AddressBookProvider::getContactList().value_or(std::vector<nlohmann::json>{})) {
    contacts.push_back(DialerItem::contact(dbRowText(c, "name"), dbRowText(c, "phonenum")));
  }
  // Sorts without regard to ASCII case. Contacts with equal names keep their address book order,
  // and those without a name come first.
  std::stable_sort(contacts.begin(), contacts.end(), [](const DialerItem& a, const DialerItem& b) {
    return lower(a.call.name.value_or("")) < lower(b.call.name.value_or(""));
  });
  return contacts;
}

// The result also serves as the index of the first contact, which holds because log rows are
// placed before contacts.
void DQDialerBoard::recount() {
  count_ = static_cast<int>(std::count_if(itemList_.begin(), itemList_.end(), [](const DialerRow* r) { return r->item.log; }));
}

void DQDialerBoard::loadAddressList() {
  DialerItems rows = collapseLog(historySource_ ? historySource_() : readLog());
  // Cut before the contacts are appended, so the limit applies to log rows alone.
  if (rows.size() > kLogRows) rows.resize(kLogRows);
  const DialerItems contacts = contactRows();
  rows.insert(rows.end(), contacts.begin(), contacts.end());
  // This assignment frees the rows itemList_ still points to; showAll must follow before anything
  // reads the list.
  addressList_ = prepareRows(rows);
  showAll(addressList_);
}

// Leaves addressList_ untouched, so the next filter returns to the collapsed list. |number| may
// refer to a row inside expandedList_, so it must not be read after that list is replaced below.
void DQDialerBoard::loadCalllogList(const std::string& number) {
  DialerItems rows = expandLog(historySource_ ? historySource_() : readLog(), number);
  const DialerItems contacts = contactRows();
  rows.insert(rows.end(), contacts.begin(), contacts.end());
  expandedList_ = prepareRows(rows);
  showAll(expandedList_);
}

// Matches the digits anywhere in the number and keeps the row order. Rows without a number appear
// only while nothing is keyed.
ShownRows DQDialerBoard::filterRows(const DialerRows& rows, const std::string& number) {
  ShownRows out;
  if (number.empty()) {
    for (const auto& r : rows.rows) out.push_back(r.get());
    return out;
  }
  // The first key's single character is looked for as a character.
  const bool one = number.size() == 1;
  for (size_t i = 0; i < rows.numbers.size(); ++i) {
    const std::string& n = rows.numbers[i];
    if ((one ? n.find(number[0]) : n.find(number)) != std::string::npos) out.push_back(rows.rows[i].get());
  }
  return out;
}

void DQDialerBoard::filter(const std::optional<std::string>& number) {
  // Starts from the full list, not from the rows shown, so erasing a digit brings rows back.
  itemList_ = filterRows(addressList_, number.value_or(""));
  recount();
}

void DQDialerBoard::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  isUsingPad_ = !DQTelephony::isPhone();
  auto v = view();
  v->setBackgroundColor(ui::Color::white());
  navigationItem().setTitle(ui::localizedText("ZunaCall"));
  std::weak_ptr<bool> alive = alive_;
  // Wraps an action so that it runs only while the dialer exists: the weak pointer fails once the
  // flag is freed, and the flag itself is false from the destructor on. The generic parameters let
  // one wrapper serve callbacks with different arguments.
  auto guarded = [this, alive](std::function<void(DQDialerBoard&)> fn) {
    return [this, alive, fn](auto&&...) {
      if (auto a = alive.lock(); a && *a) fn(*this);
    };
  };
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Cancel, guarded([](auto& b) { b.navBackBt(); })));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      fillFormat(ui::localizedText("Credit"), {static_cast<double>(Preference::readFloat("Credit"))}),
      ui::BarButtonItem::Style::Plain, guarded([](auto& b) { b.navPerchase(); })));

  table_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, v->bounds().width(), v->bounds().height()));
  table_->setAccessibilityIdentifier("dialerList");
  table_->setDataSource(this);
  table_->setDelegate(this);
  v->addSubview(table_);

  // The key pad panel, centred at the bottom.
  const double keyW = isUsingPad_ ? 180 : 90, keyH = isUsingPad_ ? 80 : 50, top = isUsingPad_ ? 72 : 50;
  // Five key rows under the number field: on a phone 3 × 90 + 10 = 280 wide and 50 + 5 × 50 + 5 =
  // 305 high.
  const double padW = 3 * keyW + 10, padH = top + 5 * keyH + 5;
  pad_ = std::make_shared<ui::View>(
      ui::Rect((v->bounds().width() - padW) / 2, v->bounds().height() - padH, padW, padH));
  pad_->setAccessibilityIdentifier("dialerPad");
  pad_->setBackgroundColor(ui::Color::rgb(0.3, 0.6, 0.8, 0.9));
  pad_->setCornerRadius(11);
  v->addSubview(pad_);
  field_ = std::make_shared<ui::View>(ui::Rect(5, isUsingPad_ ? 8 : 4, fieldWidth(), isUsingPad_ ? 58 : 45));
  field_->setCornerRadius(4);
  digits_ = std::make_shared<ui::Label>(ui::Rect(0, 0, fieldWidth(), field_->frame().height()));
  digits_->setAccessibilityIdentifier("dialerNumber");
  digits_->setTextAlignment(ui::TextAlignment::Right);
  digits_->setFont(ui::Font{"", fontSize(), true});
  digits_->setTextColor(ui::Color::rgb(0.1, 0.5, 0.4, 0.9));
  field_->addSubview(digits_);
  // The text is right-aligned, so a cursor behind the last digit sits at the field's right edge.
  indicator_ = std::make_shared<ui::View>(ui::Rect(fieldWidth() - 1, 5, 1, field_->frame().height() - 10));
  indicator_->setBackgroundColor(ui::Color::rgb(0, 0, 1));
  field_->addSubview(indicator_);
  field_->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([this, alive](ui::GestureRecognizer& g) {
    if (auto a = alive.lock(); a && *a) digitTap(g.locationInView().x);
  }));
  pad_->addSubview(field_);
  static const char* const kSpecial[3] = {"dialerClose", "dialerCall", "dialerDelete"};
  // Tags 0 to 11 are the keys of tagArray, 12 to 14 close, call and delete. Tag 10 falls in column
  // 1 of row 3, which on a phone is x 95, y 200.
  for (int i = 0; i < 15; ++i) {
    auto k = ui::Button::buttonWithType(ui::ButtonType::Custom);
    k->setTag(i);
    k->setFrame(ui::Rect(5 + keyW * (i % 3), top + keyH * (i / 3), keyW, keyH));
    k->setAccessibilityIdentifier(i < 12 ? "dialerKey" + tagArray()[static_cast<size_t>(i)] : kSpecial[i - 12]);
    if (i < 12) k->setTitle(tagArray()[static_cast<size_t>(i)]);
    k->addTarget(ui::ControlEvent::TouchUpInside, guarded([i](auto& b) { b.onKeyClick(i); }));
    if (i == 10 || i == 14) {
      auto press = std::make_shared<ui::LongPressGestureRecognizer>([this, alive, i](ui::GestureRecognizer& g) {
        // The recognizer reports several states during one press; acting on Began alone gives one
        // plus or one clear per press.
        if (auto a = alive.lock(); a && *a && g.state() == ui::GestureState::Began) longPress(i);
      });
      press->setMinimumPressDuration(i == 10 ? 1.0 : 0.5);
      k->addGestureRecognizer(press);
    }
    pad_->addSubview(k);
  }
  DQService::sharedService().refreshZunaCallCredit(-1);
  loadAddressList();
  table_->reloadData();
}

void DQDialerBoard::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  // Brings the pad back if shrinkDialer had hidden it before the screen was covered.
  if (pad_) pad_->setHidden(false);
}

void DQDialerBoard::reload() {
  if (table_) table_->reloadData();
}

void DQDialerBoard::showNumber() {
  if (digits_) digits_->setText(number_.text);
}

void DQDialerBoard::onKeyClick(int tag) {
  if (tag >= 0 && tag <= 11) {
    // A refused key ends here, without sound, new filter or reload.
    if (!number_.key(tagArray()[static_cast<size_t>(tag)])) return;
    if (auto& play = PaidCallHooks::get().playSystemSound) play(1200 + tag);
    showNumber();
    filter(number_.text);
    reload();
  } else if (tag == 14) {
    const bool moved = number_.erase();
    if (moved && indicator_) {
      ui::Rect f = indicator_->frame();
      // Right-aligned text shrinks towards the right, so the bar moves right by the average width
      // of the remaining digits: 4 digits measuring 80 move it by 20. Empty text is tested first
      // to avoid dividing by zero.
      f.origin.x += number_.text.empty() ? 0 : ui::TextMetrics::widthOfText(number_.text, fontSize()) / static_cast<double>(number_.text.size());
      indicator_->setFrame(f);
    } else if (indicator_ && number_.cursor >= static_cast<int>(number_.text.size())) {
      indicator_->setFrame(ui::Rect(fieldWidth() - 1, 5, 1, field_->frame().height() - 10));
    }
    showNumber();
    filter(number_.text);
    reload();
  } else if (tag == 12) {
    shrinkDialer();
  } else if (tag == 13) {
    call();
  }
}

void DQDialerBoard::longPress(int tag) {
  if (tag == 10) {
    const std::string& n = number_.text;
    // Refuses a second plus when the number already begins or ends with one.
    if ((!n.empty() && n.front() == '+') || (!n.empty() && n.back() == '+')) return;
    number_.plus();
    number_.toEnd();
    if (auto& play = PaidCallHooks::get().playSystemSound) play(1200 + 10);
    showNumber();
  } else if (tag == 14) {
    number_.clear();
    filter(std::nullopt);
    if (indicator_) indicator_->setFrame(ui::Rect(fieldWidth() - 1, 5, 1, field_->frame().height() - 10));
    showNumber();
    reload();
  }
}

void DQDialerBoard::digitTap(double x) {
  // The width has to be measured at the size digits_ is drawn with, or the tap would be matched to
  // the wrong digit.
  const double bar = number_.tapAt(x, fieldWidth(), ui::TextMetrics::widthOfText(number_.text, fontSize()));
  ZLOGD(kDialerTag) << "currentCharIndex = " << number_.cursor;
  if (indicator_) indicator_->setFrame(ui::Rect(bar, 5, 1, field_->frame().height() - 10));
}

void DQDialerBoard::shrinkDialer() {
  if (pad_) pad_->setHidden(true);
}

void DQDialerBoard::navBackBt() {
  // Copied before dismiss, which may release the last reference to this controller; the member
  // could then no longer be read.
  auto done = changeCallImg_;
  dismiss(true);
  if (done) done();
}

void DQDialerBoard::navPerchase() {
  if (Preference::readBool("ForceUpdate")) return showRefusalPopup("ForceUpdateMsg");
  if (auto* nav = navigationController()) nav->pushViewController(makePurchasePage(), true);
}

void DQDialerBoard::call() {
  if (!keyedCallAllowed(number_.text)) return;
  const std::string dialled = internationalFormOfCurrentCountry(number_.text);
  // Looks through the rows shown now, so the filter in force decides which names can be found. A
  // name from the address book lookup below takes precedence.
  std::optional<std::string> name = nameAmong(
      itemList_, dialled, [](const DialerRow* r) -> std::string_view { return r->phonenum; },
      [](const DialerRow* r) -> const DialerItem& { return r->item; });
  if (auto book = addressBookNameUnlessDemo(dialled)) name = book;
  // Holds a reference to this controller until the function returns, so dismissing it cannot
  // destroy it halfway through.
  auto keep = self();
  dismiss(false);
  PaidCallRequest request{dialled, "", "", false, callDisplayName(name, dialled), true};
  startPaidCall(request);
}

// Section 0 has the log rows and section 1 the rest: 12 rows with 5 calls give 5 and 7.
int DQDialerBoard::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  recount();
  return section == 0 ? count_ : static_cast<int>(itemList_.size()) - count_;
}

ui::TableViewCellPtr DQDialerBoard::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<DQDialerCell>(table.dequeueReusableCellWithIdentifier("Cell"));
  if (!cell) cell = std::make_shared<DQDialerCell>(ui::TableViewCellStyle::Subtitle, "Cell");
  // With count_ at 5, row 2 of section 1 is flat index 7. Selection and deletion use the same
  // formula, and extendLogs reads the index back from the cell's tag, so they have to agree.
  const int index = p.row + p.section * count_;
  cell->setTag(index);
  cell->setDelegate(this);
  if (index >= 0 && static_cast<size_t>(index) < itemList_.size()) {
    const DialerItem& item = itemList_[static_cast<size_t>(index)]->item;
    if (item.log) {
      cell->assign(item.call, item.multiple);
    } else {
      cell->assignContact(item.call.name.value_or(""), item.call.phonenum.value_or(""));
    }
  }
  return cell;
}

std::optional<std::string> DQDialerBoard::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
  if (section == 0) return count_ > 0 ? std::optional<std::string>(ui::localizedText("CallLog")) : std::nullopt;
  return ui::localizedText("Contacts");
}

void DQDialerBoard::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  const int index = p.row + p.section * count_;
  table.deselectRowAtIndexPath(p, true);
  if (index < 0 || static_cast<size_t>(index) >= itemList_.size()) return;
  // The book's no-break spaces are removed so that number_ holds the number as if keyed. The list
  // is not filtered, so the picked row stays where it was.
  number_.setText(withoutNoBreakSpaces(itemList_[static_cast<size_t>(index)]->phonenum));
  showNumber();
  if (indicator_) indicator_->setFrame(ui::Rect(fieldWidth() - 1, 5, 1, field_->frame().height() - 10));
  if (pad_) pad_->setHidden(false);
}

void DQDialerBoard::tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView& table, ui::TableViewCellEditingStyle style,
                                                                 ui::IndexPath p) {
  if (style != ui::TableViewCellEditingStyle::Delete) return;
  const int index = p.row + p.section * count_;
  if (index < 0 || static_cast<size_t>(index) >= itemList_.size()) return;
  // A copy, because the row may be destroyed in the loop below while it is still being compared.
  const DialerItem row = itemList_[static_cast<size_t>(index)]->item;
  // Contacts are not deleted here; for them the table is just reloaded and the row stays.
  if (row.log) {
    // A row standing for several calls takes them all.
    DBManager::sharedService().runStoreCycle([&] {
      auto& db = CallingHistoryDB::getDB();
      if (row.multiple) {
        db.deleteByNumber(phonenumOf(row));
      } else {
        db.deleteByRowId(static_cast<int32_t>(row.call._id.value_or(0)));
      }
      CallingHistoryDB::close();
    });
    // The shown pointer goes before the row it points to.
    itemList_.erase(itemList_.begin() + index);
    // Walks backwards so that erasing does not shift the indexes still to come. Rows are matched
    // by value, and numbers loses the same index to stay parallel for filterRows. If the deleted
    // row belongs to expandedList_, that list keeps owning it and only the shown pointer is gone.
    for (size_t i = addressList_.rows.size(); i-- > 0;) {
      if (addressList_.rows[i]->item != row) continue;
      addressList_.rows.erase(addressList_.rows.begin() + static_cast<std::ptrdiff_t>(i));
      addressList_.numbers.erase(addressList_.numbers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    recount();
  }
  table.reloadData();
}

// The cell's tag is the flat index set when the cell was filled, and it is checked because the
// list may have become shorter since. The pad is hidden last to uncover the expanded calls.
void DQDialerBoard::extendLogs(DQDialerCell& cell) {
  const int index = cell.tag();
  if (index < 0 || static_cast<size_t>(index) >= itemList_.size()) return;
  loadCalllogList(itemList_[static_cast<size_t>(index)]->phonenum);
  reload();
  shrinkDialer();
}
