// "bubbles <user>": a stored conversation read as chat bubbles (every kind, a failed message, a
// group member, two days), "pull" for older ones, and the two try-out pages.
#include <filesystem>
#include <fstream>

#include "cli/bubble_console.h"
#include "messaging/bubble_page.h"
#include "messaging/bubble_voice.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "service/tests/receive_test_support.h"
#include "ui/date_formatter.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/refresh_control.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

using namespace std::chrono;
using cli::bubbleconsole::bubbles;

// 1797516300 is 20804 whole days and 50700 seconds, hence 14:05 UTC. Adding 19 h 25 min gives
// 33:30, so kDay2 falls at 09:30 on the next day and needs a second date heading.
const system_clock::time_point kDay1 = system_clock::time_point(seconds(1797516300));  // 17 Dec 2026 14:05 UTC
const system_clock::time_point kDay2 = kDay1 + hours(19) + minutes(25);              // 18 Dec 2026 09:30

// Stores messages straight into the message table, then compares the text that bubbles() answers
// with lines written out by hand. A window with a navigation controller is up before each test,
// because the command opens a real page that the driver then finds on screen.
class BubblesConsole : public receive_test::ReceiveTest {
 protected:
  // Device kind and time zone are set before any page exists, since the expected sizes and
  // headings depend on them. Documents is created here because picture() writes into it and an
  // ofstream makes no directories.
  void SetUp() override {
    ReceiveTest::SetUp();
    platform::Device::setState(tablet ? platform::Device::tablet() : platform::Device::phone());
    ui::DateFormatter::setDefaultTimeZone("UTC");
    registerBubblePages();
    addUser(1002, "Ann Lee");
    addUser(1003, "Bob");
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    std::filesystem::create_directories(platform::Paths::documents());
  }
  // Device state, time zone, page registry and label substitution belong to the whole process, so
  // each is put back for the next test. The base fixture is torn down last, mirroring SetUp.
  void TearDown() override {
    window.reset();
    nav.reset();
    ui::PageRegistry::resetForTesting();
    GRAlertView::setLabelSubstitution(nullptr);
    ui::DateFormatter::setDefaultTimeZone("");
    platform::Device::setState(platform::Device::phone());
    ReceiveTest::TearDown();
  }
  // Type 2 reads as "me" and type 1 as the other side; status 0 shows as pending, 1 as delivered
  // and 2 as failed. An empty path leaves attachPath unset. The answer is the inserted row's id,
  // which the player page takes as its argument.
  int64_t store(int32_t idx, int type, int kind, const std::string& content, int status, system_clock::time_point at,
                const std::string& path = "", int32_t member = 0) {
    DQMsg m;
    m.idx = idx;
    m.type = type;
    m.attachment = kind;
    m.content = content;
    m.status = status;
    m.read = 1;
    m.date = m.localDate = at;
    m.member_idx = member;
    if (!path.empty()) m.attachPath = path;
    return DBManager::sharedService().msgDB_insertDQMsg(m);
  }
  void picture(const std::string& name, int w, int h) {
    std::ofstream(platform::Paths::documents() / name, std::ios::binary) << *DQImage::filled(w, h, 0x3080c0ff).pngData();
  }
  // Ten messages: nine a minute apart from 14:05 to 14:13, which share one heading, and one on the
  // second day. That makes the twelve lines expected below.
  void storeConversation() {
    // The only attachment that exists on disk. Its 4:1 shape survives scaling: 400 x 100 becomes
    // 220 x 55 on the phone.
    picture("wide.png", 400, 100);
    auto t = kDay1;
    auto next = [&] { return t += seconds(60); };
    store(1002, 2, 0, "hi :-)", 1, t);
    store(1002, 1, 2, "(iMG)", 1, next(), "wide.png");
    store(1002, 2, 1, "(Vm)12", 0, next(), "memo.amr");
    // No later.jpg is ever written, so this row reads as a picture still downloading.
    store(1002, 1, 21, "(iMG)", 1, next(), "later.jpg");
    store(1002, 2, 0, "hi", 2, next());
    store(1002, 2, 0, "(g.f017)", 1, next());
    // This row and the next share kind 8; the path's extension decides between a file symbol with
    // its size (notes.pdf) and a video (clip.mp4).
    store(1002, 2, 8, "(fl) 1.50KB", 1, next(), "notes.pdf");
    store(1002, 2, 8, "(fl) 2.00KB", 1, next(), "clip.mp4");
    store(1002, 2, 0, "here I am (22.54,114.05)", 1, next());
    // The markup must come out literally, while the phone number gains the link mark [1].
    store(1002, 1, 0, "call 13812345678 or <b>me</b>", 1, kDay2);
  }
  bool tablet = false;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(BubblesConsole, AStoredConversationReadsAsWrittenByHand) {
  storeConversation();
  EXPECT_EQ(bubbles("Nobody"), "bubbles: no user \"Nobody\"");
  EXPECT_EQ(bubbles("Ann Lee"),
            "-- 17 Dec 2026 14:05 --\n"
            "me: hi [smiley sm01 18x18] (delivered)\n"
            "Ann Lee: [picture 220x55]\n"
            "me: [voice 0:12] (pending)\n"
            "Ann Lee: [picture, downloading]\n"
            "me: hi (failed)\n"
            "me: [sticker em017 80x80] (delivered)\n"
            "me: [file sm73 50x50] 1.50KB (delivered)\n"
            "me: [video 80x80] (delivered)\n"
            "me: [location 107x80] (delivered)\n"
            "-- 18 Dec 2026 09:30 --\n"
            "Ann Lee: call 13812345678[1] or <b>me</b>");
  // The screen shows the same lines, one a row.
  const std::string screen = ui::Driver().dump();
  // Each bubble takes taps (what it holds opens) and long presses (its menu).
  EXPECT_NE(screen.find("UIBubbleTableViewCell \"me: hi (failed)\" tappable\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("bubble_green"), std::string::npos) << "a bubble's insides are not dumped";
}

// In a group the row's member_idx picks the speaker: 1003 gives "Bob in group". The own message
// carries member 0 and still reads "me". The group is addressed by its number as text, kGroupBase
// + 7.
TEST_F(BubblesConsole, AGroupMemberIsNamed) {
  addGroup(7, "Hikers", {1003, 1002}, 1003);
  store(dqmsg::kGroupBase + 7, 1, 0, "(g.f017)", 1, kDay1, "", 1003);
  store(dqmsg::kGroupBase + 7, 2, 0, "ok", 1, kDay1 + seconds(30));
  EXPECT_EQ(bubbles(std::to_string(dqmsg::kGroupBase + 7)),
            "-- 17 Dec 2026 14:05 --\nBob in group: [sticker em017 80x80]\nme: ok (delivered)");
}

// The first page holds m25 to m44. Message m25 lies 250 seconds after 14:05:00, so the heading
// says 14:09. Each count is the messages plus one heading: 21, then 41 after m5 to m24, then 46
// when the last five arrive.
TEST_F(BubblesConsole, NewestTwentyThenAPullLoadsTwentyOlder) {
  for (int i = 0; i < 45; ++i) store(1002, 2, 0, "m" + std::to_string(i), 1, kDay1 + seconds(i * 10));
  const std::string first = bubbles("1002");
  // The inner find locates the first line break and the outer one the second, so substr keeps
  // exactly the heading and the first message.
  EXPECT_EQ(first.substr(0, first.find('\n', first.find('\n') + 1)), "-- 17 Dec 2026 14:09 --\nme: m25 (delivered)");
  auto* page = dynamic_cast<BubblePage*>(ui::Driver().topViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->lines().size(), 21u);
  ASSERT_TRUE(ui::pullDown(page->rows()->table(), 80));
  EXPECT_EQ(page->lines().size(), 41u);
  EXPECT_EQ(page->lines()[1], "me: m5 (delivered)");
  ASSERT_TRUE(ui::pullDown(page->rows()->table(), 80));
  EXPECT_EQ(page->lines().size(), 46u);
  // The last pull brought five messages instead of twenty, and nothing older is left to load.
  EXPECT_FALSE(page->rows()->table().notExceedMaxAmount);
}

// PageRegistry::open answers an empty string on success and a reason otherwise. The player takes a
// message row's id as text; "(Vm)75" is 75 seconds, shown as 1:15, and an id without a row is
// refused.
TEST_F(BubblesConsole, TheTryOutPages) {
  const int64_t row = store(1002, 2, 1, "(Vm)75", 1, kDay1, "memo.mp3");
  EXPECT_EQ(ui::PageRegistry::open("MQPlayerView", {std::to_string(row)}), "");
  ui::Driver driver;
  auto player = driver.findAs<MQPlayerView>("MQPlayerView");
  ASSERT_TRUE(player);
  EXPECT_EQ(player->timeLabel().text(), "1:15");
  EXPECT_NE(ui::PageRegistry::open("MQPlayerView", {"999999"}), "");
  EXPECT_EQ(ui::PageRegistry::open("ForbiddenView", {}), "");
  auto sign = driver.findAs<ForbiddenView>("ForbiddenView");
  ASSERT_TRUE(sign);
  // 100 x 115: higher than wide, so the side is the width, centred, 7 from the top.
  EXPECT_EQ(ForbiddenView::getDiameterAndPosition(sign->frame()), ui::Rect(0, 7, 100, 100));
  // Wider than high, the height decides: 100 - 15 = 85 for the side, and (200 - 85) / 2 = 57.5
  // centres it.
  EXPECT_EQ(ForbiddenView::getDiameterAndPosition(ui::Rect(0, 0, 200, 100)), ui::Rect(57.5, 7, 85, 85));
  const auto d = sign->drawRect();
  // The stroke runs from top left to bottom right, 6.59 in from the corners of the circle's
  // square, which spans (0, 7) to (100, 107).
  EXPECT_EQ(d.lineFrom, (ui::Point{6.59, 13.59}));
  EXPECT_EQ(d.lineTo, (ui::Point{100 - 6.59, 107 - 6.59}));
  EXPECT_EQ(d.lineWidth, 5);
  EXPECT_EQ(d.color, ui::Color::rgb(0.91, 0.231, 0.204));
}

class BubblesConsoleTablet : public BubblesConsole {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp, which reads it once to choose the device state.
    tablet = true;
    BubblesConsole::SetUp();
  }
};

TEST_F(BubblesConsoleTablet, TabletSizes) {
  storeConversation();
  const std::string out = bubbles("Ann Lee");
  EXPECT_NE(out.find("me: hi [smiley sm01 36x36] (delivered)"), std::string::npos) << out;
  EXPECT_NE(out.find("Ann Lee: [picture 580x145]"), std::string::npos) << out;  // 720 x 180 cut to 580
  EXPECT_NE(out.find("me: [file sm68 36x36] 1.50KB (delivered)"), std::string::npos) << out;
  EXPECT_NE(out.find("me: [video 160x160] (delivered)"), std::string::npos) << out;
}

}  // namespace
