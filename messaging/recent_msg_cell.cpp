// The recents row and the relative age text.
#include "messaging/recent_msg_cell.h"

#include <cstdlib>
#include <filesystem>

#include "photos/image_util.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "store/db_manager.h"
#include "store/users.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

std::string counted(long long n, const char* unit) { return std::to_string(n) + " " + unit + " ago"; }

}  // namespace

std::string relativeAgeText(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const long long s = std::llabs(duration_cast<seconds>(now - date).count());
  const long long m = s / 60;
  if (s < 5) return "Just now";
  if (s < 60) return counted(s, "seconds");
  if (s < 120) return "A minute ago";
  if (m < 60) return counted(m, "minutes");
  if (m < 120) return "An hour ago";
  if (m < 1440) return counted(m / 60, "hours");
  if (m < 2880) return "Yesterday";
  if (m < 10080) return counted(m / 1440, "days");
  if (m < 20160) return "Last week";
  if (m < 44640) return counted(m / 10080, "weeks");
  if (m < 87840) return "Last month";
  if (m < 525960) return counted(m / 43200, "months");
  if (m < 1052640) return "Last year";
  return counted(m / 525600, "years");
}

DQRecentMsgCell::DQRecentMsgCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)), isUsingPad_(platform::Device::isTablet()) {
  setupUI();
}

void DQRecentMsgCell::setupUI() {
  const double W = ui::Screen::main().bounds().width();
  const bool pad = isUsingPad_;
  photo_ = std::make_shared<ui::ImageView>(pad ? ui::Rect(9, 9, 72, 72) : ui::Rect(6, 6, 45, 45));
  ui::View::Shadow shadow;
  shadow.offset = ui::Size{0, 2};
  shadow.opacity = 0.3;
  shadow.radius = 3;
  photo_->setShadow(shadow);
  nickname_ = std::make_shared<ui::Label>(pad ? ui::Rect(100, 0, 440, 45) : ui::Rect(60, 0, W - 130, 33));
  nickname_->setFont(ui::Font::boldSystemFont(pad ? 18 : 14));
  nickname_->setTextColor(ui::Color::black());
  nickname_->setAccessibilityIdentifier("recent.nickname");
  unreadLabel_ = std::make_shared<ui::Button>(ui::Rect(0, 0, 30, 30));
  unreadLabel_->setBackgroundImage(ui::Image::named("unread.png"));
  unreadLabel_->setTitleColor(ui::Color::white());
  unreadLabel_->setAccessibilityIdentifier("recent.unread");
  unreadLabel_->setHidden(true);
  time_ = std::make_shared<ui::Label>(pad ? ui::Rect(575, 7, 180, 20) : ui::Rect(W - 110, 4, 100, 20));
  time_->setFont(ui::Font::systemFont(pad ? 16 : 12));
  time_->setTextColor(ui::Color::gray());
  time_->setTextAlignment(ui::TextAlignment::Right);
  time_->setAccessibilityIdentifier("recent.time");
  content_ = std::make_shared<ui::Label>(pad ? ui::Rect(100, 38, W - 110, 43) : ui::Rect(60, 28, W - 70, 32));
  content_->setFont(ui::Font::systemFont(pad ? 17 : 13));
  content_->setTextColor(ui::Color::gray());
  content_->setNumberOfLines(1);
  content_->setLineBreakMode(ui::LineBreakMode::TruncateTail);
  content_->setAccessibilityIdentifier("recent.content");
  gifAndImg_ = std::make_shared<ui::ImageView>();
  gifAndImg_->setAccessibilityIdentifier("recent.picture");
  gifAndImg_->setHidden(true);
  for (ui::ViewPtr v : {ui::ViewPtr(photo_), ui::ViewPtr(nickname_), ui::ViewPtr(unreadLabel_), ui::ViewPtr(time_),
                        ui::ViewPtr(content_), ui::ViewPtr(gifAndImg_)})
    contentView().addSubview(v);
}

void DQRecentMsgCell::assignAnimated(DQMsg* m, bool /*animated*/) {
  if (!m) {
    content_->setText("");
    nickname_->setText("");
    photo_->setImage({});
    return;
  }
  if (!m->content) m->content = std::string();
  std::shared_ptr<ZunaUser> u = DQLock::withUsers([&] { return AllUsers::getUser(m->idx); });
  if (!u) u = DBManager::sharedService().evdbm_getZunaUser(m->idx);
  if (u && u->groupId() >= 1) {
    photo_->setImage(ui::Image::named("group_" + std::to_string(dqmsg::groupIdOf(m->idx))));
    photo_->setCornerRadius(6);
    photo_->setClipsToBounds(true);
    photo_->setBorderColor(ui::Color::lightGray());
    photo_->setBorderWidth(2);
  } else {
    photo_->setImage(ui::Image::named("photo_" + std::to_string(m->idx)));
    photo_->setBorderWidth(0);
  }
  nickname_->setText(u ? u->nickname() : std::string());
  if (m->content->starts_with(dqmsg::kLocationMarker)) m->content = ui::localizedText("Location");
  const std::string& text = *m->content;
  bool picture = false;
  if (text.starts_with(dqmsg::kPictureMarker)) {
    picture = true;
    content_->setHidden(true);
    DQImage img;
    if (m->attachPath && !m->attachPath->empty()) {
      const auto path = platform::Paths::documents() / *m->attachPath;
      std::error_code ec;
      if (std::filesystem::is_regular_file(path, ec)) img = DQImage::imageWithContentsOfFile(path);
    }
    ui::Size size{32, 32};
    if (img) {
      auto s = DQImageUtil::scaleImageSizeImg(80, img);
      size = ui::Size{s.width, s.height};
    }
    if (isUsingPad_) size = ui::Size{140, 140};
    gifAndImg_->setImage(img ? ui::Image(*m->attachPath, size) : ui::Image());
    gifAndImg_->setFrame(ui::Rect(isUsingPad_ ? 100 : 60, nickname_->frame().maxY() + 1, size.width, size.height));
  } else if (text.starts_with("(g.f")) {
    picture = true;
    content_->setHidden(true);
    const ui::Size size = isUsingPad_ ? ui::Size{120, 120} : ui::Size{70, 60};
    gifAndImg_->setImage(ui::Image("em" + text.substr(4, 3) + ".gif", size));
    gifAndImg_->setFrame(ui::Rect(isUsingPad_ ? 100 : 60, nickname_->frame().maxY() + 1, size.width, size.height));
  }
  if (picture) {
    gifAndImg_->setHidden(false);
  } else {
    content_->setHidden(false);
    content_->setText(text);
    gifAndImg_->setHidden(true);
  }
  const int unread = u ? u->unread() : 0;
  unreadLabel_->setTitle(std::to_string(unread));
  unreadLabel_->setHidden(unread == 0);
  time_->setText(m->date ? relativeAgeText(*m->date, platform::Clock::current().now()) : std::string());
}
