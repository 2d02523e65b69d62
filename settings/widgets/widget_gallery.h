// WidgetGallery: a try-out page that shows every shared widget and lets a person run each one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/widgets/flip_controls.h"
#include "ui/view_controller.h"

class DQWaitingView;
class DQWheelWaitView;
class PendulumView;

// Buttons that open the alerts, the progress indicator and the wheel box (each hidden again
// after 2 s), the dots bar and the pendulum running, and the board controls; the label
// "#galleryStatus" tells the last thing a control's delegate heard. Nothing in the application
// opens it but a person asking for it. Thread: main thread only.
class WidgetGallery : public ui::ViewController, private DQUIToggleViewDelegate,
                      private DQUIFlipButtonViewDelegate, private DQUIRadioButtonViewDelegate {
 public:
  WidgetGallery();
  void loadView() override;
  void viewDidDisappear(bool animated) override;
  // The last thing a delegate heard ("toggle on", "flip off", "radio 2 on"), or "".
  const std::string& status() const { return status_; }

 private:
  void onToggleFrom(bool isChecked, DQUIToggleView& sender) override;
  void onToggleFrom(bool isChecked, DQUIFlipButton& sender) override;
  void onTouchFrom(bool isChecked, DQUIRadioButtonView& sender) override;
  void setStatus(std::string s);

  std::shared_ptr<ui::Label> statusLabel_;
  std::shared_ptr<DQWaitingView> dots_;
  std::shared_ptr<PendulumView> pendulum_;
  std::shared_ptr<DQWheelWaitView> wheel_;
  std::vector<DQUIRadioButtonView*> radios_;
  std::string status_;
  platform::Liveness alive_;
};

// Registers the widget pages with the page registry ("WidgetGallery").
void registerWidgetPages();
