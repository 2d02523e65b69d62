// The location agent over a fake source: the adaptive filter and when updates restart, the
// service's upload window, and the platform callbacks for failures and authorisation.
#include "location_test_support.h"

namespace {

using location_test::LocationTest;

TEST(LocationFilter, TheFirstBandThatMatchesDecides) {
  struct Case {
    double dt, filter;
    std::optional<double> expected;  // nothing: no band, updates stay stopped
  } cases[] = {
      {10, 20, 60},           // quick fixes widen the filter
      {10, 500, 540},         // up to 500 it still widens
      {10, 520, std::nullopt},  // past 500 nothing changes
      {10, -20, 20},          // no filter widens too
      {30, 60, 20},           // slow fixes narrow it
      {30, 20, -20},          // from 20 m to no filter at all
      {30, 19, std::nullopt},  // a filter of 19 or less is left alone
      {30, -20, std::nullopt},
      {90, 100, 20},          // very slow fixes go back to 20 m
      {90, 20, 20},           // a band that keeps the value still matches
      {90, 10, std::nullopt},
      {20, 100, std::nullopt},  // 20 to 25 s: no band
      {25, 100, std::nullopt},
      {60, 100, std::nullopt},  // exactly 60 s: no band
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DQLocationAgent::nextFilter(c.dt, c.filter), c.expected)
        << "dt " << c.dt << " filter " << c.filter;
  }
}

// Fixes stop updates; only a band of the filter starts them again. The platform reports nothing
// while they are stopped, so a second fix needs them running: |resume| starts them as the
// platform would after a restart from outside.
class LocationFixes : public LocationTest {
 protected:
  void resume() {
    auto m = DQLocationAgent::instance()->locationManager();
    ASSERT_TRUE(m);
    ASSERT_FALSE(m->updating());
    m->setDistanceFilter(DQLocationAgent::instance()->distanceFilter());
    m->startUpdatingLocation();
    platform::RunLoop::main().runPending();
  }
};

TEST_F(LocationFixes, FirstFixStoresThePositionTellsTheServiceAndStopsUpdates) {
  auto agent = DQLocationAgent::instance();
  agent->LocationPrepare();
  platform::RunLoop::main().runPending();
  auto manager = agent->locationManager();
  ASSERT_TRUE(manager);
  EXPECT_TRUE(manager->authorizationRequested());
  EXPECT_TRUE(manager->updating());
  EXPECT_EQ(manager->distanceFilter(), 20);
  const int starts = manager->starts();

  fixAndSettle(33.4151249, -117.3131239);
  EXPECT_EQ(Preference::readInt("latitude"), 33415124);
  EXPECT_EQ(Preference::readInt("longitude"), -117313123);  // cut toward zero
  EXPECT_TRUE(DQService::sharedService().newLocationUpdated());
  // The first fix gives an interval of exactly 25 s: no band, so updates stay stopped.
  EXPECT_EQ(agent->distanceFilter(), 20);
  EXPECT_FALSE(manager->updating());
  EXPECT_EQ(manager->starts(), starts);
  // A later position is not reported while updates are stopped.
  clock->advance(std::chrono::seconds(10));
  source->injectFix(34.0, -117.0);
  settleFixes();
  EXPECT_EQ(Preference::readInt("latitude"), 33415124);
  // No sharing runs: nothing is uploaded.
  EXPECT_FALSE(logged("Uploading location..."));
}

TEST_F(LocationFixes, QuickFixesWidenTheFilterAndSlowOnesNarrowIt) {
  struct Step {
    const char* name;
    int after;                    // seconds since the previous fix
    std::optional<double> start;  // the filter set before the fix
    double filter;                // the filter after it
    int restarts;                 // restarts of updates by bands (0: they stay stopped)
  };
  const Step steps[] = {
      {"10 s with 20 m", 10, std::nullopt, 60, 1},
      {"10 s with 520 m", 10, 520, 520, 0},
      {"30 s with 60 m", 30, 60, 20, 1},
      {"90 s with 100 m", 90, 100, 20, 1},
      // 20 m becomes no filter (-20); the restart then reports the same place at once, 0 s
      // after, which widens it again by 40.
      {"30 s with 20 m", 30, std::nullopt, 20, 2},
  };
  auto agent = DQLocationAgent::instance();
  agent->LocationPrepare();
  double lat = 33.0;
  fixAndSettle(lat, -117.0);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto manager = agent->locationManager();
    if (manager->updating()) {
      manager->stopUpdatingLocation();  // as a fix leaves them
    }
    if (s.start) agent->setDistanceFilter(*s.start);
    resume();
    const int starts = manager->starts();
    clock->advance(std::chrono::seconds(s.after));
    lat += 0.01;  // about 1.1 km: past any filter here
    fixAndSettle(lat, -117.0);
    EXPECT_EQ(agent->distanceFilter(), s.filter);
    EXPECT_EQ(manager->updating(), s.restarts > 0);
    EXPECT_EQ(manager->starts(), starts + s.restarts);
    if (s.restarts > 0) {
      EXPECT_EQ(manager->distanceFilter(), s.filter);
    }
  }
}

TEST_F(LocationFixes, AFixAtZeroZeroWritesNothingAndLeavesUpdatesStopped) {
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
  EXPECT_FALSE(agent->locationManager()->updating());
  EXPECT_EQ(agent->oldTime(), 0);  // no interval was measured
}

TEST_F(LocationFixes, SharingThreeHoursAheadUploadsEachFix) {
  Preference::writeDateWithVal("KeepLocationUpdating", clock->now() + std::chrono::hours(3));
  DQLocationAgent::instance()->LocationPrepare();
  fixAndSettle(40.5, -3.5);
  EXPECT_EQ(loggedCount("Uploading location...40500000,-3500000"), 1u);
  resume();
  clock->advance(std::chrono::seconds(70));  // back to 20 m: the restart reports nothing new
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

TEST(LocationSourceSetting, ReadsFixedScriptedAndNone) {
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
  // The first fix leaves updates stopped; started again, the source reports its next fix.
  agent->locationManager()->startUpdatingLocation();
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
