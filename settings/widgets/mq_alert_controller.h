// MQAlertController: alert boxes built from a message and one or two buttons.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/alert_controller.h"

// An alert controller with two builders of alert boxes. Nothing in the application calls them.
// Thread: main thread only.
class MQAlertController : public ui::AlertController {
 public:
  using ui::AlertController::AlertController;

  // Title "提示", |message|, one default-style "OK" button that only closes the alert.
  static std::shared_ptr<MQAlertController> alertControllerWithTitle(const std::string& message);
  // No title, |message|; a cancel-style button |cancelTitle| running |cancelHandler|, then a
  // default-style button |otherTitle| running |otherHandler|. Absent handlers are skipped.
  static std::shared_ptr<MQAlertController> alertControllerWithTitleCancleBtnTitlteOtherBtnTitlteCancleHandlerOtherHandler(
      const std::string& message, const std::string& cancelTitle, const std::string& otherTitle,
      std::function<void()> cancelHandler, std::function<void()> otherHandler);
};
