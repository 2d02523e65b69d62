// The chat page's displaying half: set-up for one conversation, the stored history as bubbles,
// paging back, live updates, read marks, the title bar and a group's member strip.
#include <algorithm>
#include <cstdio>

#include "messaging/bubble_page.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/msg_db.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/gesture.h"
#include "ui/image_resources.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

constexpr const char* kDisplayTag = "MsgPageBoard";
constexpr int kPage = 20;
constexpr double kPhoneBar = 45;
constexpr int kSupportAccount = 2;

// Runs |body| on a worker of the service (inline when there is no service, as in a bare test).
void onWorker(const char* name, std::function<void()> body) {
  if (DQService::exists()) {
    DQService::sharedService().spawnWorker(name, [body = std::move(body)](std::stop_token) { body(); });
  } else {
    body();
  }
}

}  // namespace

std::weak_ptr<MsgPageBoard> MsgPageBoard::weakPage() {
  return std::static_pointer_cast<MsgPageBoard>(shared_from_this());
}

void MsgPageBoard::observe(const std::string& name, std::function<void(const platform::Notification&)> fn) {
  auto& center = platform::NotificationCenter::defaultCenter();
  observers_.emplace_back(center, center.addObserver(name, std::move(fn)));
}

// ---- set-up

void MsgPageBoard::getData() {
  user_ = DQLock::withUsers([&] { return AllUsers::getUser(currentUserIdx_); });
  if (!user_) {
    user_ = DBManager::sharedService().evdbm_getZunaUser(currentUserIdx_);
    isDeleted_ = true;
  }
  if (!user_) {
    // Nothing stored either: a bare record of the conversation.
    user_ = std::make_shared<ZunaUser>();
    user_->setIdx(currentUserIdx_);
    user_->setGroupId(dqmsg::groupIdOf(currentUserIdx_));
    user_->setNickname(std::to_string(currentUserIdx_));
  }
  if (user_->groupId() > 0) mGroupID_ = user_->groupId();
  if (mGroupID_ > 0 && Preference::readBool("groupRefresh_" + std::to_string(mGroupID_)))
    if (MsgPageOpeners::get().refreshGroup) MsgPageOpeners::get().refreshGroup(mGroupID_);
  nickName_ = user_->nickname();
  status_ = user_->status();
  address_ = user_->address();
}

std::string MsgPageBoard::backTitle() const {
  const std::string back = ui::localizedText("Back");
  if (judgeCount_ == 0) return back;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s(%d)", back.c_str(), judgeCount_);
  return buf;
}

void MsgPageBoard::rebuildBackButton() {
  std::weak_ptr<MsgPageBoard> weak = weakPage();
  // The page's own back button, with the count of the other conversations.
  auto button = std::make_shared<ui::Button>(ui::Rect(0, 0, 80, 30), ui::ButtonType::System);
  button->setTitle(backTitle());
  button->setAccessibilityIdentifier("back");
  button->addTarget(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
    auto page = weak.lock();
    auto* nav = page ? page->navigationController() : nullptr;
    if (!nav) return;
    if (page->isUsingPad_) {
      nav->popViewController(true);
    } else {
      nav->popToRootViewController(true);
    }
  });
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(button));
}

std::string MsgPageBoard::checkStatus(int presence) {
  switch (presence) {
    case 0: return ui::localizedText("Offline");
    case 1:
    case 2: return ui::localizedText("Mobile Network");
    case 3: return ui::localizedText("WIFI Network");
    case 5: return "PC " + ui::localizedText("Online");
    default: return {};
  }
}

