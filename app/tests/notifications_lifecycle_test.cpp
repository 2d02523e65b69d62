// The delegate's pushes, notification taps, links, keep-alive runs, activation order and log
// files, with a recording channel, the engine bridge over the recording VoIP library and a manual
// clock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/push_payload.h"
#include "app/tests/app_delegate_test_support.h"
#include "calls/testing/recording_voip.h"
#include "calls/tovo_manager.h"
#include "channel/signal_frame.h"
#include "devserver/http/client_hosts.h"
#include "messaging/dq_file_viewer.h"
#include "messaging/placeholders.h"
#include "platform/config.h"
#include "platform/location_source.h"
#include "platform/notification_center.h"
#include "platform/threads.h"
#include "service/dq_location_agent.h"
#include "store/preference.h"
#include "utils/network_state.h"

namespace {

using app_test::AppTest;

// Fixture that drives the application delegate with channel, engine and server contacts replaced.
// SetUp points the servers at a refusing loopback port, installs service hooks and a recording
// VoIP library, and makes the call responder collect callers in answered. The tests feed the
// delegate pushes, taps, links or lifecycle changes, then compare what the channel, starts() and
// answers() recorded. The delegate's hooks are static and outlive a test, so TearDown has to undo
// them, and it joins worker threads before it clears anything they could still call.
class Notifications : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Every server of these tests is a loopback port that refuses at once.
    AppSettings::setHostsForTesting("127.0.0.1:1", "127.0.0.1:1", "127.0.0.1:1");
    devserver::useApiHosts("127.0.0.1:1", "127.0.0.1:1", "webcall.host = 127.0.0.1:1\n");
    DQServiceHooks hooks;
    hooks.voipRunning = [] { return true; };  // no offline fetch goes out
    hooks.channelLogged = [] { return false; };
    hooks.channelLogin = [] {};
    DQService::setHooks(hooks);
    voip = std::make_unique<calltest::RecordingVoip>();
    // Returns at once, so a wait the delegate does by polling costs the test no real time.
    DQAppDelegate::pollSleeper = [](platform::Duration) {};
    DQCall::setCallResponder([this](int32_t caller) {
      // The responder can run on a worker thread while the test thread reads the list through
      // answers(), so both take the same lock.
      std::lock_guard lock(mu);
      answered.push_back(caller);
    });
  }
  void TearDown() override {
    // Joined first: a thread still running could call the responder, which captures this fixture,
    // or one of the hooks set to null below.
    platform::TrackedThreads::joinAll();
    DQCall::setCallResponder(nullptr);
    DQAppDelegate::pollSleeper = nullptr;
    DQAppDelegate::confirmWebCall = nullptr;
    DQAppDelegate::appShortVersion = nullptr;
    DQAppDelegate::logRedirector = nullptr;
    if (auto b = DQCallingBoard::getCallingBoard()) b->endCalling();
    DQAppDelegate::currentCallingBoard.reset();
    // The bridge goes before the recording library it runs over; WebCallLinks keeps the same order
    // when it swaps engines between cases.
    TovoManager::resetForTesting();
    voip.reset();
    DQService::resetForTesting();
    DQService::setHooks({});
    platform::Config::setCurrent(nullptr);
    MyServers::setSources({});
    // Work still queued on the global pool must finish before the base class takes down the
    // environment it runs in.
    platform::WorkerPool::global().waitIdle();
    AppTest::TearDown();
  }
  void remote(const nlohmann::json& payload) {
    delegate->applicationDidReceiveRemoteNotification(ui::Application::shared(), payload);
  }
  bool pumpUntil(const std::function<bool()>& done) {
    // The 30 seconds are only an upper limit for a condition that never comes true, so callers
    // must assert on the result.
    return platform::RunLoop::main().runUntil(done, std::chrono::seconds(30));
  }
  std::vector<int32_t> answers() {
    std::lock_guard lock(mu);
    return answered;
  }
  // A web-call link: the text enciphered as one frame with the link words, URL-safe Base64,
  // after an 11-character scheme.
  static std::string link(const std::string& text) {
    // The key words come from the current configuration, so a link can only be built while one is
    // set, that is after SetUp and before TearDown.
    auto w = platform::Config::current()->linkKeyWords();
    std::array<uint8_t, signal_frame::kBufferSize> frame{};
    size_t n = signal_frame::build(text, frame, XteaKeyWords{w.k0, w.k1, w.k3});
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // acc collects the bits and bits counts those not yet written. At most 4 are pending when a
    // byte arrives, so 12 are needed at once; older ones shift out of the top of the unsigned
    // value harmlessly.
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
      acc = (acc << 8) | frame[i];
      bits += 8;
      // Takes six bits at a time from the top. Bytes 0x4D 0x61: the first gives 19, 'T', and
      // leaves 2 bits; the second makes 10, gives 22, 'W', and leaves 4.
      while (bits >= 6) {
        bits -= 6;
        out.push_back(abc[(acc >> bits) & 63]);
      }
    }
    // The last 2 or 4 bits are filled up with zeros on the right and no '=' follows. In the
    // example above 0001 becomes 000100, which is 4, 'E', so the text is "TWE".
    if (bits) out.push_back(abc[(acc << (6 - bits)) & 63]);
    return "zunacall://" + out;
  }

  // The modes the engine bridge started the call core in, in order.
  std::vector<int> starts() const { return voip->coreModes(); }

  std::unique_ptr<calltest::RecordingVoip> voip;
  // Guards answered.
  std::mutex mu;
  std::vector<int32_t> answered;
};

