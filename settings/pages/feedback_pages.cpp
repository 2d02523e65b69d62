// The rating board and the problem page.
#include "settings/pages/feedback_pages.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "service/sms_language.h"
#include "service/sms_parse.h"
#include "settings/pages/settings_actions.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/ns_strings.h"

namespace {

// Collects a rating from 5 down to 1, then problem kinds and a comment, and posts them in one
// form. The board's Next creates the problem page, gives it the level and itself as delegate, and
// pushes it; after an accepted reply that page shows the thanks as a local message and closes both
// through the delegate. Button work waits for the flip animation and replies come later still, so
// callbacks into a page hold its shared alive flag and test it first. viewDidLoad must have made
// the switches before viewDidAppear slides them in.
constexpr const char* kFeedbackTag = "feedback";
// Same order as the switches "Problem1" to "Problem5", because demerits() uses a switch's position
// as the index here.
constexpr const char* kProblemWords[5] = {"audio", "video", "msg", "friend", "crash"};
const ui::Color kNextBlue = ui::Color::rgb(0.102, 0.3137, 0.8627);

// Five switches titled "<prefix>1" to "<prefix>5", full width, below the visible area.
std::array<std::shared_ptr<DQUIToggleView>, 5> makeSwitches(ui::View& into, const char* prefix, bool pad,
                                                            DQUIToggleViewDelegate* delegate) {
  std::array<std::shared_ptr<DQUIToggleView>, 5> out;
  const double w = ui::Screen::main().bounds().width();
  for (size_t i = 0; i < out.size(); ++i) {
    // The key serves both as accessibility identifier and as the name of the localized title, so
    // renaming one means renaming the other.
    const std::string key = prefix + std::to_string(i + 1);
    auto s = std::make_shared<DQUIToggleView>(ui::Rect(0, 2000, w, pad ? 80 : 41));
    s->setAccessibilityIdentifier(key);
    s->setTitle(ui::localizedText(key));
    if (pad) s->titleLabel().setFont(ui::Font::boldSystemFont(21));
    s->setBackgroundColor(ui::Color::rgb(0.925, 0.941, 0.945));
    s->setDelegate(delegate);
    into.addSubview(s);
    out[i] = s;
  }
  return out;
}

// Switch i slides to |y0| + |step| × i in 1 s, starting after i × 0.1 s.
void slideIn(const std::array<std::shared_ptr<DQUIToggleView>, 5>& switches, double y0, double step) {
  for (size_t i = 0; i < switches.size(); ++i) {
    auto s = switches[i];
    const auto f = s->frame();
    const double y = y0 + step * static_cast<double>(i);
    // Only y changes. The lambda owns a reference to its switch, which therefore outlives the
    // delay and the animation even if the page goes away.
    ui::View::animate(1.0, 0.1 * static_cast<double>(i), [s, f, y] { s->setFrame(ui::Rect(f.x(), y, f.width(), f.height())); });
  }
}

std::shared_ptr<DQUIButton> makeButton(ui::View& into, const std::string& key, ui::Rect frame, ui::Color background,
                                       double fontSize) {
  auto b = std::make_shared<DQUIButton>(frame);
  b->setAccessibilityIdentifier(key);
  b->setTitle(ui::localizedText(key));
  b->setTitleColor(ui::Color::white());
  b->titleLabel().setFont(ui::Font::boldSystemFont(fontSize));
  b->setBackgroundColor(background);
  b->setCornerRadius(8);
  into.addSubview(b);
  return b;
}

double topInset() { return 64; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rating board

AdviseBoard::AdviseBoard() : isUsingPad_(platform::Device::isTablet()) {}

// Callbacks hold their own reference to the flag, so they can still read it after the board is
// gone and see that they must not touch it.
AdviseBoard::~AdviseBoard() { *alive_ = false; }

void AdviseBoard::viewDidLoad() {
  InstanceBoard::viewDidLoad();
  const auto screen = ui::Screen::main().bounds();
  const double w = screen.width(), t = topInset();
  auto v = view();
  setTitle(ui::localizedText("Feedback"));
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Cancel, [this, alive = alive_](ui::BarButtonItem&) {
        if (*alive) navBackBt();
      }));
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
  v->setBackgroundColor(ui::Color::rgb(0.247, 0.345, 0.447));
  v->addSubview(std::make_shared<ui::ImageView>(ui::Image("blankbackground", {w, screen.height()})));

