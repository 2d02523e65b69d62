// The older password retrieval board.
#include "account/forget_password_board.h"

#include <chrono>
#include <cstdio>

#include "account/sms_request_key.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "ui/controls.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"
#include "utils/network_state.h"

namespace {
constexpr const char* kTag = "ForgetPassword";
// The time between an accepted Next and the request; the waiting indicator runs meanwhile.
constexpr auto kSubmitDelay = std::chrono::seconds(6);
}  // namespace

const std::string& ForgetPasswordBoard::BUTTON_TOUCHED() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The sender and handleSignal both take the name from here and so cannot drift apart.
  static const std::string name = [] {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s.%s.%s", "signal", "ForgetPasswordBoard", "BUTTON_TOUCHED");
    return std::string(buf);
  }();
  return name;
}

std::string ForgetPasswordBoard::retrievalUrl() {
  // The configured host comes first and the main PHP server is the fallback. The address is worked
  // out on each call, not stored.
  std::string host = platform::Config::current()->smsHost();
  if (host.empty()) host = MyServers::getMainPhpServerAddress();
  return "http://" + host + "/onair/sms/sms.php";
}

void ForgetPasswordBoard::viewDidLoad() {
  ui::Board::viewDidLoad();
  // Must be set before the layout below: W, pick and the text fields all depend on it.
  isUsingPad_ = platform::Device::isTablet();
  setTitle(ui::localizedText("RetrievePassword"));
  auto v = view();
  auto b = platform::Device::bounds();
  // A tablet is laid out for its long side however it is held: 768 x 1024 gives W = 1024, and a
  // 220 wide field starts at (1024 - 220) / 2 = 402. The frames are computed once, here.
  const float W = isUsingPad_ ? std::max(b.width, b.height) : b.width;
  auto pick = [this](float phone, float pad) { return isUsingPad_ ? pad : phone; };
  v->addSubview(std::make_shared<ui::ImageView>(ui::Image("blankbackground", v->bounds().size)));

  auto desc = std::make_shared<ui::Label>();
  desc->setFrame(isUsingPad_ ? ui::Rect((W - 450) / 2, 139, 450, 90) : ui::Rect((W - 240) / 2, 74, 240, 90));
  desc->setText(ui::localizedText("ForgetPasswordDesc1"));
  desc->setNumberOfLines(5);
  desc->setTextColor(ui::Color::rgb255(63, 88, 114));
  v->addSubview(desc);

  username_ = std::make_shared<DQUITextField>(ui::Rect((W - 220) / 2, pick(244, 334), 220, 45), isUsingPad_);
  username_->setAccessibilityIdentifier("username");
  username_->setPlaceholder(ui::localizedText(DQTelephony::isPhone() ? "PhoneNumberHint" : "Username"));
  username_->setDelegate(this);
  v->addSubview(username_);
  codeTF_ = std::make_shared<DQUITextField>(ui::Rect((W - 220) / 2, pick(304, 394), 120, 45), isUsingPad_);
  codeTF_->setAccessibilityIdentifier("code");
  codeTF_->setPlaceholder("请输入验证码");
  codeTF_->setDelegate(this);
  v->addSubview(codeTF_);
  // Captures the local view by reference, so it may be used only inside this method; the handlers
  // added below capture just the board.
  auto button = [&](const std::string& id, ui::Rect frame, const std::string& title) {
    auto btn = std::make_shared<DQUIButton>(frame);
    btn->setAccessibilityIdentifier(id);
    btn->setTitle(title);
    btn->setTitleColor(ui::Color::white());
    btn->setCornerRadius(4);
    btn->setBackgroundColor(ui::Color::rgb255(63, 88, 114));
    v->addSubview(btn);
    return btn;
  };
  // Starts where the 120 wide code field ends, and its own 100 completes the 220 width of the
  // other rows.
  getCode_ = button("getCode", ui::Rect((W - 220) / 2 + 120, pick(304, 394), 100, 45), "获取验证码");
  getCode_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { getCodeBtn(); });
  done_ = button("next", ui::Rect((W - 220) / 2, pick(354, 444), 220, 45), "下一步");
  // The touch travels as a named signal and reaches nextTouched through handleSignal, not by a
  // direct call.
  done_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { sendSignal(BUTTON_TOUCHED()); });
  cancel_ = button("cancel", ui::Rect((W - 220) / 2, pick(404, 494), 220, 45), ui::localizedText("Cancel"));
  cancel_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { navBackBt(); });
  wait_ = std::make_shared<DQWaitingView>(ui::Rect((W - 70) / 2, pick(214, 474), 70, 15));
  v->addSubview(wait_);
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { view()->endEditing(true); });
  // Without this the recognizer would swallow touches meant for the buttons; now a tap closes the
  // keyboard and still reaches the control under it.
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
}

