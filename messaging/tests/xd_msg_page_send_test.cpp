// The newer chat page's sending and the pages behind it, on a real store and a manual clock: what
// its input bar sends (stored first, then out with the stored row's mark), pictures and files as
// picture and file messages, the tool menu's buttons, the notifications it follows and the pages a
// tap or a right-hand item opens.
#include <cmath>
#include <fstream>

#include "messaging/map_view_controller.h"
#include "messaging/mq_album_table_view_controller.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "messaging/tests/pinch_steps.h"
#include "messaging/xd_msg_page_view_controller.h"
#include "platform/paths.h"
#include "service/sound_manager.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/gesture.h"
#include "ui/media_player.h"
#include "ui/navigation_controller.h"
#include "ui/photo_browser.h"
#include "ui/refresh_control.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

using namespace std::chrono;

// Drives the newer chat page inside a real window and navigation controller, then checks the
// stored rows, the page's own list and what went out. The fixture replaces the page openers and
// the sound player with recorders, so a pushed page becomes a line in opened and a send sound a
// count in beeps. Time moves when a test advances the main loop, which lets delays be checked to
// the millisecond. Tests first put rows or files in place, then call open, act through the driver,
// the page or a notification, and settle before reading results.
constexpr int32_t kAnn = 1101;

// Lower-case hex without leading zeros, so 26 gives "1a". The buffer holds the 16 digits of a full
// 64-bit value and the closing zero.
std::string hexOf(int64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

// Holds one window, navigation controller and page at a time; calling open again replaces the page
// and its controller but keeps the window and the recorded lists.
class XDMsgPageSend : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    ui::Application::resetForTesting();
    // A fixed start makes dates and delays the same on each run.
    clock->setWall(system_clock::time_point(seconds(1700000000)));
    // Ringing is switched on so that the send sound reaches the counting player below.
    Preference::writeBoolWithVal("EnableRinging", true);
    SoundManager::setPlayer([this](const std::string& what) {
      if (what == "playSendMsg") ++beeps;
    });
    // The pages opened, by name, conversation and settings; each a stand-in page.
    MsgPageOpeners openers;
    // Each line is the page's name, the conversation and then the settings, joined by spaces, as
    // in "FileManagerBoard 1101 noMenu". The third parameter is not recorded.
    openers.makePage = [this](const std::string& name, int32_t idx, int32_t, const std::vector<std::string>& args) {
      std::string line = name + " " + std::to_string(idx);
      for (const auto& a : args) line += " " + a;
      opened.push_back(line);
      return std::make_shared<MsgStandInPage>(name);
    };
    openers.setAllowRotation = [this](bool allow) { rotation.push_back(allow); };
    MsgPageOpeners::set(std::move(openers));
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 568));
    // Ann must be in the user list before a page opens for her, since a peer missing from it gets
    // no input bar.
    addUser(kAnn, "Ann");
  }
  // Workers end first, then the openers go, because their lambdas hold this fixture. The window,
  // controller and page are released before the main loop runs, so work left in the queue meets
  // pages already gone. The sound player holds the fixture too and is reset before the base class
  // finishes.
  void TearDown() override {
    // Asking exists() first avoids creating the service in a test that never used it.
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    MsgPageOpeners::set({});
    window.reset();
    nav.reset();
    page.reset();
    platform::RunLoop::main().runPending();
    SoundManager::resetForTesting();
    ReceiveTest::TearDown();
  }
  // The peer is set before the page enters the window, as the page loads its rows and decides on
  // its input bar for that peer.
  void open(int32_t idx) {
    page = std::make_shared<XDMsgPageViewController>();
    page->setCurrentUserIdx(idx);
    nav = std::make_shared<ui::NavigationController>(page);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
  }
  // Joins the workers and then runs what they queued on the main loop; in the other order their
  // results would still be waiting.
  void settle() {
    DQService::sharedService().joinWorkers();
    platform::RunLoop::main().runPending();
  }
  // Delivers a notification as another screen would, then lets the pushes and pops it causes
  // finish.
  void post(const std::string& name, nlohmann::json info = nullptr) {
    platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(info));
    driver.settle();
  }
  void writeDoc(const std::string& name, size_t bytes) {
    std::filesystem::create_directories(platform::Paths::documents());
    std::ofstream(platform::Paths::documents() / name, std::ios::binary) << std::string(bytes, 'x');
  }
  std::string topName() {
    auto* stand = dynamic_cast<MsgStandInPage*>(nav->topViewController().get());
    return stand ? stand->name() : std::string();
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<XDMsgPageViewController> page;
  std::vector<std::string> opened;
  std::vector<bool> rotation;
  // Atomic so that the count holds whichever thread plays the sound.
  std::atomic<int> beeps{0};
  ui::Driver driver;
};

