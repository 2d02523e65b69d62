// The tab-page pad of paid calls: the dial pad's simpler twin, built to sit in a tab page. It has
// the dial pad's rate query, result display and call start, with ring keys, at most 11 keyed
// digits, a tap-only delete, the credit in a label under the keys, the shared popup for its
// refusals, and no navigation bar, no purchase entry and no country name for the call screen.
#pragma once

#include <memory>
#include <string>

#include "paidcalls/paid_call_flow.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

// Main thread only.
class ZunaCallController : public ui::ViewController {
 public:
  ZunaCallController();
  ~ZunaCallController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Key tags: digits 0..9, contacts 10, call log 11, call 12.
  void touchDownNumBtn(int tag);
  void didClickNumBtn(int tag);
  void didClickDeleteBtn();
  // The delete key held (0.3 s without moving): the number is emptied.
  void longPressDeleteBtn();
  void didClickCountry2Btn();
  void didClickContactsBtn();
  void didClickHistory2Btn();
  void didClickSearchBtn();
  void didClickCallBtn();
  void hideResultView();
  // A number picked from the contacts or the call log: it replaces the number as it is.
  void takePickedNumber(const std::string& number);
  void handleRequest(bool succeeded, const std::string& reply);
  void displayResult(const std::string& reply);

  const std::string& prefixNum() const { return prefixNum_; }
  std::string number() const;
  std::shared_ptr<ui::Button> country2Btn() const { return country2Btn_; }
  std::shared_ptr<ui::Button> searchBtn() const { return searchBtn_; }
  std::shared_ptr<ui::Label> numLabel() const { return numLabel_; }
  std::shared_ptr<ui::Button> deleteBtn() const { return deleteBtn_; }
  // The inner button of a digit's ring key, the one that takes the touch.
  std::shared_ptr<ui::Button> numBtn(int tag) const;
  std::shared_ptr<ui::Button> callBtn() const { return callBtn_; }
  std::shared_ptr<ui::View> resultView() const { return resultView_; }
  std::shared_ptr<ui::Label> rateLabel() const { return rateLabel_; }
  std::shared_ptr<ui::Label> creditLabel() const { return creditLabel_; }
  std::shared_ptr<ui::ActivityIndicator> activityView() const { return activityView_; }

 private:
  void setNumBtn(int tag);
  void setNumber(const std::string& number);
  void refreshLook();
  void showRefusal(const std::string& key);
  RateResultViews rateViews() const;

  std::string prefixNum_ = "+86";
  int buttonSize_ = 80, leftWidth_ = 40, middleWidth_ = 27, middleHeight_ = 20, circleWidth_ = 1;
  std::shared_ptr<ui::Button> country2Btn_, searchBtn_, deleteBtn_, callBtn_, contactsBtn_, history2Btn_;
  std::shared_ptr<ui::Label> numLabel_, rateLabel_, creditLabel_;
  std::shared_ptr<ui::Button> numBtns_[10];
  std::shared_ptr<ui::View> resultView_;
  std::shared_ptr<ui::ActivityIndicator> activityView_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
