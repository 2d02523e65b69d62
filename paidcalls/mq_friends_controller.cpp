// The friend pick list of the user picker.
#include "paidcalls/mq_friends_controller.h"

#include <algorithm>

#include "contacts/characters.h"
#include "contacts/contact_cells.h"
#include "contacts/friends_controller.h"
#include "paidcalls/paid_call_flow.h"
#include "ui/shared_alerts.h"

namespace {

// The first character (UTF-8 sequence) of |s|, upper-cased when it is a Latin letter.
std::string upperInitial(const std::string& s) {
  if (s.empty()) return {};
  const auto c = static_cast<unsigned char>(s[0]);
  if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
  // The lead byte gives the length of the sequence: 0xE5 shifted right by 4 is 0xE, so three bytes
  // are taken. A byte that fits no pattern counts as one.
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // The minimum covers a string that ends in the middle of a sequence.
  return s.substr(0, std::min(n, s.size()));
}

// The name is upper-cased as it is compared but the key is not, so the key must already be in
// upper case, as upperInitial returns it: "anna" matches "A".
bool startsWithUpper(const std::string& name, const std::string& key) {
  if (name.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != key[i]) return false;
  }
  return true;
}

}  // namespace

MQFriendsController::MQFriendsController() = default;

MQFriendsController::~MQFriendsController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

bool MQFriendsController::validateCapitalletters(const std::string& s) {
  return FriendsController::validateCapitalletters(s);
}

std::string MQFriendsController::sortingName(const std::string& nickname) {
  return Characters::pinyinOfName(nickname);
}

// Works in two passes. The first splits the users into lettered and special ones and collects the
// distinct initials; the second builds one section per sorted initial, so keys and sections share
// the same index.
MQFriendsController::Sections MQFriendsController::sectionsOf(const ZunaUserList& users) {
  Sections out;
  Section lettered;
  for (const auto& u : users) {
    // Possible friends, group rows and the service's own accounts are not picked.
    if (u->type() == 1 || u->groupId() >= 1 || u->idx() < 50) continue;
    const std::string nickname = u->nickname();
    // The length is counted in UTF-16 units: a nickname of one letter is left out, while a single
    // emoji made of a surrogate pair counts as two and stays.
    if (Characters::utf16Length(nickname) < 2) continue;
    const std::string name = sortingName(nickname);
    // The second pass matches on this name, so it has to be set before the grouping. The user
    // objects are shared, so the change is visible outside this list too.
    u->setRealname(name);
    const std::string key = upperInitial(name);
    if (validateCapitalletters(key)) {
      lettered.push_back(u);
      if (std::find(out.keys.begin(), out.keys.end(), key) == out.keys.end()) out.keys.push_back(key);
    } else {
      out.special.push_back(u);
    }
  }
  // Sorted before the sections are built, since the loop below creates them in key order.
  std::sort(out.keys.begin(), out.keys.end());
  for (const auto& key : out.keys) {
    Section section;
    for (const auto& u : lettered) {
      if (startsWithUpper(u->realname(), key)) section.push_back(u);
    }
    // Online first; friends of equal status keep the list's order.
    std::stable_sort(section.begin(), section.end(), [](const auto& a, const auto& b) { return a->status() > b->status(); });
    out.sections.push_back(std::move(section));
  }
  if (!out.special.empty()) {
    out.sections.push_back(out.special);
    // Added after the sort, because "#" has a lower code than "A" and would otherwise move to the
    // front, away from its section.
    out.keys.push_back("#");
  }
  return out;
}

// The sections are built inside withUsers and then moved into the members, with the reload last so
// that the table reads arrays that match. Ticks are stored as user numbers, not rows, so a rebuild
// does not shift them.
void MQFriendsController::getFriendList() {
  Sections built = DQLock::withUsers([] { return sectionsOf(AllUsers::getList()); });
  friendsArray_ = std::move(built.sections);
  keyArray_ = std::move(built.keys);
  specialArray_ = std::move(built.special);
  if (table_) table_->reloadData();
}

void MQFriendsController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  auto v = view();
  table_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, v->bounds().width(), v->bounds().height()),
                                           ui::TableViewStyle::Plain);
  table_->setAccessibilityIdentifier("pickFriends");
  table_->setDataSource(this);
  table_->setDelegate(this);
  v->addSubview(table_);
  // Comes last because table_ must exist for this call to reload it.
  getFriendList();
}

void MQFriendsController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // One observer however often the list shows (a new one replaces the last).
  hangupObserver_ = platform::ScopedObserver(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver("hangupAllUser", [this](const platform::Notification&) {
        clearSeletedArray();
      }));
}

void MQFriendsController::selectionChanged() {
  if (delegate_) delegate_->updateLabel();
}

// The search comes before the limit test, so a ticked friend can still be unticked when the limit
// is reached. With a limit of 2 and two ticks, a third friend brings the alert and leaves the
// selection as it was. Until setLimit is called the limit is 0 and no tick is accepted.
void MQFriendsController::toggleUser(int32_t idx) {
  auto it = std::find(selectArray_.begin(), selectArray_.end(), idx);
  if (it != selectArray_.end()) {
    selectArray_.erase(it);
  } else if (static_cast<int>(selectArray_.size()) >= limit_) {
    auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
        ui::localizedText("Zuna3S"), fillFormat(ui::localizedText("selectedLimit"), {static_cast<double>(limit_)}), 1,
        ui::localizedText("OK"));
    present(alert, true);
    return;
  } else {
    selectArray_.push_back(idx);
  }
  if (table_) table_->reloadData();
  selectionChanged();
}

// Also run by the hangupAllUser notification, so the ticks of one call are gone before the next.
void MQFriendsController::clearSeletedArray() {
  selectArray_.clear();
  selectionChanged();
  if (table_) table_->reloadData();
}

int MQFriendsController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  if (section < 0 || section >= static_cast<int>(friendsArray_.size())) return 0;
  return static_cast<int>(friendsArray_[static_cast<size_t>(section)].size());
}

ui::TableViewCellPtr MQFriendsController::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<MQFriendsCell>(table.dequeueReusableCellWithIdentifier(kCellReuse));
  // A cell is created when none can be reused or the reused one has another type.
  if (!cell) cell = std::make_shared<MQFriendsCell>(ui::TableViewCellStyle::Default, kCellReuse);
  const auto& user = friendsArray_.at(static_cast<size_t>(p.section)).at(static_cast<size_t>(p.row));
  cell->nameLabel().setText(user->nickname());
  cell->myImageView().setImage(ui::Image::named("photo_" + std::to_string(user->idx())));
  cell->dotImage().setHidden(user->status() == 0);
  cell->idx = user->idx();
  // The tick is looked up again by user number, because a reused cell may still show the state of
  // another friend.
  cell->checkBtn().setSelected(std::find(selectArray_.begin(), selectArray_.end(), user->idx()) != selectArray_.end());
  return cell;
}

std::optional<std::string> MQFriendsController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
  // keyArray_ runs parallel to friendsArray_, "#" included, so a section number is valid in both.
  if (section < 0 || section >= static_cast<int>(keyArray_.size())) return std::nullopt;
  return keyArray_[static_cast<size_t>(section)];
}

void MQFriendsController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  table.deselectRowAtIndexPath(p, false);
  if (p.section < 0 || p.section >= static_cast<int>(friendsArray_.size())) return;
  const auto& section = friendsArray_[static_cast<size_t>(p.section)];
  if (p.row < 0 || p.row >= static_cast<int>(section.size())) return;
  toggleUser(section[static_cast<size_t>(p.row)]->idx());
}
