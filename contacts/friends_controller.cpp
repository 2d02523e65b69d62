// The friends list page.
#include "contacts/friends_controller.h"

#include <algorithm>

#include "contacts/characters.h"
#include "contacts/contact_cells.h"
#include "contacts/mq_stranger_controller.h"
#include "contacts/xd_contact_list_view_controller.h"
#include "messaging/msg_page_board.h"
#include "platform/log.h"
#include "settings/placeholder_page.h"
#include "store/db_manager.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace {

// Builds the friends list from the shared user list and carries out what is done on its rows. A
// rebuild goes through getdata, which has groupUsers sort the users under the user-list lock, puts
// the fixed rows and the online friends in front, hands the other sections to the search page and
// reloads the table. dataArray_ and keyArray_ are parallel: index n in both is table section n, so
// a change to one needs the same change to the other. Notification handlers post to the main loop
// first, because the page's state belongs to the main thread.
constexpr const char* kFriendsTag = "Friends";
constexpr const char* kFriendsReuse = "fricell";
constexpr int kFixedSection = 0, kOnlineSection = 1;
constexpr int kRequestsRow = 0, kGroupListRow = 1, kContactsRow = 2;

// The maker is a static built on first use, so it can be set before a page exists. It is empty
// until then, and launchSearchPage does nothing while it is.
std::function<ui::ViewControllerPtr()>& searchPageMaker() {
  static std::function<ui::ViewControllerPtr()> maker;
  return maker;
}

std::function<ui::ViewControllerPtr(const FriendsController::Section&)>& groupListMaker() {
  static std::function<ui::ViewControllerPtr(const FriendsController::Section&)> maker;
  return maker;
}

std::string friendsText(const std::string& key) {
  if (key == "friendrequest") return "New Friends";
  if (key == "Grouplist") return "Groups";
  if (key == "Mobile Contacts") return "Mobile Contacts";
  if (key == "Online") return "Online";
  if (key == "Search") return "Search";
  if (key == "BlackList") return "BlackList";
  if (key == "Delete") return "Delete";
  if (key == "Dropdownrefresh") return "Pull down to refresh";
  if (key == "Releasetherefreshnow") return "Release to refresh";
  return ui::localizedText(key);
}

// The entry rows are dressed up as users so that they fit in a Section and go through the same
// cell as friends; the image name travels in the mood field.
std::shared_ptr<ZunaUser> fixedRow(int32_t idx, const char* nicknameKey, const char* image) {
  auto u = std::make_shared<ZunaUser>();
  u->setIdx(idx);
  u->setNickname(friendsText(nicknameKey));
  u->setMood(image);
  return u;
}

// Changes only the bytes a to z, so the bytes of a multi-byte UTF-8 character pass through
// untouched.
std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The first character (UTF-8 sequence) of |s|.
std::string firstCharacter(const std::string& s) {
  if (s.empty()) return {};
  const auto c = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: 0xE5 >> 4 is 0xE, so three bytes are taken. A stray
  // continuation byte counts as one, and the min below covers a sequence cut short.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return s.substr(0, std::min(n, s.size()));
}

// A page that lists the group entries by name, until the group pages land.
class GroupListPlaceholder : public ui::ViewController {
 public:
  // The page keeps its own list of the entries, so a later getdata, which clears groupList_, does
  // not empty it.
  explicit GroupListPlaceholder(FriendsController::Section groups) : groups_(std::move(groups)) {}
  void viewDidLoad() override {
    fillPlaceholderPage(*this, "Groups");
    double y = 120;
    for (const auto& g : groups_) {
      auto label = std::make_shared<ui::Label>(ui::Rect(10, y, view()->frame().width() - 20, 22));
      label->setText(g->nickname());
      view()->addSubview(label);
      y += 24;
    }
  }

 private:
  FriendsController::Section groups_;
};

}  // namespace

