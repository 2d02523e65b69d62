// The recent-conversations page.
#include "messaging/recent_call_controller.h"

#include <algorithm>
#include <filesystem>

#include "http/http_tool.h"
#include "messaging/msg_page_board.h"
#include "messaging/recent_msg_cell.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/reachability_monitor.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace {

constexpr const char* kRecentsTag = "Recents";
constexpr const char* kRecentReuse = "recentCall";
constexpr double kBannerHeight = 40;

// Kept in a function-local static, so it is shared by all instances of the page; while it is
// empty, the Add button does nothing.
std::function<ui::ViewControllerPtr()>& searchPageMaker() {
  static std::function<ui::ViewControllerPtr()> maker;
  return maker;
}

// The users whose nickname repair was asked for in this run.
std::set<int32_t>& repairedThisRun() {
  static std::set<int32_t> done;
  return done;
}

// The keys listed here have fixed texts, and other keys go to ui::localizedText. A key must match
// its caller letter for letter, odd spelling included, or it falls through to that lookup.
std::string recentsText(const std::string& key) {
  if (key == "Recents") return "Recents";
  if (key == "disconnected") return "disconnected";
  if (key == "unknow") return "unknown";
  if (key == "Network unavaliable, Check network") return "Network unavailable, check the network";
  if (key == "Dropdownrefresh") return "Pull down to refresh";
  if (key == "Releasetherefreshnow") return "Release to refresh";
  if (key == "Location") return "Location";
  if (key == "Delete") return "Delete";
  return ui::localizedText(key);
}

}  // namespace

RecentCallController::RecentCallController() { setTitle("Messages"); }

// The service and the table are given plain pointers to this page, so both are cleared before it
// goes. The table is null if loadView never ran.
RecentCallController::~RecentCallController() {
  if (DQService::exists()) DQService::sharedService().setUIDelegate(nullptr);
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void RecentCallController::setSearchPageMaker(std::function<ui::ViewControllerPtr()> maker) {
  searchPageMaker() = std::move(maker);
}

void RecentCallController::resetForTesting() { repairedThisRun().clear(); }

// The table itself is the page's view, with no container around it.
void RecentCallController::loadView() {
  auto bounds = ui::Screen::main().bounds();
  table_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, bounds.width(), bounds.height()), ui::TableViewStyle::Plain);
  table_->setAccessibilityIdentifier("recentsList");
  table_->setSeparatorStyle(ui::TableViewCellSeparatorStyle::SingleLine);
  table_->setDataSource(this);
  table_->setDelegate(this);
  setView(table_);
}

void RecentCallController::viewDidLoad() {
  navigationItem().setTitle(recentsText("Recents"));
  setupRightMenuButton();
  // The handler only posts to the main run loop, so the title and the banner are changed there
  // whichever thread sends the notification. The other observers of this page work the same way.
  reachabilityObserver_ = platform::ScopedObserver(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(
          platform::ReachabilityMonitor::kChangedNotification, [w = alive_.wrap([this] { networkStatus(); })](const auto&) mutable {
            platform::RunLoop::main().post(w);
          }));
  reachability_ = platform::ReachabilityMonitor::reachabilityForInternetConnection();
  reachability_->startNotifier();
  // The observer reports changes only, so the state at load time has to be read once here.
  networkStatus();
  loadRecentMessages();
  refreshTableView();
  messageCountObserver_ = platform::ScopedObserver(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(
          "messageCount", [w = alive_.wrap([this] { messageCount(); })](const auto&) mutable {
            platform::RunLoop::main().post(w);
          }));
  // A message deleted on a chat page: the conversation's row shows the one now last, or goes.
  deletedObserver_ = platform::ScopedObserver(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(
          MsgPageBoard::kMsgDeletedNotification, [w = alive_.wrap([this] { reloadDeleted(); })](const auto&) mutable {
            platform::RunLoop::main().post(w);
          }));
}

// The list is read again before the table reloads, so the row count and the rows come from the
// same data. Unlike reloadRecents, this leaves the service's users alone and reloads the table at
// once.
void RecentCallController::reloadDeleted() {
  loadRecentMessages();
  if (table_) table_->reloadData();
}

