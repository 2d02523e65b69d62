/*
 * Runs one conversation's page. viewDidLoad loads the peer and a first batch of messages, builds
 * the table, input bar and title, and then subscribes to notifications. tableViewData_ is the list
 * behind the table; photos_ and heights_ are derived from it and must be brought up to date when
 * it changes. Bubble taps come back from the cells through singleTapShowSomething, which sends
 * them to a player, viewer or browser. Notification handlers post their work to the main loop and
 * test the weak alive_ token there, because the page may have gone in the meantime.
 */
#include "messaging/xd_msg_page_view_controller.h"

#include <chrono>
#include <cstdio>

#include "messaging/bubble_taps.h"
#include "messaging/mq_album_table_view_controller.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/controls.h"
#include "ui/gesture.h"
#include "ui/image_resources.h"
#include "ui/media_player.h"
#include "ui/navigation_controller.h"
#include "ui/refresh_control.h"
#include "ui/shared_alerts.h"

namespace {

constexpr const char* kXdPageTag = "xdmsgpage";
constexpr double kInputBarHeight = 45;
constexpr int kSupportAccount = 2;
// The tool menu's picture and file buttons.
constexpr int kPictureAction = 2, kFileAction = 8;

bool endsWithOneOf(const std::string& s, std::initializer_list<const char*> ends) {
  for (std::string_view e : ends)
    if (s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0) return true;
  return false;
}

// A message without a stored file gives the Documents folder itself, so loadMessages and
// messageStored test attachPath before they call this.
std::filesystem::path documentsPath(const DQMsg& m) {
  return platform::Paths::documents() / m.attachPath.value_or("");
}

}  // namespace

// The input bar and its menu hold plain pointers to this page, and the bar was also handed to
// FaceToolBar::setInstance, so it may outlive the page. Clearing the pointers keeps it from
// calling a destroyed object.
XDMsgPageViewController::~XDMsgPageViewController() {
  if (faceToolBar_) {
    faceToolBar_->delegate = nullptr;
    if (auto menu = faceToolBar_->toolMenuView()) menu->delegate = nullptr;
  }
}

ui::ViewControllerPtr XDMsgPageViewController::fromWords(const std::vector<std::string>& args) {
  // Nine digits at most keep std::stoi within a 32-bit int: the largest text, 999999999, is below
  // 2147483647. Signs, spaces and an empty word are refused.
  if (args.size() != 1 || args[0].empty() || args[0].size() > 9 ||
      args[0].find_first_not_of("0123456789") != std::string::npos)
    return nullptr;
  auto page = std::make_shared<XDMsgPageViewController>();
  page->setCurrentUserIdx(std::stoi(args[0]));
  return page;
}

// Looks the peer up in the user list and then in the database. A peer missing from the list is
// marked deleted even when the database still knows it, and one found in neither gets an empty
// name, status 0 and no group.
void XDMsgPageViewController::getData() {
  auto user = DQLock::withUsers([&] { return AllUsers::getUser(currentUserIdx_); });
  if (!user) {
    user = DBManager::sharedService().evdbm_getZunaUser(currentUserIdx_);
    isDeleted_ = true;
  }
  mGroupID_ = user ? user->groupId() : 0;
  if (mGroupID_ > 0 && Preference::readBool("groupRefresh_" + std::to_string(mGroupID_)))
    if (MsgPageOpeners::get().refreshGroup) MsgPageOpeners::get().refreshGroup(mGroupID_);
  nickName_ = user ? user->nickname() : std::string();
  status_ = user ? user->status() : 0;
  // loadMessages uses this as its row limit, so getData has to run first.
  maxAmount_ = kFirstAmount;
}

