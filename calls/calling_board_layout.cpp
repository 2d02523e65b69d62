// The call screen's views and frames, in points: one set of values for phones and one for
// tablets, the control row of each SIP mode and the frames that change with the call's state.
#include <cmath>

#include "calls/calling_board.h"
#include "calls/conference_call.h"
#include "platform/device.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/shared_alerts.h"

namespace {

// The phone value or the tablet value.
double by(bool pad, double phone, double tablet) { return pad ? tablet : phone; }

// The clear background lets the panel or the screen behind show through the text. Alignment and
// line count stay at their defaults unless the caller changes them.
std::shared_ptr<ui::Label> label(ui::Rect frame, ui::Color color, ui::Font font, const std::string& id) {
  auto l = std::make_shared<ui::Label>(frame);
  l->setTextColor(color);
  l->setFont(std::move(font));
  l->setBackgroundColor(ui::Color::clear());
  l->setAccessibilityIdentifier(id);
  return l;
}

ui::View::Shadow shadow(double height, double opacity, double radius) {
  ui::View::Shadow s;
  s.offset = {0, height};
  s.opacity = opacity;
  s.radius = radius;
  return s;
}

}  // namespace

// The list skips the toggles that setUpButtons did not create for the SIP mode. Mode 1 gives mute,
// speaker, keypad; mode 0 gives the camera, which starts hidden, and then mute and speaker. Before
// setUpButtons has run the list is empty.
std::vector<DQUIFlipButton*> DQCallingBoard::toggles() const {
  std::vector<DQUIFlipButton*> out;
  for (auto* b : {videoConf_.get(), cam_.get(), mute_.get(), speaker_.get(), keypad_.get(), add_.get()}) {
    if (b) out.push_back(b);
  }
  return out;
}

