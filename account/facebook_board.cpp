// The Facebook sign-up board.
#include "account/facebook_board.h"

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
  BoardReceiver(FacebookBoard* board, std::shared_ptr<bool> alive) : board_(board), alive_(std::move(alive)) {}
  void facebookRequestFinished() override {
    if (*alive_) board_->facebookRequestFinished();
  }

 private:
  FacebookBoard* board_;
  std::shared_ptr<bool> alive_;
};
}  // namespace

std::string FacebookBoard::nicknameOf(const std::string& email) { return email.substr(0, email.find('@')); }

void FacebookBoard::viewDidLoad() {
  ui::Board::viewDidLoad();
  setTitle("facebook");
  auto v = view();
  v->addSubview(std::make_shared<ui::ImageView>(ui::Image("blankbackground", v->bounds().size)));
  const float W = v->bounds().width();
  cancel_ = std::make_shared<DQUIButton>(ui::Rect((W - 220) / 2, 404, 220, 45));
  cancel_->setAccessibilityIdentifier("cancel");
  cancel_->setTitle(ui::localizedText("Cancel"));
  cancel_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    if (auto* nav = navigationController()) nav->popViewController(true);
  });
  v->addSubview(cancel_);
  wait_ = std::make_shared<DQWaitingView>(ui::Rect((W - 70) / 2, 214, 70, 15));
  v->addSubview(wait_);
  auto& agent = FacebookAgent::instance();
  agent.loginFB(0);
  agent.setRegisterDelegate(std::make_shared<BoardReceiver>(this, alive_));
}

void FacebookBoard::viewWillDisappear(bool animated) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

GoogleSignUpFlow& FacebookBoard::flow() {
  if (!flow_) {
    GoogleSignUpFlow::Screen screen;
    screen.alert = [this, alive = alive_](const std::string& message) {
      if (!*alive) return;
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
  flow().setNickname(nicknameOf(Preference::readStringWithDefault("myEmail", "")));
  flow().startRegistering();
}

void FacebookBoard::finishRegistering() {
  auto keep = shared_from_this();
  wait_->stopAnimating();
  Preference::writeBoolWithVal("Registered", true);
  Preference::writeBoolWithVal("LoginWithFacebook", true);
  auto* window = ui::Application::shared().keyWindow();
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