FriendsController::FriendsController() {
  setTitle("Friends");
  // From creation on, not from the first showing: requests that come before the tab was ever
  // opened count too.
  auto& center = platform::NotificationCenter::defaultCenter();
  requestObserver_ = platform::ScopedObserver(
      center, center.addObserver("friendRequestCount", [w = alive_.wrap([this] { requestCount(); })](const auto&) mutable {
        // The handler itself touches no page state; the count is raised when the main loop runs
        // the posted call.
        platform::RunLoop::main().post(w);
      }));
  // New status digits (posted from the presence queue): the lines are redrawn on the main thread.
  statusObserver_ = platform::ScopedObserver(
      center, center.addObserver("NOTI_RELOADUSERPAGE", [w = alive_.wrap([this] {
        // Before the view has loaded there is nothing to redraw, and viewDidLoad builds the list
        // itself.
        if (tableView_) getdata();
      })](const auto&) mutable { platform::RunLoop::main().post(w); }));
}

// The service, the table and the search page were given plain pointers to this object, and the
// last two are shared and may outlive it, so the pointers are taken back here.
FriendsController::~FriendsController() {
  if (DQService::exists()) DQService::sharedService().setUIDelegate(nullptr);
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
  if (search_) search_->setDelegate(nullptr);
}

void FriendsController::setSearchPageMaker(std::function<ui::ViewControllerPtr()> maker) {
  searchPageMaker() = std::move(maker);
}

void FriendsController::setGroupListMaker(std::function<ui::ViewControllerPtr(const Section&)> maker) {
  groupListMaker() = std::move(maker);
}

// The empty check is needed because all_of is true for an empty range; without it a friend with an
// empty sort key would get a letter section named "".
bool FriendsController::validateCapitalletters(const std::string& s) {
  // "^[A-Z]+$"
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

ui::TabBarItem* FriendsController::item() const {
  auto* tabs = tabBarController();
  if (!tabs || tabs->viewControllers().size() < 2) return nullptr;
  return &tabs->viewControllers()[1]->tabBarItem();
}

void FriendsController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white());
  view()->setAccessibilityIdentifier("friendsList");
  const auto screen = ui::Screen::main().bounds();
  tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, screen.width(), screen.height() - 64 - 48));
  tableView_->setAccessibilityIdentifier("friendsTable");
  tableView_->setBackgroundColor(ui::Color::white());
  tableView_->setSectionIndexColor(ui::Color::clear());
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  tableView_->setTableFooterView(std::make_shared<ui::View>());
  // The table must exist by now: buildSearch returns early without one, and the search bar becomes
  // the table's header.
  getdata();
  view()->addSubview(tableView_);
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Add, alive_.wrap([this](ui::BarButtonItem&) { launchSearchPage(); })));
  refresh_ = std::make_shared<ui::RefreshControl>(60);
  refresh_->setTexts(friendsText("Dropdownrefresh"), friendsText("Releasetherefreshnow"), ui::localizedText("Loading"));
  refresh_->setRefreshingAction(alive_.wrap([this] {
    // The pull rebuilds from the user list in memory one second later and then ends the refresh.
    refreshTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(1), alive_.wrap([this] {
      getdata();
      if (refresh_) refresh_->endRefreshing();
    }));
  }));
  tableView_->addSubview(refresh_);
  auto& center = platform::NotificationCenter::defaultCenter();
  refreshObserver_ = platform::ScopedObserver(
      center, center.addObserver("NOTI_REFRESH", [w = alive_.wrap([this] { getdata(); })](const auto&) mutable {
        platform::RunLoop::main().post(w);
      }));
  DQService::sharedService().setUIDelegate(this);
}

void FriendsController::viewWillAppear(bool) {
  if (auto* it = item()) it->setBadgeValue(std::nullopt);
  DQService::sharedService().reloadZunaUsers();
  setEdgesForExtendedLayout(ui::RectEdgeNone);
  getdata();
}

void FriendsController::viewWillDisappear(bool) {
  // requestCount also adds to the badge while this page is showing, so it is cleared again on
  // leaving; the next count starts from 1.
  if (auto* it = item()) it->setBadgeValue(std::nullopt);
  if (searchVC_ && searchVC_->isActive()) searchVC_->setActive(false);
  refreshObserver_.reset();
}

