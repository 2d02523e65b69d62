// RegisterBoard: the tablet entry's sign-up form (user name, password, e-mail). Checks the form
// locally, runs the two-step sign-up exchange and, once registered, opens the profile board.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/xd_region_view_controller.h"
#include "platform/notification_center.h"
#include "ui/board.h"
#include "ui/board_controls.h"
#include "ui/text_input.h"

struct SignUpStepResult;

// Main thread only. Lives on the entry's board stack until Cancel pops it or the sign-up ends.
class RegisterBoard : public ui::Board, public ui::TextFieldDelegate {
 public:
  RegisterBoard();
  ~RegisterBoard() override;

  // "signal.RegisterBoard.REGISTER_BTN".
  static const std::string& REGISTER_BTN();
  // The form's local checks: the localization key of the last failing check (user name,
  // password, e-mail in this order), or nothing when the form may be sent. |username| is
  // already in lower case.
  static std::optional<std::string> checkForm(const std::string& username, const std::string& password,
                                              const std::string& email);

  std::string kind() const override { return "RegisterBoard"; }
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;
  void handleSignal(const std::string& name, const nlohmann::json& object) override;

  // Waiting indicator on, Register off, and the exchange 1 s later.
  void sureToRegister();
  void startRegistering();
  void changeRegion();
  void changeTheRegion(const RegionEntry& entry);
  void navBackBt();
  // The views of the form, laid out for landscape on the longer screen side.
  void setupLayout();
  // The device turned: in a landscape orientation the background and the form take their
  // landscape frames again; other orientations change nothing.
  void orientationChanged();
  // The keyboard moves: the view's centre up 80 points and back, in 0.3 s; nothing while the
  // device is held upright.
  void view_Up();
  void view_Down();
  void resetUI();
  void viewTapped();
  // Register's 0.5 s flip from the bottom.
  void flip(ui::View& v);

  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  void textFieldDidEndEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  const std::string& myUsername() const { return myUsername_; }
  std::shared_ptr<DQWaitingView> waitView() const { return wait_; }
  std::shared_ptr<DQUIButton> doneButton() const { return done_; }
  std::shared_ptr<ui::Button> regionButton() const { return regionButton_; }
  std::shared_ptr<DQUIButton> cancelButton() const { return cancel_; }
  std::shared_ptr<ui::ImageView> background() const { return background_; }
  std::shared_ptr<ui::Label> descLabel() const { return desc_; }
  std::shared_ptr<ui::View> formPanel() const { return placeHoldView_; }
  std::shared_ptr<DQUITextField> usernameField() const { return username_; }
  // Requests sent and requests answered (replies and failures); tests pace on them.
  int steps() const { return steps_; }
  int answered() const { return answered_; }

 private:
  void registerTouched();
  void onPreregister(const SignUpStepResult& r);
  void onRegister(const SignUpStepResult& r);
  void finishRegistering();
  void alert(const std::string& message, const char* buttonKey, int style);
  void layoutFrames(double W, double S, bool landscape);
  void moveView(bool up);

  bool isUsingPad_ = false;
  std::string myUsername_, myPassword_, myEmail_;
  int32_t viewNormal_y = 0;  // 0 until the first keyboard move
  int32_t viewUp_y = 0;
  int steps_ = 0;
  int answered_ = 0;
  std::shared_ptr<DQUITextField> username_, password_, email_;
  std::shared_ptr<DQUIButton> done_, cancel_;
  std::shared_ptr<ui::Button> regionButton_;
  std::shared_ptr<DQWaitingView> wait_;
  std::shared_ptr<ui::ImageView> background_;
  std::shared_ptr<ui::Label> desc_;
  std::shared_ptr<ui::View> placeHoldView_;
  platform::ScopedObserver orientationObserver_;
  std::shared_ptr<XDRegionViewControllerDelegate> regionDelegate_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
