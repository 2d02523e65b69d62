// Bubbles: the emoji table, the bubble data (conversion, detectors, sizes by kind and device,
// markup injection), the bubble table's sections, heights and cells, and the voice memo strips.
#include <gtest/gtest.h>

#include <chrono>

#include "messaging/bubble_data.h"
#include "messaging/bubble_table.h"
#include "messaging/bubble_voice.h"
#include "messaging/emoji.h"
#include "platform/device.h"
#include "service/tests/receive_test_support.h"
#include "ui/date_formatter.h"
#include "ui/refresh_control.h"
#include "ui/animated_image.h"
#include "ui/cap_inset_image.h"
#include "ui/image_resources.h"
#include "ui/text_metrics.h"

namespace {

using namespace std::chrono;
using Clock = system_clock;

// The fixed start time falls on a whole minute, so the date rows can be compared as exact text:
// kT0 gives 14:05, and a bubble 1801 s later gives 14:35.
const Clock::time_point kT0 = Clock::time_point(seconds(1797516300));  // 17 Dec 2026 14:05 UTC

// Builds a row with the usual values so that a test states only what differs. Type 2 is an own
// message and type 1 a received one; status 0 reads as pending, 1 as delivered and 2 as failed.
// Each row gets _id 1 and peer 1002 unless the test sets them afterwards.
DQMsg message(const std::string& content, int kind = 0, int type = 2, int status = 1) {
  DQMsg m;
  m._id = 1;
  m.idx = 1002;
  m.content = content;
  m.attachment = kind;
  m.type = type;
  m.status = status;
  m.date = kT0;
  return m;
}

// The order of the table matters because a picture's number follows from the code's index: ":-)"
// at 0 is drawn as sm01 and ":'(" at 11 as sm12 in the conversion test below. Moving a code would
// change its picture.
TEST(Emoji, TableHoldsTheCodesInOrder) {
  const auto& all = Emoji::allEmoji();
  ASSERT_EQ(all.size(), 175u);
  // The pairs sit at the ends of the table and where one group of codes meets the next. Sticker
  // codes start at index 75, so (g.f017) is at 75 + 16 = 91 and (g.f100) at 75 + 99 = 174.
  const std::pair<int, const char*> cases[] = {
      {0, ":-)"}, {10, "`:|"}, {11, ":'("}, {28, "@-}--"}, {35, "(Y)"}, {52, "(Sn2."}, {65, ":[]"},
      {66, "(Vm)"}, {67, "(fl)"}, {70, "(MdC)"}, {74, "(PPT)"}, {75, "(g.f001)"}, {91, "(g.f017)"}, {174, "(g.f100)"}};
  for (auto [i, code] : cases) EXPECT_EQ(Emoji::emojiWithIndex(i), code) << i;
  // An index on either side of the range 0 to 174 gives an empty string, so a caller may pass a
  // wrong index without reading outside the table.
  EXPECT_EQ(Emoji::emojiWithIndex(-1), "");
  EXPECT_EQ(Emoji::emojiWithIndex(175), "");
  EXPECT_EQ(&Emoji::allEmoji(), &all);  // built once and kept
  // A set drops duplicates, so 175 entries here mean that no code occurs twice and each one leads
  // to a single index.
  std::set<std::string> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), 175u);
}

