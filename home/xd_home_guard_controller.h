// The home guard page: switches a friend's guard device's home and sensor monitoring by chat
// commands, shows the state the device last reported, and opens its device status page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/notification_center.h"
#include "ui/controls.h"
#include "ui/view.h"
#include "ui/view_controller.h"

// One tile: a square picture, a title and a switch (each made on first use).
class XDImageTextView : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<ui::ImageView> imagePhoto();
  std::shared_ptr<ui::Label> nameLabel();
  std::shared_ptr<ui::Switch> actionButton();
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::ImageView> imagePhoto_;
  std::shared_ptr<ui::Label> nameLabel_;
  std::shared_ptr<ui::Switch> actionButton_;
};

// Main thread only. The opener sets idx before the page loads.
class XDHomeGuardController : public ui::ViewController {
 public:
  // The four guard command texts.
  static constexpr const char* kGuardOn = "GUARD";
  static constexpr const char* kGuardOff = "GUARD REST";
  static constexpr const char* kSensorsOn = "GUARDIOTALL";
  static constexpr const char* kSensorsOff = "GUARD RESTIOTALL";

  void setIdx(int32_t idx) { idx_ = idx; }
  int32_t idx() const { return idx_; }
  void viewDidLoad() override;
  std::string kind() const override { return "XDHomeGuardController"; }

  // The tiles: home monitoring, home sensors, security status.
  std::shared_ptr<XDImageTextView> imageView();
  std::shared_ptr<XDImageTextView> imageView1();
  std::shared_ptr<XDImageTextView> imageView2();

  // A switch changed: its command goes to the device three times.
  void action(ui::Switch& sender);
  // Opens the device status page.
  void singleTapOnScrollView();

  // Whether the stored setting |key| ("Guard" or "Sensors") holds "open" for |idx|.
  static bool storedOpen(const std::string& key, int32_t idx);

 private:
  void setupUI();
  void setupGuardData();
  void setupSensorsData();
  void follow(const platform::Notification& n, ui::Switch& target, bool on, const char* message);
  std::shared_ptr<XDImageTextView> tile(std::shared_ptr<XDImageTextView>& slot, const char* picture,
                                        const char* title, const char* id, bool withSwitch);

  int32_t idx_ = 0;
  std::shared_ptr<XDImageTextView> imageView_, imageView1_, imageView2_;
  platform::ScopedObserver openGuard_, closeGuard_, openSensors_, closeSensors_;
};
