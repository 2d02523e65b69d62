// The chat page's sending road on a manual clock: what is stored and when, what goes out, the
// pending check, pictures, voice memos and files.
#include "messaging/msg_page_board.h"

#include <fstream>
#include <set>

#include "groups/tests/shown_navigation.h"
#include "messaging/tests/doodle_strokes.h"
#include "photos/tests/file_samples.h"
#include "platform/device.h"
#include "platform/threads.h"
#include "service/sound_manager.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"

namespace {

using namespace std::chrono;

// In hex this is 3ea. The recorded sends name the peer in decimal.
constexpr int32_t kPeer = 1002;

// Lowercase and without leading zeros, the form a row id takes after the "/`" mark: row 26 is sent
// as "1a". Eight digits at most, so the buffer is large enough.
std::string hexOf(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// UTF-16 code units of a UTF-8 text (4-byte characters count two).
size_t utf16Units(const std::string& s) {
  size_t n = 0;
  // Continuation bytes (10xxxxxx) are skipped, so each character counts once, at its lead byte. A
  // lead byte of the form 11110xxx starts a 4-byte character, which needs a surrogate pair; the
  // 3-byte ellipsis counts one.
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += (c >> 3) == 0x1E ? 2 : 1;
  }
  return n;
}

// The fixture for the sending tests: the page stores rows in the test database, the recorder keeps
// what goes out, and beeps counts the send sound. Time moves only through advance(), so delays can
// be checked to the millisecond.
class ChatPageSend : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    Preference::writeBoolWithVal("EnableRinging", true);
    // The player captures the fixture, which is why TearDown takes it out again before the fixture
    // goes.
    SoundManager::setPlayer([this](const std::string& what) {
      if (what == "playSendMsg") ++beeps;
    });
    clock->setWall(system_clock::time_point(seconds(1700000000)));
  }
  // Workers are joined before the page is released, so none is still running when the page and the
  // base fixture go. exists() is asked first, so a test that used no service does not call for one
  // here.
  void TearDown() override {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    page.reset();
    SoundManager::resetForTesting();
    ReceiveTest::TearDown();
  }
  // The index is set before the view loads, since the page loads for that index. Values above
  // 100000000 stand for a group: 100000012 is group 12.
  std::shared_ptr<MsgPageBoard> open(int32_t idx) {
    auto p = std::make_shared<MsgPageBoard>();
    p->setCurrentUserIdx(idx);
    p->loadViewIfNeeded();
    return p;
  }
  // Waits for the service's workers only. It neither moves the clock nor drains the main loop.
  void settle() { DQService::sharedService().joinWorkers(); }
  void advance(milliseconds d) { platform::RunLoop::main().advance(d); }
  // The file is filled with the letter x whatever its ending, so it serves tests that depend on
  // name and size, not on a readable picture.
  void writeDoc(const std::string& name, size_t bytes) {
    std::filesystem::create_directories(platform::Paths::documents());
    std::ofstream(platform::Paths::documents() / name, std::ios::binary) << std::string(bytes, 'x');
  }
  int32_t rowCount(int32_t idx) { return int32_t(rowsOf(idx).size()); }

  std::shared_ptr<MsgPageBoard> page;
  // Atomic, so the count holds even when the sound is played from a worker.
  std::atomic<int> beeps{0};
};