void ForgetPasswordBoard::viewWillDisappear(bool animated) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

void ForgetPasswordBoard::handleSignal(const std::string& name, const nlohmann::json&) {
  if (name == BUTTON_TOUCHED()) nextTouched();
}

// Callers pass text that is ready to show. No delegate is given, so the choice between the two
// buttons is not reported back to the board.
void ForgetPasswordBoard::alert(const std::string& message, int style, bool twoButtons) {
  GRAlertView::CheckLastAlertView();
  auto a = GRAlertView::SharedAlertView();
  if (twoButtons) {
    a->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(ui::localizedText("Zuna3S"), message, nullptr,
                                                                      ui::localizedText("Done"), {ui::localizedText("OK")});
  } else {
    a->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(ui::localizedText("Zuna3S"), message, nullptr,
                                                                      ui::localizedText("OK"), {});
  }
  a->setStyle(style);
  a->show();
}

void ForgetPasswordBoard::nextTouched() {
  const bool phone = DQTelephony::isPhone();
  std::string text = username_->text();
  // An empty field gets no prefix, so it stays empty and fails the length test below instead of
  // passing on the strength of the prefix. The prefixed number is written back so that the user
  // sees what will be sent.
  if (phone && !text.empty()) {
    text = DQTelephony::sharedTelephony().addPrefix(text);
    username_->setText(text);
  }
  myUsername_ = text;
  // The length is in bytes and, on a phone, includes the prefix: "abcde" is refused, "abcdef" goes
  // on. A refusal returns before the indicator starts, so there is nothing to stop.
  if (myUsername_.size() < 6) {
    alert(ui::localizedText(phone ? "PhoneNumberError" : "UsernameError"), 1, true);
    return;
  }
  ui::View::transition(*done_, 0.5, ui::ViewTransition::FlipFromBottom);
  wait_->startAnimating();
  // Cancel can pop the board during the delay. The task holds its own reference to the flag and
  // tests it before using the board.
  platform::RunLoop::main().postAfter(kSubmitDelay, [this, alive = alive_] {
    if (*alive) submit();
  });
}

void ForgetPasswordBoard::submit() {
  // Counts attempts, before any answer is known, so failed requests are included.
  ++submits_;
  const std::string code = platform::Config::current()->passwordRetrievalCode();
  // The key is computed from the same number and code that the form carries, joined with the
  // number first. Changing one of these fields means changing the key's input too.
  HttpParams form = {{"tel", myUsername_}, {"code", code}, {"key", smsRequestKey(myUsername_ + code)}, {"lang", "zh"}};
  HttpTool::postParamsSuccessFailure(
      retrievalUrl(), form,
      [this, alive = alive_](const std::string& body) {
        if (*alive) handleRequest(body);
      },
      [this, alive = alive_](const HttpError& e) {
        // The flag comes first: the answer may arrive after the board is gone, and handleRequest
        // touches its views.
        if (!*alive) return;
        ZLOGW(kTag) << "retrieval error status " << e.status << " curl " << e.curlCode;
        // No value stands for a transport failure, which keeps it apart from a reply whose body is
        // empty.
        handleRequest(std::nullopt);
      });
}

void ForgetPasswordBoard::handleRequest(const std::optional<std::string>& reply) {
  // Stopped ahead of the branches, so every outcome ends the wait that nextTouched began.
  wait_->stopAnimating();
  if (!reply) {
    alert(ui::localizedText("FailedToSendPasswordEmail"), 3, false);
  } else if (reply->find("pwdemailsuccess") != std::string::npos) {
    // The markers are searched anywhere in the reply and success is tested first, so a reply
    // holding both words counts as success.
    alert(ui::localizedText("EmailSent"), 4, false);
  } else if (reply->find("nonmember") != std::string::npos) {
    alert(ui::localizedText("NonMember"), 3, false);
  } else {
    // An unrecognised reply is shown as it came, cut to 512 bytes to keep the alert bounded.
    alert(reply->substr(0, 512), 1, false);
  }
}

void ForgetPasswordBoard::navBackBt() {
  if (auto* nav = navigationController()) nav->popViewController(true);
}

bool ForgetPasswordBoard::textFieldShouldBeginEditing(ui::TextField& f) {
  // The thicker border marks the field being edited; textFieldDidEndEditing puts it back to 0.5.
  f.setBorderWidth(1.5);
  return true;
}
void ForgetPasswordBoard::textFieldDidEndEditing(ui::TextField& f) { f.setBorderWidth(0.5); }
bool ForgetPasswordBoard::textFieldShouldReturn(ui::TextField&) {
  username_->resignFirstResponder();
  return true;
}
