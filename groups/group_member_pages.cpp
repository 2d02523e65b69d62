/*
 * Implements pages that each collect one choice, send it to GroupService and pop themselves
 * without waiting for a result. The two list pages share a base that resolves member indexes into
 * database rows and owns the table; their row callbacks then index that resolved list. The rename
 * page works from its text field instead. While visible, each page holds an observer that closes
 * it when its group is hidden, and drops it on disappearing.
 */
#include "groups/group_member_pages.h"

#include <algorithm>
#include <cstdio>

#include "contacts/contact_cells.h"
#include "groups/group_page_support.h"
#include "groups/group_service.h"
#include "platform/device.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

void showLoading() {
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(nullptr, true,
                                                                                    ui::localizedText("Loading"), "");
}

// Does nothing when the page is not inside a navigation controller.
void popPage(ui::ViewController& page) {
  if (auto* nav = page.navigationController()) nav->popViewController(true);
}

}  // namespace

// ---- the two list pages

GroupMemberListPage::GroupMemberListPage(int32_t groupId, std::vector<int32_t> dataArray)
    : groupId_(groupId), dataArray_(std::move(dataArray)) {
  // The user's own index goes first, so nobody can pick themselves for removal or hand-over.
  const int32_t me = int32_t(Preference::readInt("myIDX"));
  std::erase(dataArray_, me);
  // An index without a member row in this group is skipped, so groupArray_ can be shorter than
  // dataArray_. Rows must therefore be looked up in groupArray_, as the callbacks do.
  for (int32_t idx : dataArray_) {
    if (auto u = DBManager::sharedService().groupDB_getZunaUserGroupID(idx, groupId_)) groupArray_.push_back(u);
  }
}

// The table is shared and holds this page as data source and delegate, so both are cleared in case
// it outlives the page. It is null if the view never loaded.
GroupMemberListPage::~GroupMemberListPage() {
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

// The subclasses call this from viewDidLoad, once the view exists. The identifier tells the two
// tables apart.
void GroupMemberListPage::addTable(ui::Rect frame, const std::string& identifier) {
  tableView_ = std::make_shared<ui::TableView>(frame, ui::TableViewStyle::Plain);
  tableView_->setAccessibilityIdentifier(identifier);
  tableView_->setBackgroundColor(ui::Color::white());
  tableView_->setTableFooterView(std::make_shared<ui::View>());
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  view()->addSubview(tableView_);
}

void GroupMemberListPage::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // Taken anew on each appearance, because viewWillDisappear releases it.
  hideGroup_ = group_pages::watchHideGroupInfo(*this, groupId_);
}

void GroupMemberListPage::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // Assigning an empty observer ends the watch, so a page covered by another one no longer reacts.
  hideGroup_ = {};
}

// ---- removal

void GroupMemberController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  const double H = ui::Screen::main().bounds().height();
  addTable(ui::Rect(0, 0, group_pages::pageWidth(), platform::Device::isTablet() ? H : H - 64), "memberTable");
  deleteBtn_ = std::make_shared<ui::BarButtonItem>(ui::localizedText("Delete"), ui::BarButtonItem::Style::Done,
                                                   [this](ui::BarButtonItem&) { deleteMembers(); });
  // Nothing is ticked yet; tableViewDidSelectRowAtIndexPath enables the button with the first
  // tick.
  deleteBtn_->setEnabled(false);
  deleteBtn_->setTintColor(ui::Color::gray());
  navigationItem().setRightBarButtonItem(deleteBtn_);
}

ui::TableViewCellPtr GroupMemberController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  // The dequeue gives nothing until a cell can be reused, hence the fallback that creates one.
  auto cell = std::dynamic_pointer_cast<MQFriendsCell>(t.dequeueReusableCellWithIdentifier("membercell"));
  if (!cell) cell = std::make_shared<MQFriendsCell>(ui::TableViewCellStyle::Default, "membercell");
  if (p.row < 0 || p.row >= int(groupArray_.size())) return cell;
  const auto& user = groupArray_[size_t(p.row)];
  cell->nameLabel().setText(user->name.value_or(""));
  cell->myImageView().setImage(ui::Image::named("photo_" + std::to_string(user->idx)));
  // Set for ticked and unticked rows alike, since a reused cell still carries the state of the row
  // it showed before.
  cell->checkBtn().setSelected(std::find(selectArray_.begin(), selectArray_.end(), user) != selectArray_.end());
  cell->setAccessibilityIdentifier("member-" + std::to_string(user->idx));
  return cell;
}

