#include "messaging/xd_msg_page_view_controller.h"

#include <chrono>
#include <cstdio>

#include "messaging/msg_page_board.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/users.h"
#include "ui/controls.h"
#include "ui/image_resources.h"
#include "ui/shared_alerts.h"

namespace {

constexpr const char* kXdPageTag = "xdmsgpage";

bool endsWithOneOf(const std::string& s, std::initializer_list<const char*> ends) {
  for (std::string_view e : ends)
    if (s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0) return true;
  return false;
}

std::filesystem::path documentsPath(const DQMsg& m) {
  return platform::Paths::documents() / m.attachPath.value_or("");
}

}  // namespace

XDMsgPageViewController::~XDMsgPageViewController() = default;

ui::ViewControllerPtr XDMsgPageViewController::fromWords(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty() || args[0].size() > 9 ||
      args[0].find_first_not_of("0123456789") != std::string::npos)
    return nullptr;
  auto page = std::make_shared<XDMsgPageViewController>();
  page->setCurrentUserIdx(std::stoi(args[0]));
  return page;
}

void XDMsgPageViewController::getData() {
  auto user = DQLock::withUsers([&] { return AllUsers::getUser(currentUserIdx_); });
  if (!user) {
    user = DBManager::sharedService().evdbm_getZunaUser(currentUserIdx_);
    isDeleted_ = true;
  }
  mGroupID_ = user ? user->groupId() : 0;
  nickName_ = user ? user->nickname() : std::string();
  status_ = user ? user->status() : 0;
  maxAmount_ = kFirstAmount;
}

void XDMsgPageViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  getData();
  loadMessages();
  setupLeftButton();
  if (!isDeleted_) setupRightButton();
  ZLOGI(kXdPageTag) << "msgboard view did load";
  auto v = view();
  v->setBackgroundColor(ui::Color::white());
  tableview_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, v->bounds().size.width, v->bounds().size.height - 109));
  tableview_->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
  tableview_->setDataSource(this);
  tableview_->setDelegate(this);
  v->addSubview(tableview_);
  // The title view: the name, and the presence of a person other than support and news.
  presence_ = mGroupID_ == 0 && currentUserIdx_ != 2 && currentUserIdx_ != 4 ? MsgPageBoard::checkStatus(status_) : "";
  auto title = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 40));
  for (const auto& [text, top, height, size] :
       {std::tuple{nickName_, 0.0, 40.0 * 2 / 3, 16.0}, std::tuple{presence_, 40.0 * 2 / 3, 40.0 / 3, 12.0}}) {
    auto label = std::make_shared<ui::Label>(ui::Rect(0, top, 100, height));
    label->setText(text);
    label->setFont(ui::Font::systemFont(size));
    label->setTextAlignment(ui::TextAlignment::Center);
    title->addSubview(label);
  }
  navigationItem().setTitleView(title);
  reloadTable();
}

void XDMsgPageViewController::loadMessages() {
  tableViewData_.clear();
  photos_.clear();
  const auto rows = DBManager::sharedService().msgDB_fetchAllWithLimit(currentUserIdx_, maxAmount_);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) tableViewData_.push_back(dqmsg::fromRecord(*it));
  dqmsg::computeTimeFlags(tableViewData_);
  for (const auto& m : tableViewData_) {
    if (m.attachment != dqmsg::kPicture || !m.attachPath || m.attachPath->empty()) continue;
    const auto path = documentsPath(m);
    photos_.push_back({ui::ImageResources::fromFile(path), path});
  }
  ZLOGI(kXdPageTag) << tableViewData_.size() << " messages loaded";
}

void XDMsgPageViewController::reloadRecents() {
  maxAmount_ += kPullAmount;
  loadMessages();
  reloadTable();
}

void XDMsgPageViewController::pullToRefresh() {
  platform::RunLoop::main().postAfter(std::chrono::seconds(1), [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) reloadRecents();
  });
}

void XDMsgPageViewController::reloadTable() {
  heights_.clear();
  if (tableview_) tableview_->reloadData();
}

std::string XDMsgPageViewController::backTitle() const {
  const std::string back = ui::localizedText("Back");
  if (judgeCount_ == 0) return back;
  return back + "(" + std::to_string(judgeCount_) + ")";
}

void XDMsgPageViewController::setupLeftButton() {
  DQLock::withUsers([&] {
    unreadMessageCount_ = 0;
    currentUnreadCount_ = 0;
    for (const auto& u : AllUsers::getList()) {
      unreadMessageCount_ += u->unread();
      if (u->idx() == currentUserIdx_) currentUnreadCount_ = u->unread();
    }
  });
  judgeCount_ = unreadMessageCount_ - currentUnreadCount_;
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
    int32_t idx = 0;
    if (n.userInfo.is_object() && n.userInfo.contains("idx")) {
      const auto& v = n.userInfo["idx"];
      if (v.is_number_integer()) idx = v.get<int32_t>();
      if (v.is_string()) idx = std::atoi(v.get<std::string>().c_str());
    }
    platform::RunLoop::main().post([this, rebuild, alive, idx] {
      if (alive.expired()) return;
      if (idx != currentUserIdx_) ++judgeCount_;
      rebuild();
    });
  }));
}

void XDMsgPageViewController::setupRightButton() {
  auto item = [](const std::string& picture) {
    return std::make_shared<ui::BarButtonItem>(ui::ImageResources::named(picture), ui::BarButtonItem::Style::Plain,
                                               [](ui::BarButtonItem&) {});
  };
  if (mGroupID_ > 0)
    navigationItem().setRightBarButtonItems({item("users_pressed")});
  else
    navigationItem().setRightBarButtonItems({item("timeline.png"), item("users_pressed")});
}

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
    case TapAction::Movie: ZLOGI(kXdPageTag) << "点击的消息类型文件-mp4"; break;
    case TapAction::PlayVoice:
      if (DQService::exists()) DQService::sharedService().playVoiceMsg(m);
      break;
    case TapAction::Unknown: ZLOGI(kXdPageTag) << "我已不知道你是什么"; break;
    default: break;
  }
}

void XDMsgPageViewController::linkTapped(const std::string& text, int kind) {
  if (kind == XDMsgPageTableViewCell::kWebAddress) openedWebPage_ = text;
}

int XDMsgPageViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(tableViewData_.size());
}

ui::TableViewCellPtr XDMsgPageViewController::tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  auto cell = std::make_shared<XDMsgPageTableViewCell>();
  if (p.row < 0 || p.row >= static_cast<int>(tableViewData_.size())) return cell;
  cell->setDelegate(std::shared_ptr<XDMsgPageCellDelegate>(std::static_pointer_cast<XDMsgPageViewController>(shared_from_this()),
                                                           this));
  cell->didSelectLinkTextOperationBlock = [this, alive = std::weak_ptr<bool>(alive_)](const std::string& text, int kind) {
    if (!alive.expired()) linkTapped(text, kind);
  };
  cell->setMsgModel(tableViewData_[static_cast<size_t>(p.row)], view()->bounds().size.width);
  return cell;
}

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

void XDMsgPageViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.row >= 0 && p.row < static_cast<int>(tableViewData_.size()))
    ZLOGI(kXdPageTag) << tableViewData_[static_cast<size_t>(p.row)].attachPath.value_or("");
}
