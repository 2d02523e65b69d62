// One timeline post.
#include "groups/xh_album_rich_text_view.h"

#include <cmath>

#include "groups/timeline_requests.h"
#include "groups/xh_album_table_view_controller.h"
#include "groups/xh_comment_view_controller.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "settings/widgets/day_checks.h"
#include "settings/widgets/photo_browser_page.h"
#include "store/preference.h"
#include "ui/date_formatter.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "ui/text_metrics.h"

namespace {

constexpr const char* kPostViewTag = "XHAlbumRichTextView";
constexpr double kTextFont = 13, kLineSpacing = 4;

double screenWidth() { return ui::Screen::main().bounds().width(); }

std::string formatted(const char* pattern, std::chrono::system_clock::time_point d) {
  ui::DateFormatter f(pattern);
  f.setLocaleIdentifier("zh");
  return f.stringFromDate(d);
}

// Accessibility identifier of a button, unique per post: "like" and 42 give "like-42".
std::string id(const char* what, int32_t post) { return std::string(what) + "-" + std::to_string(post); }

}  // namespace

// The subviews are created without frames; layoutSubviews places them once an album is set. The
// delete button starts hidden and is shown by setDisplayAlbum for the user's own posts.
XHAlbumRichTextView::XHAlbumRichTextView(ui::Rect frame) : ui::View(frame) {
  avatarImageView = std::make_shared<ui::ImageView>(ui::Image::named("avatar@2x.png"));
  userNameLabel = std::make_shared<ui::Label>();
  userNameLabel->setTextColor(ui::Color::rgb(0.294, 0.595, 1));
  richTextView = std::make_shared<ui::Label>();
  richTextView->setFont(ui::Font::systemFont(kTextFont));
  richTextView->setNumberOfLines(0);
  sharePhotoCollectionView = std::make_shared<ui::View>();
  timestampLabel = std::make_shared<ui::Label>();
  monthLabel = std::make_shared<ui::Label>();
  monthLabel->setFont(ui::Font::systemFont(12));
  commentButton = std::make_shared<ui::Button>();
  commentButton->setImage(ui::Image::named("fw_r2_c2@2x"));
  favorButton = std::make_shared<ui::Button>();
  favorLabel = std::make_shared<ui::Label>();
  commentLabel = std::make_shared<ui::Label>();
  for (auto& l : {favorLabel, commentLabel}) {
    l->setFont(ui::Font::systemFont(14));
    l->setTextColor(ui::Color::gray());
  }
  deleteBtn = std::make_shared<ui::Button>();
  deleteBtn->setImage(ui::Image::named("deleteB.jpg"));
  deleteBtn->setHidden(true);
  // Handlers keep a share of this flag beside the raw |this|. The flag can be read even when the
  // view is gone, and a false one drops the tap before any member is touched.
  auto alive = alive_;
  auto guarded = [this, alive](void (XHAlbumRichTextView::*action)()) {
    return [this, alive, action](ui::Control&) {
      if (*alive) (this->*action)();
    };
  };
  commentButton->addTarget(ui::ControlEvent::TouchUpInside, guarded(&XHAlbumRichTextView::commentAction));
  favorButton->addTarget(ui::ControlEvent::TouchUpInside, guarded(&XHAlbumRichTextView::favorButtonAction));
  deleteBtn->addTarget(ui::ControlEvent::TouchUpInside, guarded(&XHAlbumRichTextView::deleteShuoShuo));
  for (const auto& v : std::vector<ui::ViewPtr>{avatarImageView, userNameLabel, richTextView, sharePhotoCollectionView,
                                                timestampLabel, monthLabel, commentButton, favorButton, favorLabel,
                                                commentLabel, deleteBtn})
    addSubview(v);
}

// Measures with the font and width that richTextView gets in layoutSubviews: the screen less 70 on
// the left and 15 on the right. If one changes, change the other, or text is cut off. The spacing
// counts only between lines, so three lines add 2 * 4 = 8.
double XHAlbumRichTextView::getRichTextHeightWithText(std::string_view text) {
  if (text.empty()) return 0;
  auto layout = ui::TextMetrics::layoutText(text, kTextFont, screenWidth() - 85);
  if (layout.lines.empty()) return 0;
  return layout.size.height + kLineSpacing * static_cast<double>(layout.lines.size() - 1);
}

