// The interim call screen.
#include "calls/calling_board.h"

#include "platform/log.h"
#include "platform/run_loop.h"
#include "service/sound_manager.h"
#include "store/users.h"

#include <mutex>
#include "ui/window.h"

namespace {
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

bool DQCallingBoard::viewLoaded() { return liveBoards > 0; }
std::shared_ptr<DQCallingBoard> DQCallingBoard::getCallingBoard() { return currentBoard().lock(); }

void DQCallingBoard::viewDidLoad() {
  currentBoard() = std::static_pointer_cast<DQCallingBoard>(shared_from_this());
  auto v = view();
  v->setBackgroundColor(ui::Color::black());
  setTitle("Call");
  const double w = v->bounds().width(), h = v->bounds().height();
  std::string name = displayName_;
  if (name.empty() && currentIdx_ != 0) {
    auto user = DQLock::withUsers([this] { return AllUsers::getUser(currentIdx_); });
    if (user) name = user->nickname();
  }
  if (name.empty()) name = phoneNumber_;
  auto nameLabel = std::make_shared<ui::Label>(ui::Rect(20, 120, w - 40, 40));
  nameLabel->setText(name);
  nameLabel->setTextColor(ui::Color::white());
  nameLabel->setTextAlignment(ui::TextAlignment::Center);
  nameLabel->setAccessibilityIdentifier("peerName");
  v->addSubview(nameLabel);
  statusLabel_ = std::make_shared<ui::Label>(ui::Rect(20, 170, w - 40, 30));
  statusLabel_->setTextColor(ui::Color::white());
  statusLabel_->setTextAlignment(ui::TextAlignment::Center);
  statusLabel_->setAccessibilityIdentifier("callStatus");
  v->addSubview(statusLabel_);
  setStatus(direction_ == 1 ? "Incoming call" : "Calling...");

  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto button = [&](const std::string& title, const std::string& id, double x, void (DQCallingBoard::*action)()) {
    auto b = std::make_shared<ui::Button>(ui::Rect(x, h - 140, 80, 80));
    b->setTitle(title);
    b->setAccessibilityIdentifier(id);
    b->addTarget(ui::ControlEvent::TouchUpInside, [weak, action](ui::Control&) {
      if (auto self = std::static_pointer_cast<DQCallingBoard>(weak.lock())) ((*self).*action)();
    });
    v->addSubview(b);
    return b;
  };
  answerButton_ = button("Answer", "answer", w / 4 - 40, &DQCallingBoard::answer);
  endButton_ = button("End", "end", 3 * w / 4 - 40, &DQCallingBoard::end);
  layoutButtons();
  // The screen follows the call while it is up.
  if (TovoManager::instanceExists()) TovoManager::instance().setCallDelegate(this);
}

void DQCallingBoard::layoutButtons() {
  if (!answerButton_) return;
  answerButton_->setHidden(noControls_ || direction_ != 1 || answered_);
  endButton_->setHidden(noControls_);
}

void DQCallingBoard::setStatus(std::string text) {
  status_ = std::move(text);
  if (statusLabel_) statusLabel_->setText(status_);
}

void DQCallingBoard::answer() {
  if (answered_ || ended_) return;
  answered_ = true;
  SoundManager::stopPlayEverything();
  // A screen the call request opened may be answered before the engine has the call: it is
  // taken when it comes.
  if (DQCall::instance().isInCall()) DQCall::instance().acceptCall();
  setStatus("Connecting...");
  layoutButtons();
}

void DQCallingBoard::end() {
  if (ended_) return;
  SoundManager::stopPlayEverything();
  DQCall::instance().terminateCall();
  DQCall::instance().sendTCPTerminateSignal();
  endCalling();
}

void DQCallingBoard::incomingCallReceived(const std::string& peer) {
  // The engine knows the call now: the controls of a screen opened from a notification show.
  ZLOGI("call") << peer << " is calling you";
  noControls_ = false;
  layoutButtons();
  if (answered_ && !ended_) DQCall::instance().acceptCall();
}

void DQCallingBoard::kernelMessageForUserWithMessage(int state, const std::string& peer, const std::string& message) {
  switch (state) {
    case 2:
      setStatus("Calling...");
      break;
    case 6:
    case 7:
      SoundManager::stopPlayEverything();
      DQCall::instance().enterStreamsRunning();
      setStatus("Connected");
      break;
    case 12:
    case 13: {
      setStatus("Call ended");
      SoundManager::stopPlayEverything();
      // A call that ends unanswered in the background is still a missed call.
      DQCall::instance().kernelMessageForUserWithMessage(state, peer, message);
      platform::RunLoop::main().post([weak = weak_from_this()] {
        if (auto self = std::static_pointer_cast<DQCallingBoard>(weak.lock())) self->endCalling();
      });
      break;
    }
    default:
      break;
  }
}

void DQCallingBoard::displayStatus(const std::string& text) { ZLOGI("call") << text; }

void DQCallingBoard::prepareToDestoryCallingBoard() { ZLOGI("call") << "call screen prepares its teardown"; }

void DQCallingBoard::destroyCallingBoard() {
  ++teardowns_;
  if (TovoManager::instanceExists()) TovoManager::instance().destroyLibtovovoip();
}

void DQCallingBoard::setDismissHandler(std::function<void()> handler) { dismissHandler() = std::move(handler); }

void DQCallingBoard::endCalling() {
  if (ended_) return;
  ended_ = true;
  // The controller takes the bridge's reports again once the screen's call is over.
  if (TovoManager::instanceExists() && TovoManager::instance().callDelegate() == this) {
    TovoManager::instance().setCallDelegate(&DQCall::instance());
  }
  auto keep = self();
  if (auto& dismiss = dismissHandler()) dismiss();
}
