// The add-friend menu and the result cell.
#include "contacts/xd_search_view_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "contacts/mq_possible_friends_page.h"
#include "contacts/mq_stranger_controller.h"
#include "contacts/qr_pages.h"
#include "contacts/xd_contact_list_view_controller.h"
#include "contacts/xd_search_result_view_controller.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Builds the add-friend menu, the row for a found user and the look-ups behind that row. The
// menu's titles, pictures and pages are matched by position, and its search bar reports to a
// results controller created along with it. Found users pass through FoundUserRows to resultRow,
// which gets each one's friend and photo state from FoundUserChecks. That class looks up a batch
// of rows together and hands each answer out once. A tap on Add goes through addFriend to the
// service and the database.
const ui::Color kResultAddedGrey = ui::Color::rgb(0.71484375, 0.71484375, 0.76953125);
const ui::Color kResultAddGreen = ui::Color::rgb(0.37109375, 0.75, 0.26953125);
constexpr const char* kMenuReuse = "searchCell";
// The most rows one look-up answers: more than a tablet screen holds.
constexpr size_t kRowsPerAsk = 32;

// A found user's thumbnail in the inbox folder.
std::string photoName(int32_t idx) { return "photo_" + std::to_string(idx) + ".jpg"; }

std::string hubText(const std::string& key) {
  static const std::map<std::string, std::string> texts = {
      {"contactList", "Mobile Contacts"}, {"possibleFriend", "Possible Friends"}, {"instanceFriend", "Instant Friends"},
      {"scanQR", "Scan QR Code"},         {"myQR", "My QR Code"},                 {"friendrequest", "New Friends"},
      {"Search", "Search"},               {"Add", "Add"},                         {"Added", "Added"},
  };
  // Keys in the table use its fixed English text; other keys go to localizedText.
  auto it = texts.find(key);
  return it != texts.end() ? it->second : ui::localizedText(key);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Result cell

XDSearchTableViewCell::XDSearchTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  const double W = ui::Screen::main().bounds().width();
  myImageView_ = std::make_shared<ui::ImageView>(ui::Rect(10, 10, 30, 30));
  nameLabel_ = std::make_shared<ui::Label>(ui::Rect(60, 17, 200, 20));
  nameLabel_->setAccessibilityIdentifier("searchUser.name");
  // Placed in proportion to the screen: at a width of 400 the button starts at 300 and is 80 wide,
  // leaving 20 at the right. The radius of 15 is half its height, which rounds the ends fully.
  addButton_ = std::make_shared<ui::Button>(ui::Rect(W * 3 / 4, 10, W / 5, 30));
  addButton_->setCornerRadius(15);
  addButton_->setBorderWidth(2);
  addButton_->setBorderColor(ui::Color::gray());
  addButton_->setAccessibilityIdentifier("searchUser.add");
  for (ui::ViewPtr v : {ui::ViewPtr(myImageView_), ui::ViewPtr(nameLabel_), ui::ViewPtr(addButton_)})
    contentView().addSubview(v);
  // One action for the cell's life: a tap adds only while the button is enabled.
  addButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { addFriend(); });
}

void XDSearchTableViewCell::setSearchUser(std::shared_ptr<ZunaUser> user) {
  // The state is worked out before the user is moved away on the next line. One idx gives one
  // answer, so front() is valid; a null user gets the default state without a look-up.
  const FoundUserState state = user ? FoundUserChecks::lookUp({user->idx()}).front() : FoundUserState{};
  setSearchUser(std::move(user), state);
}

void XDSearchTableViewCell::setSearchUser(std::shared_ptr<ZunaUser> user, FoundUserState state) {
  searchUser_ = std::move(user);
  settingData(state);
}

// Changes only the title and colour; settingData and addFriend disable the button themselves.
void XDSearchTableViewCell::showAdded() {
  static const std::string added = hubText("Added");  // looked up once, not for every row
  addButton_->setTitle(added);
  addButton_->setBackgroundColor(kResultAddedGrey);
}

void XDSearchTableViewCell::settingData(FoundUserState state) {
  // Without a user there is nothing to add, so the button is disabled.
  if (!searchUser_) {
    addButton_->setEnabled(false);
    return;
  }
  const int32_t idx = searchUser_->idx();
  nameLabel_->setText(searchUser_->nickname());
  myImageView_->setImage(ui::Image::named(
      state.hasPhoto ? platform::Paths::inboxFileLocation(photoName(idx)) : std::string("avatar")));
  // Both branches set title, colour and enabled state, because a reused cell still carries those
  // of its previous user.
  if (state.inFriendsStore) {
    showAdded();
    addButton_->setEnabled(false);
  } else {
    static const std::string add = hubText("Add");
    addButton_->setTitle(add);
    addButton_->setBackgroundColor(kResultAddGreen);
    addButton_->setEnabled(true);
  }
}

