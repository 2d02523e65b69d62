// Alerts and action sheets.
#include "ui/alert_controller.h"

#include "ui/window.h"

namespace ui {

// Builds the alert's view from its texts, fields and actions, and carries taps to the handlers.
// loadView serves for the first load and for rebuilding: adding an action or a field once the view
// is loaded runs it again. A tap, by button or by title, ends in tapActionAtIndex, which checks
// the index and the enabled flag, dismisses, then calls the handler.
AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message,
                                 AlertControllerStyle style)
    : alertTitle_(std::move(title)), message_(std::move(message)), style_(style) {
  setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  if (alertTitle_) setTitle(*alertTitle_);
}

void AlertController::addAction(AlertActionPtr action) {
  if (!action) return;
  actions_.push_back(std::move(action));
  if (isViewLoaded()) loadView();
}

void AlertController::addTextFieldWithConfigurationHandler(const std::function<void(TextField&)>& configure) {
  if (style_ != AlertControllerStyle::Alert) return;
  auto tf = std::make_shared<TextField>(Rect(0, 0, 240, 28));
  tf->setBorderStyle(TextBorderStyle::Line);
  if (configure) configure(*tf);
  textFields_.push_back(std::move(tf));
  if (isViewLoaded()) loadView();
}

void AlertController::loadView() {
  Rect screen = Screen::main().bounds();
  auto root = isViewLoaded() ? viewIfLoaded() : std::make_shared<View>(screen);
  // Walks a copy of the list, since removal changes the original. The text fields outlive the old
  // panel because textFields_ holds them too.
  for (auto& v : std::vector<ViewPtr>(root->subviews())) v->removeFromSuperview();
  root->setBackgroundColor(Color::black(0.4));
  double width = style_ == AlertControllerStyle::Alert ? 270 : screen.width() - 20;
  auto panel = std::make_shared<View>();
  panel->setBackgroundColor(Color::white(0.95));
  panel->setCornerRadius(13);
  double y = 12;
  auto addLabel = [&](const std::string& text, Font font) {
    auto l = std::make_shared<Label>(Rect(16, y, width - 32, 22));
    l->setText(text);
    l->setFont(font);
    l->setNumberOfLines(0);
    l->setTextAlignment(TextAlignment::Center);
    panel->addSubview(l);
    y += 26;
  };
  if (alertTitle_ && !alertTitle_->empty()) addLabel(*alertTitle_, Font::boldSystemFont(17));
  if (message_ && !message_->empty()) addLabel(*message_, Font::systemFont(13));
  for (auto& tf : textFields_) {
    tf->setFrame(Rect(16, y, width - 32, 28));
    panel->addSubview(tf);
    y += 34;
  }
  for (size_t i = 0; i < actions_.size(); ++i) {
    auto b = std::make_shared<Button>(Rect(0, y, width, 44), ButtonType::System);
    b->setTitle(actions_[i]->title());
    b->setEnabled(actions_[i]->enabled());
    if (actions_[i]->style() == AlertActionStyle::Destructive) b->setTitleColor(Color::redColor());
    // A strong pointer here would close a cycle from controller to view to button and back. The
    // index stays right because actions are only appended.
    std::weak_ptr<ViewController> weak = weak_from_this();
    b->addTarget(ControlEvent::TouchUpInside, [weak, i](Control&) {
      if (auto self = std::static_pointer_cast<AlertController>(weak.lock())) self->tapActionAtIndex(i);
    });
    panel->addSubview(b);
    y += 44;
  }
  double x = (screen.width() - width) / 2;
  // With a title, a message and two actions y ends at 12 + 26 + 26 + 88 = 152; on a screen 568
  // high an alert starts at 208, a sheet at 406.
  double py = style_ == AlertControllerStyle::Alert ? (screen.height() - y) / 2 : screen.height() - y - 10;
  panel->setFrame(Rect(x, py, width, y));
  root->addSubview(panel);
  if (!isViewLoaded()) setView(root);
}

// The first action with the title decides: if it is disabled the result is false, even when a
// later one shares the title.
bool AlertController::tapAction(const std::string& title) {
  for (size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i]->title() == title) return tapActionAtIndex(i);
  return false;
}

bool AlertController::tapActionAtIndex(size_t index) {
  if (index >= actions_.size() || !actions_[index]->enabled()) return false;
  // Dismissing may drop the last other reference to the alert, so this one holds it until the
  // method returns.
  auto keep = self();
  auto action = actions_[index];
  dismiss(true);
  if (action->handler_) action->handler_(*action);
  return true;
}

}  // namespace ui
