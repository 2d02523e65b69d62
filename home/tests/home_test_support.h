// A sandbox for the home pages' tests: the service's store and settings, a window with a
// navigation controller, and the pages' channel hooks recording what they send.
#pragma once

#include <string>
#include <vector>

#include "home/home_links.h"
#include "service/tests/receive_test_support.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace home_test {

class HomeTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    // No server unless a test names one.
    useHosts("127.0.0.1:1", "127.0.0.1:1", "home.status.url = http://127.0.0.1:1\nhome.switch.url = http://127.0.0.1:1\n");
    HomeLinks links;
    links.send200 = [this](int32_t peer, const std::string& text) {
      sent.push_back("200 " + std::to_string(peer) + " " + text);
    };
    links.isLogged = [this] { return loggedIn; };
    links.send800 = [this](int32_t peer, int32_t msgId, const nlohmann::json& json) {
      sent.push_back("800 " + std::to_string(peer) + " " + std::to_string(msgId) + " " + json.dump());
    };
    HomeLinks::set(links);
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
  }
  void TearDown() override {
    HomeLinks::set({});
    window.reset();
    nav.reset();
    platform::RunLoop::main().runPending();
    ui::Application::resetForTesting();
    ReceiveTest::TearDown();
  }
  template <typename Page>
  std::shared_ptr<Page> push(std::shared_ptr<Page> page) {
    nav->pushViewController(page, false);
    driver.settle();
    return page;
  }
  // The message of the alert presented over the pages, or "" when none.
  std::string alertMessage() {
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(nav->presentedViewController());
    return alert ? alert->message().value_or("") : "";
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
  std::vector<std::string> sent;
  bool loggedIn = true;
};

}  // namespace home_test
