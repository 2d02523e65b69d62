// Start-up: servers by locale, the first screen by settings and idiom, the log switch, launch
// options, reachability and the main shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/placeholders.h"
#include "contacts/placeholders.h"
#include "groups/placeholders.h"
#include "messaging/placeholders.h"
#include "paidcalls/placeholders.h"
#include "settings/navigation_controller.h"
#include "settings/placeholders.h"
#include "app/left_pane.h"
#include "app/tests/app_delegate_test_support.h"
#include "platform/config.h"
#include "platform/reachability_monitor.h"
#include "service/dq_location_agent.h"

using app_test::AppTest;

// prepareZuna is called without a launch, so only the settings are tested. The part after the
// underscore becomes the lower-case iso; when it is missing, a stored iso is kept. In these cases
// "cn" and "chn" lead to the China host, while "de_CH" gives "ch" and the world host.
TEST_F(AppTest, LocalePicksTheRegionAndTheSignallingHost) {
  struct Case {
    const char* locale;
    const char* storedIso;  // nullptr: none stored
    const char* iso;        // after start-up
    const char* host;
  };
  // In "en_" the underscore is there but the region is empty, so the stored "cn" decides. The last
  // row has neither a region nor a stored iso, so iso stays unset and the world host is used.
  const Case cases[] = {
      {"zh_CN", nullptr, "cn", "china.example"},
      {"en_US", nullptr, "us", "world.example"},
      {"de_CH", nullptr, "ch", "world.example"},  // Switzerland, not China
      {"zh-Hans_CN", nullptr, "cn", "china.example"},
      {"en_US_POSIX", nullptr, "us", "world.example"},
      {"en", "chn", "chn", "china.example"},  // no region: the stored one decides
      {"en", "fr", "fr", "world.example"},
      {"en_", "cn", "cn", "china.example"},
      {"", nullptr, nullptr, "world.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // Reset first, since an iso left by the case before would count as a stored one.
    AppSettings::resetForTesting();
    AppSettings::setHostsForTesting("china.example", "world.example", "api.example");
    AppSettings::setLocaleIdentifier(c.locale);
    if (c.storedIso) AppSettings::writeStringWithVal("iso", std::string(c.storedIso));
    DQAppDelegate d;
    d.prepareZuna();
    // A null iso expects a missing setting, not an empty string.
    EXPECT_EQ(AppSettings::readString("iso"), c.iso ? std::optional<std::string>(c.iso) : std::nullopt);
    EXPECT_EQ(AppSettings::readString("TovoServerIP"), c.host);
    EXPECT_EQ(AppSettings::readString("PHPServerIP"), "api.example");
  }
}

// Start-up takes "fr" from the chosen locale; the network location visit that follows must not
// replace it with "de" from LANG.
TEST_F(AppTest, NetworkLocationKeepsTheChosenLocaleOverTheEnvironments) {
  // The environment names another country than the chosen locale.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // LC_ALL and LC_MESSAGES outrank LANG, so they are removed below to let LANG count. The values
  // are copied because a later setenv may invalidate getenv's pointer, and an unset name is kept
  // apart from an empty one.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", "de_DE.UTF-8", 1);
  AppSettings::resetForTesting();
  AppSettings::setHostsForTesting("china.example", "world.example", "api.example");
  AppSettings::setLocaleIdentifier("fr_FR");
  DQAppDelegate d;
  d.prepareZuna();
  DQNetLocation().visitForDeviceIp();
  EXPECT_EQ(AppSettings::readString("iso"), "fr");
  // The locale source is static and would otherwise carry over into later tests.
  DQNetLocation::setLocaleSource(nullptr);
  // The check above is an EXPECT, so even a failed comparison reaches this restore.
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

// With the switch on, the developer's host wins, and without one the stored host is kept. With it
// off, the locale's host replaces the stored one, though newTovoServerIP is still set.
TEST_F(AppTest, DeveloperPageHostSurvivesTheLaunch) {
  const struct {
    bool on;
    const char* chosen;
    const char* host;
  } cases[] = {{true, "dev.example", "dev.example"}, {true, nullptr, "kept.example"}, {false, "dev.example", "world.example"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    AppSettings::resetForTesting();
    AppSettings::setHostsForTesting("china.example", "world.example", "api.example");
    AppSettings::setLocaleIdentifier("en_US");
    AppSettings::writeStringWithVal("TovoServerIP", std::string("kept.example"));
    AppSettings::writeBoolWithVal("newTCPServerSwitch", c.on);
    if (c.chosen) AppSettings::writeStringWithVal("newTovoServerIP", std::string(c.chosen));
    DQAppDelegate d;
    d.prepareZuna();
    EXPECT_EQ(AppSettings::readString("TovoServerIP"), c.host);
  }
  // A configured "host:port" leaves the host in the setting; the port is the channel's default.
  AppSettings::resetForTesting();
  AppSettings::setHostsForTesting("china.example", "world.example:7000", "api.example");
  AppSettings::setLocaleIdentifier("en_US");
  DQAppDelegate d;
  d.prepareZuna();
  EXPECT_EQ(AppSettings::readString("TovoServerIP"), "world.example");
}

// The seeded values stand for hosts stored in an earlier session; both must be gone after the
// launch.
TEST_F(AppTest, PreparationReplacesServerSuppliedHostsOnEveryLaunch) {
  AppSettings::writeStringWithVal("TovoServerIP", std::string("from.server"));
  AppSettings::writeStringWithVal("PHPServerIP", std::string("api.from.server"));
  launch();
  EXPECT_EQ(AppSettings::readString("TovoServerIP"), "world.example");
  EXPECT_EQ(AppSettings::readString("PHPServerIP"), "api.example");
}

// Without registration the service is not created, and on the phone the profile flag changes
// nothing. A registered user with an incomplete profile gets the service and the profile page;
// only both flags together load the user page.
TEST_F(AppTest, FirstScreenFollowsRegistrationProfileAndIdiom) {
  struct Case {
    bool registered, complete, tablet;
    const char* screen;
    bool service;
  };
  const Case cases[] = {
      {false, false, false, "OrientationRespectfulNavigationController > XDLoginViewController \"Log in\"", false},
      {false, true, false, "OrientationRespectfulNavigationController > XDLoginViewController \"Log in\"", false},
      {false, false, true, "BoardStackGroup > BoardStack > RegisterEntry \"Register\"", false},
      {true, false, false, "OrientationRespectfulNavigationController > XDProfileViewController \"Profile\"", true},
      {true, false, true, "BoardStackGroup > BoardStack > ProfileBoard \"Profile\"", true},
      {true, true, false, "XDTabBarController > OrientationRespectfulNavigationController > RecentCallController \"Messages\"",
       true},
      {true, true, true, "SplitViewController > [NavigationController > LeftTabbarViewController > "
                         "RecentPadViewController \"Recents\" | NavigationController > "
                         "RightTabBarViewController > UserPagePadController \"Friends\"]",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.registered) + std::to_string(c.complete) + std::to_string(c.tablet));
    // These three keep process-wide state, so they are cleared before the case's flags are
    // written.
    ui::Application::resetForTesting();
    AppSettings::resetForTesting();
    DQService::resetForTesting();
    AppSettings::writeBoolWithVal("Registered", c.registered);
    AppSettings::writeBoolWithVal("ProfileComplete", c.complete);
    AppSettings::setTablet(c.tablet);
    launch();
    EXPECT_EQ(mainScreen(), c.screen);
    EXPECT_TRUE(delegate->window->isKeyWindow());
    EXPECT_FALSE(delegate->window->hidden());
    EXPECT_EQ(delegate->userPageLoaded, c.registered && c.complete);
    EXPECT_EQ(DQService::exists(), c.service);
    // The delegate is destroyed before the next round resets the application it was launched in.
    delegate.reset();
  }
}

// The mood must begin with "Show me log" or "show me log"; text may follow, but other capitals or
// a leading space fail. Three settings times seven moods make 21 launches, of which three redirect
// the log.
TEST_F(AppTest, OnlyTwoSpellingsOfTheMoodTurnOnTheLogFileAndOnlyWhereConfigured) {
  const std::pair<const char*, bool> cases[] = {
      {"Show me log please", true}, {"show me log", true}, {"Show me logs", true},
      {"SHOW ME LOG", false},       {"Show Me Log", false}, {" Show me log", false}, {"", false}};
  // The stub reports success without redirecting anything, so the test run keeps its own output.
  DQAppDelegate::logRedirector = [](const std::string&) { return true; };
  for (const char* setting : {"", "log.file = off\n", "log.file = mood\n"}) {
    auto config = std::make_shared<platform::Config>();
    config->apply(setting);
    platform::Config::setCurrent(config);
    const bool allowed = std::string(setting).find("mood") != std::string::npos;
    for (auto [mood, on] : cases) {
      SCOPED_TRACE(std::string(mood) + " with \"" + setting + "\"");
      ui::Application::resetForTesting();
      AppSettings::writeStringWithVal("myMood", std::string(mood));
      launch();
      EXPECT_EQ(delegate->logRedirected(), on && allowed);
      delegate.reset();
    }
  }
  platform::Config::setCurrent(nullptr);
  DQAppDelegate::logRedirector = nullptr;
}

TEST_F(AppTest, TimedCommandNotificationLogsInAndSends800FourSecondsLater) {
  clock->setWall(std::chrono::system_clock::from_time_t(1700000000));
  std::time_t t = 1700000000;
  std::tm tm{};
  localtime_r(&t, &tm);
  // Local time is packed as HHMMSS, so 22:13:20 becomes 221320. Computing it here with localtime_r
  // makes the test independent of the machine's time zone.
  int32_t hhmmss = tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec;
  launch({{"localNotification",
           {{"timingName", "lamp"}, {"timingKey", "k1"}, {"timingAddress", "a2"}, {"timingIdx", "4660"}}}});
  // The timing name is left out of the command, and the index, given as text, arrives as the
  // number 4660.
  EXPECT_EQ(delegate->firstDic, (nlohmann::json{{"cmd", "sh"}, {"address", "a2"}, {"key", "k1"}}));
  EXPECT_EQ(delegate->firstInt, 4660);
  EXPECT_EQ(delegate->secondInt, hhmmss);
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"login"}));
  ASSERT_TRUE(delegate->pendingSend800());
  // A recorded login does not mark this channel as logged in, and the send is skipped while logged
  // out, so the flag is set by hand.
  channel.logged = true;
  // One millisecond short of four seconds, then the last one, pins the delay from both sides.
  platform::RunLoop::main().advance(std::chrono::milliseconds(3999));
  EXPECT_EQ(delegate->send800Runs(), 0);
  platform::RunLoop::main().advance(std::chrono::milliseconds(1));
  EXPECT_EQ(delegate->send800Runs(), 1);
  // One send: the receiver runs the command each time it arrives.
  std::string send = "800 4660 " + std::to_string(hhmmss) + " " + delegate->firstDic.dump();
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"login", send}));
  EXPECT_EQ(mainScreen(), "OrientationRespectfulNavigationController > XDLoginViewController \"Log in\"");
}