TEST_F(XDMsgPageSend, TheInputBarsTextIsStoredShownAndSentWithItsRowMark) {
  open(kAnn);
  ASSERT_TRUE(page->faceToolBar());
  // 418 three-byte characters are 1254 bytes: cut to the first 416 characters and "…".
  std::string han;
  for (int i = 0; i < 418; ++i) han += "\xE4\xB8\xAD";
  std::string hanCut;
  for (int i = 0; i < 416; ++i) hanCut += "\xE4\xB8\xAD";
  struct Case {
    std::string typed;
    // The cut counts characters, not bytes: 1251 one-byte letters and 418 three-byte characters
    // both keep their first 416 and gain the ellipsis.
    std::string stored;
  } cases[] = {
      {"hello Ann", "hello Ann"},
      {std::string(1251, 'a'), std::string(416, 'a') + "\u2026"},
      {han, hanCut + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 12));
    const size_t rows = page->tableViewData().size();
    ASSERT_TRUE(driver.type("input", c.typed)) << driver.lastError();
    ASSERT_TRUE(driver.pressReturn("input")) << driver.lastError();
    settle();
    auto stored = rowsOf(kAnn);
    ASSERT_EQ(stored.size(), rows + 1);
    // rowsOf lists the newest row first, while the page's list below keeps its newest at the back.
    EXPECT_EQ(contentOf(stored[0]), c.stored);
    EXPECT_EQ(dbRowInt(stored[0], "type"), 2);
    EXPECT_EQ(dbRowInt(stored[0], "status", -1), 0);
    const auto id = stored[0]._id.value_or(0);
    // The text goes out followed by "/`" and the stored row's id in hex. The row must therefore be
    // stored before the send, or there would be no id to mark it with.
    EXPECT_EQ(rec.count("send 1101 " + c.stored + "/`" + hexOf(id)), 1u);
    // The page shows it at once as its newest row, and the input bar is empty again.
    ASSERT_EQ(page->tableViewData().size(), rows + 1);
    EXPECT_EQ(page->tableViewData().back().content.value_or(""), c.stored);
    EXPECT_EQ(page->tableview()->numberOfRowsInSection(0), static_cast<int>(rows + 1));
    EXPECT_EQ(page->faceToolBar()->textView().text(), "");
  }
  EXPECT_EQ(beeps.load(), 3);
  // The pending sender looks again six seconds after the last text.
  EXPECT_TRUE(page->check230TimerRunning());
  // The passes so far are the baseline; the clock hasn't moved since the last text, so 5999 ms
  // must add none and one more millisecond must add at least one.
  const size_t passes = loggedCount("isSendingPending");
  platform::RunLoop::main().advance(milliseconds(5999));
  settle();
  EXPECT_EQ(loggedCount("isSendingPending"), passes);
  platform::RunLoop::main().advance(milliseconds(1));
  settle();
  EXPECT_GT(loggedCount("isSendingPending"), passes);
  // The timer has fired and is not running again after that pass.
  EXPECT_FALSE(page->check230TimerRunning());
  EXPECT_FALSE(logged("hello Ann")) << "texts stay out of the log";
}