  auto desc = std::make_shared<ui::Label>(isUsingPad_ ? ui::Rect((w - 420) / 2, 149, 420, 120)
                                                      : ui::Rect((w - 240) / 2, t + 10, 240, 70));
  desc->setText(ui::localizedText("FeedbackDesc"));
  desc->setNumberOfLines(3);
  desc->setTextAlignment(ui::TextAlignment::Center);
  desc->setFont(isUsingPad_ ? ui::Font::boldSystemFont(21) : ui::Font::systemFont(16));
  v->addSubview(desc);

  const double size = isUsingPad_ ? 19 : 15;
  const ui::Rect cancelFrame = isUsingPad_ ? ui::Rect((w - 450) / 2, screen.height() - 260 + t, 180, 60)
                                           : ui::Rect(30, 300 + t, 120, 40);
  const ui::Rect nextFrame = isUsingPad_ ? ui::Rect((w - 450) / 2 + 250, screen.height() - 260 + t, 180, 60)
                                         : ui::Rect(180, 300 + t, 120, 40);
  cancelBtn_ = makeButton(*v, "Cancel", cancelFrame, ui::Color::white(0.5).withAlpha(0.4), size);
  nextBtn_ = makeButton(*v, "Next", nextFrame, kNextBlue, size);
  for (auto& b : {cancelBtn_, nextBtn_}) {
    // A raw pointer, because a shared one stored in the button's own handler would keep the button
    // alive for good.
    ui::Button* which = b.get();
    b->addTarget(ui::ControlEvent::TouchUpInside, [this, which, alive = alive_](ui::Control&) {
      if (*alive) flip(*which);
    });
  }
  checkboxBtn_ = makeSwitches(*v, "FavorLevel", isUsingPad_, this);
}

void AdviseBoard::viewDidAppear(bool animated) {
  InstanceBoard::viewDidAppear(animated);
  const double t = topInset();
  // On a phone the first switch lands at 80 + 64 = 144 and the fifth at 304, which ends at 345,
  // above the buttons at 364.
  slideIn(checkboxBtn_, isUsingPad_ ? 280 + t : 80 + t, isUsingPad_ ? 80 : 40);
}

int AdviseBoard::chosenLevel() const {
  // The array holds null pointers until viewDidLoad has run; the level then reads 0.
  for (size_t i = 0; i < checkboxBtn_.size(); ++i) {
    if (checkboxBtn_[i] && checkboxBtn_[i]->isChecked()) return 5 - static_cast<int>(i);
  }
  return 0;
}

void AdviseBoard::onToggleFrom(bool isChecked, DQUIToggleView& sender) {
  if (!isChecked) {
    // A chosen level cannot be cleared.
    sender.setChecked(true);
    return;
  }
  // Together with the branch above this makes the five switches a radio group: once one is on,
  // exactly one stays on.
  for (auto& s : checkboxBtn_) {
    if (s.get() != &sender) s->setChecked(false);
  }
}

void AdviseBoard::flip(ui::Button& sender) {
  const bool isNext = &sender == nextBtn_.get();
  if (isNext) {
    level_ = chosenLevel();
    // Next without a choice ticks the top switch, so the user sees the level 5 that is about to be
    // used.
    if (level_ == 0) {
      checkboxBtn_[0]->setChecked(true);
      level_ = 5;
    }
  }
  // The step runs when the half-second flip ends. The board may have been closed by then, hence
  // the flag test before any member is used.
  ui::View::transition(sender, 0.5, ui::ViewTransition::FlipFromBottom, [this, isNext, alive = alive_](bool) {
    if (!*alive) return;
    if (isNext) {
      next();
    } else {
      dismiss(false);
    }
  });
}

void AdviseBoard::next() {
  auto page = std::make_shared<SendFeedController>();
  // The page keeps the board as a plain pointer, so the board has to live until the page has
  // called popToRightController().
  page->setDelegate(this);
  // Read again because another switch may have been tapped while the button was flipping.
  level_ = chosenLevel();
  page->setSendlevel(level_ == 0 ? 5 : level_);
  if (auto* nav = navigationController()) nav->pushViewController(page, true);
}

void AdviseBoard::popToRightController() {
  // A board shown modally, itself or through its navigation controller, is dismissed; one that was
  // pushed onto a stack is popped instead.
  if (presentingViewController() || (navigationController() && navigationController()->presentingViewController())) {
    dismiss(false);
  } else if (auto* nav = navigationController()) {
    nav->popViewController(false);
  }
}