// The row is stored first because its id becomes the mark at the end of the sent text.
TEST_F(ChatPageSend, TextsAreStoredThenSentWithTheirRowMark) {
  page = open(kPeer);
  struct Case {
    std::string typed;
    std::string sent;  // expected stored content; empty: nothing stored
  };
  // The limit counts UTF-8 bytes: 1250 pass whole, 1251 are cut to 416 UTF-16 units plus an
  // ellipsis. The emoji text shows that bytes decide: 415 letters and 209 emoji are only 833
  // units, but 1251 bytes. Its cut would split the first emoji, so that one is dropped whole and
  // 415 units remain.
  const std::string b1250(1250, 'a');
  const std::string b1251(1251, 'a');
  // 415 one-unit characters then emoji: the 416th unit is the first half of a pair.
  std::string pairAtCut = std::string(415, 'b');
  while (pairAtCut.size() <= 1250) pairAtCut += "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"hello", "hello"},
      {"(g.f042)", "(g.f042)"},
      {b1250, b1250},
      {b1251, std::string(416, 'a') + "\u2026"},
      {pairAtCut, std::string(415, 'b') + "\u2026"},
  };
  for (const auto& c : cases) {
    const size_t before = rowsOf(kPeer).size();
    page->sendTextAction(c.typed);
    settle();
    auto rows = rowsOf(kPeer);
    ASSERT_EQ(rows.size(), before + 1) << c.typed.substr(0, 20);
    // Rows come newest first, so rows[0] is the text just sent.
    const auto id = int32_t(rows[0]._id.value_or(0));
    EXPECT_EQ(contentOf(rows[0]), c.sent);
    EXPECT_EQ(rec.count("send 1002 " + c.sent + "/`" + hexOf(id)), 1u) << c.typed.substr(0, 20);
    EXPECT_EQ(dbRowInt(rows[0], "type"), 2);
    EXPECT_EQ(dbRowInt(rows[0], "status", -1), 0);
    EXPECT_EQ(dbRowInt(rows[0], "read"), 1);
    EXPECT_EQ(dbRowInt(rows[0], "attachment", -1), 0);
  }
  EXPECT_EQ(utf16Units(contentOf(rowsOf(kPeer)[0])), 416u);  // 415 units and the ellipsis
  EXPECT_EQ(beeps.load(), 5);
  // The rows show at once, oldest first.
  ASSERT_EQ(page->lines().size(), 5u);
  EXPECT_EQ(page->lines()[0], "me [text] hello (pending)");
  // The text never reaches the log.
  EXPECT_FALSE(logged("hello"));
}

TEST_F(ChatPageSend, EmptyAndRefusedTextsStoreNothingAndStayInTheInputBar) {
  page = open(kPeer);
  // Both the argument and the input bar are empty here, so there is nothing to send.
  page->sendTextAction("");
  EXPECT_EQ(rowCount(kPeer), 0);
  // An empty argument takes the input bar's text.
  page->inputText = "from the bar";
  page->sendTextAction("");
  settle();
  EXPECT_EQ(rowCount(kPeer), 1);
  EXPECT_EQ(page->inputText, "");
  // Refused are texts holding markers such as "<Z>", "<U>" or a leading "`[7]", and "/`", which is
  // what separates a sent text from its row mark. The last one ends in a UTF-8 lead byte with no
  // continuation byte, hence the explicit length of 4.
  for (const std::string& bad : std::vector<std::string>{"a<Z>b", "x<U>", "say /`1", "`[7]\nhi", std::string("bad\xC3", 4)}) {
    page->sendTextAction(bad);
    // The refused text is in the bar although it came as an argument, so the person can correct
    // it.
    EXPECT_EQ(page->inputText, bad);
    EXPECT_FALSE(page->lastAlert().empty()) << bad;
  }
  settle();
  EXPECT_EQ(rowCount(kPeer), 1);
  EXPECT_EQ(rec.count("send 1002 from the bar/`" + hexOf(int32_t(rowsOf(kPeer)[0]._id.value_or(0)))), 1u);
  // Counts sends of whatever form, so a refused text that went out altered would be noticed too.
  size_t sends = 0;
  for (auto& c : rec.snapshot()) sends += c.rfind("send", 0) == 0;
  EXPECT_EQ(sends, 1u);
}

TEST_F(ChatPageSend, AGroupPageSendsTheGroupFormEvenForAStickerAndDatesAreFiveSecondsAhead) {
  page = open(100000012);
  EXPECT_EQ(page->mGroupID(), 12);
  // The manual clock stands still during the send, so the dates can be compared exactly.
  const auto t0 = clock->now();
  page->sendTextAction("(g.f001)");
  settle();
  auto rows = rowsOf(100000012);
  ASSERT_EQ(rows.size(), 1u);
  const auto id = int32_t(rows[0]._id.value_or(0));
  EXPECT_EQ(dbRowInt(rows[0], "r3"), 12);
  EXPECT_EQ(rows[0].date, t0 + seconds(5));
  EXPECT_EQ(rows[0].r1, t0 + seconds(5));
  // The group form carries the row id in decimal and the text in the "ct" field of a JSON body,
  // where the single form appends a hex mark to the text.
  EXPECT_EQ(rec.count("send850 12 " + std::to_string(id) +
                      " {\"ct\":\"(g.f001)\",\"url\":\"\",\"at\":0,\"cmd\":\"\",\"path\":\"\"}"),
            1u);
}

