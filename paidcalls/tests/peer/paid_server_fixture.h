// The paid-call pages' peer-test ground: the development HTTP API on loopback, the demo account
// signed in (index 1001, United States), a phone screen and a window to show a page in.
#pragma once

#include <gtest/gtest.h>

#include "devserver/http/onair_server_process.h"
#include "service/tests/service_test_support.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

class PaidServerTest : public service_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    useHosts(server.httpHost(), server.httpsHost());
    server.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "demo"}, {"password", "pw-demo-1"}, {"nickname", "Demo"}}}));
    Preference::writeIntWithVal("myIDX", 1001);
    Preference::writeStringWithVal("myUsername", std::string("demo"));
    Preference::writeStringWithVal("myPassword", std::string("pw-demo-1"));
    Preference::writeStringWithVal("iso", std::string("us"));
    ui::Application::resetForTesting();
    DQTelephony::setIsPhone(true);
  }
  void TearDown() override {
    window.reset();
    ui::Application::resetForTesting();
    ServiceTest::TearDown();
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

  devserver::OnAirServerProcess server;
  std::shared_ptr<ui::Window> window;
  ui::Driver driver;
};
