// The password reset's code screen.
#include "account/xd_forget_password_view_controller.h"

#include <cstdio>

#include "account/sms_request_key.h"
#include "account/xd_change_password_view_controller.h"
#include "account/xd_tool.h"
#include "http/http_tool.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"
#include "utils/ns_strings.h"

namespace {

constexpr const char* kTag = "forgetpw";
// In bytes; codeSent treats a longer reply as a refusal.
constexpr size_t kMaxReply = 4096;

ui::Color lightGrey() { return ui::Color::rgb(0.667, 0.667, 0.667); }

// The buffer has room to spare: the text takes 15 bytes in UTF-8 and a 64-bit number at most 20.
std::string countdownTitle(int64_t seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld秒后可发送", static_cast<long>(seconds));
  return buf;
}

// The size test comes first because the subtraction would wrap round for a tail longer than the
// text. An empty tail matches every text.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

XDForgetPasswordViewController::XDForgetPasswordViewController() = default;

XDForgetPasswordViewController::~XDForgetPasswordViewController() { stopTimer(); }

// The loop may already have dropped the timer, hence the lock. Does nothing when no timer is set,
// so callers need not check first.
void XDForgetPasswordViewController::stopTimer() {
  if (auto t = timer_.lock()) t->cancel();
  timer_.reset();
}

std::string XDForgetPasswordViewController::langForIso(const std::optional<std::string>& iso) {
  if (iso && (*iso == "cn" || *iso == "ch" || *iso == "chn")) return "zh";
  return {};
}

// The match is case-sensitive: "OK" passes, "ok" and "fail: OK" do not.
bool XDForgetPasswordViewController::codeSent(const std::string& reply) {
  // A refusal that happens to hold "OK" is still a refusal.
  return reply.size() <= kMaxReply && reply.find("OK") != std::string::npos && !nsstr::hasPrefix(reply, "fail");
}

// The order matters: setupData may retitle and disable the code button that setupUI creates.
void XDForgetPasswordViewController::viewDidLoad() {
  AccountScreen::viewDidLoad();
  setupUI();
  setupData();
}

void XDForgetPasswordViewController::viewWillAppear(bool animated) {
  AccountScreen::viewWillAppear(animated);
  // Every text change of the two fields runs the code check.
  if (usernameToken_ == 0) {
    // The token shows that the handlers are in place. This method runs again when the user comes
    // back from the new-password screen, and adding them twice would run gosave twice per change.
    usernameToken_ = username_->addTarget(ui::ControlEvent::EditingChanged, [this](ui::Control&) { gosave(); });
    codeToken_ = codeTF_->addTarget(ui::ControlEvent::EditingChanged, [this](ui::Control&) { gosave(); });
  }
}

void XDForgetPasswordViewController::setupUI() {
  setTitle(ui::localizedText("ForgetPassword"));
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  auto v = view();
  const double W = v->bounds().width();
  v->addSubview(std::make_shared<ui::ImageView>(ui::Image("blankbackground", {W, v->bounds().height()})));
  auto desc = std::make_shared<ui::Label>(ui::Rect((W - 240) / 2, 74, 240, 90));
  desc->setText("请输入注册手机号");
  desc->setFont(ui::Font::systemFont(16));
  desc->setTextAlignment(ui::TextAlignment::Center);
  desc->setNumberOfLines(5);
  desc->setTextColor(accountDarkBlue());
  v->addSubview(desc);

  username_ = makeCodeScreenField("username", ui::Rect((W - 220) / 2, 180, 220, 45), ui::localizedText("PhoneNumberHint"),
                                  ui::KeyboardType::NumberPad);
  codeTF_ = makeCodeScreenField("codeTF", ui::Rect((W - 220) / 2, 240, 120, 45), "请输入验证码", ui::KeyboardType::NumberPad);
  v->addSubview(username_);
  v->addSubview(codeTF_);

  auto style = [](ui::Button& b, const std::string& title, double size, ui::Color colour) {
    b.setTitle(title);
    b.titleLabel().setFont(ui::Font::boldSystemFont(size));
    b.setTitleColor(ui::Color::white());
    b.setCornerRadius(4);
    b.setBackgroundColor(colour);
    b.setShowsTouchWhenHighlighted(true);
  };
  // Starts where the code field ends, so field (120) and button (100) together fill the 220-wide
  // column: in a view 320 wide, x = 50 to 170 and 170 to 270.
  getCode_ = makeButton("getCode", ui::Rect(codeTF_->frame().maxX(), 240, 100, 45), [this](ui::Button& b) { onClink(b); });
  style(*getCode_, "获取验证码", 12, accountDarkBlue());
  done_ = makeButton("done", ui::Rect((W - 220) / 2, 290, 220, 45), [this](ui::Button& b) { onClink(b); });
  style(*done_, "下一步", 16, lightGrey());
  // Next stays off until gosave has accepted a code.
  done_->setEnabled(false);
  cancel_ = makeButton("cancel", ui::Rect((W - 220) / 2, 340, 220, 45), [this](ui::Button& b) { onClink(b); });
  style(*cancel_, ui::localizedText("Cancel"), 16, accountDarkBlue());
  v->addSubview(getCode_);
  v->addSubview(done_);
  v->addSubview(cancel_);

  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { viewTapped(); });
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
}

