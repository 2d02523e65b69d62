// ForgetPasswordBoard: the older password retrieval of the tablet entry: the number or user
// name goes to the SMS server's retrieval script 6 s after Next, and the result is shown.
#pragma once

#include <memory>
#include <string>

#include "ui/board.h"
#include "ui/board_controls.h"
#include "ui/text_input.h"

// Main thread only. Lives on the entry's board stack until Cancel pops it.
class ForgetPasswordBoard : public ui::Board, public ui::TextFieldDelegate {
 public:
  ForgetPasswordBoard() = default;
  ~ForgetPasswordBoard() override { *alive_ = false; }

  // "signal.ForgetPasswordBoard.BUTTON_TOUCHED".
  static const std::string& BUTTON_TOUCHED();
  // The SMS server's retrieval address ("http://<sms host>/onair/sms/sms.php").
  static std::string retrievalUrl();

  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;
  void handleSignal(const std::string& name, const nlohmann::json& object) override;
  void submit();
  // The reply (or, without one, the transport failure).
  void handleRequest(const std::optional<std::string>& reply);
  void navBackBt();
  void getCodeBtn() {}

  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  void textFieldDidEndEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  const std::string& myUsername() const { return myUsername_; }
  std::shared_ptr<DQWaitingView> waitView() const { return wait_; }
  int submits() const { return submits_; }

 private:
  void nextTouched();
  void alert(const std::string& message, int style, bool twoButtons);

  bool isUsingPad_ = false;
  std::string myUsername_;
  int submits_ = 0;
  std::shared_ptr<DQUITextField> username_, codeTF_;
  std::shared_ptr<DQUIButton> getCode_, done_, cancel_;
  std::shared_ptr<DQWaitingView> wait_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
