// XDForgetPasswordViewController: the first screen of a password reset: the number, a code
// asked for by SMS (with a 60 s countdown that survives Cancel), and Next to the new password.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account/account_screen.h"
#include "platform/run_loop.h"

// Main thread only. Pushed by the login screen; the running countdown keeps it alive.
class XDForgetPasswordViewController : public AccountScreen {
 public:
  XDForgetPasswordViewController();
  ~XDForgetPasswordViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void setupUI();
  void setupData();
  void onClink(ui::Button& sender);
  void getCodeAction();
  void sendCodeAction();
  void addTimerAciton();
  void actionTimer();
  void gosave();
  void nextViewWithPhoneNumWithCodeNum();
  void cancelAction();
  void viewTapped();
  void view_Up() { moveView(true, 80); }
  void view_Down() { moveView(false, 80); }

  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  // The "lang" field: "zh" for the device countries "cn", "ch" and "chn", else empty.
  static std::string langForIso(const std::optional<std::string>& iso);
  // Whether an SMS script reply says the code was sent: it holds "OK" and is no refusal.
  static bool codeSent(const std::string& reply);

  int64_t sixtyTimer() const { return sixtyTimer_; }
  const std::optional<std::string>& phoneNum() const { return phoneNum_; }
  const std::optional<std::string>& codeNum() const { return codeNum_; }
  bool timerRunning() const {
    auto t = timer_.lock();
    return t && t->isValid();
  }

 private:
  std::shared_ptr<ui::TextField> username_, codeTF_;
  std::shared_ptr<ui::Button> getCode_, done_, cancel_;
  std::optional<std::string> phoneNum_, codeNum_;
  int64_t sixtyTimer_ = 60;
  // The main loop owns the running timer, and the timer this screen (which keeps it alive while
  // the countdown runs); the screen only watches the timer.
  std::weak_ptr<platform::Timer> timer_;
  void stopTimer();
  int usernameToken_ = 0, codeToken_ = 0;
};