// The order matters. getData sets the group, the deleted mark and the row limit that the later
// steps read, and setupMainview must create the table before the input bar and the refresh control
// are attached to it.
void XDMsgPageViewController::viewDidLoad() {
  InstanceBoard::viewDidLoad();
  getData();
  loadMessages();
  setupLeftButton();
  if (!isDeleted_) setupRightButton();
  setupMainview();
  // A deleted peer's page has no input bar, except when the signed-in user is the support account.
  if (!isDeleted_ || Preference::readInt("myIDX") == kSupportAccount) setupFaceToolBar();
  // The title view: the name, and the presence of a person other than support and news.
  presence_ = mGroupID_ == 0 && currentUserIdx_ != 2 && currentUserIdx_ != 4 ? MsgPageBoard::checkStatus(status_) : "";
  auto title = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 40));
  // The name takes the upper two thirds of the 40-point title and the presence the lower third,
  // about 26.7 and 13.3 points.
  for (const auto& [text, top, height, size] :
       {std::tuple{nickName_, 0.0, 40.0 * 2 / 3, 16.0}, std::tuple{presence_, 40.0 * 2 / 3, 40.0 / 3, 12.0}}) {
    auto label = std::make_shared<ui::Label>(ui::Rect(0, top, 100, height));
    label->setText(text);
    label->setFont(ui::Font::systemFont(size));
    label->setTextAlignment(ui::TextAlignment::Center);
    title->addSubview(label);
  }
  navigationItem().setTitleView(title);
  refreshTableView();
  reloadTable();
  tableViewScrollUp();
  observeNotifications();
  // The peer's last-contact time; read marks stay as they are.
  const int32_t idx = currentUserIdx_;
  if (DQService::exists())
    DQService::sharedService().spawnWorker("updateUserMsgAsRead", [idx](std::stop_token) {
      DBManager::sharedService().evdbm_updateTime(idx);
    });
}

void XDMsgPageViewController::setupMainview() {
  ZLOGI(kXdPageTag) << "msgboard view did load";
  auto v = view();
  v->setBackgroundColor(ui::Color::white());
  tableview_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, v->bounds().size.width, v->bounds().size.height - 109));
  tableview_->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
  tableview_->setDataSource(this);
  tableview_->setDelegate(this);
  tableview_->setAccessibilityIdentifier("xdmsgpage." + std::to_string(currentUserIdx_));
  const auto custom = platform::Paths::documents() / "bgimg.jpg";
  std::error_code ec;
  // Both the setting and the file are needed; a setting left on without its picture keeps the
  // plain background.
  if (Preference::readBool("CustomBG") && std::filesystem::is_regular_file(custom, ec)) {
    auto background = std::make_shared<ui::ImageView>(v->bounds());
    background->setImage(ui::ImageResources::fromFile(custom));
    background->setContentMode(ui::ContentMode::ScaleAspectFill);
    tableview_->setBackgroundView(background);
  }
  v->addSubview(tableview_);
  // A tap on the table puts the input away; the table's own touches go on.
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this, alive = std::weak_ptr<bool>(alive_)](ui::GestureRecognizer&) {
    if (!alive.expired()) dismissToolBar(true);
  });
  tap->setCancelsTouchesInView(false);
  tableview_->addGestureRecognizer(tap);
  if (mGroupID_ > 0) {
    // The observer is registered before the first fetch, so an update that arrives between the two
    // is still picked up. Each "UpdateGroup" reads the member list again in full.
    observe("UpdateGroup", [this] { mGroupMembers_ = DBManager::sharedService().groupDB_fetchMembers(mGroupID_); });
    mGroupMembers_ = DBManager::sharedService().groupDB_fetchMembers(mGroupID_);
    ZLOGI(kXdPageTag) << "mGroupMembers " << mGroupMembers_.size();
    if (mGroupMembers_.empty()) {
      ZLOGI(kXdPageTag) << "get empty group " << mGroupID_;
      if (MsgPageOpeners::get().refreshGroup) MsgPageOpeners::get().refreshGroup(mGroupID_);
    }
  }
  ZLOGI(kXdPageTag) << "LOAD_DATAS";
}

// Also called by IamnotyourGUARD to replace the bar. The peer is looked up again here, so the new
// bar gets its current record, or null when the peer is not in the list.
void XDMsgPageViewController::setupFaceToolBar() {
  auto v = view();
  const ui::Rect b = v->bounds();
  auto user = DQLock::withUsers([&] { return AllUsers::getUser(currentUserIdx_); });
  faceToolBar_ = std::make_shared<FaceToolBar>(ui::Rect(0, b.height() - kInputBarHeight, b.width(), kInputBarHeight), *v, user);
  faceToolBar_->tableView = tableview_.get();
  faceToolBar_->delegate = this;
  if (auto menu = faceToolBar_->toolMenuView()) menu->delegate = this;
  FaceToolBar::setInstance(faceToolBar_);
}

