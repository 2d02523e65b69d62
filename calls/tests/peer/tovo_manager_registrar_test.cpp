// The engine bridge with the real call core registers each SIP mode's account at the development
// SIP server: the own account over TLS (certificate checked against the test CA), "**<index>" and
// the web-call account over UDP; a wrong password is reported as "LINE_NOTIF" "12"; the conference
// mode registers only at a configured conference server. A paid call to a number reaches a
// zuna-core program registered under that number. Time on the main loop is a manual clock: each
// 100 ms it moves runs one core step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "calls/dq_call.h"
#include "calls/tests/peer/peer_files.h"
#include "calls/tovo_manager.h"
#include "cmake/testing/test_peer.h"
#include "devserver/tests/sip/dev_sip_stack.h"
#include "http/app_settings.h"
#include "http/reply_readers.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"

namespace {

using namespace std::chrono_literals;

// The web-call accounts of a user as the HTTP API server lists them (getsipaccount_ios.php), its
// reply read by the program's own reader: each account lands in the setting "sip_<id>".
std::string fetchWebCallAccounts(const devserver::OnAirServerProcess& http, const std::string& id,
                                 const std::string& password) {
  const std::string reply = http.postScript("getsipaccount_ios.php", {{"id", id}, {"password", password}});
  DQXMLAgent agent(appReplySettings());
  agent.initXMLParser(reply);
  (void)agent.parse();
  return reply;
}

// Element |i| of the array setting |key| ("" when missing).
std::string arrayElement(const std::string& key, size_t i) {
  auto a = Preference::readArray(key);
  return a && a->size() > i && (*a)[i].is_string() ? (*a)[i].get<std::string>() : std::string();
}

// The call states the bridge reports, with the peer.
class StateRecorder : public DQUICallDelegate {
 public:
  std::vector<std::string> states;
  void kernelMessageForUserWithMessage(int state, const std::string& peer, const std::string&) override {
    states.push_back(std::to_string(state) + " " + peer);
  }
  bool saw(const std::string& s) const { return std::find(states.begin(), states.end(), s) != states.end(); }
};

class TovoRegistrar : public ::testing::Test {
 protected:
  devserver::DevSipStack servers;
  devserver::OnAirServerProcess& http = servers.http;
  devserver::DevSipServer& sip = servers.sip;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::filesystem::path root;
  std::string logs;
  std::vector<std::string> lineNotifs;
  std::unique_ptr<platform::ScopedObserver> observer;

  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuna-tovo-peer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::Log::setCaptureForTesting(&logs);
    auto config = std::make_shared<platform::Config>();
    ASSERT_TRUE(config
                    ->apply("sip.ca.file = " + http.caFile().string() +
                            "\nsound.device = virtual\nsound.virtual.capture = silence\nsound.virtual.playback = ring\n")
                    .empty());
    platform::Config::setCurrent(config);
    TovoManager::resetForTesting();
    auto& center = platform::NotificationCenter::defaultCenter();
    observer = std::make_unique<platform::ScopedObserver>(
        center, center.addObserver("LINE_NOTIF", [this](const platform::Notification& n) {
          lineNotifs.push_back(n.userInfo.get<std::string>());
        }));
    http.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "anna.tester"}, {"password", "pw-anna-1"}}}));
    Preference::writeIntWithVal("myIDX", 1001);
    Preference::writeStringWithVal("myUsername", "anna.tester");
    Preference::writeStringWithVal("myPassword", "pw-anna-1");
    Preference::writeStringWithVal("mySipAddress", sip.tlsHost());
    Preference::writeStringWithVal("myFreeswitchAddress", sip.udpHost());
  }
  void TearDown() override {
    DQCall::resetForTesting();
    if (TovoManager::runningCore()) TovoManager::instance().destroyLibtovovoip();
    TovoManager::resetForTesting();
    observer.reset();
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
    platform::Config::setCurrent(nullptr);
    platform::Log::setCaptureForTesting(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::filesystem::remove_all(root);
  }

  // Moves the main loop's clock on 100 ms at a time (one core step each) until |done|, at most
  // |steps| times; the network gets a moment of real time between steps. The steps it took.
  int stepUntil(const std::function<bool()>& done, int steps) {
    auto& loop = platform::RunLoop::main();
    int i = 0;
    for (; i < steps && !done(); ++i) {
      loop.advance(100ms);
      loop.runUntil(done, 20ms);
    }
    return i;
  }
  bool stepUntilReport(int steps) {
    stepUntil([this] { return !lineNotifs.empty(); }, steps);
    return !lineNotifs.empty();
  }
};

