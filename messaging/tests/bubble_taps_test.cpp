// Bubble taps and the bubble menu: which items a message offers, what a tap opens, and the menu's
// Delete, Copy, Resend and Download on a chat page shown in a window.
#include "messaging/bubble_taps.h"

#include <fstream>

#include "messaging/bubble_page.h"
#include "messaging/map_view_controller.h"
#include "photos/image_util.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "service/tests/receive_test_support.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/pasteboard.h"
#include "ui/window.h"

namespace bubble_taps_test {

using namespace std::chrono;

// Checks the rules for menus, links, locations and the photo browser on plain data first, then the
// same taps on a chat page in a window. A page test stores its messages, calls show() and acts on
// the newest bubble through lastBubble(), cellAt() or tapNewest(). What is stored after show()
// reaches the page through reloadMsgFromDatabase(). Outcomes are read from the menu, the
// pasteboard, the store, the navigation stack and the recorded sends.
TEST(BubbleMenu, ItemsFollowDirectionStateAndKind) {
  struct Case {
    int type, status, kind;
    std::vector<std::string> titles;
  };
  // In these cases a sent message (type 2) offers Resend with status 0 or 2; with status 1 it
  // keeps Copy only for kind 0. A received one (type 1) offers Copy each time, and Download for
  // kinds 1, 2, 8, 20, 21 and 23 but not for 0, 16 and 24.
  const Case cases[] = {
      {2, 0, 0, {"Delete", "Resend", "Copy"}},  {2, 2, 2, {"Delete", "Resend", "Copy"}},
      {2, 1, 2, {"Delete"}},                    {2, 1, 8, {"Delete"}},
      {2, 1, 0, {"Delete", "Copy"}},            {1, 1, 1, {"Delete", "Download", "Copy"}},
      {1, 1, 2, {"Delete", "Download", "Copy"}}, {1, 1, 8, {"Delete", "Download", "Copy"}},
      {1, 1, 20, {"Delete", "Download", "Copy"}}, {1, 1, 21, {"Delete", "Download", "Copy"}},
      {1, 1, 23, {"Delete", "Download", "Copy"}}, {1, 1, 0, {"Delete", "Copy"}},
      {1, 1, 16, {"Delete", "Copy"}},            {1, 1, 24, {"Delete", "Copy"}},
  };
  for (const auto& c : cases) {
    DQMsg m;
    m.type = c.type;
    m.status = c.status;
    m.attachment = c.kind;
    std::vector<std::string> titles;
    for (const auto& i : bubbletaps::menuItemsFor(m)) titles.push_back(i.title);
    // Compares whole lists, so the order of the items counts as well as their presence.
    EXPECT_EQ(titles, c.titles) << c.type << "/" << c.status << "/" << c.kind;
  }
  // Only the type is set on the two messages, so the answers differ by direction alone: ours can
  // be sent again, theirs can be downloaded again.
  DQMsg mine;
  mine.type = 2;
  EXPECT_TRUE(bubbletaps::canPerformAction(mine, "resend:"));
  EXPECT_FALSE(bubbletaps::canPerformAction(mine, "redownload:"));
  DQMsg theirs;
  theirs.type = 1;
  EXPECT_FALSE(bubbletaps::canPerformAction(theirs, "resend:"));
  EXPECT_TRUE(bubbletaps::canPerformAction(theirs, "redownload:"));
}

TEST(BubbleTaps, TextsOpenWebLinksAndASingleNumber) {
  struct Case {
    std::string text;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"see www.example.com today", "http://www.example.com"},
      {"see https://example.org/a", "https://example.org/a"},
      {"get ftp://files.example.com/x", std::nullopt},
      {"call 12345678", "tel://12345678"},
      {"call 12345678 or 87654321", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bubbletaps::urlForText(c.text), c.opened) << c.text;
}

TEST(BubbleTaps, LocationsAreReadInBothFormsAndOnlyOnEarth) {
  using Where = std::optional<std::pair<double, double>>;
  struct Case {
    std::string text;
    Where where;
  };
  // The limits themselves count as on Earth: −90 and 180 pass, 90.5 and −181 do not. The nan case
  // is separate because nan compares false with every number, so a test for "below −90 or above
  // 90" would let it through.
  const Case cases[] = {
      {"here I am (39.900000, 116.400000)", Where({39.9, 116.4})},
      {"here I am (39.9,116.4)", Where({39.9, 116.4})},
      {"here I am (-90, 180)", Where({-90, 180})},
      {"here I am (90.5, 10)", std::nullopt},
      {"here I am (10, -181)", std::nullopt},
      {"here I am (nan, 10)", std::nullopt},
      {"here I am (inf, 10)", std::nullopt},
      {"here I am (x, y)", std::nullopt},
  };
  // 39.9 and 39.900000 are read as the same double, so the pairs can be compared exactly, without
  // a tolerance.
  for (const auto& c : cases) EXPECT_EQ(bubbletaps::locationOf(c.text), c.where) << c.text;
}

TEST(BubbleTaps, TheBrowserNeverStartsPastItsLastPhoto) {
  std::vector<ui::BrowserPhoto> photos(3);
  photos[0].path = "/d/a.jpg";
  photos[1].path = "/d/b.jpg";
  photos[2].path = "/d/c.jpg";
  EXPECT_EQ(bubbletaps::browserStartIndex(photos, "/d/b.jpg"), 1u);
  // A path that is not among the photos gives the last index, 3 − 1 = 2. For an empty list the
  // same subtraction would wrap round to a huge unsigned number, so 0 is expected there.
  EXPECT_EQ(bubbletaps::browserStartIndex(photos, "/d/z.jpg"), 2u);
  EXPECT_EQ(bubbletaps::browserStartIndex({}, "/d/z.jpg"), 0u);
}

constexpr int32_t kPeer = 1002;

// Holds one peer and a navigation controller in a window. page stays null until show() has run, so
// table() and the helpers built on it may be used only after that.
class BubbleTapsOnAPage : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    // The same moment that store() gives its messages, so the page sees them as sent just now.
    clock->setWall(system_clock::time_point(seconds(1700000000)));
    addUser(kPeer, "peer");
    window = std::make_shared<ui::Window>();
    nav = std::make_shared<ui::NavigationController>();
    // A plain page at the bottom of the stack, so the chat page is pushed over another one.
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    // The pasteboard and the menu are shared by the process; what an earlier test copied or left
    // open must not count here.
    ui::Pasteboard::generalPasteboard().resetForTesting();
    ui::MenuController::sharedMenuController().resetForTesting();
  }
  void TearDown() override {
    // Work still under way is finished first, while the page, the window and the store it may use
    // are still there.
    settle();
    ui::MenuController::sharedMenuController().resetForTesting();
    // The openers outlive a test, and TapsOpenWhatTheMessageHolds installs one that refers to a
    // vector of its own. Emptying them here keeps that reference from being used after the test.
    MsgPageOpeners::set({});
    page.reset();
    window->setRootViewController(nullptr);
    ReceiveTest::TearDown();
  }
  void settle() {
    // The workers are joined before the main loop runs, so that what they have queued on it is
    // carried out in the same call.
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    platform::RunLoop::main().runPending();
  }
  // Returns the row number of the stored message. For a sent message the insert gives that number
  // itself; for a received one it tells only success, so the number is read from the first row
  // rowsOf() returns.
  int32_t store(DQMsg m) {
    m.idx = kPeer;
    // One date for all messages keeps them in a single section under one date row, so two messages
    // make three lines.
    m.date = system_clock::time_point(seconds(1700000000));
    if (m.type == 2) return int32_t(DBManager::sharedService().msgDB_insertDQMsg(m));
    EXPECT_TRUE(DBManager::sharedService().msgDB_insertReceivedDQMsg(m));
    return int32_t(rowsOf(kPeer)[0]._id.value_or(0));
  }
  // A text of ours, stored with |status|.
  int32_t storeSent(int status, const std::string& content) {
    DQMsg m;
    m.type = 2;
    m.status = status;
    m.content = content;
    return store(m);
  }
  // A received, stored message of |kind|.
  int32_t storeReceived(int kind, const std::string& content, std::optional<std::string> path = std::nullopt) {
    DQMsg m;
    m.type = 1;
    m.status = 1;
    m.attachment = kind;
    m.content = content;
    m.attachPath = std::move(path);
    return store(m);
  }
  // The page shown on one received message whose file |path| is in Documents; its cell.
  std::shared_ptr<UIBubbleTableViewCell> showReceivedFile(int kind, const std::string& content, const std::string& path) {
    // The file is written before the page is shown, so the bubble finds it when it is first built.
    writeDoc(path);
    storeReceived(kind, content, path);
    show();
    return cellAt(lastBubble());
  }
  // The peer is set before the push, because the page has to know whose messages to load when it
  // appears. The 10 ms let short timers run out, and the second settle finishes what they start.
  void show() {
    auto p = std::make_shared<MsgPageBoard>();
    p->setCurrentUserIdx(kPeer);
    nav->pushViewController(p, false);
    settle();
    platform::RunLoop::main().advance(milliseconds(10));
    settle();
    page = p;
  }
  // The bubble rows, newest last (row 0 of a section is its date).
  UIBubbleTableView& table() { return page->bubbleRows()->table(); }
  // Needs at least one stored message: without a section s would be −1.
  ui::IndexPath lastBubble() {
    const int s = table().numberOfSectionsInTableView(table()) - 1;
    return {s, table().tableViewNumberOfRowsInSection(table(), s) - 1};
  }
  // Null when there is no cell at that row or when it is of another type, so callers check before
  // they use it.
  std::shared_ptr<UIBubbleTableViewCell> cellAt(ui::IndexPath p) {
    return std::dynamic_pointer_cast<UIBubbleTableViewCell>(table().cellForRowAtIndexPath(p));
  }
  // A tap in the middle of the newest bubble; false when there is none or it does not count.
  bool tapNewest() {
    auto cell = cellAt(lastBubble());
    if (!cell || !cell->customView) return false;
    // The bubble covers only part of its cell, so the point is taken from the bubble's frame; the
    // middle of the cell could lie beside it.
    const ui::Rect f = cell->customView->frame();
    return bubbletaps::singleTap(*cell, {f.midX(), f.midY()});
  }
  void writeDoc(const std::string& name) {
    std::filesystem::create_directories(platform::Paths::documents());
    std::ofstream(platform::Paths::documents() / name, std::ios::binary) << "not really a picture";
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<MsgPageBoard> page;
};