TEST_F(XDMsgPageSend, AStickerAndARefusedTextByTheSameRoadAsTheChatPage) {
  open(kAnn);
  page->sendTextAction("(g.f042)");
  settle();
  ASSERT_EQ(page->tableViewData().size(), 1u);
  EXPECT_EQ(page->tableViewData()[0].content, "(g.f042)");
  // A text the message language would misread: nothing stored, the text stays, the alert says why.
  page->sendTextAction("a<Z>b");
  settle();
  // The one row is the sticker sent above; the refused text added nothing.
  EXPECT_EQ(rowsOf(kAnn).size(), 1u);
  // The refused text is kept in inputText, so the user can change it and try again.
  EXPECT_EQ(page->inputText, "a<Z>b");
  EXPECT_FALSE(page->lastAlert().empty());
}

TEST_F(XDMsgPageSend, PicturesAndFilesGoAsPictureAndFileMessages) {
  open(kAnn);
  page->onAction(2);
  EXPECT_TRUE(opened.empty()) << "the album list is no page of another screen";
  // The album list is a real page pushed directly, which is why the recorder stays empty.
  ASSERT_TRUE(std::dynamic_pointer_cast<MQAlbumTableViewController>(nav->topViewController()));
  // Stands in for the picker's answer: a picture held in memory, with no file path.
  page->pickedMedia({"public.image", DQImage::filled(400, 300, 0x336699ff), {}});
  driver.settle();
  EXPECT_EQ(nav->topViewController(), page) << "the picker closes";
  auto rows = rowsOf(kAnn);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(contentOf(rows[0]), "(iMG)");
  EXPECT_EQ(dbRowInt(rows[0], "attachment"), 2);
  const std::string picture = dbRowText(rows[0], "attachpath").value_or("");
  ASSERT_EQ(page->photos().size(), 1u) << "a sent picture joins the browser's list";
  EXPECT_EQ(page->photos()[0].path, platform::Paths::documents() / picture);

  page->onAction(8);
  // The button opens the file manager without the "noMenu" setting that the pushtoFile
  // notification adds.
  EXPECT_EQ(opened.back(), "FileManagerBoard 1101");
  writeDoc("report.pdf", 5120);
  page->onChooseFile("report.pdf");
  rows = rowsOf(kAnn);
  ASSERT_EQ(rows.size(), 2u);
  // 5120 / 1024 gives 5.00KB. The label is the extension in capitals, and two spaces follow the
  // size.
  EXPECT_EQ(contentOf(rows[0]), "(PDF) 5.00KB  ");
  EXPECT_EQ(dbRowInt(rows[0], "attachment"), 8);
  EXPECT_EQ(page->tableViewData().size(), 2u);
  // The picture went to the service's upload, the file to its sending queue.
  platform::RunLoop::main().runPending();
  EXPECT_EQ(loggedCount("to uploadimage_zuna.php"), 1u);
  EXPECT_EQ(DQService::sharedService().sendingQueue().size(), 1u);
  // One sound for the picture and one for the file.
  EXPECT_EQ(beeps.load(), 2);
  // A file from outside Documents: nothing stored.
  page->onChooseFile("../report.pdf");
  EXPECT_FALSE(page->lastAlert().empty());
  EXPECT_EQ(rowsOf(kAnn).size(), 2u);
}

