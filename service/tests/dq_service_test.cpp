// The service object without a server: forms, versions, nickname order, the scheduler's ticks
// and dates, the walkie-talkie countdown, reconnection, unread counts and the support notice.
#include "service/dq_service.h"

#include <nlohmann/json.hpp>

#include "service_test_support.h"

namespace {

using service_test::ServiceTest;
using namespace std::chrono_literals;

// The message text holds a space, a slash and an ampersand and must stay unescaped in the
// parameters.
TEST(WireService, PushRequestPostsItsFourFieldsInOrder) {
  const HttpParams want = {{"idx", "1002"}, {"sender", "1001"}, {"cmd", "200"}, {"msg", "a b/&c"}};
  EXPECT_EQ(DQService::appPushParams(1002, 1001, 200, "a b/&c"), want);
}

// Pairs are written value first, key second, and come out as key and value. The form stops at the
// first absent value: with x present, y absent and z present only x is left, so z is lost although
// it has a value.
TEST(ServiceConventions, AnAbsentValueEndsTheForm) {
  using P = std::vector<std::pair<std::optional<std::string>, std::string>>;
  struct Case {
    P pairs;
    HttpParams want;
  };
  const Case cases[] = {
      {{{"a", "x"}, {"b", "y"}}, {{"x", "a"}, {"y", "b"}}},
      {{{std::nullopt, "nickname"}, {"me", "id"}}, {}},  // the first value ends it: empty form
      {{{"a", "x"}, {std::nullopt, "y"}, {"c", "z"}}, {{"x", "a"}}},
      {{{"", "x"}, {"b", "y"}}, {{"x", ""}, {"y", "b"}}},  // empty text is a value
  };
  for (const auto& c : cases) EXPECT_EQ(DQService::buildForm(c.pairs), c.want);
}

// Parts compare as numbers, so 2.10 is above 2.9, where text order would put it below. A missing
// part counts as 0, which makes 1.5.0 equal to 1.5. Letters, an empty part, a trailing space or a
// sign give no answer at all.
TEST(ServiceConventions, VersionsComparePartByPartAsIntegers) {
  struct Case {
    const char *a, *b;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"2.10", "2.9", 1}, {"1.5", "1.4", 1}, {"1.5", "1.5", 0}, {"1.4", "1.5", -1}, {"1.5.0", "1.5", 0},
      {"10", "9.9", 1},   {"abc", "1.4", std::nullopt}, {"1..2", "1.4", std::nullopt}, {"", "1.4", std::nullopt},
      {"1.5 ", "1.4", std::nullopt}, {"-1", "1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DQService::compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// The marker "<Z>" and the pair of slash and backtick are removed, while a slash on its own stays,
// as in "50/50".
TEST(ServiceConventions, ServerTextsPastedIntoAMessageLoseTheSeparators) {
  EXPECT_EQ(DQService::pasteSafe("a<Z>b/`c 50/50"), "abc 50/50");
  EXPECT_EQ(DQService::pasteSafe("http://h/x<Z>"), "http://h/x");
}

// A null on either side compares equal to a real name, so it has no place of its own in the order.
TEST(ServiceNicknames, CompareIgnoringCaseAndNullsCompareEqual) {
  using J = nlohmann::json;
  EXPECT_EQ(DQService::compareNicknames(J("alice"), J("ALICE")), 0);
  EXPECT_LT(DQService::compareNicknames(J("alice"), J("Bob")), 0);
  EXPECT_GT(DQService::compareNicknames(J("bob"), J("Alice")), 0);
  EXPECT_LT(DQService::compareNicknames(J("Émile"), J("Zoe")), 0);  // locale-aware, not bytes
  EXPECT_EQ(DQService::compareNicknames(J(nullptr), J("x")), 0);
  EXPECT_EQ(DQService::compareNicknames(J("x"), J(nullptr)), 0);
}

// A job is due without a date or when its age has reached the interval: 300 of 300 seconds is due,
// 100 is not. Being due writes the present time at once, which starts the next period; a job that
// is not due keeps its date.
TEST_F(ServiceTest, TimePointIsWrittenWhenTheJobIsChosen) {
  auto& s = DQService::sharedService();
  const auto now = clock->now();
  struct Case {
    std::optional<double> ageSeconds;  // how long ago the date lies (negative: in the future)
    double interval;
    bool due;
  };
  const Case cases[] = {
      {std::nullopt, 300, true}, {100, 300, false}, {300, 300, true}, {301, 300, true},
      {-3600, 43200, false},  // a date in the future keeps the job idle
      {-3600, 10, false},
  };
  for (const auto& c : cases) {
    Preference::writeDateWithVal("job", c.ageSeconds ? std::optional(now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                                        std::chrono::duration<double>(*c.ageSeconds)))
                                                     : std::nullopt);
    auto before = Preference::readDate("job");
    EXPECT_EQ(s.checkTimePointTimeInterval("job", c.interval), c.due);
    if (c.due) EXPECT_EQ(Preference::readDate("job"), now);
    else EXPECT_EQ(Preference::readDate("job"), before);
  }
  // The future date: idle until the clock passes it plus the period.
  Preference::writeDateWithVal("job", now + 1h);
  // One second short of the period is still idle and exactly 43200 seconds is due, so the limit
  // itself counts.
  clock->setWall(now + 1h + 43199s);
  EXPECT_FALSE(s.checkTimePointTimeInterval("job", 43200));
  clock->setWall(now + 1h + 43200s);
  EXPECT_TRUE(s.checkTimePointTimeInterval("job", 43200));
}

// Each entry is both the preference key holding a job's date and the start of its " Timer" log
// line. The order matters: the fresh-install test expects the jobs to start in it.
const char* const kRowKeys[] = {"getAnnouceMessage",     "checkVersionUpdate",     "sendPendingMessageThread",
                                "getOfflineMessages",    "getZunaCallCredit",      "getFreeSwitchServerAddress",
                                "getChatroomServerAddress", "UpdateCurrency",      "updateLocationToServer",
                                "getSipCallAccount",     "loadUserMoodFromServer", "getAllUserNicknames",
                                "getRWTServerIP",        "uploadAllBuddyList",     "downloadUserPhotos",
                                "clearUnusedPhotos"};

// With no dates stored the jobs are due together, yet a tick starts at most one. Ticks 4 to 19 are
// sixteen, one for each row; fifteen jobs start, because the location row waits for a new
// position.
TEST_F(ServiceTest, FreshInstallRunsTheRowsInOrderOnePerTickFromTickFour) {
  auto& s = DQService::sharedService();
  auto& loop = platform::RunLoop::main();
  loop.advance(45s);  // ticks 1 to 3 (and the offline fetch 1 s after the start)
  EXPECT_EQ(s.timerTick(), 3);
  EXPECT_EQ(rec.count("login"), 0u);
  for (const char* key : kRowKeys) EXPECT_FALSE(logged(std::string(key) + " Timer")) << key;

  std::vector<std::string> order;
  for (int tick = 4; tick <= 19; ++tick) {
    std::string before = logText;
    loop.advance(15s);
    loop.runPending();
    // The log is cut at its old length, so only lines this tick added are searched.
    std::string added = logText.substr(before.size());
    int started = 0;
    for (const char* key : kRowKeys) {
      if (added.find(std::string(key) + " Timer") != std::string::npos) {
        order.push_back(key);
        ++started;
      }
    }
    EXPECT_LE(started, 1) << "tick " << tick;
  }
  std::vector<std::string> want;
  for (const char* key : kRowKeys)
    if (std::string(key) != "updateLocationToServer") want.push_back(key);  // no new position
  EXPECT_EQ(order, want);
  EXPECT_FALSE(Preference::readDate("updateLocationToServer"));
  EXPECT_EQ(rec.count("queryStatus"), 2u);  // ticks 9 and 19
}

TEST_F(ServiceTest, TheCurrencyJobAsksForTheUsersExchangeRate) {
  DQService::sharedService().updateCurrency();
  EXPECT_EQ(rec.count("currencyFromUSD"), 1u);
  EXPECT_FALSE(logged("not built"));
}

// Nine ticks of 15 seconds pass with the call screen up. The presence query of tick 9 goes out,
// but no job writes its date, so none has used up its turn.
TEST_F(ServiceTest, CallScreenLetsOnlyThePresenceQueryThrough) {
  callScreen = true;
  auto& s = DQService::sharedService();
  platform::RunLoop::main().advance(15s * 9);
  platform::RunLoop::main().runPending();
  EXPECT_EQ(s.timerTick(), 9);
  EXPECT_EQ(rec.count("queryStatus"), 1u);
  for (const char* key : kRowKeys) EXPECT_FALSE(Preference::readDate(key)) << key;
}

// The other rows get the present time and so are not due during the test, which leaves the
// location row alone. Five ticks pass it by without writing its date; once the flag is set, the
// next tick runs it and clears the flag.
TEST_F(ServiceTest, LocationRowWaitsForANewPosition) {
  const auto now = clock->now();
  for (const char* key : kRowKeys)
    if (std::string(key) != "updateLocationToServer") Preference::writeDateWithVal(key, now);
  auto& s = DQService::sharedService();
  auto& loop = platform::RunLoop::main();
  loop.advance(15s * 5);
  EXPECT_FALSE(logged(" Timer"));
  EXPECT_FALSE(Preference::readDate("updateLocationToServer"));
  s.setNewLocationUpdated(true);
  loop.advance(15s);
  EXPECT_TRUE(logged("updateLocationToServer Timer"));
  EXPECT_FALSE(s.newLocationUpdated());
  EXPECT_TRUE(Preference::readDate("updateLocationToServer"));
}

// Eight ticks run. The first five have no network and do not even try a login; the last three have
// a network but no login, and each asks for one, which gives the count of 3.
TEST_F(ServiceTest, NoNetworkOrNoLoginStopsTheTick) {
  auto& loop = platform::RunLoop::main();
  online = false;
  DQService::sharedService();
  loop.advance(15s * 5);
  EXPECT_EQ(rec.count("login"), 0u);
  online = true;
  channelLogged = false;
  loop.advance(15s * 3);
  EXPECT_EQ(rec.count("login"), 3u);  // every tick asks again
  EXPECT_EQ(loggedCount("DQService but no internet"), 3u);
  EXPECT_FALSE(logged(" Timer"));
}

// The request comes after tick 2, so ten more ticks, up to 12, find shouldLogoutRWT at 11, and
// tick 13 sets it back to 0. With the walkie-talkie pages open it ends the same way but without a
// disconnect.
TEST_F(ServiceTest, WalkieTalkieLogoutFollowsElevenTicksLater) {
  for (bool pagesOpen : {false, true}) {
    SCOPED_TRACE(pagesOpen);
    rwtPages = pagesOpen;
    auto& s = DQService::sharedService();
    s.doZunaJobs();
    auto& loop = platform::RunLoop::main();
    loop.advance(15s * 2);
    s.logoutRWTServerLater();  // during tick n = 2
    loop.advance(15s * 10);
    EXPECT_EQ(rec.count("rwtDisconnect"), 0u);
    EXPECT_EQ(s.shouldLogoutRWT(), 11);
    loop.advance(15s);  // tick n + 11
    EXPECT_EQ(rec.count("rwtDisconnect"), pagesOpen ? 0u : 1u);
    EXPECT_EQ(s.shouldLogoutRWT(), 0);
    DQService::resetForTesting();
    rec.calls.clear();
  }
}

TEST_F(ServiceTest, SchedulerStartFetchesOfflineMessagesAfterOneSecondAndRestartsTheCount) {
  auto& s = DQService::sharedService();
  auto& loop = platform::RunLoop::main();
  loop.advance(1s);
  EXPECT_TRUE(logged("getOfflineMessages"));
  loop.advance(30s);
  EXPECT_EQ(s.timerTick(), 2);
  s.doZunaJobs();  // the timer stays, the count restarts
  EXPECT_TRUE(s.hasTimer());
  EXPECT_EQ(s.timerTick(), 0);
  loop.advance(15s);
  EXPECT_EQ(s.timerTick(), 1);
  // Releasing the timer keeps the count: four periods later it is still 1.
  s.releaseTimer();
  EXPECT_FALSE(s.hasTimer());
  loop.advance(60s);
  EXPECT_EQ(s.timerTick(), 1);
}

// The fourth call is counted but starts no login. Joining the runs before counting again shows
// that no login arrives late.
TEST_F(ServiceTest, AtMostThreeReconnectionsInALifetime) {
  auto& s = DQService::sharedService();
  for (int i = 0; i < 4; ++i) s.reconnect();
  EXPECT_EQ(s.reconnections(), 4);
  ASSERT_TRUE(pumpUntil([&] { return rec.count("login") == 3; }));
  DQService::resetForTesting();  // joins every run
  EXPECT_EQ(rec.count("login"), 3u);
  // The runs fill the record from their own threads, hence the lock. Three waits of 4.5 seconds
  // match the three logins.
  std::lock_guard lock(rec.mu);
  EXPECT_EQ(std::count(rec.sleeps.begin(), rec.sleeps.end(), 4.5), 3);
}

TEST_F(ServiceTest, UnreadCountsReachFriendsOnly) {
  auto make = [](int32_t idx, int32_t type) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setType(type);
    return u;
  };
  auto friendUser = make(51, 0), stranger = make(52, 1), other = make(53, 0);
  AllUsers::getList() = {friendUser, stranger, other};
  auto& s = DQService::sharedService();
  // Only 51 can be set: 52 is a stranger, 99 is not in the list, "x" is no index and the count for
  // 53 is no number. None of these may keep the friend's count from arriving.
  s.handleUnreadCounts(nlohmann::json{{"51", "3"}, {"52", "7"}, {"99", "1"}, {"x", "2"}, {"53", "junk"}});
  EXPECT_EQ(friendUser->unread(), 3);
  EXPECT_EQ(stranger->unread(), 0);
  EXPECT_EQ(other->unread(), 0);
  EXPECT_TRUE(logged("getUnreadCounts...Done"));
}

TEST_F(ServiceTest, ListHelpersAndPageDelegate) {
  auto make = [](int32_t idx) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    return u;
  };
  AllUsers::getList() = {make(51), make(52), make(53)};
  // The reload keeps the users whose friends rows stand.
  for (int32_t idx : {51, 52, 53}) DBManager::sharedService().evdbm_insertAddressNickname(idx, "a", "n");
  auto& s = DQService::sharedService();
  s.moveUserToFront(53);
  ASSERT_EQ(AllUsers::getList().size(), 3u);
  EXPECT_EQ(AllUsers::getList().front()->idx(), 53);
  s.joinWorkers();
  // Emptied, then filled from the table again.
  s.forceReloadUsers();
  EXPECT_EQ(AllUsers::getList().size(), 3u);
  struct Page : DQServiceDelegate {
    std::vector<std::string> got;
    void deleteOrBlock(int32_t idx) override { got.push_back("delete " + std::to_string(idx)); }
    void cancelDeleteOrBlock() override { got.push_back("cancel"); }
  } page;
  s.deleteFriend(7);  // no delegate: nothing
  s.setUIDelegate(&page);
  s.deleteFriend(7);
  s.cancelDeleteFriend();
  // The page is a local object, so the service must let go of it before the test ends.
  s.setUIDelegate(nullptr);
  EXPECT_EQ(page.got, (std::vector<std::string>{"delete 7", "cancel"}));
}