// The same text gives different markup by device and by table. Typed markup characters are
// escaped, yet a code that itself contains an apostrophe, such as ":'(", must still be recognised,
// so escaping and code matching depend on each other.
TEST(BubbleData, CodeConversionTable) {
  struct Case {
    std::string text;
    bool pad;
    BubbleCodeTable table;
    std::string markup;
  };
  // A smiley in a bubble is 18 a side on a phone and 36 on an iPad.
  const std::string sm01 = "<img src='sm01.png' width='18' height='18'>";
  const std::string sm01pad = "<img src='sm01.png' width='36' height='36'>";
  // em001 is drawn 60 x 45: wider than high, so 80 wide and 45 * 80 / 60 = 60 high.
  const std::string em001 = "<img src='em001.gif' width='80' height='60'>";
  // In a bubble every repeated smiley is replaced, but only the first of two equal sticker codes
  // is; the second stays as text. The file code (fl) also depends on the case: sm73 at 50 x 50 in
  // a phone bubble, sm68 at smiley size on an iPad or in a cell.
  const Case cases[] = {
      {":-):-)", false, BubbleCodeTable::Bubble, sm01 + sm01},
      {":-):-)", true, BubbleCodeTable::Bubble, sm01pad + sm01pad},
      {"(g.f001)(g.f001)", false, BubbleCodeTable::Bubble, em001 + "(g.f001)"},
      // em003 is 45 x 60 (taller): 45 * 80 / 60 = 60 wide, 80 high.
      {"(g.f003)", true, BubbleCodeTable::Bubble, "<img src='em003.gif' width='60' height='80'>"},
      {"(fl) 1.50KB", false, BubbleCodeTable::Bubble, "<img src='sm73.png' width='50' height='50'> 1.50KB"},
      {"(fl) 1.50KB", true, BubbleCodeTable::Bubble, "<img src='sm68.png' width='36' height='36'> 1.50KB"},
      {"(fl)", false, BubbleCodeTable::Cell, "<img src='sm68.png' width='18' height='18'>"},
      {"(Vm)(PDF)(PPT)", false, BubbleCodeTable::Bubble,
       "<img src='sm67.png' width='18' height='18'><img src='sm72.png' width='50' height='50'>"
       "<img src='sm75.png' width='50' height='50'>"},
      {":'( a&b", false, BubbleCodeTable::Bubble, "<img src='sm12.png' width='18' height='18'> a&amp;b"},
      {"<b>x</b>", false, BubbleCodeTable::Bubble, "&lt;b&gt;x&lt;/b&gt;"},
      {"<img src='sm01.png' width='99999'>", false, BubbleCodeTable::Bubble,
       "&lt;img src=&apos;sm01.png&apos; width=&apos;99999&apos;&gt;"},
      {"say \"hi\" :-)", false, BubbleCodeTable::Bubble, "say &quot;hi&quot; " + sm01},
      // The headline replaces only the first occurrence of each code, smileys 18 on both devices.
      {":-):-)", true, BubbleCodeTable::Headline, sm01 + ":-)"},
      {"(fl)", true, BubbleCodeTable::Headline, "<img src='sm68.png' width='18' height='18'>"},
      // The headline always sets the height to 80: 60 * 80 / 45 = 106.
      {"(g.f001)", false, BubbleCodeTable::Headline, "<img src='em001.gif' width='106' height='80'>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NSBubbleData::searchAndReplaceSmileys(c.text, c.pad, c.table), c.markup) << c.text << " pad " << c.pad;
}

// With no picture to read, the size counts as 0 x 0, which is not wider than high. The height is
// therefore the fixed side, 80, and the width is the computed one, which has to come out as 0 and
// not as the result of a division by zero.
TEST(BubbleData, UnreadableStickerGivesZeroForTheComputedSide) {
  // The process id in the name keeps two test runs on one machine from sharing, and removing, each
  // other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("zuna-empty-bundle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ui::ImageResources::setDirectory(dir);
  EXPECT_EQ(NSBubbleData::stickerTag(1, false), "<img src='em001.gif' width='0' height='80'>");
  EXPECT_EQ(NSBubbleData::stickerTag(1, true), "<img src='em001.gif' width='0' height='80'>");
  // The picture directory is a global setting, so it is put back before the temporary one is
  // deleted. The checks above are EXPECT and not ASSERT, so a mismatch still reaches this line.
  ui::ImageResources::setDirectory({});
  std::filesystem::remove_all(dir);
}

TEST(BubbleData, DetectorsFindWhatThePatternsSay) {
  struct Case {
    std::string text;
    std::vector<std::string> links, phones, emails;
  };
  const Case cases[] = {
      {"see http://x.org/a b", {"http://x.org/a", ".org"}, {}, {}},
      {"https://a.org", {".org"}, {}, {}},
      {"visit my.shop.com today", {"my.shop.com"}, {}, {}},
      {"call 13812345678 now", {}, {"13812345678"}, {}},
      {"office 0755-1234567", {}, {"0755-1234567"}, {}},
      {"write to a.b@c.com", {"a.b@c.com"}, {}, {"a.b@c.com"}},
      {"mail a@b.com or call", {"a@b.com"}, {}, {"a@b.com"}},
      {"at a@b or c", {}, {}, {}},
      {"plain words", {}, {}, {}},
      {"pin 1234567 ok", {}, {"1234567"}, {}},
      {"code 123456 and 12-345", {}, {}, {}},
      // Digits of other scripts are digits too: eight Arabic-Indic ones.
      {"call \u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667 now", {}, {"\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667"}, {}},
  };
  // The expected rich text flag is derived from the three lists. That works only while no text in
  // the table contains an emoji code, because a code alone also makes a text rich, as the sticker
  // check after the loop shows.
  for (const auto& c : cases) {
    EXPECT_EQ(NSBubbleData::addHttpArr(c.text), c.links) << c.text;
    EXPECT_EQ(NSBubbleData::addPhoneNumArr(c.text), c.phones) << c.text;
    EXPECT_EQ(NSBubbleData::addEmailArr(c.text), c.emails) << c.text;
    EXPECT_EQ(NSBubbleData::stringHasRichText(c.text), !c.links.empty() || !c.phones.empty() || !c.emails.empty())
        << c.text;
  }
  // A code counts wherever its characters occur, even within ordinary words with no punctuation
  // around them.
  EXPECT_TRUE(NSBubbleData::searchSmileys("so Dog here"));
  EXPECT_TRUE(NSBubbleData::stringHasRichText("(g.f100)"));
  // The sticker codes end at (g.f100), so the next number is plain text.
  EXPECT_FALSE(NSBubbleData::searchSmileys("(g.f101)"));
  // The matches come back in the order in which they stand in the text, each up to the next space.
  EXPECT_EQ(NSBubbleData::urlValidation("go www.abc.com/x and ftp://files.example.net"),
            (std::vector<std::string>{"www.abc.com/x", "ftp://files.example.net"}));
  EXPECT_EQ(NSBubbleData::urlValidation("see www.abc.de"), std::vector<std::string>{"www.abc.de"});
  EXPECT_TRUE(NSBubbleData::urlValidation("plain words 1234").empty());
}

// Sizes are worked out from the picture's own size, the message kind and the device, while the
// insets depend on who wrote the message. A kind without a size rule, such as 4 here, gives an
// empty frame but still a view.
TEST(BubbleData, SizesByKindAndDevice) {
  struct Case {
    const char* what;
    DQMsg msg;
    ui::Image image;
    bool pad;
    ui::Size size;
    ui::EdgeInsets insets;
  };
  // The insets are in the order top, left, bottom, right. The larger side inset is on the right
  // for an own bubble and on the left for a received one.
  const ui::EdgeInsets picMine{11, 13, 16, 22}, picOther{11, 18, 16, 14};
  const ui::EdgeInsets textMinePhone{5, 10, 11, 17}, textOtherPad{10, 20, 16, 15};
  // A ratio of 4 to 1 exceeds the width limit on both devices, so the height has to shrink with
  // the width: 220 / 4 = 55 on the phone and 580 / 4 = 145 on the iPad.
  const ui::Image wide("wide.jpg", {4000, 1000});
  // One zero side is enough to make the ratio useless, so this picture takes the placeholder's
  // size.
  const ui::Image flat("flat.jpg", {0, 300});
  const Case cases[] = {
      {"wide picture, phone", message("(iMG)", 2), wide, false, {220, 55}, picMine},
      // 180 high, 720 wide, then cut to 580: 180 / (720 / 580) = 145.
      {"wide picture, iPad", message("(iMG)", 2), wide, true, {580, 145}, picMine},
      {"zero side: placeholder 100 x 100", message("(iMG)", 21, 1), flat, false, {80, 80}, picOther},
      {"location, phone (map 160 x 120)", message("here I am (1,2)"), ui::ImageResources::named("mapview.png"), false,
       {80.0 * 160 / 120, 80}, picMine},
      {"video, phone", message("(fl)a.mp4", 8), ui::ImageResources::named("videoplay.png"), false, {80, 80}, picMine},
      {"video, iPad", message("(fl)a.mp4", 23, 1), ui::ImageResources::named("videoplay.png"), true, {160, 160}, picOther},
      {"voice memo", message("(Vm)12", 1), ui::ImageResources::named("sm67.png"), false, {120, 40}, picMine},
      {"other kind", message("x", 4), ui::ImageResources::named("sm67.png"), false, {0, 0}, picMine},
  };
  for (const auto& c : cases) {
    // Messages and bubbles number the direction differently: message type 1, received, is bubble
    // type 1, while message type 2, own, becomes bubble type 0.
    const int type = c.msg.type == 1 ? 1 : 0;
    auto b = NSBubbleData::dataWithImageDateTypeMesssage(c.image, kT0, type, c.msg, c.pad);
    // The frame checks below dereference the view, so a missing one has to end the test here.
    ASSERT_TRUE(b->view) << c.what;
    EXPECT_NEAR(b->view->frame().width(), c.size.width, 1e-9) << c.what;
    EXPECT_NEAR(b->view->frame().height(), c.size.height, 1e-9) << c.what;
    EXPECT_EQ(b->insets, c.insets) << c.what;
  }
  // A text bubble: "hi" is two half-em characters of the plain font (17, iPad 21), one line.
  auto phone = NSBubbleData::dataWithTextDateTypeMesssage(std::string("hi"), kT0, 0, message("hi"), false);
  EXPECT_EQ(phone->view->frame().size, (ui::Size{17, 1.2 * 17}));
  EXPECT_EQ(phone->insets, textMinePhone);
  EXPECT_FALSE(phone->msg.hasRichText);
  auto pad = NSBubbleData::dataWithTextDateTypeMesssage(std::string("hi"), kT0, 1, message("hi", 0, 1), true);
  EXPECT_EQ(pad->view->frame().size, (ui::Size{21, 1.2 * 21}));
  EXPECT_EQ(pad->insets, textOtherPad);
  // A rich text that begins with a sticker gets 80 x 80 whatever its length.
  const std::string stickerText = "(g.f017) and a long tail of words that would wrap over several lines";
  auto sticker = NSBubbleData::dataWithTextDateTypeMesssage(stickerText, kT0, 0, message(stickerText), false);
  // The label exists only for rich text; this shows that the sticker code took the text down that
  // path before its fixed size is checked.
  ASSERT_TRUE(sticker->richTextlabel);
  EXPECT_EQ(sticker->view->frame(), ui::Rect(0, 0, 80, 80));
  // A mixed bubble on a phone: the picture as wide as the text, the label below it.
  const std::string mixText = "look";
  auto mix = NSBubbleData::dataWithMixDateTypeMesssage(ui::Image("p.jpg", {200, 100}), kT0, 0,
                                                       message(mixText, 16), false);
  // The text is 28 x 16.8. The picture of 200 x 100 is scaled to 28 wide and so 14 high; with a
  // gap of 10 the label starts at 24 and the whole bubble is 40.8 high.
  const double tw = 4 * 7, th = 1.2 * 14;  // four half-em characters of 14
  EXPECT_EQ(mix->view->frame().size, (ui::Size{tw, th + tw / 2 + 10}));
  EXPECT_EQ(mix->view->subviews()[1]->frame(), ui::Rect(0, tw / 2 + 10, tw, th));
}

TEST(BubbleData, RichLabelPicturesAndLinksInOrder) {
  const std::string text = "hi :-) 13812345678 www.x.com mail a@b.com";
  DQMsg m = message(text);
  auto b = NSBubbleData::dataWithTextDateTypeMesssage(text, kT0, 0, m, false);
  ASSERT_TRUE(b->richTextlabel);
  const auto& label = *b->richTextlabel;
  ASSERT_EQ(label.markupText().images.size(), 1u);
  EXPECT_EQ(label.markupText().images[0].src, "sm01.png");
  EXPECT_EQ(label.markupText().images[0].size, (ui::Size{18, 18}));
  ASSERT_EQ(label.links().size(), 4u);
  EXPECT_EQ(label.links()[0].url, "a@b.com");
  EXPECT_EQ(label.links()[1].url, "tel://13812345678");
  EXPECT_EQ(label.links()[2].url, "www.x.com");  // found by the domain pattern, whole run
  EXPECT_EQ(label.links()[3].url, "a@b.com");  // the domain pattern finds the address too
  // The label reports taps to the bubble data that created it, so the bubble data has to live as
  // long as the label can be tapped.
  EXPECT_EQ(label.delegate(), b.get());
  EXPECT_LE(label.frame().width(), 200);
  // A file's size of seven digits or more gives no telephone link.
  DQMsg file = message("(fl) 12345678KB", 8);
  auto f = NSBubbleData::dataWithTextDateTypeMesssage(file.content, kT0, 0, file, false);
  ASSERT_TRUE(f->richTextlabel);
  // The eight digits would pass as a telephone number in an ordinary text; the message kind, 8, is
  // what keeps them from becoming a link.
  EXPECT_TRUE(f->richTextlabel->links().empty());
  ASSERT_EQ(f->richTextlabel->markupText().images.size(), 1u);
  EXPECT_EQ(f->richTextlabel->markupText().images[0].src, "sm73.png");
  EXPECT_EQ(f->richTextlabel->markupText().images[0].size, (ui::Size{50, 50}));
}

// Text from the other side must reach the label as characters and never as tags. It is escaped
// before the codes become img tags, and the label's parser turns the escapes back. A typed "&lt;"
// also survives, because its ampersand is escaped in its own right.
TEST(BubbleData, PeerMarkupShowsAsTyped) {
  for (const std::string text : {"<img src='sm01.png' width='99999' height='99999'> :-)", "<b>bold</b> :-)",
                                 "&lt; <img src=x.png width=1 height=1> :-)"}) {
    auto b = NSBubbleData::dataWithTextDateTypeMesssage(text, kT0, 1, message(text, 0, 1), false);
    ASSERT_TRUE(b->richTextlabel) << text;
    const auto& t = b->richTextlabel->markupText();
    // Two of the texts contain a typed img tag; had it been parsed, there would be two pictures
    // here.
    ASSERT_EQ(t.images.size(), 1u) << text;  // only the smiley
    EXPECT_EQ(t.images[0].src, "sm01.png");
    // The last three characters are the smiley, which is now a picture, so the comparison leaves
    // them out.
    EXPECT_EQ(t.text.substr(0, text.size() - 3), text.substr(0, text.size() - 3)) << "typed text kept";
  }
  DQHeadline h(ui::Rect(10, 20, 100, 30));
  h.refreshAttributedLabelAutoAdjustWithFont("<b>x</b>:-)", 2, std::nullopt);
  // The three bytes are U+FFFC, the object replacement character, which holds the picture's place
  // in the text.
  EXPECT_EQ(h.markupText().text, "<b>x</b>\xEF\xBF\xBC");
  const ui::Size fit = h.sizeThatFits({200, 0});
  // The label gives up its given x and size: it is centred in a width of 280 and made 40 higher
  // than its text needs. Only y, 20, is kept from the rectangle it was created with.
  EXPECT_EQ(h.frame(), ui::Rect((280 - fit.width) / 2, 20, fit.width, fit.height + 40));
  EXPECT_EQ(h.textColor(), ui::Color::white());
}

// One pixel between the caps is stretched and the rest stays as drawn. For 40 x 30 with caps 21
// and 14, the right cap is 40 - 21 - 1 = 18 and the bottom cap 30 - 14 - 1 = 15.
TEST(KitPictures, CapInsetSlicesKeepTheCaps) {
  auto cap = ui::CapInsetImage::stretchableImageWithLeftCapWidthTopCapHeight(ui::Image("b.png", {40, 30}), 21, 14);
  EXPECT_EQ(cap.capInsets(), (ui::EdgeInsets{14, 21, 15, 18}));
  auto slices = cap.slicesForSize({200, 100});
  // The nine slices run row by row from the top left, so index 4 is the middle and index 8 the
  // bottom right corner.
  ASSERT_EQ(slices.size(), 9u);
  EXPECT_EQ(slices[0].target, ui::Rect(0, 0, 21, 14));           // top-left corner as drawn
  EXPECT_EQ(slices[4].source, ui::Rect(21, 14, 1, 1));           // the stretched middle
  EXPECT_EQ(slices[4].target, ui::Rect(21, 14, 200 - 39, 100 - 29));
  EXPECT_EQ(slices[8].target, ui::Rect(182, 85, 18, 15));        // bottom-right corner as drawn
  // Narrower than the caps: they are squeezed, nothing overlaps.
  auto small = cap.slicesForSize({20, 29});
  // The caps need 21 + 18 = 39 but only 20 is available, so the widths of the two corners have to
  // add up to exactly 20.
  EXPECT_NEAR(small.front().target.width() + small.back().target.width(), 20, 1e-9);
}

TEST(KitPictures, AnimatedStickerFramesPlayOnTheRunLoop) {
  // With a manual clock, time moves only when the test advances the run loop, so each frame change
  // happens at a known moment and nothing has to wait.
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock);
  platform::RunLoop::resetMainForTesting();
  const auto a = ui::AnimatedImage::named("em017.gif");
  EXPECT_EQ(a.frameCount, 2);
  EXPECT_EQ(a.image.size, (ui::Size{48, 48}));
  ASSERT_EQ(a.delays.size(), 2u);
  EXPECT_DOUBLE_EQ(a.delays[0], 0.2);
  auto v = std::make_shared<ui::AnimatedImageView>(ui::Rect(0, 0, 80, 80));
  v->setAnimatedImage(a);
  v->startAnimating();
  EXPECT_EQ(v->currentFrame(), 0);
  // Each of the two frames lasts 0.2 s, so one step of 200 ms shows the second frame and the next
  // step wraps round to the first.
  platform::RunLoop::main().advance(milliseconds(200));
  EXPECT_EQ(v->currentFrame(), 1);
  platform::RunLoop::main().advance(milliseconds(200));
  EXPECT_EQ(v->currentFrame(), 0);
  v->stopAnimating();
  platform::RunLoop::main().advance(milliseconds(400));
  EXPECT_EQ(v->currentFrame(), 0);
  // A file that cannot be opened gives an animation without frames instead of an error.
  EXPECT_EQ(ui::AnimatedImage::decode("/nonexistent.gif").frameCount, 0);
  // The view is released while the run loop and the clock it was started on are still in place;
  // only then are those two global objects reset.
  v.reset();
  platform::RunLoop::resetMainForTesting();
  platform::Clock::setCurrent(nullptr);
}

// ---- the table

class BubbleTable : public receive_test::ReceiveTest, public UIBubbleTableViewDataSource {
 protected:
  // The base class goes first. The device and the time zone are global settings that heights and
  // date rows depend on, so they are fixed here and results do not vary with the machine.
  void SetUp() override {
    ReceiveTest::SetUp();
    platform::Device::setState(platform::Device::phone());
    ui::DateFormatter::setDefaultTimeZone("UTC");
  }
  // The table points back to this fixture as its data source, so it is dropped before the rest is
  // taken down.
  void TearDown() override {
    table.reset();
    ui::DateFormatter::setDefaultTimeZone("");
    ReceiveTest::TearDown();
  }
  int rowsForBubbleTable(UIBubbleTableView&) override { return static_cast<int>(shown.size()); }
  // The table gets the same objects that the test holds in shown, so a test can change a message's
  // status there and see it in the cell after the next set-up.
  std::shared_ptr<NSBubbleData> bubbleTableViewDataForRow(UIBubbleTableView&, int row) override {
    return shown[static_cast<size_t>(row)];
  }
  // Plays the part of the message store when the user pulls for older rows: it widens the window
  // by 20 and returns how many rows were really added. With 45 messages, the first pull returns 20
  // and the second only 5.
  int bubbleTableViewLoadOlder(UIBubbleTableView&) override {
    const size_t before = shown.size();
    window += 20;
    fill();
    return static_cast<int>(shown.size() - before);
  }
  // Shows the newest messages, at most window of them. Each call builds new bubble data for all
  // rows, so pointers kept from an earlier fill no longer belong to the table's rows.
  void fill() {
    shown.clear();
    // The sizes are unsigned, so the comparison has to come first: with 4 messages and a window of
    // 20, the subtraction would wrap round to a huge start index.
    const size_t from = all.size() > window ? all.size() - window : 0;
    for (size_t i = from; i < all.size(); ++i) shown.push_back(NSBubbleData::dataForMessage(all[i], false));
  }
  // The data source and the avatar flag have to be set before the reload, which asks for the rows;
  // the layout afterwards creates the cells that the tests look up.
  void makeTable(double height = 480) {
    table = std::make_shared<UIBubbleTableView>(ui::Rect(0, 0, 320, height));
    table->bubbleDataSource = this;
    table->showAvatars = true;
    table->reloadData();
    table->layoutIfNeeded();
  }
  // Row 0 of a section is its date row, so the first bubble is at row 1. The result is null when
  // there is no cell at that place or when it is not a bubble cell.
  std::shared_ptr<UIBubbleTableViewCell> bubbleCell(int section, int row) {
    return std::dynamic_pointer_cast<UIBubbleTableViewCell>(
        table->cellForRowAtIndexPath(ui::IndexPath::forRowInSection(row, section)));
  }
  std::vector<DQMsg> all;
  std::vector<std::shared_ptr<NSBubbleData>> shown;
  size_t window = 20;
  std::shared_ptr<UIBubbleTableView> table;
};

TEST_F(BubbleTable, SectionsByNineHundredSeconds) {
  // Each gap is counted from the message before, which gives 14:05:00, 14:20:00, 14:35:01 and
  // 14:40:01. The second date row therefore reads 14:35.
  for (int gap : {0, 900, 901, 300}) {
    DQMsg m = message("t" + std::to_string(gap));
    m.date = (all.empty() ? kT0 : *all.back().date) + seconds(gap);
    all.push_back(m);
  }
  fill();
  makeTable();
  // First bubble starts a section; 900 s later shares it; 901 s starts the next.
  ASSERT_EQ(table->bubbleSection.size(), 2u);
  EXPECT_EQ(table->bubbleSection[0].size(), 2u);
  EXPECT_EQ(table->bubbleSection[1].size(), 2u);
  // A section has one row more than it has bubbles, because of the date row.
  EXPECT_EQ(table->numberOfRowsInSection(0), 3);
  // The position counts bubbles across sections and leaves out the date rows: row 2 of section 1
  // is 2 bubbles before it plus 2 - 1, which is 3.
  EXPECT_EQ(table->caculatePosition(ui::IndexPath::forRowInSection(1, 0)), 0);
  EXPECT_EQ(table->caculatePosition(ui::IndexPath::forRowInSection(2, 1)), 3);
  EXPECT_EQ(table->lines(), (std::vector<std::string>{"-- 17 Dec 2026 14:05 --", "me: t0 (delivered)",
                                                      "me: t900 (delivered)", "-- 17 Dec 2026 14:35 --",
                                                      "me: t901 (delivered)", "me: t300 (delivered)"}));
  // Appending: within 900 s the row goes into the last section, later a new one.
  auto late = NSBubbleData::dataForMessage(message("late"), false);
  late->date = *all.back().date + seconds(901);
  table->appendDataWithRowAnimation(late, ui::TableViewRowAnimation::None);
  EXPECT_EQ(table->bubbleSection.size(), 3u);
  EXPECT_EQ(late->indexPath, ui::IndexPath::forRowInSection(1, 2));
  // The typing bubble takes a section of its own after the last one, with a fixed row height of
  // 44.
  table->typingBubble = 1;
  // The call names the base class to redraw from the sections as they are. The late bubble was
  // given to the table alone and is not in shown, so asking the data source again would not return
  // it.
  table->ui::TableView::reloadData();
  EXPECT_EQ(table->numberOfSections(), 4);
  EXPECT_EQ(table->tableViewHeightForRowAtIndexPath(*table, ui::IndexPath::forRowInSection(0, 3)), 44);
}

// A row is as high as its insets and content, but with avatars on not lower than the avatar, plus
// 15. All three messages have the same date, so they share section 0 behind its date row.
TEST_F(BubbleTable, RowHeights) {
  DQMsg mine = message("hi");
  DQMsg member = message("hi", 0, 1);
  // An index above the group base makes this a group message, and member_idx then names its
  // writer, for whom the row needs 20 more.
  member.idx = dqmsg::kGroupBase + 7;
  member.member_idx = 1003;
  DQMsg big = message("(iMG)", 2);
  all = {mine, member, big};
  fill();
  makeTable();
  // The height is computed at each call, so the changes to showAvatars and isUsingPad below take
  // effect without a reload.
  auto h = [&](int row) { return table->tableViewHeightForRowAtIndexPath(*table, ui::IndexPath::forRowInSection(row, 0)); };
  EXPECT_EQ(h(0), 23);
  EXPECT_EQ(h(1), 44 + 15);           // 5 + 20.4 + 11 is below the avatar's 44
  EXPECT_EQ(h(2), 64 + 15);           // a member's row: + 20, at least 64
  const double pic = shown[2]->view->frame().height();
  EXPECT_EQ(h(3), 11 + pic + 16 + 15);
  table->showAvatars = false;
  // Without avatars the minimum no longer applies: 5 + 20.4 + 11 + 15 = 51.4, and 71.4 for the
  // member's row.
  EXPECT_NEAR(h(1), 5 + 1.2 * 17 + 11 + 15, 1e-9);
  EXPECT_NEAR(h(2), 5 + 1.2 * 17 + 11 + 20 + 15, 1e-9);
  table->isUsingPad = true;
  EXPECT_EQ(h(0), 30);
}

TEST_F(BubbleTable, StatusMarksAndSpinners) {
  DQMsg pending = message("hi", 0, 2, 0);
  all = {pending};
  fill();
  makeTable();
  auto cell = bubbleCell(0, 1);
  ASSERT_TRUE(cell);
  // Bubble x: 320 − 17 − 10 − 17 − (32 + 2 × 2) = 240; y: row 59 − 36.4 = 22.6.
  EXPECT_EQ(cell->bubbleImage()->image().name, "bubble_green_pending");
  EXPECT_EQ(cell->bubbleImage()->capImage().leftCap, 15);
  EXPECT_NEAR(cell->bubbleImage()->frame().x(), 240, 1e-9);
  ASSERT_TRUE(cell->spinning());
  // The spinner stands directly left of the bubble and starts at whole pixels: the bubble's y of
  // 22.6 is cut to 22 before 5 is added.
  EXPECT_EQ(cell->spinnerView()->frame(), ui::Rect(240 - 25, 22 + 5, 25, 25));
  EXPECT_EQ(cell->line(), "me: hi (pending)");
  // Acknowledged: green, spinner stopped.
  shown[0]->msg.status = 1;
  // The cell is set up again on the same bubble data, so each set-up has to undo marks left by the
  // one before, here the spinner.
  cell->setupInternalData();
  EXPECT_EQ(cell->bubbleImage()->image().name, "bubble_green");
  EXPECT_FALSE(cell->spinning());
  EXPECT_TRUE(cell->failView()->hidden());
  // Failed: the 15 x 15 mark left of the bubble, 12 below its top.
  shown[0]->msg.status = 2;
  cell->setupInternalData();
  EXPECT_FALSE(cell->failView()->hidden());
  EXPECT_NEAR(cell->failView()->frame().x(), 240 - 15, 1e-9);
  EXPECT_NEAR(cell->failView()->frame().y(), 59 - 36.4 + 12, 1e-9);
  EXPECT_EQ(cell->failView()->frame().size, (ui::Size{15, 15}));
  EXPECT_EQ(cell->line(), "me: hi (failed)");
}

// The call screen or page that holds the parser's one delegate slot.
struct AnswerDelegate : DQsmsParseDelegate {
  int busy = 0;
  void someOneBusyNow(const std::shared_ptr<ZunaUser>&) override { ++busy; }
};

// A received picture without its file has no bubble to show, so the cell shows progress instead.
// Progress must come through a listener and not through the parser's delegate slot, which a call
// screen may be holding at that moment.
TEST_F(BubbleTable, ReceivedPictureNotDownloadedHasNoBubbleAndASpinnerToItsRight) {
  addUser(1002, "Ann");
  AnswerDelegate screen;
  DQSmsParse::shareInstance().setDelegate(&screen);
  DQMsg pic = message("(iMG)", 21, 1);
  pic.attachPath = "p1.jpg";
  all = {pic};
  fill();
  makeTable();
  auto cell = bubbleCell(0, 1);
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->bubbleImage()->image().empty());
  ASSERT_TRUE(cell->spinning());
  const double w = shown[0]->view->frame().width();
  // The right edge is the picture's width plus the left and right insets, 18 and 14, plus 80, cut
  // to a whole number; the spinner's own width of 25 is then taken off.
  EXPECT_EQ(cell->spinnerView()->frame().x(), static_cast<int>(w + 18 + 14 + 80) - 25);
  EXPECT_EQ(cell->line(), "Ann: [picture, downloading]");
  // While the cell spins, a callee's answer still reaches the screen that holds the slot.
  EXPECT_EQ(DQSmsParse::shareInstance().delegate(), &screen);
  DQSmsParse::shareInstance().parse("210/3ea/6553f100/<Z>:-) CalleeBusy u? :-)/`1");
  EXPECT_EQ(screen.busy, 1);
  // The spinner listens for its own file, once; reuse and relayout drop the old listener.
  EXPECT_EQ(DQSmsParse::shareInstance().progressListenerCount(), 1u);
  // Ten further set-ups must not add listeners; otherwise one file's progress would be reported to
  // the same cell many times.
  for (int i = 0; i < 10; ++i) cell->setupInternalData();
  EXPECT_EQ(DQSmsParse::shareInstance().progressListenerCount(), 1u);
  // A progress of 1 means complete: the spinner stops and the cell gives up its listener.
  cell->updataProgress(1);
  EXPECT_FALSE(cell->spinning());
  EXPECT_EQ(DQSmsParse::shareInstance().progressListenerCount(), 0u);
  // The parser is shared by all tests and the screen is a local object, so the slot has to be
  // emptied before the screen goes out of scope.
  DQSmsParse::shareInstance().setDelegate(nullptr);
}

