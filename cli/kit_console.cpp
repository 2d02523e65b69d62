// The kit's try-out pages and the commands of the animations.
#include "cli/kit_console.h"

#include "cli/console.h"
#include "settings/widgets/photo_browser_page.h"
#include "settings/widgets/player_controllers.h"
#include "ui/animation.h"
#include "ui/driver.h"

namespace cli {

// The two register calls supply the pages; the commands below work on the animations shared by the
// whole program.
void addKitCommands(Console& console) {
  registerPlayerPages();
  registerPhotoBrowserPage();
  console.addCommand("settle", "settle               finish the running animations now", [](const std::string& args) {
    if (!args.empty()) return std::string("settle: takes nothing");
    // The animations are finished before the driver settles, so whatever their completion changes
    // is part of the settling.
    const size_t n = ui::Animations::finishAll();
    ui::Driver().settle();
    return "settle: " + std::to_string(n) + (n == 1 ? " animation finished" : " animations finished");
  });
  console.addCommand("animations", "animations           the running animations and the last ones started",
                     [](const std::string& args) {
                       if (!args.empty()) return std::string("animations: takes nothing");
                       std::string out;
                       for (const auto& a : ui::Animations::running()) out += "running  " + ui::Animations::describe(a) + "\n";
                       const auto all = ui::Animations::recorded();
                       // Limits the look back to the last ten records: with 14 recorded, it starts
                       // at index 4. The limit comes before the filter below, so fewer than ten
                       // finished lines may appear.
                       const size_t from = all.size() > 10 ? all.size() - 10 : 0;
                       for (size_t i = from; i < all.size(); ++i) {
                         // Records that are not finished are left out here, because running
                         // animations were listed above.
                         if (!all[i].finished) continue;
                         out += "finished " + ui::Animations::describe(all[i]) + "\n";
                       }
                       if (out.empty()) return std::string("animations: none yet");
                       // Removes the last newline; the text is known not to be empty here.
                       out.pop_back();
                       return out;
                     });
}

}  // namespace cli