TEST_F(BubbleTapsOnAPage, HoldShowsTheMenuAndDeleteRemovesTheMessage) {
  DQMsg keep;
  keep.type = 1;
  keep.status = 1;
  keep.content = "keep";
  store(keep);
  // A copy with another text, so the two messages differ only in what they say and the test can
  // tell which of them was removed.
  DQMsg drop = keep;
  drop.content = "drop me";
  store(drop);
  show();
  ASSERT_EQ(page->bubbleData().size(), 2u);
  ASSERT_TRUE(table().longPressRowAtIndexPath(lastBubble()));
  auto& menu = ui::MenuController::sharedMenuController();
  ASSERT_TRUE(menu.isMenuVisible());
  std::vector<std::string> titles;
  for (const auto& i : menu.menuItems()) titles.push_back(i.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Delete", "Copy"}));
  // Copy puts the text on the pasteboard; Delete takes the row and the bubble away.
  ASSERT_TRUE(menu.tapItem("Copy"));
  EXPECT_EQ(ui::Pasteboard::generalPasteboard().string(), std::optional<std::string>("drop me"));
  // The menu is opened anew for the second choice instead of relying on it staying open after
  // Copy.
  ASSERT_TRUE(table().longPressRowAtIndexPath(lastBubble()));
  ASSERT_TRUE(menu.tapItem("Delete"));
  EXPECT_EQ(page->bubbleData().size(), 1u);
  // The bubble and the stored row must both go. The text of the row that is left shows that the
  // held message was deleted and not its neighbour.
  ASSERT_EQ(rowsOf(kPeer).size(), 1u);
  EXPECT_EQ(contentOf(rowsOf(kPeer)[0]), "keep");
}

TEST_F(BubbleTapsOnAPage, ResendSendsTheFailedMessageAgain) {
  const int32_t id = storeSent(2, "try again");
  show();
  ASSERT_TRUE(table().longPressRowAtIndexPath(lastBubble()));
  ASSERT_TRUE(ui::MenuController::sharedMenuController().tapItem("Resend"));
  settle();
  char mark[16];
  // The sent text ends in the message's own row number in hex, so row 26 would give /`1a. Finding
  // it with the old number shows that the stored message went out again, not a new copy of it.
  std::snprintf(mark, sizeof mark, "%x", id);
  EXPECT_EQ(rec.count("send " + std::to_string(kPeer) + " try again/`" + mark), 1u);
}

TEST_F(BubbleTapsOnAPage, TapsOpenWhatTheMessageHolds) {
  std::vector<std::string> opened;
  MsgPageOpeners openers;
  // Notes the page's name and its first argument and returns no page, so nothing is pushed and the
  // chat stays on top.
  openers.makePage = [&](const std::string& name, int32_t, int32_t, const std::vector<std::string>& args) {
    opened.push_back(name + (args.empty() ? "" : " " + args[0]));
    return ui::ViewControllerPtr();
  };
  MsgPageOpeners::set(openers);
  auto cell = showReceivedFile(8, "(PDF) 1.00KB", "notes.pdf");
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(cell->customView, nullptr);
  const ui::Rect inside = cell->customView->frame();
  // Beside the bubble: nothing.
  EXPECT_FALSE(bubbletaps::singleTap(*cell, {cell->bounds().width() - 1, inside.midY()}));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(bubbletaps::singleTap(*cell, {inside.midX(), inside.midY()}));
  ASSERT_EQ(opened.size(), 1u);
  // The message holds only the plain file name, while the viewer is given the full path in
  // Documents.
  EXPECT_EQ(opened[0], "DQFileViewer " + (platform::Paths::documents() / "notes.pdf").string());
}

TEST_F(BubbleTapsOnAPage, ALocationOpensTheMapAndAPictureTheBrowser) {
  storeReceived(0, "here I am (39.900000, 116.400000)");
  show();
  ASSERT_TRUE(tapNewest());
  settle();
  auto map = std::dynamic_pointer_cast<MapViewController>(nav->topViewController());
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->showNumPins, 2);
  EXPECT_EQ(map->currentUserIdx, kPeer);
  // GCJ-02 moves a point in Beijing by a few hundred metres, never by a degree.
  EXPECT_NEAR(map->lat, 39.9, 0.01);
  // A hundredth of a degree is about a kilometre here, which leaves room for the shift but not for
  // a wrong place.
  EXPECT_NEAR(map->lon, 116.4, 0.01);
  // The two checks above would also pass for a point that was not moved at all; this one demands
  // that at least one coordinate has changed.
  EXPECT_FALSE(map->lat == 39.9f && map->lon == 116.4f);
}