TEST_F(BubbleTable, APullKeepsThePlaceWithFortyFiveRows) {
  for (int i = 0; i < 45; ++i) {
    DQMsg m = message("m" + std::to_string(i));
    // A step of 1000 s is more than the 900 s a section allows, so sections and messages can be
    // counted alike.
    m.date = kT0 + seconds(i * 1000);  // each in a section of its own
    all.push_back(m);
  }
  fill();
  makeTable();
  ASSERT_EQ(table->bubbleSection.size(), 20u);
  // Before the pull the table shows m25 to m44. The 20 older rows are put above them, and the
  // offset must move along so that the user still sees the same messages.
  EXPECT_TRUE(ui::pullDown(*table, 80));
  EXPECT_EQ(shown.size(), 40u);
  ASSERT_EQ(table->bubbleSection.size(), 40u);
  EXPECT_EQ(table->numFetched, 20);
  EXPECT_EQ(table->sectionIndex, 21);
  EXPECT_EQ(table->rowIndex, 0);
  EXPECT_FALSE(table->shouldReload);
  // The date row above the first bubble seen before ("m25") is at the top.
  EXPECT_EQ(table->contentOffset().y, table->rectForRowAtIndexPath(ui::IndexPath::forRowInSection(0, 20)).y());
  // The window now starts at m5, so m25 is in section 25 - 5 = 20.
  EXPECT_EQ(table->bubbleSection[20][0]->msg.content, "m25");
  EXPECT_TRUE(ui::pullDown(*table, 80));
  // The window has grown to 60, more than there are messages, so the pull adds just the last 5.
  EXPECT_EQ(shown.size(), 45u);
}

