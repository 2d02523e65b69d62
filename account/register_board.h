// RegisterBoard: the tablet entry's sign-up form (user name, password, e-mail). Checks the form
// locally, runs the two-step sign-up exchange and, once registered, opens the profile board.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/xd_region_view_controller.h"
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

  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  void textFieldDidEndEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  const std::string& myUsername() const { return myUsername_; }
  std::shared_ptr<DQWaitingView> waitView() const { return wait_; }
  std::shared_ptr<DQUIButton> doneButton() const { return done_; }
  std::shared_ptr<ui::Button> regionButton() const { return regionButton_; }
  // Requests sent and requests answered (replies and failures); tests pace on them.
  int steps() const { return steps_; }
  int answered() const { return answered_; }

 private:
  void registerTouched();
  void onPreregister(const SignUpStepResult& r);
  void onRegister(const SignUpStepResult& r);
  void finishRegistering();
  void alert(const std::string& message, const char* buttonKey, int style);

  bool isUsingPad_ = false;
  std::string myUsername_, myPassword_, myEmail_;
  int steps_ = 0;
  int answered_ = 0;
  std::shared_ptr<DQUITextField> username_, password_, email_;
  std::shared_ptr<DQUIButton> done_, cancel_;
  std::shared_ptr<ui::Button> regionButton_;
  std::shared_ptr<DQWaitingView> wait_;
  std::shared_ptr<XDRegionViewControllerDelegate> regionDelegate_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
