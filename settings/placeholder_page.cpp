// Placeholder pages.
#include "settings/placeholder_page.h"

#include "ui/window.h"

void fillPlaceholderPage(ui::ViewController& page, const std::string& title) {
  page.setTitle(title);
  auto view = page.view();
  view->setBackgroundColor(ui::Color::white());
  auto label = std::make_shared<ui::Label>(ui::Rect(20, 100, view->bounds().width() - 40, 30));
  label->setText(title);
  label->setTextAlignment(ui::TextAlignment::Center);
  view->addSubview(label);
}

void fillWithChildPage(ui::ViewController& page, const std::string& title, const ui::ViewControllerPtr& child) {
  page.setTitle(title);
  page.view()->setBackgroundColor(ui::Color::white());
  // The child joins the controller tree before its view is added, and is told of its parent only
  // once the view is in place.
  page.addChildViewController(child);
  child->view()->setFrame(page.view()->bounds());
  page.view()->addSubview(child->view());
  child->didMoveToParentViewController(&page);
}