// Resumes a countdown saved by an earlier screen. A stored "45" goes on from 45 with the button
// locked, and "90" is cut to 60. An absent value, or one that reads as zero or less, leaves the
// button ready and the count at 60.
void XDForgetPasswordViewController::setupData() {
  auto stored = Preference::readString("sixtyTimer");
  if (stored && *stored != "0" && nsstr::longLongValue(*stored) > 0) {
    sixtyTimer_ = std::min<int64_t>(nsstr::longLongValue(*stored), 60);
    getCode_->setTitle(countdownTitle(sixtyTimer_));
    getCode_->setBackgroundColor(lightGrey());
    getCode_->setEnabled(false);
    addTimerAciton();
  } else {
    sixtyTimer_ = 60;
  }
}

void XDForgetPasswordViewController::onClink(ui::Button& sender) {
  // The 0.5 s flip runs; the action does not wait for it.
  flipThen(sender, [] {});
  if (&sender == getCode_.get()) getCodeAction();
  else if (&sender == cancel_.get()) cancelAction();
  else if (&sender == done_.get()) nextViewWithPhoneNumWithCodeNum();
}

// The button is locked and the countdown started before the request goes out. A refused or failed
// request does not unlock it; only the end of the countdown does.
void XDForgetPasswordViewController::getCodeAction() {
  getCode_->setBackgroundColor(lightGrey());
  getCode_->setEnabled(false);
  sixtyTimer_ = 60;
  addTimerAciton();
  sendCodeAction();
}

void XDForgetPasswordViewController::sendCodeAction() {
  const std::string number = DQTelephony::sharedTelephony().addPrefix(username_->text());
  // Remembers the full number the code was asked for, before any reply arrives. gosave and the
  // Next step compare the field with it, so a code cannot be carried over to a different number
  // typed later.
  phoneNum_ = number;
  std::optional<std::string> key, lang;
  // Both stay absent for an empty number, which is what cuts the form short below.
  if (!number.empty()) {
    key = smsRequestKey(number);
    lang = langForIso(Preference::readString("iso"));
  }
  // An absent value ends the form: an empty number sends only "id" and "phone".
  const HttpParams form = DQService::buildForm({{number, "id"}, {number, "phone"}, {key, "key"}, {lang, "lang"}});
  ZLOGI(kTag) << "code asked for " << number;
  HttpTool::postParamsSuccessFailure(
      DQService::secretApiUrl("sms/send_code.php"), form,
      [this, alive = alive_](const std::string& body) {
        // The reply may come after the screen has gone, so the shared flag is tested before
        // anything else.
        if (!*alive) return;
        const bool sent = codeSent(body);
        ZLOGI(kTag) << (sent ? "code sent" : "code refused");
        // Either way only an alert is shown; the countdown goes on.
        showAlert(sent ? "验证码已发送" : "验证码发送失败", "I know");
      },
      [this, alive = alive_](const HttpError& e) {
        if (!*alive) return;
        ZLOGW(kTag) << "send code error: status " << e.status << " curl " << e.curlCode;
        showAlert("验证码发送超时", "I know");
      });
}