// Creates the views, but the panel, the three buttons and the class banner keep a zero frame until
// setUpButtons and layoutPaidCall place them. The peer, the direction, usingPad_, fakeIncoming_
// and noControls_ are read here, so they must be set before. It has to run ahead of setUpButtons,
// which dereferences the panel and the buttons.
void DQCallingBoard::buildViews() {
  const bool pad = usingPad_;
  // A tablet gives up 320 points: a screen 1024 points wide leaves width_ at 704, and
  // layoutPaidCall centres the class banner within that.
  width_ = Preference::screenWidth() - (pad ? 320 : 0);
  height_ = Preference::screenHeight();
  auto v = view();
  v->setBackgroundColor(ui::Color::rgb(0.149, 0.09, 0.031));

  // The background overhangs by 20 points at the sides and 30 at top and bottom: for 320 by 568 it
  // runs from -20 to 340 and from -30 to 598.
  background_ = std::make_shared<ui::View>(ui::Rect(-20, -30, width_ + 40, height_ + 60));
  background_->setHidden(true);
  v->addSubview(background_);

  panel_ = std::make_shared<ui::View>(ui::Rect(0, 0, 0, 0));
  panel_->setBackgroundColor(ui::Color::rgb(0.2, 0.8, 0.8, 0.8));
  panel_->setCornerRadius(12);
  panel_->setAlpha(0);
  v->addSubview(panel_);

  std::string name = displayName_;
  // Index 0 means there is no user to look up, as with a plain phone number, so displayName_
  // stands. A known user's nickname replaces it unless that nickname is empty.
  if (currentIdx_ != 0) {
    auto user = DQLock::withUsers([this] { return AllUsers::getUser(currentIdx_); });
    if (user && !user->nickname().empty()) name = user->nickname();
  }
  name_ = label(ui::Rect(by(pad, 110, 150), by(pad, 15, 30), by(pad, 190, 320), by(pad, 40, 60)), ui::Color::white(),
                ui::Font::boldSystemFont(by(pad, 16, 24)), "peerName");
  name_->setNumberOfLines(2);
  name_->setText(name);
  name_->setShadow(shadow(2, 0.7, 2));
  panel_->addSubview(name_);

  statusLabel_ = label(ui::Rect(by(pad, 130, 150), by(pad, 60, 90), 200, 30), ui::Color::white(),
                       ui::Font{"Helvetica", by(pad, 14, 20), false}, "callStatus");
  statusLabel_->setShadow(shadow(2, 0.5, 1));
  panel_->addSubview(statusLabel_);
  setStatus(ui::localizedText(direction_ == 1 ? "IncomingCall" : "Calling"));

  // The negative y puts the credit above the panel, from 25 to 5 points over its top edge. As a
  // subview it still moves and fades with the panel.
  credit_ = label(ui::Rect(by(pad, 150, 386), -25, 150, 20), ui::Color::rgb(1, 1, 0),
                  ui::Font::systemFont(by(pad, 13, 20)), "credit");
  panel_->addSubview(credit_);
  global_ = label(ui::Rect(10, 7, 150, 20), ui::Color::white(), ui::Font::systemFont(by(pad, 13, 20)), "country");
  panel_->addSubview(global_);

  const double side = by(pad, 80, 120);
  photo_ = std::make_shared<ui::ImageView>(ui::Rect(10, 10, side, side));
  photo_->setShadow(shadow(2, 0.5, 3));
  photo_->setAccessibilityIdentifier("photo");
  const int mode = sipMode();
  // A conference shows the group picture, but a fake incoming one shows the peer like a normal
  // call. Without a user index the picture is looked up by phone number.
  if (mode == 3 && !fakeIncoming_) {
    photo_->setImage(ui::Image("group_empty", {80, 80}));
  } else if (currentIdx_ != 0) {
    photo_->setImage(ui::Image("photo_" + std::to_string(currentIdx_), {80, 80}));
  } else {
    photo_->setImage(ui::Image("Documents/" + phoneNumber_ + ".png", {80, 80}));
  }
  panel_->addSubview(photo_);

  debugLabel_ = label(ui::Rect(50, 50, Preference::screenWidth(), 30), ui::Color::white(),
                      ui::Font{"Helvetica", by(pad, 14, 20), false}, "debug");
  v->addSubview(debugLabel_);

  connecting_ = label(ui::Rect(0, 0, 0, 0), ui::Color::gray(), ui::Font::systemFont(by(pad, 15, 21)), "connecting");
  connecting_->setTextAlignment(ui::TextAlignment::Center);
  connecting_->setText(ui::localizedText("Connecting"));
  connecting_->setHidden(true);
  v->addSubview(connecting_);

  info_ = label(ui::Rect(40, 5, 240, 120), ui::Color::rgb(0, 1, 0), ui::Font::systemFont(13), "info");
  info_->setNumberOfLines(6);
  v->addSubview(info_);

  class_ = std::make_shared<DQUIRadioButtonView>(ui::Rect(0, 0, 0, 0));
  class_->setCheckable(false);
  class_->setTitleColor(ui::Color::rgb(0.4, 0.15, 0.5));
  class_->setAccessibilityIdentifier("class");
  class_->setHidden(true);
  v->addSubview(class_);

  // The board owns the buttons, so a strong pointer in their targets would form a cycle and keep
  // the board alive. With the weak one, a press after the board is gone does nothing.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto button = [&](const std::string& key, const std::string& id, ui::Color color, void (DQCallingBoard::*action)()) {
    auto b = std::make_shared<DQUIButton>(ui::Rect(0, 0, 0, 0));
    b->setTitle(ui::localizedText(key));
    b->setTitleColor(ui::Color::white());
    b->setTitleColor(ui::Color::rgb(1, 1, 0), ui::ControlStateHighlighted);
    b->setBackgroundColor(color);
    b->titleLabel().setFont(ui::Font::systemFont(by(usingPad_, 16, 23)));
    b->setAccessibilityIdentifier(id);
    b->addTarget(ui::ControlEvent::TouchUpInside, [weak, action](ui::Control&) {
      if (auto self = std::static_pointer_cast<DQCallingBoard>(weak.lock())) ((*self).*action)();
    });
    return b;
  };
  answer_ = button("Answer", "answer", ui::Color::rgb(0.4, 0.9, 0.4, 0.7), &DQCallingBoard::buttonAnswer);
  hangup_ = button("End", "end", ui::Color::rgb(0.8, 0.2, 0.2, 0.7), &DQCallingBoard::buttonHangup);
  overButton_ = button("End", "over", ui::Color::rgb(0.8, 0.2, 0.2, 0.7), &DQCallingBoard::buttonOver);
  // This lasts for an incoming call, because setUpButtons then sets just the frames of these two
  // and does not show them again.
  if (noControls_) {
    answer_->setHidden(true);
    hangup_->setHidden(true);
  }
}

