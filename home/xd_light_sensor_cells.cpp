// The smart switch row and the timer picker panel.
#include "home/xd_light_sensor_cells.h"

#include "ui/date_formatter.h"
#include "ui/gesture.h"
#include "ui/window.h"

namespace {
// Builds a table row for one switch and a panel that slides between two resting places to pick a
// time. Both keep the values last given to their setters and pass them back unchanged with every
// button press, so the delegate needs no lookup of its own. The row's label texts change through
// its setters, not through a press. The panel expects its values to be set before show, and each
// of its two buttons calls the delegate first and then hides it. Delegates are plain pointers that
// are not owned; with none set, a press reports nothing.
constexpr double kSide = 70;
constexpr const char* kNoTimer = "未设定";

std::shared_ptr<ui::Button> pictureButton(const char* picture, const char* id) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setImage(ui::Image::named(picture));
  b->setAccessibilityIdentifier(id);
  return b;
}

std::shared_ptr<ui::Label> label(const std::string& text = {}) {
  auto l = std::make_shared<ui::Label>();
  l->setText(text);
  return l;
}
}  // namespace

XDLightSensorTableViewCell::XDLightSensorTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  setupView();
}

// Places everything once, from the screen's width and a fixed row height of 170, not from the
// cell's own bounds. Many frames are computed from earlier ones, so the order of creation matters.
void XDLightSensorTableViewCell::setupView() {
  auto& c = contentView();
  const double W = ui::Screen::main().bounds().width();
  constexpr double H = 170;
  imagePhoto_ = std::make_shared<ui::ImageView>(ui::Rect(10, 5, kSide, kSide));
  imagePhoto_->setImage(ui::Image::named("switch_devices"));
  nameLabel_ = label();
  nameLabel_->setFrame(ui::Rect(imagePhoto_->frame().maxX() + 5, 5, 120, 25));
  statusLabel_ = label();
  statusLabel_->setFrame(ui::Rect(imagePhoto_->frame().maxX() + 5, nameLabel_->frame().maxY() + 10, 120, 25));
  closeButton_ = pictureButton("switch_device_close_new", "switch.off");
  closeButton_->setFrame(ui::Rect(W - 10 - kSide, 5, kSide, kSide));
  powerButton_ = pictureButton("switch_device_open_new", "switch.on");
  // Placed leftwards from the off button: on a screen 375 wide, off starts at x 295 and on at x
  // 215, just clear of the name label, which ends at 205.
  powerButton_->setFrame(ui::Rect(closeButton_->frame().minX() - 10 - kSide, 5, kSide, kSide));
  startTimerButton_ = pictureButton("timingYes", "switch.start");
  startTimerButton_->setFrame(ui::Rect(20, imagePhoto_->frame().maxY() + 5, kSide, kSide));
  startTimerStateLabel_ = label("定时开启");
  // The caption takes what is left of the row: the button ends at y 150, the caption starts at
  // 155, and 170 - 5 - 150 - 5 leaves it a height of 10.
  startTimerStateLabel_->setFrame(ui::Rect(20, startTimerButton_->frame().maxY() + 5, kSide,
                                           std::max(0.0, H - 5 - startTimerButton_->frame().maxY() - 5)));
  startTimerLabel_ = label(kNoTimer);
  startTimerLabel_->setFrame(ui::Rect(startTimerButton_->frame().maxX() + 10, imagePhoto_->frame().maxY() + 30, 60, 20));
  endTimerButton_ = pictureButton("timeingNo", "switch.end");
  // The offset of 70 makes room for the start time: that label runs from x 100 to 160, exactly
  // where this button begins.
  endTimerButton_->setFrame(ui::Rect(startTimerButton_->frame().maxX() + 70, imagePhoto_->frame().maxY() + 5, kSide, kSide));
  endTimerStateLabel_ = label("定时关闭");
  endTimerStateLabel_->setFrame(ui::Rect(endTimerButton_->frame().minX(), endTimerButton_->frame().maxY() + 5, kSide,
                                         startTimerStateLabel_->frame().height()));
  endTimerLabel_ = label(kNoTimer);
  endTimerLabel_->setFrame(ui::Rect(endTimerButton_->frame().maxX() + 10, imagePhoto_->frame().maxY() + 30, 60, 20));
  for (const auto& v : std::vector<ui::ViewPtr>{imagePhoto_, nameLabel_, statusLabel_, closeButton_, powerButton_,
                                                startTimerButton_, startTimerStateLabel_, startTimerLabel_,
                                                endTimerButton_, endTimerStateLabel_, endTimerLabel_})
    c.addSubview(v);
  // The handlers are attached once and read the members when pressed, so a reused row reports the
  // values it holds now, not those of an earlier row.
  powerButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    if (delegate_)
      delegate_->openLightSensorWithStartTimerWithEndTimerWithStatusWithNum(nameArray_, startTimer_, endTimer_, status_, num_);
  });
  closeButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    if (delegate_)
      delegate_->closeLightSensorWithStartTimerWithEndTimerWithStatusWithNum(nameArray_, startTimer_, endTimer_, status_, num_);
  });
  startTimerButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    if (delegate_)
      delegate_->showStartTimingViewWithDataWithStartTimerWithEndTimerWithStatusWithNum(true, nameArray_, startTimer_,
                                                                                       endTimer_, status_, num_);
  });
  endTimerButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    if (delegate_)
      delegate_->showStartTimingViewWithDataWithStartTimerWithEndTimerWithStatusWithNum(false, nameArray_, startTimer_,
                                                                                       endTimer_, status_, num_);
  });
}

