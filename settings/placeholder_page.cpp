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
