/*
 * Registers two console commands that act on process-wide objects: one maps a typed word to an
 * orientation and hands it to the device, the other calls the Facebook agent's login. Neither
 * keeps state between calls.
 */
#include "cli/account_console.h"

#include <string>

#include "account/facebook_agent.h"
#include "cli/console.h"
#include "platform/device.h"

namespace cli {

void addAccountCommands(Console& console) {
  console.addCommand(
      "turn", "turn <portrait|upside-down|landscape-left|landscape-right>  the device is turned",
      [](const std::string& args) {
        using platform::DeviceOrientation;
        const struct {
          const char* name;
          DeviceOrientation orientation;
        } names[] = {{"portrait", DeviceOrientation::Portrait},
                     {"upside-down", DeviceOrientation::PortraitUpsideDown},
                     {"landscape-left", DeviceOrientation::LandscapeLeft},
                     {"landscape-right", DeviceOrientation::LandscapeRight}};
        for (const auto& n : names) {
          // The whole argument must equal a name, case included, so "Portrait" falls through to
          // the list of accepted words below. A match returns an empty string.
          if (args != n.name) continue;
          platform::Device::turn(n.orientation);
          return std::string();
        }
        return std::string("turn: portrait, upside-down, landscape-left or landscape-right");
      });
  console.addCommand("fb-invite", "fb-invite            invite friends on the Facebook feed", [](const std::string&) {
    FacebookAgent::instance().loginFB(1);
    return std::string();
  });
}

}  // namespace cli