TEST_F(BubbleTapsOnAPage, AVoiceMemoPlaysInTheServicePlayerWhileItsStripCountsDown) {
  std::vector<std::string> played;
  // Starts from the hooks already in place and replaces just playVoice, so the others keep working
  // as the fixture set them.
  DQServiceHooks hooks = DQService::hooks();
  hooks.playVoice = [&](const std::string& file) { played.push_back(file); };
  DQService::setHooks(hooks);
  auto cell = showReceivedFile(1, "(Vm)3", "memo.amr");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->line(), "peer: [voice 0:03]");
  ASSERT_TRUE(tapNewest());
  settle();
  EXPECT_EQ(played, (std::vector<std::string>{"memo.amr"}));
  // Three seconds count down on the strip, the first step at once; then it shows the length again.
  EXPECT_EQ(cell->line(), "peer: [voice 0:02, playing]");
  // The 3-second memo shows 2 at the tap, 1 after one second and 0 after two, and it is back at
  // its full length after three.
  platform::RunLoop::main().advance(seconds(1));
  EXPECT_EQ(cell->line(), "peer: [voice 0:01, playing]");
  // A text that arrives meanwhile reloads the page; the memo's strip keeps counting.
  storeReceived(0, "while it plays");
  page->reloadMsgFromDatabase();
  ASSERT_EQ(table().lines().back(), "peer: while it plays");
  auto memoRow = lastBubble();
  // The new text has taken the last row. Both messages have the same date, so the memo is one row
  // up in the same section.
  --memoRow.row;
  // The cell is fetched again, because the reload may have put another one in its place; the count
  // must not depend on the old cell.
  auto memoCell = std::dynamic_pointer_cast<UIBubbleTableViewCell>(table().cellForRowAtIndexPath(memoRow));
  ASSERT_NE(memoCell, nullptr);
  // No time has passed since the last reading, so the count must neither jump nor start again at
  // the reload.
  EXPECT_EQ(memoCell->line(), "peer: [voice 0:01, playing]");
  platform::RunLoop::main().advance(seconds(1));
  EXPECT_EQ(memoCell->line(), "peer: [voice 0:00, playing]");
  platform::RunLoop::main().advance(seconds(1));
  // The third second ends the playing: the strip drops its mark and shows the memo's length, not a
  // count below zero.
  EXPECT_EQ(memoCell->line(), "peer: [voice 0:03]");
}

