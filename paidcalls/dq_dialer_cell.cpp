/*
 * Lays out one list row and fills it either as a logged call or as a contact. The subviews are
 * made once at construction, in phone or tablet sizes; a fill then changes only texts, the expand
 * button's visibility and, for a call, the place of the cost label. Both fills set all three texts
 * and the button's state, so a reused row shows nothing of its previous entry. A tap on the button
 * goes on to the delegate.
 */
#include "paidcalls/dq_dialer_cell.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/log.h"
#include "service/file_path.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"

namespace {

constexpr const char* kCellTag = "DQDialerCell";

// A missing date counts as 0, and assign still hands that 0 on to be formatted.
double secondsOf(const DbDateField& date) {
  return date ? std::chrono::duration<double>(date->time_since_epoch()).count() : 0;
}

}  // namespace

DQDialerCell::DQDialerCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  const bool phone = DQTelephony::isPhone();
  setBackgroundColor(ui::Color::white());
  const double grey2 = 0.2, grey5 = 0.5;
  name_ = std::make_shared<ui::Label>(ui::Rect(15, 4, 200, phone ? 22 : 28));
  name_->setAccessibilityIdentifier("nameLabel");
  name_->setFont(ui::Font::boldSystemFont(phone ? 18 : 23));
  name_->setTextColor(ui::Color::rgb(grey2, grey2, grey2));
  detail_ = std::make_shared<ui::Label>(ui::Rect(15, phone ? 26 : 34, 240, phone ? 18 : 24));
  detail_->setAccessibilityIdentifier("detailLabel");
  detail_->setFont(ui::Font::systemFont(phone ? 14 : 21));
  detail_->setTextColor(ui::Color::rgb(grey5, grey5, grey5));
  cost_ = std::make_shared<ui::Label>(ui::Rect(phone ? 200 : 560, 14, 100, 20));
  cost_->setAccessibilityIdentifier("costLabel");
  cost_->setFont(ui::Font::systemFont(phone ? 12 : 18));
  cost_->setTextColor(ui::Color::rgb(0.8, 0.2, 0.3));
  cost_->setTextAlignment(ui::TextAlignment::Right);
  expand_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  expand_->setAccessibilityIdentifier("expandButton");
  expand_->setImage(ui::Image(phone ? "dropmore" : "dropmore@2x"));
  expand_->setFrame(ui::Rect(phone ? 290 : 660, 10, 28, 28));
  expand_->setHidden(true);
  expand_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { singleTap(); });
  contentView().addSubview(name_);
  contentView().addSubview(detail_);
  contentView().addSubview(cost_);
  contentView().addSubview(expand_);
}

// A negative duration shows as 0:00. Minutes do not roll over into hours, so 3725 seconds end in "
// 62:05".
std::string DQDialerCell::callDetail(double date, int seconds) {
  if (seconds < 0) seconds = 0;
  char tail[48];
  std::snprintf(tail, sizeof tail, " %d:%02d", seconds / 60, seconds % 60);
  return DealTime::getLocalizedDate(date, 2) + " " + ui::localizedText("Duration") + tail;
}

std::string DQDialerCell::costText(double cost) {
  // Written as a negation so that NaN is refused too, which a test for cost <= 0 would let
  // through.
  if (!(cost > 0)) return {};
  char text[64];
  std::snprintf(text, sizeof text, " $%.3f", cost);
  return ui::localizedText("USD") + text;
}

void DQDialerCell::assign(const CallingHistoryRecord& call, bool multiple) {
  name_->setText(call.name.value_or(""));
  detail_->setText(callDetail(secondsOf(call.date), static_cast<int>(call.duration.value_or(0))));
  cost_->setText(costText(call.cost.value_or(0)));
  expand_->setHidden(!multiple);
  ui::Rect f = cost_->frame();
  // Reckoned from the button's frame, not the label's current x, so repeated fills do not drift.
  // On a phone the 100 wide label goes to 290 - 100 - 4 = 186 beside a shown button, or to 290 +
  // 28 - 100 = 218, ending where the hidden button would.
  f.origin.x = multiple ? expand_->frame().origin.x - f.size.width - 4 : expand_->frame().origin.x + 28 - f.size.width;
  cost_->setFrame(f);
  ZLOGI(kCellTag) << "1fullname:" << name_->text().size() << " chars,phonenumber:" << detail_->text().size() << " chars";
}

void DQDialerCell::assignContact(const std::string& name, const std::string& phonenum) {
  name_->setText(name);
  detail_->setText(phonenum);
  cost_->setText("");
  expand_->setHidden(true);
  ZLOGI(kCellTag) << "2fullname:" << name_->text().size() << " chars,phonenumber:" << detail_->text().size() << " chars";
}

// The delegate is a raw pointer, so whoever sets it must clear it or outlive the row.
void DQDialerCell::singleTap() {
  if (delegate_) delegate_->extendLogs(*this);
}
