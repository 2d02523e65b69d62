// The sharing exchange on each side without a server: the request popup and its answer, the
// agreement (only from a listed user, only naming me, only when this device asked), and the
// map it opens while the agreement runs.
#include "location_test_support.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "service/sms_parse.h"
#include "utils/geo.h"

namespace {

using location_test::LocationTest;

// Drives the sharing exchange through DQService's entry points and checks what each step leaves
// behind: sends in rec, dates and coordinates in Preference, and the current GRAlertView. The base
// fixture makes this device index 1001 (0x3e9), and Ann, 0x7d1 = 2001, is listed before each test.
class SharingTest : public LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    listFriend(0x7d1, "Ann");
  }
  void TearDown() override {
    // The parser hooks and the device state are global. The hook set by the parser test refers to
    // a local of that test's body, so it must not stay in place for later tests.
    DQSmsParse::resetForTesting();
    platform::Device::setState(platform::Device::phone());
    LocationTest::TearDown();
  }
  // Seconds from the test clock to the date stored under the key. A missing date gives -1, so a
  // comparison fails instead of an empty optional being read.
  std::chrono::seconds aheadOf(const char* key) {
    auto d = Preference::readDate(key);
    if (!d) return std::chrono::seconds(-1);
    return std::chrono::duration_cast<std::chrono::seconds>(*d - clock->now());
  }
};

TEST_F(SharingTest, ARequestFromAListedFriendAsksAndYesSendsMyPositionAndStartsTheDay) {
  // Coordinates are integers in millionths of a degree: 40500000 is 40.5 and -3500000 is -3.5. The
  // agreement carries these integers unchanged.
  Preference::writeIntWithVal("latitude", 40500000);
  Preference::writeIntWithVal("longitude", -3500000);
  DQService::sharedService().receiveLocationSharing(0x7d1);
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), ui::localizedText("Locate"));
  EXPECT_EQ(alert->message(), "Ann " + ui::localizedText("DoYouAllowLocationShare"));
  EXPECT_EQ(alert->info(), "LocationSharing");
  EXPECT_EQ(alert->idx(), 0x7d1);
  EXPECT_EQ(alert->style(), 4);
  ASSERT_EQ(alert->buttonTitles().size(), 2u);
  // The agent and its location manager exist as soon as the question is asked, before it is
  // answered.
  EXPECT_TRUE(DQLocationAgent::instanceExists());
  EXPECT_TRUE(DQLocationAgent::instance()->locationManager());

  alert->pressButton(0);
  // The second part is the addressee's index in hex without a prefix: 7d1 is the 2001 it goes to.
  // The receiving side wants its own index there, as the agreement tests below do with 3e9.
  EXPECT_EQ(rec.count("send 2001 [<AGREESHARE>],7d1,1,40500000,-3500000"), 1u);
  // Yes starts two 24 h periods: one for this device as a whole and one for this friend, whose hex
  // index ends the key.
  EXPECT_EQ(aheadOf("KeepLocationUpdating"), std::chrono::seconds(86400));
  EXPECT_EQ(aheadOf("EXPIRES_7d1"), std::chrono::seconds(86400));
  EXPECT_EQ(DQService::sharedService().LocFriendIdx(), 0x7d1);
  EXPECT_EQ(DQService::sharedService().requestsIssued(), 1u);
}

TEST_F(SharingTest, CancelAndUnknownAskersChangeNothing) {
  DQService::sharedService().receiveLocationSharing(0x999);
  EXPECT_FALSE(GRAlertView::current());
  EXPECT_FALSE(DQLocationAgent::instanceExists());

  DQService::sharedService().receiveLocationSharing(0x7d1);
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  // Button 1 is the refusal, so no agreement goes out and no updating period starts.
  alert->pressButton(1);
  EXPECT_TRUE(rec.snapshot().empty());
  EXPECT_FALSE(Preference::readDate("KeepLocationUpdating"));
}