// The observer for received messages and the service's delegate are held only while the page is on
// screen; viewWillDisappear gives both up. The observers made in viewDidLoad stay with the page.
void RecentCallController::viewWillAppear(bool) {
  recvObserver_ = platform::ScopedObserver(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(
          "NOTI_MSGRECVED", [w = alive_.wrap([this] { handleNotification(); })](const auto&) mutable {
            platform::RunLoop::main().post(w);
          }));
  if (!DQService::exists()) ZLOGE(kRecentsTag) << "ERROR DQService is nil UserPageController!!!";
  DQService::sharedService().setUIDelegate(this);
  reloadRecents();
  badgeAndRepair();
}

void RecentCallController::viewWillDisappear(bool) {
  recvObserver_.reset();
  if (DQService::exists()) DQService::sharedService().setUIDelegate(nullptr);
}

// The list is replaced at once but the table reloads on a later turn of the main loop. In between,
// the table may still ask for rows by old numbers, and the row methods check their range.
void RecentCallController::reloadRecents() {
  DQService::sharedService().reloadZunaUsers();
  loadRecentMessages();
  platform::RunLoop::main().post(alive_.wrap([this] {
    if (table_) table_->reloadData();
  }));
}

void RecentCallController::handleNotification() { reloadRecents(); }

void RecentCallController::loadRecentMessages() {
  recents_.clear();
  for (const auto& row : DBManager::sharedService().msgDB_fetchRecents()) {
    DQMsg m = dqmsg::fromRecord(row);
    m.content = row.content;  // the null content stays null (60-point row)
    // Records with number 0 are dropped, so each row has a conversation to open or delete.
    if (m.idx != 0) recents_.push_back(std::move(m));
  }
}

// Answers the item of the first tab, whichever tab holds this page, and null when there is no tab
// bar or it has no pages.
ui::TabBarItem* RecentCallController::item() const {
  auto* tabs = tabBarController();
  if (!tabs || tabs->viewControllers().empty()) return nullptr;
  return &tabs->viewControllers().front()->tabBarItem();
}

// Zero or less removes the badge instead of showing "0".
void RecentCallController::setBadge(int value) {
  if (auto* it = item()) it->setBadgeValue(value > 0 ? std::optional<std::string>(std::to_string(value)) : std::nullopt);
}

// Counts up from the badge text itself: no badge becomes "1" and "4" becomes "5". The exact sum
// replaces this estimate when badgeAndRepair next runs.
void RecentCallController::messageCount() {
  auto* it = item();
  if (!it) return;
  int now = 0;
  if (it->badgeValue()) now = std::atoi(it->badgeValue()->c_str());
  it->setBadgeValue(std::to_string(now + 1));
}

bool RecentCallController::nicknameNeedsRepair(const std::string& nickname) {
  if (nickname.find('%') == std::string::npos) return false;
  // True from three percent signs on: "a%b%c" has two, giving 3, and is left alone; "%41%42%43"
  // has three, giving 4, and needs repair.
  return std::count(nickname.begin(), nickname.end(), '%') + 1 > 3;
}

// Keeps what stands before the first "<Z>", so "Ann<Z>x" gives "Ann"; a nickname without the
// marker comes back unchanged.
std::string RecentCallController::repairedNickname(const std::string& nickname) {
  auto at = nickname.find("<Z>");
  return at == std::string::npos ? nickname : nickname.substr(0, at);
}

// Walks the users once under their lock, zeroing the unread count of blocked users and summing the
// rest. Nicknames to repair are only collected there; the requests start after the lock is
// released, so the network calls don't hold it.
void RecentCallController::badgeAndRepair() {
  int sum = 0;
  std::vector<std::pair<int32_t, std::string>> repairs;
  DQLock::withUsers([&] {
    for (const auto& u : AllUsers::getList()) {
      if (u->blocked()) {
        u->setUnread(0);
      } else {
        sum += u->unread();
      }
      if (std::string nick = u->nickname(); nicknameNeedsRepair(nick)) repairs.emplace_back(u->idx(), nick);
    }
  });
  setBadge(sum);
  for (const auto& [idx, nick] : repairs) repairNickname(idx, nick);
}

