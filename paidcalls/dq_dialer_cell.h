// DQDialerCell: the row of the paid-call lists: a call-log row (name, date and talk time, cost,
// and an expand button for a number called several times) or an address-book contact row.
#pragma once

#include <memory>
#include <string>

#include "store/row_records.h"
#include "ui/controls.h"
#include "ui/table_view.h"

class DQDialerCell;

// The list that shows the expand button's calls.
class DQCellViewExtension {
 public:
  virtual ~DQCellViewExtension() = default;
  virtual void extendLogs(DQDialerCell& cell) = 0;
};

// Main thread only.
class DQDialerCell : public ui::TableViewCell {
 public:
  DQDialerCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

  // Fills a call-log row; |multiple| shows the expand button (the row stands for several calls).
  void assign(const CallingHistoryRecord& call, bool multiple = false);
  // Fills an address-book contact's row.
  void assignContact(const std::string& name, const std::string& phonenum);
  // Held without ownership.
  void setDelegate(DQCellViewExtension* delegate) { delegate_ = delegate; }
  void singleTap();

  ui::Label& nameLabel() { return *name_; }
  ui::Label& detailLabel() { return *detail_; }
  ui::Label& costLabel() { return *cost_; }
  ui::Button& expandButton() { return *expand_; }

  // The detail text of a call-log row: the date, the localized "Duration" and m:ss.
  static std::string callDetail(double date, int seconds);
  // The cost text: the localized "USD" and the cost with three decimals; empty unless above 0.
  static std::string costText(double cost);

 private:
  std::shared_ptr<ui::Label> name_, detail_, cost_;
  std::shared_ptr<ui::Button> expand_;
  DQCellViewExtension* delegate_ = nullptr;
};