void MsgPageBoard::setupNavigation() {
  titleName_ = nickName_;
  titlePresence_ = mGroupID_ > 0 ? std::string() : checkStatus(user_ ? user_->status() : status_);
  auto title = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 40));
  const ui::Color color = isUsingPad_ ? ui::Color::white() : ui::Color::black();
  auto name = std::make_shared<ui::Label>(ui::Rect(0, 0, 100, 40.0 * 2 / 3));
  name->setText(titleName_);
  name->setFont(ui::Font::systemFont(16));
  name->setTextAlignment(ui::TextAlignment::Center);
  name->setTextColor(color);
  title->addSubview(name);
  if (mGroupID_ <= 0) {
    auto presence = std::make_shared<ui::Label>(ui::Rect(0, 40.0 * 2 / 3, 100, 40.0 / 3));
    presence->setText(titlePresence_);
    presence->setFont(ui::Font::systemFont(12));
    presence->setTextAlignment(ui::TextAlignment::Center);
    presence->setTextColor(color);
    presence->setAccessibilityIdentifier("presence");
    title->addSubview(presence);
  }
  navigationItem().setTitleView(title);
  if (!dropDown_) setTitle(titleName_);
}

void MsgPageBoard::setupMainview() {
  maxAmount_ = kPage;
  isUsingPad_ = platform::Device::isTablet();
  auto v = view();
  const ui::Rect b = v->bounds();
  backgroundImg_ = std::make_shared<ui::ImageView>(b);
  const auto custom = platform::Paths::documents() / "bgimg.jpg";
  std::error_code ec;
  if (Preference::readBool("CustomBG") && std::filesystem::is_regular_file(custom, ec)) {
    backgroundImg_->setImage(ui::ImageResources::fromFile(custom));
  } else {
    backgroundImg_->setBackgroundColor(ui::Color{236.0 / 255, 240.0 / 255, 241.0 / 255, 1});
  }
  // The background names the conversation (the console and its tests tell pages apart by it).
  backgroundImg_->setAccessibilityIdentifier("chat." + std::to_string(currentUserIdx_));
  v->addSubview(backgroundImg_);
  const bool bar = !isDeleted_ || Preference::readInt("myIDX") == kSupportAccount;
  const double width = isUsingPad_ ? std::min(706.0, b.width()) : b.width();
  const double height = bar ? std::max(0.0, b.height() - kPhoneBar) : b.height();
  bubbles_ = std::make_unique<BubbleRows>(*v, ui::Rect(0, 0, width, height), isUsingPad_);
  std::weak_ptr<MsgPageBoard> weak = weakPage();
  bubbles_->loadOlder = [weak] {
    auto page = weak.lock();
    return page ? page->recaculateCount() : 0;
  };
  // A tap on the table puts the input away; other touches go on.
  auto tap = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
    if (auto page = weak.lock()) page->dismissToolBar(true);
  });
  tap->setCancelsTouchesInView(false);
  bubbles_->table().addGestureRecognizer(tap);
  if (mGroupID_ > 0) {
    observe("UpdateGroup", [weak](const auto&) {
      platform::RunLoop::main().post([weak] {
        if (auto page = weak.lock()) page->mGroupMembers_ = DBManager::sharedService().groupDB_fetchMembers(page->mGroupID_);
      });
    });
    mGroupMembers_ = DBManager::sharedService().groupDB_fetchMembers(mGroupID_);
    if (mGroupMembers_.empty()) {
      ZLOGI(kDisplayTag) << "get empty group " << mGroupID_;
      if (MsgPageOpeners::get().refreshGroup) MsgPageOpeners::get().refreshGroup(mGroupID_);
    }
    members_ = std::make_shared<ui::View>(ui::Rect(0, 0, b.width(), isUsingPad_ ? 120 : 80));
    members_->setBackgroundColor(ui::Color{0, 0, 0, 0.1});
    members_->setHidden(true);
    members_->setAccessibilityIdentifier("members");
    members_->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
      if (auto page = weak.lock()) page->arrangeGroupMembers();
    }));
    v->addSubview(members_);
    arrangeGroupMembers();
  }
}

void MsgPageBoard::setupInputBar() {
  auto v = view();
  const ui::Rect b = v->bounds();
  faceToolBar_ = std::make_shared<FaceToolBar>(ui::Rect(0, b.height() - kPhoneBar, b.width(), kPhoneBar), *v, user_);
  faceToolBar_->tableView = &bubbles_->table();
  faceToolBar_->delegate = this;
  if (auto menu = faceToolBar_->toolMenuView()) menu->delegate = this;
  FaceToolBar::setInstance(faceToolBar_);
}