void AdviseBoard::navBackBt() {
  // Decided by device, unlike popToRightController(): a tablet pops the board from its stack, a
  // phone dismisses it.
  if (isUsingPad_) {
    if (auto* nav = navigationController()) nav->popViewController(true);
  } else {
    dismiss(true);
  }
}

// ---------------------------------------------------------------------------------------------
// Problem page

SendFeedController::SendFeedController() = default;

SendFeedController::~SendFeedController() { *alive_ = false; }

std::string SendFeedController::thanksValue(const std::string& reply) {
  // Takes what lies between the first and the second "=": "Done=A12=x" gives "A12". A reply
  // without "=" gives an empty text and no log line.
  const size_t eq = reply.find('=');
  if (eq == std::string::npos) return {};
  std::string value = reply.substr(eq + 1);
  if (size_t next = value.find('='); next != std::string::npos) value.resize(next);
  // Letters and digits only, so the value cannot bring a "<Z>" separator into the message that
  // handleRequest() builds. The lambda takes unsigned char because isalnum is undefined for
  // negative values.
  const bool plain = !value.empty() && value.size() <= 32 &&
                     std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
  if (!plain) {
    ZLOGW(kFeedbackTag) << "feedback number dropped: not 1 to 32 letters or digits";
    return {};
  }
  return value;
}

int SendFeedController::versionNumber(const std::string& shortVersion) {
  // strtof stops at the first character that does not fit, so "3.2.1" is read as 3.2 and gives
  // 320, "3.25" gives 325, and text without a leading number gives 0.
  const float v = std::strtof(shortVersion.c_str(), nullptr);
  const float scaled = v * 100.0f;
  // Converting an infinity or NaN to int is undefined, so such input becomes 0.
  if (!std::isfinite(scaled)) return 0;
  return static_cast<int>(std::trunc(scaled));
}

// The account fields are read from the preferences at the time of the call. A comment shorter than
// two UTF-16 units is sent as an empty field, not left out.
HttpParams SendFeedController::feedbackForm(int level, const std::string& demerits, const std::string& comment) {
  return {{"id", Preference::readStringWithDefault("myUsername", "")},
          {"password", Preference::readStringWithDefault("myPassword", "")},
          {"level", std::to_string(level)},
          {"demerits", demerits},
          {"version", std::to_string(versionNumber(SettingsActions::shortVersion()))},
          {"comment", nsstr::utf16Length(comment) >= 2 ? comment : std::string()},
          {"device", "iPhone"}};
}

void SendFeedController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  initUI();
  setTitle(ui::localizedText("Feedback"));
}

void SendFeedController::initUI() {
  const bool pad = platform::Device::isTablet();
  const auto screen = ui::Screen::main().bounds();
  const double w = screen.width();
  auto v = view();
  v->setBackgroundColor(ui::Color::rgb(0.4, 0.6667, 0.9882));
  auto scroll = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, w, screen.height()));
  scroll->setContentSize({w, pad ? 1284.0 : 768.0});
  v->addSubview(scroll);

  auto desc = std::make_shared<ui::Label>(pad ? ui::Rect((w - 420) / 2, 30, 420, 120) : ui::Rect((w - 240) / 2, 10, 240, 50));
  desc->setText(ui::localizedText("ProblemDesc"));
  desc->setTextColor(ui::Color::white());
  desc->setNumberOfLines(3);
  desc->setTextAlignment(ui::TextAlignment::Center);
  scroll->addSubview(desc);
  // The switches belong to the scroll view, so their positions count from the top of its content
  // and move with it.
  checkboxBtn_ = makeSwitches(*scroll, "Problem", pad, this);

  auto suggestion = std::make_shared<ui::Label>(ui::Rect((w - 240) / 2, pad ? 590 : 285, 240, 50));
  suggestion->setText(ui::localizedText("Suggestion"));
  suggestion->setTextColor(ui::Color::rgb(0.3, 0.5, 0.8));
  suggestion->setTextAlignment(ui::TextAlignment::Center);
  scroll->addSubview(suggestion);

  feedtext_ = std::make_shared<ui::TextView>(pad ? ui::Rect((w - 620) / 2, 650, 620, 180) : ui::Rect(40, 330, 240, 100));
  feedtext_->setAccessibilityIdentifier("comment");
  feedtext_->setCornerRadius(10);
  feedtext_->setBackgroundColor(ui::Color::white(0.5));
  feedtext_->setTextColor(ui::Color::rgb(0.3, 0.5, 0.8));
  feedtext_->setDelegate(this);
  scroll->addSubview(feedtext_);

  send_ = makeButton(*scroll, "Send", pad ? ui::Rect((w - 220) / 2, 870, 220, 60) : ui::Rect(100, 440, 120, 40), kNextBlue,
                     pad ? 21 : 15);
  send_->addTarget(ui::ControlEvent::TouchUpInside, [this, alive = alive_](ui::Control&) {
    if (*alive) flip(*send_);
  });
}