// ---- voice memo strips

class VoiceStrips : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
  }
  // The audio handlers are global and may capture a test's local variables by reference, so they
  // are cleared once the test body has ended.
  void TearDown() override {
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
    MQPlayerAudio::set({});
  }
  void advance(int s) { platform::RunLoop::main().advance(seconds(s)); }
  std::shared_ptr<platform::ManualClock> clock;
};

TEST_F(VoiceStrips, CountdownOfTheBubbleStrip) {
  auto v = std::make_shared<DQVoicePlayView>(ui::Rect(0, 0, 120, 40), false);
  v->setDuration(0);
  // A duration of zero is shown as five seconds, so the strip does not start out at 0:00.
  EXPECT_EQ(v->label().text(), "0:05");
  v->setDuration(75);
  EXPECT_EQ(v->label().text(), "1:15");
  EXPECT_EQ(v->label().frame().x(), 43);
  v->play();
  EXPECT_EQ(v->label().text(), "1:14");  // the first step runs at once
  EXPECT_EQ(v->control().image().name, "stop_play");
  advance(1);
  EXPECT_EQ(v->label().text(), "1:13");
  // One step ran at the start and one after the first second, so 73 more bring 75 down to 0. The
  // button changes back only one second later, together with the full time.
  advance(73);
  EXPECT_EQ(v->label().text(), "0:00");
  EXPECT_EQ(v->control().image().name, "stop_play");
  advance(1);
  EXPECT_EQ(v->label().text(), "1:15");
  EXPECT_EQ(v->control().image().name, "start_play");
  EXPECT_EQ(std::make_shared<DQVoicePlayView>(ui::Rect(), true)->label().frame().x(), 39);
}