void MsgPageBoard::viewDidLoad() {
  InstanceBoard::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
  getData();
  // The back button counts the unread messages of the other conversations.
  DQLock::withUsers([&] {
    unreadMessageCount_ = 0;
    for (const auto& u : AllUsers::getList()) unreadMessageCount_ += u->unread();
  });
  currentUnreadCount_ = user_->unread();
  judgeCount_ = unreadMessageCount_ - currentUnreadCount_;
  rebuildBackButton();
  std::weak_ptr<MsgPageBoard> weak = weakPage();
  observe("checkmessageCount", [weak](const platform::Notification& n) {
    const int32_t idx = n.userInfo.is_object() && n.userInfo.contains("idx") && n.userInfo["idx"].is_number_integer()
                            ? n.userInfo["idx"].get<int32_t>()
                            : 0;
    platform::RunLoop::main().post([weak, idx] {
      auto page = weak.lock();
      if (!page) return;
      if (idx != page->currentUserIdx_) ++page->judgeCount_;
      page->rebuildBackButton();
    });
  });
  if (!isDeleted_) {
    auto item = [weak](const std::string& picture, const std::string& page) {
      auto button = std::make_shared<ui::BarButtonItem>(ui::ImageResources::named(picture), ui::BarButtonItem::Style::Plain,
                                                        [weak, page](ui::BarButtonItem&) {
                                                          if (auto p = weak.lock()) MsgPageOpeners::get().open(*p, page, p->currentUserIdx_, p->mGroupID_);
                                                        });
      button->setTitle(page);
      return button;
    };
    if (mGroupID_ > 0) {
      navigationItem().setRightBarButtonItems({item("users_pressed", "GroupInfoController")});
    } else {
      navigationItem().setRightBarButtonItems(
          {item("timeline.png", "XHAlbumTableViewController"), item("users_pressed", "MsgSettingController")});
    }
  }
  setupMainview();
  setupNavigation();
  if (!isDeleted_ || Preference::readInt("myIDX") == kSupportAccount) setupInputBar();
  if (isUsingPad_) {
    platform::RunLoop::main().post([weak] {
      auto page = weak.lock();
      if (!page) return;
      if (page->faceToolBar_) page->faceToolBar_->hideToolBar(false);
      page->scrollToBottom();
    });
  }
  observe("CheckFriendStatus", [weak](const auto&) {
    platform::RunLoop::main().post([weak] {
      if (auto page = weak.lock()) page->setupNavigation();
    });
  });
  observe("showTimeLine", [weak](const platform::Notification& n) {
    const int32_t idx = n.userInfo.is_object() && n.userInfo.contains("idx") && n.userInfo["idx"].is_string()
                            ? std::atoi(n.userInfo["idx"].get<std::string>().c_str())
                            : 0;
    platform::RunLoop::main().post([weak, idx] {
      if (auto page = weak.lock(); page && page->isInMsgPageBoard_)
        MsgPageOpeners::get().open(*page, "XHAlbumTableViewController", idx, 0);
    });
  });
  observe("showTheMapView", [weak](const auto&) {
    platform::RunLoop::main().post([weak] {
      if (auto page = weak.lock(); page && page->isInMsgPageBoard_) page->popToMapView();
    });
  });
  observe("IamnotyourGUARD", [weak](const auto&) {
    platform::RunLoop::main().post([weak] {
      if (auto page = weak.lock()) page->IamnotyourGUARD();
    });
  });
  XDShowDetailPhoto_.claim();
  observe("showTheDetailPhoto", [weak](const platform::Notification& n) {
    const nlohmann::json& info = n.userInfo;
    if (!info.is_object() || !info.contains("detailPhoto") || !info["detailPhoto"].is_string()) return;
    std::filesystem::path file = info["detailPhoto"].get<std::string>();
    // Only the page set up last shows it: pages under it on the stack (a tablet's column takes
    // a new chat page on top of an open one) would leave windows the tap does not close.
    platform::RunLoop::main().post([weak, file] {
      if (auto page = weak.lock(); page && instance() == page && page->XDShowDetailPhoto_.claimed())
        page->showTheDetailPhoto(file);
    });
  });
  observe("donotScrollToBottom", [weak](const auto&) {
    platform::RunLoop::main().post([weak] {
      if (auto page = weak.lock()) page->donotScrollToBottom_ = true;
    });
  });
  // Sending's pending states (acknowledged, failed) arrive as NOTI_MSGRECVED too.
  stateObserver_ = platform::ScopedObserver();
  const int32_t idx = currentUserIdx_;
  onWorker("updateTime", [idx] { DBManager::sharedService().evdbm_updateTime(idx); });
}

