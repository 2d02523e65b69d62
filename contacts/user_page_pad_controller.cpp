// The friend grid pages of the tablet and the phone.
#include "contacts/user_page_pad_controller.h"

#include "contacts/friends_search_controller.h"
#include "contacts/mq_search_view_controller.h"
#include "messaging/msg_page_board.h"
#include "platform/device.h"
#include "platform/log.h"
#include "settings/widgets/rotate_view_controller.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/menus.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace {

// Runs the friends grid for a tablet page and a phone page on one shared base. The base keeps a
// snapshot of the shared user list and works out row counts and row contents from it, or from the
// search results while a search shows. Reloads come from the service's delegate calls or from a
// notification that may be posted on another thread; the latter are gathered into one call on the
// main loop. Taps on photos and delete marks return to the base, which opens a chat, or deletes or
// blocks by the current mode. The snapshot must be taken before counting, and the count made
// before list rows are read.
constexpr const char* kPadTag = "UserPagePad";

// A static inside a function is built on first use, so a setter may run at any point of start-up.
// The function starts out empty, and callers test it before the call. The two makers below are
// held the same way.
FriendGridPage::GroupLeaver& groupLeaver() {
  static FriendGridPage::GroupLeaver leaver;
  return leaver;
}

UserPagePadController::DebugPageMaker& debugPageMaker() {
  static UserPagePadController::DebugPageMaker maker;
  return maker;
}

UserPagePadController::PickerMaker& pickerMaker() {
  static UserPagePadController::PickerMaker maker;
  return maker;
}

}  // namespace

void FriendGridPage::setGroupLeaver(GroupLeaver leaver) { groupLeaver() = std::move(leaver); }

// Nothing is returned, so gridUserDelete() goes on to remove the local data whether or not a
// leaver was there.
void FriendGridPage::leaveGroup(int32_t groupId, const std::string& myIdx) {
  if (const auto& leaver = groupLeaver()) {
    leaver(groupId, myIdx);
  } else {
    ZLOGI(kPadTag) << "removeMySelf " << groupId << " " << myIdx << " (no group service)";
  }
}

// ---- FriendGridPage

FriendGridPage::FriendGridPage(int perRow) : perRow_(perRow) {}

// The delegate is cleared only while it is still this page, as another grid page may have taken it
// over. The table is shared with the view tree and can outlive this object, so its plain pointers
// back to it are cleared too.
FriendGridPage::~FriendGridPage() {
  if (DQService::exists() && DQService::sharedService().uiDelegate() == this)
    DQService::sharedService().setUIDelegate(nullptr);
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

// The list is copied while the lock is held, so the grid can walk its own copy later without
// locking. The user objects themselves remain shared.
void FriendGridPage::takeList() {
  list_ = DQLock::withUsers([] { return AllUsers::getList(); });
}

void FriendGridPage::observeReloads() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Dropping the old observer before adding the new one keeps a second call from leaving two
  // registrations.
  reloadObserver_ = platform::ScopedObserver();
  // Posted from the status queue too: the poster goes on at once; the grid reloads on the main
  // loop, once for any number of notices that arrive before it does.
  auto reload = alive_.wrap([this] {
    // Cleared before the reload, not after: a notice that arrives during the reload then queues
    // another one instead of being lost.
    reloadPending_->store(false);
    reloadData();
  });
  // The observer holds its own share of the flag, so a notice on another thread can touch it
  // without going through the page.
  reloadObserver_ = platform::ScopedObserver(
      center, center.addObserver("NOTI_RELOADUSERPAGE", [pending = reloadPending_, reload](const auto&) mutable {
        // exchange returns the former value. Of three quick notices the first sees false and
        // posts; the other two see true and post nothing.
        if (!pending->exchange(true)) platform::RunLoop::main().post(reload);
      }));
}

// The list is taken before the table asks for its rows. Before viewDidLoad there is no table yet,
// and only the snapshot and the counter change.
void FriendGridPage::reloadData() {
  ++reloads_;
  takeList();
  if (tableView_) tableView_->reloadData();
}

// Asking for the same mode twice switches it off, and the two modes exclude each other: a block
// request in delete mode turns delete off and block on. The reload redraws the cells for the new
// mode.
void FriendGridPage::deleteOrBlock(int32_t block) {
  if (block) {
    gridBlockMode = !gridBlockMode;
    gridDeleteMode = false;
  } else {
    gridDeleteMode = !gridDeleteMode;
    gridBlockMode = false;
  }
  reloadData();
}

