// Shared fixture of the delegate's tests: a manual clock, a fresh application and settings, a
// recording channel and a temporary sandbox.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/app_delegate_channel.h"
#include "app/app_delegate_settings.h"
#include "app/app_services.h"
#include "calls/calling_board.h"
#include "channel/dq_socket.h"
#include "service/dq_service.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/push.h"
#include "platform/run_loop.h"
#include "ui/driver.h"

namespace app_test {

// Records what the delegate asks of the signalling channel.
class RecordingChannel : public AppChannel {
 public:
  bool isLogged() const override { return logged; }
  void setLogged(bool v) override {
    logged = v;
    calls.push_back(v ? "setLogged YES" : "setLogged NO");
  }
  void login() override { calls.push_back("login"); }
  void send800MsgIDDictionary(int32_t peer, int32_t id, const nlohmann::json& d) override {
    calls.push_back("800 " + std::to_string(peer) + " " + std::to_string(id) + " " + d.dump());
  }
  void isBackgroundCallReset() override {
    calls.push_back("isBackgroundCallReset");
    backgroundCall = false;
  }
  bool isBackgroundCall() const override { return backgroundCall; }
  void requestServerMessages() override { calls.push_back("350"); }
  void disconnect() override { calls.push_back("disconnect"); }
  void queryStatus() override { calls.push_back("450"); }
  void setOriginalCaller(int32_t v) override { calls.push_back("originalCaller " + std::to_string(v)); }
  bool logged = false;
  bool backgroundCall = false;
  std::vector<std::string> calls;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    // The process-wide channel runs on the main loop: it goes with the loop it was built on, and
    // the services a test starts are that test's own.
    resetServicesForTesting();
    platform::RunLoop::resetMainForTesting();
    home = std::filesystem::temp_directory_path() /
           ("zuna-app-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    ui::Application::resetForTesting();
    AppSettings::resetForTesting();
    AppSettings::setHostsForTesting("china.example", "world.example", "api.example");
    DQAppDelegate::resetProcessStateForTesting();
    TovoManager::resetForTesting();
    DQService::resetForTesting();
    platform::Push::resetForTesting();
    setAppChannel(&channel);
    platform::Log::setCaptureForTesting(&logText);
  }
  void TearDown() override {
    platform::Log::setCaptureForTesting(nullptr);
    setAppChannel(nullptr);
    delegate.reset();
    // The service's worker runs (the pending sender of an activation) end before the sandbox.
    DQService::resetForTesting();
    ui::Application::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  void launch(const nlohmann::json& options = nlohmann::json::object()) {
    delegate = DQAppDelegate::runApplication(options);
    driver.settle();
  }
  // The shown controllers of the main window, from its root.
  std::string mainScreen() {
    auto root = delegate->window->rootViewController();
    return root ? ui::Driver::controllerPath(*root) : "(none)";
  }
  // The captured log is read under the log's lock: workers may be writing to it.
  bool logged(const std::string& line) const {
    return platform::Log::copyCapturedForTesting().find(line) != std::string::npos;
  }

  std::shared_ptr<platform::ManualClock> clock;
  std::filesystem::path home;
  RecordingChannel channel;
  std::shared_ptr<DQAppDelegate> delegate;
  ui::Driver driver;
  std::string logText;
};

// Services started without the login, the route watcher or the port mapping.
inline AppServicesOptions quietServices() {
  AppServicesOptions o;
  o.login = false;
  o.watchRoutes = false;
  o.mapMediaPorts = false;
  return o;
}

}  // namespace app_test