// Wraps |onMain| so that it runs on the main loop whichever thread posts the notification. The
// token is tested when the task runs, not when it is queued, since the page can be destroyed
// between the two.
void XDMsgPageViewController::observe(const std::string& name, std::function<void()> onMain) {
  auto& center = platform::NotificationCenter::defaultCenter();
  observers_.emplace_back(center, center.addObserver(name, [onMain, alive = std::weak_ptr<bool>(alive_)](const platform::Notification&) {
    platform::RunLoop::main().post([onMain, alive] {
      if (!alive.expired()) onMain();
    });
  }));
}

void XDMsgPageViewController::observeNotifications() {
  observe("pushtoFile", [this] { pushTofile(); });
  observe("poptoFile", [this] { popToFile(); });
  observe("pushtoPhoto", [this] { pushToPhoto(); });
  observe("poptoPhoto", [this] { popToPhoto(); });
  observe("showTheMapView", [this] {
    auto map = MsgPageBoard::peerMapPage(currentUserIdx_);
    map->setHidesBottomBarWhenPushed(true);
    if (auto* nav = navigationController()) nav->pushViewController(map, true);
  });
  observe("IamnotyourGUARD", [this] { IamnotyourGUARD(); });
  // Several chat pages can be open and listening at once. The handler for "showTheDetailPhoto"
  // acts only if this page still holds the claim when its task runs.
  detailPhoto_.claim();
  // The notifications with a value: read on the posting thread, acted on on the main loop.
  auto& center = platform::NotificationCenter::defaultCenter();
  auto alive = std::weak_ptr<bool>(alive_);
  observers_.emplace_back(center, center.addObserver("showTimeLine", [this, alive](const platform::Notification& n) {
    // The key must be known to exist before it is read, because operator[] on a const JSON object
    // may not be used with a missing key.
    if (!n.userInfo.is_object() || !n.userInfo.contains("idx") || !n.userInfo["idx"].is_string()) return;
    const std::string text = n.userInfo["idx"].get<std::string>();
    // The same digit rule as in fromWords, so std::stoi can neither throw nor overflow.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return;
    const int32_t idx = std::stoi(text);
    platform::RunLoop::main().post([this, alive, idx] {
      if (!alive.expired()) openPage("XHAlbumTableViewController", idx);
    });
  }));
  observers_.emplace_back(center, center.addObserver("showTheDetailPhoto", [this, alive](const platform::Notification& n) {
    const nlohmann::json& info = n.userInfo;
    if (!info.is_object() || !info.contains("detailPhoto") || !info["detailPhoto"].is_string()) return;
    std::filesystem::path file = info["detailPhoto"].get<std::string>();
    platform::RunLoop::main().post([this, alive, file] {
      if (!alive.expired() && detailPhoto_.claimed()) showTheDetailPhoto(file);
    });
  }));
}

void XDMsgPageViewController::openPage(const std::string& name, int32_t idx, const std::vector<std::string>& args) {
  MsgPageOpeners::get().open(*this, name, idx, mGroupID_, args);
}

void XDMsgPageViewController::loadMessages() {
  tableViewData_.clear();
  photos_.clear();
  const auto rows = DBManager::sharedService().msgDB_fetchAllWithLimit(currentUserIdx_, maxAmount_);
  // The records are taken back to front, so the first one fetched becomes the last table row.
  // messageStored appends at that same end, and tableViewScrollUp scrolls to it.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) tableViewData_.push_back(dqmsg::fromRecord(*it));
  dqmsg::computeTimeFlags(tableViewData_);
  for (const auto& m : tableViewData_) {
    // Pictures without a file name are left out. The rest keep the table's order, which becomes
    // the order of pages in the photo browser.
    if (m.attachment != dqmsg::kPicture || !m.attachPath || m.attachPath->empty()) continue;
    const auto path = documentsPath(m);
    photos_.push_back({ui::ImageResources::fromFile(path), path});
  }
  ZLOGI(kXdPageTag) << tableViewData_.size() << " messages loaded";
}

// Raises the limit and reads everything again instead of adding to the list. With more rows in
// front, existing messages change their row numbers, so the table and its cached heights are
// renewed too.
void XDMsgPageViewController::reloadRecents() {
  maxAmount_ += kPullAmount;
  loadMessages();
  reloadTable();
}

void XDMsgPageViewController::pullToRefresh() {
  // The reload waits one second after the pull, and the page may close during that time, hence the
  // token test. The refresh control is released after the new rows are in place.
  platform::RunLoop::main().postAfter(std::chrono::seconds(1), [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    reloadRecents();
    if (refresh_) refresh_->endRefreshing();
  });
}