// The tool menu's picture button opens the album list; the pictures ticked in an album's picker
// are sent, each at 1920 px on its longer side, a second after its save, and the page comes back.
TEST_F(XDMsgPageSend, TheAlbumListsTickedPicturesGoAsPictureMessages) {
  ::unsetenv("ZUNA_PHOTO_LIBRARY");
  // The album library is a folder here: each subfolder is an album, and pictures lying directly in
  // it form the camera roll.
  const auto library = platform::Paths::documents() / "Saved Photos";
  std::filesystem::create_directories(library / "Trip");
  // "Trip" holds three pictures, the camera roll one: the list shows "Trip" first.
  const std::pair<const char*, std::pair<int, int>> trip[] = {
      {"1.jpg", {400, 300}}, {"2.jpg", {200, 200}}, {"3.jpg", {300, 600}}};
  // The longer side is passed as the target size, so the pictures are saved at their own
  // measurements.
  for (const auto& [name, size] : trip)
    ASSERT_TRUE(DQImageUtil::saveInSizeToFile(DQImage::filled(size.first, size.second, 0x808080ff),
                                              std::max(size.first, size.second), library / "Trip" / name));
  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(DQImage::filled(50, 50, 0xff0000ff), 50, library / "roll.jpg"));
  open(kAnn);
  page->onAction(2);
  auto list = std::dynamic_pointer_cast<MQAlbumTableViewController>(nav->topViewController());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->groupList().size(), 2u);
  EXPECT_EQ(list->groupList()[0].name, "Trip");
  ASSERT_TRUE(driver.selectRow("albums", {0, 0})) << driver.lastError();
  // The third picture is ticked before the first, to show that sending follows the album's order
  // and not the order of the taps.
  ASSERT_TRUE(driver.tap("albumPicture-2")) << driver.lastError();
  ASSERT_TRUE(driver.tap("albumPicture-0")) << driver.lastError();
  ASSERT_TRUE(driver.tap("pickerDone")) << driver.lastError();
  driver.settle();
  EXPECT_EQ(nav->topViewController(), page) << "the list and its picker close";
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  settle();
  // Still nothing at 999 ms; both rows appear at the full second.
  platform::RunLoop::main().advance(milliseconds(999));
  EXPECT_TRUE(rowsOf(kAnn).empty());
  platform::RunLoop::main().advance(milliseconds(1));
  auto rows = rowsOf(kAnn);
  ASSERT_EQ(rows.size(), 2u);
  // Newest first: the album's order, 1.jpg then 3.jpg.
  const std::pair<int, int> sizes[] = {{960, 1920}, {1920, 1440}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(contentOf(rows[i]), "(iMG)");
    EXPECT_EQ(dbRowInt(rows[i], "attachment"), 2);
    auto back = DQImage::imageWithContentsOfFile(platform::Paths::documents() / dbRowText(rows[i], "attachpath").value_or(""));
    ASSERT_TRUE(back);
    EXPECT_EQ(back.pixelWidth(), sizes[i].first);
    EXPECT_EQ(back.pixelHeight(), sizes[i].second);
  }
  EXPECT_EQ(page->tableViewData().size(), 2u);
}

TEST_F(XDMsgPageSend, OtherToolMenuButtonsDoNothing) {
  open(kAnn);
  // Each code must leave the stack, the presented page, the recorder and the store as they were.
  for (int code : {1, 10, 12, 14, 20, 22, 80, 999}) {
    SCOPED_TRACE(code);
    page->onAction(code);
    driver.settle();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(nav->topViewController(), page);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
  }
  EXPECT_TRUE(rowsOf(kAnn).empty());
}

TEST_F(XDMsgPageSend, NoInputBarForAPeerMissingFromTheListUnlessIAmSupport) {
  open(9999);
  EXPECT_TRUE(page->isDeleted());
  EXPECT_FALSE(page->faceToolBar());
  // With myIDX at 2 the user counts as support, so the same missing peer now gets an input bar.
  // The page is opened anew because the first one was built before the change.
  Preference::writeIntWithVal("myIDX", 2);
  open(9999);
  EXPECT_TRUE(page->faceToolBar());
}