TEST_F(Notifications, PushPayloads) {
  AppSettings::writeBoolWithVal("Registered", true);
  AppSettings::writeBoolWithVal("ProfileComplete", true);
  launch();
  // Drops whatever launching sent, so the exact lists below hold only the calls a push causes.
  channel.calls.clear();
  // 700 without the call bridge: a login, then the call screen and the ready answer.
  remote({{"aps", {{"alert", {{"loc-args", {"Bob"}}}}}}, {"acme1", {5, "700", 1}}});
  // The command came as the text "700" and is still kept as a number.
  EXPECT_EQ(delegate->pushComing, 700);
  EXPECT_TRUE(AppSettings::readBool("oneByOne"));
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"setLogged NO", "login"}));
  ASSERT_TRUE(pumpUntil([] { return DQCallingBoard::viewLoaded(); }));
  // The ready answer is given on a tracked thread, so it is joined before answers() is read.
  platform::TrackedThreads::joinAll();
  EXPECT_EQ(answers(), (std::vector<int32_t>{5}));
  EXPECT_EQ(starts(), (std::vector<int>{0}));
  auto board = DQCallingBoard::getCallingBoard();
  ASSERT_TRUE(board);
  EXPECT_EQ(board->currentIdx(), 5);
  EXPECT_EQ(board->displayName(), "Bob");
  EXPECT_EQ(board->direction(), 1);
  // 15 s later the push is no longer being handled.
  platform::RunLoop::main().advance(std::chrono::seconds(15));
  EXPECT_EQ(delegate->pushComing, 0);

  // 700 while the bridge exists: only logged. While a call screen is up the push is ignored.
  channel.calls.clear();
  // Called directly because the call screen is still up: through remote() this push would be
  // dropped before it reached the check for an existing bridge, as the next push shows.
  delegate->addMessageFromRemoteNotificationUpdateUI({{"acme1", {6, 700, 1}}}, true);
  EXPECT_TRUE(logged("tovomanager instance exists"));
  EXPECT_TRUE(channel.calls.empty());
  remote({{"acme1", {6, 700, 1}}});
  EXPECT_TRUE(logged("ignore this push"));
  board->endCalling();
  // The test gives up its own reference too before it checks that no call screen is left.
  board.reset();
  EXPECT_FALSE(DQCallingBoard::viewLoaded());

  // 200: the first after launch fetches on a worker, later ones directly; four elements: logged.
  EXPECT_TRUE(DQAppDelegate::isJustLaunched);
  remote({{"acme1", {7, 200, 1}}});
  EXPECT_EQ(delegate->pushComing, 200);
  EXPECT_FALSE(DQAppDelegate::isJustLaunched);
  EXPECT_TRUE(logged("get Messages from Push"));
  remote({{"acme1", {7, "200", 1}}});
  EXPECT_EQ(delegate->pushComing, 200);
  // Set back by hand, since the previous push left 200 here; a 0 after the next push then proves
  // that a conference push does not set it.
  delegate->pushComing = 0;
  remote({{"acme1", {7, 200, 1, ":-) Call u? :-)\n\nsecret room"}}});
  EXPECT_EQ(delegate->pushComing, 0);
  EXPECT_TRUE(logged("conference push = ("));
  // The text after the blank line in the fourth element must stay out of the log, although the
  // push itself is logged.
  EXPECT_FALSE(logged("secret room"));
  // A logged-in channel is asked for stored messages after each push.
  channel.logged = true;
  channel.calls.clear();
  remote({{"acme1", {7, 200, 1}}});
  // Only the last call is compared, because the request for stored messages comes after whatever
  // the push itself sends.
  EXPECT_EQ(channel.calls.back(), "350");
}

