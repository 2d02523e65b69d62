// The fixture of the account tests that talk to the development HTTP API server (a real process
// on loopback, HTTPS with the test CA): a manual clock, a fresh main loop, a home folder of the
// test's own, fresh settings, the server's hosts in the configuration, and a window with a driver.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "account/google_sign_in.h"
#include "account/tests/account_test_support.h"
#include "devserver/http/client_hosts.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/network_state.h"

class AccountServerTest : public ::testing::Test, protected AccountSandbox {
 protected:
  // |homeName|: the home folder's name before the process id; |extraConfig|: settings written after
  // the server's hosts ("key = value\n" lines).
  explicit AccountServerTest(std::string homeName, std::string extraConfig = "")
      : homeName_(std::move(homeName)), extraConfig_(std::move(extraConfig)) {}

  void SetUp() override {
    enter(homeName_ + "-" + std::to_string(::getpid()));
    platform::Log::setCaptureForTesting(&logText);
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    configureHosts(extraConfig_);
  }
  void TearDown() override {
    if (serviceHooked_) {
      DQService::resetForTesting();
      DQService::setHooks({});
    }
    window.reset();
    ui::Application::resetForTesting();
    platform::Log::setCaptureForTesting(nullptr);
    HttpTool::setOptions({});
    platform::Config::setCurrent(nullptr);
    platform::Device::setState(platform::Device::phone());
    leave();
  }

  // A configuration of the server's hosts followed by |extra|.
  void configureHosts(const std::string& extra) {
    devserver::useApiHosts(server.httpHost(), server.httpsHost(), extra);
  }
  // The service's hooks with an instant sleep (the service is reset at the end).
  void hookService(DQServiceHooks h = {}) {
    h.sleep = [](std::stop_token, double) {};
    DQService::setHooks(h);
    serviceHooked_ = true;
  }
  // Shows |root| as the root of a key window of |frame|.
  void showRoot(std::shared_ptr<ui::ViewController> root, ui::Rect frame) {
    window = std::make_shared<ui::Window>(frame);
    window->setRootViewController(std::move(root));
    window->makeKeyAndVisible();
    driver.settle();
  }
  // Runs a sign-up's exchange through its three rounds: every request answered, then the 1.5 s
  // pause before the next step passed on the manual clock.
  void runSignUpFlow(GoogleSignUpFlow& flow) {
    auto& loop = platform::RunLoop::main();
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(loop.runUntil([&] { return flow.answered() == flow.steps(); }, std::chrono::seconds(30)));
      loop.advance(std::chrono::milliseconds(1500));
      loop.runPending();
    }
  }
  size_t requestsTo(const std::string& script) {
    size_t n = 0;
    for (auto& r : server.requests())
      if (r.path == "/onair/" + script) ++n;
    return n;
  }
  // The message of the popup showing now; "" when none shows.
  std::string popup() {
    auto a = GRAlertView::current();
    return a && a->showing() ? a->message() : std::string();
  }

  devserver::OnAirServerProcess server;
  std::string logText;
  std::shared_ptr<ui::Window> window;
  ui::Driver driver;

 private:
  std::string homeName_;
  std::string extraConfig_;
  bool serviceHooked_ = false;
};
