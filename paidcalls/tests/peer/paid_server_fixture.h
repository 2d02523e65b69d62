// The paid-call pages' peer-test ground: the development HTTP API on loopback, the demo account
// signed in (index 1001, United States), a phone screen and a window to show a page in.
#pragma once

#include <gtest/gtest.h>

#include "service/tests/peer/demo_server_fixture.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

class PaidServerTest : public service_test::DemoServerTest {
 protected:
  void SetUp() override {
    DemoServerTest::SetUp();
    ui::Application::resetForTesting();
    DQTelephony::setIsPhone(true);
  }
  void TearDown() override {
    window.reset();
    ui::Application::resetForTesting();
    DemoServerTest::TearDown();
  }
  // The requests the server received for |path|, in order.
  std::vector<devserver::OnAirRequest> requestsTo(const std::string& path) {
    std::vector<devserver::OnAirRequest> out;
    for (auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  void show(std::shared_ptr<ui::ViewController> root) {
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->setRootViewController(std::make_shared<ui::NavigationController>(std::move(root)));
    window->makeKeyAndVisible();
    driver.settle();
  }

  std::shared_ptr<ui::Window> window;
  ui::Driver driver;
};