// Three pictures of 60 share a row, with 5 between rows: four pictures need two rows, 2 * 65 - 5 =
// 125. No pictures give -5, which cancels the gap of 5 that the layout leaves above the grid.
double XHAlbumRichTextView::photoGridHeight(size_t photos) {
  const double rows = std::ceil(static_cast<double>(photos) / 3.0);
  return rows * 65 - 5;
}

// Works from the album alone, so a row's height is known before any view is laid out. The fixed
// parts add up to 131, against 111 on a phone and 116 on a tablet in layoutSubviews. Change the
// offsets in both places together, or rows may overlap.
double XHAlbumRichTextView::calculateRichTextHeightWithAlbum(const XHAlbum& album) {
  return getRichTextHeightWithText(album.albumShareContent) + 52 + 5 +
         getSharePhotoCollectionViewHeightWithPhotos(album.albumSharePhotos) + 4 + 35 + 35;
}

std::string XHAlbumRichTextView::created_at(Date date) {
  // The year is checked before the day, so on 1 January a post from 31 December gets its full date
  // and not "Yesterday".
  if (!NSDateDayChecks::isThisYear(date)) return formatted("yyyy-MM-dd HH:mm", date);
  if (NSDateDayChecks::isToday(date)) {
    auto delta = NSDateDayChecks::deltaWithNow(date);
    long hours = delta.hours;
    long minutes = delta.minutes;
    if (minutes >= 0) ++hours;
    if (hours >= 1) return std::to_string(hours) + " hours ago";
    return std::to_string(minutes + 60) + " minutes ago";
  }
  if (NSDateDayChecks::isYesterday(date)) return "Yesterday " + formatted("HH:mm", date);
  return formatted("MM-dd HH:mm", date);
}

// The day comes first and has two digits because layoutSubviews cuts the stamp after two
// characters. 7 July is formatted as "0707" and becomes "07" followed by the localized "Jul".
std::string XHAlbumRichTextView::createdBig_at(Date date) {
  if (NSDateDayChecks::isToday(date)) return ui::localizedText("Today");
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string ddMM = formatted("ddMM", date);
  const int month = std::atoi(ddMM.substr(2).c_str());
  // Keeps the index into kMonths within 0 to 11; atoi gives 0 for text that is no number, which
  // ends here too and returns the raw stamp.
  if (ddMM.size() < 4 || month < 1 || month > 12) return ddMM;
  return ddMM.substr(0, 2) + ui::localizedText(kMonths[month - 1]);
}

// Fills the view from |album| and may be called again for another post. Only a weak reference is
// kept, so the caller must hold the album for as long as taps and layout should work with it. A
// null album leaves the view as it was.
void XHAlbumRichTextView::setDisplayAlbum(const XHAlbumPtr& album) {
  if (!album) return;
  displayAlbum_ = album;
  userNameLabel->setText(std::string(album->userName));
  avatarImageView->setImage(ui::Image::named(XHAlbum::photoName(album->userImageIdx)));
  if (!album->albumShareContent.empty()) richTextView->setText(std::string(album->albumShareContent));
  // Remembered in a member so that layoutSubviews lays out the same kind of stamp that is written
  // here, even if the setting changes in between.
  mySpace_ = Preference::readBool("mySpace");
  const std::string stamp = mySpace_ ? created_at(album->timestamp) : createdBig_at(album->timestamp);
  timestampLabel->setText(stamp);
  photoViews.clear();
  // Iterates over a copy, because removing a view changes the subviews list being walked.
  for (auto& v : std::vector<ui::ViewPtr>(sharePhotoCollectionView->subviews())) v->removeFromSuperview();
  for (size_t i = 0; i < album->albumSharePhotos.size(); ++i) {
    auto photo = std::make_shared<DQWebImageView>();
    photo->setAccessibilityIdentifier("photo-" + std::to_string(album->postid) + "-" + std::to_string(i));
    photo->setUrl(std::string(album->albumSharePhotos[i]));
    photo->setUserInteractionEnabled(true);
    auto alive = alive_;
    // The index captured here is the photo's place in photoViews, which was cleared above and is
    // filled in album order; showImageViewerAtIndexPath relies on that.
    auto tap = std::make_shared<ui::TapGestureRecognizer>([this, alive, i](ui::GestureRecognizer&) {
      if (*alive) showImageViewerAtIndexPath(i);
    });
    photo->addGestureRecognizer(tap);
    sharePhotoCollectionView->addSubview(photo);
    photoViews.push_back(photo);
    photo->getImageIfNeed();
  }
  // The comment and like lists may be null, which counts as no comments and no own like.
  const size_t comments = album->albumShareComments ? album->albumShareComments->size() : 0;
  commentLabel->setText(ui::localizedFormat("comment", std::to_string(comments)));
  favorLabel->setText(ui::localizedFormat("like", std::to_string(album->likeCount)));
  postID = album->postid;
  currentIDX = album->userid;
  const int64_t own = Preference::readInt("myIDX");
  // Only the author sees the delete button.
  deleteBtn->setHidden(album->userid != own);
  // The likes hold user ids as text, so the own id is turned into text once and compared as such.
  const std::string ownText = std::to_string(own);
  bool liked = false;
  if (album->albumShareLikes)
    for (const auto& l : *album->albumShareLikes) liked = liked || std::string_view(l) == ownText;
  // The picture's name is also the record of whether the user likes the post: favorButtonAction
  // reads it to choose between like and unlike.
  favorImage = liked ? "zanC@2x" : "zan@2x";
  favorButton->setImage(ui::Image::named(favorImage));
  favorButton->setAccessibilityIdentifier(id("like", postID));
  commentButton->setAccessibilityIdentifier(id("comment", postID));
  deleteBtn->setAccessibilityIdentifier(id("delete", postID));
  setNeedsLayout();
}

