// The friend grids' rows and the photo tile.
#include "contacts/dq_grid_user_cells.h"

#include <random>

#include "contacts/black_list_board.h"
#include "platform/device.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/gesture.h"

namespace {

constexpr const char* kGridTag = "FriendGrid";

// Returning a reference lets setPadPage() write the same static that padPage() reads. It starts
// null and owns nothing, so a page has to be cleared with setPadPage(nullptr) before it is
// destroyed.
GridFriendPage*& padPageSlot() {
  static GridFriendPage* page = nullptr;
  return page;
}

GridFriendPage*& phonePageSlot() {
  static GridFriendPage* page = nullptr;
  return page;
}

// The orange the photo's shadow takes for a guarding friend (kept as the photo's tint, the
// view model's shadow having no colour of its own).
const ui::Color kGuardOrange = ui::Color::rgb(1, 0.5, 0);

// The user of a slot's attached index, or none when it has left the shared list.
std::shared_ptr<ZunaUser> attachedUser(int32_t idx) {
  // Both rows store index 0 for an empty slot, so 0 ends the lookup here instead of being searched
  // for as a user.
  if (idx == 0) return nullptr;
  // The rows keep only the index, and the user is looked up again at each tap. A friend removed
  // since the row was filled comes back as null and the tap is dropped; the returned shared
  // pointer keeps a found one alive after withUsers() ends.
  return DQLock::withUsers([idx] { return AllUsers::getUser(idx); });
}

// The marks of an online friend (dot; guard: security icon and orange shadow), none for a
// group conversation or an offline friend.
struct Marks {
  bool dot = false;
  bool guard = false;
};
// A guard mark implies the dot: with groupId 0, a nonzero status and r1 0 the result is dot only,
// and with r1 also nonzero it is both. Status 0 gives neither, whatever r1 holds.
Marks marksOf(const ZunaUser& u) {
  if (u.groupId() >= 1 || u.status() == 0) return {};
  return {true, u.r1() != 0};
}

// Tint and shadow are both written for either value of |guard|, so passing false undoes an earlier
// true on a reused photo.
void showGuard(ui::View& photo, bool guard) {
  photo.setTintColor(guard ? std::optional<ui::Color>(kGuardOrange) : std::nullopt);
  photo.setShadow({guard ? 1.0 : 0.0, {0, 2}, 3});
}

std::shared_ptr<ui::Button> imageButton(ui::Rect frame, const char* image) {
  auto b = std::make_shared<ui::Button>(frame);
  b->setBackgroundImage(ui::Image::named(image));
  return b;
}

}  // namespace

GridFriendPage* GridFriendPage::padPage() { return padPageSlot(); }
void GridFriendPage::setPadPage(GridFriendPage* page) { padPageSlot() = page; }
GridFriendPage* GridFriendPage::phonePage() { return phonePageSlot(); }
void GridFriendPage::setPhonePage(GridFriendPage* page) { phonePageSlot() = page; }
// Photo taps go through here, while the delete marks ask for the tablet's or the phone's page
// directly. The result may be null, so callers test it.
GridFriendPage* GridFriendPage::current() { return platform::Device::isTablet() ? padPage() : phonePage(); }

ui::Image gridPhotoImage(const ZunaUser& user) { return ui::Image::named(DQBlackListViewCell::photoName(user)); }

// ---- DQGridUserPadCell