TEST_F(XDMsgPageSend, NotificationsOpenAndCloseTheirPages) {
  open(kAnn);
  post("pushtoFile");
  EXPECT_EQ(opened.back(), "FileManagerBoard 1101 noMenu");
  EXPECT_EQ(topName(), "FileManagerBoard");
  post("poptoFile");
  EXPECT_EQ(nav->topViewController(), page);
  // The photo library picker: the album list, and over it the picker of the album tapped; both go.
  std::filesystem::create_directories(MQAlbumTableViewController::libraryFolder() / "Trip");
  DQImageUtil::saveInSizeToFile(DQImage::filled(40, 30, 0x336699ff), 40,
                                MQAlbumTableViewController::libraryFolder() / "Trip" / "a.jpg");
  post("pushtoPhoto");
  ASSERT_TRUE(std::dynamic_pointer_cast<MQAlbumTableViewController>(nav->topViewController()));
  ASSERT_TRUE(driver.selectRow("albums", {0, 0})) << driver.lastError();
  driver.settle();
  ASSERT_TRUE(std::dynamic_pointer_cast<MQAlbumCollectionViewController>(nav->topViewController()));
  // One notification removes both the picker and the album list under it, leaving the chat page
  // alone on the stack.
  post("poptoPhoto");
  EXPECT_EQ(nav->topViewController(), page);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  // The index arrives as text and names another conversation than the open one; the album page
  // must follow the notification, not the page.
  post("showTimeLine", {{"idx", "1102"}});
  EXPECT_EQ(opened.back(), "XHAlbumTableViewController 1102");
  driver.back();
  driver.settle();
  // Not a decimal index: nothing opens.
  const size_t count = opened.size();
  post("showTimeLine", {{"idx", "../1"}});
  EXPECT_EQ(opened.size(), count);
  post("showTheMapView");
  EXPECT_NE(dynamic_cast<MapViewController*>(nav->topViewController().get()), nullptr);
  EXPECT_TRUE(nav->topViewController()->hidesBottomBarWhenPushed());
  // A picture full screen over everything; a file that is no picture shows nothing.
  post("showTheDetailPhoto", {{"detailPhoto", (platform::Paths::documents() / "none.jpg").string()}});
  // The file does not exist, so no window may be made that would cover the screen with nothing.
  EXPECT_EQ(page->detailPhotoWindow(), nullptr);
  const auto picture = platform::Paths::documents() / "long-press.jpg";
  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(DQImage::filled(60, 40, 0x0000ffff), 60, picture));
  post("showTheDetailPhoto", {{"detailPhoto", picture.string()}});
  ASSERT_NE(page->detailPhotoWindow(), nullptr);
  EXPECT_FALSE(page->detailPhotoWindow()->hidden());
}

// The newer page's full-screen picture follows a pinch from its size at the start, held to half
// and one and a half times that size around the same centre, and goes back to it when the
// fingers lift.
TEST_F(XDMsgPageSend, APinchOnTheFullScreenPictureIsHeldBetweenHalfAndOneAndAHalf) {
  // The screen's bounds outlive this test, so they are kept here and put back at the end.
  const ui::Rect screen = ui::Screen::main().bounds();
  // Set before the picture is shown, because the full-screen frame is taken from the screen.
  ui::Screen::main().setBounds(ui::Rect(0, 0, 320, 568));
  open(kAnn);
  const auto picture = platform::Paths::documents() / "pinched.jpg";
  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(DQImage::filled(60, 40, 0x0000ffff), 60, picture));
  post("showTheDetailPhoto", {{"detailPhoto", picture.string()}});
  ui::Window* window = page->detailPhotoWindow();
  ASSERT_TRUE(window);
  ASSERT_EQ(window->subviews().size(), 1u);
  auto* shown = dynamic_cast<ui::ImageView*>(window->subviews().front().get());
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->frame(), ui::Rect(0, 0, 320, 568));
  // 320 x 568 around its centre (160, 284), times the held scale.
  const std::vector<messaging_test::PinchStep> steps = {
      {0.3, ui::Rect(80, 142, 160, 284)},     // held at 0.5: half size
      {2.0, ui::Rect(-80, -142, 480, 852)},   // held at 1.5
      {1.5, ui::Rect(-80, -142, 480, 852)},
      {0.5, ui::Rect(80, 142, 160, 284)},
      {1.25, ui::Rect(-40, -71, 400, 710)},
      {0.75, ui::Rect(40, 71, 240, 426)},
  };
  const auto seen = messaging_test::framesThroughPinch(*shown, steps, 1.3);  // 1.3: the fingers lift
  // One frame for each step and one more after the fingers lift.
  ASSERT_EQ(seen.size(), steps.size() + 1);
  for (size_t i = 0; i < steps.size(); ++i)
    EXPECT_TRUE(messaging_test::rectNear(seen[i], steps[i].frame)) << "scale " << steps[i].scale;
  EXPECT_EQ(seen.back(), ui::Rect(0, 0, 320, 568));
  // Looks again after 300 ms, to show that nothing scheduled by the pinch moves the picture later.
  platform::RunLoop::main().advance(milliseconds(300));
  settle();
  EXPECT_EQ(shown->frame(), ui::Rect(0, 0, 320, 568));
  ui::Screen::main().setBounds(screen);
}

