// The contact lists' cells.
#include "contacts/contact_cells.h"

#include "contacts/friend_status.h"
#include "platform/device.h"
#include "store/preference.h"
#include "ui/window.h"

namespace {

double screenWidth() { return ui::Screen::main().bounds().width(); }

}  // namespace

DQUserViewCell::DQUserViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)), pad_(platform::Device::isTablet()) {
  const double W = screenWidth();
  background_ = std::make_shared<ui::View>(ui::Rect(0, 0, W, pad_ ? 90 : 60));
  background_->setBackgroundColor(ui::Color::white());
  photo_ = std::make_shared<ui::ImageView>(pad_ ? ui::Rect(9, 9, 72, 72) : ui::Rect(5, 5, 50, 50));
  // Has no frame yet: assignAnimated sets it for each user, as the width on a phone depends on the
  // mood.
  nickname_ = std::make_shared<ui::Label>();
  nickname_->setFont(ui::Font::systemFont(pad_ ? 20 : 15));
  nickname_->setTextColor(ui::Color::rgb(0.2, 0.2, 0.2));
  nickname_->setNumberOfLines(2);
  nickname_->setAccessibilityIdentifier("friend.nickname");
  // On a phone the mood ends 15 points from the right edge (W - 125 + 110), so on a 320-point
  // screen it spans 195 to 305. The tablet position is fixed.
  mood_ = std::make_shared<ui::Label>(pad_ ? ui::Rect(470, 0, 280, 90) : ui::Rect(W - 125, 0, 110, 60));
  mood_->setFont(ui::Font::systemFont(pad_ ? 16 : 12));
  mood_->setTextColor(ui::Color::lightGray());
  mood_->setNumberOfLines(pad_ ? 3 : 2);
  mood_->setTextAlignment(ui::TextAlignment::Right);
  mood_->setLineBreakMode(ui::LineBreakMode::TruncateTail);
  mood_->setAccessibilityIdentifier("friend.mood");
  dot_ = std::make_shared<ui::ImageView>(ui::Rect(68, 25, 10, 10));
  dot_->setImage(ui::Image::named("dot_green"));
  dot_->setAccessibilityIdentifier("friend.online");
  dot_->setHidden(true);
  // The status word, under the nickname.
  status_ = std::make_shared<ui::Label>(pad_ ? ui::Rect(100, 62, 360, 20) : ui::Rect(80, 42, 135, 15));
  status_->setFont(ui::Font::systemFont(pad_ ? 14 : 10));
  status_->setTextColor(ui::Color::gray());
  status_->setAccessibilityIdentifier("friend.status");
  badge_ = std::make_shared<ui::Button>(ui::Rect(0, 0, 30, 30));
  badge_->setBackgroundImage(ui::Image::named("unread.png"));
  badge_->setTitleColor(ui::Color::white());
  badge_->setAccessibilityIdentifier("friend.badge");
  badge_->setHidden(true);
  security_ = std::make_shared<ui::Button>(ui::Rect(0, 30, 19, 25));
  security_->setBackgroundImage(ui::Image::named("securityIcon.png"));
  security_->setAccessibilityIdentifier("friend.security");
  security_->setHidden(true);
  // Adding order is drawing order: the background goes first, and the dot, badge and security icon
  // come after the photo so that they show on top of it.
  for (ui::ViewPtr v : {ui::ViewPtr(background_), ui::ViewPtr(photo_), ui::ViewPtr(nickname_), ui::ViewPtr(mood_),
                        ui::ViewPtr(status_), ui::ViewPtr(dot_), ui::ViewPtr(badge_), ui::ViewPtr(security_)})
    contentView().addSubview(v);
}

void DQUserViewCell::assignAnimated(const std::shared_ptr<ZunaUser>& user, bool /*animated*/) {
  // Hidden before anything else, so a reused cell doesn't keep the previous user's icon; only the
  // status and r1 test further down shows it again.
  security_->setHidden(true);
  if (!user) {
    nickname_->setText("");
    mood_->setText("");
    status_->setText("");
    photo_->setImage({});
    return;
  }
  background_->setBackgroundColor(user->type() == 1 ? ui::Color::rgb(1, 1, 0.9) : ui::Color::white());
  const int32_t idx = user->idx();
  // For this row and the other fixed rows the mood field carries the name of the picture, not a
  // text. The badge counts pending requests here, whereas for people and groups it counts unread
  // messages.
  if (idx == friendrows::kRequestsIdx) {
    photo_->setImage(ui::Image::named(user->mood()));
    const auto pending = Preference::readArray("PendingFriendArray").value_or(nlohmann::json::array());
    // A missing or non-array setting counts as 0 and hides the badge; an array of three entries
    // shows "3".
    const size_t n = pending.is_array() ? pending.size() : 0;
    badge_->setTitle(std::to_string(n));
    badge_->setHidden(n == 0);
  } else if (friendrows::isFixedRow(idx)) {
    photo_->setImage(ui::Image::named(user->mood()));
    badge_->setHidden(true);
  } else {
    photo_->setImage(ui::Image::named("photo_" + std::to_string(idx)));
    badge_->setTitle(std::to_string(user->unread()));
    badge_->setHidden(user->unread() == 0);
  }
  nickname_->setText(user->nickname());
  // Blank for the fixed rows, whose mood is a picture name that must not appear as text.
  mood_->setText(friendrows::isFixedRow(idx) ? std::string() : user->mood());
  dot_->setHidden(user->status() == 0);
  // People only: the fixed rows and group conversations have no status of their own to tell.
  const bool person = !friendrows::isFixedRow(idx) && user->groupId() <= 0;
  status_->setText(person ? friendStatusText(user->status()) : std::string());
  // Needs both values to be non-zero: a user with status 0 shows no icon whatever r1 holds.
  if (user->status() != 0 && user->r1() != 0) security_->setHidden(false);
  if (pad_) {
    nickname_->setFrame(ui::Rect(100, 0, 360, 90));
  } else {
    // Reads the mood label, so it must run after the mood is set. Without a mood the nickname may
    // reach from 80 to 330; with one it stops at 215 to leave room.
    nickname_->setFrame(ui::Rect(80, 0, mood_->text().empty() ? 250 : 135, 60));
  }
}

