// A page-test ground over any service sandbox: a fresh application with a window showing a
// navigation controller over an empty root page, closed again (and the main loop drained)
// before the sandbox is torn down.
#pragma once

#include <memory>

#include "service/dq_service.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace page_test {

// |Sandbox| is the fixture the page test stands on (ReceiveTest, DemoServerTest, ...).
template <typename Sandbox>
class PageTest : public Sandbox {
 protected:
  // A phone-sized window; |sizeScreen| also makes the main screen the window's size (put back to
  // the phone's afterwards).
  explicit PageTest(ui::Rect frame = ui::Rect(0, 0, 375, 667), bool sizeScreen = false)
      : frame_(frame), sizeScreen_(sizeScreen) {}

  void SetUp() override {
    Sandbox::SetUp();
    ui::Application::resetForTesting();
    if (sizeScreen_) ui::Screen::main().setBounds(frame_);
    window = std::make_shared<ui::Window>(frame_);
    root = std::make_shared<ui::ViewController>();
    nav = std::make_shared<ui::NavigationController>(root);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    waitForWork();
    window.reset();
    platform::RunLoop::main().runPending();
    if (sizeScreen_) ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
    Sandbox::TearDown();
  }
  // Waits for what the test's pages started in the background, before the window closes.
  virtual void waitForWork() {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
  }
  // Lets the service's workers finish, then the pages take their results.
  void settle() {
    DQService::sharedService().joinWorkers();
    driver.settle();
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;

 private:
  ui::Rect frame_;
  bool sizeScreen_;
};

}  // namespace page_test
