// The tablet's recent-conversation row and the second recents list's row: summaries by kind,
// direction and markers, the badge, the picture fit.
#include <gtest/gtest.h>

#include "messaging/recent_pad_cells.h"
#include "ui/shared_alerts.h"

namespace {

// These tests check how two kinds of row turn a message into what they show, without a table or a
// store. This helper builds the message, and the static summary functions and the picture fit are
// called on plain values. Only the badge test makes a cell, since its colour and corners live on a
// view.
DQMsg message(int kind, int type, std::optional<std::string> content, std::optional<std::string> path = std::nullopt) {
  DQMsg m;
  m.idx = 1002;
  m.attachment = kind;
  m.type = type;
  m.content = std::move(content);
  m.attachPath = std::move(path);
  return m;
}

TEST(RecentCellSummary, PhrasesByKindDirectionAndMarker) {
  // Type 1 is a received message and type 2 a sent one, and the markers depend on it: "(COt)"
  // alone becomes a phrase only when sent, and with text after it just that text is shown, so
  // "(COt)Call 0:42" gives "Call 0:42". "(ICc)" is stripped only when received. Kinds 1 and 20, 2
  // and 21, and 8 and 23 read alike.
  struct Case {
    int kind, type;
    std::optional<std::string> content;
    const char* shown;
  } cases[] = {
      {0, 1, "(g.f012)", "Send you a Gif"},
      {0, 1, "(ICc)Missed call at 10:02", "Missed call at 10:02"},
      {0, 2, "(g.f012)", "You send out a Gif"},
      {0, 2, "(COt)", "You make a call"},
      {0, 2, "(COt)Call 0:42", "Call 0:42"},
      {0, 1, "(COt)", "(COt)"},           // received: kept
      {0, 2, "(ICc)x", "(ICc)x"},         // sent: kept
      {1, 1, "(Vm)5", "Send you a audio"},
      {20, 1, "(Vm)5", "Send you a audio"},
      {2, 1, "(iMG)", "Send you a Image"},
      {21, 1, "(iMG)", "Send you a Image"},
      {2, 2, "(iMG)", "(iMG)"},           // a sent picture shows its stored content
      {8, 1, "a.pdf", "Send you a File"},
      {23, 1, "clip.mp4", "Send you a File"},
      {16, 1, "http://x", "http://x"},
      {0, 1, std::nullopt, ""},           // a null content: an empty line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.value_or("(null)"));
    EXPECT_EQ(RecentCell::summary(message(c.kind, c.type, c.content)), c.shown);
  }
}

TEST(RecentCellBadge, ZeroHidesOthersShowAndTheColourSaysReadOrNot) {
  RecentCell cell(ui::TableViewCellStyle::Default, "recent");
  cell.setBadgeNumber(3);
  EXPECT_FALSE(cell.Badge().hidden());
  EXPECT_EQ(cell.Badge().text(), "3");
  // The colour is set by its own call and does not follow from the number: false gives the blue,
  // true the orange.
  cell.setBadgeReadOrUnRead(false);
  EXPECT_EQ(cell.Badge().backgroundColor(), ui::Color::rgb(0.075, 0.561, 0.804));
  cell.setBadgeReadOrUnRead(true);
  EXPECT_EQ(cell.Badge().backgroundColor(), ui::Color::rgb(1.0, 0.549, 0.184));
  cell.setBadgeNumber(0);
  EXPECT_TRUE(cell.Badge().hidden());
  // A radius of half the height rounds the ends fully.
  EXPECT_EQ(cell.Badge().cornerRadius(), cell.Badge().frame().height() / 2);
}

TEST(XDRecentRowSummary, BracketedWordsStickersAndPictures) {
  using S = XDRecentTableViewCell::Summary;
  // The summary holds the text, the sticker's image name and the picture's path, in that order; a
  // sticker or picture leaves the text empty. A file row takes its name from the attachment path,
  // "report.pdf", and not from the content "report". The location word is looked up when the test
  // runs, so the case holds in any language.
  struct Case {
    DQMsg m;
    S shown;
  } cases[] = {
      {message(0, 1, "hello"), {"hello", std::nullopt, std::nullopt}},
      {message(16, 1, "(g.f012)"), {"", "em012.gif", std::nullopt}},
      {message(24, 2, "here I am (48.85,2.35)"), {"[定位]" + ui::localizedText("Location"), std::nullopt, std::nullopt}},
      {message(2, 1, "(iMG)", "pic.jpg"), {"", std::nullopt, "pic.jpg"}},
      {message(21, 2, "(iMG)", "p2.jpg"), {"", std::nullopt, "p2.jpg"}},
      {message(23, 1, "movie.MP4", "movie.MP4"), {"[视频]", std::nullopt, std::nullopt}},
      {message(8, 1, "report", "report.pdf"), {"[文件]report.pdf", std::nullopt, std::nullopt}},
      {message(1, 1, "(Vm)3"), {"[语音消息]", std::nullopt, std::nullopt}},
      {message(20, 2, "(Vm)3"), {"[语音消息]", std::nullopt, std::nullopt}},
      // Another kind shows its own content.
      {message(4, 1, "(iPh)clip"), {"(iPh)clip", std::nullopt, std::nullopt}},
      {message(0, 1, std::nullopt), {"", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m.content.value_or("(null)"));
    EXPECT_EQ(XDRecentTableViewCell::summary(c.m), c.shown);
  }
}

TEST(XDRecentRowPicture, LargePicturesFitTwoHundredByThreeHundred) {
  using Z = XDRecentTableViewCell::Size;
  // The box is 200 by 300, and the shape decides which side limits. 400 x 300 is wider than 2/3,
  // so it scales by 200/400 to 200 x 150; 100 x 600 is narrower and scales by 300/600 to 50 x 300.
  // Smaller pictures are not enlarged, and 0 x 0 stays 0 x 0.
  struct Case {
    Z in, out;
  } cases[] = {
      {{400, 300}, {200, 150}}, {{100, 600}, {50, 300}}, {{150, 250}, {150, 250}}, {{200, 300}, {200, 300}},
      {{201, 300}, {200, 200 * 300 / 201.0}},           // 201/300 > 2/3: by the width
      {{200, 301}, {300 * 200 / 301.0, 300}},         // 200/301 < 2/3: by the height
      {{0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in.width) + "x" + std::to_string(c.in.height));
    const Z got = XDRecentTableViewCell::pictureFit(c.in);
    // Results such as 200 * 300 / 201 have no exact binary value, hence the tolerance.
    EXPECT_NEAR(got.width, c.out.width, 1e-9);
    EXPECT_NEAR(got.height, c.out.height, 1e-9);
  }
}

}  // namespace