void XDMsgPageViewController::refreshTableView() {
  const std::string loading = ui::localizedText("Loading");
  refresh_ = std::make_shared<ui::RefreshControl>(60);
  refresh_->setTexts(loading, loading, loading);
  refresh_->setRefreshingAction([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) pullToRefresh();
  });
  tableview_->addSubview(refresh_);
}

void XDMsgPageViewController::reloadTable() {
  // Heights are cached by row number, so after a change of data an old entry could belong to
  // another message.
  heights_.clear();
  if (tableview_) tableview_->reloadData();
}

std::string XDMsgPageViewController::backTitle() const {
  const std::string back = ui::localizedText("Back");
  if (judgeCount_ == 0) return back;
  return back + "(" + std::to_string(judgeCount_) + ")";
}

void XDMsgPageViewController::setupLeftButton() {
  // The totals are gathered under the users lock so that the list cannot change during the loop.
  // With 7 unread in all and 3 of them from this peer, judgeCount_ is 4 and the title becomes the
  // back text followed by "(4)".
  DQLock::withUsers([&] {
    unreadMessageCount_ = 0;
    currentUnreadCount_ = 0;
    for (const auto& u : AllUsers::getList()) {
      unreadMessageCount_ += u->unread();
      if (u->idx() == currentUserIdx_) currentUnreadCount_ = u->unread();
    }
  });
  judgeCount_ = unreadMessageCount_ - currentUnreadCount_;
  // Makes a new button each time, with the title for the current count. The observer below keeps
  // its own copy of this lambda and runs it on the main loop after the token test.
  auto rebuild = [this] {
    auto button = std::make_shared<ui::Button>(ui::Rect(0, 0, 80, 30), ui::ButtonType::System);
    button->setTitle(backTitle());
    button->setAccessibilityIdentifier("back");
    button->addTarget(ui::ControlEvent::TouchUpInside, [this, alive = std::weak_ptr<bool>(alive_)](ui::Control&) {
      if (!alive.expired() && navigationController()) navigationController()->popViewController(true);
    });
    navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(button));
  };
  rebuild();
  auto& center = platform::NotificationCenter::defaultCenter();
  observers_.emplace_back(center, center.addObserver("checkmessageCount", [this, rebuild, alive = std::weak_ptr<bool>(alive_)](
                                                                             const platform::Notification& n) {
    // The number may come as an integer or as text. Without either it stays 0, which counts as a
    // message from someone else unless this page's own number is 0.
    int32_t idx = 0;
    if (n.userInfo.is_object() && n.userInfo.contains("idx")) {
      const auto& v = n.userInfo["idx"];
      if (v.is_number_integer()) idx = v.get<int32_t>();
      if (v.is_string()) idx = std::atoi(v.get<std::string>().c_str());
    }
    platform::RunLoop::main().post([this, rebuild, alive, idx] {
      if (alive.expired()) return;
      // Messages from this page's own peer are on view here and do not raise the count.
      if (idx != currentUserIdx_) ++judgeCount_;
      rebuild();
    });
  }));
}

void XDMsgPageViewController::setupRightButton() {
  // |page| serves both as the button's title and as the name given to openPage, so changing it
  // changes which page opens.
  auto item = [this](const std::string& picture, const std::string& page) {
    auto button = std::make_shared<ui::BarButtonItem>(
        ui::ImageResources::named(picture), ui::BarButtonItem::Style::Plain,
        [this, page, alive = std::weak_ptr<bool>(alive_)](ui::BarButtonItem&) {
          if (!alive.expired()) openPage(page, currentUserIdx_);
        });
    button->setTitle(page);
    return button;
  };
  if (mGroupID_ > 0)
    navigationItem().setRightBarButtonItems({item("users_pressed", "GroupInfoController")});
  else
    navigationItem().setRightBarButtonItems(
        {item("timeline.png", "XHAlbumTableViewController"), item("users_pressed", "MsgSettingController")});
}