TEST_F(ChatPageSend, TwoTextsFiveSecondsApartGiveOnePendingPassSixSecondsAfterTheSecond) {
  // Offline: a pass logs its start and stops, so passes can be counted.
  online = false;
  page = open(kPeer);
  page->sendTextAction("one");
  // The second text comes at 5 s, before the first one's six seconds are over, and starts the wait
  // again. The pass is therefore due at 11 s, not at 6 s.
  advance(milliseconds(5000));
  page->sendTextAction("two");
  EXPECT_TRUE(page->check230TimerRunning());
  advance(milliseconds(5999));
  // Workers are joined before the log is counted, so a pass handed to one of them cannot be
  // missed.
  settle();
  EXPECT_EQ(loggedCount("isSendingPending"), 0u);
  advance(milliseconds(1));
  settle();
  EXPECT_EQ(loggedCount("isSendingPending"), 1u);
  EXPECT_FALSE(page->check230TimerRunning());
  // The timer fires once and does not repeat by itself.
  advance(milliseconds(20000));
  settle();
  EXPECT_EQ(loggedCount("isSendingPending"), 1u);
}

TEST_F(ChatPageSend, ThreePicturesBecomeThreeRowsEachASecondAfterItsSave) {
  page = open(kPeer);
  page->sendPhotos({DQImage::filled(4000, 3000, 0x336699ff), DQImage::filled(800, 600, 0xff0000ff),
                    DQImage::filled(600, 800, 0x00ff00ff)});
  // Joining the workers finishes the saving but leaves the clock alone, so the time read next is
  // the moment of the save.
  settle();
  const auto saved = clock->now();
  EXPECT_EQ(rowCount(kPeer), 0);
  advance(milliseconds(999));
  EXPECT_EQ(rowCount(kPeer), 0);
  advance(milliseconds(1));
  auto rows = rowsOf(kPeer);
  ASSERT_EQ(rows.size(), 3u);
  std::set<std::string> names;
  // Newest first: the third picture is the portrait one.
  const std::pair<int, int> sizes[] = {{1440, 1920}, {1920, 1440}, {1920, 1440}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(contentOf(rows[i]), "(iMG)");
    EXPECT_EQ(dbRowInt(rows[i], "attachment"), 2);
    // One second of waiting after the save, and the five seconds by which a row is dated ahead.
    EXPECT_EQ(rows[i].r1, saved + seconds(1) + seconds(5));
    const std::string name = dbRowText(rows[i], "attachpath").value_or("");
    names.insert(name);
    // The fixture's clock starts at 1700000000 s, which in microseconds has 16 digits.
    EXPECT_EQ(name.size(), 16u + 4u) << name;  // microseconds since 1970 and ".jpg"
    auto back = DQImage::imageWithContentsOfFile(platform::Paths::documents() / name);
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(back.pixelWidth(), sizes[i].first) << name;
    EXPECT_EQ(back.pixelHeight(), sizes[i].second) << name;
  }
  // Pictures sent together need different names, or one would overwrite another in Documents.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(beeps.load(), 3);
  // Each was handed to the service's upload.
  platform::RunLoop::main().runPending();
  EXPECT_EQ(loggedCount("to uploadimage_zuna.php"), 3u);
}

TEST_F(ChatPageSend, AVoiceMemoCarriesItsWholeSecondsFromTheRecordersStart) {
  page = open(kPeer);
  page->openRecorder();
  advance(milliseconds(7600));
  // finishRecording gets just the name, so the file is put into Documents beforehand.
  writeDoc("memo.amr", 100);
  page->finishRecording("memo.amr");
  EXPECT_FALSE(page->recorderOpen());
  auto rows = rowsOf(kPeer);
  ASSERT_EQ(rows.size(), 1u);
  // The 7.1 s left are cut to whole seconds, not rounded.
  EXPECT_EQ(contentOf(rows[0]), "(Vm)7");  // 7.6 s less the half second before recording
  EXPECT_EQ(dbRowInt(rows[0], "attachment"), 1);
  EXPECT_EQ(beeps.load(), 1);
  ASSERT_EQ(DQService::sharedService().sendingQueue().size(), 1u);
  EXPECT_EQ(DQService::sharedService().sendingQueue()[0].attachPath, "memo.amr");
  // A cancelled recording stores nothing.
  page->openRecorder();
  page->clickCancel();
  EXPECT_EQ(rowCount(kPeer), 1);
}