// Builds the views but does not add them to the content view. That is left to addSubviews, which
// FriendsCell calls from its own constructor, so a subclass can choose which views it shows.
MQBaseCell::MQBaseCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  header_ = std::make_shared<ui::ImageView>(ui::Rect(5, 5, 50, 50));
  header_->setBackgroundColor(ui::Color::rgb(0.389, 0.771, 0.529));
  // Half of the 50-point side, which makes the picture a circle; clipping is needed for the image
  // itself to be cut to that shape.
  header_->setCornerRadius(25);
  header_->setClipsToBounds(true);
  // The name starts at 60 and is W - 120 wide, so the time that follows takes exactly the last 60
  // points. On a 320-point screen the name spans 60 to 260 and the time 260 to 320.
  name_ = std::make_shared<ui::Label>(ui::Rect(header_->frame().maxX() + 5, 5, screenWidth() - 120, 25));
  name_->setFont(ui::Font::systemFont(18));
  name_->setTextAlignment(ui::TextAlignment::Left);
  time_ = std::make_shared<ui::Label>(ui::Rect(name_->frame().maxX(), 5, 60, 25));
  time_->setFont(ui::Font::systemFont(13));
  time_->setTextColor(ui::Color::gray());
  detail_ = std::make_shared<ui::Label>(ui::Rect(name_->frame().minX(), name_->frame().maxY(), name_->frame().width(), 25));
  detail_->setFont(ui::Font::systemFont(14));
  detail_->setTextColor(ui::Color::gray());
}

// Makes the button on first use, below the time label and equally wide, and returns the same one
// afterwards. The cell owns it but doesn't add it to the content view, so the caller has to do
// that for it to appear.
ui::Button& MQBaseCell::optionBtn() {
  if (!option_) {
    option_ = std::make_shared<ui::Button>(ui::Rect(time_->frame().minX(), time_->frame().maxY(), time_->frame().width(), 25));
    option_->setTitleColor(ui::Color::white());
    option_->setBackgroundColor(ui::Color::rgb(0.292, 0.576, 0.388));
  }
  return *option_;
}

void MQBaseCell::addSubviews() {
  for (ui::ViewPtr v : {ui::ViewPtr(header_), ui::ViewPtr(name_), ui::ViewPtr(detail_), ui::ViewPtr(time_)})
    contentView().addSubview(v);
}

FriendsCell::FriendsCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : MQBaseCell(style, std::move(reuseIdentifier)) {
  addSubviews();
}

void FriendsCell::addSubviews() {
  // Leaves out the time label, unlike the base version. The label still exists, and optionBtn()
  // takes its position from it.
  for (ui::ViewPtr v : {ui::ViewPtr(header_), ui::ViewPtr(name_), ui::ViewPtr(detail_)}) contentView().addSubview(v);
}

MQFriendsCell::MQFriendsCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  image_ = std::make_shared<ui::ImageView>(ui::Rect(10, 5, 50, 50));
  image_->setImage(ui::Image::named("avatar@2x"));
  name_ = std::make_shared<ui::Label>(ui::Rect(90, 20, 200, 20));
  // The box starts 50 points from the right edge on a phone and 390 on a tablet: at 270 on a
  // 320-point screen, at 378 on a 768-point one.
  const double x = platform::Device::isTablet() ? screenWidth() - 390 : screenWidth() - 50;
  check_ = std::make_shared<ui::Button>(ui::Rect(x, 18, 24, 24));
  check_->setImage(ui::Image::named("uncheckBox"));
  check_->setImage(ui::Image::named("checkBox"), ui::ControlStateSelected);
  // A disabled box has a picture of its own, so a row can look different from both a ticked and an
  // unticked one.
  check_->setImage(ui::Image::named("mmcheck"), ui::ControlStateDisabled);
  // The box only displays a state; with touches off, a tap on it isn't taken by the button.
  check_->setUserInteractionEnabled(false);
  dot_ = std::make_shared<ui::ImageView>(ui::Rect(78, 25, 10, 10));
  dot_->setImage(ui::Image::named("dot_green"));
  // Starts hidden; nothing in this constructor depends on a user, so whoever fills the row must
  // show it.
  dot_->setHidden(true);
  for (ui::ViewPtr v : {ui::ViewPtr(image_), ui::ViewPtr(name_), ui::ViewPtr(check_), ui::ViewPtr(dot_)})
    contentView().addSubview(v);
}
