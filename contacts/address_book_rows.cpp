// The address-book pick lists' rows.
#include "contacts/address_book_rows.h"

#include "store/preference.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"
#include "utils/ns_strings.h"

namespace {

// Yields "" both when the key is missing and when its value is not a string. The is_string() test
// has to come first, because get<std::string>() throws on a JSON number or null; a numeric
// "phonenum" therefore shows as an empty label.
std::string textOf(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void firstAddressBookAlert(ui::ViewController& presenter) {
  if (Preference::readString("firstAddressBook")) return;
  // Stored before the alert is presented, so the other cells made in the same table load find the
  // setting and don't present a second alert.
  Preference::writeStringWithVal("firstAddressBook", std::string("yes"));
  auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
      ui::localizedText("ConferenceCall"), ui::localizedText("ConferenceCallFirstAddressBook"), 1,
      ui::localizedText("OK"));
  presenter.present(alert, true);
}

}  // namespace

AddressBookCell::AddressBookCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  const double nameWidth = DQTelephony::isPhone() ? 130 : 200;
  name_ = std::make_shared<ui::Label>(ui::Rect(15, 0, nameWidth, 44));
  tel_ = std::make_shared<ui::Label>(ui::Rect(15 + nameWidth, 0, 140, 44));
  check_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  // The columns follow from nameWidth. On a phone the name spans 15 to 145, the number 145 to 285
  // and the box starts at 295; otherwise 15 to 215, 215 to 355 and 365.
  check_->setFrame(ui::Rect(nameWidth + 165, 10, 24, 24));
  check_->setImage(ui::Image::named("uncheckBox"), ui::ControlStateNormal);
  check_->setImage(ui::Image::named("checkBox"), ui::ControlStateSelected);
  check_->setUserInteractionEnabled(false);
  for (ui::ViewPtr v : {ui::ViewPtr(name_), ui::ViewPtr(tel_), ui::ViewPtr(check_)}) contentView().addSubview(v);
}

namespace addressbookrows {

std::string creditText() {
  return nsstr::fillFormat(ui::localizedText("Credit"), {static_cast<double>(Preference::readFloat("Credit"))});
}

std::shared_ptr<ui::TableViewCell> creditCell() {
  auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "creditCell");
  cell->setBackgroundColor(ui::Color::clear());
  cell->textLabel()->setText(creditText());
  return cell;
}

void blinkCredit(const std::shared_ptr<ui::TableViewCell>& cell) {
  if (!cell) return;
  ui::Label* label = cell->textLabel();
  // Set outside the animation block, so the text vanishes at once and only its return is animated.
  label->setAlpha(0);
  std::weak_ptr<ui::TableViewCell> weak = cell;
  ui::View::animateTimed(
      0.5, [label] { label->setAlpha(1); },
      [weak](bool) {
        // The credit is read again here, so a change during the half second shows. The weak
        // pointer skips a cell that has since been destroyed.
        if (auto c = weak.lock()) c->textLabel()->setText(creditText());
      });
}

std::shared_ptr<AddressBookCell> entryCell(ui::TableView& table, const std::string& reuse,
                                           ui::ViewController& presenter, const nlohmann::json& entry,
                                           bool ticked) {
  auto cell = std::dynamic_pointer_cast<AddressBookCell>(table.dequeueReusableCellWithIdentifier(reuse));
  if (!cell) {
    // Only a newly built cell gets here, so rows served from the reuse queue never look at the
    // alert setting.
    cell = std::make_shared<AddressBookCell>(ui::TableViewCellStyle::Default, reuse);
    firstAddressBookAlert(presenter);
  }
  // All three values are set on every call, because a reused cell still carries those of its
  // previous entry.
  cell->name().setText(textOf(entry, "name"));
  cell->tel().setText(textOf(entry, "phonenum"));
  cell->checkBtn().setSelected(ticked);
  return cell;
}

}  // namespace addressbookrows
