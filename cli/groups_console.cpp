/*
 * Puts two try-out pages into the page registry and two group commands on the console. Both page
 * factories refuse arguments by returning null, and the scanner page builds its own camera picture
 * and overlay when its view loads. The listing command reads users through DQLock and then looks
 * up member rows in the database, changing nothing. The sending command checks its words, builds
 * an update with GroupService and passes its JSON text to the service's send hook, which must
 * already be set.
 */
#include "cli/groups_console.h"

#include <sstream>

#include "cli/console.h"
#include "contacts/qr_pages.h"
#include "groups/group_board.h"
#include "groups/group_service.h"
#include "platform/device.h"
#include "ui/page_registry.h"
#include "ui/window.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/group_db.h"
#include "store/users.h"

namespace cli {
namespace {

// The scanner overlay over the camera stand-in (a plain dark picture), its line running.
class ScanViewPage : public ui::ViewController {
 public:
  void viewDidLoad() override {
    ui::ViewController::viewDidLoad();
    auto camera = std::make_shared<ui::ImageView>(ui::Screen::main().bounds());
    camera->setImage(ui::Image::named("camera"));
    camera->setBackgroundColor(ui::Color::darkGray());
    view()->addSubview(camera);
    // Added after the camera picture so that it lies on top of it. The clear background below lets
    // the picture show through. The transparent square is 300 on a tablet and 200 on a phone.
    overlay_ = std::make_shared<ScanView>(ui::Screen::main().bounds());
    const double side = platform::Device::isTablet() ? 300 : 200;
    overlay_->setTransparentArea({side, side});
    overlay_->setBackgroundColor(ui::Color::clear());
    overlay_->setAccessibilityIdentifier("scanView");
    view()->addSubview(overlay_);
  }
  void viewWillDisappear(bool animated) override {
    ui::ViewController::viewWillDisappear(animated);
    // Relies on viewDidLoad having created the overlay, so the view must be loaded before the page
    // can disappear.
    overlay_->stop();
  }

 private:
  std::shared_ptr<ScanView> overlay_;
};

}  // namespace

void addGroupCommands(Console& console) {
  ui::PageRegistry::add("GroupBoard", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (!args.empty()) return nullptr;
    return std::make_shared<GroupBoard>();
  });
  ui::PageRegistry::add("ScanView", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (!args.empty()) return nullptr;
    return std::make_shared<ScanViewPage>();
  });
  console.addCommand("groups", "groups               the groups on this device with their members (index:rank)",
                     [](const std::string&) {
                       std::ostringstream out;
                       auto users = DQLock::withUsers([] { return AllUsers::getList(); });
                       auto& db = DBManager::sharedService();
                       // The list is fetched inside DQLock::withUsers and walked after that call
                       // has returned, so the database reads below do not run within it. Entries
                       // can be null, hence the test at the top of the loop.
                       for (const auto& u : users) {
                         if (!u || u->groupId() <= 0) continue;
                         out << "group " << u->groupId() << " \"" << u->nickname() << "\" members";
                         for (int32_t idx : db.groupDB_fetchMembers(u->groupId())) {
                           auto m = db.groupDB_getZunaUserGroupID(idx, u->groupId());
                           // Member 12 with rank 1 prints as " 12:1". Without a row for this
                           // group, or with a row that holds no rank, it prints as " 12:?".
                           out << " " << idx << ":" << (m && m->leader ? std::to_string(*m->leader) : std::string("?"));
                         }
                         out << "\n";
                       }
                       std::string s = out.str();
                       if (s.empty()) return std::string("groups: none");
                       // Drops the newline after the last group. The empty case has returned
                       // above, so there is a character to remove.
                       s.pop_back();
                       return s;
                     });
  // What another member's program receives from a change this user may not make: the group
  // command alone, no script call (a member's removal by one who does not lead the group).
  console.addCommand("groupcommand", "groupcommand <group> <type> <indexes>  send a group update without changing the group",
                     [](const std::string& args) {
                       std::istringstream in(args);
                       long group = 0;
                       std::string type, idxs;
                       // The rfind from position 0 is a prefix test. The group must have one to
                       // eight digits and be positive, which also keeps the int32_t cast below in
                       // range.
                       if (!(in >> group >> type) || group <= 0 || group >= 100000000 || type.rfind("Group_", 0) != 0)
                         return std::string("groupcommand: <group> Group_<kind> [indexes]");
                       in >> idxs;
                       // The hook is a callable that may be unset. Calling it without this test
                       // would throw when it is an empty std::function.
                       auto& h = DQService::hooks();
                       if (!h.sendMessage850) return std::string("groupcommand: not logged in");
                       const GroupUpdate u = GroupService::updateOf(type, "", GroupService::namesOfMembers(idxs), idxs);
                       h.sendMessage850(int32_t(group), 0, u.content().dump());
                       return std::string();
                     });
}

}  // namespace cli
