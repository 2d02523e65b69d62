// The home guard page.
#include "home/xd_home_guard_controller.h"

#include "home/custom_controller.h"
#include "home/home_links.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"

namespace {
// Runs a page of three stacked tiles that steer and mirror one guard device, the one numbered
// idx_. On load the tiles are placed, two switches are preset from stored settings, and four
// observers are attached. After that, a flipped switch goes out through action as chat text, and a
// device's answer comes in through follow, which sets the switch and may show an alert. idx_ must
// be set before loading, because the stored state is read once at that point.
constexpr const char* kGuardTag = "HomeGuard";
constexpr double kGap = 5;
constexpr double kTileHeight = 60;
constexpr int kSendsPerCommand = 3;
}  // namespace

std::shared_ptr<ui::ImageView> XDImageTextView::imagePhoto() {
  if (!imagePhoto_) {
    imagePhoto_ = std::make_shared<ui::ImageView>();
    addSubview(imagePhoto_);
  }
  return imagePhoto_;
}

std::shared_ptr<ui::Label> XDImageTextView::nameLabel() {
  if (!nameLabel_) {
    nameLabel_ = std::make_shared<ui::Label>();
    addSubview(nameLabel_);
  }
  return nameLabel_;
}

std::shared_ptr<ui::Switch> XDImageTextView::actionButton() {
  if (!actionButton_) {
    actionButton_ = std::make_shared<ui::Switch>();
    addSubview(actionButton_);
  }
  return actionButton_;
}

// Works from the tile's height, then gives the title whatever width the picture and switch leave.
// A 310 by 60 tile gets a picture side of 50, a title at x 60 that is 189 wide, and a switch at x
// 254, y 14.5, which ends 5 short of the right edge.
void XDImageTextView::layoutSubviews() {
  ui::View::layoutSubviews();
  const double h = bounds().height();
  const double side = std::max(0.0, h - 2 * kGap);
  imagePhoto()->setFrame(ui::Rect(kGap, kGap, side, side));
  const double titleX = kGap + side + kGap;
  constexpr double kSwitchWidth = 51, kSwitchHeight = 31;
  const double titleWidth = std::max(0.0, bounds().width() - titleX - kGap - kSwitchWidth - kGap);
  nameLabel()->setFrame(ui::Rect(titleX, kGap, titleWidth, side));
  actionButton()->setFrame(ui::Rect(titleX + titleWidth + kGap, kGap + (side - kSwitchHeight) / 2, kSwitchWidth, kSwitchHeight));
}

// Fills the caller's member through the slot reference, so that member is the cache. The early
// return also keeps the switch handler from being attached a second time.
std::shared_ptr<XDImageTextView> XDHomeGuardController::tile(std::shared_ptr<XDImageTextView>& slot,
                                                             const char* picture, const char* title,
                                                             const char* id, bool withSwitch) {
  if (slot) return slot;
  slot = std::make_shared<XDImageTextView>();
  slot->setAccessibilityIdentifier(id);
  slot->imagePhoto()->setImage(ui::Image::named(picture));
  slot->nameLabel()->setText(ui::localizedText(title));
  // The switch is created even for a tile without one, because layoutSubviews asks for it anyway;
  // such a tile hides it instead.
  auto sw = slot->actionButton();
  sw->setAccessibilityIdentifier(std::string(id) + ".switch");
  if (withSwitch) {
    // The handler holds a plain pointer to the switch it is attached to. A shared pointer here
    // would let the switch keep itself alive.
    sw->addTarget(ui::ControlEvent::ValueChanged, [this, s = sw.get()](ui::Control&) { action(*s); });
  } else {
    sw->setHidden(true);
  }
  return slot;
}

std::shared_ptr<XDImageTextView> XDHomeGuardController::imageView() {
  return tile(imageView_, "TM_monitoring", "Homemonitor", "homeGuard.monitor", true);
}
std::shared_ptr<XDImageTextView> XDHomeGuardController::imageView1() {
  return tile(imageView1_, "TM_sensors", "Homesensors", "homeGuard.sensors", true);
}
// The outer check is needed although tile has its own: tile does not tell whether it built
// anything, so without the check each call would add another tap recognizer.
std::shared_ptr<XDImageTextView> XDHomeGuardController::imageView2() {
  if (!imageView2_) {
    tile(imageView2_, "TM_status", "Securitystatus", "homeGuard.status", false);
    imageView2_->addGestureRecognizer(
        std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { singleTapOnScrollView(); }));
  }
  return imageView2_;
}

