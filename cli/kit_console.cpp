// The kit's try-out pages and the command that finishes animations.
#include "cli/kit_console.h"

#include "cli/console.h"
#include "settings/widgets/photo_browser_page.h"
#include "settings/widgets/player_controllers.h"

namespace cli {

void addKitCommands(Console&) {
  registerPlayerPages();
  registerPhotoBrowserPage();
}

}  // namespace cli
