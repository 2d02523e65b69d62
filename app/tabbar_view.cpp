// The four-button bar.
#include "app/tabbar_view.h"

tabbarView::tabbarView(ui::Rect frame) : ui::View(frame) {
  setBackgroundColor(ui::Color::redColor());
  setUserInteractionEnabled(true);
  background = std::make_shared<ui::ImageView>(ui::Image("tabbar_0"));
  background->setFrame(bounds());
  addSubview(background);
  double q = bounds().width() / 4;
  const char* images[] = {"users_pressed.png", "msg_normal.png", "sipcall_normal.png", "conf_normal"};
  const char* texts[] = {"Friends", "Recents", "ZunaCall", "Conference Call"};
  std::shared_ptr<ui::Button>* buttons[] = {&button_1, &button_2, &button_3, &button_4};
  std::shared_ptr<ui::Label>* labels[] = {&lb_1, &lb_2, &lb_3, &lb_4};
  for (int i = 0; i < 4; ++i) {
    // With a bar 320 wide, q is 80, so the third button starts at 160 and has tag 103. btn1Click
    // picks its case by these tags, so they and its switch must change together.
    auto b = std::make_shared<ui::Button>(ui::Rect(q * i, 0, q, 36));
    b->setTag(101 + i);
    b->setImage(ui::Image(images[i]));
    // The handler holds the bar as a raw pointer, because the bar owns its buttons and an owning
    // pointer would form a cycle.
    b->addTarget(ui::ControlEvent::TouchUpInside,
                 [this](ui::Control& sender) { btn1Click(static_cast<ui::Button&>(sender)); });
    addSubview(b);
    *buttons[i] = b;
    // Added after its button, so the label lies over the button's lowest 6 points (30 to 36).
    auto l = std::make_shared<ui::Label>(ui::Rect(q * i, 30, q, 15));
    l->setBackgroundColor(ui::Color::clear());
    l->setFont(ui::Font::systemFont(10));
    l->setTextAlignment(ui::TextAlignment::Center);
    l->setText(texts[i]);
    addSubview(l);
    *labels[i] = l;
  }
}

void tabbarView::btn1Click(ui::Button& sender) {
  int index;
  switch (sender.tag()) {
    case 101:
      button_1->setImage(ui::Image("users_pressed.png"));
      button_2->setImage(ui::Image("msg_normal.png"));
      index = 0;
      break;
    case 102:
      button_1->setImage(ui::Image("users_normal.png"));
      button_2->setImage(ui::Image("msg_pressed.png"));
      index = 1;
      break;
    case 103:
      // Calls and conference return early, so the images still mark Friends or Recents as chosen.
      if (delegate_) delegate_->touchBtnAtIndex(2);
      return;
    case 104:
      if (delegate_) delegate_->touchBtnAtIndex(3);
      return;
    default:
      return;
  }
  button_3->setImage(ui::Image("sipcall_normal.png"));
  button_4->setImage(ui::Image("conf_normal"));
  // Reached for tags 101 and 102 alone; their images change even when no delegate is set.
  if (delegate_) delegate_->touchBtnAtIndex(index);
}
