// A fresh sandbox, a manual clock and recording hooks for the service object's tests.
#pragma once

#include "devserver/http/client_hosts.h"
#include "service/dq_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "http/http_tool.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/record.h"
#include "store/users.h"
#include "utils/network_state.h"

namespace service_test {

// What the service asked of the parts above it, in order.
struct Recorder {
  // Guards calls and sleeps, because hooks may be called from worker threads. Tests read calls
  // through snapshot or count.
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<double> sleeps;
  void add(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
  // Returns a copy, so the caller can walk it without holding the lock while hooks go on
  // recording.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return calls;
  }
  // Counts whole entries only: "reloadGroup 12" does not count "reloadGroup 12 removed".
  size_t count(const std::string& c) {
    std::lock_guard lock(mu);
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), c));
  }
};

// Gives each test its own home directory, a clock that moves only by hand, a new main loop and
// service hooks that write to rec and answer from the flags below. SetUp points the paths at the
// new directory before it resets preferences and users. TearDown resets the service while its
// hooks still refer to a live fixture, then closes the store and removes the directory.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    // The process id keeps test programs running side by side apart. Tests of one process share
    // the name, which is why the directory is emptied first.
    home = std::filesystem::temp_directory_path() / ("zuna-service-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
    AllUsers::resetForTesting();
    platform::Log::setCaptureForTesting(&logText);
    // Sets the hosts for every test of the fixture; a test with a server of its own has to call
    // useHosts after SetUp, or this call overwrites it.
    useHosts("127.0.0.1:1", "127.0.0.1:1");
    DQService::setHooks(recordingHooks());
  }
  void TearDown() override {
    DQService::resetForTesting();
    DQService::setHooks({});
    // The store connection goes with the sandbox.
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    // The capture points at logText, a member, so it is taken off before the fixture is destroyed.
    platform::Log::setCaptureForTesting(nullptr);
    HttpTool::setOptions({});
    platform::Config::setCurrent(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    // With an error code, remove_all reports a failure here and does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    platform::Clock::setCurrent(nullptr);
  }

  // The HTTP API host (plain) and its TLS host.
  void useHosts(const std::string& plain, const std::string& tls, const std::string& extra = "") {
    devserver::useApiHosts(plain, tls, extra);
  }

  // The flags are read when the service asks, not when the hooks are made, so a test can change
  // them in the middle of a run. They are atomic because the asking thread may be a worker.
  DQServiceHooks recordingHooks() {
    DQServiceHooks h;
    h.channelLogin = [this] { rec.add("login"); };
    h.channelLogged = [this] { return channelLogged.load(); };
    h.queryStatus = [this] { rec.add("queryStatus"); };
    h.internetAvailable = [this] { return online.load(); };
    h.callScreenLoaded = [this] { return callScreen.load(); };
    h.voipRunning = [this] { return voip.load(); };
    h.launchPushCommand = [this] { return pushCommand.load(); };
    h.parseMessage = [this](const std::string& t) { rec.add("parse " + t); };
    h.appVersion = [this] { return appVersion; };
    h.preferredLanguage = [] { return std::string("en"); };
    h.walkieTalkiePagesOpen = [this] { return rwtPages.load(); };
    h.walkieTalkieDisconnect = [this] { rec.add("rwtDisconnect"); };
    h.sleep = [this](std::stop_token stop, double s) {
      {
        // The lock covers only the recording. It is released before sleepGate runs, so a gate may
        // block or look into rec without a deadlock. With no gate the sleep returns at once,
        // whatever its length.
        std::lock_guard lock(rec.mu);
        rec.sleeps.push_back(s);
      }
      if (sleepGate) sleepGate(stop, s);
    };
    h.sendMessage200 = [this](int32_t peer, const std::string& text) {
      // Recorded before the tap is called, so the entry is already there when the tap runs.
      rec.add("send " + std::to_string(peer) + " " + text);
      if (send200Tap) send200Tap(peer, text);
    };
    h.sendMessage850 = [this](int32_t group, int32_t row, const std::string& json) {
      rec.add("send850 " + std::to_string(group) + " " + std::to_string(row) + " " + json);
      if (send850Tap) send850Tap(group, row, json);
    };
    // The flag is stored the other way round, so its default of false means an active application.
    h.applicationActive = [this] { return !inactive.load(); };
    h.currencyFromUSD = [this] { rec.add("currencyFromUSD"); };
    return h;
  }

  // Runs the main loop until |done| (real-time bound).
  bool pumpUntil(const std::function<bool()>& done, int seconds = 30) {
    return platform::RunLoop::main().runUntil(done, std::chrono::seconds(seconds));
  }
  // The captured log is read under the log's lock: workers may be writing to it.
  bool logged(const std::string& line) const {
    return platform::Log::copyCapturedForTesting().find(line) != std::string::npos;
  }
  size_t loggedCount(const std::string& line) const {
    const std::string text = platform::Log::copyCapturedForTesting();
    size_t n = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
    return n;
  }

  std::shared_ptr<platform::ManualClock> clock;
  std::filesystem::path home;
  std::string logText;
  Recorder rec;
  // Set before SetUp: every sleep of the service also passes through it (a manual clock).
  std::function<void(std::stop_token, double)> sleepGate;
  // Set before SetUp: the service's channel sends also go here (a real channel in peer tests).
  std::function<void(int32_t, const std::string&)> send200Tap;
  std::function<void(int32_t, int32_t, const std::string&)> send850Tap;
  std::atomic<bool> channelLogged{true}, online{true}, callScreen{false}, voip{false}, rwtPages{false},
      inactive{false};
  std::atomic<int> pushCommand{0};
  std::string appVersion = "1.4";
};

}  // namespace service_test
