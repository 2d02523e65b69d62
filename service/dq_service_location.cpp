// The service's location hooks: uploads of my position, the sharing exchange between two
// friends, and the friend-position query.
#include <chrono>
#include <cstdio>

#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "service/dq_location_agent.h"
#include "service/dq_service.h"
#include "service/location_share.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/shared_alerts.h"
#include "utils/geo.h"

namespace {
// Runs a one-day exchange of positions between two users and the uploads that go with it. A
// request raises an alert; answering Yes sends back an agreement with the stored position, writes
// the expiry dates and queries the friend's position. An incoming agreement writes the same dates,
// stores the sender's position and offers the map. The steps meet in Preference:
// "KeepLocationUpdating" decides whether updateLocation uploads or stops the agent, and the
// per-friend EXPIRES_, LAT_ and LON_ keys feed showSharedLocationMap.
constexpr const char* kTag = "DQService";
constexpr auto kDay = std::chrono::seconds(86400);
// The default position of a friend whose position is not known.
constexpr int64_t kDefaultLatitudeE6 = 33415124;
constexpr int64_t kDefaultLongitudeE6 = -117313123;

// The index is printed as unsigned hex, so friend 255 has the keys LAT_ff, LON_ff and EXPIRES_ff.
// Readers and writers must both build their keys here, or they miss each other's values.
std::string hexKey(const char* prefix, int32_t idx) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%x", prefix, static_cast<uint32_t>(idx));
  return buf;
}

// The lock is held only for the look-up; the shared pointer keeps the user alive for the caller
// afterwards.
std::shared_ptr<ZunaUser> listedUser(int32_t idx) {
  return DQLock::withUsers([&] { return AllUsers::getUser(idx); });
}

// A stored date that lies more than 0 and less than a day ahead.
bool withinDay(const std::optional<Preference::Date>& until) {
  return DQLocationAgent::sharingRunsUntil(until);
}

// The first date is one for the whole app, so each agreement moves the end of uploading to a day
// from now; the second limits the view of this friend alone.
void writeAgreementDates(int32_t friendIdx) {
  auto until = platform::Clock::current().now() + kDay;
  Preference::writeDateWithVal("KeepLocationUpdating", until);
  Preference::writeDateWithVal(hexKey("EXPIRES_", friendIdx), until);
}
}  // namespace

// Uploads only while the kept date is still running. A date that has run out is cleared, so later
// calls return early until a new agreement writes one.
void DQService::updateLocation(std::stop_token stop) {
  newLocationUpdated_ = true;
  auto keep = Preference::readDate("KeepLocationUpdating");
  if (!keep) return;
  if (withinDay(keep)) {
    runOnMain(stop, [this] { updateLocationToServer(); });
    return;
  }
  Preference::writeDateWithVal("KeepLocationUpdating", std::nullopt);
  if (DQLocationAgent::instanceExists()) runOnMain(stop, [this] { stopLocationAgent(); });
}

void DQService::updateLocationToServer() {
  ZLOGI(kTag) << "updateLocationToServer";
  auto lat = Preference::readInt("latitude");
  auto lon = Preference::readInt("longitude");
  // Zero in either coordinate counts as no stored position.
  if (lat == 0 || lon == 0) return;
  if (refreshMyIDX() <= 50) return;
  // buildForm takes each value before its field name.
  auto form = buildForm({{std::to_string(myIDX_.load()), "idx"}, {std::to_string(lat), "lat"}, {std::to_string(lon), "lon"}});
  post(apiUrl("updatelocation_zuna.php"), "updatelocation_zuna.php", form, nullptr);
  ZLOGI(kTag) << "Uploading location..." << lat << "," << lon;
}

void DQService::updateFirstLocation() {
  ZLOGI(kTag) << "updateFirstLocation";
  auto lat = Preference::readInt("latitude");
  auto lon = Preference::readInt("longitude");
  if (lat == 0 || lon == 0) return;
  if (refreshMyIDX() <= 50) return;
  auto form = buildForm({{std::to_string(myIDX_.load()), "idx"},
                         {Preference::readStringWithDefault("iso", ""), "iso"},
                         {std::to_string(lat), "lat"},
                         {std::to_string(lon), "lon"}});
  // The flag is written from the reply, so a request that brings none leaves it as it was.
  post(apiUrl("updatefirstlocation.php"), "updatefirstlocation.php", form,
       [](const std::string&) { Preference::writeBoolWithVal("hasUploadedFirstLocation", true); });
}

void DQService::getNetLocation() { DQNetLocation().getNetLocation(); }

void DQService::stopLocationAgent() { DQLocationAgent::stopAndRelease(); }

void DQService::receiveLocationSharing(int32_t idx) {
  auto user = listedUser(idx);
  if (!user) return;
  ZLOGI(kTag) << "location sharing asked by " << idx;
  DQLocationAgent::instance()->LocationPrepare();
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  // Yes takes the cancel slot and arrives as button 0, the value onLocationAlert acts on for this
  // alert. The handler checks for the service when pressed, since the alert may outlast it.
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("Locate"), user->nickname() + " " + ui::localizedText("DoYouAllowLocationShare"),
      [](GRAlertView& a, int button) {
        if (DQService::exists()) DQService::sharedService().onLocationAlert(a.info(), a.idx(), button);
      },
      ui::localizedText("Yes"), {ui::localizedText("Cancel")});
  alert->setStyle(4);
  // Info and index come back with the click; onLocationAlert picks its branch and the friend by
  // them.
  alert->setInfo("LocationSharing");
  alert->setIdx(idx);
  alert->show();
}

