// The friend map on the headless map view: the zoom table, where the view centres, tracking
// that moves the pin and not the view, the map types and one pin per owner.
#include "messaging/map_view_controller.h"
#include "service/tests/location/location_test_support.h"

namespace {

using location_test::LocationTest;

// Each test starts from a stored own position of 33, -117 and one listed friend, Ann. The tests
// set the controller's fields, load its view, drain the main loop and then read the region and the
// pins off the headless map.
class MapTest : public LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    listFriend(0x7d1, "Ann");
    // Outside China, so the datum conversion leaves both positions as they are.
    Preference::writeIntWithVal("latitude", 33000000);
    // Stored positions are whole millionths of a degree, so -117000000 is -117.0. The controller's
    // own lat and lon fields take plain degrees.
    Preference::writeIntWithVal("longitude", -117000000);
  }
  // The fields are filled in before loadViewIfNeeded, because the first centring works from them.
  // The main loop is then drained so that callers read a map with nothing still queued. The friend
  // is fixed to 0x7d1, so a test about someone else has to build its own controller.
  std::shared_ptr<MapViewController> open(float lat, float lon, int pins = 2, bool tracking = false) {
    auto m = std::make_shared<MapViewController>();
    m->showNumPins = pins;
    m->tracking = tracking;
    m->currentUserIdx = 0x7d1;
    m->lat = lat;
    m->lon = lon;
    m->loadViewIfNeeded();
    platform::RunLoop::main().runPending();
    return m;
  }
  // Sorted, so the comparisons do not depend on the order of the subviews. Subviews that are not
  // pins are skipped.
  std::vector<std::string> pinTitles(MapViewController& m) {
    std::vector<std::string> out;
    for (auto& v : m.map()->subviews())
      if (auto p = std::dynamic_pointer_cast<ui::PinAnnotationView>(v)) out.push_back(p->annotation()->title());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives null when no pin has the title, and the first match if several do.
  std::shared_ptr<ui::PinAnnotationView> pinOf(MapViewController& m, const std::string& title) {
    for (auto& v : m.map()->subviews())
      if (auto p = std::dynamic_pointer_cast<ui::PinAnnotationView>(v); p && p->annotation()->title() == title) return p;
    return nullptr;
  }
};

// The rows give both ends of a band where it is wider than one kilometre: 6 and 11 share 0.16, and
// 12 starts 0.32. From 10000 km up the span stays at 180.
TEST(MapZoom, SpansFollowTheTable) {
  struct Case {
    int64_t km;
    double span;
  } cases[] = {{0, 0.01},    {1, 0.01},     {2, 0.02},      {3, 0.04},   {4, 0.08},   {5, 0.08},
               {6, 0.16},    {11, 0.16},    {12, 0.32},     {24, 0.32},  {25, 0.64},  {59, 0.64},
               {60, 1.28},   {99, 1.28},    {100, 2.56},    {199, 2.56}, {200, 5.12}, {599, 5.12},
               {600, 10.24}, {1199, 10.24}, {1200, 20.48},  {2499, 20.48}, {2500, 40.96}, {4999, 40.96},
               {5000, 118},  {8999, 118},   {9000, 150},    {9999, 150}, {10000, 180}, {20000, 180}};
  for (const auto& c : cases) EXPECT_EQ(MapViewController::spanForKilometres(c.km), c.span) << c.km;
}