// Answers come back in the order of the request, one for each idx, and stateOf relies on that. The
// store is queried once for the whole list: asking for 4 and 9 when only 9 is stored gives false,
// then true.
std::vector<FoundUserState> FoundUserChecks::lookUp(const std::vector<int32_t>& idxs) {
  std::vector<FoundUserState> out(idxs.size());
  // Any row of the friends store counts: friend, possible, blocked or removed.
  const std::vector<int32_t> inStore = DBManager::sharedService().evdbm_friendsAmong(idxs);
  for (size_t i = 0; i < idxs.size(); ++i)
    out[i].inFriendsStore = std::find(inStore.begin(), inStore.end(), idxs[i]) != inStore.end();
  // Looked up only, by name inside the folder opened once: showing rows makes no folder.
  const std::string inbox = platform::Paths::inboxFileLocation("");
  // O_PATH gives a handle that serves only for look-ups, and O_DIRECTORY makes the open fail if
  // the path is not a folder. The file names below are then resolved relative to it.
  const int dir = ::open(inbox.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Without the folder no photo can be found, but the friend answers already filled in are still
  // returned.
  if (dir < 0) return out;
  for (size_t i = 0; i < idxs.size(); ++i) {
    struct stat st {};
    // A result of 0 means the name exists; the file is not opened or decoded here.
    out[i].hasPhoto = ::fstatat(dir, photoName(idxs[i]).c_str(), &st, 0) == 0;
  }
  ::close(dir);
  return out;
}

// Answers a row from the batch prepared by an earlier row, or else prepares a new batch starting
// at this row. The caller must have checked that p.row lies inside users.
FoundUserState FoundUserChecks::stateOf(ui::TableView& t, const ZunaUserList& users, ui::IndexPath p) {
  const auto& user = users[static_cast<size_t>(p.row)];
  if (!user) return {};
  const int32_t idx = user->idx();
  // The idx is compared as well as the position, so if row 3 was prepared for user 8 and now holds
  // user 5, the old answer is not used.
  auto answered = [&](const Answer& a) { return a.section == p.section && a.row == p.row && a.idx == idx; };
  if (auto it = std::find_if(pending_.begin(), pending_.end(), answered); it != pending_.end()) {
    const FoundUserState state = it->state;
    // An answer serves once; a row asked for again later starts a new look-up.
    pending_.erase(it);
    return state;
  }
  // This row and those under it that this pass of the table shows: inside its bounds, with a
  // height, and without a cell yet (rows shown already are not asked for again in this pass).
  pending_.clear();
  // The asked row goes in first, and both lists then grow together, so entry i of one belongs to
  // entry i of the other.
  std::vector<int32_t> idxs{idx};
  pending_.push_back({p.section, p.row, idx, {}});
  const double bottom = t.bounds().maxY();
  // The asked row counts towards the limit, so at most 31 more join it. With a bottom edge of 600
  // and rows 50 high from 0, a batch from row 0 takes rows 1 to 11 and stops at row 12, whose top
  // is 600.
  for (int r = p.row + 1; r < static_cast<int>(users.size()) && pending_.size() < kRowsPerAsk; ++r) {
    const ui::IndexPath q{p.section, r};
    const ui::Rect f = t.rectForRowAtIndexPath(q);
    if (f.y() >= bottom) break;
    const auto& u = users[static_cast<size_t>(r)];
    // These rows are passed over without ending the scan, since rows further down may still need
    // an answer.
    if (f.height() <= 0 || !u || t.cellForRowAtIndexPath(q)) continue;
    idxs.push_back(u->idx());
    pending_.push_back({p.section, r, u->idx(), {}});
  }
  const std::vector<FoundUserState> states = lookUp(idxs);
  for (size_t i = 0; i < pending_.size(); ++i) pending_[i].state = states[i];
  // The first answer is returned at once, so only those for the following rows stay pending.
  pending_.erase(pending_.begin());
  return states.front();
}

ui::TableViewCellPtr XDSearchTableViewCell::resultRow(ui::TableView& t, const ZunaUserList& users, ui::IndexPath p,
                                                      FoundUserChecks& checks) {
  static constexpr const char* kResultReuse = "searchCellNew";
  auto cell = std::dynamic_pointer_cast<XDSearchTableViewCell>(t.dequeueReusableCellWithIdentifier(kResultReuse));
  if (!cell) cell = std::make_shared<XDSearchTableViewCell>(ui::TableViewCellStyle::Default, kResultReuse);
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  // The list can be emptied without a reload, so a row past its end gets a cell with no user set
  // instead of reading outside the vector.
  if (p.row >= 0 && p.row < static_cast<int>(users.size()))
    cell->setSearchUser(users[static_cast<size_t>(p.row)], checks.stateOf(t, users, p));
  return cell;
}

int FoundUserRows::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  // The table asks for the count when it reloads, so answers left from the previous pass are
  // discarded here and cannot hide a newly stored friend or photo.
  checks_.forget();
  return static_cast<int>(users.size());
}

ui::TableViewCellPtr FoundUserRows::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  // All rows share one checks_, which is how a batch made for one row reaches the rows after it.
  return XDSearchTableViewCell::resultRow(t, users, p, checks_);
}

