// A picker of one row in each of its columns (wheels), each row a text.
#pragma once

#include <string>
#include <vector>

#include "ui/controls.h"

namespace ui {

// A person's turn of a wheel selects a row and sends ValueChanged; code's selectRow does not.
// Thread: main thread only.
class PickerView : public Control {
 public:
  using Control::Control;

  // The wheels' rows; each wheel starts on its row 0.
  void setColumns(std::vector<std::vector<std::string>> columns);
  int numberOfComponents() const { return static_cast<int>(columns_.size()); }
  int numberOfRowsInComponent(int component) const;
  std::string titleForRow(int row, int component) const;
  // The selected row of a wheel; -1 for a wheel it has not.
  int selectedRowInComponent(int component) const;
  // Selects without sending an action; false, and nothing changes, for a row it has not.
  bool selectRow(int row, int component, bool animated = false);
  // A person turns wheel |component| to |row|: false, and nothing changes, when disabled or for
  // a row it has not.
  bool turnTo(int component, int row);

  // The selected rows' texts, one per wheel.
  std::string visibleText() const override;
  bool handleTap() override { return false; }

 private:
  std::vector<std::vector<std::string>> columns_;
  std::vector<int> selected_;
};

}  // namespace ui