// Near friends share the view: the centre is halfway and the span comes from the zoom table, so 50
// km falls in the 25 to 59 band and gives 0.64. At 95 km the table would say 1.28, but the view
// goes to the friend with a fixed 0.16.
TEST_F(MapTest, TheViewCentresByDistance) {
  struct Case {
    float lat, lon;
    double centreLat, centreLon, span;
  } cases[] = {
      {33.0045f, -117.0f, (33.0 + 33.0045) / 2, -117.0, 0.01},  // 0.5 km: between the two
      {33.45f, -117.0f, (33.0 + 33.45) / 2, -117.0, 0.64},      // 50 km
      {33.86f, -117.0f, 33.86, -117.0, 0.16},                    // 95 km: on the friend
      {-60.0f, 100.0f, -60.0, 100.0, 0.16},                      // 12000 km: on the friend too
  };
  for (const auto& c : cases) {
    auto m = open(c.lat, c.lon);
    auto r = m->map()->region();
    // The tolerance covers the float inputs: near 33 degrees neighbouring floats lie about
    // 0.000004 apart.
    EXPECT_NEAR(r.center.latitude, c.centreLat, 1e-5) << c.lat;
    EXPECT_NEAR(r.center.longitude, c.centreLon, 1e-5) << c.lat;
    EXPECT_DOUBLE_EQ(r.span.latitudeDelta, c.span) << c.lat;
    EXPECT_DOUBLE_EQ(r.span.longitudeDelta, c.span) << c.lat;
    EXPECT_EQ(pinTitles(*m), (std::vector<std::string>{"Ann", "Me"}));
  }
  // The controller's own theSpan has to agree with the region the map shows.
  auto far = open(-60.0f, 100.0f);
  EXPECT_EQ(far->theSpan.latitudeDelta, 0.16);
}

TEST_F(MapTest, ATrackingTickMovesThePinNotTheViewAndRefreshRecentres) {
  auto m = open(33.0045f, -117.0f, 2, true);
  auto before = m->map()->region();
  EXPECT_TRUE(m->dontSpan);  // the first recentring changed the region
  m->viewDidAppear(false);
  ASSERT_TRUE(m->hasTrackingTimer());

  // The friend's stored position is keyed by the index in lowercase hex, 0x7d1 here. The new
  // latitude is 33.45, about 50 km from the own position.
  Preference::writeIntWithVal("LAT_7d1", 33450000);
  Preference::writeIntWithVal("LON_7d1", -117000000);
  // Ten seconds are enough for a tracking tick, which reads the stored position again and moves
  // the pin.
  platform::RunLoop::main().advance(std::chrono::seconds(10));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(DQService::sharedService().LocFriendIdx(), 0x7d1);
  auto pin = pinOf(*m, "Ann");
  ASSERT_TRUE(pin);
  EXPECT_NEAR(pin->annotation()->coordinate().latitude, 33.45, 1e-5);
  EXPECT_EQ(m->map()->region().center.latitude, before.center.latitude);
  EXPECT_EQ(m->map()->region().span.latitudeDelta, before.span.latitudeDelta);
  EXPECT_EQ(pinTitles(*m), (std::vector<std::string>{"Ann", "Me"}));

  // A refresh asked for by hand does recentre, on 33.225, and takes the 50 km span of 0.64.
  m->navRefresh();
  platform::RunLoop::main().runPending();
  EXPECT_NEAR(m->map()->region().center.latitude, (33.0 + 33.45) / 2, 1e-5);
  EXPECT_DOUBLE_EQ(m->map()->region().span.latitudeDelta, 0.64);

  m->viewWillDisappear(false);
  m->viewDidDisappear(false);
  EXPECT_FALSE(m->hasTrackingTimer());
  Preference::writeIntWithVal("LAT_7d1", 34000000);
  // Three times the wait that gave a tick above. A timer still running would have moved the pin to
  // 34.0.
  platform::RunLoop::main().advance(std::chrono::seconds(30));
  platform::RunLoop::main().runPending();
  EXPECT_NEAR(pinOf(*m, "Ann")->annotation()->coordinate().latitude, 33.45, 1e-5);  // no tick once gone
}

// With one pin the view centres on the given coordinates, not halfway to the stored 33, -117, and
// the pin is titled "Me".
TEST_F(MapTest, ModeOneAlwaysRecentresOnTheSinglePin) {
  auto m = open(48.85f, 2.35f, 1);
  EXPECT_NEAR(m->map()->region().center.latitude, 48.85, 1e-5);
  EXPECT_EQ(m->map()->region().span.latitudeDelta, 0.16);
  EXPECT_EQ(pinTitles(*m), (std::vector<std::string>{"Me"}));
  // The user drags the map away to 10, 10. dontSpan is set at this point, yet in this mode
  // refreshMap still goes back to the pin.
  m->map()->userMovedTo({{10, 10}, {5, 5}});
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(m->dontSpan);
  m->refreshMap();
  platform::RunLoop::main().runPending();
  EXPECT_NEAR(m->map()->region().center.latitude, 48.85, 1e-5);
  EXPECT_NEAR(m->map()->region().center.longitude, 2.35, 1e-5);
}

