// The post view's texts, heights and like state on the manual clock, the comments page's rows
// (newest first, delete only on one's own) and the composer's count, layout and return key.
#include <gtest/gtest.h>

#include <set>

#include "groups/timeline_composer.h"
#include "groups/xh_album_rich_text_view.h"
#include "groups/xh_comment_view_controller.h"
#include "service/tests/service_test_support.h"
#include "ui/date_formatter.h"
#include "groups/tests/shown_navigation.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/text_metrics.h"
#include "ui/window.h"

namespace {

using namespace std::chrono;
using Date = system_clock::time_point;

// 2026-06-15 14:00:00 UTC.
const Date kNow = Date(seconds(1781532000));

class TimelineViewsTest : public service_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ui::DateFormatter::setDefaultTimeZone("UTC");
    clock->setWall(kNow);
    Preference::writeIntWithVal("myIDX", 1001);
    Preference::writeStringWithVal("myNickname", "Ana");
    shown = std::make_unique<ShownNavigation>();
    nav = shown->nav;
  }
  void TearDown() override {
    shown.reset();
    GRAlertView::ReleaseAlert();
    ui::DateFormatter::setDefaultTimeZone("");
    ServiceTest::TearDown();
  }
  std::unique_ptr<ShownNavigation> shown;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

TEST_F(TimelineViewsTest, TimeTextsOnTheOwnAndOtherTimelines) {
  struct Case {
    const char* what;
    Date stamp;
    std::string own;
    std::string other;
  } cases[] = {
      {"2 h 30 ago", kNow - minutes(150), "3 hours ago", ui::localizedText("Today")},
      {"a few seconds ago", kNow - seconds(5), "1 hours ago", ui::localizedText("Today")},
      {"20 minutes ahead", kNow + minutes(20), "40 minutes ago", ui::localizedText("Today")},
      {"10 minutes ahead", kNow + minutes(10), "50 minutes ago", ui::localizedText("Today")},
      {"30 hours ago", kNow - hours(30), "Yesterday 08:00", "14" + ui::localizedText("Jun")},
      {"5 May", Date(seconds(1777982400)) /* 2026-05-05 12:00 */, "05-05 12:00", "05" + ui::localizedText("May")},
      {"last year", Date(seconds(1766145600)) /* 2025-12-19 12:00 */, "2025-12-19 12:00", "19" + ui::localizedText("Dec")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(XHAlbumRichTextView::created_at(c.stamp), c.own);
    EXPECT_EQ(XHAlbumRichTextView::createdBig_at(c.stamp), c.other);
  }
}

TEST_F(TimelineViewsTest, HeightsOfTextAndPhotoGrid) {
  struct Case {
    size_t photos;
    double grid;
  } cases[] = {{0, -5}, {1, 60}, {3, 60}, {4, 125}, {9, 190}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.photos);
    EXPECT_EQ(XHAlbumRichTextView::getSharePhotoCollectionViewHeightWithPhotos(std::vector<std::string>(c.photos, "u")), c.grid);
  }
  EXPECT_EQ(XHAlbumRichTextView::getRichTextHeightWithText(""), 0);
  // One line of 13-point text is 1.2 × 13 high; a text of two lines adds the line spacing once.
  EXPECT_DOUBLE_EQ(XHAlbumRichTextView::getRichTextHeightWithText("Sunset"), 15.6);
  const double width = 375 - 85;
  std::string twoLines = "x";
  while (ui::TextMetrics::layoutText(twoLines, 13, width).lines.size() < 2) twoLines += " x";
  EXPECT_DOUBLE_EQ(XHAlbumRichTextView::getRichTextHeightWithText(twoLines), 2 * 15.6 + 4);
  XHAlbum album;
  album.albumShareContent = "Sunset";
  album.albumSharePhotos.assign(4, "u");
  EXPECT_DOUBLE_EQ(XHAlbumRichTextView::calculateRichTextHeightWithAlbum(album), 15.6 + 52 + 5 + 125 + 4 + 35 + 35);
}

TEST_F(TimelineViewsTest, LikeStateDeleteButtonAndCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> likes;
    int32_t writer;
    std::string picture;
    bool deletable;
  } cases[] = {
      {"liked by the user", {"5", "1001"}, 1001, "zanC@2x", true},
      {"leading zeros are another text", {"01001"}, 77, "zan@2x", false},
      {"not liked", {"5"}, 77, "zan@2x", false},
  };
  auto view = std::make_shared<XHAlbumRichTextView>(ui::Rect(0, 0, 375, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto album = std::make_shared<XHAlbum>();
    album->postid = 9;
    album->userid = c.writer;
    album->albumShareLikes.emplace(c.likes.begin(), c.likes.end());
    album->likeCount = static_cast<int32_t>(c.likes.size());
    album->albumShareComments = TimelineTexts{"a", "b", "c"};
    view->setDisplayAlbum(album);
    EXPECT_EQ(view->favorImage, c.picture);
    EXPECT_EQ(view->deleteBtn->isHidden(), !c.deletable);
    EXPECT_EQ(view->commentLabel->text(), ui::localizedFormat("comment", "3"));
    EXPECT_EQ(view->favorLabel->text(), ui::localizedFormat("like", std::to_string(c.likes.size())));
  }
}

