#include "messaging/recent_pad_view_controller.h"

#include <chrono>

#include "messaging/msg_page_board.h"
#include "messaging/recent_pad_cells.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/db_manager.h"

namespace {
constexpr const char* kPadTag = "RecentPad";
}  // namespace

void RecentPadViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setTitle("Recents");
  auto v = view();
  table_ = std::make_shared<ui::TableView>(v->bounds());
  table_->setAccessibilityIdentifier("recentTable");
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->setBackgroundColor(ui::Color::rgb(0.973, 0.984, 0.98));
  table_->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
  v->addSubview(table_);
  wait_ = false;
  recents_.clear();
  loadRecentMessages();
  // A message deleted on the chat page beside: its conversation's row shows the one now last.
  auto& center = platform::NotificationCenter::defaultCenter();
  deletedObserver_ = platform::ScopedObserver(
      center, center.addObserver(MsgPageBoard::kMsgDeletedNotification,
                                 [this, alive = std::weak_ptr<bool>(alive_)](const platform::Notification&) {
                                   platform::RunLoop::main().post([this, alive] {
                                     if (!alive.expired()) reloadRecent();
                                   });
                                 }));
}

RecentPadViewController::~RecentPadViewController() {
  if (DQService::exists() && DQService::sharedService().uiDelegate() == this) DQService::sharedService().setUIDelegate(nullptr);
}

void RecentPadViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (DQService::exists()) DQService::sharedService().setUIDelegate(this);
  reloadRecent();
}

void RecentPadViewController::reloadRecent() {
  ++reloads;
  // The badges are the users' unread counts, which the service reads with its users (as for the
  // phone's conversations page); it then asks its page delegate to reload.
  if (DQService::exists()) DQService::sharedService().reloadZunaUsers();
  reloadData();
}

void RecentPadViewController::reloadData() {
  loadRecentMessages();
  if (table_) table_->reloadData();
}

void RecentPadViewController::loadRecentMessages() {
  recents_.clear();
  for (const auto& row : DBManager::sharedService().msgDB_fetchRecents()) {
    DQMsg m = dqmsg::fromRecord(row);
    if (m.idx == 0) continue;
    // A newest message without content stays stored: its row shows an empty summary.
    m.content = row.content;
    recents_.push_back(std::move(m));
  }
}

int RecentPadViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(recents_.size());
}

ui::TableViewCellPtr RecentPadViewController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<RecentCell>(t.dequeueReusableCellWithIdentifier("recent"));
  if (!cell) cell = std::make_shared<RecentCell>(ui::TableViewCellStyle::Default, "recent");
  if (p.row >= 0 && p.row < static_cast<int>(recents_.size())) cell->fill(recents_[static_cast<size_t>(p.row)]);
  return cell;
}

ui::ViewPtr RecentPadViewController::tableViewViewForHeaderInSection(ui::TableView&, int) {
  auto header = std::make_shared<ui::View>(ui::Rect(0, 0, 320, kHeaderHeight));
  header->setBackgroundColor(ui::Color::rgb(0.863, 0.89, 0.89));
  auto label = std::make_shared<ui::Label>(ui::Rect(0, 5, 320, 20));
  label->setAccessibilityIdentifier("recentPad.header");
  label->setBackgroundColor(ui::Color::clear());
  label->setText("Recent Activity (" + std::to_string(recents_.size()) + ")");
  label->setFont(ui::Font{"Arial", 17, false});
  label->setTextColor(ui::Color::rgb(0.329, 0.329, 0.333));
  label->setTextAlignment(ui::TextAlignment::Center);
  header->addSubview(label);
  return header;
}

void RecentPadViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, false);
  if (auto cell = std::dynamic_pointer_cast<RecentCell>(t.cellForRowAtIndexPath(p))) cell->setBadgeNumber(0);
  if (wait_ || p.row < 0 || p.row >= static_cast<int>(recents_.size())) return;
  wait_ = true;
  luanchMsgPage(recents_[static_cast<size_t>(p.row)].idx);
  platform::RunLoop::main().postAfter(std::chrono::seconds(1), [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) wait_ = false;
  });
}

void RecentPadViewController::luanchMsgPage(int32_t idx) {
  ZLOGI(kPadTag) << "chat " << idx << " opens in the right-hand column";
  // The program's chat opener puts a new chat page on the right-hand column's root.
  DQService::sharedService().launchMsgPage(idx, true);
}
