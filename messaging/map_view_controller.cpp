// The friend map page: its pins, zoom, map types and the friend tracking timer.
#include "messaging/map_view_controller.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/log.h"
#include "service/dq_location_agent.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/bars.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/geo.h"

namespace {
// Draws one or two titled pins on a map and keeps the visible region fitted around them. The
// opener sets the position, the pin count and the tracking flag before the page loads; viewDidLoad
// then builds toolbar and map, and refreshMap draws. A refresh marks the old pins of a title, adds
// a new one and leaves the removal to deletePin, posted once the map asks for a pin's view. While
// the page is visible a repeating timer can run trackingFriend, and with two pins dontSpan keeps
// its refreshes from undoing a region change.
constexpr auto kTrackingInterval = std::chrono::seconds(10);

std::string hexKey(const char* prefix, int32_t idx) {
  // The index is printed as unsigned hex: 255 with "LAT_" gives "LAT_ff", the key peerMapPage
  // builds for the same friend.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%x", prefix, static_cast<uint32_t>(idx));
  return buf;
}

std::string subtitleOf(double lat, double lon) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "lat: %f lon: %f", lat, lon);
  return buf;
}
}  // namespace

MapViewController::~MapViewController() {
  // Timer and map are shared objects that may outlive the page, and the map was given a plain
  // pointer to it as delegate, so both are cut off here.
  if (trackingTimer_) trackingTimer_->cancel();
  if (map_) map_->setDelegate(nullptr);
}

// The first matching bound wins, so the tests must stay in ascending order: 4 km gives 0.08, 12 km
// gives 0.32 and 9000 km gives 150. Zero falls into the closest zoom.
double MapViewController::spanForKilometres(int64_t km) {
  if (km <= 1) return 0.01;
  if (km == 2) return 0.02;
  if (km == 3) return 0.04;
  if (km <= 5) return 0.08;
  if (km <= 11) return 0.16;
  if (km <= 24) return 0.32;
  if (km <= 59) return 0.64;
  if (km <= 99) return 1.28;
  if (km <= 199) return 2.56;
  if (km <= 599) return 5.12;
  if (km <= 1199) return 10.24;
  if (km <= 2499) return 20.48;
  if (km <= 4999) return 40.96;
  if (km <= 8999) return 118;
  if (km <= 9999) return 150;
  return 180;
}

void MapViewController::viewDidLoad() {
  navigationItem().setTitle(ui::localizedText("Location"));
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Reply, liveness_.wrap([this](ui::BarButtonItem&) { back(); })));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Refresh, liveness_.wrap([this](ui::BarButtonItem&) { navRefresh(); })));
  // Must exist before makeMap runs, which adds it to the page.
  toolbar_ = std::make_shared<ui::Toolbar>();
  using Style = ui::BarButtonItem::Style;
  toolbar_->setItems({
      std::make_shared<ui::BarButtonItem>(ui::localizedText("Standard"), Style::Bordered,
                                          liveness_.wrap([this](ui::BarButtonItem&) { standardView(); })),
      std::make_shared<ui::BarButtonItem>(ui::localizedText("Satellite"), Style::Bordered,
                                          liveness_.wrap([this](ui::BarButtonItem&) { stalleteView(); })),
      std::make_shared<ui::BarButtonItem>(ui::localizedText("Hybrid"), Style::Bordered,
                                          liveness_.wrap([this](ui::BarButtonItem&) { hybridView(); })),
  });
  DQLocationAgent::instance()->LocationPrepare();
  // A stored 7 becomes 2 and -1 becomes 0, so the cast in makeMap stays within the three types the
  // toolbar offers.
  mapType = static_cast<unsigned>(std::clamp<int64_t>(Preference::readIntWithDefault("mapType", 0), 0, 2));
  makeMap();
  // Read before the first refresh: it titles the pin, and mapViewViewForAnnotation picks the
  // colour by comparing titles with it.
  myNickname = Preference::readStringWithDefault("myNickname", "Me");
  refreshMap();
}

void MapViewController::makeMap() {
  // A rebuilt map starts without pins, so callers follow with refreshMap.
  if (map_) {
    map_->setDelegate(nullptr);
    map_->removeFromSuperview();
  }
  auto root = view();
  map_ = std::make_shared<ui::MapView>(root->bounds());
  map_->setMapType(static_cast<ui::MapType>(mapType));
  map_->setDelegate(this);
  root->addSubview(map_);
  // Added after the map so that a new map does not cover it.
  root->addSubview(toolbar_);
}

void MapViewController::viewDidAppear(bool) {
  // The null test keeps a second appearance from starting a second timer; viewDidDisappear resets
  // the pointer, so tracking resumes on return.
  if (tracking && !trackingTimer_) {
    trackingTimer_ = platform::RunLoop::main().scheduleTimer(
        kTrackingInterval, true, liveness_.wrap([this](platform::Timer&) { trackingFriend(); }));
  }
  if (auto* nav = navigationController()) nav->setToolbarHidden(false);
  toolbar_->setHidden(false);
}

void MapViewController::viewWillDisappear(bool) {
  if (auto* nav = navigationController()) nav->setToolbarHidden(true);
  toolbar_->setHidden(true);
}

void MapViewController::viewDidDisappear(bool) {
  if (trackingTimer_) trackingTimer_->cancel();
  trackingTimer_.reset();
}

void MapViewController::viewDidUnload() {
  if (map_) {
    map_->setDelegate(nullptr);
    map_->removeFromSuperview();
  }
  // With no map, refreshMap and deletePin return at once, so a late call draws nothing.
  map_.reset();
}

void MapViewController::back() {
  if (auto* nav = navigationController()) {
    nav->setToolbarHidden(true);
    nav->popViewController(true);
  }
}

