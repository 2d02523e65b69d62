/*
 * Shows a group's members in a grid above rows for its name, photo and handover, and starts the
 * changes made from there. The page and its grid cell share one item vector, which is refilled in
 * place and redrawn when "collectionReload" is posted. The add and remove tiles join that vector
 * when the grid row is built and leave it when the page disappears; membersOnly() filters them out
 * for other pages. Changes go to GroupService, and "UpdateGroup" makes the page read the members
 * from the database again, but only between appearing and disappearing.
 */
#include "groups/group_info_controller.h"

#include <algorithm>

#include "groups/group_member_cells.h"
#include "groups/group_member_pages.h"
#include "groups/group_page_support.h"
#include "groups/group_service.h"
#include "messaging/msg_page_board.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/group_db.h"
#include "store/preference.h"
#include "ui/alert_controller.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

constexpr const char* kInfoTag = "GroupInfoController";
// The grid row has a reuse name apart from the plain rows, since the two are different cell
// classes.
constexpr const char* kGridReuse = "cellid";
constexpr const char* kRowReuse = "cellidx";
constexpr const char* kItemReuse = "collectionviewcell";

int32_t myIdx() { return int32_t(Preference::readInt("myIDX")); }

}  // namespace

// For the two tiles the kind decides and idx, which is 0 there, is not used.
std::string GroupGridItem::marker() const {
  if (kind == Kind::Add) return "7";
  if (kind == Kind::Remove) return "8";
  return std::to_string(idx);
}

// ---- the member grid

GroupInfoCell::GroupInfoCell(std::string reuseIdentifier, std::shared_ptr<std::vector<GroupGridItem>> items,
                             int32_t groupId)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, std::move(reuseIdentifier)),
      items_(std::move(items)),
      groupId_(groupId) {
  const double W = group_pages::pageWidth();
  ui::CollectionViewFlowLayout layout;
  layout.itemSize = {60, 80};
  // Shares out what four 60-point items and two 20-point side insets leave over. At a width of 320
  // that is 40 / 4 = 10; four items and their three gaps take 270 of the 280 available, and a
  // fifth does not fit. gridHeight() counts on these four columns.
  layout.minimumInteritemSpacing = (W - 240 - 40) / 4;
  layout.minimumLineSpacing = 10;
  layout.sectionInset = {10, 20, 10, 20};
  collection_ = std::make_shared<ui::CollectionView>(ui::Rect(0, 0, W, GroupInfoController::gridHeight(items_->size())), layout);
  collection_->setBackgroundColor(ui::Color::white());
  collection_->setAccessibilityIdentifier("memberGrid");
  collection_->registerClass<CollectionViewCell>(kItemReuse);
  collection_->setDataSource(this);
  collection_->setDelegate(this);
  contentView().addSubview(collection_);
  auto& center = platform::NotificationCenter::defaultCenter();
  // The vector may have changed size since the cell was made, so the frame is worked out anew
  // before the reload. The observer captures the bare cell and is tied to it through reload_.
  reload_ = platform::ScopedObserver(center, center.addObserver("collectionReload", [this](const platform::Notification&) {
    collection_->setFrame(ui::Rect(0, 0, collection_->frame().width(), GroupInfoController::gridHeight(items_->size())));
    collection_->reloadData();
  }));
}

// The grid is made in the constructor, so unlike the page's table it needs no null check.
GroupInfoCell::~GroupInfoCell() {
  collection_->setDataSource(nullptr);
  collection_->setDelegate(nullptr);
}

int GroupInfoCell::collectionViewNumberOfItemsInSection(ui::CollectionView&, int) { return int(items_->size()); }