// The picture can go as taken through zhijieSendPhoto, or as an edited copy through
// jianjieSendPhoto, which is given the copy's file name. Either way one picture row is stored and
// one beep sounds.
TEST_F(ChatPageSend, ACameraPictureGoesThroughThePreviewEitherWay) {
  page = open(kPeer);
  page->imagePickerControllerDidFinishPickingMediaWithInfo({"public.image", DQImage::filled(3000, 4000, 0xffffffff), {}});
  ASSERT_TRUE(page->previewOpen());
  // Gives the name of the saved picture. Nothing is stored yet; the row appears when the preview
  // sends.
  const std::string taken = page->zhijieSend();
  EXPECT_EQ(rowCount(kPeer), 0);
  page->zhijieSendPhoto();
  writeDoc("edited.png", 10);
  page->imagePickerControllerDidFinishPickingMediaWithInfo({"public.image", DQImage::filled(10, 10, 0xffffffff), {}});
  page->jianjieSendPhoto({{"editPhoto", "edited.png"}});
  auto rows = rowsOf(kPeer);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(dbRowText(rows[1], "attachpath"), taken);
  EXPECT_EQ(dbRowText(rows[0], "attachpath"), "edited.png");
  for (auto& r : rows) EXPECT_EQ(contentOf(r), "(iMG)");
  EXPECT_EQ(beeps.load(), 2);
  auto back = DQImage::imageWithContentsOfFile(platform::Paths::documents() / taken);
  EXPECT_EQ(back.pixelWidth(), 1440);
  EXPECT_EQ(back.pixelHeight(), 1920);
  // A picture that is not one, or an edited copy named outside Documents: nothing stored.
  page->imagePickerControllerDidFinishPickingMediaWithInfo({"public.image", DQImage(), {}});
  EXPECT_FALSE(page->lastAlert().empty());
  // The name leads out of Documents through "..", so no row may come of it.
  page->jianjieSendPhoto({{"editPhoto", "../escape.png"}});
  EXPECT_EQ(rowCount(kPeer), 2);
}

// The chat page pushed on a phone's navigation: the camera picture's preview is the file viewer.
class ChatPagePreview : public ChatPageSend {
 protected:
  // The device state is set before the page is made, and the index before the push, which brings
  // the page's view up. The navigation's first page is kept as home, to check later where the
  // viewer returns to.
  void SetUp() override {
    ChatPageSend::SetUp();
    platform::Device::setState(platform::Device::phone());
    shown = std::make_unique<ShownNavigation>();
    nav = shown->nav;
    home = nav->topViewController();
    page = std::make_shared<MsgPageBoard>();
    page->setCurrentUserIdx(kPeer);
    nav->pushViewController(page, false);
    settleAll();
  }
  // What is still queued runs while the navigation exists. The base then releases the page.
  void TearDown() override {
    settleAll();
    nav.reset();
    home.reset();
    shown.reset();
    ChatPageSend::TearDown();
  }
  // The order matters: threads are joined first, so that whatever they queued on the main loop is
  // run in the same call, and the driver settles last.
  void settleAll() {
    platform::TrackedThreads::joinAll();
    platform::RunLoop::main().runPending();
    driver.settle();
  }
  // A camera picture of the page's size (white); the viewer on top showing it.
  std::shared_ptr<DQFileViewer> takePicture() {
    page->imagePickerControllerDidFinishPickingMediaWithInfo({"public.image", DQImage::filled(375, 667, 0xffffffff), {}});
    settleAll();
    // Null when something other than the viewer is on top, so callers assert the result before
    // using it.
    return std::dynamic_pointer_cast<DQFileViewer>(nav->topViewController());
  }

  std::unique_ptr<ShownNavigation> shown;
  std::shared_ptr<ui::NavigationController> nav;
  ui::ViewControllerPtr home;
  ui::Driver driver;
};