TEST_F(BubbleTapsOnAPage, AReloadRedrawsTheMessagesThatChanged) {
  const int32_t id = storeSent(0, "on its way");
  // Only the message is stored and no file is written yet, so the bubble has no picture to measure
  // and shows 80 by 80.
  storeReceived(2, "(iMG)", "late.png");
  show();
  EXPECT_EQ(table().lines().back(), "peer: [picture 80x80]");
  // The date row and two messages make three lines, so index 1 is the older message, ours.
  ASSERT_EQ(table().lines().size(), 3u);
  EXPECT_EQ(table().lines()[1], "me: on its way (pending)");
  // Acknowledged, and the picture's file written under the same message: both bubbles anew
  // (a picture 80 high, twice as wide as the 60 x 30 file).
  ASSERT_TRUE(DBManager::sharedService().msgDB_updateStatusWithValAndDate(id, 1, system_clock::time_point(seconds(1700000000))));
  // A real PNG is needed here, because the bubble takes its proportions from it: 60 / 30 × 80 =
  // 160 wide. The text that writeDoc puts in a file would have no size to read.
  std::ofstream(platform::Paths::documents() / "late.png", std::ios::binary) << *DQImage::filled(60, 30, 0x3080c0ff).pngData();
  page->reloadMsgFromDatabase();
  // Neither change adds a message, so a reload that looked only for new rows, or kept a bubble
  // because its row number was the same, would leave both lines as they were.
  EXPECT_EQ(table().lines()[1], "me: on its way (delivered)");
  EXPECT_EQ(table().lines().back(), "peer: [picture 160x80]");
}

}  // namespace bubble_taps_test
