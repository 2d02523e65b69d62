/*
 * Builds a row's parts on demand: each accessor makes its view on the first call, adds it to the
 * content view and returns that same view from then on, so a part nobody asks for is not in the
 * row. Frames come from shared margins and, for the name, the detail line and the box, from the
 * cell's width at that first call. Nothing here recomputes them, so the cell needs its final width
 * before those accessors run.
 */
#include "paidcalls/conference_cell.h"

namespace {

constexpr double kMargin = 10;
constexpr double kTextLeft = kMargin + ConferenceCell::kPhotoSide + kMargin;
constexpr double kBoxSide = 24;

const ui::Color kCyan = ui::Color::rgb(0, 1, 1);

}  // namespace

ConferenceCell::ConferenceCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, std::move(reuseIdentifier)) {}

ui::ImageView& ConferenceCell::photo() {
  if (!photo_) {
    photo_ = std::make_shared<ui::ImageView>(ui::Rect(kMargin, 5, kPhotoSide, kPhotoSide));
    photo_->setCornerRadius(kPhotoSide / 2);
    photo_->setClipsToBounds(true);
    photo_->setBackgroundColor(ui::Color::lightGray());
    contentView().addSubview(photo_);
  }
  return *photo_;
}

ui::Label& ConferenceCell::nameLabel() {
  if (!nameLabel_) {
    // In a cell 320 wide this is 320 - 70 - 24 - 20 = 206: the text ends at 276, one margin short
    // of the box at 286.
    const double width = bounds().width() - kTextLeft - kBoxSide - 2 * kMargin;
    nameLabel_ = std::make_shared<ui::Label>(ui::Rect(kTextLeft, 5, width, 25));
    nameLabel_->setFont(ui::Font::systemFont(18));
    contentView().addSubview(nameLabel_);
  }
  return *nameLabel_;
}

ui::Label& ConferenceCell::detailLabel() {
  if (!detailLabel_) {
    const double width = bounds().width() - kTextLeft - kBoxSide - 2 * kMargin;
    detailLabel_ = std::make_shared<ui::Label>(ui::Rect(kTextLeft, 33, width, 20));
    detailLabel_->setFont(ui::Font::systemFont(14));
    detailLabel_->setTextColor(ui::Color::gray());
    detailLabel_->setBackgroundColor(kCyan);
    contentView().addSubview(detailLabel_);
  }
  return *detailLabel_;
}

ui::Label& ConferenceCell::timeLabel() {
  if (!timeLabel_) {
    timeLabel_ = std::make_shared<ui::Label>();
    contentView().addSubview(timeLabel_);
  }
  return *timeLabel_;
}

ui::Button& ConferenceCell::checkBtn() {
  if (!checkBtn_) {
    checkBtn_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
    const double x = bounds().width() - kMargin - kBoxSide;
    // The photo with 5 above and below spans 60, so the box starts at (60 - 24) / 2 = 18, level
    // with the photo's middle.
    checkBtn_->setFrame(ui::Rect(x, (kPhotoSide + 10 - kBoxSide) / 2, kBoxSide, kBoxSide));
    checkBtn_->setImage(ui::Image::named("uncheckBox"), ui::ControlStateNormal);
    checkBtn_->setImage(ui::Image::named("checkBox"), ui::ControlStateSelected);
    checkBtn_->setImage(ui::Image::named("check"), ui::ControlStateHighlighted);
    checkBtn_->setUserInteractionEnabled(false);
    contentView().addSubview(checkBtn_);
  }
  return *checkBtn_;
}
