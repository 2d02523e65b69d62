// The widget try-out page.
#include "settings/widgets/widget_gallery.h"

#include <chrono>

#include "settings/widgets/checkbox_view.h"
#include "settings/widgets/custom_cell.h"
#include "settings/widgets/kit_gallery.h"
#include "settings/widgets/mq_alert_controller.h"
#include "settings/widgets/pendulum_view.h"
#include "ui/board_controls.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

constexpr auto kShownFor = std::chrono::seconds(2);

}  // namespace

WidgetGallery::WidgetGallery() { setTitle("Widgets"); }

void WidgetGallery::loadView() {
  const double W = 320;
  auto root = std::make_shared<ui::View>(ui::Rect(0, 0, W, 640));
  root->setBackgroundColor(ui::Color::white());
  // The reference captures are used only while loadView runs, which is the only time this lambda
  // is called. The first column spans x 10 to 155 and the second 165 to 310, which leaves 10 at
  // each side of the 320 width.
  auto addButton = [&](const std::string& id, const std::string& title, double x, double y,
                       std::function<void()> run) {
    auto b = std::make_shared<DQUIButton>(ui::Rect(x, y, 145, 36));
    b->setTitle(title);
    b->setAccessibilityIdentifier(id);
    b->addTarget(ui::ControlEvent::TouchUpInside, alive_.wrap([run = std::move(run)](ui::Control&) { run(); }));
    root->addSubview(b);
  };
  // Both actions report through setStatus; Cancel is given no callback, so choosing it leaves the
  // status as it was.
  addButton("galleryAlert", "Alert", 10, 10, alive_.wrap([this] {
    present(XDAlertView::
                showActionCancelAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherActionWithCancelName(
                    ui::localizedText("Zuna3S"), ui::localizedText("SourceOfPhoto"), 1, ui::localizedText("PhotoGallery"),
                    alive_.wrap([this] { setStatus("alert PhotoGallery"); }), ui::localizedText("TakePic"),
                    alive_.wrap([this] { setStatus("alert TakePic"); }), ui::localizedText("Cancel")),
            true);
  }));
  addButton("galleryNotice", "Notice", 165, 10, alive_.wrap([this] {
    present(MQAlertController::alertControllerWithTitle("Widgets"), true);
  }));
  // This action uses no member of the page, so it captures nothing. Show and hide are both given a
  // null view, so they refer to the same target; kShownFor.count() hands over 2.
  addButton("galleryProgress", "Progress", 10, 56, [] {
    ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(
        nullptr, true, ui::localizedText("Loading"), "");
    ProgressOverlay::hideHUDViewWithDelay(nullptr, static_cast<int>(kShownFor.count()));
  });
  addButton("galleryWheel", "Wheel", 165, 56, alive_.wrap([this] {
    // The box keeps its container (the window, which keeps this page): it is dropped once hidden.
    if (!wheel_) wheel_ = std::make_shared<DQWheelWaitView>(view()->window(), ui::localizedText("Processing"));
    wheel_->show();
    // Two touches within 2 s post two jobs. With touches at 0 s and 1 s, the job at 2 s hides the
    // box and empties wheel_, so the job at 3 s must find null and do nothing. Leaving the page
    // empties it early too.
    platform::RunLoop::main().postAfter(kShownFor, alive_.wrap([this] {
      if (wheel_) wheel_->hide();
      wheel_.reset();
    }));
  }));

  dots_ = std::make_shared<DQWaitingView>(ui::Rect((W - 70) / 2, 104, 70, 15));
  dots_->setAccessibilityIdentifier("galleryDots");
  root->addSubview(dots_);
  dots_->startAnimating();
  pendulum_ = std::make_shared<PendulumView>(ui::Rect(40, 125, 240, 30));
  root->addSubview(pendulum_);

  auto field = std::make_shared<DQUITextField>(ui::Rect(10, 170, W - 20, 36));
  field->setAccessibilityIdentifier("galleryField");
  root->addSubview(field);
  auto toggle = std::make_shared<DQUIToggleView>(ui::Rect(10, 216, W - 20, 50));
  toggle->setTitle("Toggle");
  toggle->setAccessibilityIdentifier("galleryToggle");
  toggle->setDelegate(this);
  root->addSubview(toggle);
  auto flip = std::make_shared<DQUIFlipButton>(ui::Image::named("speaker.png"));
  flip->setFrame(ui::Rect(10, 276, 90, 60));
  flip->setAccessibilityIdentifier("galleryFlip");
  flip->addSubtitle("Flip");
  flip->setDelegate(this);
  root->addSubview(flip);
  for (int i = 0; i < 3; ++i) {
    // Rows are 52 apart and 46 high, leaving a gap of 6. They start at 276, 328 and 380, and the
    // last ends at 426, above the checkbox at 440.
    auto radio = std::make_shared<DQUIRadioButtonView>(ui::Rect(110, 276 + 52.0 * i, W - 120, 46));
    radio->setTitle("Class " + std::to_string(i + 1));
    radio->setAccessibilityIdentifier("galleryRadio" + std::to_string(i + 1));
    // onTouchFrom turns the tag back into the number in the title by taking off 99, so the two
    // must change together: i = 1 gives tag 101, title "Class 2" and status "radio 2 on".
    radio->setTag(100 + i);
    radio->setDelegate(this);
    radio->setChecked(i == 0);
    root->addSubview(radio);
    // Raw pointers without ownership: root holds the radios, so the list is usable only while that
    // view lives.
    radios_.push_back(radio.get());
  }
  auto choice = std::make_shared<DQCheckboxView>(ui::Rect(10, 440, W - 20, 30));
  choice->initWithBtnandOptionAnd("Male", "Female");
  choice->checkButton(0);
  root->addSubview(choice);
  auto cell = std::make_shared<CustomCell>();
  cell->setFrame(ui::Rect(0, 480, W, 70));
  cell->contentView().setFrame(ui::Rect(0, 0, W, 70));
  cell->infoLabel()->setText("Living room");
  cell->countLabel()->setText("2");
  cell->subLabel()->setText("Switches on");
  root->addSubview(cell);
  // The UI kit's pieces have a page of their own.
  addButton("galleryKit", "Kit", 10, 594, alive_.wrap([this] {
    auto kit = std::make_shared<KitGallery>();
    if (auto* nav = navigationController()) nav->pushViewController(kit, true);
    else present(kit, true);
  }));
  statusLabel_ = std::make_shared<ui::Label>(ui::Rect(10, 560, W - 20, 24));
  statusLabel_->setAccessibilityIdentifier("galleryStatus");
  root->addSubview(statusLabel_);
  setView(root);
}

