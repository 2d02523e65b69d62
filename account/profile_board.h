// ProfileBoard: the profile board after every sign-up on tablets (and after the Google, register
// board and Facebook sign-ups): full name and optional photo; Done hands over to the main
// interface 3 s later.
#pragma once

#include <memory>
#include <string>

#include "account/profile_photo_flow.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "ui/board.h"
#include "ui/board_controls.h"
#include "ui/text_input.h"

class GRAlertView;

// Main thread only. The first board of the window's board stack until endupProfile.
class ProfileBoard : public ui::Board, public ui::TextFieldDelegate {
 public:
  ProfileBoard();
  ~ProfileBoard() override;

  // "signal.ProfileBoard.PHOTO_TOUCHED" and "signal.ProfileBoard.BUTTON_TOUCHED".
  static const std::string& PHOTO_TOUCHED();
  static const std::string& BUTTON_TOUCHED();

  void viewDidLoad() override;
  void handleSignal(const std::string& name, const nlohmann::json& object) override;
  void alertViewClickedButtonAtIndex(GRAlertView& alert, int index);
  void getImageFromSource() { photoFlow_->getImageFromSource(); }
  void getCameraFromSource() { photoFlow_->getCameraFromSource(); }
  void endupProfile();
  void orientationChanged();
  void viewTapped();

  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  void textFieldDidEndEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  const std::string& myNickname() const { return myNickname_; }
  bool isUsingPad() const { return isUsingPad_; }
  std::shared_ptr<DQWaitingView> waitView() const { return wait_; }
  ProfilePhotoFlow& photoFlow() { return *photoFlow_; }

 private:
  void buildViews();
  void photoTouched();
  void buttonTouched();
  void photoStored(bool written);
  void layout(double W, double shortSide, bool landscape);
  void moveView(bool up);

  bool isUsingPad_ = false;
  std::string myNickname_;
  int32_t viewNormal_y = 0, viewUp_y = 0;
  std::shared_ptr<ui::ImageView> background_;
  std::shared_ptr<ui::Label> desc_;
  std::shared_ptr<ui::Button> photo_;
  std::shared_ptr<DQUITextField> nickname_;
  std::shared_ptr<DQUIButton> done_;
  std::shared_ptr<DQWaitingView> wait_;
  std::unique_ptr<ProfilePhotoFlow> photoFlow_;
  platform::TimerPtr handOver_;
  platform::ScopedObserver orientationObserver_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