TEST_F(SharingTest, AnAgreementFromAListedFriendNamingMeStoresItsPositionAndOffersTheMap) {
  // 3e9 is 1001, so the agreement names me. The last two parts are latitude and longitude, here
  // 33.415124 and -117.313123 degrees.
  DQService::sharedService().receiveAgreeLocationSharing(0x7d1, "[<AGREESHARE>],3e9,1,33415124,-117313123");
  EXPECT_TRUE(logged("agree sharing idx = 2001"));
  EXPECT_EQ(Preference::readInt("LAT_7d1"), 33415124);
  EXPECT_EQ(Preference::readInt("LON_7d1"), -117313123);
  EXPECT_EQ(aheadOf("EXPIRES_7d1"), std::chrono::seconds(86400));
  EXPECT_EQ(aheadOf("KeepLocationUpdating"), std::chrono::seconds(86400));
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->info(), "HasAgreed");
  EXPECT_EQ(alert->message(), "Ann agreed to share the location.");
  EXPECT_TRUE(DQLocationAgent::instanceExists());

  // A phone asks the open chat page to show the map.
  int posted = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "showTheMapView", [&](const platform::Notification&) { ++posted; });
  clock->advance(std::chrono::seconds(1));
  alert->pressButton(0);  // "Done" does nothing
  EXPECT_EQ(posted, 0);
  // The alert has already been answered with button 0, so button index 1 is handed straight to the
  // service.
  DQService::sharedService().onLocationAlert("HasAgreed", 0x7d1, 1);
  EXPECT_EQ(posted, 1);
  // The observer writes to posted, a local, so it has to go before the test returns.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(SharingTest, AgreementsThatDoNotQualifyWriteNothing) {
  listFriend(0x7d2, "Bob");
  // Each row breaks a single condition and keeps the others, so a row that gets through points at
  // the check that let it pass.
  struct Case {
    int32_t from;
    const char* text;
  } cases[] = {
      {0x999, "[<AGREESHARE>],3e9,1,1,2"},        // not in my list
      {0x7d1, "[<AGREESHARE>],3ea,1,1,2"},        // names another user
      {0x7d1, "[<AGREESHARE>],3e9,1,1"},          // fewer than 5 parts
      {0x7d2, "[<AGREESHARE>],3e9,1,abc,2"},      // not a position
  };
  for (const auto& c : cases) {
    DQService::sharedService().receiveAgreeLocationSharing(c.from, c.text);
    EXPECT_FALSE(GRAlertView::current()) << c.text;
  }
  EXPECT_FALSE(Preference::readDate("KeepLocationUpdating"));
  EXPECT_FALSE(Preference::readDate("EXPIRES_7d1"));
  EXPECT_FALSE(Preference::readString("LAT_7d1"));
  EXPECT_FALSE(Preference::readDate("EXPIRES_999"));
}

TEST_F(SharingTest, TheParserPassesAnAgreementOnlyWithinADayOfMyRequest) {
  // The hook reads this variable on each call, so assigning to it moves the time of my request
  // without setting the hooks again.
  std::optional<platform::WallTime> asked;
  DQSmsParseHooks h;
  h.lastLocationSharingRequestTo = [&](int32_t peer) -> std::optional<platform::WallTime> {
    return peer == 0x7d1 ? asked : std::nullopt;
  };
  DQSmsParse::setHooks(h);
  // Called for its effect alone: the service exists before the parser has an agreement to pass on.
  DQService::sharedService();
  const std::string text = "[<AGREESHARE>],3e9,1,33415124,-117313123";
  // Never asked: an unsolicited agreement.
  EXPECT_TRUE(DQSmsParse::shareInstance().parseCommands(text, 0x7d1));
  // parseCommands returns true whether or not it passes the agreement on, so the stored date is
  // what tells the cases apart.
  EXPECT_FALSE(Preference::readDate("KeepLocationUpdating"));
  // Asked 25 h ago.
  asked = clock->now() - std::chrono::hours(25);
  EXPECT_TRUE(DQSmsParse::shareInstance().parseCommands(text, 0x7d1));
  EXPECT_FALSE(Preference::readDate("KeepLocationUpdating"));
  // Asked an hour ago.
  asked = clock->now() - std::chrono::hours(1);
  EXPECT_TRUE(DQSmsParse::shareInstance().parseCommands(text, 0x7d1));
  EXPECT_TRUE(Preference::readDate("KeepLocationUpdating"));
  EXPECT_EQ(Preference::readInt("LAT_7d1"), 33415124);
}

TEST_F(SharingTest, TheTabletMapOpensWithTheConvertedPositionOnlyWhileTheAgreementRuns) {
  // A tablet hands the map to the showMap hook, where a phone posts showTheMapView.
  platform::Device::setState(platform::Device::tablet());
  std::vector<DQMapRequest> shown;
  auto h = recordingHooks();
  h.showMap = [&](const DQMapRequest& m) { shown.push_back(m); };
  DQService::setHooks(h);

  // No position known: the default position, converted (outside China: unchanged).
  Preference::writeDateWithVal("EXPIRES_7d1", clock->now() + std::chrono::hours(24) - std::chrono::seconds(1));
  ASSERT_TRUE(DQService::sharedService().showSharedLocationMap(0x7d1));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FLOAT_EQ(shown[0].lat, 33.415124f);
  EXPECT_FLOAT_EQ(shown[0].lon, -117.313123f);
  EXPECT_EQ(shown[0].showNumPins, 2);
  EXPECT_TRUE(shown[0].tracking);
  EXPECT_EQ(shown[0].currentUserIdx, 0x7d1);

  // A position in China is shown in the map's datum.
  Preference::writeIntWithVal("LAT_7d1", 39908692);
  Preference::writeIntWithVal("LON_7d1", 116397477);
  ASSERT_TRUE(DQService::sharedService().showSharedLocationMap(0x7d1));
  // The expected position comes from the geo helper itself, so this checks that the conversion is
  // applied, not how exact it is.
  auto g = geo::wgs84ToGcj02({39.908692, 116.397477});
  EXPECT_FLOAT_EQ(shown[1].lat, static_cast<float>(g.latitude));
  EXPECT_FLOAT_EQ(shown[1].lon, static_cast<float>(g.longitude));

  // 25 hours after the agreement: nothing happens.
  clock->advance(std::chrono::hours(25));
  // The end date was 24 h less 1 s ahead, so after 25 h it lies 1 h and 1 s in the past. Both the
  // direct call and the alert's button then open nothing.
  EXPECT_FALSE(DQService::sharedService().showSharedLocationMap(0x7d1));
  DQService::sharedService().onLocationAlert("HasAgreed", 0x7d1, 1);
  EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
