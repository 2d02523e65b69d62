// A phone-sized window with a navigation stack over the receive sandbox, for the tests of pages
// that are pushed (pickers, boards).
#pragma once

#include "platform/device.h"
#include "platform/threads.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace contacts_test {

// Gives a test a phone-sized key window whose navigation stack starts with an empty root page, so
// a page can be pushed and its closing seen by root being on top again. The device state is
// global: it is saved before it is set to phone, and put back at the end.
class PhonePageTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    saved = platform::Device::state();
    platform::Device::setState(platform::Device::phone());
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    root = std::make_shared<ui::ViewController>();
    nav = std::make_shared<ui::NavigationController>(root);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    GRAlertView::CheckLastAlertView();
    // Threads and service workers end before the window goes, then the main loop runs what they
    // left behind, all before the sandbox is taken down.
    platform::TrackedThreads::joinAll();
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    platform::RunLoop::main().runPending();
    platform::Device::setState(saved);
    ReceiveTest::TearDown();
  }

  platform::Device::State saved;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

}  // namespace contacts_test
