// Invitations: the four buttons with texts and mail allowed or not, the composer stand-in's
// outbox, Facebook's sign-in with the posting permission, and the way back on each device.
#include <fstream>
#include <sstream>

#include "account/facebook_agent.h"
#include "contacts/address_book_provider.h"
#include "contacts/vcard_reader.h"
#include "contacts/share_board.h"
#include "platform/config.h"
#include "platform/device.h"
#include "service/tests/receive_test_support.h"
#include "ui/alert_controller.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/text_input.h"
#include "ui/window.h"

namespace {

// Binary mode keeps the bytes as written, so line ends compare exactly. A file that cannot be
// opened gives an empty string, not an error.
std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a fresh fake login, window and root controller on top of the base fixture, and
// drives the pages through the driver as a person would. Tests choose the composer settings with
// allow before they tap.
class ShareBoardTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    facebook = std::make_shared<FakeFacebookLogin>();
    FacebookLogin::setShared(facebook);
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    FacebookLogin::setShared(nullptr);
    // The device state outlives a test, and one test switches it to a tablet. Resetting it here
    // works even when that test stops early at a failed ASSERT.
    platform::Device::setState(platform::Device::phone());
    // The window is let go first, then the work still queued on the main loop runs while the base
    // fixture is still set up.
    window.reset();
    platform::RunLoop::main().runPending();
    ReceiveTest::TearDown();
  }
  void allow(bool texts, bool mail) {
    // A new Config replaces the current one at each call, so nothing carries over from an earlier
    // case. allow(true, false) applies "composer.sms = on" and "composer.mail = off", one per
    // line.
    auto c = std::make_shared<platform::Config>();
    c->apply(std::string("composer.sms = ") + (texts ? "on" : "off") + "\ncomposer.mail = " + (mail ? "on" : "off") + "\n");
    platform::Config::setCurrent(c);
  }
  // The invite page shown as the settings show it on a phone: modally, in a navigation stack.
  std::shared_ptr<ShareBoard> showBoard() {
    auto board = std::make_shared<ShareBoard>();
    root->present(std::make_shared<ui::NavigationController>(board), false);
    driver.settle();
    return board;
  }

  std::shared_ptr<FakeFacebookLogin> facebook;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
  ui::Driver driver;
};