// A missing badge counts as 0, so the first request shows "1" and a badge of "4" becomes "5".
// Outside a tab bar there is no item and the request is not counted.
void FriendsController::requestCount() {
  auto* it = item();
  if (!it) return;
  int now = it->badgeValue() ? std::atoi(it->badgeValue()->c_str()) : 0;
  it->setBadgeValue(std::to_string(now + 1));
}

// Rebuilds everything from scratch, so it can be called at any time on the main thread. Without a
// table it still fills the arrays but leaves out the search and the reload.
void FriendsController::getdata() {
  onlineDataArray_.clear();
  dataArray_.clear();
  keyArray_.clear();
  specialArray_.clear();
  otherList_.clear();
  groupList_.clear();
  otherList_.push_back(fixedRow(friendrows::kRequestsIdx, "friendrequest", "newFriend"));
  otherList_.push_back(fixedRow(friendrows::kGroupListIdx, "Grouplist", "groupList"));
  otherList_.push_back(fixedRow(friendrows::kContactsIdx, "Mobile Contacts", "contactList"));

  // The lock covers the whole grouping because groupUsers both reads the shared users and writes
  // their realname. The sections hold shared pointers to those same users, not copies.
  Sections grouped = DQLock::withUsers([] { return groupUsers(AllUsers::getList()); });
  onlineDataArray_ = std::move(grouped.online);
  dataArray_ = std::move(grouped.letters);
  keyArray_ = std::move(grouped.letterKeys);
  specialArray_ = std::move(grouped.special);
  groupList_ = std::move(grouped.groups);
  // The fixed rows go to index 0 and the online friends to index 1, which moves the letters to 2
  // and up. With friends under A and L and one under "#", the keys end up as "", "@", "A", "L",
  // "#".
  dataArray_.insert(dataArray_.begin(), otherList_);
  dataArray_.insert(dataArray_.begin() + kOnlineSection, onlineDataArray_);
  keyArray_.insert(keyArray_.begin(), "");
  keyArray_.insert(keyArray_.begin() + kOnlineSection, "@");
  // "#" is added only when it has friends, while the Online section is put in even when empty, so
  // that the letters start at index 2 after each rebuild.
  if (!specialArray_.empty()) {
    dataArray_.push_back(specialArray_);
    keyArray_.push_back("#");
  }
  buildSearch();
  if (tableView_) tableView_->reloadData();
}

FriendsController::Sections FriendsController::groupUsers(const ZunaUserList& users) {
  Sections out;
  Section working;
  for (const auto& u : users) {
    // The user list keeps a possible friend's flag in its type as well.
    const bool possible = u->possible() != 0 || u->type() == 1;
    // A friend is listed only if not blocked, deleted, a group or merely possible, and if the
    // nickname has at least two UTF-16 units: "Al" is listed, "A" is not.
    if (!u->blocked() && !u->deleted() && Characters::utf16Length(u->nickname()) >= 2 && u->groupId() == 0 &&
        !possible) {
      const std::string key = Characters::pinyinOfName(u->nickname());
      // This overwrites realname in the shared user object; the sort below reads it back from
      // there.
      u->setRealname(key);
      const std::string letter = upperAscii(firstCharacter(key));
      // The first character of the key decides the place: "li" gives "L" and goes under that
      // letter, while "7up" gives "7" and goes to the "#" list.
      if (validateCapitalletters(letter)) {
        working.push_back(u);
        if (std::find(out.letterKeys.begin(), out.letterKeys.end(), letter) == out.letterKeys.end())
          out.letterKeys.push_back(letter);
      } else {
        out.special.push_back(u);
      }
    } else if (u->groupId() != 0) {
      // Only the group id is tested here, so an entry with one lands in the groups whatever its
      // other flags say.
      out.groups.push_back(u);
    }
  }
  // The letters must be in order because the loop below walks the sorted friends once, forward
  // only; a letter out of order would find its run already passed.
  std::sort(out.letterKeys.begin(), out.letterKeys.end());
  std::vector<std::pair<std::string, std::shared_ptr<ZunaUser>>> keyed;
  keyed.reserve(working.size());
  for (const auto& u : working) keyed.emplace_back(upperAscii(u->realname()), u);
  // Sorting is by the upper-case key, worked out once per friend. Friends with equal keys keep
  // their order from the user list.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each letter's friends are a run of the sorted list.
  auto it = keyed.begin();
  for (const auto& key : out.letterKeys) {
    Section section;
    while (it != keyed.end() && it->first.compare(0, key.size(), key) < 0) ++it;
    // With the keys ANNA, LI, LUO and the letters A, L, the first pass takes ANNA and stops at LI,
    // and the second takes LI and LUO.
    for (; it != keyed.end() && it->first.starts_with(key); ++it) {
      section.push_back(it->second);
      // An online friend stays in the letter section as well, so the same user can be in two rows
      // of the table. Online friends come out in letter order.
      if (it->second->status() >= 1) out.online.push_back(it->second);
    }
    out.letters.push_back(std::move(section));
  }
  return out;
}