// Picking the type already shown keeps the same map object and writes no preference. Another type
// replaces the map, takes the old one out of its superview and stores the choice.
TEST_F(MapTest, ChoosingTheShownTypeDoesNothingAnotherRebuildsAndRecentres) {
  auto m = open(33.0045f, -117.0f);
  auto first = m->map();
  m->standardView();
  EXPECT_EQ(m->map(), first);
  EXPECT_FALSE(Preference::readString("mapType"));

  // Moved away first, so that the centre checked below can only come from the rebuild.
  m->map()->userMovedTo({{10, 10}, {5, 5}});
  platform::RunLoop::main().runPending();
  m->stalleteView();
  platform::RunLoop::main().runPending();
  EXPECT_NE(m->map(), first);
  EXPECT_EQ(m->map()->mapType(), ui::MapType::Satellite);
  EXPECT_FALSE(first->superview());
  EXPECT_EQ(Preference::readInt("mapType"), 1);
  EXPECT_NEAR(m->map()->region().center.latitude, (33.0 + 33.0045) / 2, 1e-5);

  // The chosen type outlasts the page.
  auto again = open(33.0045f, -117.0f);
  EXPECT_EQ(again->map()->mapType(), ui::MapType::Satellite);
}

TEST_F(MapTest, EachRefreshLeavesOnePinPerOwnerWithTheirColours) {
  auto m = open(33.0045f, -117.0f);
  for (int i = 0; i < 4; ++i) {
    m->refreshMap();
    platform::RunLoop::main().runPending();
  }
  // The first load and four refreshes have each placed pins, so leftovers would show up as more
  // than two annotations.
  EXPECT_EQ(m->map()->annotations().size(), 2u);
  EXPECT_EQ(pinTitles(*m), (std::vector<std::string>{"Ann", "Me"}));
  EXPECT_EQ(pinOf(*m, "Me")->pinColor(), ui::PinAnnotationView::Color::Red);
  EXPECT_FALSE(pinOf(*m, "Me")->animatesDrop());
  EXPECT_EQ(pinOf(*m, "Ann")->pinColor(), ui::PinAnnotationView::Color::Green);
  EXPECT_TRUE(pinOf(*m, "Ann")->animatesDrop());
  EXPECT_EQ(pinOf(*m, "Ann")->reuseIdentifier(), "annotation1");
  const std::string dump = m->map()->visibleText();
  // A result of 0 from rfind with start 0 means the dump begins with this text. The centre is (33
  // + 33.0045) / 2, given to five decimals because the friend's latitude went through a float.
  EXPECT_EQ(dump.rfind("standard region 33.00225", 0), 0u) << dump;
  EXPECT_NE(dump.find(",-117.000000 span 0.010000,0.010000"), std::string::npos) << dump;
}

TEST_F(MapTest, AFriendNotListedGetsAnUntitledPinAndNoPositionOfMineMeansZeroZero) {
  Preference::writeIntWithVal("latitude", 0);
  Preference::writeIntWithVal("longitude", 0);
  // Built by hand because open() would set the listed friend 0x7d1.
  auto m = std::make_shared<MapViewController>();
  m->showNumPins = 2;
  m->currentUserIdx = 0x999;
  m->lat = 1.0f;
  m->lon = 1.0f;
  m->loadViewIfNeeded();
  platform::RunLoop::main().runPending();
  // The empty title sorts before "Me".
  EXPECT_EQ(pinTitles(*m), (std::vector<std::string>{"", "Me"}));
  EXPECT_EQ(m->Latitude, 0);
  // About 157 km apart: centred on the friend.
  EXPECT_NEAR(m->map()->region().center.latitude, 1.0, 1e-6);
}

}  // namespace
