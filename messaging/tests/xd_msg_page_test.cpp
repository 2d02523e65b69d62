// The newer chat page and its rows on a real store: how many messages show and how pulls add
// older ones, the date lines, the Back count, the title's presence, the right-hand items, what a
// tapped bubble or link opens; the rows' bubbles by kind and their heights.
#include <fstream>

#include "messaging/xd_msg_page_view_controller.h"
#include "platform/paths.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/image_resources.h"
#include "ui/window.h"

namespace {

using namespace std::chrono;

// Message dates are offsets from this fixed instant, so the results do not depend on the day the
// tests run.
const system_clock::time_point kT = system_clock::time_point(seconds(1700000000));

// Stores messages straight in the database, then shows a page in a phone-sized window and reads
// its state back. Messages have to be stored before open(), since the tests look at what the page
// loads when it is shown.
class XDMsgPage : public receive_test::ReceiveTest {
 protected:
  // The base class prepares the service and store first. The window is made only after the
  // application reset, so it belongs to the fresh application state and not to that of an earlier
  // test.
  void SetUp() override {
    ReceiveTest::SetUp();
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 568));
  }
  // Order matters: the workers are joined while the page still exists, then window and page are
  // released, then the main loop runs what was still queued, all before the base class takes the
  // store away. The exists() check keeps a test that never used the service from creating it here.
  void TearDown() override {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    page.reset();
    platform::RunLoop::main().runPending();
    ReceiveTest::TearDown();
  }
  // The index is set before the page becomes the root controller, so the page knows its
  // conversation when it loads. Each call builds a new page, so a second open() in one test starts
  // again from the stored data and keeps nothing of the former page's state.
  void open(int32_t idx) {
    page = std::make_shared<XDMsgPageViewController>();
    page->setCurrentUserIdx(idx);
    window->setRootViewController(page);
    window->makeKeyAndVisible();
    driver.settle();
  }
  // By default a message is received (type 1), read and without attachment. A failed ASSERT leaves
  // only this helper, so the calling test goes on with the message missing.
  void store(int32_t idx, const std::string& content, system_clock::time_point at, int kind = 0,
             std::optional<std::string> path = std::nullopt, int type = 1) {
    DQMsg m;
    m.idx = idx;
    m.content = content;
    m.type = type;
    m.read = 1;
    m.attachment = kind;
    m.attachPath = std::move(path);
    m.date = at;
    ASSERT_GT(DBManager::sharedService().msgDB_insertDQMsg(m), 0);
  }
  // Keeps the page's own order, which the tests expect to be oldest first; a message without
  // content appears as an empty string.
  std::vector<std::string> contents() {
    std::vector<std::string> out;
    for (const auto& m : page->tableViewData()) out.push_back(m.content.value_or(""));
    return out;
  }
  // Writes a silent mono file with 16-bit samples at 8000 Hz, so one second takes 16000 bytes: 0.4
  // s gives 6400 bytes of data and 2.9 s gives 46400. The voice rows get their length from such
  // files.
  static void writeWav(const std::filesystem::path& file, double seconds) {
    const uint32_t rate = 8000, byteRate = rate * 2, data = static_cast<uint32_t>(seconds * byteRate);
    std::ofstream out(file, std::ios::binary);
    // WAV numbers are little-endian; shifting out the lowest byte first gives that on any host.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { out.put(static_cast<char>(v)); out.put(static_cast<char>(v >> 8)); };
    out << "RIFF";
    // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk, 8
    // for the data chunk's header, then the samples.
    u32(36 + data);
    out << "WAVEfmt ";
    // The format chunk has 16 bytes: PCM (1), one channel, sample rate, byte rate, 2 bytes per
    // sample frame, 16 bits per sample. The order is fixed by the format.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(byteRate);
    u16(2);
    u16(16);
    out << "data";
    u32(data);
    out << std::string(data, '\0');
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<XDMsgPageViewController> page;
  ui::Driver driver;
};