void SendFeedController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  const bool pad = platform::Device::isTablet();
  // No top inset is added, since these are scroll content positions. On a phone the last switch
  // lands at 80 + 4 × 40 = 240 and ends at 281, just above the suggestion label at 285.
  slideIn(checkboxBtn_, pad ? 160 : 80, pad ? 80 : 40);
}

std::string SendFeedController::demerits() const {
  std::string out;
  for (size_t i = 0; i < checkboxBtn_.size(); ++i) {
    if (!checkboxBtn_[i] || !checkboxBtn_[i]->isChecked()) continue;
    // The space goes before each word but the first, so switches 1 and 3 give "audio msg" and no
    // tick gives an empty text.
    if (!out.empty()) out += " ";
    out += kProblemWords[i];
  }
  return out;
}

void SendFeedController::flip(ui::Button& sender) {
  ui::View::transition(sender, 0.5, ui::ViewTransition::FlipFromBottom, [this, alive = alive_](bool) {
    if (*alive) sendfeedback();
  });
}

void SendFeedController::sendfeedback() {
  const auto now = platform::Clock::current().now();
  if (auto last = Preference::readDate("LastSubmitFeedback")) {
    // A form sent at 10:00 blocks the next one until 11:00, when the difference of 3600 s passes.
    // Without a stored date the check is skipped.
    const auto since = now - *last;
    if (since < std::chrono::seconds(3600)) {  // also a time in the future
      SettingsActions::showAlert("Zuna3S", ui::localizedText("TooOften"));
      return;
    }
  }
  const uint64_t request = ++request_;  // an older request's reply no longer counts
  const auto form = feedbackForm(sendlevel_, demerits(), feedtext_->text());
  // The hour counts from the attempt and not from the reply, so a send that ends in "NoNetwork"
  // uses it up as well.
  Preference::writeDateWithVal("LastSubmitFeedback", now);
  ZLOGI(kFeedbackTag) << "feedback level " << sendlevel_ << " sent";
  HttpTool::postParamsSuccessFailure(
      DQService::secretApiUrl("feedback.php"), form,
      [this, request, alive = alive_](const std::string& body) {
        // The flag has to be tested first, because request_ is a member and may only be read while
        // the page exists. With request_ at 2, a late reply to request 1 is dropped.
        if (*alive && request == request_) handleRequest(true, body);
      },
      [this, request, alive = alive_](const HttpError&) {
        if (*alive && request == request_) handleRequest(false, {});
      });
}

void SendFeedController::handleRequest(bool succeeded, const std::string& reply) {
  if (!succeeded) {
    SettingsActions::showAlert("Zuna3S", ui::localizedText("NoNetwork"));
    return;
  }
  // Any other answer is ignored without an alert, and the page stays open with its input.
  if (reply.rfind("Done=", 0) != 0) return;
  const std::string thanks = ui::localizedFormat("ThanksAdvice", thanksValue(reply));
  // The thanks go through the message parser as a text of the support account: a text that it
  // would read as language is not handed over.
  if (smslang::userTextAllowed(thanks)) {
    char head[64];
    // The time goes in as hexadecimal seconds, so 1700000000 becomes "6553f100". Even 16 hex
    // digits bring the head to 26 characters and its terminator, well within the buffer.
    std::snprintf(head, sizeof head, "210/2/%llx/<Z>",
                  static_cast<unsigned long long>(
                      std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::current().now().time_since_epoch())
                          .count()));
    DQSmsParse::shareInstance().parse(head + thanks + "<Z>");
  } else {
    ZLOGW(kFeedbackTag) << "thanks text refused";
  }
  // The pages close even when the thanks text was refused, because the feedback itself was
  // accepted.
  popview();
}

void SendFeedController::popview() {
  // Popping may release the stack's reference to this page, perhaps the last one; |keep| holds the
  // page until delegate_ has been read and called.
  auto keep = shared_from_this();
  if (auto* nav = navigationController()) nav->popToRootViewController(false);
  if (delegate_) delegate_->popToRightController();
}