// Decides what a tap does without doing it; singleTapShowSomething carries the result out. For
// attachments 8 and 23 the ending of the message's text chooses between movie and viewer, and with
// another ending the action keeps its initial value.
XDMsgPageViewController::Tap XDMsgPageViewController::tapFor(const DQMsg& m, const std::vector<PhotoItem>& photos) {
  Tap tap;
  const std::string content = m.content.value_or("");
  tap.file = documentsPath(m);
  const int32_t a = m.attachment;
  if (a == 8 || a == 23) {
    if (endsWithOneOf(content, {".mp4", ".MP4"}))
      tap.action = TapAction::Movie;
    else if (endsWithOneOf(content, {".pdf", ".PDF", ".docx", ".DOCX", ".pptx", ".PPTX", ".xlsx", ".XLSX"}))
      tap.action = TapAction::FileViewer;
  } else if (a == 2) {
    tap.action = TapAction::PhotoBrowser;
    // The last picture is the fallback when no path matches: with 4 photos the index is 3, and
    // with none it is 0. When two entries share a path, the first is taken.
    tap.browserIndex = photos.empty() ? 0 : static_cast<int>(photos.size()) - 1;
    for (size_t i = 0; i < photos.size(); ++i)
      if (photos[i].path == tap.file) {
        tap.browserIndex = static_cast<int>(i);
        break;
      }
  } else if (a == 1 || a == 20) {
    tap.action = TapAction::PlayVoice;
  } else {
    tap.action = TapAction::Unknown;
  }
  return tap;
}

void XDMsgPageViewController::singleTapShowSomething(const DQMsg& m) {
  lastTap_ = tapFor(m, photos_);
  switch (lastTap_.action) {
    case TapAction::Movie:
      ZLOGI(kXdPageTag) << "点击的消息类型文件-mp4";
      if (auto* nav = navigationController())
        nav->present(std::make_shared<ui::MoviePlayerViewController>(lastTap_.file.string()), true, [] {
          // The opener is an optional function, so it is called only if one has been set.
          if (auto& allow = MsgPageOpeners::get().setAllowRotation) allow(true);
        });
      break;
    case TapAction::FileViewer: openPage("DQFileViewer", currentUserIdx_, {lastTap_.file.string()}); break;
    case TapAction::PhotoBrowser: showPhotoBrowser(lastTap_.browserIndex); break;
    case TapAction::PlayVoice:
      if (DQService::exists()) DQService::sharedService().playVoiceMsg(m);
      break;
    case TapAction::Unknown: ZLOGI(kXdPageTag) << "我已不知道你是什么"; break;
    default: break;
  }
}

void XDMsgPageViewController::showPhotoBrowser(int index) {
  std::vector<ui::BrowserPhoto> items;
  // The items are built in the order of photos_, so the index found by tapFor points at the same
  // picture here.
  for (const auto& p : photos_) items.push_back({p.picture, {}, p.path.string(), {}});
  auto browser = std::make_shared<ConversationPhotoBrowser>(std::move(items));
  browser->displayActionButton = true;
  browser->displayNavArrows = false;
  browser->displaySelectionButtons = false;
  browser->alwaysShowControls = false;
  browser->zoomPhotosToFill = true;
  browser->enableGrid = false;
  browser->enableSwipeToDismiss = true;
  browser->setCurrentPhotoIndex(static_cast<size_t>(index));
  if (auto* nav = navigationController())
    nav->present(browser, true);
  else
    present(browser, true);
}

void XDMsgPageViewController::linkTapped(const std::string& text, int kind) {
  // Tapped mail addresses and phone numbers are ignored on this page.
  if (kind != XDMsgPageTableViewCell::kWebAddress) return;
  openedWebPage_ = text;
  openPage("DQWebViewBoard", currentUserIdx_, {text});
}

// ---- the input bar and what it sends

void XDMsgPageViewController::messageStored(const DQMsg& m) {
  tableViewData_.push_back(m);
  // The flags are worked out for the whole list, as in loadMessages, so the new message is judged
  // together with those before it.
  dqmsg::computeTimeFlags(tableViewData_);
  if (m.attachment == dqmsg::kPicture && m.attachPath && !m.attachPath->empty()) {
    const auto path = documentsPath(m);
    photos_.push_back({ui::ImageResources::fromFile(path), path});
  }
  // The reload must come before the scroll, since the scroll's target is the row that was just
  // added.
  reloadTable();
  tableViewScrollUp();
}

void XDMsgPageViewController::tableViewScrollUp() {
  // An empty list would make the target row -1.
  if (!tableview_ || tableViewData_.empty()) return;
  tableview_->scrollToRowAtIndexPath({0, static_cast<int>(tableViewData_.size()) - 1}, ui::TableViewScrollPosition::Bottom,
                                     true);
}

void XDMsgPageViewController::dismissToolBar(bool animated) {
  if (faceToolBar_) faceToolBar_->dismissToolBar(animated);
}

