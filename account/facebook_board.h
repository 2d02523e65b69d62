// FacebookBoard: sign-up with a Facebook identity: the agent logs in and reads the profile, then
// the sign-up exchange registers the account made from it and the profile board opens.
#pragma once

#include <memory>
#include <string>

#include "account/google_sign_in.h"
#include "platform/notification_center.h"
#include "ui/board.h"
#include "ui/board_controls.h"

// Main thread only. Pushed by the login screen (phone) or the register entry (tablet).
class FacebookBoard : public ui::Board {
 public:
  FacebookBoard() = default;
  ~FacebookBoard() override { *alive_ = false; }
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;
  // The agent stored the profile: the sign-up starts.
  void facebookRequestFinished();
  void startRegistering();
  void finishRegistering();
  // The nickname step 1 sends: the e-mail's text before its first "@".
  static std::string nicknameOf(const std::string& email);
  GoogleSignUpFlow& flow();
  std::shared_ptr<DQWaitingView> waitView() const { return wait_; }
  std::shared_ptr<ui::ImageView> background() const { return background_; }
  std::shared_ptr<DQUIButton> cancelButton() const { return cancel_; }
  // The device turned: in a landscape orientation the background takes the long side and its
  // landscape image; other orientations change nothing.
  void orientationChanged();

 private:
  std::unique_ptr<GoogleSignUpFlow> flow_;
  std::shared_ptr<DQWaitingView> wait_;
  std::shared_ptr<DQUIButton> cancel_;
  std::shared_ptr<ui::ImageView> background_;
  platform::ScopedObserver orientationObserver_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
