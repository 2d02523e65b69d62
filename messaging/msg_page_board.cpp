// The chat page's rows of what it sends (its sending road is ChatSendingRoad's).
#include "messaging/msg_page_board.h"

#include <algorithm>

#include "messaging/bubble_page.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "store/db_manager.h"

namespace {

std::string kindName(int32_t kind) {
  switch (kind) {
    case 0: return "text";
    case 1: return "voice";
    case 2: return "picture";
    case 8: return "file";
    default: return "kind " + std::to_string(kind);
  }
}

}  // namespace

MsgPageBoard::MsgPageBoard() = default;
MsgPageBoard::~MsgPageBoard() {
  if (auto viewer = photoViewer_.lock()) viewer->setDelegate(nullptr);
  if (wt_) wt_->setDelegate(nullptr);
  if (overlayWindow_) overlayWindow_->setHidden(true);
  for (auto& t : timers_)
    if (t) t->cancel();
  if (faceToolBar_) {
    faceToolBar_->delegate = nullptr;
    if (auto menu = faceToolBar_->toolMenuView()) menu->delegate = nullptr;
  }
}

// ---- the camera picture's preview

void MsgPageBoard::openPreview(const std::string& name) {
  if (auto old = photoViewer_.lock()) old->setDelegate(nullptr);
  photoViewer_.reset();
  previewInViewer_ = false;
  auto* nav = navigationController();
  if (!nav) return;  // a page shown without navigation keeps the preview's answers only
  auto viewer = DQFileViewer::initViewWithOptions(false);
  viewer->setFilePath((platform::Paths::documents() / name).string());
  viewer->setEditPhoto(true);
  viewer->setDelegate(this);
  photoViewer_ = viewer;
  previewInViewer_ = true;
  nav->pushViewController(viewer, true);
}

std::shared_ptr<DQFileViewer> MsgPageBoard::photoViewer() const {
  auto viewer = photoViewer_.lock();
  auto* nav = viewer ? viewer->navigationController() : nullptr;
  if (!nav) return nullptr;
  const auto stack = nav->viewControllers();
  return std::find(stack.begin(), stack.end(), viewer) != stack.end() ? viewer : nullptr;
}

bool MsgPageBoard::previewOpen() const {
  return ChatSendingRoad::previewOpen() && (!previewInViewer_ || photoViewer() != nullptr);
}

void MsgPageBoard::zhijieSendPhoto() { ChatSendingRoad::zhijieSendPhoto(); }
void MsgPageBoard::jianjieSendPhoto(const nlohmann::json& dic) { ChatSendingRoad::jianjieSendPhoto(dic); }

void MsgPageBoard::setCurrentUserIdx(int32_t idx) {
  currentUserIdx_ = idx;
  mGroupID_ = dqmsg::groupIdOf(idx);
}

// ---- what the page shows

void MsgPageBoard::messageStored(const DQMsg& m) {
  bubbleData_.push_back(m);
  reloadRows();
}

std::vector<std::string> MsgPageBoard::lines() const {
  std::vector<std::string> out;
  for (const auto& m : bubbleData_) {
    const char* state = m.status == 0 ? "pending" : m.status == 1 ? "delivered" : "failed";
    out.push_back(std::string(m.type == 2 ? "me" : "them") + " [" + kindName(m.attachment) + "] " +
                  m.content.value_or("") + " (" + state + ")");
  }
  return out;
}

void MsgPageBoard::refreshStates() {
  if (bubbleData_.empty()) return;
  const auto rows = DBManager::sharedService().msgDB_fetchAllWithLimit(currentUserIdx_, 0);
  for (auto& m : bubbleData_) {
    for (const auto& r : rows) {
      if (r._id.value_or(0) == m._id) {
        const DQMsg stored = dqmsg::fromRecord(r);
        m.status = stored.status;
        m.content = stored.content;
        m.date = stored.date;
        break;
      }
    }
  }
  reloadRows();
}

void MsgPageBoard::reloadRows() {
  if (!isViewLoaded()) return;
  auto v = view();
  if (!bubbles_) {
    const ui::Rect b = v->bounds();
    bubbles_ = std::make_unique<BubbleRows>(*v, ui::Rect(0, 140, b.width(), std::max(0.0, b.height() - 140)),
                                            platform::Device::isTablet());
  }
  bubbles_->setMessages(bubbleData_);
}