// Computes row_ once from the view's bounds, builds the toggles of the SIP mode and places the
// buttons and the panel. oneByOneAudioChangeFrame and viewWillLayoutSubviews reuse row_, so they
// depend on this having run.
void DQCallingBoard::setUpButtons() {
  const bool pad = usingPad_;
  const ui::Rect bounds = view()->bounds();
  const double vw = bounds.width(), vh = bounds.height();
  Row& r = row_;
  r.width = pad ? 500 : vw;
  r.height = by(pad, 250, 280);
  r.x = std::floor(vw / 2) - std::floor(r.width / 2);
  r.y = vh - r.height;
  r.toggleW = by(pad, 55, 68);
  r.toggleH = by(pad, 55, 75);
  r.gap = 20;
  r.toggleY = by(pad, 80, 100);
  r.buttonY = by(pad, 160, 200);
  r.buttonH = by(pad, 44, 52);
  r.margin = by(pad, 30, 0);
  r.overW = by(pad, 240, 400);
  r.calleeW = by(pad, 120, 200);

  buttons_ = std::make_shared<ui::View>(ui::Rect(r.x, r.y, r.width, r.height));
  buttons_->setBackgroundColor(ui::Color::clear());
  buttons_->setAccessibilityIdentifier("controls");

  auto flip = [this](const char* image, const char* id) {
    auto b = std::make_shared<DQUIFlipButton>(ui::Image(image));
    b->setDelegate(this);
    b->setAccessibilityIdentifier(id);
    return b;
  };
  std::vector<std::shared_ptr<DQUIFlipButton>> row;
  switch (sipMode()) {
    case 0:
      mute_ = flip("mute_off", "mute");
      speaker_ = flip("speaker_off", "speaker");
      cam_ = flip("switch_cam", "camera");
      row = {mute_, speaker_};
      break;
    case 1:
    case 2:
      mute_ = flip("mute_off", "mute");
      speaker_ = flip("speaker_off", "speaker");
      keypad_ = flip("keypad_off", "keypad");
      row = {mute_, speaker_, keypad_};
      break;
    case 3:
      videoConf_ = flip("videoConf", "videoConf");
      mute_ = flip("mute_off", "mute");
      speaker_ = flip("speaker_off", "speaker");
      add_ = flip("add", "add");
      row = {videoConf_, mute_, speaker_, add_};
      break;
    default:
      break;
  }
  const double n = static_cast<double>(row.size());
  // Centres the toggles with their gaps. Three on a phone 320 points wide leave 320 - 165 - 40 =
  // 115, so they start at 57.5, 132.5 and 207.5. With no toggles the formula would count a gap
  // that is not there, hence the test.
  r.x0 = n > 0 ? (r.width - n * r.toggleW - (n - 1) * r.gap) / 2 : 0;
  double x = r.x0;
  for (auto& b : row) {
    b->setFrame(ui::Rect(x, r.toggleY, r.toggleW, r.toggleH));
    buttons_->addSubview(b);
    x += r.toggleW + r.gap;
  }
  // The camera toggle is left out of the row's count, so the others are centred without it. It
  // waits hidden on the first place, which mute holds in mode 0.
  if (cam_) {
    cam_->setFrame(ui::Rect(r.x0, r.toggleY, r.toggleW, r.toggleH));
    cam_->setHidden(true);
    buttons_->addSubview(cam_);
  }

  // Despite its name this selects the layout with a single End button: it is also true for an
  // incoming call whose stream runs or that is entering a chatroom. It must be settled before the
  // next line, where it picks the caller's or the callee's waiting timer.
  isOutgoing_ = (direction_ == 2 && !fakeIncoming_) || streamRunning_ || chatroomEntering_;
  if (conference_) conference_->startWaitingTimer(isOutgoing_);
  const ui::Rect centred((r.width - r.overW) / 2, r.buttonY, r.overW, r.buttonH);
  overButton_->setFrame(centred);
  if (isOutgoing_) {
    answer_->setHidden(true);
    hangup_->setHidden(true);
    overButton_->setHidden(false);
  } else {
    // Answer sits at the left margin and End mirrors it at the right: on a 320 point phone they
    // cover 30 to 150 and 170 to 290.
    answer_->setFrame(ui::Rect(r.margin, r.buttonY, r.calleeW, r.buttonH));
    hangup_->setFrame(ui::Rect(r.width - r.calleeW - r.margin, r.buttonY, r.calleeW, r.buttonH));
    overButton_->setHidden(true);
  }
  buttons_->addSubview(answer_);
  buttons_->addSubview(hangup_);
  buttons_->addSubview(overButton_);

  // Subtracting more than the panel's own height lifts it 40 points above the middle on both
  // devices: on a phone 568 points high it starts at 194, so its centre is at 244 instead of 284.
  panel_->setFrame(pad ? ui::Rect((vw - 540) / 2, (vh - 240) / 2, 540, 160) : ui::Rect((vw - 300) / 2, (vh - 180) / 2, 300, 100));
  view()->addSubview(buttons_);
}

