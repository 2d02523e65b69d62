// The possible-friend card's views.
#include "contacts/dq_photo_alert_view.h"

#include "store/users.h"
#include "ui/shared_alerts.h"

DQPhotoAlertView::DQPhotoAlertView(ui::Rect frame) : DQStrangerCard(frame) {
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
  refresh();
}

void DQPhotoAlertView::refresh() {
  const bool friendAlready = userType() == 3;
  auto u = user();
  title_->setText(ui::localizedText(friendAlready ? "AlreadyFriend" : "DoYouKnowTitle"));
  name_->setText(u ? u->nickname() + " (" + u->address() + ")" : std::string());
  add_->setTitle(ui::localizedText(friendAlready ? "Chat" : "Add"));
  ignore_->setTitle(ui::localizedText("Ignore"));
  add_->setHidden(friendAlready);
}