TEST_F(TovoRegistrar, EachModesAccountRegistersAtTheDevelopmentServer) {
  // The web-call account of user 1001: its index as the name, reached over UDP.
  fetchWebCallAccounts(http, "anna.tester", "pw-anna-1");
  ASSERT_EQ(arrayElement("sip_1", 0), "1001");
  ASSERT_EQ(arrayElement("sip_1", 2), sip.udpHost());
  const std::string webPassword = arrayElement("sip_1", 1);
  ASSERT_FALSE(webPassword.empty());
  ASSERT_NE(webPassword, "pw-anna-1");

  const std::string conference = sip.udpHost();
  struct Case {
    std::string what;
    int mode;
    std::function<void()> settings;
    std::vector<std::string> notifs;
    bool registered;
  } cases[] = {
      {"own account over TLS", 0, [] {}, {"1"}, true},
      {"web-call account", 1, [] { Preference::writeStringWithVal("SipAccout", "1"); }, {"1"}, true},
      {"paid-call name at the gateway", 2, [] {}, {"1"}, true},
      {"conference name at the conference server", 3,
       [&] { Preference::writeStringWithVal("myConferenceServerAddress", conference); }, {"1"}, true},
      {"conference name at the server of the room that called", 3,
       [&] {
         Preference::writeStringWithVal("myConferenceServerAddress", std::nullopt);
         Preference::writeBoolWithVal("incomingChatroom", true);
         Preference::writeStringWithVal("joinChatroomServer", conference);
       },
       {"1"}, true},
      {"own account, wrong password", 0, [] { Preference::writeStringWithVal("myPassword", "not-her-password"); },
       {"12"}, false},
      {"web-call account of another link", 1, [] { Preference::writeStringWithVal("SipAccout", "2"); }, {}, false},
  };
  int slowest = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ": " + c.what);
    c.settings();
    lineNotifs.clear();
    auto& m = TovoManager::instance();
    m.mVoipType = c.mode;
    m.startLibtovovoip();
    ASSERT_NE(TovoManager::runningCore(), nullptr);
    if (c.notifs.empty()) {
      // No account: nothing registers in as many steps as the slowest registration took, and more.
      EXPECT_EQ(m.proxyCfg(), nullptr);
      EXPECT_FALSE(stepUntilReport(slowest + 10));
    } else {
      const int steps = stepUntil([this] { return !lineNotifs.empty(); }, 300);
      slowest = std::max(slowest, steps);
      EXPECT_FALSE(lineNotifs.empty()) << sip.log();
    }
    EXPECT_EQ(lineNotifs, c.notifs);
    EXPECT_EQ(TovoManager::isRegistered(), c.registered);
    TovoManager::instance().destroyLibtovovoip();
    EXPECT_EQ(TovoManager::runningCore(), nullptr);
  }
  EXPECT_EQ(logs.find("pw-anna-1"), std::string::npos) << "a password reached the log";
  EXPECT_EQ(logs.find(webPassword), std::string::npos) << "the web-call password reached the log";
}

