/*
 * Plays the part of a GPS receiver and of a friend who shares a location, and opens the friend
 * map. The sharing commands build the marker text of a message and hand it to the message parser,
 * so they take the parser's path and do not set any state directly. The map command reads the last
 * stored position of a user from the preferences, converts it and pushes the map onto the
 * navigation stack on screen. Arguments are checked by small parsers that give an empty optional
 * for bad input.
 */
#include "cli/location_console.h"

#include <cstdlib>
#include <sstream>

#include "cli/console.h"
#include "platform/location_source.h"
#include "service/dq_location_agent.h"
#include "service/dq_service.h"
#include "service/location_share.h"
#include "messaging/map_view_controller.h"
#include "service/sms_parse.h"
#include "store/preference.h"
#include "store/users.h"
#include "utils/geo.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace cli {
namespace {

// Accepts 1 to 99999999 with nothing after the digits. An overflow in strtol yields an extreme
// value that the range test refuses, so the cast cannot lose anything.
std::optional<int32_t> userNumber(const std::string& text) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v <= 0 || v > 99999999) return std::nullopt;
  return static_cast<int32_t>(v);
}

// Accepts a number from -limit to limit, both ends included. The range test is written as a
// negation so that "nan", which strtod parses, is refused too: every comparison with it is false.
std::optional<double> degrees(const std::string& text, double limit) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= -limit && v <= limit)) return std::nullopt;
  return v;
}

std::vector<std::string> words(const std::string& args) {
  std::istringstream in(args);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The navigation stack the user looks at: the selected tab's, the tablet's right-hand pane's, or
// the root itself; none when the root is no stack.
std::shared_ptr<ui::NavigationController> shownNavigation(ui::ViewControllerPtr vc) {
  // Goes down one container at a time until a navigation controller is found. An empty split view,
  // a null child or a plain page sets vc to null and ends the loop.
  while (vc) {
    if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(vc)) return nav;
    if (auto tabs = std::dynamic_pointer_cast<ui::TabBarController>(vc)) {
      vc = tabs->selectedViewController();
    } else if (auto split = std::dynamic_pointer_cast<ui::SplitViewController>(vc)) {
      // The last child is taken as the right-hand pane.
      vc = split->viewControllers().empty() ? nullptr : split->viewControllers().back();
    } else {
      vc = nullptr;
    }
  }
  return nullptr;
}

}  // namespace

void addLocationCommands(Console& console) {
  console.addCommand("fix", "fix <lat> <lon>      the device reports a position (degrees)", [](const std::string& args) {
    auto w = words(args);
    std::optional<double> lat, lon;
    // A wrong count of words leaves both values unset, so the single test below covers it together
    // with bad numbers.
    if (w.size() == 2) {
      lat = degrees(w[0], 90);
      lon = degrees(w[1], 180);
    }
    if (!lat || !lon) return std::string("fix: <lat> <lon> in degrees");
    // The agent is prepared before the position is injected, and current() is read after that.
    DQLocationAgent::instance()->LocationPrepare();
    platform::LocationSource::current()->injectFix(*lat, *lon);
    return std::string();
  });
  console.addCommand("share-ask", "share-ask <user>     that friend asks to see my position", [](const std::string& args) {
    auto idx = userNumber(args);
    if (!idx) return std::string("share-ask: a user number");
    // As the message parser hands the marker in.
    DQSmsParse::shareInstance().parseCommands("[<LOCATIONSHARING>]", *idx);
    return std::string();
  });
  console.addCommand("share-agree", "share-agree <user> <lat> <lon>  that friend agrees and sends a position",
                     [](const std::string& args) {
                       auto w = words(args);
                       std::optional<int32_t> idx;
                       std::optional<double> lat, lon;
                       if (w.size() == 3) {
                         idx = userNumber(w[0]);
                         lat = degrees(w[1], 90);
                         lon = degrees(w[2], 180);
                       }
                       if (!idx || !lat || !lon) return std::string("share-agree: <user> <lat> <lon>");
                       // This device's own number goes into the text, while the friend's number is
                       // given to the parser as the sender.
                       auto me = static_cast<int32_t>(Preference::readInt("myIDX"));
                       // Positions travel as whole millionths of a degree: 33.5 becomes 33500000.
                       // The cast cuts off further digits, and the largest value, 180000000, fits
                       // an int32_t.
                       auto text = location_share::agreementText(me, static_cast<int32_t>(*lat * 1000000),
                                                                 static_cast<int32_t>(*lon * 1000000));
                       // Through the parser: only an agreement this device asked for counts.
                       DQSmsParse::shareInstance().parseCommands(text, *idx);
                       return std::string();
                     });
  console.addCommand("map", "map <user>           show the friend map with that user", [](const std::string& args) {
    auto idx = userNumber(args);
    if (!idx) return std::string("map: a user number");
    // The map follows a listed friend; anybody else gets a pin without a name, and is named here.
    std::string said;
    // An unknown user is no error: the note is kept and returned after the map has been pushed.
    // The failures below return their own message in its place.
    if (!DQLock::withUsers([&] { return AllUsers::getUser(*idx) != nullptr; }))
      said = "map: no user " + std::to_string(*idx) + " in the user list (the pin has no name)";
    auto* window = ui::Application::shared().keyWindow();
    if (!window || !window->rootViewController()) return std::string("map: no window");
    // The key ends in the user number in lower-case hexadecimal without padding, so user 255 reads
    // "LAT_ff". The stored integer is in millionths of a degree, so the default 33415124 gives
    // 33.415124.
    auto lat = static_cast<double>(Preference::readIntWithDefault("LAT_" + [&] {
      char b[16];
      std::snprintf(b, sizeof b, "%x", static_cast<uint32_t>(*idx));
      return std::string(b);
    }(), 33415124)) / 1000000;
    // "LON_" with at most eight hexadecimal digits and the closing zero takes 13 of the 16 bytes.
    char key[16];
    std::snprintf(key, sizeof key, "LON_%x", static_cast<uint32_t>(*idx));
    auto lon = static_cast<double>(Preference::readIntWithDefault(key, -117313123)) / 1000000;
    auto map = std::make_shared<MapViewController>();
    map->showNumPins = 2;
    map->tracking = true;
    map->currentUserIdx = *idx;
    // The stored position is treated as WGS-84 and converted to GCJ-02 for the map. The conversion
    // runs in double, and the result is narrowed to float afterwards.
    auto g = geo::wgs84ToGcj02({lat, lon});
    map->lat = static_cast<float>(g.latitude);
    map->lon = static_cast<float>(g.longitude);
    // As the chat page opens it: pushed without the tab bar, so its reply button pops it.
    auto nav = shownNavigation(window->rootViewController());
    // The map needs a navigation stack to be pushed on. If the shown root leads to none, the
    // prepared map is dropped and nothing on screen changes.
    if (!nav) return std::string("map: no page to show the map on");
    map->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(map, false);
    return said;
  });
}

}  // namespace cli