ui::CollectionViewCellPtr GroupInfoCell::collectionViewCellForItemAtIndexPath(ui::CollectionView& c, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<CollectionViewCell>(c.dequeueReusableCellWithReuseIdentifierForIndexPath(kItemReuse, p));
  // A row beyond the shared vector returns the cell unfilled; the page can shorten the vector
  // after the grid has counted it.
  if (!cell || p.row < 0 || p.row >= int(items_->size())) return cell;
  const GroupGridItem& item = (*items_)[size_t(p.row)];
  if (item.kind == GroupGridItem::Kind::Member) {
    // The name comes from this group's member record; without a record or a name the label is
    // blank, and the picture still follows the id.
    auto member = DBManager::sharedService().groupDB_getZunaUserGroupID(item.idx, groupId_);
    cell->nameLabel().setText(member ? member->name.value_or("") : std::string());
    cell->headerView().setImage(ui::Image::named("photo_" + std::to_string(item.idx)));
    cell->setAccessibilityIdentifier("member-" + std::to_string(item.idx));
  } else {
    const bool add = item.kind == GroupGridItem::Kind::Add;
    // Cells are reused, so a name left from a member has to be cleared.
    cell->nameLabel().setText("");
    cell->headerView().setImage(ui::Image::named(add ? "groupAddNew" : "groupMinusNew"));
    cell->setAccessibilityIdentifier(add ? "addTile" : "removeTile");
  }
  return cell;
}

void GroupInfoCell::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& c, ui::IndexPath p) {
  c.deselectItemAtIndexPath(p);
  if (!delegate || p.row < 0 || p.row >= int(items_->size())) return;
  // Copied rather than referenced, because the calls below can push a page, and the disappearing
  // page then erases tiles from the vector.
  const GroupGridItem item = (*items_)[size_t(p.row)];
  if (item.kind == GroupGridItem::Kind::Add) return delegate->pushToAddgroupMember();
  if (item.kind == GroupGridItem::Kind::Remove) return delegate->pushToDeletegroupMember();
  // A tap on one's own picture does nothing.
  if (item.idx == myIdx()) return;
  // A person found in the user database opens a chat; a member known only through the group gets
  // the stranger alert.
  if (DBManager::sharedService().evdbm_getZunaUser(item.idx)) {
    delegate->launchMsgPage(item.idx);
  } else {
    delegate->showStrangerPhotoAlertView(item.idx);
  }
}

// ---- the page

GroupInfoController::GroupInfoController() : items_(std::make_shared<std::vector<GroupGridItem>>()) {}

// The table may be held elsewhere and points back at the page; it is null if the page was never
// loaded.
GroupInfoController::~GroupInfoController() {
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

// The first row takes 100 points: an 80-point item with 10 above and below. Each further row adds
// 80 plus 10 of spacing. Four items give 100, five give 100 + 90 = 190, and none still gives 100,
// as the test keeps the unsigned count from wrapping below zero.
double GroupInfoController::gridHeight(size_t items) {
  return 100 + 90 * ((items > 0 ? items - 1 : 0) / 4);
}

// The clear drops the tiles too; they return when the grid row is next built. loaded_ is set even
// for an empty result, so a group without members is not fetched again at each access.
void GroupInfoController::loadMembers() {
  items_->clear();
  for (int32_t idx : DBManager::sharedService().groupDB_fetchMembers(groupId_)) items_->push_back({GroupGridItem::Kind::Member, idx});
  loaded_ = true;
}

const std::vector<GroupGridItem>& GroupInfoController::groupArray() {
  if (!loaded_) loadMembers();
  return *items_;
}

// Works on what is already in the vector and does not load it, so before the first load the result
// is empty.
std::vector<int32_t> GroupInfoController::membersOnly() const {
  std::vector<int32_t> out;
  for (const auto& i : *items_) {
    if (i.kind == GroupGridItem::Kind::Member) out.push_back(i.idx);
  }
  return out;
}

void GroupInfoController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
  const double W = group_pages::pageWidth();
  tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, W, ui::Screen::main().bounds().height() - 64),
                                               ui::TableViewStyle::Grouped);
  tableView_->setAccessibilityIdentifier("groupInfoTable");
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  auto footer = std::make_shared<ui::View>(ui::Rect(0, 0, W, 60));
  auto leave = std::make_shared<ui::Button>(ui::Rect(10, 10, W - 20, 40));
  leave->setBackgroundColor(ui::Color::redColor());
  leave->setTitle(ui::localizedText("Deleteandquit"));
  leave->setTitleColor(ui::Color::white());
  leave->setCornerRadius(5);
  leave->setAccessibilityIdentifier("leaveGroup");
  leave->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { leaveGroup(); });
  footer->addSubview(leave);
  tableView_->setTableFooterView(footer);
  view()->addSubview(tableView_);
  navigationItem().setRightBarButtonItem(
      std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Refresh, [this](ui::BarButtonItem&) { refresh(); }));
}