TEST_F(ChatPagePreview, TheViewersSendSendsThePictureAsTakenAndItsDoodleSendSendsTheDrawing) {
  // The bar's Send: the picture as taken, and the chat page is on top again.
  auto viewer = takePicture();
  ASSERT_TRUE(viewer);
  const std::string taken = page->zhijieSend();
  EXPECT_TRUE(viewer->editPhoto());
  EXPECT_EQ(viewer->filePath(), (platform::Paths::documents() / taken).string());
  EXPECT_EQ(viewer->delegate(), page.get());
  EXPECT_EQ(viewer->viewedKind(), ViewedKind::Picture);
  EXPECT_TRUE(page->previewOpen());
  EXPECT_EQ(page->photoViewer(), viewer);
  // Showing the preview stores nothing; only its Send does.
  EXPECT_EQ(rowCount(kPeer), 0);
  ASSERT_TRUE(driver.tap("fileViewer.send"));
  settleAll();
  EXPECT_EQ(nav->topViewController(), page);
  EXPECT_FALSE(page->previewOpen());
  auto rows = rowsOf(kPeer);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(dbRowText(rows[0], "attachpath"), taken);
  EXPECT_EQ(contentOf(rows[0]), "(iMG)");

  // Edit, a red line across the middle, Send: the drawn copy goes, the taken file stays as it was.
  viewer = takePicture();
  ASSERT_TRUE(viewer);
  const std::string second = page->zhijieSend();
  // The bytes are kept to show at the end that drawing did not touch the taken file.
  const std::string secondBytes = file_samples::bytesOf(platform::Paths::documents() / second);
  // The same button has two roles: the first tap starts editing and turns its title to "Send", the
  // second, after the stroke, sends the drawing.
  ASSERT_TRUE(driver.tap("fileViewer.edit"));
  EXPECT_EQ(viewer->editTitle(), "Send");
  ASSERT_TRUE(driver.tap("fileViewer.pen"));
  ASSERT_TRUE(driver.tap("color.red"));
  // y 333.5 is half of the canvas height of 667, and the stroke leaves 20 points free on both
  // sides.
  drawStroke(*viewer->qur(), ui::Point{20, 333.5}, ui::Point{355, 333.5});
  ASSERT_TRUE(driver.tap("fileViewer.edit"));
  settleAll();
  EXPECT_EQ(nav->topViewController(), page);
  EXPECT_FALSE(page->previewOpen());
  rows = rowsOf(kPeer);
  ASSERT_EQ(rows.size(), 2u);
  const std::string drawn = dbRowText(rows[0], "attachpath").value_or("");
  EXPECT_NE(drawn, second);
  EXPECT_TRUE(drawn.size() > 4 && drawn.substr(drawn.size() - 4) == ".png") << drawn;
  EXPECT_EQ(contentOf(rows[0]), "(iMG)");
  // The taken picture was saved to fit 1920: 375 × 667 points became 1079 × 1920 pixels, and the
  // canvas (the page's 375 × 667) is stretched over it: the line's middle, y 333.5, is pixel 960.
  const DQImage sent = DQImage::imageWithContentsOfFile(platform::Paths::documents() / drawn);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent.pixelWidth(), 1079);
  EXPECT_EQ(sent.pixelHeight(), 1920);
  // 100 points times 1079 / 375 is about 287.7, so column 288.
  EXPECT_EQ(sent.pixelAt(288, 960), 0xff0000ffu);  // on the line, 100 points from the left
  EXPECT_EQ(sent.pixelAt(288, 300), 0xffffffffu);  // the white picture off it
  EXPECT_EQ(file_samples::bytesOf(platform::Paths::documents() / second), secondBytes);
  EXPECT_EQ(beeps.load(), 2);
}

