/*
 * Builds the fixed layouts of three collection cells that show a photo with a name below it. Each
 * constructor creates its subviews once and places them from constants and the frame it is given;
 * the accessors then hand them out for the data source to fill. The third cell extends the second,
 * so the base adds photo and name before the badge goes on top.
 */
#include "groups/group_member_cells.h"

#include "platform/device.h"

CollectionViewCell::CollectionViewCell(ui::Rect frame, std::string reuseIdentifier)
    : ui::CollectionViewCell(frame, std::move(reuseIdentifier)) {
  // The member grid's 60 × 80 item: the photo above, the name under it.
  header_ = std::make_shared<ui::ImageView>(ui::Rect(5, 0, 50, 50));
  header_->setCornerRadius(6);
  header_->setClipsToBounds(true);
  name_ = std::make_shared<ui::Label>(ui::Rect(0, 55, 60, 20));
  name_->setFont(ui::Font::systemFont(12));
  name_->setTextAlignment(ui::TextAlignment::Center);
  contentView().addSubview(header_);
  contentView().addSubview(name_);
}

LikeCollectionCell::LikeCollectionCell(ui::Rect frame, std::string reuseIdentifier)
    : ui::CollectionViewCell(frame, std::move(reuseIdentifier)) {
  // The photo ends 25 points above the cell's bottom, and the label fills the last 20. In a cell
  // 90 high the photo is 60 × 60, which the radius of 30 turns into a circle, and the label starts
  // at 70.
  header_ = std::make_shared<ui::ImageView>(ui::Rect(20, 5, 60, frame.height() - 30));
  header_->setCornerRadius(30);
  header_->setClipsToBounds(true);
  header_->setBackgroundColor(ui::Color::rgb(0.571, 1, 0.492));
  name_ = std::make_shared<ui::Label>(ui::Rect(10, header_->frame().maxY() + 5, frame.width(), 20));
  name_->setFont(ui::Font::systemFont(18));
  name_->setTextAlignment(platform::Device::isTablet() ? ui::TextAlignment::Left : ui::TextAlignment::Center);
  contentView().addSubview(header_);
  contentView().addSubview(name_);
}

SelectCollectionCell::SelectCollectionCell(ui::Rect frame, std::string reuseIdentifier)
    : LikeCollectionCell(frame, std::move(reuseIdentifier)) {
  // The badge spans x 60 to 85 while the photo ends at 80, so the two overlap and the badge must
  // stay frontmost.
  delete_ = std::make_shared<ui::Button>(ui::Rect(60, 40, 25, 25), ui::ButtonType::System);
  delete_->setImage(ui::Image::named("mmdelete"));  // drawn in its own colours
  delete_->setAccessibilityIdentifier("deleteBtn");
  contentView().addSubview(delete_);
  contentView().bringSubviewToFront(delete_.get());
}