// Drops the wheel box without waiting for its 2 s job, which ends the ownership loop from page to
// box to window.
void WidgetGallery::viewDidDisappear(bool) {
  if (dots_) dots_->stopAnimating();
  if (pendulum_) pendulum_->stopAnimating();
  if (wheel_) wheel_->hide();
  wheel_.reset();
}

// The label may still be null, since the controls get their delegate before loadView makes
// statusLabel_. The text is kept in status_ either way.
void WidgetGallery::setStatus(std::string s) {
  status_ = std::move(s);
  if (statusLabel_) statusLabel_->setText(status_);
}

void WidgetGallery::onToggleFrom(bool isChecked, DQUIToggleView&) { setStatus(isChecked ? "toggle on" : "toggle off"); }

void WidgetGallery::onToggleFrom(bool isChecked, DQUIFlipButton&) { setStatus(isChecked ? "flip on" : "flip off"); }

// The rule gets the whole group, so it can act on the other radios as well as the sender.
void WidgetGallery::onTouchFrom(bool isChecked, DQUIRadioButtonView& sender) {
  DQUIRadioButtonView::applyGroupRule(isChecked, sender, radios_);
  setStatus("radio " + std::to_string(sender.tag() - 99) + (isChecked ? " on" : " off"));
}

void registerWidgetPages() {
  ui::PageRegistry::add("WidgetGallery", [](const std::vector<std::string>&) { return std::make_shared<WidgetGallery>(); });
}