// Does not reload; both callers do so right after, once their other changes are made.
void FriendGridPage::leaveModes() {
  gridDeleteMode = false;
  gridBlockMode = false;
}

void FriendGridPage::cancelDeleteOrBlock() {
  leaveModes();
  reloadData();
}

// rowUsers() uses numTrueFriends_ as an end index into list_, so the users of type 0 have to stand
// ahead of the others in the list.
void FriendGridPage::calcGridNumber() {
  numTrueFriends_ = 0;
  numPossibles_ = 0;
  const bool phone = !platform::Device::isTablet();
  for (const auto& u : list_) {
    if (u->type() == 0)
      ++numTrueFriends_;
    else if (phone)
      ++numPossibles_;
  }
}

// Recounts first, so that rowUsers() has a limit that fits the present list. The division rounds
// up: with perRow_ 4, nine users give (9 + 3) / 4 = 3 rows, and none give 3 / 4 = 0.
int FriendGridPage::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  calcGridNumber();
  const int n = showSearchResult_ ? static_cast<int>(searchItems_.size()) : numTrueFriends_;
  return (n + perRow_ - 1) / perRow_;
}

// With perRow_ 4 and six friends, row 1 starts at 4 and ends at min(list size, 6, 8) = 6, so it
// holds two users; row 2 starts at 8, past the end, and is empty. While a search shows, a row gets
// all results from its start on, not just perRow_ of them.
std::vector<std::shared_ptr<ZunaUser>> FriendGridPage::rowUsers(int row) const {
  const size_t from = static_cast<size_t>(row) * static_cast<size_t>(perRow_);
  if (showSearchResult_) {
    if (from >= searchItems_.size()) return {};
    return {searchItems_.begin() + static_cast<std::ptrdiff_t>(from), searchItems_.end()};
  }
  const size_t end = std::min({list_.size(), static_cast<size_t>(std::max(numTrueFriends_, 0)),
                               from + static_cast<size_t>(perRow_)});
  if (from >= end) return {};
  return {list_.begin() + static_cast<std::ptrdiff_t>(from), list_.begin() + static_cast<std::ptrdiff_t>(end)};
}

void FriendGridPage::search(const std::string& text) {
  // Nothing found keeps what the grid shows, results of an earlier search included.
  std::vector<std::shared_ptr<ZunaUser>> found;
  // The whole snapshot is searched, not just the counted friends, so users of another type can
  // turn up in the results.
  for (const auto& u : list_)
    if (containsIgnoringCase(u->nickname(), text)) found.push_back(u);
  if (found.empty()) return;
  searchItems_ = std::move(found);
  showSearchResult_ = true;
  if (tableView_) tableView_->reloadData();
}

// The results stay stored; the flag alone decides what the rows show.
void FriendGridPage::cancelSearch() {
  showSearchResult_ = false;
  if (tableView_) tableView_->reloadData();
}

// The index is stored first because openChat() reads it from the member. A group goes straight to
// its chat whatever its type; a user without a group and of a type other than 0 gets the service's
// alert and no chat.
void FriendGridPage::gridPhotoSelected(const std::shared_ptr<ZunaUser>& user) {
  if (!user) return;
  currentUserIdx_ = user->idx();
  if (user->groupId() != 0) {
    mGroupID_ = user->groupId();
  } else if (user->type() != 0) {
    DQService::sharedService().showStrangerPhotoAlertViewWithType(user, 0);
    return;
  }
  openChat(user);
}

// Takes the title from |user| but the index from currentUserIdx_, so the caller must have set that
// for the same user.
void FriendGridPage::openChat(const std::shared_ptr<ZunaUser>& user) {
  auto* nav = navigationController();
  if (!nav) return;
  auto chat = std::make_shared<MsgPageBoard>();
  chat->setTitle(user->nickname());
  chat->setCurrentUserIdx(currentUserIdx_);
  nav->pushViewController(chat, true);
}