void XHAlbumRichTextView::layoutSubviews() {
  const double sw = screenWidth();
  const bool pad = platform::Device::isTablet();
  // When the album is gone, the heights are worked out as for a post with no text and no photos.
  auto album = displayAlbum_.lock();
  const std::string_view text = album ? std::string_view(album->albumShareContent) : std::string_view();
  const size_t photos = album ? album->albumSharePhotos.size() : 0;
  avatarImageView->setFrame(ui::Rect(15, 15, 40, 40));
  userNameLabel->setFrame(ui::Rect(70, 15, sw - 85, 18));
  const double textHeight = getRichTextHeightWithText(text);
  richTextView->setFrame(ui::Rect(70, 37, sw - 85, textHeight));
  const double gridHeight = photoGridHeight(photos);
  sharePhotoCollectionView->setFrame(ui::Rect(70, 37 + textHeight + 5, 200, gridHeight));
  // Fills the grid row by row: photo 4 goes to column 1, row 1, at (65, 65).
  for (size_t i = 0; i < photoViews.size(); ++i)
    photoViews[i]->setFrame(ui::Rect(static_cast<double>(i % 3) * 65, static_cast<double>(i / 3) * 65, 60, 60));
  // Top of the button row, the sum of everything above it. Text 20 high and two photos give 37 +
  // 20 + 5 + 60 + 4 = 126.
  const double by = 37 + textHeight + 5 + gridHeight + 4;
  const double bx = pad ? 650 : sw - 55;
  commentButton->setFrame(ui::Rect(bx, by, 35, pad ? 35 : 30));
  const auto cf = commentButton->frame();
  // The half widths cancel out, so the like button starts 65 to the left of the comment button: on
  // a phone 360 wide, at 240 beside 305.
  favorButton->setFrame(ui::Rect(cf.x() + cf.width() / 2 - 65 - cf.width() / 2, by, 35, cf.height()));
  if (mySpace_) {
    timestampLabel->setFrame(ui::Rect(70, by, frame().width() - 120, cf.height()));
    timestampLabel->setFont(ui::Font::systemFont(11));
    timestampLabel->setTextColor(ui::Color::gray());
    monthLabel->setHidden(true);
  } else {
    // The day stamp: the day in bold 26 and the month in 12 beside it; "Today" alone in bold 18.
    const std::string stamp = timestampLabel->text();
    timestampLabel->setTextColor(ui::Color::black());
    const bool today = stamp == ui::localizedText("Today") || stamp == "今天";
    if (today || stamp.size() <= 2) {
      timestampLabel->setFont(ui::Font::boldSystemFont(stamp == "Today" ? 18 : 26));
      monthLabel->setHidden(true);
    } else {
      // The stamp from createdBig_at starts with the two-digit day, so "07Jul" splits into "07"
      // and "Jul".
      monthLabel->setText(stamp.substr(2));
      timestampLabel->setText(stamp.substr(0, 2));
      timestampLabel->setFont(ui::Font::boldSystemFont(26));
      monthLabel->setHidden(false);
      monthLabel->setFrame(ui::Rect(38, 75, 30, 60));
    }
    timestampLabel->setFrame(ui::Rect(5, 75, 60, 60));
  }
  auto f = frame();
  // The view sets its own height from its content and keeps its origin and width. The height ends
  // at the bottom of the button row: 126 + 30 = 156 for the example above on a phone.
  setFrame(ui::Rect(f.x(), f.y(), f.width(), by + cf.height()));
  favorLabel->setFrame(ui::Rect(70, by + cf.height(), 80, 35));
  commentLabel->setFrame(ui::Rect(150, by + cf.height(), 80, 35));
  deleteBtn->setFrame(ui::Rect(bx, 5, 35, 35));
}