void XDHomeGuardController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setupUI();
  setupGuardData();
  setupSensorsData();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Binds one notification name to one switch, one fixed state and one message. The target pointer
  // stays valid because the page's own tile members hold the switches.
  auto observe = [&](const char* name, ui::Switch* target, bool on, const char* message) {
    return platform::ScopedObserver(center, center.addObserver(name, [this, target, on, message](const platform::Notification& n) {
      follow(n, *target, on, message);
    }));
  };
  openGuard_ = observe("openGuard", imageView()->actionButton().get(), true, "家庭监控已打开");
  closeGuard_ = observe("closeGuard", imageView()->actionButton().get(), false, "家庭监控已关闭");
  openSensors_ = observe("openSensors", imageView1()->actionButton().get(), true, "传感器监控已打开");
  closeSensors_ = observe("closeSensors", imageView1()->actionButton().get(), false, "传感器监控已关闭");
}

void XDHomeGuardController::setupUI() {
  view()->setBackgroundColor(ui::Color::white());
  const double width = view()->bounds().width();
  double y = kGap;
  // With a height of 60 and a gap of 5, the tiles start at y 5, 70 and 135. Widths are taken from
  // the view once, at load.
  for (auto t : {imageView(), imageView1(), imageView2()}) {
    t->setFrame(ui::Rect(kGap, y, std::max(0.0, width - 2 * kGap), kTileHeight));
    view()->addSubview(t);
    y += kTileHeight + kGap;
  }
}

// Looks for the device number as text and skips entries of another shape. The loop does not stop
// at a match, so the last one decides: "open" followed by "closed" for the same number gives
// false.
bool XDHomeGuardController::storedOpen(const std::string& key, int32_t idx) {
  auto list = Preference::readArray(key);
  if (!list || !list->is_array() || list->empty()) return false;
  const std::string num = std::to_string(idx);
  bool open = false;
  for (const auto& entry : *list) {
    if (!entry.is_object() || !entry.contains("num") || !entry["num"].is_string()) continue;
    if (entry["num"].get<std::string>() != num) continue;
    open = entry.contains("state") && entry["state"].is_string() && entry["state"].get<std::string>() == "open";
  }
  return open;
}

void XDHomeGuardController::setupGuardData() { imageView()->actionButton()->setOn(storedOpen("Guard", idx_)); }

void XDHomeGuardController::setupSensorsData() { imageView1()->actionButton()->setOn(storedOpen("Sensors", idx_)); }

// Tells the switches apart by address and reads the state after the flip. Any other sender leaves
// text null, and nothing is sent.
void XDHomeGuardController::action(ui::Switch& sender) {
  const char* text = nullptr;
  if (&sender == imageView()->actionButton().get()) {
    text = sender.isOn() ? kGuardOn : kGuardOff;
  } else if (&sender == imageView1()->actionButton().get()) {
    text = sender.isOn() ? kSensorsOn : kSensorsOff;
  }
  if (!text) return;
  ZLOGI(kGuardTag) << "command to " << idx_ << ": " << text;
  // Sent three times in a row: guard devices may count on the repeats.
  for (int i = 0; i < kSendsPerCommand; ++i) HomeLinks::get().sendText(idx_, text);
}

void XDHomeGuardController::follow(const platform::Notification& n, ui::Switch& target, bool on,
                                   const char* message) {
  // Only the answer of this page's device moves its switches.
  const auto& info = n.userInfo;
  // The order of these checks matters: the key must exist before it is indexed, and must be text
  // before it is read as a string.
  if (!info.is_object() || !info.contains("num") || !info["num"].is_string() ||
      info["num"].get<std::string>() != std::to_string(idx_)) {
    ZLOGI(kGuardTag) << "reply " << n.name << " of another device; ignored";
    return;
  }
  // The switch is set before the alert check, so it follows the device even when the message is
  // dropped.
  target.setOn(on);
  if (presentedViewController()) return;  // an alert is up: this one is dropped
  present(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
              ui::localizedText("Zuna3S"), message, 1, ui::localizedText("OK")),
          true);
}

void XDHomeGuardController::singleTapOnScrollView() {
  auto page = std::make_shared<CustomController>();
  // The device number is handed over before the push, so the new page has it by the time it
  // appears.
  page->setIdx(idx_);
  if (auto* nav = navigationController()) nav->pushViewController(page, true);
}