// For a group, my membership is settled first; then the same local removal runs for groups and
// single friends alike. Both modes drop the messages and the list entry, and a removal ends the
// mode, so the next one needs the menu again.
void FriendGridPage::gridUserDelete(const std::shared_ptr<ZunaUser>& user) {
  if (!user) return;
  auto& db = DBManager::sharedService();
  const int32_t me = static_cast<int32_t>(Preference::readInt("myIDX"));
  if (const int32_t groupId = user->groupId(); groupId != 0) {
    const auto members = db.groupDB_fetchMembers(groupId);
    const auto mine = db.groupDB_getZunaUserGroupID(me, groupId);
    // Stops with the request for a new leader, and nothing removed, only if my leader value is
    // present and 0 and others are in the group. A group with me alone in it, or a membership
    // without that value, goes on to leaving.
    if (mine && mine->leader && *mine->leader == 0 && members.size() > 1) {
      GRAlertView::CheckLastAlertView();
      auto alert = GRAlertView::SharedAlertView();
      alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
          "", ui::localizedText("Pleasechooseanewgroupleader"), nullptr, "Ok", {});
      alert->show();
      return;
    }
    leaveGroup(groupId, std::to_string(me));
    if (auto* nav = navigationController()) nav->popToRootViewController(true);
  }
  const int32_t idx = user->idx();
  // Index 49 is refused and 50 accepted; 4 is the one low index that passes.
  if (!gridlimits::removable(idx)) return;
  // Read once, so that the database call, the service call and the log agree on the mode.
  const bool block = gridBlockMode;
  if (block)
    db.evdbm_block(idx);
  else
    db.evdbm_deleteUser(idx);
  db.msgDB_deleteAll(idx);
  // Only a deletion is passed on to the service; a block stops at the local database and lists.
  if (!block) DQService::sharedService().removeBuddy(idx);
  ZLOGI(kPadTag) << (block ? "blocked " : "deleted ") << idx;
  // Has to come before reloadData(), which copies the shared list again and would otherwise bring
  // the user back into the grid.
  DQLock::withUsers([idx] { AllUsers::removeUser(idx); });
  // The search results are a separate copy that a reload does not refresh, so the user is taken
  // out here as well.
  std::erase_if(searchItems_, [idx](const auto& u) { return u->idx() == idx; });
  leaveModes();
  reloadData();
}

// ---- UserPagePadController

UserPagePadController::UserPagePadController() : FriendGridPage(DQGridUserPadCell::kSlots) {
  setTitle(ui::localizedText("Friends"));
}

// The registration is cleared only if it still names this page, so that a newer page's own
// registration survives.
UserPagePadController::~UserPagePadController() {
  if (GridFriendPage::padPage() == this) GridFriendPage::setPadPage(nullptr);
  if (loadTimer_) loadTimer_->cancel();
}

ui::BarButtonItemPtr UserPagePadController::makeMenuButton() {
  auto button = std::make_shared<ui::Button>(ui::Rect(0, 0, 40, 40));
  button->setBackgroundImage(ui::Image::named("att_small"));
  button->setAccessibilityIdentifier("friendsMenu");
  button->addTarget(ui::ControlEvent::TouchUpInside, alive_.wrap([this](ui::Control&) { showMenu(); }));
  return std::make_shared<ui::BarButtonItem>(button);
}

void UserPagePadController::viewDidLoad() {
  FriendGridPage::viewDidLoad();
  GridFriendPage::setPadPage(this);
  const auto screen = platform::Device::bounds();
  tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, 706, screen.width));
  tableView_->setAccessibilityIdentifier("friendsGrid");
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  view()->addSubview(tableView_);
  auto titleLabel = std::make_shared<ui::Label>(ui::Rect(0, 0, 60, 40));
  titleLabel->setTag(9000);
  titleLabel->setTextColor(ui::Color::white());
  titleLabel->setText(ui::localizedText("Friends"));
  navigationItem().setTitleView(titleLabel);
  cachebtn_ = makeMenuButton();
  navigationItem().setRightBarButtonItem(cachebtn_);
  searchBar_ = std::make_shared<ui::SearchBar>(ui::Rect(0, 8, 450, 44));
  searchBar_->setAccessibilityIdentifier("friendsGridSearch");
  searchBar_->setCornerRadius(10);
  searchBar_->setClipsToBounds(true);
  searchBar_->setPlaceholder(ui::localizedText("Search"));
  searchBar_->setDelegate(this);
  searchItems_.clear();
  showSearchResult_ = false;
  auto tap = std::make_shared<ui::TapGestureRecognizer>(alive_.wrap([this](ui::GestureRecognizer&) { cancelDelete(); }));
  // Touches still reach the grid below, so this recognizer can end a delete or block mode without
  // swallowing taps meant for the photos.
  tap->setCancelsTouchesInView(false);
  view()->addGestureRecognizer(tap);
  loadTimer_ = platform::RunLoop::main().postAfter(std::chrono::milliseconds(100), alive_.wrap([] {
    DQService::sharedService().reloadZunaUsers();
  }));
  if (!DQService::exists()) ZLOGE(kPadTag) << "ERROR DQService is nil UserPagePadController!!!";
  DQService::sharedService().setUIDelegate(this);
  observeReloads();
  takeList();
}