TEST_F(ChatPagePreview, LeavingTheViewerOrThePageSendsNothing) {
  // Back from the viewer: the preview is closed and nothing is stored.
  auto viewer = takePicture();
  ASSERT_TRUE(viewer);
  nav->popViewController(false);
  settleAll();
  EXPECT_FALSE(page->previewOpen());
  EXPECT_EQ(page->photoViewer(), nullptr);
  EXPECT_EQ(rowCount(kPeer), 0);

  // The chat page gone while its viewer is still shown: the viewer's Send reaches nobody.
  viewer = takePicture();
  ASSERT_TRUE(viewer);
  // Takes the chat page out from under the viewer. The navigation no longer holds the page, so the
  // reset below lets it go, and the viewer's delegate turns null instead of keeping it alive.
  nav->setViewControllers({home, viewer}, false);
  settleAll();
  page.reset();
  EXPECT_EQ(viewer->delegate(), nullptr);
  // Without a delegate Send still closes the viewer, and home is on top again, but no row is
  // stored.
  ASSERT_TRUE(driver.tap("fileViewer.send"));
  settleAll();
  EXPECT_EQ(nav->topViewController(), home);
  EXPECT_EQ(rowCount(kPeer), 0);
}

// Sizes are cut to whole kilobytes and then written with ".00": 1023 bytes give 0.00KB, 1536 give
// 1.00KB. Endings match in all lowercase or all capitals only, so "f.Pdf" and "o.Jpg" count as
// plain files. Recognised pictures have kind 2 and no beep; the rest have kind 8 and beep once.
TEST_F(ChatPageSend, FilesFromTheFileManagerFollowTheEndingTable) {
  page = open(kPeer);
  struct Case {
    std::string name;
    size_t bytes;
    std::string content;
    int kind;
    bool beep;
  } cases[] = {
      {"a.jpg", 2048, "(fl) 2.00KB ", 2, false},  {"b.PNG", 1023, "(fl) 0.00KB ", 2, false},
      {"c.GIF", 3000, "(fl) 2.00KB ", 2, false},  {"d.pdf", 5120, "(PDF) 5.00KB  ", 8, true},
      {"e.PDF", 1024, "(PDF) 1.00KB  ", 8, true}, {"f.Pdf", 1024, "(fl) 1.00KB ", 8, true},
      {"g.mp3", 1536, "(MP3) 1.00KB ", 8, true},  {"h.amr", 0, "(MP3) 0.00KB ", 8, true},
      {"i.m4r", 4096, "(MP3) 4.00KB ", 8, true},  {"j.doc", 1024, "(WORD) 1.00KB ", 8, true},
      {"k.DOC", 1024, "(WORD) 1.00KB ", 8, true}, {"l.pptx", 1024, "(PPT) 1.00KB ", 8, true},
      {"m.PPT", 1024, "(PPT) 1.00KB ", 8, true},  {"n.txt", 10240, "(fl) 10.00KB ", 8, true},
      {"o.Jpg", 1024, "(fl) 1.00KB ", 8, true},
  };
  for (const auto& c : cases) {
    writeDoc(c.name, c.bytes);
    // The count runs on through the loop, so each case compares with the value before its own
    // send.
    const int before = beeps.load();
    page->onChooseFile(c.name);
    auto rows = rowsOf(kPeer);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(dbRowText(rows[0], "attachpath"), c.name);
    EXPECT_EQ(contentOf(rows[0]), c.content) << c.name;
    EXPECT_EQ(dbRowInt(rows[0], "attachment"), c.kind) << c.name;
    EXPECT_EQ(beeps.load() - before, c.beep ? 1 : 0) << c.name;
  }
  // Every chosen file is queued for sending, the silent pictures included.
  EXPECT_EQ(DQService::sharedService().sendingQueue().size(), std::size(cases));
  // Missing files and names outside Documents: a clear line, nothing stored.
  const auto stored = rowCount(kPeer);
  // One missing file, one name climbing out of Documents, one absolute path and an empty name.
  for (const std::string bad : {"missing.pdf", "../x.pdf", "/etc/passwd", ""}) {
    page->onChooseFile(bad);
    EXPECT_FALSE(page->lastAlert().empty()) << bad;
  }
  EXPECT_EQ(rowCount(kPeer), stored);
}

TEST_F(ChatPageSend, WithRingingOffNothingBeeps) {
  // Overrides the fixture's setting before the page is opened. A sent text otherwise beeps once.
  Preference::writeBoolWithVal("EnableRinging", false);
  page = open(kPeer);
  page->sendTextAction("quiet");
  settle();
  EXPECT_EQ(beeps.load(), 0);
}

}  // namespace