DQGridUserPadCell::DQGridUserPadCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
  // The 706 points split into four slots of 176.5, each with 38 points before a 100-point photo.
  // The photos therefore start at x 38, 214.5, 391 and 567.5.
  setFrame(ui::Rect(0, 0, 706, 150));
  for (int i = 0; i < kSlots; ++i) {
    const double x = 176.5 * i + 38;
    auto photo = std::make_shared<ui::Button>(ui::Rect(x, 10, 100, 100));
    // The fill finds each view again by tag and casts it without a check, so the tag ranges must
    // not overlap. With four slots they are 1-4, 5-8, 9-12, 13-16 and 21-24; a fifth slot would
    // give its photo the tag of the first name.
    photo->setTag(i + 1);
    photo->setCornerRadius(10);
    // The handler holds the slot number, not a user, so it stays right when the row is refilled:
    // clicked() reads whatever index the slot has at that moment.
    photo->addTarget(ui::ControlEvent::TouchUpInside, [this, i](ui::Control&) { clicked(i); });
    auto name = std::make_shared<ui::Label>(ui::Rect(x - 10, 112, 120, 34));
    name->setTag(i + 5);
    name->setTextAlignment(ui::TextAlignment::Center);
    name->setFont(ui::Font::systemFont(15));
    name->setNumberOfLines(2);
    auto mark = imageButton(ui::Rect(x - 12, 0, 30, 30), "delete_mark");
    mark->setTag(i + 9);
    auto security = imageButton(ui::Rect(x + 72, 72, 28, 36), "securityIcon.png");
    security->setTag(i + 13);
    auto dot = std::make_shared<ui::ImageView>(ui::Image::named("dot_green"));
    dot->setFrame(ui::Rect(x + 88, 2, 10, 10));
    dot->setTag(i + 21);
    for (ui::ViewPtr v : {ui::ViewPtr(photo), ui::ViewPtr(name), ui::ViewPtr(mark), ui::ViewPtr(security),
                          ui::ViewPtr(dot)})
      addSubview(v);
  }
}

void DQGridUserPadCell::SetZunaPhotoAnimated(const std::vector<std::shared_ptr<ZunaUser>>& users, bool) {
  for (int i = 0; i < kSlots; ++i) {
    auto photo = std::static_pointer_cast<ui::Button>(viewWithTag(i + 1));
    auto name = std::static_pointer_cast<ui::Label>(viewWithTag(i + 5));
    auto mark = std::static_pointer_cast<ui::Button>(viewWithTag(i + 9));
    auto security = viewWithTag(i + 13);
    auto dot = viewWithTag(i + 21);
    // The marks are hidden before the user is examined, because the empty branch leaves the loop
    // early and would otherwise keep those of the slot's former user.
    dot->setHidden(true);
    mark->setHidden(true);
    security->setHidden(true);
    // The row is filled many times in its life. Without this removal each fill would add one more
    // handler, and a single tap would call deleteSlot() repeatedly.
    mark->removeAllTargets();
    mark->addTarget(ui::ControlEvent::TouchUpInside, [this, i](ui::Control&) { deleteSlot(i); });
    // A short list and a null entry are treated alike: with two users, slots 2 and 3 are emptied.
    // The conditional yields a temporary copy of the shared pointer, which the const reference
    // keeps alive for the rest of the iteration.
    const auto& user = static_cast<size_t>(i) < users.size() ? users[static_cast<size_t>(i)] : nullptr;
    if (!user) {
      name->setText("");
      photo->setBackgroundImage(ui::Image());
      photo->setAccessibilityIdentifier("");
      mark->setAccessibilityIdentifier("");
      showGuard(*photo, false);
      // Index 0 makes clicked() and deleteSlot() ignore the empty slot, whose photo button still
      // takes taps.
      slotIdx_[static_cast<size_t>(i)] = 0;
      continue;
    }
    name->setText(user->nickname());
    photo->setBackgroundImage(gridPhotoImage(*user));
    const Marks marks = marksOf(*user);
    dot->setHidden(!marks.dot);
    security->setHidden(!marks.guard);
    showGuard(*photo, marks.guard);
    // The modes are read only while filling, so a page that switches one must fill its visible
    // rows again before the marks appear or vanish.
    mark->setHidden(!(gridDeleteMode || gridBlockMode));
    const int32_t idx = user->idx();
    slotIdx_[static_cast<size_t>(i)] = idx;
    photo->setAccessibilityIdentifier("gridPhoto." + std::to_string(idx));
    mark->setAccessibilityIdentifier("gridDelete." + std::to_string(idx));
  }
}

// Turns the slot into its stored index, the index into a live user, and hands that user to the
// page. A missing user or page ends the tap silently.
void DQGridUserPadCell::clicked(int slot) {
  auto user = attachedUser(slotUser(slot));
  if (!user) return;
  if (auto* page = GridFriendPage::current()) page->gridPhotoSelected(user);
}

void DQGridUserPadCell::deleteSlot(int slot) {
  const int32_t idx = slotUser(slot);
  if (idx == 0) return;
  ZLOGI(kGridTag) << "value == " << idx;
  auto user = attachedUser(idx);
  if (auto* page = GridFriendPage::padPage(); page && user) page->gridUserDelete(user);
}