void UserPagePadController::viewWillAppear(bool animated) {
  FriendGridPage::viewWillAppear(animated);
  takeList();
  if (auto* tabs = tabBarController()) tabs->navigationItem().setTitle(ui::localizedText("Friends"));
  const auto screen = platform::Device::bounds();
  if (platform::Device::isLandscape(platform::Device::orientation()))
    tableView_->setFrame(ui::Rect(0, 0, 706, screen.height - 64));
}

// The delegate is claimed again, since another grid page may have taken it while this one was
// hidden. The new button goes on both navigation items, and cachebtn_ must name it, because
// viewWillDisappear() compares against that.
void UserPagePadController::viewDidAppear(bool animated) {
  FriendGridPage::viewDidAppear(animated);
  DQService::sharedService().setUIDelegate(this);
  cachebtn_ = makeMenuButton();
  navigationItem().setRightBarButtonItem(cachebtn_);
  if (auto* tabs = tabBarController()) tabs->navigationItem().setRightBarButtonItem(cachebtn_);
  reloadData();
}

// The tab bar's navigation item is shared by the tabs, so the button is removed only if it is
// still this page's; one that another page has put there stays.
void UserPagePadController::viewWillDisappear(bool animated) {
  FriendGridPage::viewWillDisappear(animated);
  if (auto* tabs = tabBarController()) {
    const auto& right = tabs->navigationItem().rightBarButtonItems();
    if (!right.empty() && right.front() == cachebtn_) tabs->navigationItem().setRightBarButtonItems({});
  }
}

void UserPagePadController::showMenu() {
  if (ui::PopupMenu::isOpen()) {
    ui::PopupMenu::dismissMenu();
    return;
  }
  std::vector<ui::PopupMenuItem> items;
  // The order is a contract with pushMenuItem(), which gets the position: 0 search, 1 delete, 2
  // block. Names and images must stay in step.
  const char* names[] = {"Search", "Delete", "Block"};
  const char* images[] = {"search", "delete", "block_icon"};
  for (int i = 0; i < 3; ++i)
    items.push_back({ui::localizedText(names[i]), ui::Image::named(images[i]), alive_.wrap([this, i] { pushMenuItem(i); })});
  ui::PopupMenu::showMenuInViewFromRectMenuItems(*view(), ui::Rect(650, -50, 50, 50), std::move(items));
}

void UserPagePadController::setDebugPageMaker(DebugPageMaker maker) { debugPageMaker() = std::move(maker); }

void UserPagePadController::setPickerMaker(PickerMaker maker) { pickerMaker() = std::move(maker); }

void UserPagePadController::pushMade(const ui::ViewControllerPtr& page, bool animated, const char* what) {
  auto* nav = navigationController();
  if (!nav || !page) {
    ZLOGI(kPadTag) << "no " << what << " to push";
    return;
  }
  nav->pushViewController(page, animated);
}

void UserPagePadController::pushToDebug() {
  const auto& make = debugPageMaker();
  pushMade(make ? make() : nullptr, false, "developer page");
}

void UserPagePadController::conferenceCall() {
  ZLOGI(kPadTag) << "1";
  const auto& make = pickerMaker();
  pushMade(make ? make(1, 9) : nullptr, true, "user picker");
}

void UserPagePadController::resetOrientation() { platform::Device::turn(platform::DeviceOrientation::Portrait); }

// Positions 1 and 2 become the arguments 0 and 1, the values deleteOrBlock() takes for delete and
// block.
void UserPagePadController::pushMenuItem(int position) {
  if (position == 0) {
    if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<MQSearchViewController>(), true);
    return;
  }
  Preference::writeIntWithVal("GridType", 0);
  DQService::sharedService().deleteFriend(position == 2 ? 1 : 0);
}

void UserPagePadController::cancelDelete() { DQService::sharedService().cancelDeleteFriend(); }

void UserPagePadController::popupWTView(int32_t idx) {
  showWTViewDialog(idx);
  ZLOGI(kPadTag) << "currentUserIdx " << currentUserIdx_ << " idx " << idx;
}

void UserPagePadController::showWTViewDialog(int32_t idx) {
  if (auto chat = MsgPageBoard::instance()) chat->dismissToolBar(true);
  // Each request installs a new host (and pop-up) in the shared window; the pop-up talks to |idx|.
  auto host = RotateViewController::openInSharedWindow();
  // The result is dropped: the call is made for its effect on the host, before wt() is read. wt()
  // may still be null, hence the check.
  host->view();
  if (auto wt = host->wt()) wt->setCurrentUserIdx(idx);
  ZLOGI(kPadTag) << "test " << idx;
}