// The buttons carry the slot in their identifiers, so a console or test can tell rows apart.
void XDLightSensorTableViewCell::identify() {
  // Runs from setNum only; until then the buttons keep the general identifiers given in setupView.
  // With number "3" the on button becomes "switch.3.on".
  powerButton_->setAccessibilityIdentifier("switch." + num_ + ".on");
  closeButton_->setAccessibilityIdentifier("switch." + num_ + ".off");
  startTimerButton_->setAccessibilityIdentifier("switch." + num_ + ".start");
  endTimerButton_->setAccessibilityIdentifier("switch." + num_ + ".end");
}

// Drops the delegate so that a recycled row stays silent until the page sets it again. Texts and
// values remain and must be overwritten by the setters.
void XDLightSensorTableViewCell::prepareForReuse() { delegate_ = nullptr; }

void XDLightSensorTableViewCell::setStatus(const std::string& status) {
  // Stored whatever the text is, so a press can report a state that the label does not show.
  status_ = status;
  if (status == "0") {
    statusLabel_->setText("已关闭");
    statusLabel_->setTextColor(ui::Color::redColor());
  } else if (status == "1") {
    statusLabel_->setText("已开启");
    statusLabel_->setTextColor(ui::Color::rgb(0, 1, 0));
  }
}

void XDLightSensorTableViewCell::setNameArray(const SwitchNameParts& parts) {
  // The whole list is kept, not just the shown name, because the delegate receives all parts. An
  // empty list marks a slot without a switch and shows a dash.
  nameArray_ = parts;
  nameLabel_->setText(parts.empty() ? std::string("—") : parts[0]);
}

void XDLightSensorTableViewCell::setStartTimer(const std::string& t) {
  // The raw text is kept apart from the label: with no timer set, the delegate gets an empty
  // string, never the placeholder words.
  startTimer_ = t;
  startTimerLabel_->setText(t.empty() ? kNoTimer : t);
}

void XDLightSensorTableViewCell::setEndTimer(const std::string& t) {
  endTimer_ = t;
  endTimerLabel_->setText(t.empty() ? kNoTimer : t);
}

// ---------------------------------------------------------------------------------------------

