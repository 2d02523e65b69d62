// The home screen's console commands: a card appended to the address-book file and read back,
// the permission state, and the tabs with their badges.
#include "cli/home_console.h"

#include <fstream>

#include "contacts/address_book_provider.h"
#include "contacts/friends_controller.h"
#include "contacts/xd_tab_bar_controller.h"
#include "service/tests/receive_test_support.h"
#include "ui/window.h"

namespace {

using namespace cli::homeconsole;

// Calls the command functions directly and compares the text they return, with no console object
// in between. The fixture adds a fresh ui::Application to the set-up of ReceiveTest, and the first
// test works on the address-book file and the second on a tab controller in a window. That window
// is a member so that TearDown can drop it and drain the main run loop before the base class
// cleans up.
class HomeConsole : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    ui::Application::resetForTesting();
  }
  void TearDown() override {
    // Workers are joined before the loop is drained, so anything they queued on it runs here and
    // not after the base class has torn down.
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    platform::RunLoop::main().runPending();
    ReceiveTest::TearDown();
  }
  std::shared_ptr<ui::Window> window;
};

TEST_F(HomeConsole, ACardAddedIsReadBackWithTheFileAndTheAccess) {
  EXPECT_NE(contacts().find("0 cards read"), std::string::npos);
  // The last word becomes the number and everything before it the name: "Ann Lee +1 555 0100"
  // splits into "Ann Lee +1 555" and "0100". A single word leaves nothing for one of the two and
  // is refused.
  EXPECT_EQ(contactAdd("Ann Lee +1 555 0100"), "added Ann Lee +1 555 to " + AddressBookProvider::filePath().string());
  EXPECT_EQ(contactAdd("Bo +8613800138000"), "added Bo to " + AddressBookProvider::filePath().string());
  EXPECT_EQ(contactAdd("lonely"), "contact-add: a name and a number");
  {
    // Append mode keeps the two cards already written. The byte 0xff can never occur in UTF-8, so
    // this unfinished card accounts for both the "1 left out" and the "1 bytes not UTF-8" below.
    std::ofstream(AddressBookProvider::filePath(), std::ios::binary | std::ios::app) << "BEGIN:VCARD\nFN:\xff\n";
  }
  const std::string listed = contacts();
  EXPECT_NE(listed.find(AddressBookProvider::filePath().string()), std::string::npos) << listed;
  EXPECT_NE(listed.find("access: not determined"), std::string::npos) << listed;
  EXPECT_NE(listed.find("2 cards read, 1 left out, 1 bytes not UTF-8"), std::string::npos) << listed;
  EXPECT_NE(listed.find("  Ann Lee +1 555: 0100"), std::string::npos) << listed;
  EXPECT_NE(listed.find("  Bo: +8613800138000"), std::string::npos) << listed;
  EXPECT_EQ(contactsAccess("allow"), "access: authorized");
  // An empty argument only reports the state, so it repeats what "allow" has just set.
  EXPECT_EQ(contactsAccess(""), "access: authorized");
  EXPECT_EQ(contactsAccess("reset"), "access: not determined");
  EXPECT_EQ(contactsAccess("maybe"), "contacts-access: allow, deny or reset");
}

TEST_F(HomeConsole, TabsAreListedWithTheirBadgesAndChosenByName) {
  EXPECT_EQ(tab(""), "tab: the home screen is not shown");
  auto tabs = std::make_shared<XDTabBarController>();
  window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  tabs->viewControllers()[1]->tabBarItem().setBadgeValue("2");
  EXPECT_EQ(tab(""), "* Messages\n  Friends badge 2\n  Conference call\n  Me");
  EXPECT_EQ(tab("Friends"), "");
  EXPECT_EQ(tabs->selectedIndex(), 1);
  EXPECT_EQ(tabs->currentController(), tabs->friendsPage());
  // The third tab is chosen by "MultiCall", although the listing shows it as "Conference call".
  EXPECT_EQ(tab("MultiCall"), "");
  EXPECT_EQ(tabs->selectedIndex(), 2);
  EXPECT_EQ(tab("Nope"), "tab: Messages, Friends, MultiCall or Me");
}

}  // namespace
