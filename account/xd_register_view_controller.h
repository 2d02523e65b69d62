// XDRegisterViewController: the phone's sign-up screen: mobile number with its region, password
// and e-mail, checked here, then the two-step sign-up exchange; on success the account is stored
// and the profile page becomes the window's root.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/account_screen.h"
#include "account/sign_up_exchange.h"
#include "account/xd_region_view_controller.h"

// Main thread only. Lives on the login screen's navigation stack until a sign-up replaces the root.
class XDRegisterViewController : public AccountScreen {
 public:
  XDRegisterViewController();
  ~XDRegisterViewController() override;

  void viewDidLoad() override;
  void setupUI();
  void onClink(ui::Button& sender);
  void changeRegion();
  void changeTheRegion(const RegionEntry& entry);
  void registerAction();
  void sureToRegister();
  void startRegistering();
  void viewTapped();
  void view_Up() { moveView(true, 115); }
  void view_Down() { moveView(false, 115); }
  void resetUI();

  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  // What an accepted sign-up stores and shows (the settings, then the profile page as root).
  static void storeNewAccount(const SignUpForm& form, std::optional<int64_t> idx);

  const std::string& myUsername() const { return myUsername_; }
  const std::optional<std::string>& regionString() const { return regionString_; }
  int exchanges() const { return exchanges_; }

 private:
  void handleResult(int step, const SignUpStepResult& r);
  ui::View* overlayHost();

  std::string myUsername_, myPassword_, myEmail_;
  std::optional<std::string> regionString_;
  int exchanges_ = 0;
  std::shared_ptr<ui::Button> regionButton_, done_, cancel_;
  std::shared_ptr<ui::TextField> username_, password_, email_;
  // The region picker's delegate: forwards to this screen while it lives.
  std::shared_ptr<XDRegionViewControllerDelegate> regionDelegate_;
};
