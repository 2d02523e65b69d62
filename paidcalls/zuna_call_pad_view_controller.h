// ZunaCallPadViewController: the tablet's paid-call pad, opened by the call tab's "Global
// Call". A number keyed at a movable cursor ("*" and "#" too), its rate queried for the
// current country's international form and shown for five seconds (a second query for the
// same number and class shows the stored answer), the class reset to standard, the address
// book and the rate table in popovers, the credit purchase page, and the paid call itself.
#pragma once

#include <memory>
#include <string>

#include "paidcalls/keyed_number.h"
#include "platform/run_loop.h"
#include "settings/widgets/pendulum_view.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

// Main thread only. A new pad for each "Global Call" tap.
class ZunaCallPadViewController : public ui::ViewController {
 public:
  static constexpr double kFieldWidth = 540;
  static constexpr double kNumberFont = 38;
  static constexpr int kFirstKey = 100, kDeleteKey = 112, kPlusKey = 113;

  ZunaCallPadViewController();
  ~ZunaCallPadViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Keys 100..111 and 113 (by tag), 112.
  void dialerNumber(int tag);
  void deleteNumber();
  void longPress(int tag);
  // A tap at |x| in the number field.
  void digitTap(double x);
  void call();
  void checkRate();
  void submit();
  void handleRequest(bool succeeded, const std::string& reply);
  void displayRate();
  void classSelection();
  void buyCredits();
  void searchCountry();
  void addressbook();
  // A number picked in the address-book popover.
  void takePickedNumber(const std::string& number);

  const std::string& number() const { return number_.text; }
  int currentCharIndex() const { return number_.cursor; }
  ui::Label* keyPadLabel() const { return keyPadLabel_.get(); }
  ui::View* indicator() const { return indicator_.get(); }
  ui::Label* checkRateLabel() const { return checkRateLabel_.get(); }
  ui::Label* creditsLabel() const { return creditsLabel_.get(); }
  ui::Button* classSection() const { return classSection_.get(); }
  PendulumView* waitingView() const { return waitingView_.get(); }
  std::shared_ptr<ui::Button> key(int tag) const;
  int rateQueries() const { return rateQueries_; }

 private:
  void showNumber();
  double characterWidth() const;
  void setIndicatorZero();
  void setIndicatormove(bool left);
  void stopWaiting();
  void showHit();
  void addAnimation();

  KeyedNumber number_;
  std::shared_ptr<ui::View> digitView_, indicator_, callPadBG_, keyPadBG_;
  std::shared_ptr<ui::Label> keyPadLabel_, checkRateLabel_, creditsLabel_;
  std::shared_ptr<ui::Button> classSection_, addressBookBtn_, callBtn_, checkRateBtn_, buyBtn_, searchBtn_;
  std::shared_ptr<ui::Button> keys_[14];
  std::shared_ptr<PendulumView> waitingView_;
  platform::TimerPtr fadeTimer_;
  bool blinking_ = false;
  int rateQueries_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