// Unlike the bubble strip, this view shows the full time when it starts and takes off the first
// second after one second has passed.
TEST_F(VoiceStrips, PlayerViewCountsDownAndASecondStopsTheFirst) {
  // Declared before the two players, so it is destroyed after them and a handler called while they
  // go away still has a list to write to.
  std::vector<std::string> played;
  // The handlers record calls in place of sound. The file's extension decides which one is used:
  // memo.mp3 goes out as a file URL and memo.amr as a plain path.
  MQPlayerAudio::set({[&](const std::string& url) { played.push_back("mp3 " + url); },
                      [&](const std::string& path) { played.push_back("amr " + path); },
                      [&] { played.push_back("stop"); }});
  DQMsg m;
  m.attachPath = "memo.mp3";
  auto first = std::make_shared<MQPlayerView>(ui::Rect(0, 0, 120, 40), m);
  first->setDuration(75);
  first->playOrStop();
  EXPECT_EQ(first->timeLabel().text(), "1:15");
  advance(1);
  EXPECT_EQ(first->timeLabel().text(), "1:14");
  EXPECT_EQ(first->playBtn().currentImage().name, "stop_play");
  advance(74);
  EXPECT_EQ(first->timeLabel().text(), "0:00");
  advance(1);
  EXPECT_EQ(first->timeLabel().text(), "1:15");
  EXPECT_EQ(first->playBtn().currentImage().name, "start_play");
  EXPECT_TRUE(first->timerRunning());  // it keeps running until stop
  first->playOrStop();                  // the button shows start_play again: it plays again
  m.attachPath = "memo.amr";
  auto second = std::make_shared<MQPlayerView>(ui::Rect(0, 0, 120, 40), m);
  second->setDuration(3);
  second->play();
  // Only one memo plays at a time, so starting the second has to stop the timer of the first.
  EXPECT_FALSE(first->timerRunning());
  EXPECT_TRUE(second->timerRunning());
  ASSERT_GE(played.size(), 3u);
  // Only the beginning is compared because the rest of the path depends on where the test runs.
  EXPECT_EQ(played.front().substr(0, 10), "mp3 file:/");
  EXPECT_NE(std::find(played.begin(), played.end(), "stop"), played.end());
  EXPECT_EQ(played.back().substr(0, 4), "amr ");
}

}  // namespace