TEST_F(ShareBoardTest, EachButtonTurnsOverAndStartsItsInvitation) {
  const std::string title = invitationText("InvitationTitle"), detail = invitationText("InvitationDetail");
  struct Case {
    int tag;
    bool texts, mail;
    const char* composer;  // the composer's outbox file, or none
    std::string written;   // what its Send appends
    const char* alert;     // the alert's message key, or none
    // How many logins this case adds, not the running total, because the cases share one fake.
    int logins;
  } cases[] = {
      {ShareBoard::kSms, true, true, "sms.txt", "to: \nbody: " + title + "\n\n", nullptr, 0},
      {ShareBoard::kSms, false, true, nullptr, "", nullptr, 0},
      {ShareBoard::kEmail, true, true, "mail.txt", "to: \nsubject: " + title + "\nbody: " + detail + "\n\n", nullptr, 0},
      {ShareBoard::kEmail, true, false, nullptr, "", "EmailSetup", 0},
      {ShareBoard::kFacebook, false, false, nullptr, "", nullptr, 1},
      {ShareBoard::kTwitter, false, false, "tweets.txt", "to: \nbody: " + detail + "\n\n", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag) + (c.texts ? " texts" : "") + (c.mail ? " mail" : ""));
    allow(c.texts, c.mail);
    // Sends append to the outbox, so it is emptied for each case. The file then holds this case's
    // record alone, and a folder that exists at the end proves that something was written.
    std::filesystem::remove_all(platform::Paths::root() / "Outbox");
    auto board = showBoard();
    const int loginsBefore = facebook->logins;
    ASSERT_TRUE(driver.tapView(board->button(c.tag)));
    // The button turns over from the bottom for half a second.
    EXPECT_EQ(board->button(c.tag).runningTransition(), ui::ViewTransition::FlipFromBottom);
    platform::RunLoop::main().advance(std::chrono::milliseconds(500));
    EXPECT_EQ(board->button(c.tag).runningTransition(), ui::ViewTransition::None);
    // The board sits inside a navigation controller here, and that controller is the one
    // presenting the composer.
    auto* nav = board->navigationController();
    // The cast gives null both when nothing is presented and when something other than a composer
    // is, such as the mail alert.
    auto composer = std::dynamic_pointer_cast<InvitationComposer>(nav->presentedViewController());
    EXPECT_EQ(!!composer, !!c.composer);
    if (composer) {
      EXPECT_TRUE(composer->recipients().empty());
      ASSERT_TRUE(driver.tap("composer.send")) << driver.lastError();
      // The shared pointer keeps the composer alive after it is dismissed, so its result and kind
      // can still be read.
      EXPECT_EQ(composer->result(), "sent");
      EXPECT_EQ(fileText(InvitationComposer::outboxFile(composer->composerKind())), c.written);
      EXPECT_EQ(InvitationComposer::outboxFile(composer->composerKind()).filename(), c.composer);
      EXPECT_FALSE(nav->presentedViewController());
    }
    auto alert = driver.visibleAlert();
    EXPECT_EQ(!!alert, !!c.alert);
    // A missing or unexpected alert has already failed the line above; this guard keeps a null
    // alert or a null key from being used.
    if (alert && c.alert) {
      EXPECT_EQ(alert->message().value_or(""), invitationText(c.alert));
      ASSERT_TRUE(driver.chooseAlertAction(invitationText("Ok")));
    }
    EXPECT_EQ(facebook->logins - loginsBefore, c.logins);
    if (c.logins) EXPECT_EQ(facebook->lastPermissions, std::vector<std::string>{"publish_actions"});
    if (!c.composer) EXPECT_FALSE(std::filesystem::exists(platform::Paths::root() / "Outbox"));
    // The whole stack is taken down so that the next case can present a new board from the same
    // root.
    root->dismiss(false);
    driver.settle();
  }
}

TEST_F(ShareBoardTest, ACancelledComposerWritesNothingAndEachSendAppendsOneRecord) {
  allow(true, true);
  auto board = showBoard();
  ASSERT_TRUE(driver.tapView(board->button(ShareBoard::kSms)));
  ASSERT_TRUE(driver.tap("composer.cancel"));
  // Nothing has been sent yet in this test, so the file must not even have been created.
  EXPECT_FALSE(std::filesystem::exists(InvitationComposer::outboxFile(InvitationComposer::Kind::TextMessage)));
  // The person's edited body, a line break kept as "\n" so that one record stays one block.
  for (const char* body : {"first", "two\nlines"}) {
    ASSERT_TRUE(driver.tapView(board->button(ShareBoard::kSms)));
    auto text = driver.findAs<ui::TextView>("composer.body");
    ASSERT_TRUE(text);
    text->setText(body);
    ASSERT_TRUE(driver.tap("composer.send"));
  }
  // The first record must survive the second send. An empty line ends each record, and the break
  // inside the second body appears as a backslash and an "n".
  EXPECT_EQ(fileText(InvitationComposer::outboxFile(InvitationComposer::Kind::TextMessage)),
            "to: \nbody: first\n\nto: \nbody: two\\nlines\n\n");
}

TEST_F(ShareBoardTest, CancelDismissesOnAPhoneAndPopsOnATablet) {
  auto board = showBoard();
  board->navBackBt();
  driver.settle();
  EXPECT_FALSE(root->presentedViewController());
  // The device is switched before the second board is created, so that board knows only the
  // tablet.
  platform::Device::setState(platform::Device::tablet());
  // A plain controller lies under the board, so the pop has somewhere to return to and the stack
  // goes from two controllers to one.
  auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
  window->setRootViewController(nav);
  auto padBoard = std::make_shared<ShareBoard>();
  nav->pushViewController(padBoard, false);
  driver.settle();
  padBoard->navBackBt();
  driver.settle();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

}  // namespace

