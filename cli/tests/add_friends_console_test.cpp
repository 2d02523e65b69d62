// The add-friends road's console pages: "page MQPossibleFriendsPage [instant]".
#include <sstream>

#include "cli/add_friends_console.h"
#include "cli/chat_console.h"
#include "cli/console.h"
#include "contacts/mq_possible_friends_page.h"
#include "contacts/share_board.h"
#include "messaging/mq_album_table_view_controller.h"
#include "messaging/xd_msg_page_view_controller.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/window.h"

namespace {

// Gives each test a console writing to a string and a key window whose navigation stack starts
// with one blank page. Tests open pages by name and then look at the top of that stack.
class AddFriendsConsole : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    // Nothing listens here: the pages' requests fail at once.
    useHosts("127.0.0.1:9", "127.0.0.1:9");
    // Written before any page is built, so the pages find an answer to the position question
    // already stored.
    Preference::writeStringWithVal(MQPossibleFriendsPage::kPositionConsentKey, std::string("refused"));
    cli::addAddFriendsCommands(console);
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(nav);
    // Pages opened by name land on the key window's stack, so the window has to be key before a
    // test opens one.
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    // Order matters: background threads are joined first, so none can post more work, then the
    // window and stack are released, and the main loop runs what is still queued before the base
    // fixture goes. The registry outlives a test and is emptied here so that names do not carry
    // over.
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
  // Only no argument or the single word "instant" may open the page. An unknown word or a second
  // argument must give an error and leave the stack alone.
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
    // Checks both directions: a refused case must also show no such page on top, not merely return
    // an error.
    ASSERT_EQ(!!page, c.opens);
    if (!page) continue;
    EXPECT_EQ(page->useInstanceFriend(), c.instant);
    // A request that cannot be sent ends in the empty picture.
    ASSERT_TRUE(pumpUntil([&] { return page->state() != "loading"; }));
    EXPECT_EQ(page->state(), "empty");
    // Back to the blank root, or the next refused case would find this page still on top and fail.
    nav->popToRootViewController(false);
  }
}

}  // namespace

