#include "paidcalls/xd_call_controller.h"

#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"

void XDCallController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  const double w = view()->bounds().width();
  const double h = (view()->bounds().height() - 143) / 2;
  // The paid-call button: its picture with the text over it, in the lower half of the page.
  innerFlashButton1_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  innerFlashButton1_->setAccessibilityIdentifier("globalCallBtn");
  innerFlashButton1_->setFrame(ui::Rect(10, h + 84, w - 20, h));
  innerFlashButton1_->setBackgroundColor(ui::Color::gray());
  innerFlashButton1_->setBackgroundImage(ui::Image("global_call_bg"));
  innerFlashButton1_->setTitle(ui::localizedText("Global Call"));
  innerFlashButton1_->setTitleColor(ui::Color::white());
  innerFlashButton1_->titleLabel().setFont(ui::Font{"Arial", 30, false});
  innerFlashButton1_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickGlobalCall(); });
  view()->addSubview(innerFlashButton1_);
}

void XDCallController::didClickGlobalCall() {
  auto* nav = navigationController();
  if (!nav) return;
  zunaCall_ = std::make_shared<MQCallController>();
  zunaCall_->setZunaCall(true);
  nav->pushViewController(zunaCall_, true);
}