void FriendsController::buildSearch() {
  if (!tableView_) return;
  // The search page and its bar are made once and kept; later rebuilds only replace the data.
  if (!searchVC_) {
    search_ = std::make_shared<SearchController>();
    search_->setDelegate(this);
    searchVC_ = std::make_shared<ui::SearchController>(search_);
    searchVC_->setSearchResultsUpdater(search_.get());
    searchVC_->searchBar().setPlaceholder(friendsText("Search"));
    searchVC_->searchBar().setAccessibilityIdentifier("friendsSearch");
    searchVC_->setDimsBackgroundDuringPresentation(true);
    searchVC_->setHidesNavigationBarDuringPresentation(true);
    searchVC_->setPresentationContext(this);
    search_->setSearch(searchVC_.get());
    tableView_->setTableHeaderView(searchVC_->searchBarView());
  }
  // The results follow every rebuild, so a deleted or blocked friend is not found any more.
  search_->setDataArray(Section::size_type(dataArray_.size()) > 2
                            ? std::vector<Section>(dataArray_.begin() + 2, dataArray_.end())
                            : std::vector<Section>());
}

// The section count comes from keyArray_ but the row counts from dataArray_, so the two must stay
// equally long.
int FriendsController::numberOfSectionsInTableView(ui::TableView&) { return static_cast<int>(keyArray_.size()); }

int FriendsController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  if (section < 0 || section >= static_cast<int>(dataArray_.size())) return 0;
  return static_cast<int>(dataArray_[static_cast<size_t>(section)].size());
}

ui::TableViewCellPtr FriendsController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<DQUserViewCell>(t.dequeueReusableCellWithIdentifier(kFriendsReuse));
  if (!cell) cell = std::make_shared<DQUserViewCell>(ui::TableViewCellStyle::Default, kFriendsReuse);
  cell->assignAnimated(dataArray_[static_cast<size_t>(p.section)][static_cast<size_t>(p.row)], false);
  return cell;
}

// The Online section's key is "@", which serves the index only; its header shows a word instead.
// The other sections use their key as the header.
std::optional<std::string> FriendsController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
  if (section == kFixedSection) return std::nullopt;
  if (section == kOnlineSection) return friendsText("Online");
  if (section < 0 || section >= static_cast<int>(keyArray_.size())) return std::nullopt;
  return keyArray_[static_cast<size_t>(section)];
}

// Also the search page's delegate call, so a tapped result and a tapped row open the chat in the
// same way.
void FriendsController::pushToMsgeBoard(const std::shared_ptr<ZunaUser>& user) {
  auto* nav = navigationController();
  if (!nav || !user) return;
  auto chat = std::make_shared<MsgPageBoard>();
  chat->setTitle(user->nickname());
  chat->setCurrentUserIdx(user->idx());
  nav->pushViewController(chat, true);
}

void FriendsController::launchSearchPage() {
  auto* nav = navigationController();
  if (!nav || !searchPageMaker()) return;
  if (auto page = searchPageMaker()()) nav->pushViewController(page, true);
}

