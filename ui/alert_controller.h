// Alerts and action sheets: a title, a message, text fields and buttons that close them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/text_input.h"
#include "ui/view_controller.h"

namespace ui {

enum class AlertControllerStyle { ActionSheet, Alert };
enum class AlertActionStyle { Default, Cancel, Destructive };

class AlertAction {
 public:
  using Handler = std::function<void(AlertAction&)>;
  AlertAction(std::string title, AlertActionStyle style, Handler handler)
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
  static std::shared_ptr<AlertAction> actionWithTitle(std::string title, AlertActionStyle style, Handler handler = nullptr) {
    return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
  }
  // An action whose handler runs |block| with no arguments; an absent block only closes.
  static std::shared_ptr<AlertAction> actionWithBlock(std::string title, AlertActionStyle style,
                                                      std::function<void()> block) {
    return actionWithTitle(std::move(title), style, [block = std::move(block)](AlertAction&) {
      if (block) block();
    });
  }
  const std::string& title() const { return title_; }
  AlertActionStyle style() const { return style_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool v) { enabled_ = v; }

 private:
  friend class AlertController;
  std::string title_;
  AlertActionStyle style_;
  Handler handler_;
  bool enabled_ = true;
};
using AlertActionPtr = std::shared_ptr<AlertAction>;

// Where an action sheet points from on a tablet.
struct PopoverPresentation {
  View* sourceView = nullptr;
  Rect sourceRect;
  BarButtonItem* barButtonItem = nullptr;
};

// Presented over the screen without hiding it. A tapped action dismisses the alert and then
// runs its handler. Thread: main thread only.
class AlertController : public ViewController {
 public:
  AlertController(std::optional<std::string> title, std::optional<std::string> message, AlertControllerStyle style);
  static std::shared_ptr<AlertController> alertControllerWithTitleMessagePreferredStyle(
      std::optional<std::string> title, std::optional<std::string> message, AlertControllerStyle style) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
  }

  const std::optional<std::string>& alertTitle() const { return alertTitle_; }
  void setAlertTitle(std::optional<std::string> t) { alertTitle_ = std::move(t); }
  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::optional<std::string> m) { message_ = std::move(m); }
  AlertControllerStyle preferredStyle() const { return style_; }
  void addAction(AlertActionPtr action);
  const std::vector<AlertActionPtr>& actions() const { return actions_; }
  AlertActionPtr preferredAction() const { return preferred_; }
  void setPreferredAction(AlertActionPtr a) { preferred_ = std::move(a); }
  // Alerts only.
  void addTextFieldWithConfigurationHandler(const std::function<void(TextField&)>& configure);
  const std::vector<std::shared_ptr<TextField>>& textFields() const { return textFields_; }
  PopoverPresentation& popoverPresentationController() { return popover_; }

  // A person taps the action with |title| (or at |index|): false when there is none or it is
  // disabled.
  bool tapAction(const std::string& title);
  bool tapActionAtIndex(size_t index);

  void loadView() override;

 private:
  std::optional<std::string> alertTitle_, message_;
  AlertControllerStyle style_;
  std::vector<AlertActionPtr> actions_;
  AlertActionPtr preferred_;
  std::vector<std::shared_ptr<TextField>> textFields_;
  PopoverPresentation popover_;
};

}  // namespace ui