TEST_F(AppTest, Send800DoesNothingWhileLoggedOut) {
  launch({{"localNotification", {{"timingKey", "k"}, {"timingAddress", "a"}, {"timingIdx", 7}}}});
  platform::RunLoop::main().advance(std::chrono::seconds(4));
  // The counter counts timer runs, not sends: the timer fires, finds the channel logged out and
  // leaves the login as the only call.
  EXPECT_EQ(delegate->send800Runs(), 1);
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"login"}));
}

// The three options go into one launch, which shows that a bad one does not stop the handling of
// the others.
TEST_F(AppTest, BadLaunchOptionsAreLoggedAndTheAppStillStarts) {
  launch({{"localNotification", "not a dictionary"},
          {"remoteNotification", {{"acme1", "not a list"}}},
          {"url", "zuna://x"}});
  EXPECT_EQ(mainScreen(), "OrientationRespectfulNavigationController > XDLoginViewController \"Log in\"");
  EXPECT_FALSE(delegate->pendingSend800());
  EXPECT_TRUE(channel.calls.empty());
  EXPECT_TRUE(logged("unknown launch option \"url\" ignored"));
  EXPECT_TRUE(logged("launch from a local notification without a timed command: ignored"));
  EXPECT_TRUE(logged("Launched from push notification: "));
  EXPECT_TRUE(logged("finishLaunch with options root page is OrientationRespectfulNavigationController"));
}