// Nothing changes in this view when the server accepts; the notification makes the open timeline
// pages read again, and they bring the new state. The callbacks do not capture the view, so a
// reply may arrive after it is gone. |what| is kept as a bare pointer until then, so pass a string
// literal.
void XHAlbumRichTextView::sendPostChange(const std::string& script, const char* what) {
  const std::string own = std::to_string(Preference::readInt("myIDX"));
  timeline::post(
      timeline::apiUrl(script), {{"id", own}, {"postid", std::to_string(postID)}},
      [](const std::string&) { platform::NotificationCenter::defaultCenter().post(timeline::kRequest); },
      [what](const HttpError& e) { ZLOGE(kPostViewTag) << what << " failed: " << e.message; });
}

// An unlike changes the picture at once, without waiting for the reply. A like leaves it alone
// until the pages have read again and setDisplayAlbum finds the own id among the likes.
void XHAlbumRichTextView::favorButtonAction() {
  auto album = displayAlbum_.lock();
  if (!album) return;
  if (favorImage == "zanC@2x") {
    sendPostChange("timelinedislikeit.php", "unlike");
    favorImage = "zan@2x";
    favorButton->setImage(ui::Image::named(favorImage));
  } else {
    sendPostChange("timelinelikeit.php", "like");
  }
}

void XHAlbumRichTextView::deleteShuoShuo() {
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  auto alive = alive_;
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      "", ui::localizedText("areyousure"),
      [this, alive](GRAlertView&, int button) {
        // Button 0 is "No" and button 1 is "Yes", the first of the other titles. The alert can
        // still be open when this view is gone, hence the flag.
        if (*alive && button == 1) deleteButtonAction();
      },
      ui::localizedText("No"), {ui::localizedText("Yes")});
  alert->setStyle(3);
  alert->show();
}

// The post stays on screen until the timeline has been read again.
void XHAlbumRichTextView::deleteButtonAction() { sendPostChange("timelineremove.php", "delete"); }

// Opens the comment page with the author, the post and the comments loaded so far. The page fills
// its own array from the album's list, and a null list leaves that array as it was.
void XHAlbumRichTextView::commentAction() {
  auto album = displayAlbum_.lock();
  auto* nav = XHAlbumTableViewController::getNavController();
  if (!album || !nav) return;
  auto page = std::make_shared<XHCommentViewController>();
  page->currentID = currentIDX;
  page->postID = postID;
  if (album->albumShareComments) page->commentArray.assign(album->albumShareComments->begin(), album->albumShareComments->end());
  nav->pushViewController(page, false);
}

// Opens the browser on the tapped photo. Photos that have not arrived are left out, so positions
// shift: with photo 1 of 0 to 3 missing, a tap on photo 3 starts at position 2 of three files. A
// tap on a missing photo starts at the first file.
void XHAlbumRichTextView::showImageViewerAtIndexPath(size_t index) {
  std::vector<std::filesystem::path> files;
  size_t start = 0;
  for (size_t i = 0; i < photoViews.size(); ++i) {
    // Only the pictures that arrived: each is shown from the web image cache.
    auto name = DQWebImageView::cacheName(photoViews[i]->url());
    if (!name || photoViews[i]->picture().empty()) continue;
    if (i == index) start = files.size();
    files.push_back(DQWebImageView::cacheFolder() / *name);
  }
  auto* nav = XHAlbumTableViewController::getNavController();
  // With no picture loaded yet there is nothing to browse, and the tap does nothing.
  if (files.empty() || !nav) return;
  auto browser = std::make_shared<PhotoListBrowser>(files);
  browser->setCurrentPhotoIndex(start);
  nav->pushViewController(browser, true);
}