// The third field is the clock's time in hex, 1700000000 being 6553f100, and the text follows the
// "<Z>" marker.
TEST_F(ServiceTest, SupportNoticeIsAMessageFromTheSupportAccount) {
  clock->setWall(platform::WallTime(std::chrono::seconds(1700000000)));
  DQService::sharedService().popupSuedoMessageFromSupport("Hello");
  EXPECT_EQ(rec.count("parse 210/2/6553f100/<Z>Hello"), 1u);
}

// The test sets no Registered flag. The reset joins any run that was started, so the log is
// complete when it is searched.
TEST_F(ServiceTest, UnregisteredDeviceRunsNoInitialisation) {
  DQService::sharedService();
  DQService::resetForTesting();
  EXPECT_FALSE(logged("initializationThread"));
  EXPECT_FALSE(DQService::initializationInProgress());
}

// The first run is still in progress when the second is asked for. The second logs its entry,
// which makes two, and stops; the later steps stay at one.
TEST_F(ServiceTest, SecondRunStopsAtTheInProgressTest) {
  Preference::writeBoolWithVal("Registered", true);
  Preference::writeBoolWithVal("Initialized", true);  // a later launch leaves the flag set
  Preference::writeBoolWithVal("ProfileComplete", true);
  Preference::writeBoolWithVal("hasUploadedFirstLocation", true);
  Preference::writeIntWithVal("myIDX", 1001);
  auto& s = DQService::sharedService();
  ASSERT_TRUE(pumpUntil([&] { return logged("getMutiCallServerAddress"); }));
  EXPECT_TRUE(DQService::initializationInProgress());
  s.callInitializationThread();
  ASSERT_TRUE(pumpUntil([&] { return loggedCount("initializationThread") == 2; }));
  DQService::resetForTesting();
  EXPECT_EQ(loggedCount("NETWORK unknown"), 1u);
  EXPECT_EQ(loggedCount("getMutiCallServerAddress"), 1u);
}

}  // namespace