void XDMsgPageViewController::onAction(int code) {
  ZLOGI(kXdPageTag) << "onAction " << code;
  if (code == kPictureAction) pushToPhoto();
  if (code == kFileAction) openPage("FileManagerBoard", currentUserIdx_);
}

void XDMsgPageViewController::pickedMedia(const DQPickedMedia& media) {
  popToPhoto();
  imagePickerControllerDidFinishPickingMediaWithInfo(media);
  // No preview on this page: the picture goes as it was picked.
  if (previewOpen()) zhijieSendPhoto();
}

void XDMsgPageViewController::pushTofile() {
  dismissToolBar(true);
  auto board = MsgPageOpeners::get().open(*this, "FileManagerBoard", currentUserIdx_, mGroupID_, {"noMenu"});
  fileBoard_ = board;
}

void XDMsgPageViewController::popToFile() {
  auto board = fileBoard_.lock();
  auto* nav = board ? board->navigationController() : nullptr;
  // Pops only while the file board is on top; otherwise the pop would remove whichever page lies
  // above it.
  if (nav && nav->topViewController() == board) nav->popViewController(true);
}

void XDMsgPageViewController::pushToPhoto() {
  dismissToolBar(true);
  // The photo library picker is the album list: the pictures chosen there go at once.
  imagePicker_ = openAlbumList(*this);
}

void XDMsgPageViewController::popToPhoto() {
  auto picker = imagePicker_.lock();
  if (!picker) return;
  // Forgotten before closing, so that another call during or after the closing finds no picker and
  // returns.
  imagePicker_.reset();
  // The list and the album picker it may have pushed go; the pages under the list stay.
  ui::NavigationController::closeWithAbove(*picker, true);
}

void XDMsgPageViewController::IamnotyourGUARD() {
  if (faceToolBar_) {
    faceToolBar_->reloadToolBar(true);
    // The old bar's views are taken out before a new bar is built, or both would stay in the page.
    // For a deleted peer the existing bar is just reloaded.
    if (!isDeleted_) {
      faceToolBar_->toolBar().removeFromSuperview();
      faceToolBar_->containerView().removeFromSuperview();
      setupFaceToolBar();
    }
  }
  auto user = DQLock::withUsers([&] { return AllUsers::getUser(currentUserIdx_); });
  platform::NotificationCenter::defaultCenter().post("becameNotYourGUARD", user.get());
}

int XDMsgPageViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(tableViewData_.size());
}

ui::TableViewCellPtr XDMsgPageViewController::tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  auto cell = std::make_shared<XDMsgPageTableViewCell>();
  if (p.row < 0 || p.row >= static_cast<int>(tableViewData_.size())) return cell;
  // This pointer shares ownership with the page but points at its delegate part. The cell stores
  // it weakly, so cells do not keep the page alive, and their taps stop once it has gone.
  cell->setDelegate(std::shared_ptr<XDMsgPageCellDelegate>(std::static_pointer_cast<XDMsgPageViewController>(shared_from_this()),
                                                           this));
  cell->didSelectLinkTextOperationBlock = [this, alive = std::weak_ptr<bool>(alive_)](const std::string& text, int kind) {
    if (!alive.expired()) linkTapped(text, kind);
  };
  cell->setMsgModel(tableViewData_[static_cast<size_t>(p.row)], view()->bounds().size.width);
  return cell;
}

// Measures a row by laying it out in a temporary cell, at the same width as the cell that will be
// shown, so that both get the same height. The result is kept until reloadTable clears the cache,
// which spares repeated layouts and file reads.
double XDMsgPageViewController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.row < 0 || p.row >= static_cast<int>(tableViewData_.size())) return 0;
  auto [it, fresh] = heights_.try_emplace(p.row, 0);
  if (fresh) {
    XDMsgPageTableViewCell cell;
    cell.setMsgModel(tableViewData_[static_cast<size_t>(p.row)], view()->bounds().size.width);
    it->second = cell.rowHeight();
  }
  return it->second;
}

// Selecting a row just logs its file name. Opening the content goes through the bubble's own tap
// and singleTapShowSomething.
void XDMsgPageViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.row >= 0 && p.row < static_cast<int>(tableViewData_.size()))
    ZLOGI(kXdPageTag) << tableViewData_[static_cast<size_t>(p.row)].attachPath.value_or("");
}
