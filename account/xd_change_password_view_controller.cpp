// The password reset's new-password screen.
#include "account/xd_change_password_view_controller.h"

#include "account/xd_tool.h"
#include "http/http_tool.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/ns_strings.h"

namespace {
constexpr const char* kTag = "changepw";
// In bytes. A longer reply counts as a refusal, whatever it holds.
constexpr size_t kMaxReply = 4096;
}  // namespace

// "done" passes, while "fail: not done", an empty reply and one over the size limit do not. The
// search is case-sensitive and finds "done" anywhere in the text.
bool XDChangePasswordViewController::passwordChanged(const std::string& reply) {
  // A refusal that happens to hold "done" is still a refusal.
  return reply.size() <= kMaxReply && reply.find("done") != std::string::npos && !nsstr::hasPrefix(reply, "fail");
}

void XDChangePasswordViewController::viewDidLoad() {
  AccountScreen::viewDidLoad();
  setupUI();
}

// Controls are centred by width: in a view 320 wide, the 220-wide fields and buttons start at x =
// 50. The fields and buttons are kept as members because the later checks and onClink refer to
// them.
void XDChangePasswordViewController::setupUI() {
  setTitle("修改新密码");
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  auto v = view();
  const double W = v->bounds().width();
  v->addSubview(std::make_shared<ui::ImageView>(ui::Image("blankbackground", {W, v->bounds().height()})));
  auto desc = std::make_shared<ui::Label>(ui::Rect((W - 240) / 2, 74, 240, 90));
  desc->setText("修改新密码");
  desc->setFont(ui::Font::systemFont(16));
  desc->setTextAlignment(ui::TextAlignment::Center);
  desc->setNumberOfLines(5);
  desc->setTextColor(accountDarkBlue());
  v->addSubview(desc);
  password_ = makeCodeScreenField("password", ui::Rect((W - 220) / 2, 180, 220, 45), "请输入新密码",
                                  ui::KeyboardType::ASCIICapable);
  conformPassword_ = makeCodeScreenField("conformPassword", ui::Rect((W - 220) / 2, 240, 220, 45), "请确认新密码",
                                         ui::KeyboardType::ASCIICapable);
  password_->setSecureTextEntry(true);
  conformPassword_->setSecureTextEntry(true);
  v->addSubview(password_);
  v->addSubview(conformPassword_);
  // Both buttons share onClink, which tells them apart by address.
  done_ = makeButton("done", ui::Rect((W - 220) / 2, 290, 220, 45), [this](ui::Button& b) { onClink(b); });
  done_->setTitle("确定");
  cancel_ = makeButton("cancel", ui::Rect((W - 220) / 2, 340, 220, 45), [this](ui::Button& b) { onClink(b); });
  cancel_->setTitle(ui::localizedText("Cancel"));
  for (auto& b : {done_, cancel_}) {
    b->titleLabel().setFont(ui::Font::boldSystemFont(16));
    b->setTitleColor(ui::Color::white());
    b->setCornerRadius(4);
    b->setBackgroundColor(accountDarkBlue());
    b->setShowsTouchWhenHighlighted(true);
    v->addSubview(b);
  }
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { viewTapped(); });
  // Lets a touch reach the button or field under it as well as closing the keyboard.
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
}

// The flip gets an empty follow-up, so the action starts at once and does not wait for the
// animation. Cancel goes back to the root, leaving the code screen too.
void XDChangePasswordViewController::onClink(ui::Button& sender) {
  flipThen(sender, [] {});
  if (&sender == done_.get()) {
    changeAction();
  } else if (&sender == cancel_.get()) {
    if (auto* nav = navigationController()) nav->popToRootViewController(true);
  }
}

// The checks run in order and the first failure shows its alert and sends nothing: characters,
// then length, then equality with the second field. Length is in UTF-16 units, so "abc1234" (7) is
// refused and "abc12345" (8) goes on.
void XDChangePasswordViewController::changeAction() {
  const std::string pw = password_->text();
  if (XDTool::checkIsHaveNumAndLetter(pw) == 4) {
    showAlert("密码只能包含数字和字母", "I know");
    return;
  }
  if (nsstr::utf16Length(pw) < 8) {
    showAlert("密码位数不得少于8位", "I know");
    return;
  }
  if (pw != conformPassword_->text()) {
    showAlert("密码不一致", "I know");
    return;
  }
  sendNewPasswordToServer();
}

// Posts the number, the code and the password as it stands in the field. The number and code must
// have been set before this screen was pushed, as nothing here asks for them.
void XDChangePasswordViewController::sendNewPasswordToServer() {
  // Counted before posting, so failed attempts are included.
  ++sends_;
  ZLOGI(kTag) << "new password sent for " << phoneNum_;
  HttpTool::postParamsSuccessFailure(
      DQService::secretApiUrl("sms/update_password_bycode.php"),
      {{"id", phoneNum_}, {"code", codeNum_}, {"newpassword", password_->text()}},
      [this, alive = alive_](const std::string& body) {
        // The callback holds its own copy of the flag, so it can tell that the screen is gone
        // before touching any member.
        if (!*alive) return;
        if (passwordChanged(body)) {
          ZLOGI(kTag) << "password changed";
          showAlert("修改成功", "I know", [this] {
            // The jump to the root is handed to the alert, so the message is shown first.
            if (auto* nav = navigationController()) nav->popToRootViewController(true);
          });
        } else {
          ZLOGI(kTag) << "code refused";
          showAlert("请重新检查验证码", "I know", [this] {
            // Only one screen back, to where the code was typed, so that it can be corrected.
            if (auto* nav = navigationController()) nav->popViewController(true);
          });
        }
      },
      [this, alive = alive_](const HttpError& e) {
        // A transport error keeps the user here with both fields untouched, so the same password
        // can be sent again.
        if (!*alive) return;
        ZLOGW(kTag) << "change error: status " << e.status << " curl " << e.curlCode;
        showAlert("网络延迟修改失败", "I know");
      });
}

bool XDChangePasswordViewController::textFieldShouldBeginEditing(ui::TextField&) {
  view_Up();
  return true;
}

// Return in either field closes the keyboard for both and undoes the 80-point shift made when
// editing began.
bool XDChangePasswordViewController::textFieldShouldReturn(ui::TextField&) {
  password_->resignFirstResponder();
  conformPassword_->resignFirstResponder();
  view_Down();
  return true;
}

void XDChangePasswordViewController::viewTapped() {
  view()->endEditing(true);
  view_Down();
}
