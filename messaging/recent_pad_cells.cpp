// The tablet's recent-conversation row and the second recents list's row.
#include "messaging/recent_pad_cells.h"

#include <filesystem>

#include "messaging/recent_msg_cell.h"
#include "photos/image_util.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/db_manager.h"
#include "store/users.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

constexpr const char* kRecentRowTag = "RecentRows";
const ui::Color kBadgeRead = ui::Color::rgb(1.0, 0.549, 0.184);
const ui::Color kBadgeUnread = ui::Color::rgb(0.075, 0.561, 0.804);

bool isKind(int32_t kind, std::initializer_list<int32_t> kinds) {
  for (int32_t k : kinds)
    if (k == kind) return true;
  return false;
}

std::shared_ptr<ZunaUser> userOf(int32_t idx, bool fromStore) {
  auto u = DQLock::withUsers([&] { return AllUsers::getUser(idx); });
  if (!u && fromStore) u = DBManager::sharedService().evdbm_getZunaUser(idx);
  return u;
}

std::string when(const DQMsg& m) {
  return m.date ? relativeAgeText(*m.date, platform::Clock::current().now()) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The tablet's row

RecentCell::RecentCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  photo_ = std::make_shared<ui::ImageView>(ui::Rect(8, 8, 44, 44));
  name_ = std::make_shared<ui::Label>(ui::Rect(60, 6, 170, 22));
  name_->setAccessibilityIdentifier("recentPad.name");
  message_ = std::make_shared<ui::Label>(ui::Rect(60, 30, 230, 22));
  message_->setNumberOfLines(1);
  message_->setAccessibilityIdentifier("recentPad.message");
  date_ = std::make_shared<ui::Label>(ui::Rect(230, 6, 82, 18));
  date_->setAccessibilityIdentifier("recentPad.date");
  badge_ = std::make_shared<ui::Label>(ui::Rect(40, 4, 20, 20));
  badge_->setCornerRadius(10);
  badge_->setTextAlignment(ui::TextAlignment::Center);
  badge_->setAccessibilityIdentifier("recentPad.badge");
  badge_->setHidden(true);
  for (ui::ViewPtr v : {ui::ViewPtr(photo_), ui::ViewPtr(name_), ui::ViewPtr(message_), ui::ViewPtr(date_), ui::ViewPtr(badge_)})
    contentView().addSubview(v);
  setBackgroundColor(ui::Color::rgb(0.922, 0.941, 0.945));
  auto line = std::make_shared<ui::View>(ui::Rect(0, 59, 320, 1));
  line->setBackgroundColor(ui::Color::rgb(0.863, 0.878, 0.886));
  contentView().addSubview(line);
}

void RecentCell::fill(const DQMsg& m) {
  const auto u = userOf(m.idx, false);
  const bool group = u && u->groupId() >= 1;
  name_->setText(u ? u->nickname() : std::string());
  photo_->setImage(ui::Image::named((group ? "group_" : "photo_") + std::to_string(m.idx)));
  message_->setText(summary(m));
  const int unread = u ? u->unread() : 0;
  setBadgeNumber(unread);
  if (unread > 0) setBadgeReadOrUnRead(false);
  date_->setText(when(m));
}

std::string RecentCell::summary(const DQMsg& m) {
  const std::string content = m.content.value_or("");
  if (m.attachment == 0 && m.type == 1) {
    if (content.starts_with("(g.f")) return "Send you a Gif";
    if (content.starts_with("(ICc)")) return content.substr(5);
  }
  if (m.attachment == 0 && m.type == 2) {
    if (content.starts_with("(g.f")) return "You send out a Gif";
    if (content == "(COt)") return "You make a call";
    if (content.starts_with("(COt)")) return content.substr(5);
  }
  if (m.type == 1) {
    if (isKind(m.attachment, {1, 20})) return "Send you a audio";
    if (isKind(m.attachment, {2, 21})) return "Send you a Image";
    if (isKind(m.attachment, {8, 23})) return "Send you a File";
  }
  return content;
}

void RecentCell::setBadgeNumber(int n) {
  badge_->setHidden(n == 0);
  if (n != 0) badge_->setText(std::to_string(n));
}

void RecentCell::setBadgeReadOrUnRead(bool read) { badge_->setBackgroundColor(read ? kBadgeRead : kBadgeUnread); }

// ---------------------------------------------------------------------------------------------
// The second list's row

XDRecentTableViewCell::Size XDRecentTableViewCell::pictureFit(Size p) {
  if (p.width <= 0 || p.height <= 0) return {};
  if (p.width <= 200 && p.height <= 300) return p;
  if (p.width / p.height > 2.0 / 3.0) return {200, 200 * p.height / p.width};
  return {300 * p.width / p.height, 300};
}

