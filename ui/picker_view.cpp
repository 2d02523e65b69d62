// The picker of rows in columns.
#include "ui/picker_view.h"

namespace ui {

// Holds the rows of each column and, in a parallel vector, one selected row index per column.
// Replacing the columns rebuilds both together, so an index that passes the row count check fits
// both vectors.
void PickerView::setColumns(std::vector<std::vector<std::string>> columns) {
  columns_ = std::move(columns);
  selected_.assign(columns_.size(), 0);
}

// An unknown component counts as having 0 rows, so the callers' row checks also reject bad
// components before they index.
int PickerView::numberOfRowsInComponent(int component) const {
  if (component < 0 || component >= numberOfComponents()) return 0;
  return static_cast<int>(columns_[static_cast<size_t>(component)].size());
}

std::string PickerView::titleForRow(int row, int component) const {
  if (row < 0 || row >= numberOfRowsInComponent(component)) return {};
  return columns_[static_cast<size_t>(component)][static_cast<size_t>(row)];
}

int PickerView::selectedRowInComponent(int component) const {
  // An empty column gives -1 too; titleForRow turns that into an empty text, and visibleText
  // prints [] for it.
  if (numberOfRowsInComponent(component) == 0) return -1;
  return selected_[static_cast<size_t>(component)];
}

bool PickerView::selectRow(int row, int component, bool) {
  if (row < 0 || row >= numberOfRowsInComponent(component)) return false;
  selected_[static_cast<size_t>(component)] = row;
  return true;
}

bool PickerView::turnTo(int component, int row) {
  if (!enabled() || !selectRow(row, component)) return false;
  sendActionsForControlEvents(ControlEvent::ValueChanged);
  return true;
}

std::string PickerView::visibleText() const {
  std::string s;
  for (int c = 0; c < numberOfComponents(); ++c) {
    if (c) s += " | ";
    s += '[';
    s += titleForRow(selectedRowInComponent(c), c);
    s += ']';
  }
  return s;
}

}  // namespace ui
