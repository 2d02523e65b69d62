// The conference list's row: its parts come only when asked for, once, dressed as the row shows
// them; the check box follows the selection and leaves the touches to the row.
#include <gtest/gtest.h>

#include "paidcalls/conference_cell.h"

namespace {

// Each accessor creates its part and adds it to the content view on the first call, then returns
// that same part. Rows therefore hold only the views somebody asked for.
TEST(ConferenceCellTest, PartsAreMadeOnFirstUseAndOnlyOnce) {
  ConferenceCell cell;
  cell.setFrame(ui::Rect(0, 0, 320, 60));
  EXPECT_TRUE(cell.contentView().subviews().empty());
  ui::Label* name = &cell.nameLabel();
  EXPECT_EQ(cell.contentView().subviews().size(), 1u);
  EXPECT_EQ(&cell.nameLabel(), name);
  EXPECT_EQ(cell.contentView().subviews().size(), 1u);
  cell.photo();
  cell.detailLabel();
  cell.timeLabel();
  cell.checkBtn();
  // The name label from above plus the four parts just requested.
  EXPECT_EQ(cell.contentView().subviews().size(), 5u);
  EXPECT_EQ(cell.reuseIdentifier(), "conferenceCell");
}

TEST(ConferenceCellTest, ARoundPhotoNameDetailAndABoxThatTakesNoTouches) {
  ConferenceCell cell;
  cell.setFrame(ui::Rect(0, 0, 320, 60));
  ui::ImageView& photo = cell.photo();
  EXPECT_EQ(photo.frame().size, (ui::Size{50, 50}));
  // Half of the 50 point side, which makes the square photo a circle.
  EXPECT_EQ(photo.cornerRadius(), 25);
  EXPECT_EQ(photo.backgroundColor(), ui::Color::lightGray());

  ui::Label& name = cell.nameLabel();
  EXPECT_EQ(name.font(), ui::Font::systemFont(18));
  EXPECT_GE(name.frame().x(), photo.frame().x() + 50) << "right of the photo";
  ui::Label& detail = cell.detailLabel();
  EXPECT_EQ(detail.font(), ui::Font::systemFont(14));
  EXPECT_EQ(detail.textColor(), ui::Color::gray());
  EXPECT_EQ(detail.backgroundColor(), ui::Color::rgb(0, 1, 1));
  EXPECT_GE(detail.frame().y(), name.frame().y() + name.frame().height()) << "below the name";
  // The time label exists but keeps an empty frame, so whoever shows it must place it.
  EXPECT_EQ(cell.timeLabel().frame(), ui::Rect()) << "not placed";

  ui::Button& box = cell.checkBtn();
  // With interaction off the box can't swallow a touch, leaving selection to the row.
  EXPECT_FALSE(box.userInteractionEnabled());
  EXPECT_LE(box.frame().x() + box.frame().width(), 320);
  // The 1 point slack lets the box start exactly where the name ends: for a name ending at 270,
  // any x above 269 passes.
  EXPECT_GT(box.frame().x(), name.frame().x() + name.frame().width() - 1) << "right of the name";
  struct Case {
    unsigned state;
    const char* image;
  };
  for (const Case& c : {Case{ui::ControlStateNormal, "uncheckBox"}, Case{ui::ControlStateSelected, "checkBox"},
                        Case{ui::ControlStateHighlighted, "check"}}) {
    EXPECT_EQ(box.imageForState(c.state).name, c.image) << c.state;
  }
}

}  // namespace