TEST_F(XDMsgPageSend, TheGuardNoticeRebuildsTheInputBar) {
  open(kAnn);
  const auto before = page->faceToolBar();
  int told = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  // The scoped observer ends with the test, so the center doesn't keep a lambda that refers to the
  // local counter.
  platform::ScopedObserver watch(center, center.addObserver("becameNotYourGUARD", [&](const auto&) { ++told; }));
  post("IamnotyourGUARD");
  // The page answers the first notice by posting the second one exactly once.
  EXPECT_EQ(told, 1);
  ASSERT_TRUE(page->faceToolBar());
  EXPECT_NE(page->faceToolBar(), before);
  // The old bar must leave the page; otherwise the driver would find two inputs.
  EXPECT_EQ(driver.findAll("input").size(), 1u) << "one input bar on the page";
}

TEST_F(XDMsgPageSend, TapsAndRightItemsOpenTheirPages) {
  writeDoc("clip.mp4", 10);
  // The capital extension checks that a PDF is recognised whatever the case of its letters.
  writeDoc("r.PDF", 10);
  for (const char* name : {"a.jpg", "b.jpg"}) {
    ASSERT_TRUE(DQImageUtil::saveInSizeToFile(DQImage::filled(40, 30, 0xff0000ff), 40, platform::Paths::documents() / name));
    DQMsg m;
    m.idx = kAnn;
    m.type = 1;
    m.read = 1;
    m.attachment = 2;
    m.content = "(iMG)";
    m.attachPath = name;
    m.date = clock->now();
    // Both pictures are stored before the page opens, so they are already in its list of photos
    // when the browser is asked for.
    ASSERT_GT(DBManager::sharedService().msgDB_insertDQMsg(m), 0);
  }
  open(kAnn);
  const auto doc = platform::Paths::documents();
  DQMsg movie, pdf;
  // The tapped messages are built by hand and never stored; opening them depends on their fields
  // alone.
  movie.attachment = 8, movie.content = "(fl) 1.00KB\nclip.mp4", movie.attachPath = "clip.mp4";
  pdf.attachment = 8, pdf.content = "(PDF) 2.00KB\nr.PDF", pdf.attachPath = "r.PDF";
  page->singleTapShowSomething(movie);
  driver.settle();
  EXPECT_NE(dynamic_cast<ui::MoviePlayerViewController*>(nav->presentedViewController().get()), nullptr);
  // Exactly one entry: rotation was allowed once and not yet withdrawn.
  EXPECT_EQ(rotation, std::vector<bool>{true}) << "the movie may turn with the device once it shows";
  nav->presentedViewController()->dismiss(false);
  driver.settle();
  page->singleTapShowSomething(pdf);
  EXPECT_EQ(opened.back(), "DQFileViewer 1101 " + (doc / "r.PDF").string());
  driver.back();
  driver.settle();
  // The browser over the page's pictures, at the tapped one; one not among them opens the last.
  for (auto [name, index] : {std::pair{"a.jpg", 0}, std::pair{"b.jpg", 1}, std::pair{"lost.jpg", 1}}) {
    SCOPED_TRACE(name);
    // A new page each round starts without the browser that the round before left presented.
    open(kAnn);
    DQMsg m;
    m.attachment = 2, m.attachPath = name;
    page->singleTapShowSomething(m);
    driver.settle();
    auto browser = std::dynamic_pointer_cast<ui::PhotoBrowser>(nav->presentedViewController());
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->currentIndex(), static_cast<size_t>(index));
    EXPECT_EQ(browser->photoCount(), 2u);
    EXPECT_FALSE(browser->enableGrid);
    EXPECT_FALSE(browser->displayNavArrows);
  }
  opened.clear();
  open(kAnn);
  page->linkTapped("http://example.org/a", XDMsgPageTableViewCell::kWebAddress);
  page->linkTapped("a@b.org", XDMsgPageTableViewCell::kEmailAddress);
  // One entry for two links: the web address opens a page and the mail address opens none of the
  // recorded ones.
  EXPECT_EQ(opened, std::vector<std::string>{"DQWebViewBoard 1101 http://example.org/a"});
  driver.back();
  driver.settle();
  opened.clear();
  for (const auto& item : page->navigationItem().rightBarButtonItems()) {
    // Each item is triggered and its page closed again, so the next one starts from the chat page.
    item->trigger();
    driver.settle();
    driver.back();
    driver.settle();
  }
  // The order follows the bar's list of items: the album first, then the settings.
  EXPECT_EQ(opened, (std::vector<std::string>{"XHAlbumTableViewController 1101", "MsgSettingController 1101"}));
}