void DQService::receiveAgreeLocationSharing(int32_t idx, const std::string& content) {
  auto user = listedUser(idx);
  if (!user) return;
  auto agreement = location_share::parseAgreement(content);
  if (!agreement) {
    ZLOGW(kTag) << "agreement from " << idx << " unreadable; ignored";
    return;
  }
  const auto me = static_cast<int32_t>(Preference::readInt("myIDX"));
  // The agreement must name this user as the one who asked. The test for 0 matters when no own
  // index is stored: an agreement naming 0 would match otherwise.
  if (agreement->asker != me || me == 0) {
    ZLOGW(kTag) << "agreement from " << idx << " names another user; ignored";
    return;
  }
  ZLOGI(kTag) << "agree sharing idx = " << idx;
  writeAgreementDates(idx);
  Preference::writeIntWithVal(hexKey("LAT_", idx), agreement->latitudeE6);
  Preference::writeIntWithVal(hexKey("LON_", idx), agreement->longitudeE6);
  DQLocationAgent::instance()->LocationPrepare();
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  std::string format = ui::localizedText("HasAgreed");
  std::string message = format;
  // The nickname replaces the two characters of the placeholder: with "Sky", "%@ agreed" becomes
  // "Sky agreed". A text without a placeholder gets the name in front.
  if (auto at = format.find("%@"); at != std::string::npos) {
    message = format.substr(0, at) + user->nickname() + format.substr(at + 2);
  } else {
    message = user->nickname() + " " + format;
  }
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("Locate"), message,
      [](GRAlertView& a, int button) {
        if (DQService::exists()) DQService::sharedService().onLocationAlert(a.info(), a.idx(), button);
      },
      ui::localizedText("Done"), {ui::localizedText("View")});
  alert->setStyle(4);
  alert->setInfo("HasAgreed");
  alert->setIdx(idx);
  alert->show();
}

void DQService::onLocationAlert(const std::string& info, int32_t idx, int buttonIndex) {
  if (info == "LocationSharing") {
    if (buttonIndex != 0) return;
    DQLocationAgent::instance()->LocationPrepare();
    auto lat = static_cast<int32_t>(Preference::readInt("latitude"));
    auto lon = static_cast<int32_t>(Preference::readInt("longitude"));
    // idx is the user who asked; the receiving side compares it with its own index before it
    // accepts the agreement.
    auto text = location_share::agreementText(idx, lat, lon);
    auto& h = hooks();
    if (h.sendMessage200) h.sendMessage200(idx, text);
    writeAgreementDates(idx);
    getUserLocation(idx);
    return;
  }
  if (info == "HasAgreed") {
    // View is the first button after the cancel slot, hence 1; Done arrives as 0 and needs no
    // work.
    if (buttonIndex != 1) return;
    showSharedLocationMap(idx);
  }
}

bool DQService::showSharedLocationMap(int32_t idx) {
  // Without a running expiry date nothing is shown, even if an old position is still stored.
  if (!withinDay(Preference::readDate(hexKey("EXPIRES_", idx)))) return false;
  // Stored values are millionths of a degree: 33415124 becomes 33.415124.
  double lat = static_cast<double>(Preference::readIntWithDefault(hexKey("LAT_", idx), kDefaultLatitudeE6)) / 1000000;
  double lon = static_cast<double>(Preference::readIntWithDefault(hexKey("LON_", idx), kDefaultLongitudeE6)) / 1000000;
  auto converted = geo::wgs84ToGcj02({lat, lon});
  auto& h = hooks();
  // A phone gets only the notification, which carries no coordinates; the request with the
  // converted position is filled for a tablet.
  if (!platform::Device::isTablet()) {
    platform::NotificationCenter::defaultCenter().post("showTheMapView");
    return true;
  }
  DQMapRequest map;
  map.showNumPins = 2;
  map.tracking = true;
  map.currentUserIdx = idx;
  map.lat = static_cast<float>(converted.latitude);
  map.lon = static_cast<float>(converted.longitude);
  if (h.showMap) {
    h.showMap(map);
  } else {
    ZLOGW(kTag) << "no tablet shell to show the map in";
  }
  return true;
}

void DQService::getUserLocation(int32_t idx) {
  locFriendIdx_ = idx;
  ZLOGI(kTag) << "getUserLocation";
  if (refreshMyIDX() <= 50) return;
  auto form = buildForm({{std::to_string(myIDX_.load()), "idx"}, {std::to_string(idx), "who"}});
  // The friend's index is captured, so overlapping queries each write under their own keys. A
  // reply that cannot be parsed leaves the last stored position in place.
  post(secretApiUrl("getlocation_zuna.php"), "getlocation_zuna.php", form, [idx](const std::string& reply) {
    auto config = platform::Config::current();
    auto pos = location_share::parsePositionReply(reply, config->locationOffsetLatitude(),
                                                  config->locationOffsetLongitude());
    if (!pos) return;
    Preference::writeIntWithVal(hexKey("LAT_", idx), pos->latitudeE6);
    Preference::writeIntWithVal(hexKey("LON_", idx), pos->longitudeE6);
    Preference::synchronize();
  });
}
