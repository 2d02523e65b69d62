// MQCallController with its paid-call flag clear: the phone-number form. The user picks a
// country (its calling code fills the prefix field), types a number and taps Go; the delegate
// receives the number in international form. It places no call and checks no credit.
// With the flag set on a phone it is the dial pad of paid calls: digit keys, delete, country,
// contacts and call-log keys, the rate query and the call key (mq_call_pad.cpp).
#pragma once

#include <memory>
#include <string>

#include "paidcalls/dialled_number.h"
#include "paidcalls/paid_call_flow.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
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
  // The paid-call flag: clear for the form, set for the dial pad.
  bool ZunaCall = false;
  bool isZunaCall() const { return ZunaCall; }
  void setZunaCall(bool v) { ZunaCall = v; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // ---- the dial pad (flag set, phone)
  // Key tags: digits 0..9, contacts 10, call log 11, call 12.
  void touchDownNumBtn(int tag);
  void didClickNumBtn(int tag);
  void TouchDragNumBtnExit(int tag);
  void TouchDragNumBtnEnter(int tag);
  void longPress0Btn();
  void didClickDeleteBtn();
  void didTouchDownDeleteBtn();
  void quickDelete();
  void didClickCountry2Btn();
  void didClickContactsBtn();
  void didClickHistory2Btn();
  void didClickSearchBtn();
  void didClickCallBtn();
  void navPerchase();
  void hideResultView();
  // A number picked from the contacts or the call log (rule B).
  void getRealNumberByFullnumber(const std::string& number);
  // The rate query's completion: succeeded or not, and the reply.
  void handleRequest(bool succeeded, const std::string& reply);
  void displayResult(const std::string& reply);
  void showUpdateAlert();
  void showNoNetworkAlert();
  void showNoEnoughCreditAlert();
  // Edit actions on the number: "cut:", "copy:", "paste:".
  bool canPerformAction(const std::string& action) const;
  void cut();
  void copy();
  void paste();

  const DialPadNumber& padNumber() const { return pad_; }
  const std::string& prefixNum() const { return pad_.prefixNum; }
  const std::string& countryName() const { return pad_.countryName; }
  std::string number() const;
  std::shared_ptr<ui::Button> country2Btn() const { return country2Btn_; }
  std::shared_ptr<ui::Button> searchBtn() const { return searchBtn_; }
  std::shared_ptr<ui::Label> numLabel() const { return numLabel_; }
  std::shared_ptr<ui::Button> deleteBtn() const { return deleteBtn_; }
  std::shared_ptr<ui::Button> numBtn(int tag) const;
  std::shared_ptr<ui::Button> callBtn() const { return callBtn_; }
  std::shared_ptr<ui::View> resultView() const { return resultView_; }
  std::shared_ptr<ui::Label> rateLabel() const { return rateLabel_; }
  std::shared_ptr<ui::ActivityIndicator> activityView() const { return activityView_; }
  std::shared_ptr<ui::Button> creditButton() const { return creditButton_; }
  int buttonSize() const { return buttonSize_; }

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
  bool isPad() const;
  void buildPad();
  void setBasicParameters();
  void addbuttons();
  void setNumBtn(int tag);
  void setNumber(const std::string& number);
  void deleteOne();
  void refreshNumberLook();
  void showPadAlert(const std::string& key);
  RateResultViews rateViews() const;

  std::weak_ptr<MQCallVCdelegate> delegate_;
  std::shared_ptr<ui::Button> countryBtn_;
  std::shared_ptr<ui::TextField> prefixTF_;
  std::shared_ptr<ui::TextField> numberTF_;
  std::shared_ptr<ui::Button> goButton_;
  std::shared_ptr<ui::Button> cancelBtn_;
  platform::ScopedObserver showObserver_;
  platform::ScopedObserver hideObserver_;

  DialPadNumber pad_;
  int buttonSize_ = 80, leftWidth_ = 40, middleWidth_ = 27, middleHeight_ = 20, circleWidth_ = 1;
  std::shared_ptr<ui::Button> country2Btn_, searchBtn_, deleteBtn_, callBtn_, contactsBtn_, history2Btn_, creditButton_;
  std::shared_ptr<ui::Label> numLabel_, rateLabel_;
  std::shared_ptr<ui::Button> numBtns_[10];
  std::shared_ptr<ui::View> resultView_;
  std::shared_ptr<ui::ActivityIndicator> activityView_;
  platform::TimerPtr deleteTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
