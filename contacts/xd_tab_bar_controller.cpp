// The phone's home tab bar.
#include "contacts/xd_tab_bar_controller.h"

#include "contacts/address_book_provider.h"
#include "contacts/friends_controller.h"
#include "contacts/xd_search_view_controller.h"
#include "messaging/msg_page_board.h"
#include "messaging/recent_call_controller.h"
#include "settings/me_tab.h"
#include "settings/navigation_controller.h"
#include "settings/placeholder_page.h"
#include "ui/shared_alerts.h"

namespace {

// A page of a tab whose subsystem is not built yet.
class TabPlaceholder : public ui::ViewController {
 public:
  explicit TabPlaceholder(std::string title) : title_(std::move(title)) {}
  void viewDidLoad() override { fillPlaceholderPage(*this, title_); }

 private:
  std::string title_;
};

// The static lives inside the function, so it is constructed on first use and starts out empty,
// however early setCallPageMaker() is called.
std::function<ui::ViewControllerPtr()>& callPageMaker() {
  static std::function<ui::ViewControllerPtr()> maker;
  return maker;
}

}  // namespace

// Affects just the tab bars constructed afterwards: the constructor asks the maker once and keeps
// the page it gets.
void XDTabBarController::setCallPageMaker(std::function<ui::ViewControllerPtr()> maker) {
  callPageMaker() = std::move(maker);
}

XDTabBarController::XDTabBarController() {
  // The address book the service and the pages read: the vCard file.
  AddressBookProvider::installSource();
  // Both search page makers are in place before the two pages exist, so the pages have them from
  // their construction on.
  RecentCallController::setSearchPageMaker([] { return std::make_shared<XDSearchViewController>(); });
  FriendsController::setSearchPageMaker([] { return std::make_shared<XDSearchViewController>(); });
  recentPage_ = std::make_shared<RecentCallController>();
  friendsPage_ = std::make_shared<FriendsController>();
  // Calling an empty std::function throws, hence the test before the call. A maker may also return
  // null, and the next line puts the placeholder in for both cases.
  callController_ = callPageMaker() ? callPageMaker()() : nullptr;
  if (!callController_) callController_ = std::make_shared<TabPlaceholder>("MultiCall");
  myController_ = makeMeTabPage();
  addChildViewControllerTitleImageNameSelectedImageNameTag(recentPage_, "Messages", "message_normal",
                                                          "message_selected", kMessagesTag);
  addChildViewControllerTitleImageNameSelectedImageNameTag(friendsPage_, "Friends", "friends_normal",
                                                          "friends_selected", kFriendsTag);
  addChildViewControllerTitleImageNameSelectedImageNameTag(callController_, "MultiCall", "multiCall_normal",
                                                          "multiCall_selected", kMultiCallTag);
  addChildViewControllerTitleImageNameSelectedImageNameTag(myController_, "Me", "me_normal", "me_selected", kMeTag);
  // The order of the four calls above is the order of the stacks handed over here, so stacks_ has
  // to be full by now.
  setViewControllers(stacks_);
  setDelegate(this);
  // No tab has been chosen yet, so the current page is set by hand to the one in the first stack.
  currentController_ = recentPage_;
}

// The derived part is destroyed before the base class, which must not be left with a delegate that
// is already gone.
XDTabBarController::~XDTabBarController() { setDelegate(nullptr); }

void XDTabBarController::addChildViewControllerTitleImageNameSelectedImageNameTag(const ui::ViewControllerPtr& page,
                                                                                  const std::string& title,
                                                                                  const std::string& image,
                                                                                  const std::string& selectedImage,
                                                                                  int tag) {
  // The title is a localization key, looked up for the page and again for its tab. The item goes
  // on the stack, not on the page, because the stack is what the tab bar holds and reports back on
  // selection.
  page->setTitle(ui::localizedText(title));
  auto nav = std::make_shared<OrientationRespectfulNavigationController>(page);
  ui::TabBarItem item(ui::localizedText(title), ui::Image::named(image), tag);
  item.setSelectedImage(ui::Image::named(selectedImage));
  nav->setTabBarItem(item);
  stacks_.push_back(nav);
}

// Looked up through the page at each call; null if the page is in no stack.
ui::NavigationController* XDTabBarController::currentNavigationController() const {
  return currentController_ ? currentController_->navigationController() : nullptr;
}

void XDTabBarController::tabBarDidSelectItem(const ui::TabBarItem& item) {
  switch (item.tag()) {
    case kMessagesTag: currentController_ = recentPage_; break;
    case kFriendsTag: currentController_ = friendsPage_; break;
    case kMultiCallTag: currentController_ = callController_; break;
    case kMeTag: currentController_ = myController_; break;
    default: break;
  }
}

// |vc| is the stack, which carries the item with the tag: 102 makes friendsPage_ current.
void XDTabBarController::tabBarControllerDidSelectViewController(ui::TabBarController&, ui::ViewController& vc) {
  tabBarDidSelectItem(vc.tabBarItem());
}

void XDTabBarController::showMsgBoard(const nlohmann::json& dic) {
  auto* nav = currentNavigationController();
  // The key is tested before it is read because operator[] on a const JSON object requires it to
  // exist. An "idx" given as text, such as "42", is ignored.
  if (!nav || !dic.is_object() || !dic.contains("idx") || !dic["idx"].is_number_integer()) return;
  // Going back to the root first keeps chats from piling up: Back from the new chat leads to the
  // tab's own page.
  nav->popToRootViewController(false);
  auto chat = std::make_shared<MsgPageBoard>();
  // The user is set before the push, so the page knows whose chat it is by the time it is shown.
  chat->setCurrentUserIdx(dic["idx"].get<int32_t>());
  nav->pushViewController(chat, true);
}