// Any earlier timer is stopped first, since two running together would count down twice as fast.
// The screen must already be owned by a shared_ptr, or shared_from_this fails.
void XDForgetPasswordViewController::addTimerAciton() {
  stopTimer();
  // The running timer keeps the screen alive, as the run loop's timer would.
  auto self = std::static_pointer_cast<XDForgetPasswordViewController>(shared_from_this());
  timer_ = platform::RunLoop::main().scheduleTimer(std::chrono::seconds(1), true,
                                                   [self](platform::Timer&) { self->actionTimer(); });
}

// Runs once a second. From 60 the first tick shows 59, and the sixtieth reaches 0, where the
// button gets its first title, its colour and its taps back.
void XDForgetPasswordViewController::actionTimer() {
  sixtyTimer_ -= 1;
  getCode_->setTitle(countdownTitle(sixtyTimer_));
  if (sixtyTimer_ <= 0) {
    sixtyTimer_ = 0;
    getCode_->setTitle("获取验证码");
    getCode_->setBackgroundColor(accountDarkBlue());
    getCode_->setEnabled(true);
    // Clears a count saved by an earlier Cancel, so the next screen does not resume a countdown
    // that has run out.
    Preference::writeStringWithVal("sixtyTimer", "0");
    stopTimer();
  }
}

// Next is enabled for a six-character code that passes the character check, once a code has been
// asked for and the field still holds the end of that number. For "8613800000000" the field
// "13800000000" fits.
void XDForgetPasswordViewController::gosave() {
  const std::string code = codeTF_->text();
  if (nsstr::utf16Length(code) == 6) {
    const std::string user = username_->text();
    // The empty test is needed because an empty field would count as the end of any number.
    if (XDTool::checkIsHaveNumAndLetter(code) == 1 && !user.empty() && phoneNum_ && endsWith(*phoneNum_, user)) {
      done_->setEnabled(true);
      done_->setBackgroundColor(accountDarkBlue());
      // Stored only when accepted; this copy, not the field, goes to the next screen.
      codeNum_ = code;
    }
  } else {
    // Any other length, such as after deleting a digit, turns Next off again.
    done_->setEnabled(false);
    done_->setBackgroundColor(lightGrey());
  }
}

// Compares the number again at the tap, since the field can have been edited after the code was
// accepted.
void XDForgetPasswordViewController::nextViewWithPhoneNumWithCodeNum() {
  if (phoneNum_ && codeNum_ && endsWith(*phoneNum_, username_->text())) {
    auto next = std::make_shared<XDChangePasswordViewController>();
    // Both values are set before the push, so the new screen has them from the start.
    next->setPhoneNum(*phoneNum_);
    next->setCodeNum(*codeNum_);
    if (auto* nav = navigationController()) nav->pushViewController(next, true);
    return;
  }
  showAlert("验证失败", "I know");
}

// During a countdown this saves the seconds left, so that setupData can go on from there: leaving
// at 42 stores "42".
void XDForgetPasswordViewController::cancelAction() {
  Preference::writeStringWithVal("sixtyTimer", std::to_string(sixtyTimer_));
  // Needed before leaving: a running timer holds a reference and would keep the popped screen
  // alive until the countdown ended.
  stopTimer();
  if (auto* nav = navigationController()) nav->popViewController(true);
}

bool XDForgetPasswordViewController::textFieldShouldBeginEditing(ui::TextField&) {
  view_Up();
  return true;
}

// Gives up focus in both fields, whichever one sent the Return, then moves the view back down.
bool XDForgetPasswordViewController::textFieldShouldReturn(ui::TextField&) {
  username_->resignFirstResponder();
  codeTF_->resignFirstResponder();
  view_Down();
  return true;
}

// A tap on the background closes the keyboard whichever field is active, and lowers the view as
// Return does.
void XDForgetPasswordViewController::viewTapped() {
  view()->endEditing(true);
  view_Down();
}
