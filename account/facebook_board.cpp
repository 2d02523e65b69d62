// The Facebook sign-up board.
#include "account/facebook_board.h"

#include <algorithm>

#include "account/facebook_agent.h"
#include "account/profile_board.h"
#include "platform/device.h"
#include "platform/log.h"
#include "settings/navigation_controller.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {
// The agent's receiver: tells the board while it lives.
class BoardReceiver : public DQFacebookRegisterDelegate {
 public:
  // The agent calls this object, not the board, because the login can outlive the board. board_ is
  // a bare pointer; alive_ shares the flag that ~FacebookBoard sets to false, so each callback
  // must test the flag before it touches board_.
  BoardReceiver(FacebookBoard* board, std::shared_ptr<bool> alive) : board_(board), alive_(std::move(alive)) {}
  void facebookRequestFinished() override {
    if (*alive_) board_->facebookRequestFinished();
  }

 private:
  FacebookBoard* board_;
  std::shared_ptr<bool> alive_;
};
}  // namespace

// Without an "@" find returns npos and substr keeps the whole text. "ann.lee@host" gives
// "ann.lee"; an empty text, or one that starts with "@", gives "".
std::string FacebookBoard::nicknameOf(const std::string& email) { return email.substr(0, email.find('@')); }

void FacebookBoard::viewDidLoad() {
  ui::Board::viewDidLoad();
  // Only a tablet follows later turns. A phone gets its background from the single
  // orientationChanged call further down.
  if (platform::Device::isTablet()) {
    auto& center = platform::NotificationCenter::defaultCenter();
    orientationObserver_ = platform::ScopedObserver(
        center, center.addObserver("UIDeviceOrientationDidChangeNotification", [this, alive = alive_](const auto&) {
          if (*alive) orientationChanged();
        }));
  }
  setTitle("facebook");
  auto v = view();
  const auto b = platform::Device::bounds();
  background_ = std::make_shared<ui::ImageView>(ui::Image("blankbackground", v->bounds().size));
  background_->setFrame(ui::Rect(0, 0, b.width, b.height));
  v->addSubview(background_);
  // Called by hand because the notification reports only later turns, and the device may already
  // be in landscape when the board opens. It has to follow the creation of background_, which
  // orientationChanged uses without a null test.
  orientationChanged();
  cancel_ = std::make_shared<DQUIButton>(ui::Rect(20, 40, 80, 45));
  cancel_->setAccessibilityIdentifier("cancel");
  cancel_->setTitle(ui::localizedText("Cancel"));
  cancel_->setTitleColor(ui::Color::rgb255(63, 88, 114));
  cancel_->setBackgroundColor(ui::Color::clear());
  cancel_->setBorderWidth(0);
  cancel_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    if (auto* nav = navigationController()) nav->popViewController(true);
  });
  v->addSubview(cancel_);
  // Created before the agent is started: the agent's answer leads to startRegistering, which uses
  // wait_ without a null test.
  wait_ = std::make_shared<DQWaitingView>(ui::Rect(125, 0, 70, 15));
  v->addSubview(wait_);
  auto& agent = FacebookAgent::instance();
  agent.loginFB(0);
  agent.setRegisterDelegate(std::make_shared<BoardReceiver>(this, alive_));
}

void FacebookBoard::orientationChanged() {
  // Any other orientation leaves the frame and image that were last set.
  if (!platform::Device::isLandscape(platform::Device::orientation())) return;
  // On a tablet held upright the long side is the height; otherwise the width.
  const auto b = platform::Device::bounds();
  // Taking the larger and smaller side makes the result independent of whether the bounds have
  // turned yet: 768 x 1024 and 1024 x 768 both give W = 1024 and S = 768.
  const double W = std::max(b.width, b.height), S = std::min(b.width, b.height);
  background_->setFrame(ui::Rect(0, 0, W, S));
  background_->setImage(ui::Image("landscape_background", {W, S}));
}

void FacebookBoard::viewWillDisappear(bool animated) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

GoogleSignUpFlow& FacebookBoard::flow() {
  // Built on first use and then kept, so repeated sign-ups share one flow with its nickname and
  // counters. Screen.fields stays unset because this board has no account fields; the flow tests
  // it before calling.
  if (!flow_) {
    GoogleSignUpFlow::Screen screen;
    screen.alert = [this, alive = alive_](const std::string& message) {
      if (!*alive) return;
      // The flow reports a failure through alert alone and does not call stopped as well, so the
      // indicator has to be stopped here.
      wait_->stopAnimating();
      GRAlertView::CheckLastAlertView();
      auto a = GRAlertView::SharedAlertView();
      a->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(ui::localizedText("Zuna3S"), message, nullptr,
                                                                        ui::localizedText("OK"), {});
      a->show();
    };
    screen.finish = [this, alive = alive_] {
      if (*alive) finishRegistering();
    };
    screen.stopped = [this, alive = alive_] {
      if (*alive) wait_->stopAnimating();
    };
    flow_ = std::make_unique<GoogleSignUpFlow>(std::move(screen));
  }
  return *flow_;
}

void FacebookBoard::facebookRequestFinished() { startRegistering(); }

void FacebookBoard::startRegistering() {
  wait_->startAnimating();
  // The nickname must be set before the flow starts, since the flow copies it into the form at
  // once. The e-mail is read now, not in viewDidLoad, so that it is the one the agent has stored
  // by this time.
  flow().setNickname(nicknameOf(Preference::readStringWithDefault("myEmail", "")));
  flow().startRegistering();
}

void FacebookBoard::finishRegistering() {
  // Popping the board or replacing the root may release its last owner. This reference keeps the
  // members valid until the method returns. It also means the board must be owned by a shared_ptr,
  // otherwise shared_from_this throws.
  auto keep = shared_from_this();
  wait_->stopAnimating();
  Preference::writeBoolWithVal("Registered", true);
  Preference::writeBoolWithVal("LoginWithFacebook", true);
  auto* window = ui::Application::shared().keyWindow();
  // The tablet leaves the navigation stack first and then gets a stack group as its root; the
  // phone gets a navigation controller around the profile board. Without a key window the two
  // settings are still written, but no profile board is opened.
  if (platform::Device::isTablet()) {
    if (auto* nav = navigationController()) nav->popViewController(true);
    if (window)
      window->setRootViewController(
          std::make_shared<ui::BoardStackGroup>(ui::BoardStack::stackWithFirstBoard(std::make_shared<ProfileBoard>())));
  } else if (window) {
    window->setRootViewController(std::make_shared<OrientationRespectfulNavigationController>(std::make_shared<ProfileBoard>()));
  }
  if (window) window->makeKeyAndVisible();
}
