// Placeholders of call control and the call screen.
#include "calls/placeholders.h"

#include "platform/log.h"
#include "platform/threads.h"

#include <mutex>
#include "ui/window.h"

namespace {
// Weak, so this pointer does not keep a closed screen alive; getCallingBoard then returns null.
std::weak_ptr<DQCallingBoard>& currentBoard() {
  static std::weak_ptr<DQCallingBoard> b;
  return b;
}
int liveBoards = 0;
std::function<void()>& dismissHandler() {
  static std::function<void()> h;
  return h;
}
}  // namespace

DQCallingBoard::DQCallingBoard() { ++liveBoards; }
DQCallingBoard::~DQCallingBoard() { --liveBoards; }

// Counts living objects: true from a board's construction, even before viewDidLoad has run.
bool DQCallingBoard::viewLoaded() { return liveBoards > 0; }
std::shared_ptr<DQCallingBoard> DQCallingBoard::getCallingBoard() { return currentBoard().lock(); }

void DQCallingBoard::viewDidLoad() {
  // The board that loaded last becomes the current one; until its view loads, getCallingBoard does
  // not return it.
  currentBoard() = std::static_pointer_cast<DQCallingBoard>(shared_from_this());
  auto v = view();
  v->setBackgroundColor(ui::Color::black());
  setTitle("Call");
  auto name = std::make_shared<ui::Label>(ui::Rect(20, 120, v->bounds().width() - 40, 40));
  name->setText(displayName_.empty() ? phoneNumber_ : displayName_);
  name->setTextColor(ui::Color::white());
  name->setTextAlignment(ui::TextAlignment::Center);
  v->addSubview(name);
  if (!noControls_) {
    auto hangUp = std::make_shared<ui::Button>(ui::Rect(v->bounds().width() / 2 - 40, v->bounds().height() - 140, 80, 80));
    hangUp->setTitle("Hang up");
    hangUp->setAccessibilityIdentifier("hangUp");
    // A strong capture would make a cycle from board to view to button and back, and the board
    // would never be freed.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    hangUp->addTarget(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
      if (auto self = std::static_pointer_cast<DQCallingBoard>(weak.lock())) self->endCalling();
    });
    v->addSubview(hangUp);
  }
}

void DQCallingBoard::prepareToDestoryCallingBoard() { ZLOGI("call") << "call screen prepares its teardown"; }

void DQCallingBoard::destroyCallingBoard() {
  ++teardowns_;
  // Asks first, so that a teardown does not bring a manager into being.
  if (TovoManager::instanceExists()) TovoManager::instance().destroyLibtovovoip();
}

// One handler serves all boards, and a new one replaces the last.
void DQCallingBoard::setDismissHandler(std::function<void()> handler) { dismissHandler() = std::move(handler); }

void DQCallingBoard::endCalling() {
  // Repeated hang-ups dismiss the board once.
  if (ended_) return;
  ended_ = true;
  // The handler may drop the last outside reference to this board, so one is held until it
  // returns.
  auto keep = self();
  if (auto& dismiss = dismissHandler()) dismiss();
}