void FriendsController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  auto* nav = navigationController();
  if (!nav) return;
  // The fixed rows are told apart by row number, so the order in which getdata adds them must
  // match the row constants above.
  if (p.section == kFixedSection) {
    ui::ViewControllerPtr page;
    if (p.row == kRequestsRow) page = std::make_shared<MQStrangerController>();
    if (p.row == kGroupListRow)
      page = groupListMaker() ? groupListMaker()(groupList_) : std::make_shared<GroupListPlaceholder>(groupList_);
    if (p.row == kContactsRow) page = std::make_shared<XDContactListViewController>();
    if (page) nav->pushViewController(page, true);
    return;
  }
  if (p.section < static_cast<int>(dataArray_.size()) && p.row < static_cast<int>(dataArray_[static_cast<size_t>(p.section)].size()))
    pushToMsgeBoard(dataArray_[static_cast<size_t>(p.section)][static_cast<size_t>(p.row)]);
}

std::vector<ui::TableViewRowActionPtr> FriendsController::tableViewEditActionsForRowAtIndexPath(ui::TableView&,
                                                                                                  ui::IndexPath p) {
  if (p.section == kFixedSection) return {};
  auto del = ui::TableViewRowAction::rowActionWithStyleTitleHandler(
      ui::TableViewRowActionStyle::Default, friendsText("Delete"),
      alive_.wrap([this](ui::TableViewRowAction&, ui::IndexPath at) { removeFriendAt(at, false); }));
  del->setBackgroundColor(ui::Color::redColor());
  auto block = ui::TableViewRowAction::rowActionWithStyleTitleHandler(
      ui::TableViewRowActionStyle::Default, friendsText("BlackList"),
      alive_.wrap([this](ui::TableViewRowAction&, ui::IndexPath at) { removeFriendAt(at, true); }));
  block->setBackgroundColor(ui::Color::black());
  return {del, block};
}

// Unlike a deletion, blocking keeps the user in the list with the flag set, and groupUsers then
// passes the user over. The lock is held only for the walk through the list, not for the store and
// service calls.
void FriendsController::blockUser(int32_t idx) {
  auto& db = DBManager::sharedService();
  db.evdbm_block(idx);
  DQLock::withUsers([idx] {
    for (const auto& u : AllUsers::getList())
      if (u->idx() == idx) u->setBlocked(1);
  });
  db.msgDB_deleteAll(idx);
  DQService::sharedService().removeBuddy(idx);
}

void FriendsController::removeFriendAt(ui::IndexPath p, bool block) {
  if (p.section <= kFixedSection || p.section >= static_cast<int>(dataArray_.size())) return;
  auto& section = dataArray_[static_cast<size_t>(p.section)];
  if (p.row < 0 || p.row >= static_cast<int>(section.size())) return;
  // A copy of the pointer, so the user outlives the removal from the list and from the section.
  auto user = section[static_cast<size_t>(p.row)];
  const int32_t idx = user->idx();
  if (idx < friendrows::kFirstOrdinaryIdx) return;
  auto& db = DBManager::sharedService();
  if (block) {
    blockUser(idx);
  } else {
    db.evdbm_deleteUser(idx);
    db.msgDB_deleteAll(idx);
    DQService::sharedService().removeBuddy(idx);
    DQLock::withUsers([idx] { AllUsers::removeUser(idx); });
  }
  ZLOGI(kFriendsTag) << (block ? "friend blocked" : "friend deleted");
  // The arrays are changed between beginUpdates and endUpdates so that they agree with the rows or
  // section the table is told to drop.
  tableView_->beginUpdates();
  section.erase(section.begin() + p.row);
  if (section.empty()) {
    // Both arrays lose the same index to stay parallel. The reference named section is no longer
    // valid after this erase and must not be used below it.
    dataArray_.erase(dataArray_.begin() + p.section);
    keyArray_.erase(keyArray_.begin() + p.section);
    tableView_->deleteSections({p.section}, ui::TableViewRowAnimation::Right);
  } else {
    tableView_->deleteRowsAtIndexPaths({p}, ui::TableViewRowAnimation::Right);
  }
  tableView_->endUpdates();
  // The animation removes only the swiped row. A friend who was online has a second row under a
  // letter, and this rebuild takes that one away; it also puts back an Online section that was
  // dropped as empty.
  getdata();
}
