// The chat page's hooks to the pages and services beside it.
#include "messaging/msg_page_openers.h"

#include "platform/log.h"
#include "settings/placeholder_page.h"
#include "ui/navigation_controller.h"

MsgPageOpeners& MsgPageOpeners::get() {
  static MsgPageOpeners openers;
  return openers;
}

void MsgPageOpeners::set(MsgPageOpeners openers) { get() = std::move(openers); }

ui::ViewControllerPtr MsgPageOpeners::open(ui::ViewController& from, const std::string& name, int32_t idx,
                                           int32_t groupId, const std::vector<std::string>& args) {
  ui::ViewControllerPtr page = makePage ? makePage(name, idx, groupId, args) : nullptr;
  if (!page) page = std::make_shared<MsgStandInPage>(name);
  // Without a navigation controller there is no stack to push onto, so |from| presents the page
  // itself.
  if (auto* nav = from.navigationController()) {
    nav->pushViewController(page, true);
  } else {
    from.present(page, true);
  }
  ZLOGI("MsgPageBoard") << "open " << name;
  return page;
}

void MsgStandInPage::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  fillPlaceholderPage(*this, name_);
}