TEST_F(AppTest, RegistersForPushWithAlertBadgeAndSound) {
  launch();
  EXPECT_EQ(platform::Push::shared().remoteRegistrations(), 1);
  EXPECT_EQ(platform::Push::shared().userNotificationTypes(), 7u);
  // The failure arrives after the launch; it is logged and the screen stays as it was.
  platform::Push::shared().failRegistration("no service");
  EXPECT_TRUE(logged("push registration failed: no service"));
  EXPECT_EQ(mainScreen(), "OrientationRespectfulNavigationController > XDLoginViewController \"Log in\"");
}

TEST_F(AppTest, ReachableNetworkLogsInAgainForARegisteredUser) {
  AppSettings::writeBoolWithVal("Registered", true);
  launch();
  // A made-up non-null address that makes the manager appear to have a core. It must never be
  // dereferenced, and it is taken back at the end of the test.
  KWVoip* core = reinterpret_cast<KWVoip*>(0x1);
  TovoManager::instance().setVoipForTesting(core);
  TovoManager::instance().setSipRegistered(true);
  platform::ReachabilityMonitor::setStatus(platform::NetworkStatus::NotReachable);
  driver.settle();
  EXPECT_TRUE(channel.calls.empty()) << "losing the network does nothing";
  platform::ReachabilityMonitor::setStatus(platform::NetworkStatus::ReachableViaWWAN);
  EXPECT_TRUE(channel.calls.empty()) << "the reaction is queued on the main loop";
  driver.settle();
  // Comparing the whole list fixes the order: the old session is marked as logged out before the
  // new login.
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"setLogged NO", "login"}));
  EXPECT_FALSE(TovoManager::instance().sipRegistered());
  EXPECT_TRUE(logged("login called from reachability change"));
  TovoManager::instance().setVoipForTesting(nullptr);
}