TEST_F(Notifications, PayloadReaderTakesNumbersAndDecimalTextsOnly) {
  EXPECT_FALSE(readPushPayload(nlohmann::json::array()));
  EXPECT_FALSE(readPushPayload({{"acme1", {1}}}));
  EXPECT_FALSE(readPushPayload({{"acme1", {"x", 700}}}));
  // A trailing space is enough to refuse a text: the whole of it has to be a number.
  EXPECT_FALSE(readPushPayload({{"acme1", {"5 ", 700}}}));
  // Mixes the accepted forms: a decimal text, a whole number held as floating point and a text
  // time. The fourth element marks a conference whatever its type, and an "aps" that is no object
  // gives an empty alert name instead of a failure.
  auto p = readPushPayload({{"acme1", {"5", 700.0, "12", {{"a", 1}}}}, {"aps", "x"}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sender, 5);
  EXPECT_EQ(p->command, 700);
  EXPECT_EQ(p->time, 12);
  EXPECT_EQ(p->elements, 4u);
  EXPECT_TRUE(p->conference);
  EXPECT_EQ(p->alertName, "");
}

TEST_F(Notifications, TheTokenIsStoredButNeverLogged) {
  launch();
  delegate->applicationDidRegisterForRemoteNotificationsWithDeviceToken(ui::Application::shared(),
                                                                       "<0a1b2c3d 4e5f6a7b>");
  // Angle brackets and the space are stripped, which leaves 16 characters; the log may tell that
  // length but no part of the token.
  EXPECT_EQ(AppSettings::readString("myNewToken"), "0a1b2c3d4e5f6a7b");
  EXPECT_FALSE(logged("0a1b2c3d"));
  EXPECT_TRUE(logged("My token is: (16 characters)"));
}

TEST_F(Notifications, TapsByType) {
  AppSettings::writeBoolWithVal("Registered", true);
  AppSettings::writeBoolWithVal("ProfileComplete", true);
  launch();
  auto& app = ui::Application::shared();
  int msgRecved = 0;
  // Counts over the whole test: none of the taps below may post this notification, which is
  // checked at the end.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "NOTI_MSGRECVED", [&](const platform::Notification&) { ++msgRecved; });
  // 1 and 5: nothing to do.
  delegate->applicationDidReceiveLocalNotification(app, {{"userInfo", {{"type", "1"}, {"idx", 5}}}});
  delegate->applicationDidReceiveLocalNotification(app, {{"userInfo", {{"type", "5"}, {"idx", 5}}}});
  EXPECT_FALSE(DQCallingBoard::viewLoaded());
  EXPECT_TRUE(starts().empty());
  // 6: the conference's call screen, engine in mode 3.
  delegate->applicationDidReceiveLocalNotification(
      app, {{"userInfo", {{"type", "6"}, {"idx", 8}, {"roomnumber", "10070000008"}, {"displayname", "Team"}}}});
  EXPECT_EQ(starts(), (std::vector<int>{3}));
  auto board = DQCallingBoard::getCallingBoard();
  ASSERT_TRUE(board);
  EXPECT_EQ(board->direction(), 2);
  EXPECT_EQ(board->currentIdx(), 8);
  EXPECT_EQ(channel.calls.back(), "originalCaller 0");
  board->endCalling();
  board.reset();
  // A timed command goes out once, only while logged in.
  channel.calls.clear();
  // Has no "type": the timing fields alone make it a timed command.
  nlohmann::json timed = {{"userInfo", {{"timingName", "lamp"}, {"timingKey", "k"}, {"timingAddress", "a"}, {"timingIdx", 9}}}};
  delegate->applicationDidReceiveLocalNotification(app, timed);
  EXPECT_TRUE(channel.calls.empty());
  channel.logged = true;
  delegate->applicationDidReceiveLocalNotification(app, timed);
  // Exactly one call also shows that the tap made while logged out was dropped and not queued for
  // later.
  ASSERT_EQ(channel.calls.size(), 1u);
  // Only the command and the timingIdx are compared; the rest of the text is left open.
  EXPECT_EQ(channel.calls[0].substr(0, 6), "800 9 ");
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(msgRecved, 0);
}

TEST_F(Notifications, WebCallLinks) {
  launch();
  std::vector<std::string> asked;
  bool agree = true;
  DQAppDelegate::confirmWebCall = [&](const std::string& callee, std::function<void(bool)> answer) {
    asked.push_back(callee);
    answer(agree);
  };
  // taken is the result expected from handleOpenURL, starts the engine modes, and asked the callee
  // shown for confirmation, or null when the link must be refused before anyone is asked.
  struct Case {
    const char* name;
    std::string url;
    bool taken;
    std::vector<int> starts;
    const char* asked;
  };
  // A link needs at least 10 characters and six fields split at '/'. "x5/2/nm///" just passes, as
  // x5, 2, nm and three empty fields. The second field is "sip", which starts mode 1, or a decimal
  // index, which starts mode 0. With an empty third field the index is shown instead, so
  // "x77/42//-/-/back" asks about "42".
  const Case cases[] = {
      {"not Base64", "zunacall://!!!!", false, {}, nullptr},
      {"9 characters", link("x5/2/n///"), false, {}, nullptr},
      {"10 characters", link("x5/2/nm///"), true, {0}, "nm"},
      {"five fields", link("x5/2/name/a/b"), false, {}, nullptr},
      {"sip", link("x123/sip/Alice/-/acct/ret"), true, {1}, "Alice"},
      {"index", link("x77/42//-/-/back"), true, {0}, "42"},
      {"hostile number", link("x../2/nm/a/b/c"), false, {}, nullptr},
      {"index that is not a number", link("x5/4x/nm/a/b/c"), false, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    // Each case starts from no engine.
    TovoManager::resetForTesting();
    voip.reset();
    // A new recorder has an empty mode list, so starts() shows this case alone.
    voip = std::make_unique<calltest::RecordingVoip>();
    EXPECT_EQ(delegate->handleOpenURL(c.url), c.taken);
    EXPECT_EQ(starts(), c.starts);
    if (c.asked) {
      EXPECT_EQ(asked, (std::vector<std::string>{c.asked}));
      auto board = DQCallingBoard::getCallingBoard();
      ASSERT_TRUE(board);
      EXPECT_EQ(board->direction(), 2);
      board->endCalling();
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
  // Rests on the order of the cases: "sip" stored "acct", and the "-" in the same field of the
  // later "index" link did not replace it, while that link's last field did replace "ret" with
  // "back".
  EXPECT_EQ(AppSettings::readString("SipAccout"), "acct");
  EXPECT_EQ(AppSettings::readString("ReturnURL"), "back");
  // A refused confirmation calls nobody and stores nothing.
  agree = false;
  AppSettings::writeStringWithVal("ReturnURL", std::string("kept"));
  // The link still counts as taken although the user refuses. asked needs no clearing here,
  // because the last case of the loop left it empty.
  EXPECT_TRUE(delegate->handleOpenURL(link("x9/3/Eve/-/-/other")));
  EXPECT_EQ(asked, (std::vector<std::string>{"Eve"}));
  EXPECT_EQ(AppSettings::readString("ReturnURL"), "kept");
  EXPECT_FALSE(DQCallingBoard::viewLoaded());
  // Sign-in callbacks go to the sign-in code: NO until it is there.
  EXPECT_FALSE(delegate->handleOpenURL("harnwick.brelvonta:/oauth2callback?code=1"));
  EXPECT_FALSE(delegate->handleOpenURL(""));
}

TEST_F(Notifications, AFileHandedOverOpensInTheFileViewer) {
  AppSettings::writeBoolWithVal("Registered", true);
  AppSettings::writeBoolWithVal("ProfileComplete", true);
  launch();
  // The process id keeps test runs going on at the same time from sharing the file.
  const auto outside = std::filesystem::temp_directory_path() / ("handed-" + std::to_string(::getpid()) + ".txt");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // delegate opens the file.
  std::ofstream(outside, std::ios::binary) << "plain words";
  EXPECT_TRUE(delegate->handleOpenURL("file://" + outside.string()));
  // Settled twice: once so the interface starts the work, then, after the threads are joined,
  // again so their result reaches the screen.
  driver.settle();
  platform::TrackedThreads::joinAll();
  driver.settle();
  auto* viewer = dynamic_cast<DQFileViewer*>(driver.topViewController());
  ASSERT_TRUE(viewer) << driver.dump();
  // The viewer must show a copy of its own, so removing the outside file cannot affect it.
  EXPECT_NE(viewer->filePath(), outside.string());
  std::ifstream copied(viewer->filePath(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "plain words");
  EXPECT_EQ(viewer->summary(), "text");
  std::filesystem::remove(outside);
}

TEST_F(Notifications, KeepAliveRunsFetchAnnouncementsOnTheFirstAndEvery60th) {
  launch();
  auto& app = ui::Application::shared();
  app.enterBackground();
  EXPECT_EQ(app.keepAliveTimeout(), 600);
  for (int i = 1; i <= 61; ++i) {
    // Odd runs find the channel logged in and send "450"; even runs find it logged out and only
    // log in.
    channel.logged = i % 2 == 1;
    channel.calls.clear();
    ASSERT_TRUE(app.runKeepAliveHandler());
    platform::RunLoop::main().runPending();
    EXPECT_EQ(channel.calls, (std::vector<std::string>{i % 2 == 1 ? "450" : "login"}));
  }
  std::vector<std::string> announcements;
  for (auto& s : delegate->lifecycleSteps) {
    if (s.rfind("announcements", 0) == 0) announcements.push_back(s);
  }
  // Run 1 fetches and the next fetch comes 60 runs later, at 61; the loop stops there because that
  // is the first run to show the interval.
  EXPECT_EQ(announcements, (std::vector<std::string>{"announcements 1", "announcements 61"}));
  EXPECT_EQ(DQAppDelegate::keepAliveTicks, 61);
  app.enterForeground();
  app.becomeActive();
  EXPECT_EQ(app.keepAliveTimeout(), 0);
}

TEST_F(Notifications, BecomingActiveRunsItsStepsInOrder) {
  AppSettings::writeBoolWithVal("Registered", true);
  AppSettings::writeBoolWithVal("ProfileComplete", true);
  AppSettings::writeBoolWithVal("ForceUpdate", true);
  AppSettings::writeStringWithVal("appVersion", std::string("1.0"));
  DQAppDelegate::appShortVersion = [] { return std::string("2.0"); };
  launch();
  // The application was updated while in the background.
  AppSettings::writeStringWithVal("appVersion", std::string("1.0"));
  auto& app = ui::Application::shared();
  app.enterBackground();
  channel.logged = true;
  channel.backgroundCall = true;
  delegate->lifecycleSteps.clear();
  app.enterForeground();
  app.becomeActive();
  EXPECT_EQ(delegate->lifecycleSteps,
            (std::vector<std::string>{"enterForeground", "1 active", "2 refresh", "2 new version", "3 radio",
                                      "4 version check", "5 background call", "6 stored messages"}));
  EXPECT_EQ(AppSettings::readString("appVersion"), "2.0");
  // The mark is used up by step 5, so a later activation does not handle the same call again.
  EXPECT_FALSE(channel.backgroundCall);
  // The same version a second time downloads nothing more.
  delegate->lifecycleSteps.clear();
  // Goes inactive and back without entering the background; the stored version is now 2.0, equal
  // to the running one.
  app.resignActive();
  app.becomeActive();
  EXPECT_EQ(std::count(delegate->lifecycleSteps.begin(), delegate->lifecycleSteps.end(), "2 new version"), 0);
  // Terminating disconnects a logged-in channel.
  channel.calls.clear();
  app.terminate();
  // The channel is still logged in from above, which the disconnect depends on.
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"disconnect"}));
}

TEST_F(Notifications, TheLocationAgentOutlivesTheForegroundOnlyWhileASharingDayRuns) {
  auto source = platform::LocationSource::none();
  platform::LocationSource::setCurrent(source);
  launch();
  auto& app = ui::Application::shared();
  auto& loop = platform::RunLoop::main();
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> ahead;  // "KeepLocationUpdating" from now
    bool runs;
  };
  // A sharing day counts as running while its end lies in the future and less than 86400 s away:
  // 86399 s runs, exactly 86400 s does not.
  const Case cases[] = {
      {"three hours ahead", 3h, true},
      {"a second short of a day", 86399s, true},
      {"exactly a day ahead", 86400s, false},
      {"25 hours ahead", 25h, false},
      {"a second ago", -1s, false},
      {"absent", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Computes the date from the clock at each call, and a case without an offset removes the
    // stored date.
    auto setKeep = [&] {
      Preference::writeDateWithVal("KeepLocationUpdating",
                                   c.ahead ? std::optional(clock->now() + *c.ahead) : std::nullopt);
    };
    // Entering the background with the agent running.
    DQLocationAgent::instance()->LocationPrepare();
    setKeep();
    // Emptied for each case, or the line logged by an earlier one would satisfy the check below.
    logText.clear();
    app.enterBackground();
    loop.runPending();
    EXPECT_EQ(DQLocationAgent::instanceExists(), c.runs);
    EXPECT_EQ(source->managers(), c.runs ? 1u : 0u);
    EXPECT_EQ(logged("Keep LocationAgent until:"), c.runs);
    // Entering the background leaves the date as it is, even one that is past or too far ahead;
    // only becoming active removes it, as checked further down.
    EXPECT_EQ(Preference::readDate("KeepLocationUpdating").has_value(), c.ahead.has_value());

    // Becoming active before the main shell is built, with no agent: a running day starts one,
    // any other date is removed.
    DQLocationAgent::stopAndRelease();
    loop.runPending();
    setKeep();
    app.enterForeground();
    app.becomeActive();
    loop.runPending();
    EXPECT_EQ(DQLocationAgent::instanceExists(), c.runs);
    if (c.runs) {
      // Asked for only when an agent is known to exist, because instance() is also what brings one
      // into being.
      auto manager = DQLocationAgent::instance()->locationManager();
      ASSERT_TRUE(manager);
      EXPECT_TRUE(manager->updating());
    }
    EXPECT_EQ(Preference::readDate("KeepLocationUpdating").has_value(), c.runs);
    DQLocationAgent::stopAndRelease();
    loop.runPending();
  }
  platform::LocationSource::setCurrent(nullptr);
}

TEST_F(Notifications, LogFileChoice) {
  launch();
  std::string used;
  // Takes the path and reports success, so the test's own output is not redirected.
  DQAppDelegate::logRedirector = [&](const std::string& path) {
    used = path;
    return true;
  };
  const auto docs = platform::Paths::documents();
  auto file = [&](int n) { return docs / ("dr_" + std::to_string(n) + ".log"); };
  auto make = [&](int n, uintmax_t size) {
    std::ofstream(file(n)).close();
    // Sets the length without writing the bytes, which keeps the files of 10 MB cheap.
    std::filesystem::resize_file(file(n), size);
  };
  struct Case {
    const char* name;
    std::vector<std::pair<int, uintmax_t>> files;
    int chosen;
    std::vector<int> remaining;
  };
  std::vector<std::pair<int, uintmax_t>> allFull;
  for (int n = 0; n < 10; ++n) allFull.push_back({n, 10000001});
  // The lowest number that is missing or not above 10,000,000 bytes is chosen. With dr_0 full and
  // dr_1 missing that is 1, and dr_2 stays. Without dr_0, or with all ten full, every log is
  // deleted and numbering starts again at 0.
  const Case cases[] = {
      {"none", {}, 0, {0}},
      {"10,000,000 bytes is appended to", {{0, 10000000}}, 0, {0}},
      {"10,000,001 bytes is full", {{0, 10000001}}, 1, {0, 1}},
      {"a gap at dr_1", {{0, 10000001}, {2, 5}}, 1, {0, 1, 2}},
      {"no dr_0: all go", {{3, 5}}, 0, {0}},
      {"all full: all go", allFull, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->removeLogs();
    for (auto [n, size] : c.files) make(n, size);
    delegate->redirectNSlogToDocumentFolder();
    EXPECT_EQ(used, file(c.chosen).string());
    // The chosen file is among the remaining ones even when there was none before: the delegate
    // creates it itself, as the redirector here writes nothing.
    std::vector<int> remaining;
    for (int n = 0; n < 10; ++n) {
      if (std::filesystem::exists(file(n))) remaining.push_back(n);
    }
    EXPECT_EQ(remaining, c.remaining);
    struct stat st {};
    ASSERT_EQ(::stat(file(c.chosen).c_str(), &st), 0);
    // Holds for a file that already existed as well: make() creates it with default permissions,
    // and the delegate has to narrow them to the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(logged("log output goes to Documents/dr_0.log"));
}

}  // namespace