// ---- DQGridUserCell

DQGridUserCell::DQGridUserCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
  loadFriends();
}

// Sizes are taken from the screen width once, at construction, so a cell does not follow a later
// change of width. The table's row height has to come from rowHeight() with the same width.
void DQGridUserCell::loadFriends() {
  const double w = Preference::screenWidth();
  height_ = rowHeight(w);
  setFrame(ui::Rect(0, 0, w, height_));
  background_ = std::make_shared<ui::View>(ui::Rect(0, 0, w, height_));
  addSubview(background_);
  // The 80 points are the two outer margins of 13.333 and the two gaps of 26.667. On a 320-point
  // screen each photo is 80 wide, they start at about 13.3, 120 and 226.7, and the last ends 13.3
  // before the edge.
  const double b = (w - 80) / 3;
  double x = 13.333;
  for (size_t i = 0; i < kSlots; ++i, x += b + 26.667) {
    auto photo = std::make_shared<ui::Button>(ui::Rect(x, 8, b, b));
    // Unlike the tablet row, where a tag is a position, the button's tag here is the user's index.
    // The fill sets it and click() reads it back.
    photo->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control& c) { click(static_cast<ui::Button&>(c)); });
    auto name = std::make_shared<ui::Label>(ui::Rect(x + 12, b + 6, b, 32));
    name->setTextAlignment(ui::TextAlignment::Left);
    name->setNumberOfLines(2);
    name->setLineBreakMode(ui::LineBreakMode::WordWrap);
    name->setFont(ui::Font::systemFont(13));
    name->setTextColor(ui::Color::rgb(0.14, 0.14, 0.14));
    name->setBackgroundColor(ui::Color::clear());
    auto dot = std::make_shared<ui::ImageView>(ui::Image::named("dot_green"));
    // This comes to (x - 5, b + 17), which centres the 10-point dot on x, 12 points left of the
    // name, and on b + 22, the middle of the name's 32-point height.
    dot->setFrame(ui::Rect(x + 12 - 12 - 5, b + 6 + 16 - 5, 10, 10));
    dot->setHidden(true);
    auto unread = imageButton(ui::Rect(x - 13, 0, 30, 30), "unread.png");
    unread->setTitleColor(ui::Color::white());
    unread->titleLabel().setFont(ui::Font{"Arial", 11, false});
    unread->setHidden(true);
    auto security = imageButton(ui::Rect(x - 13, 55, 37, 50), "securityIcon.png");
    security->setHidden(true);
    auto mark = imageButton(ui::Rect(x - 13, 0, 60, 60), "block3_40x40");
    mark->setTitleColor(ui::Color::white());
    mark->titleLabel().setFont(ui::Font{"Arial", 11, false});
    mark->addTarget(ui::ControlEvent::TouchUpInside,
                    [this](ui::Control& c) { clickdelete(static_cast<ui::Button&>(c)); });
    mark->setHidden(true);
    photobuttons_[i] = photo;
    nicknames_[i] = name;
    imageView_[i] = dot;
    unreadLabel_[i] = unread;
    securityLabel_[i] = security;
    deleteLabel_[i] = mark;
    // The block mark is added last because its 60-point square overlaps the unread badge and the
    // photo's corner, and it has to lie over them.
    for (ui::ViewPtr v : {ui::ViewPtr(photo), ui::ViewPtr(name), ui::ViewPtr(dot), ui::ViewPtr(unread),
                          ui::ViewPtr(security), ui::ViewPtr(mark)})
      addSubview(v);
  }
}

