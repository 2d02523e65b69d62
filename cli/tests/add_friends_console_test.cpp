// The add-friends road's console pages: "page MQPossibleFriendsPage [instant]".
#include <sstream>

#include "cli/add_friends_console.h"
#include "cli/console.h"
#include "contacts/mq_possible_friends_page.h"
#include "contacts/share_board.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/window.h"

namespace {

class AddFriendsConsole : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    // Nothing listens here: the pages' requests fail at once.
    useHosts("127.0.0.1:9", "127.0.0.1:9");
    Preference::writeStringWithVal(MQPossibleFriendsPage::kPositionConsentKey, std::string("refused"));
    cli::addAddFriendsCommands(console);
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    platform::TrackedThreads::joinAll();
    window.reset();
    nav.reset();
    platform::RunLoop::main().runPending();
    ui::PageRegistry::resetForTesting();
    ReceiveTest::TearDown();
  }
  std::ostringstream out;
  cli::Console console{out};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(AddFriendsConsole, PossibleAndInstantFriendsOpenByName) {
  struct Case {
    std::vector<std::string> args;
    bool opens, instant;
  } cases[] = {
      {{}, true, false},
      {{"instant"}, true, true},
      {{"other"}, false, false},
      {{"instant", "x"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const std::string error = ui::PageRegistry::open("MQPossibleFriendsPage", c.args);
    EXPECT_EQ(error.empty(), c.opens) << error;
    auto page = std::dynamic_pointer_cast<MQPossibleFriendsPage>(nav->topViewController());
    ASSERT_EQ(!!page, c.opens);
    if (!page) continue;
    EXPECT_EQ(page->useInstanceFriend(), c.instant);
    // A request that cannot be sent ends in the empty picture.
    ASSERT_TRUE(pumpUntil([&] { return page->state() != "loading"; }));
    EXPECT_EQ(page->state(), "empty");
    nav->popToRootViewController(false);
  }
}

}  // namespace

namespace {

TEST_F(AddFriendsConsole, TheInvitePageOpensByNameAndItsSmsGoesToTheOutbox) {
  EXPECT_NE(ui::PageRegistry::open("ShareBoard", {"x"}), "");
  ASSERT_EQ(ui::PageRegistry::open("ShareBoard", {}), "");
  auto board = std::dynamic_pointer_cast<ShareBoard>(nav->topViewController());
  ASSERT_TRUE(board);
  ui::Driver driver;
  ASSERT_TRUE(driver.tap("share.sms"));
  ASSERT_TRUE(driver.tap("composer.send")) << driver.lastError();
  EXPECT_TRUE(std::filesystem::exists(platform::Paths::root() / "Outbox" / "sms.txt"));
  // Opened on the stack by the console, its Cancel pops it.
  board->navBackBt();
  driver.settle();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

}  // namespace

namespace {

TEST_F(AddFriendsConsole, TheEraserStripOpensByNameAndShowsThePickedWidth) {
  ASSERT_EQ(ui::PageRegistry::open("XDEraserView", {}), "");
  ui::Driver driver;
  auto label = driver.findAs<ui::Label>("eraser.width");
  ASSERT_TRUE(label);
  for (auto [id, text] : {std::pair{"eraser.dayuan", "eraser width: 50"}, std::pair{"eraser.xiaoyuan", "eraser width: 5"}}) {
    ASSERT_TRUE(driver.tap(id));
    EXPECT_EQ(label->text(), text);
  }
}

}  // namespace

namespace {

// The newer chat page on the console: "page XDMsgPageViewController <user>", then its input bar
// by "type input <text>" and "return input"; the screen shows the sent row at once.
TEST_F(AddFriendsConsole, TheNewerChatPageSendsFromTheConsoleAndShowsTheRow) {
  addUser(1101, "Ann");
  console.addCommand("page", "page", [](const std::string& args) { return ui::PageRegistry::command(args); });
  for (const char* line : {"page XDMsgPageViewController 1101", "type input hello from the console", "return input"})
    ASSERT_TRUE(console.handleLine(line)) << line;
  if (DQService::exists()) DQService::sharedService().joinWorkers();
  platform::RunLoop::main().runPending();
  auto rows = rowsOf(1101);
  ASSERT_EQ(rows.size(), 1u) << out.str();
  EXPECT_EQ(contentOf(rows[0]), "hello from the console");
  char hex[16];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(rows[0]._id.value_or(0)));
  EXPECT_EQ(rec.count(std::string("send 1101 hello from the console/`") + hex), 1u);
  ASSERT_TRUE(console.handleLine("dump"));
  const std::string shown = out.str();
  const size_t last = shown.rfind("---- screen ----");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(shown.find("hello from the console", last), std::string::npos) << shown.substr(last);
  EXPECT_EQ(shown.find("could not"), std::string::npos) << shown;
}

}  // namespace
