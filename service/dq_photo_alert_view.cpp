// The possible-friend alert.
#include "service/dq_photo_alert_view.h"

#include <atomic>

#include "store/users.h"
#include "ui/shared_alerts.h"

namespace {
int g_shown = 0;  // main thread
}  // namespace

DQPhotoAlertView::DQPhotoAlertView(ui::Rect frame) : ui::View(frame) {
  setBackgroundColor(ui::Color::white());
  setAccessibilityIdentifier("photoAlert");
  title_ = std::make_shared<ui::Label>(ui::Rect(10, 10, frame.width() - 20, 24));
  name_ = std::make_shared<ui::Label>(ui::Rect(10, 40, frame.width() - 20, 24));
  add_ =
      std::make_shared<ui::Button>(ui::Rect(10, frame.height() - 50, frame.width() / 2 - 15, 40));
  ignore_ = std::make_shared<ui::Button>(
      ui::Rect(frame.width() / 2 + 5, frame.height() - 50, frame.width() / 2 - 15, 40));
  add_->setAccessibilityIdentifier("photoAlert.add");
  ignore_->setAccessibilityIdentifier("photoAlert.ignore");
  add_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { answer(1); });
  ignore_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { answer(0); });
  addSubview(title_);
  addSubview(name_);
  addSubview(add_);
  addSubview(ignore_);
  layout();
}

DQPhotoAlertView::~DQPhotoAlertView() {
  if (counted_) --g_shown;
}

void DQPhotoAlertView::setUserType(int type) {
  type_ = type;
  layout();
}

void DQPhotoAlertView::setUser(std::shared_ptr<ZunaUser> user) {
  user_ = std::move(user);
  layout();
}

void DQPhotoAlertView::layout() {
  const bool friendAlready = type_ == 3;
  title_->setText(ui::localizedText(friendAlready ? "AlreadyFriend" : "DoYouKnowTitle"));
  name_->setText(user_ ? user_->nickname() + " (" + user_->address() + ")" : std::string());
  add_->setTitle(ui::localizedText(friendAlready ? "Chat" : "Add"));
  ignore_->setTitle(ui::localizedText("Ignore"));
  add_->setHidden(friendAlready);
}

void DQPhotoAlertView::show() {
  setHidden(false);
  if (!counted_) {
    counted_ = true;
    ++g_shown;
  }
}

void DQPhotoAlertView::answer(int func) {
  // Keeps itself alive while it leaves its superview and tells the delegate.
  auto self = std::static_pointer_cast<DQPhotoAlertView>(shared_from_this());
  if (counted_) {
    counted_ = false;
    --g_shown;
  }
  removeFromSuperview();
  if (delegate_) delegate_(this, user_, func);
}

int DQPhotoAlertView::getNumAlertInstance() {
  return g_shown;
}
void DQPhotoAlertView::resetForTesting() {
  g_shown = 0;
}
