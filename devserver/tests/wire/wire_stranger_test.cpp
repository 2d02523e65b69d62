// A stranger accepted through both development servers: the friend request's look-up goes to
// the HTTP API over HTTPS, the alert's Add makes him a friend, and the greeting travels through
// the signalling server to his own client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "channel/channel_config.h"
#include "channel/dq_socket.h"
#include "devserver/http/onair_server_process.h"
#include "devserver/tests/wire/wire_support.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "contacts/dq_photo_alert_view.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/window.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using wire_test::kAnn;
using wire_test::kBen;  // the stranger
using wire_test::TempDir;
using wire_test::writeConfig;
using SignalServer = wire_test::SignalServerProcess;

// Filters the window's subviews by dynamic type, so other views are skipped. The raw pointers do
// not keep the views alive: use them before the window lets the alert go.
std::vector<DQPhotoAlertView*> alerts() {
  std::vector<DQPhotoAlertView*> out;
  for (auto& v : DQService::sharedService().window()->subviews())
    if (auto a = std::dynamic_pointer_cast<DQPhotoAlertView>(v)) out.push_back(a.get());
  return out;
}

TEST(WireStranger, AcceptedStrangerBecomesAFriendAndHisClientGetsTheGreeting) {
  TempDir dir;
  devserver::OnAirServerProcess http;
  // The HTTP server has to be up first, because its hosts and CA file go into the configuration.
  // The signalling server and this device then read the same file, and so share the key words.
  fs::path config = writeConfig(dir.path, "http.api.host = " + http.httpHost() +
                                              "\nhttp.api.tls.host = " + http.httpsHost() +
                                              "\nhttp.ca.file = " + http.caFile().string() + "\n");
  SignalServer signalServer(config, http.userTable());
  http.addUsers(nlohmann::json::array(
      {{{"idx", kAnn}, {"id", "+8613800000001"}, {"password", "pw-ann"}, {"nickname", "Ann"}},
       {{"idx", kBen},
        {"id", "+8613800000002"},
        {"password", "pw-ben"},
        {"nickname", "Ben Stranger"}}}));

  // Settings and configuration must be in place before startServices, since the login is made from
  // them.
  ASSERT_TRUE(wire_test::openAnnsDevice(dir.path, config, signalServer.port()));
  Preference::writeStringWithVal("myUsername", std::string("+8613800000001"));
  Preference::writeBoolWithVal("EnableRinging", true);
  platform::Device::setState(platform::Device::phone());

  AppServicesOptions options;
  options.mapMediaPorts = false;
  options.watchRoutes = false;
  options.hooks.internetAvailable = [] { return true; };
  options.hooks.netType = [] { return 3; };
  // Waits the service makes through this hook return at once, so they add nothing to the time
  // limits below.
  options.serviceHooks.sleep = [](std::stop_token, double) {};
  options.serviceHooks.applicationActive = [] { return true; };
  startServices(options);
  auto& loop = platform::RunLoop::main();
  ASSERT_TRUE(loop.runUntil([] { return DQSocket::getTCPScoket().isLogged(); }, 15s));

  // Ben's own client.
  MemoryChannelSettings benSettings;
  benSettings.writeBool("Registered", true);
  benSettings.writeInt("myIDX", kBen);
  benSettings.writeString("myPassword", "pw-ben");
  benSettings.writeInt("TovoServerPort", signalServer.port());
  // The mutex and the list are declared before Ben's socket, so they are destroyed after it; its
  // dispatch hook holds references to both.
  std::mutex mu;
  std::vector<std::string> benGot;
  DQSocketHooks benHooks;
  benHooks.internetAvailable = [] { return true; };
  benHooks.dispatch = [&](const std::string& t) {
    std::lock_guard lock(mu);
    benGot.push_back(t);
  };
  // Ben's socket runs on the same main loop as the application's own, so one runUntil drives both
  // clients. His settings live in memory and leave Ann's Preference untouched.
  DQSocket ben(loop, benSettings, channelConfigFromPlatform().value_or(ChannelConfig{}), benHooks);
  ben.login();
  ASSERT_TRUE(loop.runUntil([&] { return ben.isLogged(); }, 15s));

  // Ben asks for friendship: the look-up brings his names and the alert shows.
  auto& service = DQService::sharedService();
  // The request is handed straight to the service; Ben's client sends nothing for it.
  service.handleNewFriendRequest(kBen);
  ASSERT_TRUE(loop.runUntil([] { return alerts().size() == 1; }, 20s));
  auto* alert = alerts()[0];
  EXPECT_EQ(alert->user()->nickname(), "Ben Stranger");
  // The answer 1 accepts: the checks below expect the greeting, the buddy request and the friend
  // entry that follow from it.
  alert->answer(1);

  // Gives the first text from Ann (3e9 is 1001) that carries the greeting, or an empty string
  // while none has come. It returns a copy, so the lock is not held while the caller looks at it.
  auto greeting = [&] {
    std::lock_guard lock(mu);
    for (auto& t : benGot)
      if (t.rfind("210/3e9/", 0) == 0 && t.find("<Z>Hi/`") != std::string::npos) return t;
    return std::string();
  };
  ASSERT_TRUE(loop.runUntil([&] { return !greeting().empty(); }, 20s));
  // The HTTP form carries the index in decimal, 1002, where the signalling texts use hexadecimal.
  auto buddyRequest = [&] {
    for (auto& r : http.requests())
      if (r.path == "/onair/addbuddy_zuna.php" && r.field("idxs") == "1002") return true;
    return false;
  };
  ASSERT_TRUE(loop.runUntil(buddyRequest, 20s));
  // Reads index and type of the first user under the users' lock. An empty list gives (0, -1),
  // which can never equal the expected (1002, 0), so the wait simply goes on.
  auto front = [] {
    DQLock::lockUsers().lock();
    auto& l = AllUsers::getList();
    int32_t idx = l.empty() ? 0 : l.front()->idx();
    int32_t type = l.empty() ? -1 : l.front()->type();
    DQLock::lockUsers().unlock();
    return std::make_pair(idx, type);
  };
  ASSERT_TRUE(loop.runUntil([&] { return front() == std::make_pair(kBen, 0); }, 20s));

  // One friend row and one greeting row (not yet acknowledged) whose row id the text carries.
  auto& db = DBManager::sharedService();
  // A row with no value for possible passes just as one with 0 does.
  EXPECT_EQ(db.evdbm_getUser(kBen)->possible.value_or(0), 0);
  auto messages = db.msgDB_fetchAllWithLimit(kBen, 10);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].content, "Hi");
  char hex[32];
  // The text carries the row id in hexadecimal: row 26 would have to appear as "<Z>Hi/`1a".
  std::snprintf(hex, sizeof hex, "%llx", static_cast<long long>(messages[0]._id.value_or(0)));
  EXPECT_NE(greeting().find("<Z>Hi/`" + std::string(hex)), std::string::npos) << greeting();
  // Counted again at the end, because the wait above is content with the first request and would
  // not notice a second one.
  size_t buddies = 0;
  for (auto& r : http.requests())
    buddies += r.path == "/onair/addbuddy_zuna.php" && r.field("idxs") == "1002";
  EXPECT_EQ(buddies, 1u);

  DQService::shutdown();
  stopServices();
  // The result is not checked, so a stream that is slow to close does not fail the test. The wait
  // comes while the signalling server is still running.
  loop.runUntil([] { return !DQSocket::getTCPScoket().streamOpen(); }, 5s);
  // The variable names a file in the folder about to be removed; a later test in this process must
  // not load it.
  unsetenv("ZUNA_CONFIG");
}

}  // namespace

