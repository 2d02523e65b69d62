// RegisterEntry: the tablet's first board without an account: the in-place login, and the ways
// to sign up (register board, Facebook, Google) or retrieve a password.
#pragma once

#include <memory>
#include <string>

#include "account/google_sign_in.h"
#include "platform/notification_center.h"
#include "service/dq_location_agent.h"
#include "ui/board.h"
#include "ui/board_controls.h"
#include "ui/controls.h"
#include "ui/text_input.h"

// Main thread only. Lives from start-up until a login or sign-up replaces the window's root.
class RegisterEntry : public ui::Board, public ui::TextFieldDelegate {
 public:
  RegisterEntry();
  ~RegisterEntry() override;

  // "signal.RegisterEntry.BUTTON_TOUCHED" and "signal.RegisterEntry.FORGETPASSWORD_BUTTON_TOUCHED".
  static const std::string& BUTTON_TOUCHED();
  static const std::string& FORGETPASSWORD_BUTTON_TOUCHED();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void handleSignal(const std::string& name, const nlohmann::json& object) override;
  // The sign-up and Facebook buttons: a 0.5 s flip, then their board.
  void onClink(ui::Button& sender);
  // Pushes a board made from its class name ("RegisterBoard", "FacebookBoard",
  // "ForgetPasswordBoard"); an unknown name does nothing.
  void pushToSubBoard(const std::string& className);
  void submit();
  void viewTapped();
  // Google sign-up (see GoogleSignUpFlow).
  void googleSignIn();
  void startRegistering();
  void finishRegistering();
  GoogleSignUpFlow& googleFlow();

  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  void textFieldDidEndEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  bool isUsingPad() const { return isUsingPad_; }
  const std::string& myUsername() const { return myUsername_; }
  const std::string& myEmail() const { return myEmail_; }
  std::shared_ptr<DQWaitingView> waitView() const { return wait_; }
  bool hasNetLocator() const { return netLocator_ != nullptr; }
  int submits() const { return submits_; }

 private:
  void buildViews();
  // A tablet turned to landscape: the landscape background (the other views are laid out for
  // landscape already).
  void orientationChanged();
  void loginTouched();
  void handleLoginReply(const std::string& body);
  void alert(const std::string& message, int style);
  std::shared_ptr<DQUIButton> makeButton(const std::string& id, ui::Rect frame);

  bool isUsingPad_ = false;
  std::string myUsername_, myPassword_, myEmail_;
  int submits_ = 0;
  std::unique_ptr<DQNetLocation> netLocator_;
  std::unique_ptr<GoogleSignUpFlow> google_;
  std::shared_ptr<ui::ImageView> background_, logo_;
  std::shared_ptr<ui::View> panel_;
  std::shared_ptr<DQUITextField> username_, password_;
  std::shared_ptr<DQUIButton> facebookLogin_, login_, forgetPassword_, signup_, signInButton_;
  std::shared_ptr<DQWaitingView> wait_;
  platform::ScopedObserver orientationObserver_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