namespace {

// The same table reloaded with one more bubble: the cells of the bubbles it showed keep their
// set-up (the views they hold), the new bubble gets its own; a writer renamed meanwhile, or a
// message whose state changed, is set up again.
TEST_F(BubbleTable, AReloadSetsUpOnlyTheCellsOfNewOrChangedBubbles) {
  addUser(1003, "Bo");
  const int32_t group = 100000007;
  // The messages get ids of their own in place of the shared 1, and dates one second apart, so
  // they stay different bubbles in one section.
  for (int i = 0; i < 3; ++i) {
    DQMsg m = message("group text " + std::to_string(i), 0, 1);
    m._id = 10 + i;
    m.idx = group;
    m.member_idx = 1003;
    m.date = kT0 + seconds(i);
    all.push_back(m);
  }
  DQMsg mine = message("my text");
  mine._id = 20;
  mine.date = kT0 + seconds(3);
  all.push_back(mine);
  fill();
  makeTable();
  // Section 0: the date row, then the four bubbles.
  auto viewsOf = [&] {
    // The address of customView shows whether a cell was set up again: the same address before and
    // after a reload means that it kept its views. The addresses are only compared.
    std::vector<const ui::View*> views;
    for (int row = 1; row <= static_cast<int>(shown.size()); ++row) {
      auto cell = bubbleCell(0, row);
      views.push_back(cell && cell->customView ? cell->customView.get() : nullptr);
    }
    return views;
  };
  auto linesOf = [&] {
    std::vector<std::string> lines;
    for (int row = 1; row <= static_cast<int>(shown.size()); ++row) lines.push_back(bubbleCell(0, row)->line());
    return lines;
  };
  const auto first = viewsOf();
  ASSERT_EQ(first.size(), 4u);
  for (const auto* v : first) ASSERT_NE(v, nullptr);

  struct Case {
    const char* what;
    // The cases build on each other: the new bubble and the new name remain in the lines expected
    // later, so their order cannot be changed.
    std::function<void()> change;     // done to the rows before the reload
    std::vector<bool> setUpAgain;     // for each of the four first bubbles
    std::vector<std::string> lines;   // every bubble after the reload, top to bottom
  };
  const Case cases[] = {
      {"a new bubble below",
       [&] {
         DQMsg m = message("new text", 0, 1);
         m._id = 30;
         m.idx = group;
         m.member_idx = 1003;
         m.date = kT0 + seconds(4);
         // The bubble is added to shown directly. A call to fill() would build new bubble data for
         // all rows, and the old cells could then not be expected to keep their views.
         shown.push_back(NSBubbleData::dataForMessage(m, false));
       },
       {false, false, false, false},
       {"Bo in group: group text 0", "Bo in group: group text 1", "Bo in group: group text 2", "me: my text (delivered)",
        "Bo in group: new text"}},
      {"the writer renamed",
       [&] { DBManager::sharedService().evdbm_updateNicknameWithVal(1003, "Bea"); },
       {true, true, true, false},
       {"Bea in group: group text 0", "Bea in group: group text 1", "Bea in group: group text 2", "me: my text (delivered)",
        "Bea in group: new text"}},
      {"my text failed in place", [&] { shown[3]->msg.status = 2; },
       {false, false, false, true},
       {"Bea in group: group text 0", "Bea in group: group text 1", "Bea in group: group text 2",
        "me: my text (failed)", "Bea in group: new text"}},
  };
  for (const auto& c : cases) {
    // Taken afresh in each round, because the round before may have given some cells new views.
    const auto before = viewsOf();
    c.change();
    // In the last case the bubble data is the same object with a changed status, so comparing
    // pointers would not be enough for the reload to notice the change.
    table->reloadData();
    table->layoutIfNeeded();
    const auto after = viewsOf();
    ASSERT_EQ(after.size(), shown.size()) << c.what;
    // The loop covers the four first bubbles only: in the first case before has no entry for the
    // bubble that was just added.
    for (size_t i = 0; i < c.setUpAgain.size(); ++i)
      EXPECT_EQ(after[i] != before[i], c.setUpAgain[i]) << c.what << " bubble " << i;
    EXPECT_EQ(linesOf(), c.lines) << c.what;
  }
}

}  // namespace
