// ConferenceCell: a row of a conference list with a check box: a round photo, the name, a detail
// line below it and a box ticked when the row is selected. The box takes no touches (the row
// does). Its parts are made on first use.
#pragma once

#include <memory>
#include <string>

#include "ui/controls.h"
#include "ui/table_view.h"

// Main thread only.
class ConferenceCell : public ui::TableViewCell {
 public:
  static constexpr double kPhotoSide = 50;
  explicit ConferenceCell(std::string reuseIdentifier = "conferenceCell");

  ui::ImageView& photo();
  ui::Label& nameLabel();
  ui::Label& detailLabel();
  // Made but not placed.
  ui::Label& timeLabel();
  ui::Button& checkBtn();

 private:
  std::shared_ptr<ui::ImageView> photo_;
  std::shared_ptr<ui::Label> nameLabel_, detailLabel_, timeLabel_;
  std::shared_ptr<ui::Button> checkBtn_;
};
