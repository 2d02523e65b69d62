// The label cell.
#include "settings/widgets/custom_cell.h"

#include "store/preference.h"

// Builds a table row from parts that are made on first request and then kept, so later calls
// return the same object. The constructor runs creatUI, which puts the three labels into the
// content view. The other parts take their position from the info label's frame at the moment they
// are made, so a later change to that frame does not move them.
CustomCell::CustomCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  creatUI();
}

void CustomCell::creatUI() {
  contentView().addSubview(infoLabel());
  contentView().addSubview(countLabel());
  contentView().addSubview(subLabel());
}

std::shared_ptr<ui::Label> CustomCell::infoLabel() {
  if (!infoLabel_) {
    infoLabel_ = std::make_shared<ui::Label>(ui::Rect(15, 0, Preference::screenWidth() - 100, 30));
    infoLabel_->setTextAlignment(ui::TextAlignment::Left);
  }
  return infoLabel_;
}

std::shared_ptr<ui::Switch> CustomCell::rightSwitch() {
  if (!rightSwitch_) {
    rightSwitch_ = std::make_shared<ui::Switch>(ui::Rect(infoLabel()->frame().maxX() + 20, 15, 80, 40));
    // The switch only displays a value: touches do not change it, code does.
    rightSwitch_->setUserInteractionEnabled(false);
  }
  return rightSwitch_;
}

std::shared_ptr<ui::Label> CustomCell::countLabel() {
  if (!countLabel_) {
    countLabel_ = std::make_shared<ui::Label>(ui::Rect(infoLabel()->frame().maxX(), 10, 80, 40));
    countLabel_->setTextAlignment(ui::TextAlignment::Right);
  }
  return countLabel_;
}

std::shared_ptr<ui::Label> CustomCell::subLabel() {
  if (!subLabel_) {
    subLabel_ = std::make_shared<ui::Label>(ui::Rect(15, infoLabel()->frame().maxY() + 5, Preference::screenWidth() - 100, 25));
    subLabel_->setTextAlignment(ui::TextAlignment::Left);
    subLabel_->setTextColor(ui::Color::rgb(0.678, 0.678, 0.678));
  }
  return subLabel_;
}