TEST_F(TimelineViewsTest, CommentsShowNewestFirstWithDeleteOnlyOnOnesOwn) {
  auto page = std::make_shared<XHCommentViewController>();
  page->postID = 12;
  // Raw comments in post order: users 5, 1001, 5, 1001, ... (ids 1..30).
  for (int i = 1; i <= 30; ++i) {
    const std::string who = i % 2 ? "5" : "1001";
    page->commentArray.push_back(std::to_string(i) + "<F>12<F>" + who + "<F>" + (i % 2 ? "Bob" : "Ana") +
                                 "<F>0<F>c" + std::to_string(i) + "<F>1700000000<F>0");
  }
  page->commentArray.push_back("");
  nav->pushViewController(page, false);
  driver.settle();
  ASSERT_EQ(page->commentsOnPost->size(), 30u);
  auto& table = *page->tableView;
  EXPECT_EQ(table.numberOfRowsInSection(0), 30);
  // Scrolling through hands cells out again for other rows: each shown row holds the comment of
  // record (count - 1 - row), newest on top, with a delete button exactly on the user's own.
  auto first = std::dynamic_pointer_cast<XHCommentTableViewCell>(table.cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->commentLabel->text(), "  Ana :  c30");
  std::set<std::string> seen;
  std::set<const void*> cells;
  for (double y = 0; y < table.contentSize().height; y += 97) {
    table.setContentOffset(ui::Point{0, y});
    driver.settle();
    for (const auto& c : table.visibleCells()) {
      auto cell = std::dynamic_pointer_cast<XHCommentTableViewCell>(c);
      ASSERT_TRUE(cell && cell->deleteBtn);
      const std::string text = cell->commentLabel->text();
      seen.insert(text);
      cells.insert(cell.get());
      EXPECT_EQ(cell->deleteBtn->isHidden(), text.find("Bob") != std::string::npos) << text;
    }
  }
  EXPECT_EQ(seen.size(), 30u);
  EXPECT_LT(cells.size(), 30u);  // cells were reused
  // An empty text sends nothing; spaces are sent (the send clears the line at once).
  ASSERT_TRUE(driver.type("commentText", ""));
  page->sendButtonAction();
  EXPECT_EQ(page->textField->text(), "");
  ASSERT_TRUE(driver.type("commentText", "   "));
  page->sendButtonAction();
  EXPECT_EQ(page->textField->text(), "");
}

TEST_F(TimelineViewsTest, TheComposerCountsCharactersFollowsTheKeyboardAndEndsOnReturn) {
  auto composer = std::make_shared<RRSendMessageViewController>();
  nav->pushViewController(composer, false);
  driver.settle();
  // The text view takes the keyboard at once; on a 375 x 667 phone the text view grows to a third
  // of the screen (222.33), the add-photo button and the count sit under it and the grid below
  // them, 667 - 222.33 - 25 - 64 - 2 - 5 high.
  ASSERT_TRUE(composer->textView->isFirstResponder());
  struct Frame {
    const char* what;
    ui::Rect frame;
    double x, y, w, h;
  } frames[] = {
      {"text", composer->textView->frame(), 5, 5, 365, 222.333},
      {"addPhoto", composer->buttonAddPhoto->frame(), 10, 227.333, 25, 25},
      {"count", composer->numberLine->frame(), 335, 227.333, 25, 25},
      {"grid", composer->photosCollection->frame(), 0, 254.333, 375, 348.667},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(f.what);
    EXPECT_NEAR(f.frame.x(), f.x, 0.001);
    EXPECT_NEAR(f.frame.y(), f.y, 0.001);
    EXPECT_NEAR(f.frame.width(), f.w, 0.001);
    EXPECT_NEAR(f.frame.height(), f.h, 0.001);
  }
  // The count is in characters, not bytes; a character beyond U+FFFF counts two, as the
  // platform's text length does.
  EXPECT_EQ(composer->numberLine->text(), "0");
  struct Step {
    std::string typed;
    std::string count;  // the UTF-8 bytes so far in brackets
  } steps[] = {
      {"Sunset", "6"},  // [6]
      {" é", "8"},      // [9]
      {"日本", "10"},   // [15]
      {"😀", "12"},     // [19]
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.count);
    ASSERT_TRUE(driver.type("postText", s.typed));
    EXPECT_EQ(composer->numberLine->text(), s.count);
  }
  ASSERT_TRUE(composer->textView->deleteBackward());
  EXPECT_EQ(composer->numberLine->text(), "10");
  // Return ends the editing and is not written.
  ASSERT_TRUE(driver.pressReturn("postText"));
  EXPECT_FALSE(composer->textView->isFirstResponder());
  EXPECT_EQ(composer->textView->text(), "Sunset é日本");
  EXPECT_EQ(composer->numberLine->text(), "10");
}

}  // namespace