void GroupMemberController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (p.row < 0 || p.row >= int(groupArray_.size())) return;
  const auto& user = groupArray_[size_t(p.row)];
  // A tap toggles the member. The search compares pointers, not indexes, which works because
  // selectArray_ only ever holds pointers copied from groupArray_.
  auto it = std::find(selectArray_.begin(), selectArray_.end(), user);
  if (it != selectArray_.end()) {
    selectArray_.erase(it);
  } else {
    selectArray_.push_back(user);
  }
  const std::string word = ui::localizedText("Delete");
  if (selectArray_.empty()) {
    deleteBtn_->setTitle(word);
    deleteBtn_->setEnabled(false);
    deleteBtn_->setTintColor(ui::Color::gray());
  } else {
    // The title carries the count: two ticked members give "Delete(2)" in English.
    deleteBtn_->setTitle(word + "(" + std::to_string(selectArray_.size()) + ")");
    deleteBtn_->setEnabled(true);
    deleteBtn_->setTintColor(ui::Color::redColor());
  }
  navigationItem().setRightBarButtonItem(deleteBtn_);
  // The tick is drawn from selectArray_ when a cell is configured, so the rows must be reloaded to
  // show the change.
  t.reloadData();
}

// Turns the ticked rows into one comma-separated list, so any number of members goes out in a
// single request. With nothing ticked the list is empty and no request is sent, but the page still
// closes.
void GroupMemberController::deleteMembers() {
  showLoading();
  std::vector<int32_t> idxs;
  for (const auto& u : selectArray_) idxs.push_back(u->idx);
  const std::string members = group_pages::memberListText(idxs);
  if (!members.empty()) GroupService::sharedService().removeGroupMembersMembers(groupId_, members);
  popPage(*this);
}

// ---- hand-over

void GroupTransferController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  addTable(ui::Screen::main().bounds(), "leaderTable");
}

ui::TableViewCellPtr GroupTransferController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<FriendsCell>(t.dequeueReusableCellWithIdentifier("searchCell"));
  if (!cell) cell = std::make_shared<FriendsCell>(ui::TableViewCellStyle::Default, "searchCell");
  if (p.row < 0 || p.row >= int(groupArray_.size())) return cell;
  const auto& user = groupArray_[size_t(p.row)];
  cell->nameLabel().setText(user->name.value_or(""));
  cell->headerView().setImage(ui::Image::named("photo_" + std::to_string(user->idx)));
  cell->setAccessibilityIdentifier("member-" + std::to_string(user->idx));
  return cell;
}

// One tap completes the hand-over: the tapped member's index is sent and the page closes. The
// range check comes before the overlay, so a stale row leaves the page as it was.
void GroupTransferController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (p.row < 0 || p.row >= int(groupArray_.size())) return;
  showLoading();
  GroupService::sharedService().passGroupLeadIdx(groupId_, groupArray_[size_t(p.row)]->idx);
  popPage(*this);
}

// ---- rename

void GroupNameController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
  const double W = group_pages::pageWidth();
  label_ = std::make_shared<ui::Label>(ui::Rect(10, 80, W - 20, 30));
  label_->setText(ui::localizedText("GroupName"));
  field_ = std::make_shared<ui::TextField>(ui::Rect(0, 115, W, 44));
  // The current name is the starting text, so nametext must be set before the view loads, and
  // groupId before the page appears.
  field_->setText(nametext);
  field_->setLeftView(std::make_shared<ui::View>(ui::Rect(0, 0, 10, 44)));
  field_->setLeftViewMode(ui::TextFieldViewMode::Always);
  field_->setAccessibilityIdentifier("groupNameTF");
  // The handler uses doneBtn_, which is created further down. That works because it runs only on
  // edits, after this method has finished; keep the focus call last for the same reason.
  field_->addTarget(ui::ControlEvent::EditingChanged, [this](ui::Control&) {
    doneBtn_->setEnabled(!field_->text().empty());
    navigationItem().setRightBarButtonItem(doneBtn_);
  });
  view()->addSubview(label_);
  view()->addSubview(field_);
  doneBtn_ = std::make_shared<ui::BarButtonItem>(ui::localizedText("Done"), ui::BarButtonItem::Style::Done,
                                                 [this](ui::BarButtonItem&) { done(); });
  // Disabled until the first edit, so the name cannot be submitted untouched. Clearing the field
  // disables it again.
  doneBtn_->setEnabled(false);
  navigationItem().setRightBarButtonItem(doneBtn_);
  field_->becomeFirstResponder();
}

void GroupNameController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  hideGroup_ = group_pages::watchHideGroupInfo(*this, groupId);
}

void GroupNameController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  hideGroup_ = {};
}

// Sends the field's text as it stands; the disabled button is what keeps an empty name out.
void GroupNameController::done() {
  GroupService::sharedService().updateGroupNameGroupId(field_->text(), groupId);
  popPage(*this);
}
