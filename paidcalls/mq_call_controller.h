// MQCallController with its paid-call flag clear: the phone-number form. The user picks a
// country (its calling code fills the prefix field), types a number and taps Go; the delegate
// receives the number in international form. It places no call and checks no credit.
#pragma once

#include <memory>
#include <string>

#include "platform/notification_center.h"
#include "ui/controls.h"
#include "ui/text_input.h"
#include "ui/view_controller.h"

// The screen that asked for a number.
class MQCallVCdelegate {
 public:
  virtual ~MQCallVCdelegate() = default;
  // The form's number ("+44…"); main thread.
  virtual void callVCgobuttonAction(const std::string& number) = 0;
};

// Main thread only.
class MQCallController : public ui::ViewController {
 public:
  MQCallController();
  ~MQCallController() override;

  // Held without ownership.
  void setDelegate(std::weak_ptr<MQCallVCdelegate> delegate) { delegate_ = std::move(delegate); }
  // The paid-call flag: clear for the form (the dial pad of later pages sets it).
  bool ZunaCall = false;

  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

  // The country of the setting "iso": the button title and the prefix field.
  void getdefaultCountrynameAndPrefix();
  void didClickcountryBtn();
  void didClickGoButton();
  // The number handed on for |number| typed under the calling code |prefix| (see Go); empty when
  // the prefix is needed and empty.
  static std::string normalisedNumber(const std::string& number, const std::string& prefix);

  std::shared_ptr<ui::Button> countryBtn() const { return countryBtn_; }
  std::shared_ptr<ui::TextField> prefixTF() const { return prefixTF_; }
  std::shared_ptr<ui::TextField> numberTF() const { return numberTF_; }
  std::shared_ptr<ui::Button> goButton() const { return goButton_; }
  std::shared_ptr<ui::Button> cancelBtn() const { return cancelBtn_; }

 private:
  void keyboardWillShow(double duration);
  void keyboardWillHide();
  double screenWidth() const;

  std::weak_ptr<MQCallVCdelegate> delegate_;
  std::shared_ptr<ui::Button> countryBtn_;
  std::shared_ptr<ui::TextField> prefixTF_;
  std::shared_ptr<ui::TextField> numberTF_;
  std::shared_ptr<ui::Button> goButton_;
  std::shared_ptr<ui::Button> cancelBtn_;
  platform::ScopedObserver showObserver_;
  platform::ScopedObserver hideObserver_;
};