TEST_F(XDMsgPageSend, APullOnTheListShowsLoadingThenFiveOlderASecondLater) {
  for (int i = 1; i <= 12; ++i) {
    DQMsg m;
    m.idx = kAnn;
    m.type = 1;
    m.read = 1;
    m.content = "m" + std::to_string(i);
    // A minute between messages fixes their order, with m1 the oldest.
    m.date = clock->now() + minutes(i);
    ASSERT_GT(DBManager::sharedService().msgDB_insertDQMsg(m), 0);
  }
  open(kAnn);
  // The first load takes the newest ten of twelve, m3 to m12.
  ASSERT_EQ(page->tableViewData().size(), 10u);
  auto* control = ui::refreshControlOf(*page->tableview());
  ASSERT_NE(control, nullptr);
  // Pulled 20 points further than the control's height, to be past the point where it starts
  // refreshing.
  ASSERT_TRUE(ui::pullDown(*page->tableview(), control->height() + 20));
  EXPECT_TRUE(control->isRefreshing());
  EXPECT_EQ(control->visibleText(), ui::localizedText("Loading"));
  platform::RunLoop::main().advance(milliseconds(999));
  EXPECT_EQ(page->tableViewData().size(), 10u);
  platform::RunLoop::main().advance(milliseconds(1));
  // A pull asks for five older messages, but two are left, so the list ends at 12 with m1 in
  // front.
  EXPECT_EQ(page->tableViewData().size(), 12u);
  EXPECT_EQ(page->tableViewData().front().content, "m1");
  EXPECT_FALSE(control->isRefreshing());
}

TEST_F(XDMsgPageSend, OnlyTheChatPageSetUpLastShowsTheDetailPhoto) {
  const auto picture = platform::Paths::documents() / "long-press.jpg";
  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(DQImage::filled(60, 40, 0x0000ffff), 60, picture));
  // The main chat page under the newer one on the stack.
  auto main = std::make_shared<MsgPageBoard>();
  main->setCurrentUserIdx(kAnn);
  nav = std::make_shared<ui::NavigationController>(main);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  driver.settle();
  page = std::make_shared<XDMsgPageViewController>();
  page->setCurrentUserIdx(kAnn);
  nav->pushViewController(page, false);
  driver.settle();
  post("showTheDetailPhoto", {{"detailPhoto", picture.string()}});
  EXPECT_NE(page->detailPhotoWindow(), nullptr);
  EXPECT_EQ(main->detailPhotoWindow(), nullptr) << "a second window the tap would not close";
  // Once the newer page has gone, the main chat page answers again.
  nav->popViewController(false);
  // The fixture holds the page as well as the stack does, so popping alone would not let it go.
  page.reset();
  driver.settle();
  post("showTheDetailPhoto", {{"detailPhoto", picture.string()}});
  EXPECT_NE(main->detailPhotoWindow(), nullptr);
  // Closes the picture's window before this local page goes away.
  main->closeDetailPhoto();
}

}  // namespace
