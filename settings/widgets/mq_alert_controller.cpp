// The alert boxes of MQAlertController.
#include "settings/widgets/mq_alert_controller.h"

// Builds ready-made alert boxes: each builder makes an Alert-style controller, adds its buttons in
// order and returns it. Showing the box is left to the caller, who holds the only reference kept
// outside the UI kit's own calls.
std::shared_ptr<MQAlertController> MQAlertController::alertControllerWithTitle(const std::string& message) {
  auto alert = std::make_shared<MQAlertController>("提示", message, ui::AlertControllerStyle::Alert);
  alert->addAction(ui::AlertAction::actionWithBlock("OK", ui::AlertActionStyle::Default, nullptr));
  return alert;
}

std::shared_ptr<MQAlertController>
MQAlertController::alertControllerWithTitleCancleBtnTitlteOtherBtnTitlteCancleHandlerOtherHandler(
    const std::string& message, const std::string& cancelTitle, const std::string& otherTitle,
    std::function<void()> cancelHandler, std::function<void()> otherHandler) {
  auto alert = std::make_shared<MQAlertController>(std::nullopt, message, ui::AlertControllerStyle::Alert);
  // The handlers arrive by value, so moving them into the actions leaves the caller's own function
  // objects untouched.
  alert->addAction(ui::AlertAction::actionWithBlock(cancelTitle, ui::AlertActionStyle::Cancel, std::move(cancelHandler)));
  alert->addAction(ui::AlertAction::actionWithBlock(otherTitle, ui::AlertActionStyle::Default, std::move(otherHandler)));
  return alert;
}