void GroupInfoController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // The notification may be posted from elsewhere than the main loop, so the refill is posted
  // there, where the table reads the vector. By then the page may be gone, hence the weak pointer.
  std::weak_ptr<ui::ViewController> weak = self();
  auto& center = platform::NotificationCenter::defaultCenter();
  updateGroup_ = platform::ScopedObserver(center, center.addObserver("UpdateGroup", [this, weak](const platform::Notification&) {
    platform::RunLoop::main().post([this, weak] {
      if (!weak.lock()) return;
      loadMembers();
      if (tableView_) tableView_->reloadData();
    });
  }));
  hideGroup_ = group_pages::watchHideGroupInfo(*this, groupId_);
  // Building the grid row again puts back the tiles that viewWillDisappear() erased.
  if (tableView_) tableView_->reloadData();
}

// Replacing the observers with empty ones stops the listening until the page appears again. With
// the tiles erased, the right to remove members is looked up afresh at the next appearance.
void GroupInfoController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  updateGroup_ = {};
  hideGroup_ = {};
  std::erase_if(*items_, [](const GroupGridItem& i) { return i.kind != GroupGridItem::Kind::Member; });
}

// The third section, which hands over the lead, is there only for the group's leader.
int GroupInfoController::numberOfSectionsInTableView(ui::TableView&) { return group_pages::iLead(groupId_) ? 3 : 2; }

int GroupInfoController::tableViewNumberOfRowsInSection(ui::TableView&, int section) { return section == 1 ? 2 : 1; }

double GroupInfoController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.section == 0) return gridHeight(groupArray().size());
  return 44;
}

ui::TableViewCellPtr GroupInfoController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  if (p.section == 0) {
    // Called for its loading alone, so that the tiles go after the members.
    groupArray();
    // The row can be built many times for one vector, so each tile is added only if it is not
    // there yet. Add always precedes Remove, and Remove is for the leader.
    auto has = [this](GroupGridItem::Kind k) {
      return std::any_of(items_->begin(), items_->end(), [k](const GroupGridItem& i) { return i.kind == k; });
    };
    if (!has(GroupGridItem::Kind::Add)) items_->push_back({GroupGridItem::Kind::Add, 0});
    if (group_pages::iLead(groupId_) && !has(GroupGridItem::Kind::Remove)) items_->push_back({GroupGridItem::Kind::Remove, 0});
    auto cell = std::dynamic_pointer_cast<GroupInfoCell>(t.dequeueReusableCellWithIdentifier(kGridReuse));
    // The cell gets the shared pointer and not a copy of the items, so later refills reach it.
    if (!cell) cell = std::make_shared<GroupInfoCell>(kGridReuse, items_, groupId_);
    cell->delegate = this;
    // Posted after the tiles are in place, so a reused cell, whose size was set earlier, takes on
    // the new height and contents.
    platform::NotificationCenter::defaultCenter().post("collectionReload", this);
    return cell;
  }
  auto cell = t.dequeueReusableCellWithIdentifier(kRowReuse);
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Value1, kRowReuse);
  cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
  if (p.section == 1 && p.row == 0) {
    cell->textLabel()->setText(ui::localizedText("GroupName"));
    // currentIdx_ finds the group's entry in the user list and its picture, while groupId_ is the
    // key for the member database and GroupService. The two are not interchangeable.
    auto group = DQLock::withUsers([this] { return AllUsers::getUser(currentIdx_); });
    cell->detailTextLabel()->setText(group ? group->nickname() : std::string());
    cell->setAccessibilityIdentifier("groupNameRow");
  } else if (p.section == 1) {
    cell->textLabel()->setText(ui::localizedText("Groupavatar"));
    cell->detailTextLabel()->setText("");
    auto photo = std::make_shared<ui::ImageView>(ui::Rect(0, 0, 40, 40));
    photo->setImage(ui::Image::named("photo_" + std::to_string(currentIdx_)));
    photo->setCornerRadius(6);
    photo->setBorderColor(ui::Color::lightGray());
    photo->setBorderWidth(2);
    cell->setAccessoryView(photo);
    cell->setAccessibilityIdentifier("groupPhotoRow");
  } else {
    cell->textLabel()->setText(ui::localizedText("Groupmanagementrighttransfer"));
    cell->detailTextLabel()->setText("");
    cell->setAccessibilityIdentifier("handOverRow");
  }
  return cell;
}