void DQGridUserCell::SetZunaPhotoAnimated(const std::vector<std::shared_ptr<ZunaUser>>& users, bool animated) {
  // Seeded once and shared by all rows; it has no lock of its own and relies on fills staying on
  // the main thread.
  static std::minstd_rand random{std::random_device{}()};
  for (size_t i = 0; i < kSlots; ++i) {
    auto& photo = *photobuttons_[i];
    // Hidden up front because the empty branch below does not deal with this icon itself.
    security(static_cast<int>(i)).setHidden(true);
    const auto& user = i < users.size() ? users[i] : nullptr;
    if (!user) {
      nicknames_[i]->setText("");
      photo.setBackgroundImage(ui::Image());
      // Tag 0 is what click() takes as "no user here".
      photo.setTag(0);
      photo.setAccessibilityIdentifier("");
      imageView_[i]->setHidden(true);
      unreadLabel_[i]->setHidden(true);
      deleteLabel_[i]->setHidden(true);
      continue;
    }
    const int32_t idx = user->idx();
    nicknames_[i]->setText(user->nickname());
    photo.setBackgroundImage(gridPhotoImage(*user));
    photo.setTag(idx);
    photo.setAccessibilityIdentifier("gridPhoto." + std::to_string(idx));
    // The background belongs to the whole row, so each filled slot repaints it and the last one
    // decides: types 0, 0, 1 end in the pale yellow, types 1, 0, 0 in the grey.
    if (user->type() != 0) {
      unreadLabel_[i]->setHidden(true);
      background_->setBackgroundColor(ui::Color::rgb(1, 1, 0.9));
    } else {
      unreadLabel_[i]->setTitle(std::to_string(user->unread()));
      unreadLabel_[i]->setHidden(user->unread() == 0);
      background_->setBackgroundColor(ui::Color::rgb255(236, 240, 241));
    }
    const bool modes = gridDeleteMode || gridBlockMode;
    // Outside both modes the mark is hidden and its tag is 0 as well, so clickdelete() has no user
    // to act on.
    deleteLabel_[i]->setTag(modes ? idx : 0);
    deleteLabel_[i]->setHidden(!modes);
    deleteLabel_[i]->setAccessibilityIdentifier(modes ? "gridDelete." + std::to_string(idx) : "");
    const Marks marks = marksOf(*user);
    imageView_[i]->setHidden(!marks.dot);
    security(static_cast<int>(i)).setHidden(!marks.guard);
    showGuard(photo, marks.guard);
    if (animated) {
      // One delay is drawn per slot, so a name and its photo appear together: a draw of 23 gives
      // 3, hence 0.3 s. The closure below shares ownership of the view, which keeps it valid until
      // the animation has run.
      const double delay = static_cast<double>(random() % 10) * 0.1;
      for (ui::ViewPtr v : {ui::ViewPtr(nicknames_[i]), ui::ViewPtr(photobuttons_[i])}) {
        v->setAlpha(0);
        ui::View::animate(0.8, delay, [v] { v->setAlpha(1); });
      }
    }
  }
}

void DQGridUserCell::click(ui::Button& photo) {
  if (photo.tag() == 0) return;
  auto user = attachedUser(photo.tag());
  if (!user) return;
  ZLOGI(kGridTag) << "user " << user->nickname();
  if (auto* page = GridFriendPage::current()) page->gridPhotoSelected(user);
}

// The tag carries the user's index only if the row was last filled in one of the modes. The user
// is looked up afresh, and nothing happens if the friend or the phone's page is gone.
void DQGridUserCell::clickdelete(ui::Button& mark) {
  if (mark.tag() == 0) return;
  auto user = attachedUser(mark.tag());
  if (auto* page = GridFriendPage::phonePage(); page && user) page->gridUserDelete(user);
}

// ---- UserPhotoView

UserPhotoView::UserPhotoView(ui::Rect frame) : ui::View(frame) {}

UserPhotoView::~UserPhotoView() {
  // Flips still waiting are cancelled with the tile. The list holds every timer later() has
  // posted, so some may already have run.
  for (auto& t : timers_)
    if (t) t->cancel();
}

