// CustomCell: a table row with an information label, a count, a grey line below and a switch.
#pragma once

#include <memory>
#include <string>

#include "ui/controls.h"
#include "ui/table_view.h"

// A row whose three labels sit in its content view from creation; the switch is made when asked
// for and placed by its user. Widths follow the screen width of the settings store.
// Thread: main thread only.
class CustomCell : public ui::TableViewCell {
 public:
  explicit CustomCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::Default, std::string reuseIdentifier = {});
  // Each part is made on first use.
  std::shared_ptr<ui::Label> infoLabel();
  std::shared_ptr<ui::Switch> rightSwitch();
  std::shared_ptr<ui::Label> countLabel();
  std::shared_ptr<ui::Label> subLabel();

 private:
  void creatUI();
  std::shared_ptr<ui::Label> infoLabel_, countLabel_, subLabel_;
  std::shared_ptr<ui::Switch> rightSwitch_;
};