namespace {

// Groups set through the HTTP API's controls live in the shared file: the signalling server's
// 850 fan-out reads their members there.
TEST(WireGroups, GroupMessageReachesTheMembersStoredByTheHttpApi) {
  TempDir dir;
  devserver::OnAirServerProcess http{devserver::OnAirServerProcess::Options{false, {}}};
  fs::path config = writeConfig(dir.path, "");
  SignalServer signalServer(config, http.userTable());
  platform::Config::LoadReport report;
  // The clients here keep their settings in memory, so only the current configuration is set;
  // channelConfigFromPlatform takes the channel's values from it.
  platform::Config::setCurrent(
      std::make_shared<const platform::Config>(platform::Config::fromFile(config, &report)));
  ASSERT_TRUE(report.ok);
  http.addUsers(nlohmann::json::array({{{"idx", kAnn}, {"id", "ann"}, {"password", "pw-ann"}},
                                       {{"idx", kBen}, {"id", "ben"}, {"password", "pw-ben"}},
                                       {{"idx", 1003}, {"id", "cy"}, {"password", "pw-cy"}}}));
  // User 1003 exists and logs in but is left out of the group, which makes him the control for the
  // fan-out.
  http.setGroups({{{"gid", 7}, {"name", "Team A"}, {"members", {kAnn, kBen}}}});

  platform::RunLoop loop;
  // One client with the texts it has received. It is made on the heap because the dispatch hook
  // keeps its plain address, which must stay the same when the unique_ptr is moved.
  struct Peer {
    MemoryChannelSettings settings;
    std::unique_ptr<DQSocket> socket;
    std::mutex mu;
    std::vector<std::string> got;
    bool has(const std::string& prefix) {
      std::lock_guard lock(mu);
      for (auto& t : got)
        if (t.rfind(prefix, 0) == 0) return true;
      return false;
    }
  };
  // Only begins the login; the caller waits for all three together under one time limit.
  auto make = [&](int32_t idx, const char* pw) {
    auto p = std::make_unique<Peer>();
    p->settings.writeBool("Registered", true);
    p->settings.writeInt("myIDX", idx);
    p->settings.writeString("myPassword", pw);
    p->settings.writeInt("TovoServerPort", signalServer.port());
    DQSocketHooks hooks;
    hooks.internetAvailable = [] { return true; };
    Peer* raw = p.get();
    hooks.dispatch = [raw](const std::string& t) {
      std::lock_guard lock(raw->mu);
      raw->got.push_back(t);
    };
    p->socket = std::make_unique<DQSocket>(
        loop, p->settings, channelConfigFromPlatform().value_or(ChannelConfig{}), hooks);
    p->socket->login();
    return p;
  };
  auto ann = make(kAnn, "pw-ann");
  auto ben = make(kBen, "pw-ben");
  auto cy = make(1003, "pw-cy");
  ASSERT_TRUE(loop.runUntil(
      [&] { return ann->socket->isLogged() && ben->socket->isLogged() && cy->socket->isLogged(); },
      15s));
  ann->socket->send850MsgIDDictionary(7, 0x21, "{\"t\":\"hello team\"}");
  // The sender stands in the text in hexadecimal: 3e9 is Ann's 1001.
  ASSERT_TRUE(loop.runUntil([&] { return ben->has("860/3e9/"); }, 10s));
  // Cy is not a member: a round trip of his own proves nothing is still under way for him.
  cy->socket->writeSignal("200/3eb/3eb/<Z>ping");
  ASSERT_TRUE(loop.runUntil([&] { return cy->has("210/3eb/"); }, 10s));
  EXPECT_FALSE(cy->has("860/"));
  // The sender is a member too, yet gets no copy of her own message.
  EXPECT_FALSE(ann->has("860/"));
  // The configuration is shared by the whole process, so it is cleared for the tests that follow.
  platform::Config::setCurrent(nullptr);
}

}  // namespace