// Call setUser() first and this once: it creates the views that the other methods test for, and a
// second call would add another set on top of the first. Later subviews lie over earlier ones, so
// the check mark comes last.
void UserPhotoView::initView(int mode) {
  if (!user_) return;
  isUsingPad_ = platform::Device::isTablet();
  bSelectable_ = mode;
  const double w = frame().size.width, h = frame().size.height;
  auto frameLayer = std::make_shared<ui::View>(ui::Rect(0, 0, w, h));
  frameLayer->setBorderWidth(2);
  frameLayer->setBorderColor(ui::Color::black());
  frameLayer->setCornerRadius(13);
  frameLayer->setShadow({0.7, {0, 2}, 2});
  frameLayer->setUserInteractionEnabled(false);
  addSubview(frameLayer);
  photobutton_ = std::make_shared<ui::ImageView>(ui::Image::named("empty80R.png"));
  photobutton_->setFrame(ui::Rect(0, 0, w, h));
  photobutton_->setAccessibilityIdentifier("tile." + std::to_string(user_->idx()));
  addSubview(photobutton_);
  // The name lies below the tile's own frame and is wider than it. Whoever lays out tiles must
  // leave 45 points underneath on a tablet and 35 on a phone.
  name_ = std::make_shared<ui::Label>(isUsingPad_ ? ui::Rect(-16, h + 5, w + 32, 40) : ui::Rect(-8, h + 5, w + 16, 30));
  name_->setTextAlignment(ui::TextAlignment::Center);
  name_->setTextColor(ui::Color::rgb255(63, 88, 114));
  name_->setBackgroundColor(ui::Color::clear());
  name_->setLineBreakMode(ui::LineBreakMode::WordWrap);
  name_->setNumberOfLines(2);
  name_->setFont(ui::Font::systemFont(isUsingPad_ ? 18 : 13));
  name_->setText(user_->nickname());
  addSubview(name_);
  checked_ = std::make_shared<ui::ImageView>(ui::Image::named("okay.png"));
  checked_->setFrame(ui::Rect(-w / 6, -w / 6, 35, 35));
  checked_->setHidden(true);
  addSubview(checked_);
}

void UserPhotoView::setImage() {
  // Until initView() has run there is no image view to fill; until this runs the tile shows the
  // empty placeholder.
  if (!photobutton_ || !user_) return;
  photobutton_->setImage(gridPhotoImage(*user_));
}

bool UserPhotoView::handleTap() {
  const ui::Rect b = bounds();
  // The tap brings no position, so the centre stands in for it. That point lies in the photo,
  // which covers the whole tile, so a tap on a selectable tile counts as a photo hit.
  touchpoint(ui::Point{b.size.width / 2, b.size.height / 2}, true);
  return true;
}

void UserPhotoView::later(void (UserPhotoView::*fn)()) {
  // The callback holds the tile weakly, so a waiting flip neither keeps it alive nor runs on a
  // destroyed one. The cast back is valid because the pointer was taken from this very tile.
  auto weak = std::weak_ptr<ui::View>(self());
  timers_.push_back(platform::RunLoop::main().postAfter(std::chrono::milliseconds(150), [weak, fn] {
    if (auto v = weak.lock()) (static_cast<UserPhotoView*>(v.get())->*fn)();
  }));
}

void UserPhotoView::touchpoint(ui::Point where, bool ended) {
  if (!user_) return;
  // In this mode the delegate's answer is ignored, nothing flips, and the call is made whether or
  // not the finger has lifted.
  if (bSelectable_ == 0) {
    if (delegate_) delegate_->onClick(user_);
    return;
  }
  if (bSelectable_ == -1) {
    if (ended) later(&UserPhotoView::flipDummy);
    return;
  }
  // The delegate is asked on every touch, but a refusal only stops selecting: a selected tile can
  // still be deselected. With no delegate, an unselected tile cannot be selected by touch.
  const bool allowed = delegate_ ? delegate_->onClick(user_) : false;
  if (allowed || isSelected_) {
    const bool hitPhoto = photobutton_ && photobutton_->frame().contains(where);
    // When deselecting, the old mark goes at once rather than after the delay. If the touch missed
    // the photo, the selection stays and flip() brings the mark back.
    if (isSelected_ && checked_) checked_->setHidden(true);
    if (hitPhoto) isSelected_ = !isSelected_;
    if (ended) later(&UserPhotoView::flip);
  } else if (ended) {
    later(&UserPhotoView::flipDummy);
  }
}

void UserPhotoView::flip() {
  ++flips_;
  ui::View::transition(*this, 0.4, ui::ViewTransition::FlipFromLeft);
  // The mark follows the selection at the time the flip runs, not at the time of the tap, so after
  // quick taps the latest state is what shows.
  if (checked_) checked_->setHidden(!isSelected_);
}

// Plays the same turn as flip() but leaves the check mark alone, since the selection has not
// changed.
void UserPhotoView::flipDummy() {
  ++dummyFlips_;
  ui::View::transition(*this, 0.4, ui::ViewTransition::FlipFromLeft);
}
