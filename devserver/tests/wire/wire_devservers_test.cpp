// The two development servers together with the client: the HTTP API server and the signalling
// server (the zuna-signal-server program) share one user table and one configuration file; users
// created through the HTTP API log in on the signalling channel and talk to each other; the
// application's start of services logs in from its settings and sends its push requests to the
// HTTP API.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "http/http_tool.h"
#include "photos/image_util.h"
#include "store/preference.h"
#include "store/status_message.h"
#include "store/users.h"
#include "service/dq_service.h"
#include "channel/channel_config.h"
#include "channel/dq_socket.h"
#include "devserver/http/onair_server_process.h"
#include "devserver/tests/wire/wire_support.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "utils/network_state.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using wire_test::kAnn;
using wire_test::kBen;
using wire_test::SignalServerProcess;
using wire_test::TempDir;
using wire_test::writeConfig;

struct Client {
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;
  std::mutex mu;
  std::vector<std::string> dispatched;

  bool received(const std::string& prefix) {
    std::lock_guard lock(mu);
    for (const auto& t : dispatched) {
      if (t.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::string last() {
    std::lock_guard lock(mu);
    return dispatched.empty() ? std::string() : dispatched.back();
  }
};

class WireDevServers : public ::testing::Test {
 protected:
  TempDir dir;
  devserver::OnAirServerProcess http{devserver::OnAirServerProcess::Options{false, {}}};
  fs::path config = writeConfig(dir.path, "");
  SignalServerProcess signal{config, http.userTable()};
  platform::RunLoop loop;
  std::string live, seen;

  void SetUp() override {
    // The client reads the same file the server read.
    platform::Config::LoadReport report;
    platform::Config::setCurrent(
        std::make_shared<const platform::Config>(platform::Config::fromFile(config, &report)));
    ASSERT_TRUE(report.ok && report.found);
    http.addUsers(nlohmann::json::array(
        {{{"idx", kAnn}, {"id", "+8613800000001"}, {"password", "pw-ann"}, {"nickname", "Ann"}},
         {{"idx", kBen}, {"id", "+8613800000002"}, {"password", "pw-ben"}, {"nickname", "Ben"}}}));
    platform::Log::setCaptureForTesting(&live);
  }
  void TearDown() override {
    platform::Log::setCaptureForTesting(nullptr);
    platform::Config::setCurrent(nullptr);
  }

  // Logs by name when |idx| is 0.
  std::unique_ptr<Client> makeClient(int32_t idx, const std::string& name, const std::string& password) {
    auto c = std::make_unique<Client>();
    c->settings.writeBool("Registered", true);
    c->settings.writeInt("myIDX", idx);
    c->settings.writeString("myUsername", name);
    c->settings.writeString("myPassword", password);
    c->settings.writeInt("TovoServerPort", signal.port());
    DQSocketHooks hooks;
    Client* raw = c.get();
    hooks.internetAvailable = [] { return true; };
    hooks.netType = [] { return 3; };
    hooks.dispatch = [raw](const std::string& t) {
      std::lock_guard lock(raw->mu);
      raw->dispatched.push_back(t);
    };
    hooks.sleep = [](platform::Duration) {};
    auto channel = channelConfigFromPlatform();
    EXPECT_TRUE(channel.has_value());
    c->socket = std::make_unique<DQSocket>(loop, c->settings, channel.value_or(ChannelConfig{}), hooks);
    return c;
  }

  const std::string& logs() {
    seen += platform::Log::takeCapturedForTesting();
    return seen;
  }
  size_t logCount(const std::string& needle) {
    const std::string& all = logs();
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(WireDevServers, UsersOfTheHttpApiLogInAndAMessageTravelsThroughTheSignallingServer) {
  auto ann = makeClient(0, "+8613800000001", "pw-ann");  // 100: by account name
  auto ben = makeClient(kBen, "", "pw-ben");              // 101: by index
  ann->socket->login();
  ben->socket->login();
  ASSERT_TRUE(loop.runUntil([&] { return ann->socket->isLogged() && ben->socket->isLogged(); }, 15s));
  EXPECT_EQ(ann->settings.readInt("myIDX"), kAnn);  // from the 110 reply

  ann->socket->sendMsg200WithContent(kBen, "hello Ben/`1f");
  ASSERT_TRUE(loop.runUntil([&] { return ben->received("210/"); }, 10s));
  const std::string delivered = ben->last();
  EXPECT_EQ(delivered.rfind("210/3e9/", 0), 0u) << delivered;
  EXPECT_NE(delivered.find("/<Z>hello Ben/`1f"), std::string::npos) << delivered;

  ben->socket->writeSignal("220/3e9/3ea/1f");
  ASSERT_TRUE(loop.runUntil([&] { return ann->received("230/"); }, 10s));
  EXPECT_EQ(ann->last().rfind("230/3ea/1f/", 0), 0u) << ann->last();
}

TEST_F(WireDevServers, AWrongPasswordOrAnUnknownUserIsRefused) {
  struct Case {
    int32_t idx;
    std::string name, password;
  } cases[] = {{kAnn, "", "pw-ben"}, {0, "+8613800000009", "pw-ann"}, {0, "+8613800000002", ""}};
  for (const auto& c : cases) {
    auto client = makeClient(c.idx, c.name, c.password);
    const size_t before = logCount("LoginFail");
    client->socket->login();
    EXPECT_TRUE(loop.runUntil([&] { return logCount("LoginFail") > before; }, 10s)) << c.name;
    EXPECT_FALSE(client->socket->isLogged()) << c.name;
  }
  // The passwords never reach the client's log.
  EXPECT_EQ(logs().find("pw-ann"), std::string::npos);
}

// The application's start of services: settings from Preference, hosts and key words from the
// configuration file, the login, and the push fallback posted to the HTTP API.
TEST(WireAppServices, StartServicesLogsInFromTheSettingsAndPushesThroughTheHttpApi) {
  TempDir dir;
  devserver::OnAirServerProcess http;
  fs::path config = writeConfig(dir.path, "http.api.host = " + http.httpHost() +
                                              "\nhttp.ca.file = " + http.caFile().string() + "\n");
  SignalServerProcess signal(config, http.userTable());
  http.addUsers(nlohmann::json::array(
      {{{"idx", kAnn}, {"id", "+8613800000001"}, {"password", "pw-ann"}},
       {{"idx", kBen}, {"id", "+8613800000002"}, {"password", "pw-ben"}}}));

  ASSERT_TRUE(wire_test::openAnnsDevice(dir.path, config, signal.port()));
  auto device = platform::Device::tablet();
  device.scale = 3;
  platform::Device::setState(device);

  AppServicesOptions options;
  options.mapMediaPorts = false;  // no gateway here
  options.hooks.internetAvailable = [] { return true; };
  options.hooks.netType = [] { return 3; };
  startServices(options);

  auto& loop = platform::RunLoop::main();
  ASSERT_TRUE(loop.runUntil([] { return DQSocket::getTCPScoket().isLogged(); }, 15s));
  EXPECT_EQ(HttpTool::options().caFile, http.caFile());
  EXPECT_EQ(DQImageUtil::screenScale(), 3);
  EXPECT_EQ(MyServers::getMainPhpServerAddress(), http.httpHost());
  // 110 wrote the upload server into the settings through the adapter.
  EXPECT_EQ(Preference::readString("myLocalPhpServer"), "127.0.0.1");

  // A call request whose peer does not answer asks the HTTP API to push it.
  DQService::appPush(kBen, 700, "push");
  std::vector<devserver::OnAirRequest> pushes;
  ASSERT_TRUE(loop.runUntil(
      [&] {
        pushes.clear();
        for (auto& r : http.requests()) {
          if (r.path == "/onair/apns.php") pushes.push_back(r);
        }
        return !pushes.empty();
      },
      10s));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"idx", "1002"}, {"sender", "1001"}, {"cmd", "700"}, {"msg", "push"}};
  EXPECT_EQ(pushes.front().form, want);

  // Presence: Ben, a friend, is online on another client; the 450 batch goes out through the
  // channel and the 460 answer reaches the in-memory user.
  MemoryChannelSettings benSettings;
  benSettings.writeBool("Registered", true);
  benSettings.writeInt("myIDX", kBen);
  benSettings.writeString("myPassword", "pw-ben");
  benSettings.writeInt("TovoServerPort", signal.port());
  DQSocketHooks benHooks;
  benHooks.internetAvailable = [] { return true; };
  DQSocket ben(loop, benSettings, channelConfigFromPlatform().value_or(ChannelConfig{}), benHooks);
  ben.login();
  ASSERT_TRUE(loop.runUntil([&] { return ben.isLogged(); }, 15s));
  auto friendBen = std::make_shared<ZunaUser>();
  friendBen->setIdx(kBen);
  {
    DQLock& lock = DQLock::lockUsers();
    lock.lock();
    AllUsers::getList().push_back(friendBen);
    lock.unlock();
  }
  StatusMessage::sharedService().createList();
  EXPECT_TRUE(loop.runUntil([&] { return friendBen->status() == 1; }, 10s));

  stopServices();
  EXPECT_TRUE(loop.runUntil([] { return !DQSocket::getTCPScoket().streamOpen(); }, 5s));
  unsetenv("ZUNA_CONFIG");
}

}  // namespace