// Of twelve messages the newest ten show, m3 to m12. One pull raises the limit to 15, which is
// more than the store holds, so all twelve show from m1 on.
TEST_F(XDMsgPage, TenNewestThenFiveMorePerPullOnTheClock) {
  addUser(1101, "Ann");
  for (int i = 1; i <= 12; ++i) store(1101, "m" + std::to_string(i), kT + minutes(i));
  open(1101);
  ASSERT_EQ(page->tableViewData().size(), 10u);
  EXPECT_EQ(contents().front(), "m3");
  EXPECT_EQ(contents().back(), "m12");
  EXPECT_EQ(page->tableview()->numberOfRowsInSection(0), 10);
  page->pullToRefresh();
  // runPending() runs only what is already due, so the delayed load stays queued; advance() then
  // moves the loop's clock on by the second it waits for, without real waiting.
  platform::RunLoop::main().runPending();
  EXPECT_EQ(page->tableViewData().size(), 10u) << "the pull waits a second";
  platform::RunLoop::main().advance(seconds(1));
  EXPECT_EQ(page->maxAmount(), 15);
  ASSERT_EQ(page->tableViewData().size(), 12u);
  EXPECT_EQ(contents().front(), "m1");
  page->pullToRefresh();
  platform::RunLoop::main().advance(seconds(1));
  // The limit grows by five with each pull even when no older message is left; the number of rows
  // stays at twelve.
  EXPECT_EQ(page->maxAmount(), 20);
  EXPECT_EQ(page->tableViewData().size(), 12u);
}

// In the first case the messages at 50 and 150 s come less than a minute after the last one not
// flagged -1 (at 0 and 100 s) and get -1; those at 100 and 200 s come 100 s after it and get 0.
// The other cases fix the edges: exactly 60 s already gives 0, exactly 86400 s still gives 0, and
// one second more starts a new date line.
TEST_F(XDMsgPage, DateLinesStartNewStretchesOfTime) {
  struct Case {
    const char* name;
    std::vector<int> offsets;  // seconds after kT, oldest first
    // Only 1 shows a date line; 0 and -1 both leave the label hidden and empty, as the cell checks
    // below require.
    std::vector<int> flags;
  } cases[] = {
      {"minutes", {0, 50, 100, 150, 200}, {1, -1, 0, -1, 0}},
      {"a day exactly", {0, 86400}, {1, 0}},
      {"a day and a second", {0, 86401}, {1, 1}},
      {"a minute exactly", {0, 60}, {1, 0}},
  };
  int32_t idx = 1200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own conversation, 1201 to 1204, because the rows of earlier cases stay in
    // the store and would otherwise change the flags.
    ++idx;
    for (int off : c.offsets) store(idx, "x", kT + seconds(off));
    open(idx);
    std::vector<int> flags;
    for (const auto& m : page->tableViewData()) flags.push_back(m.timeFlag);
    EXPECT_EQ(flags, c.flags);
    for (int r = 0; r < static_cast<int>(flags.size()); ++r) {
      XDMsgPageTableViewCell cell;
      cell.setMsgModel(page->tableViewData()[static_cast<size_t>(r)]);
      EXPECT_EQ(cell.timeLabel().hidden(), flags[static_cast<size_t>(r)] != 1);
      EXPECT_EQ(cell.timeLabel().text().empty(), flags[static_cast<size_t>(r)] != 1);
    }
  }
}