namespace {

TEST_F(AddFriendsConsole, TheInvitePageOpensByNameAndItsSmsGoesToTheOutbox) {
  // The page takes no arguments, so one extra word must yield an error text.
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
  // Only the blank root is left, which shows that both the composer and the invite page are gone.
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

}  // namespace

namespace {

TEST_F(AddFriendsConsole, TheEraserStripOpensByNameAndShowsThePickedWidth) {
  ASSERT_EQ(ui::PageRegistry::open("XDEraserView", {}), "");
  ui::Driver driver;
  auto label = driver.findAs<ui::Label>("eraser.width");
  ASSERT_TRUE(label);
  // The same label is checked after each tap, so the second pass also proves that the text changes
  // from 50 to 5.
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
  // The fixture does not register "page", so the test adds it on top of the registry's own command
  // handler.
  console.addCommand("page", "page", [](const std::string& args) { return ui::PageRegistry::command(args); });
  for (const char* line : {"page XDMsgPageViewController 1101", "type input hello from the console", "return input"})
    ASSERT_TRUE(console.handleLine(line)) << line;
  // Sending runs on worker threads: they are joined first, and then the main loop runs what they
  // queued, so the row and the sent line can be checked without waiting.
  if (DQService::exists()) DQService::sharedService().joinWorkers();
  platform::RunLoop::main().runPending();
  auto rows = rowsOf(1101);
  ASSERT_EQ(rows.size(), 1u) << out.str();
  EXPECT_EQ(contentOf(rows[0]), "hello from the console");
  char hex[16];
  // The sent text ends in the row's id in lower-case hex after the "/`" mark; an id of 26 would be
  // sent as "1a". Exactly one such line must have gone out.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(rows[0]._id.value_or(0)));
  EXPECT_EQ(rec.count(std::string("send 1101 hello from the console/`") + hex), 1u);
  ASSERT_TRUE(console.handleLine("dump"));
  const std::string shown = out.str();
  // The output also holds the results of earlier commands, so the search starts at the last screen
  // heading and only the final dump can satisfy it.
  const size_t last = shown.rfind("---- screen ----");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(shown.find("hello from the console", last), std::string::npos) << shown.substr(last);
  EXPECT_EQ(shown.find("could not"), std::string::npos) << shown;
}

}  // namespace

namespace {

// The chat page's album choice on the console: "attach album" opens the page's photo album list;
// "row", taps on the album's pictures and "tap pickerDone" send the ticked ones; "pick" hands
// picture files to the list as its picker would. Each picture goes at 1920 px on its longer side.
TEST_F(AddFriendsConsole, TheChatPagesAlbumListSendsTheTickedOrPickedPictures) {
  ::unsetenv("ZUNA_PHOTO_LIBRARY");
  const auto trip = platform::Paths::documents() / "Saved Photos" / "Trip";
  std::filesystem::create_directories(trip);
  // The two album pictures differ in orientation, so the stored size alone tells which of them was
  // sent.
  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(DQImage::filled(64, 48, 0x808080ff), 64, trip / "1.jpg"));
  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(DQImage::filled(48, 64, 0x808080ff), 64, trip / "2.jpg"));
  // Lies outside the photo folder and has a shape of its own, 3 to 1, so it cannot be mistaken for
  // an album picture.
  const auto outside = home / "outside.jpg";
  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(DQImage::filled(30, 10, 0x808080ff), 30, outside));
  addUser(1101, "Ann");
  cli::addChatCommands(console);
  console.addCommand("page", "page", [](const std::string& args) { return ui::PageRegistry::command(args); });
  // Runs one console line and then drains the workers and the main loop, so the next line meets a
  // settled screen. A failed assertion in here ends only this helper, not the test.
  auto run = [&](const std::string& line) {
    ASSERT_TRUE(console.handleLine(line)) << line;
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    platform::RunLoop::main().runPending();
  };
  // The stored pictures' sizes, newest first.
  auto storedSizes = [&] {
    std::vector<std::pair<int, int>> out;
    for (auto& r : rowsOf(1101)) {
      EXPECT_EQ(contentOf(r), "(iMG)");
      // The size is read from the stored file itself, so this covers the scaling and the copy as
      // well as the row.
      auto back = DQImage::imageWithContentsOfFile(platform::Paths::documents() / dbRowText(r, "attachpath").value_or(""));
      out.emplace_back(back.pixelWidth(), back.pixelHeight());
    }
    return out;
  };
  for (const char* line : {"page XDMsgPageViewController 1101", "attach album", "row 0 0", "tap albumPicture-1", "tap pickerDone"})
    run(line);
  auto page = std::dynamic_pointer_cast<XDMsgPageViewController>(nav->topViewController());
  ASSERT_TRUE(page) << "back on the chat page";
  platform::RunLoop::main().advance(std::chrono::milliseconds(1000));
  // Picture 1 is the second file, 48 by 64. Its longer side grows from 64 to 1920, a factor of 30,
  // which makes 1440 by 1920.
  EXPECT_EQ(storedSizes(), (std::vector<std::pair<int, int>>{{1440, 1920}})) << out.str();

  run("attach album");
  ASSERT_TRUE(std::dynamic_pointer_cast<MQAlbumTableViewController>(nav->topViewController()));
  run("pick " + outside.string());
  // The same page object must be back on top, not a new chat page for the same user.
  EXPECT_EQ(nav->topViewController(), page);
  platform::RunLoop::main().advance(std::chrono::milliseconds(1000));
  // The 30 by 10 picture grows by 64 to 1920 by 640 and comes first as the newest; the earlier one
  // must still be there unchanged.
  EXPECT_EQ(storedSizes(), (std::vector<std::pair<int, int>>{{1920, 640}, {1440, 1920}}));
  EXPECT_EQ(out.str().find("could not"), std::string::npos) << out.str();
  // Nothing is open to pick for any more.
  run("pick " + outside.string());
  EXPECT_NE(out.str().find("pick: nothing to pick for"), std::string::npos);
}

}  // namespace