namespace {

// A worker that waits for the main loop (as the initialisation run and the chat page's workers
// do), and one it starts that waits too: joining them on the main loop's thread serves both
// waits instead of blocking the loop they wait for.
TEST_F(ServiceTest, JoiningWorkersOnTheMainLoopServesTheirHopsToIt) {
  auto& s = DQService::sharedService();
  std::vector<std::string> ran;  // main thread only
  auto& loop = platform::RunLoop::main();
  ASSERT_TRUE(loop.isLoopThread());
  // The second worker is started after the first one's wait is over, which fixes the order in
  // |ran|. joinWorkers therefore also has to wait for a worker that appears while it is joining.
  s.spawnWorker("first", [&s, &ran, &loop](std::stop_token) {
    loop.runOnMainAndWait([&ran, &loop] { ran.push_back(loop.isLoopThread() ? "first on main" : "first elsewhere"); });
    s.spawnWorker("second", [&ran, &loop](std::stop_token) {
      loop.runOnMainAndWait(
          [&ran, &loop] { ran.push_back(loop.isLoopThread() ? "second on main" : "second elsewhere"); });
    });
  });
  s.joinWorkers();
  EXPECT_EQ(ran, (std::vector<std::string>{"first on main", "second on main"}));
  EXPECT_EQ(s.workersRunning(), 0u);
}

}  // namespace
