// The shared parts of the phone account screens.
#include "account/account_screen.h"

#include "platform/run_loop.h"
#include "ui/shared_alerts.h"

// Builds the common buttons, text fields and alerts of the account screens and shifts their view
// for the keyboard. Actions that run later, after a delay or from an alert button, hold their own
// reference to the alive_ flag and test it first, since the screen may be gone by then. Derived
// screens supply the actions and receive the text field callbacks.
ui::Color accountDarkBlue() { return ui::Color::rgb255(63, 88, 114); }

void AccountScreen::flipThen(ui::Button&, std::function<void()> action) {
  // The lambda shares ownership of the flag, so it can still be read after the destructor has set
  // it to false; the action is then dropped.
  platform::RunLoop::main().postAfter(std::chrono::milliseconds(500), [alive = alive_, action = std::move(action)] {
    if (*alive) action();
  });
}

void AccountScreen::showAlert(const std::string& message, const std::string& buttonKey, std::function<void()> action) {
  std::shared_ptr<ui::AlertController> alert;
  if (action) {
    alert = XDAlertView::showOneActionOneButtonAlertViewWithTitleWithMessageWithTypeWithActionTitleWithOneAction(
        ui::localizedText("Zuna3S"), message, 1, ui::localizedText(buttonKey),
        [alive = alive_, action = std::move(action)] {
          if (*alive) action();
        });
  } else {
    alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(ui::localizedText("Zuna3S"), message, 1,
                                                                                ui::localizedText(buttonKey));
  }
  lastAlert_ = alert;
  present(alert, true);
}

void AccountScreen::moveView(bool up, int lift) {
  auto v = view();
  // Zero means that nothing is recorded yet. The first call fixes both positions: with a centre at
  // 284 and a lift of 100, up gives 184 and down gives 284. Later calls reuse these and don't look
  // at their lift.
  if (viewNormal_y == 0) {
    viewNormal_y = static_cast<int32_t>(v->center().y);
    viewUp_y = viewNormal_y - lift;
  }
  v->setCenter({v->center().x, static_cast<double>(up ? viewUp_y : viewNormal_y)});
}

std::shared_ptr<ui::TextField> AccountScreen::makeCodeScreenField(const std::string& id, ui::Rect frame,
                                                                  const std::string& placeholder,
                                                                  ui::KeyboardType keyboard) {
  auto f = std::make_shared<ui::TextField>(frame);
  f->setAccessibilityIdentifier(id);
  f->setPlaceholder(placeholder);
  f->setTextAlignment(ui::TextAlignment::Center);
  f->setTextColor(ui::Color::rgb(0.3, 0.5, 0.8));
  f->setBorderWidth(0.5);
  f->setCornerRadius(3);
  f->setBorderColor(ui::Color::rgb(0.3, 0.5, 0.8, 0.5));
  f->setBackgroundColor(ui::Color::white());
  f->setAutocorrectionType(ui::AutocorrectionType::No);
  f->setAutocapitalizationType(ui::AutocapitalizationType::None);
  f->setKeyboardType(keyboard);
  f->setDelegate(this);
  return f;
}

std::shared_ptr<ui::Button> AccountScreen::makeButton(const std::string& id, ui::Rect frame,
                                                      std::function<void(ui::Button&)> onTap) {
  auto b = std::make_shared<ui::Button>(frame);
  b->setAccessibilityIdentifier(id);
  b->addTarget(ui::ControlEvent::TouchUpInside, [onTap = std::move(onTap)](ui::Control& c) {
    // The event hands over a plain Control, while onTap wants the Button itself.
    if (auto* button = dynamic_cast<ui::Button*>(&c)) onTap(*button);
  });
  return b;
}
