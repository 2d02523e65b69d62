// Start-up wiring of the settings pages.
#include "settings/pages/settings_wiring.h"

#include "contacts/black_list_board.h"
#include "contacts/user_page_pad_controller.h"
#include "contacts/xd_search_view_controller.h"
#include "settings/me_tab.h"
#include "settings/pages/feedback_pages.h"
#include "settings/pages/mq_my_controller.h"
#include "settings/pages/personal_setting_board.h"
#include "settings/pages/settings_page_makers.h"
#include "settings/pages/settings_view_controller.h"
#include "settings/pages/testpage.h"
#include "ui/page_registry.h"

// Registers makers rather than pages: each lambda builds a new page when asked, so no page is
// constructed at start-up. Names given to SettingsPageMakers::add must equal the strings the pages
// push, such as "BlackListBoard" in SettingsViewController, and a name without a maker opens a
// placeholder. It must therefore run before those pages are opened.
void installSettingsWiring() {
  setMeTabMaker([] { return std::make_shared<MQMyController>(); });
  setTabPageMaker("Settings", [] { return std::make_shared<SettingsViewController>(); });
  SettingsPageMakers::add("BlackListBoard", [] { return std::make_shared<BlackListBoard>(); });
  SettingsPageMakers::add("PersonalSettingBoard", [] { return std::make_shared<PersonalSettingBoard>(); });
  SettingsPageMakers::add("AdviseBoard", [] { return std::make_shared<AdviseBoard>(); });
  // The developer page: "page testpage" on the console, and the tablet friends page's
  // pushToDebug.
  ui::PageRegistry::add("testpage", [](const std::vector<std::string>&) { return std::make_shared<testpage>(); });
  // This route makes its own testpage, separate from the console's; testpage::loaded() refers to
  // whichever loaded its view last.
  UserPagePadController::setDebugPageMaker([] { return std::make_shared<testpage>(); });
  SettingsPageMakers::add("XDSearchViewController", [] { return std::make_shared<XDSearchViewController>(); });
}
