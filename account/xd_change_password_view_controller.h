// XDChangePasswordViewController: the second screen of a password reset: the new password twice,
// sent with the number and the SMS code to the HTTP API, which checks the code.
#pragma once

#include <string>

#include "account/account_screen.h"

// Main thread only. Pushed by the code screen.
class XDChangePasswordViewController : public AccountScreen {
 public:
  void setPhoneNum(std::string n) { phoneNum_ = std::move(n); }
  void setCodeNum(std::string c) { codeNum_ = std::move(c); }
  const std::string& phoneNum() const { return phoneNum_; }
  const std::string& codeNum() const { return codeNum_; }

  void viewDidLoad() override;
  void setupUI();
  void onClink(ui::Button& sender);
  void changeAction();
  void sendNewPasswordToServer();
  void viewTapped();
  void view_Up() { moveView(true, 80); }
  void view_Down() { moveView(false, 80); }
  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  // Whether the script's reply says the password was changed: it holds "done" and is no refusal.
  static bool passwordChanged(const std::string& reply);
  int sends() const { return sends_; }

 private:
  std::string phoneNum_, codeNum_;
  std::shared_ptr<ui::TextField> password_, conformPassword_;
  std::shared_ptr<ui::Button> done_, cancel_;
  int sends_ = 0;
};