// Centres the texts for a paid call. The name gets the panel's width less 5 points a side, and the
// status is centred too: on a phone 50 + 200 / 2 = 150, half of the 300 point panel.
void DQCallingBoard::layoutPaidCall() {
  const bool pad = usingPad_;
  name_->setFrame(ui::Rect(5, by(pad, 15, 30), by(pad, 290, 530), by(pad, 40, 60)));
  name_->setTextAlignment(ui::TextAlignment::Center);
  statusLabel_->setFrame(ui::Rect(by(pad, 50, 170), by(pad, 60, 100), 200, 30));
  statusLabel_->setTextAlignment(ui::TextAlignment::Center);
  const double w = by(pad, 260, 360);
  class_->setFrame(ui::Rect((width_ - w) / 2, by(pad, 10, 50), w, 50));
  class_->titleLabel().setFont(ui::Font::systemFont(17));
}

// Turns an incoming call's pair of buttons into the single End. Setting isOutgoing_ also makes the
// next layout pass hide Answer, which is not touched here.
void DQCallingBoard::oneByOneAudioChangeFrame() {
  hangup_->setHidden(true);
  overButton_->setHidden(false);
  overButton_->setFrame(ui::Rect((row_.width - row_.overW) / 2, row_.buttonY, row_.overW, row_.buttonH));
  isOutgoing_ = true;
}

void DQCallingBoard::adjustHangupFrame() { oneByOneAudioChangeFrame(); }

// A layout pass can come before setUpButtons has made the row, and then there is nothing to place.
// Later passes put back the incoming text of an unanswered fake call and keep the connecting label
// hidden once the single End applies.
void DQCallingBoard::viewWillLayoutSubviews() {
  if (!buttons_) return;
  const bool pad = usingPad_;
  if (fakeIncoming_ && !answered_) setStatus(ui::localizedText("IncomingCall"));
  const ui::Rect bounds = view()->bounds();
  if (isOutgoing_ || streamRunning_ || chatroomEntering_) {
    connecting_->setHidden(true);
    answer_->setHidden(true);
    hangup_->setFrame(ui::Rect((row_.width - row_.overW) / 2, by(pad, 175, 205), row_.overW, row_.buttonH));
    return;
  }
  if (!pad) {
    connecting_->setFrame(ui::Rect(30, bounds.height() - 60, 260, 44));
  } else {
    // The engine is asked about video only if it already exists, so a layout pass does not depend
    // on one.
    const bool video = TovoManager::instanceExists() &&
                       (TovoManager::instance().isShowingVideo() || TovoManager::instance().useVideoCall());
    connecting_->setFrame(video ? ui::Rect((bounds.height() - 450) / 2, bounds.width() - 140, 450, 52)
                                : ui::Rect((bounds.width() - 800) / 2, bounds.height() - 140, 450, 52));
  }
}