TEST_F(XDMsgPage, BackCountsTheOtherConversationsUnreadMessages) {
  addUser(1101, "Ann");
  addUser(1102, "Bob");
  addUser(1103, "Cid");
  open(1101);
  EXPECT_EQ(page->backTitle(), "Back") << "no unread messages elsewhere";
  // The records are shared with the service's threads, so they are changed under the users lock.
  // Bob's 2 and Cid's 1 add up to 3; Ann's 4 must not count, as her conversation is the open one.
  DQLock::withUsers([] {
    AllUsers::getUser(1102)->setUnread(2);
    AllUsers::getUser(1103)->setUnread(1);
    AllUsers::getUser(1101)->setUnread(4);
  });
  open(1101);
  EXPECT_EQ(page->judgeCount(), 3);
  EXPECT_EQ(page->backTitle(), "Back(3)");
  EXPECT_EQ(page->navigationItem().leftBarButtonItem() != nullptr, true);
  // The notification names the conversation the new message belongs to. The loop is run before
  // returning, so that queued updates are done when the title is read.
  auto post = [](const char* idx) {
    platform::NotificationCenter::defaultCenter().post("checkmessageCount", nullptr, nlohmann::json{{"idx", idx}});
    platform::RunLoop::main().runPending();
  };
  // The count rises from 3 to 4 through the notification alone; Bob's unread number in the records
  // is not touched here.
  post("1102");
  EXPECT_EQ(page->backTitle(), "Back(4)");
  post("1101");
  EXPECT_EQ(page->backTitle(), "Back(4)") << "this conversation's message";
}

TEST_F(XDMsgPage, PresenceAndRightItemsByKindOfConversation) {
  addUser(1101, "Ann");
  addUser(2, "Support");
  addGroup(7, "Team", {1101, 1102}, 1101);
  // A group also has a user record, at kGroupBase plus its number, and setGroupId() ties the two
  // together; the page is opened by that record's index.
  addUser(dqmsg::kGroupBase + 7, "Team");
  DQLock::withUsers([] { AllUsers::getUser(dqmsg::kGroupBase + 7)->setGroupId(7); });
  // Presence 3 gives a line only for an ordinary person: the conversation with index 2 and the
  // group keep it empty. Index 9999 has no user record, so the page counts as deleted, reads
  // "Offline" and has no right-hand items.
  struct Case {
    int32_t idx;
    int presence;
    const char* line;
    size_t items;
  } cases[] = {
      {1101, 3, "WIFI Network", 2}, {1101, 0, "Offline", 2}, {1101, 4, "", 2},
      {2, 3, "", 2},                {9999, 0, "Offline", 0},        {dqmsg::kGroupBase + 7, 3, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idx);
    DQLock::withUsers([&] {
      // Index 9999 has no record and is skipped. The status is set before open(), so the page
      // finds it when it loads.
      if (auto u = AllUsers::getUser(c.idx)) u->setStatus(c.presence);
    });
    open(c.idx);
    EXPECT_EQ(page->titleLines().second, c.line);
    EXPECT_EQ(page->navigationItem().rightBarButtonItems().size(), c.items);
    EXPECT_EQ(page->isDeleted(), c.idx == 9999);
  }
}

