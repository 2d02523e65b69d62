/*
 * Registers two pages under names the console can open. Both factories check their words first and
 * return a null controller when these do not fit, so no page is built from refused arguments.
 */
#include "cli/timeline_console.h"

#include <cstdlib>

#include "cli/console.h"
#include "groups/collection_view_controller.h"
#include "groups/xh_album_table_view_controller.h"
#include "store/preference.h"
#include "ui/page_registry.h"

namespace cli {

void addTimelineCommands(Console&) {
  ui::PageRegistry::add("XHAlbumTableViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "commentbar")) return nullptr;
    char* end = nullptr;
    const long idx = std::strtol(args[0].c_str(), &end, 10);
    // An empty word also fails here, since strtol then gives 0. "12x" leaves |end| on the x.
    if (*end != '\0' || idx <= 0 || idx > 99999999) return nullptr;
    auto page = std::make_shared<XHAlbumTableViewController>();
    page->setCurrentUserIdx(idx);
    if (idx == Preference::readInt("myIDX")) {
      page->setButtonTag(10001);
      page->setMyName(Preference::readStringWithDefault("myNickname", ""));
    }
    if (args.size() == 2) {
      // The view is loaded first, so the comment bar is added to a view that is already built.
      page->loadViewIfNeeded();
      page->view()->addSubview(page->commentView());
    }
    return page;
  });
  ui::PageRegistry::add("PhotoShareController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<PhotoShareController>() : nullptr;
  });
}

}  // namespace cli