// ---- appearing and disappearing

void MsgPageBoard::viewWillAppear(bool animated) {
  InstanceBoard::viewWillAppear(animated);
  std::weak_ptr<MsgPageBoard> weak = weakPage();
  auto& center = platform::NotificationCenter::defaultCenter();
  hideGroup_ = platform::ScopedObserver(center, center.addObserver("hidegroupinfo", [weak](const platform::Notification& n) {
    const int32_t group = n.userInfo.is_number_integer() ? n.userInfo.get<int32_t>() : -1;
    platform::RunLoop::main().post([weak, group] {
      auto page = weak.lock();
      if (!page || group != page->mGroupID_ || page->mGroupID_ <= 0) return;
      if (auto* nav = page->navigationController()) nav->popToRootViewController(true);
    });
  }));
  isInMsgPageBoard_ = true;
  loadMessageFromDB();
  reloadRows();
  timers_.push_back(platform::RunLoop::main().postAfter(std::chrono::milliseconds(10), [weak] {
    if (auto page = weak.lock()) page->scrollToBottom();
  }));
  const int count = DQLock::withUsers([&] {
    const int n = user_->unread();
    user_->setUnread(0);
    return n;
  });
  if (!appeared_ && count > 0) markReadOnWorker();
  appeared_ = true;
  if (MsgPageOpeners::get().checkFriendStatus) MsgPageOpeners::get().checkFriendStatus(currentUserIdx_);
  if (backgroundImg_) backgroundImg_->setHidden(false);
}

void MsgPageBoard::viewDidAppear(bool animated) {
  InstanceBoard::viewDidAppear(animated);
  if (bubbles_) bubbles_->table().setContentInset({});
  std::weak_ptr<MsgPageBoard> weak = weakPage();
  timers_.push_back(platform::RunLoop::main().postAfter(std::chrono::milliseconds(10), [weak] {
    auto page = weak.lock();
    if (!page || !page->isInMsgPageBoard_) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto handler = [weak](const char* name) {
      return [weak, name](const platform::Notification& n) {
        // From any thread: the page acts on the main loop.
        nlohmann::json object = n.userInfo;
        platform::RunLoop::main().post([weak, name, object] {
          if (auto p = weak.lock()) p->handleNotification(name, object);
        });
      };
    };
    page->received_ = platform::ScopedObserver(center, center.addObserver("NOTI_MSGRECVED", handler("NOTI_MSGRECVED")));
    page->refreshed_ = platform::ScopedObserver(center, center.addObserver("NOTI_REFRESH", handler("NOTI_REFRESH")));
    page->finished_ = platform::ScopedObserver(center, center.addObserver("NOTI_FINISHPLAYING", handler("NOTI_FINISHPLAYING")));
  }));
  if (user_ && user_->groupId() > 0) mGroupID_ = user_->groupId();
  setupNavigation();
}

void MsgPageBoard::viewWillDisappear(bool animated) {
  InstanceBoard::viewWillDisappear(animated);
  DBManager::sharedService().msgDB_setAllMsgRead(currentUserIdx_);
  DQLock::withUsers([&] { user_->setUnread(0); });
  hideGroup_ = platform::ScopedObserver();
  if (backgroundImg_) backgroundImg_->setHidden(true);
}