// Here the Registered flag is missing, so the return of the network leads to no login.
TEST_F(AppTest, ReachabilityIsIgnoredWhenNotRegistered) {
  launch();
  platform::ReachabilityMonitor::setStatus(platform::NetworkStatus::NotReachable);
  platform::ReachabilityMonitor::setStatus(platform::NetworkStatus::ReachableViaWiFi);
  driver.settle();
  EXPECT_TRUE(channel.calls.empty());
}

TEST_F(AppTest, LaunchUserPageIsRefusedWhileACallScreenIsUp) {
  launch();
  DQAppDelegate::callingBoardUp = true;
  delegate->launchUserPage();
  EXPECT_FALSE(delegate->userPageLoaded);
  EXPECT_EQ(mainScreen(), "OrientationRespectfulNavigationController > XDLoginViewController \"Log in\"");
  // Clearing the flag lets the second attempt through, and it also keeps this static from
  // affecting later tests.
  DQAppDelegate::callingBoardUp = false;
  delegate->launchUserPage();
  EXPECT_TRUE(delegate->userPageLoaded);
  EXPECT_EQ(delegate->window->rootViewController(), delegate->mainController);
  ASSERT_TRUE(delegate->callingView);
  EXPECT_EQ(delegate->callingView->frame(), ui::Rect(0, 64, 704, 60));
  EXPECT_TRUE(delegate->callingView->hidden());
  EXPECT_EQ(delegate->callingView->superview(), nullptr) << "the phone's bar is in no view";
}

TEST_F(AppTest, TabletShellPutsTheInCallBarOnTheRightStack) {
  AppSettings::setTablet(true);
  AppSettings::writeBoolWithVal("Registered", true);
  AppSettings::writeBoolWithVal("ProfileComplete", true);
  launch();
  ASSERT_TRUE(delegate->splitVC);
  auto rightNav = delegate->splitVC->viewControllers()[1];
  EXPECT_EQ(delegate->callingView->superview(), rightNav->view().get());
  // The last subview is drawn on top, so the bar stays above the page.
  EXPECT_EQ(rightNav->view()->subviews().back(), delegate->callingView);
  EXPECT_EQ(delegate->splitVC->delegate(), delegate->rightPad.get());
  EXPECT_TRUE(delegate->leftPad->tabBar().hidden());
  EXPECT_EQ(delegate->leftPad->right(), delegate->rightPad);
  // The cast relies on the right pane being a navigation controller, as the tablet row of the
  // first-screen test expects.
  auto& bar = static_cast<ui::NavigationController&>(*rightNav).navigationBar();
  EXPECT_EQ(bar.barTintColor(), ui::Color::rgb(0.145, 0.204, 0.259));
}

TEST_F(AppTest, InactiveMeansBackgroundOrInactive) {
  launch();
  auto& app = ui::Application::shared();
  EXPECT_FALSE(delegate->isAppInactive());
  // The states are walked in the platform's order, active, inactive, background and active again,
  // and the answer must be true at both middle steps.
  app.resignActive();
  EXPECT_TRUE(delegate->isAppInactive());
  app.enterBackground();
  EXPECT_TRUE(delegate->isAppInactive());
  app.becomeActive();
  EXPECT_FALSE(delegate->isAppInactive());
}