void MapViewController::chooseType(unsigned type) {
  if (type == mapType) return;
  // Set before makeMap, which reads it.
  mapType = type;
  makeMap();
  // Cleared so that the refresh fits the region on the new map, which has none of the old one's
  // zoom.
  dontSpan = false;
  refreshMap();
  Preference::writeIntWithVal("mapType", mapType);
}

void MapViewController::navRefresh() {
  dontSpan = false;
  refreshMap();
}

// The cause of the change is not looked at. From then on two-pin refreshes move the pins but leave
// the region alone, until navRefresh or chooseType clears the flag.
void MapViewController::mapViewRegionDidChangeAnimated(ui::MapView&, bool) { dontSpan = true; }

void MapViewController::trackingFriend() {
  DQService::sharedService().getUserLocation(currentUserIdx);
  // While no position of the friend is known the pin stays where it is (not at 0,0).
  constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
  // Positions are stored in millionths of a degree: 48137154 becomes 48.137154. Both halves must
  // be present, and since kNone lies outside the range of coordinates, a stored 0 counts as a real
  // value.
  const int64_t storedLat = Preference::readIntWithDefault(hexKey("LAT_", currentUserIdx), kNone);
  const int64_t storedLon = Preference::readIntWithDefault(hexKey("LON_", currentUserIdx), kNone);
  if (storedLat != kNone && storedLon != kNone) {
    lat = static_cast<float>(static_cast<double>(storedLat) / 1000000);
    lon = static_cast<float>(static_cast<double>(storedLon) / 1000000);
  }
  refreshMap();
}

std::string MapViewController::friendNickname() const {
  // The nickname is copied into the result while the lock is held, so no user object is used after
  // it; an unknown index gives an empty string.
  return DQLock::withUsers([&]() -> std::string {
    auto u = AllUsers::getUser(currentUserIdx);
    return u ? u->nickname() : std::string();
  });
}

void MapViewController::markDecommissioned(const std::string& title) {
  if (!map_) return;
  // Has to run before the replacement is added, or the new pin would be marked too.
  for (auto& a : map_->annotations()) {
    if (auto p = std::dynamic_pointer_cast<PinPoint>(a); p && p->title() == title) p->decommissioned = true;
  }
}

void MapViewController::refreshMap() {
  if (!map_) return;
  geo::Coordinate mine{static_cast<double>(Preference::readInt("latitude")) / 1000000,
                       static_cast<double>(Preference::readInt("longitude")) / 1000000};
  // The device position is shifted from WGS-84 to GCJ-02 before it is drawn or measured.
  mine = geo::wgs84ToGcj02(mine);
  // With two pins the first one shows the device; otherwise the single pin shows lat and lon,
  // still under myNickname.
  if (showNumPins == 2) {
    Latitude = mine.latitude;
    Longitude = mine.longitude;
  } else {
    Latitude = lat;
    Longitude = lon;
  }
  markDecommissioned(myNickname);
  map_->addAnnotation(std::make_shared<PinPoint>(ui::MapCoordinate{Latitude, Longitude}, myNickname,
                                                 subtitleOf(Latitude, Longitude)));
  if (showNumPins != 2) {
    // The single-pin page recentres on each refresh, whatever dontSpan says.
    theSpan = {0.16, 0.16};
    map_->setRegion({{Latitude, Longitude}, theSpan}, true);
    return;
  }
  std::string nickname = friendNickname();
  markDecommissioned(nickname);
  map_->addAnnotation(std::make_shared<PinPoint>(ui::MapCoordinate{lat, lon}, nickname, subtitleOf(lat, lon)));
  // The cast cuts the fraction: 11.9 km counts as 11 and gets a span of 0.16.
  auto km = static_cast<int64_t>(geo::ellipsoidalDistance(mine, {lat, lon}) / 1000);
  double span = spanForKilometres(km);
  theSpan = {span, span};
  if (dontSpan) return;
  // Beyond 90 km the table's span is dropped and the friend alone is centred: 95 km would give
  // 1.28 but is shown at 0.16. Up to 90 km the centre is the midpoint of both pins.
  if (km > 90) {
    theSpan = {0.16, 0.16};
    map_->setRegion({{lat, lon}, theSpan}, true);
  } else {
    map_->setRegion({{(Latitude + lat) / 2, (Longitude + lon) / 2}, theSpan}, true);
  }
}

std::shared_ptr<ui::View> MapViewController::mapViewViewForAnnotation(ui::MapView&, const ui::MapAnnotationPtr& a) {
  auto pin = std::make_shared<ui::PinAnnotationView>(a, "annotation1");
  std::string title = a->title();
  // Posted, not called, so the map's annotations do not change while it is asking for a view. The
  // outdated pin stays until its successor is being shown.
  platform::RunLoop::main().post(liveness_.wrap([this, title] { deletePin(title); }));
  if (title == myNickname) {
    pin->setPinColor(ui::PinAnnotationView::Color::Red);
    pin->setAnimatesDrop(false);
  } else {
    pin->setPinColor(ui::PinAnnotationView::Color::Green);
    pin->setAnimatesDrop(true);
  }
  pin->setCanShowCallout(true);
  return pin;
}

void MapViewController::deletePin(const std::string& title) {
  if (!map_) return;
  // Collected first, because removing inside the loop would change the list being walked.
  std::vector<const ui::MapAnnotation*> gone;
  for (auto& a : map_->annotations()) {
    auto p = std::dynamic_pointer_cast<PinPoint>(a);
    if (p && p->decommissioned && p->title() == title) gone.push_back(p.get());
  }
  for (auto* a : gone) map_->removeAnnotation(a);
}