void MsgPageBoard::viewDidDisappear(bool animated) {
  InstanceBoard::viewDidDisappear(animated);
  isInMsgPageBoard_ = false;
  received_ = platform::ScopedObserver();
  refreshed_ = platform::ScopedObserver();
  platform::NotificationCenter::defaultCenter().post("MQPlayerStop");
}

void MsgPageBoard::markReadOnWorker() {
  // A later job of the store queue, the thread the marking runs on in any case (inline when
  // there is no service, as in a bare test).
  if (DQService::exists()) {
    // Queued from the loop's next turn, after what the reload showed.
    platform::RunLoop::main().post([idx = currentUserIdx_] { DBManager::sharedService().msgDB_setAllMsgReadLater(idx); });
  } else {
    DBManager::sharedService().msgDB_setAllMsgRead(currentUserIdx_);
  }
}

// ---- the history

void MsgPageBoard::prefetchRows() {
  std::weak_ptr<MsgPageBoard> weak = weakPage();
  const int amount = maxAmount_;
  DBManager::sharedService().msgDB_fetchAllWithLimitLater(
      currentUserIdx_, amount, [weak, amount](uint64_t writes, std::vector<MsgRecord> rows) {
        platform::RunLoop::main().post([weak, amount, writes, rows = std::move(rows)]() mutable {
          if (auto page = weak.lock()) page->prefetched_ = PrefetchedRows{writes, amount, std::move(rows)};
        });
      });
}

void MsgPageBoard::loadMessageFromDB() {
  bubbleData_.clear();
  std::vector<MsgRecord> rows;
  // Rows read while the page waited are the store's rows still when no write came after them.
  if (prefetched_ && prefetched_->amount == maxAmount_ && prefetched_->writes == msgStoreWriteCount()) {
    rows = std::move(prefetched_->rows);
  } else {
    rows = DBManager::sharedService().msgDB_fetchAllWithLimit(currentUserIdx_, maxAmount_);
  }
  prefetched_.reset();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    DQMsg m = dqmsg::fromRecord(*it);
    // A picture row without a file name is not shown.
    if (m.attachment == dqmsg::kPicture && !m.attachPath) continue;
    bubbleData_.push_back(std::move(m));
  }
  if (bubbles_ && static_cast<int>(rows.size()) < maxAmount_) bubbles_->table().notExceedMaxAmount = true;
}

int MsgPageBoard::recaculateCount() {
  maxAmount_ += kPage;
  const int before = static_cast<int>(bubbleData_.size());
  if (DBManager::sharedService().msgDB_fetchCount(currentUserIdx_) > before) {
    if (bubbles_) bubbles_->table().notExceedMaxAmount = true;
    loadMessageFromDB();
    reloadRows();
  } else if (bubbles_) {
    bubbles_->table().notExceedMaxAmount = false;
  }
  return static_cast<int>(bubbleData_.size()) - before;
}

void MsgPageBoard::reloadMsgFromDatabase() {
  loadMessageFromDB();
  reloadRows();
  if (bubbles_) bubbles_->table().scrollBubbleViewToBottomAnimated(false);
  markReadOnWorker();
}

void MsgPageBoard::handleNotification(const std::string& name, const nlohmann::json& object) {
  if (name == "NOTI_MSGRECVED") {
    if (object.is_number_integer() && object.get<int64_t>() == 1 && !isUsingPad_) {
      reloadMsgFromDatabase();
      return;
    }
    // The row of a message that arrived or was acknowledged is being written. The rows are read
    // meanwhile (from the loop's next turn on, once the wait is armed), while the store has them
    // at hand; the reload takes them unless a write came after the read.
    std::weak_ptr<MsgPageBoard> weak = weakPage();
    platform::RunLoop::main().post([weak] {
      if (auto page = weak.lock()) page->prefetchRows();
    });
    timers_.push_back(platform::RunLoop::main().postAfter(std::chrono::milliseconds(500), [weak] {
      if (auto page = weak.lock()) page->reloadMsgFromDatabase();
    }));
  } else if (name == "NOTI_REFRESH") {
    reloadMsgFromDatabase();
  } else if (name == "NOTI_FINISHPLAYING") {
    if (bubbles_) bubbles_->table().reloadData();
  }
  std::erase_if(timers_, [](const platform::TimerPtr& t) { return !t || !t->isValid(); });
}