void RecentCallController::repairNickname(int32_t idx, const std::string& nickname) {
  // Once per user and run; only the user's number and the account name go, over TLS.
  if (!repairedThisRun().insert(idx).second) return;
  HttpParams params{{"idx", std::to_string(idx)}, {"id", Preference::readString("myUsername").value_or("")}};
  // The name to store is worked out from the nickname passed in; the reply is only logged, and its
  // arrival triggers the write. The callbacks capture no page pointer, so they may run after the
  // page is gone.
  const std::string stored = repairedNickname(nickname);
  HttpTool::postParamsSuccessFailure(
      DQService::secretApiUrl("getuserinfo.php"), params,
      [idx, stored](const std::string& reply) {
        ZLOGI(kRecentsTag) << "nickname repaired";
        ZLOGD(kRecentsTag) << reply;
        DBManager::sharedService().evdbm_updateNicknameWithVal(idx, stored);
      },
      [](const HttpError& e) { ZLOGW(kRecentsTag) << "Error: " << e.message; });
}

void RecentCallController::networkStatus() {
  const auto status = reachability_ ? reachability_->currentReachabilityStatus() : platform::ReachabilityMonitor::status();
  if (status == platform::NetworkStatus::NotReachable) {
    // The title then reads "Recents(disconnected)".
    navigationItem().setTitle(recentsText("Recents") + "(" + recentsText("disconnected") + ")");
    networkStatusUIHide(false);
  } else {
    navigationItem().setTitle(recentsText("Recents"));
    networkStatusUIHide(true);
  }
}

// Hiding does nothing when no banner is up, so repeated calls are harmless. Showing builds a new
// banner each time, which takes the old one's place as the table's header.
void RecentCallController::networkStatusUIHide(bool hide) {
  if (!table_) return;
  if (hide) {
    if (networkView_) {
      networkView_->removeFromSuperview();
      networkView_.reset();
      table_->setTableHeaderView(nullptr);
    }
    return;
  }
  auto banner = std::make_shared<ui::View>(ui::Rect(0, 0, table_->frame().width(), kBannerHeight));
  banner->setBackgroundColor(ui::Color::rgb255(249, 184, 192));
  banner->setAccessibilityIdentifier("recents.networkBanner");
  auto label = std::make_shared<ui::Label>(banner->bounds());
  label->setText(recentsText("Network unavaliable, Check network"));
  label->setTextColor(ui::Color::darkGray());
  label->setTextAlignment(ui::TextAlignment::Center);
  banner->addSubview(label);
  networkView_ = banner;
  table_->setTableHeaderView(banner);
}

void RecentCallController::refreshTableView() {
  refresh_ = std::make_shared<ui::RefreshControl>(60);
  refresh_->setTexts(recentsText("Dropdownrefresh"), recentsText("Releasetherefreshnow"), ui::localizedText("Loading"));
  // The reload runs one second after the pull, and the control is told to end only after the
  // reload, so it stays in its loading state until then.
  refresh_->setRefreshingAction(alive_.wrap([this] {
    refreshTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(1), alive_.wrap([this] {
      reloadRecents();
      if (refresh_) refresh_->endRefreshing();
    }));
  }));
  table_->addSubview(refresh_);
}

void RecentCallController::setupRightMenuButton() {
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Add, alive_.wrap([this](ui::BarButtonItem&) { launchSearchPage(); })));
}

void RecentCallController::launchSearchPage() {
  auto* nav = navigationController();
  if (!nav || !searchPageMaker()) return;
  // The maker may answer null, and then nothing is pushed.
  if (auto page = searchPageMaker()()) nav->pushViewController(page, true);
}