void GroupInfoController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  auto* nav = navigationController();
  if (!nav) return;
  if (p.section == 1 && p.row == 0) {
    auto page = std::make_shared<GroupNameController>();
    auto group = DQLock::withUsers([this] { return AllUsers::getUser(currentIdx_); });
    page->nametext = group ? group->nickname() : std::string();
    page->groupId = groupId_;
    nav->pushViewController(page, true);
  } else if (p.section == 1) {
    // The row is passed on as the anchor for the sheet on a tablet.
    choosePhoto(p);
  } else if (p.section == 2) {
    auto page = std::make_shared<GroupTransferController>(groupId_, membersOnly());
    nav->pushViewController(page, true);
  }
}

// The nullopt means no members are named for removal. Nothing is returned here: new members reach
// the page through "UpdateGroup".
void GroupInfoController::refresh() {
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(nullptr, true, ui::localizedText("Loading"), "");
  GroupService::sharedService().getNewGroupFromServerRemoveMembers(groupId_, std::nullopt);
}

void GroupInfoController::pushToAddgroupMember() {
  auto* nav = navigationController();
  if (!nav) return;
  auto page = std::make_shared<MQConferenceController>();
  page->delegate = this;
  page->isGroup = true;
  page->groupId = groupId_;
  // The tiles must stay out of this list, or their idx of 0 would pass for a member.
  page->groupArray = membersOnly();
  nav->pushViewController(page, true);
}

void GroupInfoController::pushToDeletegroupMember() {
  if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<GroupMemberController>(groupId_, membersOnly()), true);
}

namespace {
// Makes a new user object from the group's own record, for people who may not be in the user list.
// It never returns null: without a record the name and address are empty and only the id is set.
std::shared_ptr<ZunaUser> memberRecord(int32_t idx, int32_t groupId) {
  auto member = DBManager::sharedService().groupDB_getZunaUserGroupID(idx, groupId);
  auto user = std::make_shared<ZunaUser>();
  user->setIdx(idx);
  user->setNickname(member ? member->name.value_or("") : std::string());
  user->setAddress(member ? member->address.value_or("") : std::string());
  return user;
}
}  // namespace

void GroupInfoController::launchMsgPage(int32_t idx) {
  auto* nav = navigationController();
  if (!nav) return;
  auto user = memberRecord(idx, groupId_);
  auto chat = std::make_shared<MsgPageBoard>();
  chat->setTitle(user->nickname());
  chat->setCurrentUserIdx(idx);
  nav->pushViewController(chat, true);
}

void GroupInfoController::showStrangerPhotoAlertView(int32_t idx) {
  DQService::sharedService().showStrangerPhotoAlertViewWithType(memberRecord(idx, groupId_), 1);
}