void XDSearchTableViewCell::addFriend() {
  // Stops an empty row, and a user already added, from being sent again.
  if (!searchUser_ || !addButton_->enabled()) return;
  // Holds its own reference, so the user stays valid through the calls below even if the cell is
  // given another one.
  const auto user = searchUser_;
  const int32_t idx = user->idx();
  showAdded();
  auto& service = DQService::sharedService();
  service.addBuddy(idx);
  service.sendGreeting(idx);
  DBManager::sharedService().evdbm_insertAddressNickname(idx, user->address(), user->nickname());
  // Follows the insert, so the reload does not start before the new friend's row has been written.
  service.reloadZunaUsers();
  addButton_->setEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// Menu

std::vector<std::string> XDSearchViewController::hubTitles() {
  std::vector<std::string> out;
  // The order is the row order and must agree with hubImageNames and the cases in hubPage: row 3
  // is scanQR, image "123" and ScanViewController.
  for (const char* key : {"contactList", "possibleFriend", "instanceFriend", "scanQR", "myQR", "friendrequest"})
    out.push_back(hubText(key));
  return out;
}

std::vector<std::string> XDSearchViewController::hubImageNames() {
  return {"contacts_icon", "ifriend3", "ifriend0", "123", "icon_qr2", "icon-50"};
}

ui::ViewControllerPtr XDSearchViewController::hubPage(int row) {
  // Makes a new page on each call. Rows 1 and 2 share a page class and differ only in the flag,
  // false for 1 and true for 2; a row outside 0 to 5 gives null.
  switch (row) {
    case 0: return std::make_shared<XDContactListViewController>();
    case 1:
    case 2: {
      auto friends = std::make_shared<MQPossibleFriendsPage>();
      friends->setUseInstanceFriend(row == 2);
      return friends;
    }
    case 3: return std::make_shared<ScanViewController>();
    case 4: return std::make_shared<QRCodeViewController>();
    case 5: return std::make_shared<MQStrangerController>();
    default: return nullptr;
  }
}

XDSearchViewController::XDSearchViewController() : array_(hubTitles()), imageNameArray_(hubImageNames()) {
  setTitle(ui::localizedText("AddFriend"));
}

XDSearchViewController::~XDSearchViewController() {
  // The search controller and table are shared objects that may outlast this page, so the plain
  // pointers they were given are cleared. Parts never built are skipped.
  if (searchController_) {
    searchController_->searchBar().setDelegate(nullptr);
    searchController_->setSearchResultsUpdater(nullptr);
  }
  if (listTableView_) {
    listTableView_->setDataSource(nullptr);
    listTableView_->setDelegate(nullptr);
  }
}

ui::SearchController& XDSearchViewController::searchController() {
  if (!searchController_) {
    // Made first because the search controller takes it in its constructor. The member also keeps
    // it alive while the updater and the delegate point to it.
    if (!searchResultController_) searchResultController_ = std::make_shared<XDSearchResultViewController>();
    searchController_ = std::make_shared<ui::SearchController>(searchResultController_);
    searchController_->setSearchResultsUpdater(searchResultController_.get());
    searchController_->searchBar().setDelegate(searchResultController_.get());
    searchController_->searchBar().setPlaceholder(hubText("Search"));
    searchController_->searchBar().setAccessibilityIdentifier("addFriendsSearch");
    searchController_->setDimsBackgroundDuringPresentation(true);
    searchController_->setPresentationContext(this);
  }
  return *searchController_;
}

XDSearchResultViewController& XDSearchViewController::searchResultController() {
  // Called for its effect: it creates the results controller, so the reference returned below is
  // never to an empty pointer.
  searchController();
  return *searchResultController_;
}

void XDSearchViewController::viewDidLoad() {
  const auto screen = ui::Screen::main().bounds();
  const double width = platform::Device::isTablet() ? screen.width() - 320 : screen.width();
  listTableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, width, screen.height()), ui::TableViewStyle::Grouped);
  listTableView_->setBackgroundColor(ui::Color::white());
  listTableView_->setAccessibilityIdentifier("addFriendsMenu");
  listTableView_->setDataSource(this);
  listTableView_->setDelegate(this);
  // The first call to searchController() during loading builds the search bar together with its
  // results page.
  listTableView_->setTableHeaderView(searchController().searchBarView());
  view()->addSubview(listTableView_);
}

// Must equal the length of the title and image lists, which are indexed by row.
int XDSearchViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return 6; }

ui::TableViewCellPtr XDSearchViewController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = t.dequeueReusableCellWithIdentifier(kMenuReuse);
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, kMenuReuse);
  // Keeps the index inside both six-entry lists: row 7 would show entry 5, and row -1 entry 0.
  const size_t row = static_cast<size_t>(std::clamp(p.row, 0, 5));
  cell->textLabel()->setText(array_[row]);
  cell->imageView()->setImage(ui::Image::named(imageNameArray_[row]));
  return cell;
}

void XDSearchViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  auto* nav = navigationController();
  // Checked before hubPage, so no page is built when there is nothing to push it on.
  if (!nav) return;
  auto page = hubPage(p.row);
  if (!page) return;
  nav->pushViewController(page, true);
}
