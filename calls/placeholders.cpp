// Placeholders of call control and the call screen.
#include "calls/placeholders.h"

#include "platform/log.h"
#include "platform/threads.h"

#include <mutex>
#include "ui/window.h"

namespace {
std::mutex responderMu;
std::function<void(int32_t)>& responder() {
  static std::function<void(int32_t)> r;
  return r;
}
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

DQCall& DQCall::instance() {
  static DQCall call;
  return call;
}

void DQCall::startService(int mode) {
  if (TovoManager::instance().mVoipType != mode && callEngine().core()) TovoManager::instance().destroyLibtovovoip();
  TovoManager::instance().mVoipType = mode;
  hangingUp_.store(false);
  ZLOGI("call") << "startService mode " << mode;
  callEngine().start(mode);
  TovoManager::instance().setUseVideoCall(false);
  TovoManager::instance().setCallDelegate(this);
}

void DQCall::displayStatus(const std::string& text) { ZLOGI("call") << text; }

bool DQCall::isInCall() const { return callEngine().currentCall() != nullptr; }

int DQCall::acceptCurrentCall() {
  tovoCall* call = callEngine().currentCall();
  if (!call) return -1;
  return callEngine().acceptCall(call);
}

void DQCall::sendCallResponse(int32_t caller) {
  std::function<void(int32_t)> r;
  {
    std::lock_guard lock(responderMu);
    r = responder();
  }
  if (!r) {
    ZLOGW("call") << "no call responder installed; 720 to " << caller << " not sent";
    return;
  }
  platform::TrackedThreads::spawn("sendCallResponse", [r, caller](std::stop_token) { r(caller); });
}

void DQCall::setCallResponder(std::function<void(int32_t caller)> r) {
  std::lock_guard lock(responderMu);
  responder() = std::move(r);
}

DQCallingBoard::DQCallingBoard() { ++liveBoards; }
DQCallingBoard::~DQCallingBoard() { --liveBoards; }

bool DQCallingBoard::viewLoaded() { return liveBoards > 0; }
std::shared_ptr<DQCallingBoard> DQCallingBoard::getCallingBoard() { return currentBoard().lock(); }

void DQCallingBoard::viewDidLoad() {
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
  if (TovoManager::instanceExists()) TovoManager::instance().destroyLibtovovoip();
}

void DQCallingBoard::setDismissHandler(std::function<void()> handler) { dismissHandler() = std::move(handler); }

void DQCallingBoard::endCalling() {
  if (ended_) return;
  ended_ = true;
  auto keep = self();
  if (auto& dismiss = dismissHandler()) dismiss();
}
