// XDLoginViewController: the phone's first screen without an account: the login form and the
// JSON login exchange that turns the device into a registered one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/google_sign_in.h"
#include "ui/alert_controller.h"
#include "ui/controls.h"
#include "ui/text_input.h"
#include "ui/view_controller.h"

// Thread: main thread only. Lifetime: from start-up until an accepted login replaces the
// window's root.
class XDLoginViewController : public ui::ViewController, public ui::TextFieldDelegate {
 public:
  XDLoginViewController();
  ~XDLoginViewController() override;

  void viewDidLoad() override;
  void setupUI();
  void setupData();
  // The 0.5 s flip of the tapped button, then its action.
  void onClink(ui::Button& sender);
  void loginAction();
  void submit();
  void viewTapped();
  void view_Up();
  void view_Down();
  void resetUI();

  // The JSON login exchange's reply and failure (what submit hands the HTTP client).
  void handleLoginReply(const std::string& body);
  void handleLoginFailure(const std::string& error);

  // Google sign-up: the sign-in button's action, then the sign-up exchange with the account
  // made from the Google user, and the profile board once it is registered.
  void googleSignIn();
  void startRegistering();
  void finishRegistering();
  GoogleSignUpFlow& googleFlow();
  const std::string& myEmail() const { return myEmail_; }

  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  // Builds and shows the main shell (DQAppDelegate::launchUserPage); start-up installs it.
  static void setLaunchUserPage(std::function<void()> launch);
  // Runs what setLaunchUserPage installed (nothing when none).
  static void launchUserPage();
  // The address of the exchange: https on the TLS host (see DQService::secretApiUrl).
  static std::string loginUrl();

  const std::string& myUsername() const { return myUsername_; }
  const std::string& myPassword() const { return myPassword_; }
  // The alert the screen presented last (tests).
  std::shared_ptr<ui::AlertController> lastAlert() const { return lastAlert_; }
  int submits() const { return submits_; }

 private:
  void showAlert(const std::string& messageKey);
  std::shared_ptr<ui::Button> makeButton(const std::string& id, ui::Rect frame);

  std::string myUsername_, myPassword_, myEmail_, nickname_;
  int32_t viewNormal_y = 0;
  int32_t viewUp_y = 0;
  int submits_ = 0;
  std::shared_ptr<ui::TextField> username_, password_;
  std::shared_ptr<ui::Button> login_, facebookLogin_, signup_, forgetPassword_, googleLogin_;
  std::unique_ptr<GoogleSignUpFlow> google_;
  std::shared_ptr<ui::AlertController> lastAlert_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
