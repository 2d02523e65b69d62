// The location agent over a fake source: the adaptive filter (lowered no further than 20 m, and
// updates kept running after every fix), the service's upload window, and the platform
// callbacks for failures and authorisation.
#include "location_test_support.h"

namespace {

using location_test::LocationTest;

TEST(LocationFilter, BandsUseTheMendedValues) {
  struct Case {
    double dt, filter, expected;
  } cases[] = {
      {10, 20, 60},     // quick fixes widen the filter
      {10, 500, 540},   // up to 500 it still widens
      {10, 520, 520},   // past 500 it stays
      {30, 60, 20},     // slow fixes narrow it
      {30, 20, 20},     // never below 20 m (no "no filter" at -20)
      {30, 19, 19},     // a filter of 19 or less is left alone
      {90, 100, 20},    // very slow fixes go back to 20 m
      {20, 100, 100},   // 20 to 25 s: no band
      {25, 100, 100},
      {60, 100, 100},   // exactly 60 s: no band
      {90, 10, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DQLocationAgent::nextFilter(c.dt, c.filter), c.expected) << "dt " << c.dt << " filter " << c.filter;
  }
}

TEST_F(LocationTest, FirstFixStoresThePositionTellsTheServiceAndKeepsUpdating) {
  auto agent = DQLocationAgent::instance();
  agent->LocationPrepare();
  platform::RunLoop::main().runPending();
  auto manager = agent->locationManager();
  ASSERT_TRUE(manager);
  EXPECT_TRUE(manager->authorizationRequested());
  EXPECT_TRUE(manager->updating());
  EXPECT_EQ(manager->distanceFilter(), 20);

  fixAndSettle(33.4151249, -117.3131239);
  EXPECT_EQ(Preference::readInt("latitude"), 33415124);
  EXPECT_EQ(Preference::readInt("longitude"), -117313123);  // cut toward zero
  EXPECT_TRUE(DQService::sharedService().newLocationUpdated());
  // The first fix gives an interval of exactly 25 s: no band, and still updating (mended).
  EXPECT_EQ(agent->distanceFilter(), 20);
  EXPECT_TRUE(manager->updating());
  EXPECT_GE(manager->starts(), 2);
  // No sharing runs: nothing is uploaded.
  EXPECT_FALSE(logged("Uploading location..."));
}

TEST_F(LocationTest, QuickFixesWidenTheFilterAndSlowOnesNarrowIt) {
  auto agent = DQLocationAgent::instance();
  agent->LocationPrepare();
  fixAndSettle(33.0, -117.0);
  clock->advance(std::chrono::seconds(10));
  fixAndSettle(33.01, -117.0);
  EXPECT_EQ(agent->distanceFilter(), 60);
  EXPECT_EQ(agent->locationManager()->distanceFilter(), 60);
  EXPECT_TRUE(agent->locationManager()->updating());

  clock->advance(std::chrono::seconds(30));
  fixAndSettle(33.02, -117.0);
  EXPECT_EQ(agent->distanceFilter(), 20);
  clock->advance(std::chrono::seconds(30));
  fixAndSettle(33.03, -117.0);
  EXPECT_EQ(agent->distanceFilter(), 20);  // not -20
  EXPECT_TRUE(agent->locationManager()->updating());

  agent->setDistanceFilter(100);
  clock->advance(std::chrono::seconds(90));
  fixAndSettle(33.04, -117.0);
  EXPECT_EQ(agent->distanceFilter(), 20);
}

TEST_F(LocationTest, AFixAtZeroZeroWritesNothing) {
  Preference::writeIntWithVal("latitude", 5);
  Preference::writeIntWithVal("longitude", 6);
  Preference::writeDateWithVal("KeepLocationUpdating", clock->now() + std::chrono::hours(3));
  auto agent = DQLocationAgent::instance();
  agent->LocationPrepare();
  fixAndSettle(0, 0);
  EXPECT_EQ(Preference::readInt("latitude"), 5);
  EXPECT_EQ(Preference::readInt("longitude"), 6);
  EXPECT_FALSE(DQService::sharedService().newLocationUpdated());
  EXPECT_FALSE(logged("Uploading location..."));
  EXPECT_TRUE(agent->locationManager()->updating());
}

TEST_F(LocationTest, SharingThreeHoursAheadUploadsEachFix) {
  Preference::writeDateWithVal("KeepLocationUpdating", clock->now() + std::chrono::hours(3));
  DQLocationAgent::instance()->LocationPrepare();
  fixAndSettle(40.5, -3.5);
  EXPECT_EQ(loggedCount("Uploading location...40500000,-3500000"), 1u);
  clock->advance(std::chrono::seconds(40));
  fixAndSettle(40.6, -3.5);
  EXPECT_EQ(loggedCount("Uploading location...40600000,-3500000"), 1u);
  EXPECT_TRUE(Preference::readDate("KeepLocationUpdating"));
  EXPECT_TRUE(DQLocationAgent::instanceExists());
}

TEST_F(LocationTest, SharingTwentyFiveHoursAheadEndsWithoutAnUpload) {
  Preference::writeDateWithVal("KeepLocationUpdating", clock->now() + std::chrono::hours(25));
  DQLocationAgent::instance()->LocationPrepare();
  fixAndSettle(40.5, -3.5);
  EXPECT_FALSE(logged("Uploading location..."));
  EXPECT_FALSE(Preference::readDate("KeepLocationUpdating"));
  EXPECT_FALSE(DQLocationAgent::instanceExists());
  EXPECT_EQ(source->managers(), 0u);
}

TEST_F(LocationTest, AnExpiredAgreementEndsTooAndAPositionWithAZeroAxisIsNotSent) {
  Preference::writeDateWithVal("KeepLocationUpdating", clock->now() - std::chrono::seconds(1));
  DQLocationAgent::instance()->LocationPrepare();
  fixAndSettle(0, 12.5);
  EXPECT_FALSE(Preference::readDate("KeepLocationUpdating"));
  EXPECT_FALSE(DQLocationAgent::instanceExists());

  Preference::writeDateWithVal("KeepLocationUpdating", clock->now() + std::chrono::hours(1));
  DQService::sharedService().updateLocationToServer();
  EXPECT_TRUE(logged("updateLocationToServer"));
  EXPECT_FALSE(logged("Uploading location..."));
  EXPECT_EQ(DQService::sharedService().requestsIssued(), 0u);
}

TEST_F(LocationTest, AuthorisationAlwaysStoresTheFixAndDeniedStopsMonitoring) {
  auto agent = DQLocationAgent::instance();
  agent->LocationPrepare();
  fixAndSettle(10.25, 20.5);
  Preference::writeIntWithVal("latitude", 0);
  auto before = DQLocationAgent::fixesDone();
  source->injectAuthorization(3);
  platform::RunLoop::main().runPending();
  // Run on the calling thread (the main loop): done when the callback returns.
  EXPECT_EQ(DQLocationAgent::fixesDone(), before + 1);
  EXPECT_EQ(Preference::readInt("latitude"), 10250000);

  EXPECT_EQ(agent->locationManager()->significantStops(), 0);
  source->injectAuthorization(2);
  platform::RunLoop::main().runPending();
  EXPECT_EQ(agent->locationManager()->significantStops(), 1);
  EXPECT_TRUE(logged("authorization status 2"));
}

TEST_F(LocationTest, ErrorZeroRestartsUpdatesOtherCodesDoNothing) {
  auto agent = DQLocationAgent::instance();
  agent->LocationPrepare();
  auto m = agent->locationManager();
  m->stopUpdatingLocation();
  int starts = m->starts();
  source->injectFailure(1);
  platform::RunLoop::main().runPending();
  EXPECT_FALSE(m->updating());
  EXPECT_EQ(m->starts(), starts);
  source->injectFailure(0);
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(m->updating());
  EXPECT_EQ(m->starts(), starts + 1);
}

TEST_F(LocationTest, ReleasingTheAgentForgetsItAndTheNextOneStartsFresh) {
  auto agent = DQLocationAgent::instance();
  agent->LocationPrepare();
  fixAndSettle(1.5, 2.5);
  EXPECT_NE(agent->oldTime(), 0);
  DQService::sharedService().stopLocationAgent();
  EXPECT_FALSE(DQLocationAgent::instanceExists());
  auto fresh = DQLocationAgent::instance();
  EXPECT_NE(fresh.get(), agent.get());
  EXPECT_EQ(fresh->oldTime(), 0);
  EXPECT_FALSE(fresh->locationManager());
}

TEST_F(LocationTest, TheOneTimeFlagStopsTheAgentAfterItsFix) {
  auto agent = DQLocationAgent::instance();
  agent->LocationPrepare();
  DQLocationAgent::setOneTimeFlag(true);
  fixAndSettle(1.5, 2.5);
  EXPECT_FALSE(DQLocationAgent::oneTimeFlag());
  EXPECT_FALSE(agent->locationManager());
  EXPECT_EQ(Preference::readInt("latitude"), 1500000);
}

TEST(LocationSourceSpec, ReadsFixedScriptedAndNone) {
  EXPECT_EQ(platform::LocationSource::fromSetting("none")->kind(), platform::LocationSource::Kind::None);
  auto fixed = platform::LocationSource::fromSetting("fixed:33.5,-117.25");
  ASSERT_TRUE(fixed);
  ASSERT_TRUE(fixed->currentFix());
  EXPECT_EQ(fixed->currentFix()->latitude, 33.5);
  EXPECT_EQ(fixed->currentFix()->longitude, -117.25);
  for (const char* bad : {"fixed:91,0", "fixed:1", "fixed:a,b", "fixed:1,2x", "gps", "script:/nonexistent/x"}) {
    std::string error;
    EXPECT_FALSE(platform::LocationSource::fromSetting(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  auto script = platform::LocationSource::parseScript("# walk\n0 1.5 2.5\n\n10 1.6 2.5 # later\n");
  ASSERT_TRUE(script);
  ASSERT_EQ(script->size(), 2u);
  EXPECT_EQ((*script)[1].atSeconds, 10);
  EXPECT_FALSE(platform::LocationSource::parseScript("0 1.5\n"));
  EXPECT_FALSE(platform::LocationSource::parseScript("-1 1 1\n"));
  EXPECT_FALSE(platform::LocationSource::parseScript("0 1 1 extra\n"));
}

TEST_F(LocationTest, AScriptedSourceDeliversItsFixesOnTheMainLoopAtTheirTimes) {
  source = platform::LocationSource::scripted({{5, 1.0, 2.0}, {20, 1.5, 2.0}});
  platform::LocationSource::setCurrent(source);
  auto agent = DQLocationAgent::instance();
  agent->LocationPrepare();
  platform::RunLoop::main().runPending();
  EXPECT_EQ(agent->latitude(), 0);
  auto before = DQLocationAgent::fixesDone();
  platform::RunLoop::main().advance(std::chrono::seconds(5));
  ASSERT_TRUE(pumpUntil([&] { return DQLocationAgent::fixesDone() > before; }));
  settleFixes();
  EXPECT_EQ(Preference::readInt("latitude"), 1000000);
  before = DQLocationAgent::fixesDone();
  platform::RunLoop::main().advance(std::chrono::seconds(15));
  ASSERT_TRUE(pumpUntil([&] { return DQLocationAgent::fixesDone() > before; }));
  settleFixes();
  EXPECT_EQ(Preference::readInt("latitude"), 1500000);
}

TEST_F(LocationTest, NetLocationTakesTheCountryFromTheLocale) {
  Preference::writeStringWithVal("iso", std::string("de"));
  struct Case {
    const char* locale;
    const char* iso;
  } cases[] = {{"en_US", "us"}, {"zh-Hans_CN", "cn"}, {"C", "cn"}, {"pt_BR", "br"}, {"xx_", "br"}};
  for (const auto& c : cases) {
    DQNetLocation::setLocaleSource([&] { return std::string(c.locale); });
    DQNetLocation().getNetLocation();
    platform::RunLoop::main().runPending();
    EXPECT_EQ(Preference::readStringWithDefault("iso", ""), c.iso) << c.locale;
  }
  DQNetLocation::setLocaleSource(nullptr);
}

}  // namespace