XDLightSensorTimingView::XDLightSensorTimingView() {
  const auto screen = ui::Screen::main().bounds();
  setAccessibilityIdentifier("timingView");
  setBackgroundColor(ui::Color::white());
  // Picker and buttons share a panel half a screen high. On a 375 by 667 screen the picker takes
  // 273.5, the buttons run from y 278.5 to 322.5, and the panel ends at 333.5.
  timingpicker_ = std::make_shared<ui::DatePicker>(ui::Rect(0, 0, screen.width(), screen.height() / 2 - 60));
  timingpicker_->setDatePickerMode(ui::DatePickerMode::Time);
  timingpicker_->setAccessibilityIdentifier("timingView.picker");
  addTimingButton_ = std::make_shared<ui::Button>(ui::Rect(20, screen.height() / 2 - 55, screen.width() / 2 - 30, 44),
                                                  ui::ButtonType::System);
  addTimingButton_->setTitle("设定");
  addTimingButton_->setAccessibilityIdentifier("timingView.add");
  addTimingButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { addTimingAction(); });
  deleteTimingButton_ = std::make_shared<ui::Button>(
      ui::Rect(screen.width() / 2 + 10, screen.height() / 2 - 55, screen.width() / 2 - 30, 44), ui::ButtonType::System);
  deleteTimingButton_->setTitle("删除");
  deleteTimingButton_->setAccessibilityIdentifier("timingView.delete");
  deleteTimingButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { deleteTimingAction(); });
  addSubview(timingpicker_);
  addSubview(addTimingButton_);
  addSubview(deleteTimingButton_);
  // The dimming layer is a sibling of the panel, not a child, since it covers the full screen
  // while the panel fills only half. A tap on it closes the panel without telling the delegate.
  bgView_ = std::make_shared<ui::View>(screen);
  bgView_->setBackgroundColor(ui::Color::black(0.3));
  bgView_->setHidden(true);
  bgView_->setAccessibilityIdentifier("timingView.dim");
  bgView_->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { hide(); }));
  // Starts below the screen edge, so adding the panel to a host does not yet show it.
  place(false);
}

// The layer goes in first so that the panel lies above it. Once the panel has a parent, later
// calls do nothing, even with another host. The panel must already be owned by a shared pointer,
// so this cannot be called from its constructor.
void XDLightSensorTimingView::addTo(ui::View& host) {
  if (superview()) return;
  host.addSubview(bgView_);
  host.addSubview(shared_from_this());
}

// On a screen 667 high the panel's top is at 333.5 when up and at 667, just out of sight, when
// down.
void XDLightSensorTimingView::place(bool up) {
  const auto screen = ui::Screen::main().bounds();
  const double h = screen.height() / 2;
  setFrame(ui::Rect(0, up ? screen.height() - h : screen.height(), screen.width(), h));
}

void XDLightSensorTimingView::show() {
  shown_ = true;
  bgView_->setHidden(false);
  place(true);
}

// Only visibility changes here; the row values and the last picked time stay until they are set
// again.
void XDLightSensorTimingView::hide() {
  shown_ = false;
  bgView_->setHidden(true);
  place(false);
}

void XDLightSensorTimingView::addTimingAction() {
  ui::DateFormatter formatter("HH:mm");
  // The text must be made in the picker's own time zone, or the hour sent could differ from the
  // hour shown on the wheel.
  formatter.setTimeZone(timingpicker_->timeZone());
  string_ = formatter.stringFromDate(timingpicker_->date());
  // The picked time travels beside the old timers, and whether_ tells the delegate which of the
  // two it replaces.
  if (delegate_)
    delegate_->addTimingWithWhetherStartTimingViewWithDataWithStartTimingWithEndTimingWithStatusWithNum(
        string_, whether_, data_, startTiming_, endTiming_, status_, num_);
  hide();
}

// Passes no time, only which timer to remove, and leaves string_ as it was.
void XDLightSensorTimingView::deleteTimingAction() {
  if (delegate_)
    delegate_->deleteTimingWhetherStartTimingViewWithDataWithStartTimingWithEndTimingWithStatusWithNum(
        whether_, data_, startTiming_, endTiming_, status_, num_);
  hide();
}

std::vector<std::string> XDLightSensorTimingView::stateWords() const {
  if (!shown_) return {"hidden panel"};
  return {whether_ ? "start timer of switch " + num_ : "end timer of switch " + num_};
}