namespace {

TEST_F(ShareBoardTest, TheTabletPageInvitesTheSameWayWithoutTheMailAlert) {
  // With mail off the phone page shows the "EmailSetup" alert; here the same tap must bring
  // neither an alert nor a composer.
  allow(true, false);
  auto pad = std::make_shared<ZunaSharePadViewController>();
  root->present(pad, false);
  driver.settle();
  EXPECT_EQ(pad->DescLabel().text(), invitationText("InviteFriendsDesc"));
  ASSERT_TRUE(driver.tapView(pad->button(ShareBoard::kEmail)));
  EXPECT_FALSE(driver.visibleAlert());
  EXPECT_FALSE(pad->presentedViewController());
  ASSERT_TRUE(driver.tapView(pad->button(ShareBoard::kSms)));
  // This page was presented without a navigation controller, so the composer is looked for on the
  // page itself.
  auto composer = std::dynamic_pointer_cast<InvitationComposer>(pad->presentedViewController());
  ASSERT_TRUE(composer);
  EXPECT_TRUE(composer->recipients().empty());
  EXPECT_EQ(composer->body(), invitationText("InvitationTitle"));
  ASSERT_TRUE(driver.tap("composer.cancel"));
  ASSERT_TRUE(driver.tapView(pad->button(ShareBoard::kFacebook)));
  // The plain total is enough here, since SetUp makes a new fake for each test.
  EXPECT_EQ(facebook->logins, 1);
}

TEST_F(ShareBoardTest, TheContactListTextsTheTappedContactOnly) {
  // Opening a file for writing does not create its folders, so they are made first.
  std::filesystem::create_directories(AddressBookProvider::filePath().parent_path());
  // The stream is a temporary that closes at the end of the statement, so both cards are on disk
  // before a list reads them. Bo is written before Ann on purpose: the expected names are in
  // sorted order.
  std::ofstream(AddressBookProvider::filePath(), std::ios::binary)
      << VCardReader::writeCard("Bo", "+1 555 010 0001") << VCardReader::writeCard("Ann", "138 0013 8000");
  struct Case {
    bool access, texts;
    std::vector<std::string> names;
    // Only the start of the record; the invitation title and the closing empty line are added in
    // the check. Ann's "138 0013 8000" is expected without its spaces, as 13800138000.
    const char* written;  // sms.txt after tapping the first row, or none
  } cases[] = {
      {false, true, {}, nullptr},
      {true, false, {"Ann", "Bo"}, nullptr},
      {true, true, {"Ann", "Bo"}, "to: 13800138000\nbody: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.access) + std::to_string(c.texts));
    // Access and composer settings are in place before the list is created and pushed.
    AddressBookProvider::setAccess(c.access ? AddressBookProvider::Access::Authorized : AddressBookProvider::Access::Denied);
    allow(c.texts, true);
    std::filesystem::remove_all(platform::Paths::root() / "Outbox");
    auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(nav);
    auto list = std::make_shared<AddAddressBookFriend>();
    nav->pushViewController(list, false);
    driver.settle();
    std::vector<std::string> names;
    for (const auto& e : list->peopleList()) names.push_back(e.value("name", ""));
    EXPECT_EQ(names, c.names);
    if (!c.names.empty()) {
      // Row 0 is Ann, though her card comes second in the file, so the recipient must be taken
      // from the sorted list.
      ASSERT_TRUE(driver.selectRow("contactList", {0, 0}));
      if (c.written) {
        ASSERT_TRUE(driver.tap("composer.send")) << driver.lastError();
        EXPECT_EQ(fileText(InvitationComposer::outboxFile(InvitationComposer::Kind::TextMessage)),
                  c.written + invitationText("InvitationTitle") + "\n\n");
      } else {
        // Without texts the contacts are still listed, but tapping one presents nothing.
        EXPECT_FALSE(list->presentedViewController());
      }
    }
    list->navBackBt();
    driver.settle();
    // Going back must both empty the list and pop the page; the test's own pointer keeps the page
    // readable after the pop.
    EXPECT_TRUE(list->peopleList().empty());
    EXPECT_EQ(nav->viewControllers().size(), 1u);
  }
}

}  // namespace