// Only a configured conference server takes the conference name: with none configured the mode
// registers nowhere, not at the gateway or the own server that are configured.
TEST_F(TovoRegistrar, TheConferenceModeRegistersOnlyAtAConfiguredConferenceServer) {
  Preference::writeStringWithVal("sipOutServer", sip.udpHost());
  // The same name registers at the gateway (the paid-call mode): the server would take it.
  auto& paid = TovoManager::instance();
  paid.mVoipType = 2;
  paid.startLibtovovoip();
  const int steps = stepUntil([this] { return !lineNotifs.empty(); }, 300);
  ASSERT_EQ(lineNotifs, std::vector<std::string>{"1"}) << sip.log();
  paid.destroyLibtovovoip();

  lineNotifs.clear();
  auto& m = TovoManager::instance();
  m.mVoipType = 3;
  m.startLibtovovoip();
  ASSERT_NE(TovoManager::runningCore(), nullptr);
  EXPECT_EQ(m.proxyCfg(), nullptr);
  EXPECT_FALSE(stepUntilReport(steps + 10)) << "registered without a conference server";
  EXPECT_TRUE(lineNotifs.empty());
  EXPECT_FALSE(TovoManager::isRegistered());
}

// A paid call dialled as "+<number>" goes to the gateway without the "+" and reaches whoever is
// registered under the number there: a zuna-core program registered as user 1002's web-call name.
TEST_F(TovoRegistrar, APaidCallReachesAProgramRegisteredUnderTheNumber) {
  http.addUsers(nlohmann::json::array({{{"idx", 1002}, {"id", "bob.tester"}, {"password", "pw-bob-2"}}}));
  const std::string reply = fetchWebCallAccounts(http, "bob.tester", "pw-bob-2");
  ASSERT_EQ(arrayElement("sip_1", 0), "1002") << reply;
  const std::string bobPassword = arrayElement("sip_1", 1);
  ASSERT_FALSE(bobPassword.empty()) << reply;

  std::string tmpl = ::testing::TempDir() + "zuna-number-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const auto bobLog = dir / "bob.log";
  const pid_t bob = zuna_testing::StartPeer(
      {ZUNA_CORE_BIN, "answer", "--proxy", "sip:" + sip.udpHost(), "--identity", "sip:1002@" + sip.udpHost(),
       "--duration", "1", "--timeout", "60"},
      zuna_testing::LogTo(bobLog.string(), {"ZUNA_SIP_PASSWORD=" + bobPassword}));
  ASSERT_GT(bob, 0) << "zuna-core did not start";
  ASSERT_TRUE(calltest::waitFileHas(bobLog, "registered\n", bob, 30000)) << calltest::readFile(bobLog) << sip.log();

  StateRecorder recorder;
  auto& m = TovoManager::instance();
  m.mVoipType = 2;
  m.startLibtovovoip();
  m.setCallDelegate(&recorder);
  DQCallHooks hooks;
  hooks.insertHistory = [](const std::string&) { return int64_t{1}; };
  DQCall::setHooks(hooks);
  DQCall::instance().makeWebCall("+1002");
  // Registration, the pause before the INVITE, the answer: the program's call is connected.
  stepUntil([&] { return recorder.saw("6 1002") || recorder.saw("7 1002") || recorder.saw("12 1002"); }, 400);
  EXPECT_TRUE(recorder.saw("6 1002") || recorder.saw("7 1002")) << testing::PrintToString(recorder.states)
                                                                   << calltest::readFile(bobLog) << sip.log();
  // The program hangs up after its second of talk: the call ends here too.
  stepUntil([&] { return recorder.saw("13 1002") || recorder.saw("12 1002"); }, 400);
  EXPECT_TRUE(recorder.saw("13 1002")) << testing::PrintToString(recorder.states);
  const int status = zuna_testing::WaitPeer(bob, 30000);
  if (status < 0) zuna_testing::StopPeer(bob);
  EXPECT_EQ(status, 0) << "the program's call never ran\n" << calltest::readFile(bobLog);
  m.setCallDelegate(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
