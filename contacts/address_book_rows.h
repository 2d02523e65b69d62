// The rows of the address-book pick lists (the multi-party picker's and the photo-grid picker's):
// the credit row on top, then one AddressBookCell per contact entry with its check box.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/controls.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// A row of an address-book pick list: name, number and a check box that takes no touches.
class AddressBookCell : public ui::TableViewCell {
 public:
  AddressBookCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  ui::Label& name() { return *name_; }
  ui::Label& tel() { return *tel_; }
  ui::Button& checkBtn() { return *check_; }

 private:
  std::shared_ptr<ui::Label> name_, tel_;
  std::shared_ptr<ui::Button> check_;
};

namespace addressbookrows {

// The credit row's text: the localized format "Credit" with the stored credit.
std::string creditText();
// Row 0: a plain cell with a clear background showing the credit.
std::shared_ptr<ui::TableViewCell> creditCell();
// A tap on the credit row: its text gone at once, back over half a second, then written afresh.
void blinkCredit(const std::shared_ptr<ui::TableViewCell>& cell);
// The row of |entry| ({"name", "phonenum"}), its box ticked or not: a cell of |table| reused under
// |reuse|, or a new one. The first row ever made explains, once, on |presenter| what the
// address-book numbers are for (the setting "firstAddressBook").
std::shared_ptr<AddressBookCell> entryCell(ui::TableView& table, const std::string& reuse,
                                           ui::ViewController& presenter, const nlohmann::json& entry,
                                           bool ticked);

}  // namespace addressbookrows
