// The set-up every call-screen test shares: the call fixture on a phone, the screen's singletons
// fresh, the engine bridge's hooks answering as a quiet foreground program (no texts go out, no
// one else calls), the screen shown in a window as the application delegate shows it, and its
// dismissal as the delegate's (the window goes, then both teardown steps). A test adds its users
// and the screen's own hooks.
#pragma once

#include <memory>

#include "calls/calling_board.h"
#include "calls/dq_call.h"
#include "calls/tests/call_fixture.h"
#include "platform/device.h"
#include "platform/threads.h"
#include "service/sound_manager.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/window.h"

namespace calltest {

class CallScreenBase : public CallFixture {
 public:  // the cases' steps reach the fixture
  std::shared_ptr<ui::Window> window;
  ui::Driver driver;
  std::shared_ptr<DQCallingBoard> board;
  int dismissed = 0;

  void SetUp() override {
    CallFixture::SetUp();
    platform::Device::setState(platform::Device::phone());
    ui::Application::resetForTesting();
    AllUsers::resetForTesting();
    DQCall::resetForTesting();
    DQCallingBoard::resetForTesting();
    SoundManager::resetForTesting();
    DQCallingBoard::setDismissHandler([this] {
      ++dismissed;
      auto b = board;
      if (window) window->setRootViewController(nullptr);
      if (b) {
        b->prepareToDestoryCallingBoard();
        b->destroyCallingBoard();
      }
    });
  }

  // The engine bridge's hooks of a foreground program on a network of type 3: every screen it
  // launches is shown, nothing goes out, the callee is never ready, no other call is in the way,
  // the history row is 41 and the microphone is granted.
  DQCallHooks quietCallHooks() {
    DQCallHooks h;
    h.launchCallingBoard = [this](std::shared_ptr<DQCallingBoard> b) { present(b); };
    h.applicationInactive = [] { return false; };
    h.sendCallTerminate = [] {};
    h.enterStreamsRunning = [] {};
    h.clearIncomingRinging = [] {};
    h.cancelLocalNotifications = [] {};
    h.netType = [] { return 3; };
    h.send700 = [](int32_t) {};
    h.send150 = [](int32_t) {};
    h.calleeReady = [] { return false; };
    h.endConflictingCall = [] { return false; };
    h.remoteSipServer = [] { return std::string(); };
    h.insertHistory = [](const std::string&) { return int64_t(41); };
    h.askMicrophone = [](std::function<void(bool)> answer) { answer(true); };
    return h;
  }

  // A test that resets hooks of its own does so first (after the worker threads are joined).
  void TearDown() override {
    platform::TrackedThreads::joinAll();
    DQCallingBoard::setDismissHandler(nullptr);
    DQCallingBoard::setHooks({});
    board.reset();
    window.reset();
    platform::RunLoop::main().runPending();
    DQCallingBoard::resetForTesting();
    DQCall::resetForTesting();
    SoundManager::resetForTesting();
    AllUsers::resetForTesting();
    platform::Device::setState(platform::Device::phone());
    CallFixture::TearDown();
  }

  void present(std::shared_ptr<DQCallingBoard> b) {
    board = b;
    const auto size = platform::Device::bounds();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, size.width, size.height));
    window->setRootViewController(b);
    window->makeKeyAndVisible();
    driver.settle();
  }
};

}  // namespace calltest