// Only hides the window; without one there is nothing to do.
void UserPagePadController::closeWT() {
  if (auto w = RotateViewController::sharedWindow()) w->setHidden(true);
}

bool UserPagePadController::searchBarShouldBeginEditing(ui::SearchBar& bar) {
  bar.setShowsCancelButton(true, true);
  return true;
}

void UserPagePadController::searchBarTextDidChange(ui::SearchBar& bar, const std::string& text) {
  std::string placeholder = "Search for %@";
  // The pattern is in the literal above, so find cannot fail, and 2 is its length. Typing "An"
  // gives "Search for An".
  placeholder.replace(placeholder.find("%@"), 2, text);
  bar.setPlaceholder(placeholder);
}

void UserPagePadController::searchBarSearchButtonClicked(ui::SearchBar& bar) {
  search(bar.text());
  // A search without a match leaves the flag as it was, so Cancel stays available while earlier
  // results still show.
  if (showSearchResult_) bar.setShowsCancelButton(true, true);
}

void UserPagePadController::searchBarCancelButtonClicked(ui::SearchBar& bar) {
  bar.setPlaceholder(ui::localizedText("Search"));
  bar.setShowsCancelButton(false, true);
  cancelSearch();
}

// Each request builds a new header but moves the one search bar into it, so the typed text
// survives a reload. The width is the longer screen side, which covers both orientations.
ui::ViewPtr UserPagePadController::tableViewViewForHeaderInSection(ui::TableView&, int) {
  const double width = std::max(platform::Device::bounds().width, platform::Device::bounds().height);
  const ui::Color colour = ui::Color::rgb255(236, 240, 241);
  auto header = std::make_shared<ui::View>(ui::Rect(0, 0, width, 60));
  header->setBackgroundColor(colour);
  // Centres the bar over the 706 wide table: (706 - 450) / 2 = 128 from the left.
  searchBar_->setFrame(ui::Rect((706 - 450) / 2.0, 8, 450, 44));
  header->addSubview(searchBar_);
  auto line = std::make_shared<ui::View>(ui::Rect(0, 59, width, 1));
  line->setBackgroundColor(colour);
  header->addSubview(line);
  return header;
}

ui::TableViewCellPtr UserPagePadController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<DQGridUserPadCell>(t.dequeueReusableCellWithIdentifier("CellGridPad"));
  if (!cell) cell = std::make_shared<DQGridUserPadCell>("CellGridPad");
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  cell->setBackgroundColor(ui::Color::rgb(0.973, 0.984, 0.98));
  cell->contentView().setUserInteractionEnabled(false);
  // The animated flag is true for the first seven cells asked for, counts 0 to 6. The count covers
  // reused cells too and is not reset by a reload.
  cell->SetZunaPhotoAnimated(rowUsers(p.row), loadedCount_ < 7);
  ++loadedCount_;
  return cell;
}

// ---- UserPageController

UserPageController::UserPageController() : FriendGridPage(DQGridUserCell::kSlots) { setTitle("Friends"); }

UserPageController::~UserPageController() {
  if (GridFriendPage::phonePage() == this) GridFriendPage::setPhonePage(nullptr);
}

void UserPageController::viewDidLoad() {
  FriendGridPage::viewDidLoad();
  GridFriendPage::setPhonePage(this);
  tableView_ = std::make_shared<ui::TableView>(ui::Screen::main().bounds());
  tableView_->setAccessibilityIdentifier("friendsGrid");
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  view()->addSubview(tableView_);
  DQService::sharedService().setUIDelegate(this);
  observeReloads();
  takeList();
}

// Claims the delegate before reloading, so later service calls reach the page that is now showing.
void UserPageController::viewWillAppear(bool animated) {
  FriendGridPage::viewWillAppear(animated);
  DQService::sharedService().setUIDelegate(this);
  reloadData();
}

ui::TableViewCellPtr UserPageController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<DQGridUserCell>(t.dequeueReusableCellWithIdentifier("CellGrid"));
  if (!cell) cell = std::make_shared<DQGridUserCell>("CellGrid");
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  cell->assignAnimated(rowUsers(p.row), false);
  return cell;
}

// The height follows from the stored screen width, unlike the tablet grid's fixed row height.
double UserPageController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  return DQGridUserCell::rowHeight(Preference::screenWidth());
}