void MsgPageBoard::scrollToBottom() {
  if (donotScrollToBottom_) {
    donotScrollToBottom_ = false;
    return;
  }
  if (bubbles_) bubbles_->table().scrollBubbleViewToBottomAnimated(true);
  firstTimeAppears_ = false;
}

void MsgPageBoard::tableViewScrollUp() {
  if (bubbles_) bubbles_->table().scrollBubbleViewToBottomAnimated(true);
}

void MsgPageBoard::dismissToolBar(bool animated) {
  if (faceToolBar_) faceToolBar_->dismissToolBar(animated);
}

void MsgPageBoard::deleteMsg(const DQMsg& m) {
  DBManager::sharedService().msgDB_deleteDQMsg(m);
  std::erase_if(bubbleData_, [&](const DQMsg& b) { return b._id == m._id; });
  reloadRows();
  platform::NotificationCenter::defaultCenter().post(kMsgDeletedNotification, nullptr, m.idx);
}

// ---- a group's member strip

void MsgPageBoard::arrangeGroupMembers() {
  if (!members_ || dropDown_ || mGroupMembers_.empty()) return;
  dropDown_ = true;
  for (auto& v : std::vector<ui::ViewPtr>(members_->subviews())) v->removeFromSuperview();
  const double W = isUsingPad_ ? 768 : 320, s = isUsingPad_ ? 90 : 60, y = isUsingPad_ ? 15 : 10;
  const int n = static_cast<int>(mGroupMembers_.size());
  const int step = static_cast<int>(W / (n + 1));
  std::string names;
  DQLock::withUsers([&] {
    for (int32_t m : mGroupMembers_)
      if (auto u = AllUsers::getUser(m)) names += u->nickname() + ",";
  });
  for (int k = 1; k <= n; ++k) {
    auto picture = std::make_shared<ui::ImageView>(ui::Rect(step * k - s / 2, y, s, s));
    picture->setShadow({0.3, {0, 2}, 3});
    picture->setImage(ui::ImageResources::named("photo_" + std::to_string(mGroupMembers_[static_cast<size_t>(k - 1)])));
    members_->addSubview(picture);
  }
  setTitle(names);
  ui::Rect f = members_->frame();
  members_->setFrame(ui::Rect(f.x(), f.y(), f.width(), isUsingPad_ ? 120 : 80));
  members_->setHidden(false);
  std::weak_ptr<MsgPageBoard> weak = weakPage();
  // 1.5 s shown; each picture then flips away in 0.3 s, 0.15 s after the previous one started;
  // after the last flip the strip folds in 0.5 s.
  constexpr int kShown = 1500, kApart = 150, kFlip = 300, kFold = 500;
  for (int k = 0; k < n; ++k) {
    timers_.push_back(platform::RunLoop::main().postAfter(std::chrono::milliseconds(kShown + kApart * k + kFlip), [weak, k] {
      auto page = weak.lock();
      if (!page || !page->members_) return;
      const auto& pictures = page->members_->subviews();
      if (static_cast<size_t>(k) < pictures.size()) pictures[static_cast<size_t>(k)]->setHidden(true);
    }));
  }
  timers_.push_back(platform::RunLoop::main().postAfter(std::chrono::milliseconds(kShown + kApart * (n - 1) + kFlip + kFold), [weak] {
    if (auto page = weak.lock()) page->stripDown();
  }));
}

void MsgPageBoard::stripDown() {
  ui::Rect f = members_->frame();
  members_->setFrame(ui::Rect(f.x(), f.y(), f.width(), isUsingPad_ ? 40 : 20));
  setTitle(nickName_);
  dropDown_ = false;
}

// ---- the full-screen picture

void MsgPageBoard::showTheDetailPhoto(const std::filesystem::path& file) { XDShowDetailPhoto_.show(file); }

void MsgPageBoard::closeDetailPhoto() { XDShowDetailPhoto_.close(); }