TEST_F(XDMsgPage, TappedBubblesOpenByKind) {
  const auto doc = platform::Paths::documents();
  // Only the paths matter for finding the tapped picture, so the other member of each item stays
  // empty.
  std::vector<XDMsgPageViewController::PhotoItem> photos = {{{}, doc / "a.jpg"}, {{}, doc / "b.jpg"}};
  // Endings are matched in two spellings only: "r.PDF" opens the viewer, while the mixed "r.Pdf"
  // gives no action. A picture that is not among the items, lost.jpg, opens the browser at the
  // last one, index 1.
  struct Case {
    int kind;
    const char* content;
    const char* path;
    XDMsgPageViewController::TapAction action;
    int index;
  } cases[] = {
      {8, "(fl) 1.00KB\nclip.mp4", "clip.mp4", XDMsgPageViewController::TapAction::Movie, 0},
      {23, "x.MP4", "x.MP4", XDMsgPageViewController::TapAction::Movie, 0},
      {8, "(PDF) 2.00KB\nr.PDF", "r.PDF", XDMsgPageViewController::TapAction::FileViewer, 0},
      {8, "r.Pdf", "r.Pdf", XDMsgPageViewController::TapAction::None, 0},
      {8, "r.doc", "r.doc", XDMsgPageViewController::TapAction::None, 0},
      {2, "", "a.jpg", XDMsgPageViewController::TapAction::PhotoBrowser, 0},
      {2, "", "b.jpg", XDMsgPageViewController::TapAction::PhotoBrowser, 1},
      {2, "", "lost.jpg", XDMsgPageViewController::TapAction::PhotoBrowser, 1},
      {1, "(Vm)", "v.wav", XDMsgPageViewController::TapAction::PlayVoice, 0},
      {20, "(Vm)", "v.wav", XDMsgPageViewController::TapAction::PlayVoice, 0},
      {0, "hello", "", XDMsgPageViewController::TapAction::Unknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    DQMsg m;
    m.attachment = c.kind;
    m.content = c.content;
    m.attachPath = c.path;
    const auto tap = XDMsgPageViewController::tapFor(m, photos);
    EXPECT_EQ(tap.action, c.action);
    EXPECT_EQ(tap.browserIndex, c.index);
  }
  // Without items the last index would be -1; the result has to be 0 instead.
  DQMsg lone;
  lone.attachment = 2;
  lone.attachPath = "z.jpg";
  EXPECT_EQ(XDMsgPageViewController::tapFor(lone, {}).browserIndex, 0) << "no items";
}

TEST_F(XDMsgPage, OnlyWebLinksOpenAPage) {
  addUser(1101, "Ann");
  store(1101, "see http://example.org/a or a@b.org", kT);
  open(1101);
  // The cell comes from the page's own table, so that a tap on its link reaches the page whose
  // openedWebPage() is read below.
  auto cell = std::dynamic_pointer_cast<XDMsgPageTableViewCell>(page->tableview()->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  const auto& links = cell->label().links();
  ASSERT_EQ(links.size(), 2u);
  // tapLink() counts links from 1, which leaves 0 free to mean "not found" here. The loop accepts
  // the two links in either order; their kind is the digit before the colon, 0 for web and 1 for
  // mail.
  size_t web = 0, mail = 0;
  for (size_t n = 1; n <= links.size(); ++n) {
    if (links[n - 1].url == "0:http://example.org/a") web = n;
    if (links[n - 1].url == "1:a@b.org") mail = n;
  }
  ASSERT_TRUE(web && mail);
  // The mail link is tapped first, while openedWebPage() is still empty. After the web link it
  // would hold that address, and the check would prove nothing.
  cell->label().tapLink(mail);
  EXPECT_EQ(page->openedWebPage(), "") << "an e-mail address opens nothing";
  cell->label().tapLink(web);
  EXPECT_EQ(page->openedWebPage(), "http://example.org/a");
}

// Pictures only shrink and keep their proportions. 400x300 is limited by its width (factor 0.5,
// giving 200x150), 100x900 by its height (factor 1/3, giving 33.3x300), and 150x250 stays as it
// is. A size of zero must come back as zero.
TEST(XDMsgPageCell, PicturesFitWithinTwoHundredByThreeHundred) {
  struct Case {
    ui::Size own, shown;
  } cases[] = {
      {{400, 300}, {200, 150}}, {{300, 600}, {150, 300}}, {{150, 250}, {150, 250}},
      {{100, 900}, {100.0 / 3, 300}}, {{200, 300}, {200, 300}}, {{0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    const ui::Size s = XDMsgPageTableViewCell::fitPicture(c.own);
    EXPECT_NEAR(s.width, c.shown.width, 1e-9) << c.own.width << "x" << c.own.height;
    EXPECT_NEAR(s.height, c.shown.height, 1e-9) << c.own.width << "x" << c.own.height;
  }
}

// The content holds tag and size on the first line and the name on the second, while fileCard()
// returns the name first. Blanks around the size are dropped, the space after the tag may be
// missing, and without a second line the name is empty.
TEST(XDMsgPageCell, FileCardsDropTheKindTag) {
  struct Case {
    const char* content;
    const char* name;
    const char* size;
  } cases[] = {
      {"(PDF) 12.50KB  \nreport.pdf", "report.pdf", "12.50KB"},
      {"(PPT) 3.00KB \nslides.pptx", "slides.pptx", "3.00KB"},
      {"(fl)7.25KB\nsheet.xlsx", "sheet.xlsx", "7.25KB"},
      {"(fl) 1.00KB", "", "1.00KB"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto [name, size] = XDMsgPageTableViewCell::fileCard(c.content);
    EXPECT_EQ(name, c.name) << c.content;
    EXPECT_EQ(size, c.size) << c.content;
  }
}

TEST_F(XDMsgPage, BubblesByKindAndTheirRowHeights) {
  const auto doc = platform::Paths::documents();
  writeWav(doc / "short.wav", 0.4);
  writeWav(doc / "long.wav", 2.9);
  // This file has to exist for the "pdf" case to become a document card. The q.pdf of the next
  // case is never written, so that row falls back to plain text.
  std::ofstream(doc / "r.PDF") << "%PDF";
  // The expected voice sizes are built on the real image's size, so they still hold when the image
  // is exchanged.
  const ui::Size voice = ui::ImageResources::named("PlayTargetVoice3").size;
  const double voiceH = 10 + voice.height + 15;
  // A width of -1 marks text bubbles, which are measured against their label instead of fixed
  // numbers. Voice bubbles grow by 4 points per second, so 2.9 s adds 11.6, while the text shows
  // whole seconds cut off and at least one: 0.4 gives "1s" and 2.9 gives "2s". A missing voice
  // file adds no width and still reads "1s".
  struct Case {
    const char* name;
    int kind, type;
    const char* content;
    const char* path;
    XDMsgPageTableViewCell::Kind shows;
    double width, height;
    const char* text;
    bool masked;
  } cases[] = {
      {"voice 0.4 s", 1, 1, "(Vm)", "short.wav", XDMsgPageTableViewCell::Kind::Voice, 4 * 0.4 + voice.width + 50, voiceH, "1s", false},
      {"voice 2.9 s", 20, 1, "(Vm)", "long.wav", XDMsgPageTableViewCell::Kind::Voice, 4 * 2.9 + voice.width + 50, voiceH, "2s", false},
      {"voice missing", 1, 1, "(Vm)", "none.wav", XDMsgPageTableViewCell::Kind::Voice, voice.width + 50, voiceH, "1s", false},
      {"picture missing", 2, 1, "", "none.jpg", XDMsgPageTableViewCell::Kind::Picture, 0, 10, "", true},
      {"video", 3, 1, "", "v.mov", XDMsgPageTableViewCell::Kind::Video, 100, 110, "", true},
      {"video file", 8, 2, "(fl)1KB\nc.mp4", "c.mp4", XDMsgPageTableViewCell::Kind::VideoFile, 150, 160, "", true},
      {"pdf", 8, 1, "(PDF) 1.00KB\nr.PDF", "r.PDF", XDMsgPageTableViewCell::Kind::Document, 250, 78, "r.PDF\n1.00KB", false},
      {"pdf missing", 8, 1, "size 1.00KB\nq.pdf", "q.pdf", XDMsgPageTableViewCell::Kind::Text, -1, -1, "size 1.00KB\nq.pdf", false},
      {"Pdf ending", 23, 1, "r.Pdf", "r.Pdf", XDMsgPageTableViewCell::Kind::Text, -1, -1, "r.Pdf", false},
      {"mixed", 16, 1, "both", "", XDMsgPageTableViewCell::Kind::Text, -1, -1, "both", false},
      {"not downloaded", 21, 1, "(iMG)", "", XDMsgPageTableViewCell::Kind::Text, -1, -1, "(iMG)", false},
      {"sticker", 0, 1, "(g.f012)", "", XDMsgPageTableViewCell::Kind::Sticker, 110, 120, "", true},
      {"map", 0, 2, "here I am (1,2)", "", XDMsgPageTableViewCell::Kind::Map, 110, 120, "", true},
      {"text", 0, 1, "hello", "", XDMsgPageTableViewCell::Kind::Text, -1, -1, "hello", false},
  };
  // Reuse also proves that setMsgModel() clears what the last kind left behind: the text row after
  // the map must lose the mask and the fixed size.
  XDMsgPageTableViewCell cell;  // one cell reused, as the table does
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DQMsg m;
    m.attachment = c.kind;
    m.type = c.type;
    m.idx = 1101;
    m.content = c.content;
    // An empty path in the table means the message has no attachment path at all, which is not the
    // same as an empty one.
    if (*c.path) m.attachPath = c.path;
    cell.setMsgModel(m, 320);
    EXPECT_EQ(cell.contentKind(), c.shows);
    EXPECT_EQ(cell.label().plainText(), c.text);
    EXPECT_EQ(cell.masked(), c.masked);
    const ui::Rect b = cell.container().frame();
    if (c.width >= 0) {
      EXPECT_NEAR(b.size.width, c.width, 1e-6);
      EXPECT_NEAR(b.size.height, c.height, 1e-6);
    } else {
      // The text's size depends on the font, so only the margins are fixed: 20 points on the left
      // and right of the label and 16 below it.
      const ui::Rect l = cell.label().frame();
      EXPECT_DOUBLE_EQ(l.minX(), 20);
      EXPECT_DOUBLE_EQ(b.size.width, l.maxX() + 20);
      EXPECT_DOUBLE_EQ(b.size.height, l.maxY() + 16);
    }
    // The row ends at the bubble's lower edge with no margin after it; the sent video file is 15 +
    // 160 = 175 points high.
    const double top = c.type == 2 ? 15 : 18;
    EXPECT_DOUBLE_EQ(b.minY(), top);
    EXPECT_DOUBLE_EQ(cell.rowHeight(), top + b.size.height);
    if (c.type == 2) {
      // Sent rows are laid out from the right edge: the 35-point icon starts at 275 and the bubble
      // ends at 265. Received rows mirror this, with the bubble starting at 55.
      EXPECT_DOUBLE_EQ(cell.iconImageView().frame().minX(), 320 - 10 - 35);
      EXPECT_DOUBLE_EQ(b.maxX(), 320 - 10 - 35 - 10);
    } else {
      EXPECT_DOUBLE_EQ(b.minX(), 10 + 35 + 10);
    }
  }
}

TEST_F(XDMsgPage, ADateLineLeavesTheRowHeightAndReceivedRowsStandThreeLower) {
  DQMsg m;
  m.idx = 1101;
  m.content = "same";
  m.type = 1;
  XDMsgPageTableViewCell cell;
  cell.setMsgModel(m);
  const double received = cell.rowHeight();
  m.timeFlag = 1;
  m.date = kT;
  cell.setMsgModel(m);
  EXPECT_DOUBLE_EQ(cell.rowHeight(), received);
  EXPECT_FALSE(cell.timeLabel().hidden());
  // Only the length is compared, because the text itself depends on the time zone of the machine.
  EXPECT_EQ(cell.timeLabel().text().size(), std::string("yyyy-MM-dd HH:mm:ss").size());
  m.type = 2;
  cell.setMsgModel(m);
  EXPECT_DOUBLE_EQ(received - cell.rowHeight(), 3);
}

TEST_F(XDMsgPage, TheConsoleOpensItByADecimalIndex) {
  // Exactly one word made of digits is accepted. Ten digits are refused, although 1234567890 would
  // still fit an int32_t.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{}, {"x"}, {"12", "3"}, {"-1"}, {"1234567890"}})
    EXPECT_EQ(XDMsgPageViewController::fromWords(bad), nullptr);
  auto p = std::dynamic_pointer_cast<XDMsgPageViewController>(XDMsgPageViewController::fromWords({"1002"}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->currentUserIdx(), 1002);
}

}  // namespace