// Each pointer must be non-null, as it is used unchecked. If no member text results, neither the
// overlay nor the request is started, and the table is merely reloaded.
void GroupInfoController::addMembersToGroupInfoVC(const std::vector<std::shared_ptr<ZunaUser>>& users) {
  std::vector<int32_t> idxs;
  for (const auto& u : users) idxs.push_back(u->idx());
  const std::string members = group_pages::memberListText(idxs);
  if (!members.empty()) {
    ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(nullptr, true, ui::localizedText("Loading"), "");
    GroupService::sharedService().addGroupMembersMembersCurrentMembers(groupId_, members, membersOnly());
  }
  if (tableView_) tableView_->reloadData();
}

void GroupInfoController::leaveGroup() {
  groupArray();
  // The count includes the tiles. Once a leader's grid has been built it holds Add and Remove, so
  // four items mean two members, and the leader must hand over first. A leader alone makes three
  // items and may leave.
  if (group_pages::iLead(groupId_) && items_->size() >= 4) {
    auto alert = ui::AlertController::alertControllerWithTitleMessagePreferredStyle(
        "", ui::localizedText("Pleasechooseanewgroupleader"), ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle("Ok", ui::AlertActionStyle::Default, nullptr));
    present(alert, true);
    return;
  }
  // The request is sent first and the page then returns to the root without waiting for a result.
  GroupService::sharedService().removeMySelfMyIDX(groupId_, std::to_string(myIdx()));
  if (auto* nav = navigationController()) nav->popToRootViewController(true);
}

void GroupInfoController::choosePhoto(ui::IndexPath row) {
  auto sheet = ui::AlertController::alertControllerWithTitleMessagePreferredStyle("", "", ui::AlertControllerStyle::ActionSheet);
  std::weak_ptr<ui::ViewController> weak = self();
  // Type 1 is the camera and 0 the gallery. picker_ keeps the picker alive until it finishes or is
  // cancelled, and the weak pointer covers a page that closed while the sheet was open.
  auto open = [this, weak](int type) {
    if (!weak.lock()) return;
    picker_ = std::make_shared<DQImagePicker>(type, this, false);
    present(picker_, true);
  };
  sheet->addAction(ui::AlertAction::actionWithTitle(ui::localizedText("TakePic"), ui::AlertActionStyle::Default, [open](ui::AlertAction&) {
    // Without a camera the picker's own check tells the user.
    if (DQImagePicker::checkCameraAvailable()) open(1);
  }));
  sheet->addAction(ui::AlertAction::actionWithTitle(ui::localizedText("PicMsg"), ui::AlertActionStyle::Default,
                                                    [open](ui::AlertAction&) { open(0); }));
  sheet->addAction(ui::AlertAction::actionWithTitle(ui::localizedText("Cancel"), ui::AlertActionStyle::Cancel, nullptr));
  if (platform::Device::isTablet() && tableView_) {
    // On a tablet the sheet is anchored to the tapped row; if the table has no cell for that row,
    // the anchor is left unset.
    if (auto cell = tableView_->cellForRowAtIndexPath(row)) sheet->popoverPresentationController().sourceView = cell.get();
  }
  present(sheet, true);
}

// Only the scaled picture is sent. If it cannot be encoded, that is logged and nothing is
// uploaded, but the picker still closes.
void GroupInfoController::imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) {
  const DQImage small = DQImageUtil::scaleToWidthToHeight(image, 80, 100);
  if (auto jpeg = small.jpegData(1.0)) {
    GroupService::sharedService().updateGroupPhotoGroupId(*jpeg, groupId_);
  } else {
    ZLOGW(kInfoTag) << "group photo could not be encoded";
  }
  // Dismissed while picker_ still holds it; resetting first could destroy the object behind the
  // reference.
  picker.dismiss(true);
  picker_.reset();
}

void GroupInfoController::imagePickerControllerDidCancel(DQImagePicker& picker) {
  picker.dismiss(true);
  picker_.reset();
}