// The order of the cases matters: null content is settled before the text is read, and the two
// markers are tested before plain text is measured. Text rows have a fixed height except on a
// tablet.
double RecentCallController::rowHeightFor(const DQMsg& m, bool pad) {
  if (!m.content) return 60;
  const std::string& text = *m.content;
  if (text.starts_with("(g.f")) return pad ? 140 : 100;
  if (text.starts_with(dqmsg::kPictureMarker)) {
    DQImage img;
    if (m.attachPath && !m.attachPath->empty()) {
      std::error_code ec;
      const auto path = platform::Paths::documents() / *m.attachPath;
      // The error code overload keeps a bad path from throwing; a missing, unset or unreadable
      // picture ends in the 65-point row below.
      if (std::filesystem::is_regular_file(path, ec)) img = DQImage::imageWithContentsOfFile(path);
    }
    if (!img) return 65;
    const double h = DQImageUtil::scaleImageSizeImg(80, img).height;
    // A scaled height of 30 gives 60, under the minimum, so the row is 65; a height of 35 reaches
    // 65 and gives 73, and 80 gives 118.
    return h + 30 < 65 ? 65 : h + 38;
  }
  if (!pad) return 65;
  const double W = ui::Screen::main().bounds().width();
  std::string nick;
  // A user who is not in the list leaves the nickname empty, and the height is then measured with
  // that.
  if (auto u = DQLock::withUsers([&] { return AllUsers::getUser(m.idx); })) nick = u->nickname();
  // The message's share is capped at 1000 points, the nickname's is added on top. Heights of 40
  // and 22 sum to 62 and give 90; 100 and 22 sum to 122 and give 124.
  const double sum = std::min(1000.0, ui::TableViewCell::getTextHeightFontSizeLabelWidth(text, 17, W - 110)) +
                     ui::TableViewCell::getTextHeightFontSizeLabelWidth(nick, 18, W);
  return sum > 90 ? sum + 2 : 90;
}

int RecentCallController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return static_cast<int>(recents_.size()); }

ui::TableViewCellPtr RecentCallController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  // A reused cell of another type, or none, makes the cast null, and a new cell is made.
  auto cell = std::dynamic_pointer_cast<DQRecentMsgCell>(t.dequeueReusableCellWithIdentifier(kRecentReuse));
  if (!cell) cell = std::make_shared<DQRecentMsgCell>(ui::TableViewCellStyle::Default, kRecentReuse);
  if (p.row >= 0 && p.row < static_cast<int>(recents_.size())) cell->assignAnimated(&recents_[static_cast<size_t>(p.row)], false);
  return cell;
}

double RecentCallController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.row < 0 || p.row >= static_cast<int>(recents_.size())) return 65;
  return rowHeightFor(recents_[static_cast<size_t>(p.row)], platform::Device::isTablet());
}

void RecentCallController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (p.row < 0 || p.row >= static_cast<int>(recents_.size())) return;
  const int32_t idx = recents_[static_cast<size_t>(p.row)].idx;
  // A tablet's conversations sit in the left column; the chat opens in the right-hand one.
  if (platform::Device::isTablet() && DQService::exists()) {
    DQService::sharedService().launchMsgPage(idx, true);
    return;
  }
  auto* nav = navigationController();
  if (!nav) return;
  auto chat = std::make_shared<MsgPageBoard>();
  chat->setCurrentUserIdx(idx);
  nav->pushViewController(chat, true);
}

std::vector<ui::TableViewRowActionPtr> RecentCallController::tableViewEditActionsForRowAtIndexPath(ui::TableView&,
                                                                                                     ui::IndexPath) {
  auto del = ui::TableViewRowAction::rowActionWithStyleTitleHandler(
      ui::TableViewRowActionStyle::Default, recentsText("Delete"),
      alive_.wrap([this](ui::TableViewRowAction&, ui::IndexPath p) {
        if (p.row < 0 || p.row >= static_cast<int>(recents_.size())) return;
        table_->beginUpdates();
        // The conversation number must be read before the erase, which shifts later rows into this
        // place.
        DBManager::sharedService().msgDB_deleteAll(recents_[static_cast<size_t>(p.row)].idx);
        // The entry has to leave the list before endUpdates, since the table's row count comes
        // from the list and must agree with the one row deleted.
        recents_.erase(recents_.begin() + p.row);
        table_->deleteRowsAtIndexPaths({p}, ui::TableViewRowAnimation::Fade);
        table_->endUpdates();
        table_->setEditing(false, true);
      }));
  del->setBackgroundColor(ui::Color::redColor());
  return {del};
}