XDRecentTableViewCell::Summary XDRecentTableViewCell::summary(const DQMsg& m) {
  const std::string content = m.content.value_or("");
  Summary s;
  if (isKind(m.attachment, {0, 16, 24})) {
    if (content.starts_with("(g.f")) {
      s.sticker = "em" + (content.size() > 4 ? content.substr(4, 3) : std::string()) + ".gif";
    } else if (content.starts_with("here I am (")) {
      s.text = "[定位]" + ui::localizedText("Location");
    } else {
      s.text = content;
    }
  } else if (isKind(m.attachment, {2, 21})) {
    s.picture = m.attachPath.value_or("");
  } else if (isKind(m.attachment, {8, 23})) {
    s.text = content.ends_with(".mp4") || content.ends_with(".MP4") ? "[视频]" : "[文件]" + m.attachPath.value_or("");
  } else if (isKind(m.attachment, {1, 20})) {
    s.text = "[语音消息]";
  } else {
    // Another kind shows its own content (never what the reused row showed before).
    ZLOGI(kRecentRowTag) << "我也不知道是什么类型的文件 需要重新归类";
    s.text = content;
  }
  return s;
}

XDRecentTableViewCell::XDRecentTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  icon_ = std::make_shared<ui::ImageView>(ui::Rect(5, 5, 45, 45));
  unread_ = std::make_shared<ui::Button>(ui::Rect(0, 0, 20, 20));
  unread_->setBackgroundImage(ui::Image::named("unread.png"));
  unread_->setTitleColor(ui::Color::white());
  unread_->setAccessibilityIdentifier("recentRow.unread");
  container_ = std::make_shared<ui::View>();
  name_ = std::make_shared<ui::Label>();
  name_->setFont(ui::Font::systemFont(14));
  time_ = std::make_shared<ui::Label>();
  time_->setFont(ui::Font::systemFont(12));
  time_->setTextColor(ui::Color::gray());
  time_->setTextAlignment(ui::TextAlignment::Right);
  time_->setNumberOfLines(0);
  word_ = std::make_shared<ui::Label>();
  word_->setFont(ui::Font::systemFont(13));
  word_->setTextColor(ui::Color::gray());
  word_->setNumberOfLines(1);
  word_->setAccessibilityIdentifier("recentRow.word");
  picture_ = std::make_shared<ui::ImageView>();
  picture_->setCornerRadius(5);
  picture_->setClipsToBounds(true);
  picture_->setAccessibilityIdentifier("recentRow.picture");
  for (ui::ViewPtr v : {ui::ViewPtr(name_), ui::ViewPtr(time_), ui::ViewPtr(word_), ui::ViewPtr(picture_)})
    container_->addSubview(v);
  for (ui::ViewPtr v : {ui::ViewPtr(icon_), ui::ViewPtr(unread_), container_}) contentView().addSubview(v);
}

void XDRecentTableViewCell::setMsgModel(const DQMsg& m) {
  const auto u = userOf(m.idx, true);
  const bool group = u && u->groupId() >= 1;
  icon_->setImage(ui::Image::named((group ? "group_" : "photo_") + std::to_string(m.idx)));
  icon_->setCornerRadius(group ? 6 : 0);
  icon_->setClipsToBounds(group);
  icon_->setBorderColor(ui::Color::lightGray());
  icon_->setBorderWidth(group ? 2 : 0);
  name_->setText(u ? u->nickname() : std::string());
  time_->setText(when(m));
  const int unread = u ? u->unread() : 0;
  unread_->setTitle(std::to_string(unread));
  unread_->setHidden(unread == 0);
  // Layout: the icon, then the container 5 right of it up to 10 from the right edge.
  const double W = ui::Screen::main().bounds().width();
  const double left = 5 + 45 + 5;
  const double containerWidth = W - left - 10;
  name_->setFrame(ui::Rect(0, 0, W - 80, 33));
  time_->setFrame(ui::Rect(containerWidth - 80, 0, 80, 20));
  const Summary s = summary(m);
  double bottom;
  if (s.picture || s.sticker) {
    word_->setText("");
    word_->setHidden(true);
    Size size{80, 110};
    if (s.picture) {
      size = {};
      const auto path = platform::Paths::documents() / *s.picture;
      std::error_code ec;
      if (!s.picture->empty() && std::filesystem::is_regular_file(path, ec)) {
        if (DQImage img = DQImage::imageWithContentsOfFile(path)) size = pictureFit({img.size().width, img.size().height});
      }
    }
    picture_->setImage(ui::Image(s.sticker ? *s.sticker : *s.picture, ui::Size{size.width, size.height}));
    picture_->setFrame(ui::Rect(0, 33, size.width, size.height));
    picture_->setHidden(false);
    bottom = 33 + size.height + 5;
  } else {
    word_->setText(s.text);
    word_->setHidden(false);
    word_->setFrame(ui::Rect(0, 33, W - 65, 16));
    picture_->setHidden(true);
    bottom = 33 + 16 + 5;
  }
  container_->setFrame(ui::Rect(left, 0, containerWidth, bottom));
  rowHeight_ = std::max(55.0, bottom);
}
