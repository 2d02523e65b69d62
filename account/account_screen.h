// What the phone account screens share: the button flip, the account alerts, the keyboard move
// of the view and a liveness token for delayed work.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/alert_controller.h"
#include "ui/controls.h"
#include "ui/text_input.h"
#include "ui/view_controller.h"

// Thread: main thread only.
class AccountScreen : public ui::ViewController, public ui::TextFieldDelegate {
 public:
  ~AccountScreen() override { *alive_ = false; }

  // The alert the screen presented last (tests and the console read it).
  std::shared_ptr<ui::AlertController> lastAlert() const { return lastAlert_; }

 protected:
  // The 0.5 s flip-from-bottom of |sender|; |action| runs when it completes (while the screen lives).
  void flipThen(ui::Button& sender, std::function<void()> action);
  // An alert titled "Zuna3S" with |message| and one button titled by |buttonKey|, which runs
  // |action| (when set); presented on the screen, animated.
  void showAlert(const std::string& message, const std::string& buttonKey, std::function<void()> action = {});
  // Moves the view's centre up by |lift| points (recorded once) or back down.
  void moveView(bool up, int lift);

  // A text field in the shared style of the password screens.
  std::shared_ptr<ui::TextField> makeCodeScreenField(const std::string& id, ui::Rect frame,
                                                     const std::string& placeholder, ui::KeyboardType keyboard);
  std::shared_ptr<ui::Button> makeButton(const std::string& id, ui::Rect frame, std::function<void(ui::Button&)> onTap);

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<ui::AlertController> lastAlert_;
  int32_t viewNormal_y = 0;
  int32_t viewUp_y = 0;
};

// The dark blue of the account screens, (63, 88, 114).
ui::Color accountDarkBlue();
