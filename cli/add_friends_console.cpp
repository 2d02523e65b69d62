// Console pages of the add-friends road.
#include "cli/add_friends_console.h"

#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "contacts/mq_possible_friends_page.h"
#include "contacts/mq_search_view_controller.h"
#include "contacts/share_board.h"
#include "messaging/mq_album_table_view_controller.h"
#include "messaging/xd_eraser_view.h"
#include "messaging/xd_msg_page_view_controller.h"
#include "ui/page_registry.h"
#include "ui/window.h"

namespace cli {
namespace {

// The eraser strip on its own, as the doodle editors place it: at the bottom, 50 high, as wide as
// the page; the width picked last shows above it.
class EraserTryOutPage : public ui::ViewController {
 public:
  void viewDidLoad() override {
    view()->setBackgroundColor(ui::Color::white());
    // The frames are worked out once from the bounds at load. On a page 568 high the label spans
    // 478 to 508 and the strip 518 to 568, leaving a gap of 10.
    const auto b = view()->bounds();
    picked_ = std::make_shared<ui::Label>(ui::Rect(10, b.height() - 90, b.width() - 20, 30));
    picked_->setAccessibilityIdentifier("eraser.width");
    picked_->setText("eraser width: (none)");
    view()->addSubview(picked_);
    auto strip = std::make_shared<XDEraserView>(ui::Rect(0, b.height() - 50, b.width(), 50));
    // The strip's callback holds the label weakly, so it doesn't prolong the label's life. Should
    // a width arrive after the label is gone, lock() gives null and the width is dropped.
    strip->setDelegate([label = std::weak_ptr<ui::Label>(picked_)](long width) {
      if (auto l = label.lock()) l->setText("eraser width: " + std::to_string(width));
    });
    view()->addSubview(strip);
  }

 private:
  std::shared_ptr<ui::Label> picked_;
};

}  // namespace

// The factories go into the page registry rather than onto the console passed in. Those written
// out here return nullptr for words they don't accept, so a mistyped argument opens no page.
void addAddFriendsCommands(Console&) {
  // Without a delegate, as the timeline composer opens it: the pictures picked go nowhere.
  ui::PageRegistry::add("MQAlbumTableViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<MQAlbumTableViewController>() : nullptr;
  });
  // This page parses its own words, so its factory is passed directly instead of being wrapped in
  // an argument check.
  ui::PageRegistry::add("XDMsgPageViewController", XDMsgPageViewController::fromWords);
  ui::PageRegistry::add("XDEraserView", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<EraserTryOutPage>() : nullptr;
  });
  // The return type is spelled out because returning both nullptr and a shared pointer would
  // otherwise give the lambda two conflicting types.
  ui::PageRegistry::add("MQPossibleFriendsPage", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() > 1 || (args.size() == 1 && args[0] != "instant")) return nullptr;
    auto page = std::make_shared<MQPossibleFriendsPage>();
    // Past the check above, one argument can only be "instant", so the count alone decides: no
    // words gives false, "instant" gives true.
    page->setUseInstanceFriend(args.size() == 1);
    return page;
  });
  ui::PageRegistry::add("MQSearchViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<MQSearchViewController>() : nullptr;
  });
  ui::PageRegistry::add("ShareBoard", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<ShareBoard>() : nullptr;
  });
  ui::PageRegistry::add("ZunaSharePadViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<ZunaSharePadViewController>() : nullptr;
  });
  ui::PageRegistry::add("AddAddressBookFriend", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<AddAddressBookFriend>() : nullptr;
  });
}

}  // namespace cli
