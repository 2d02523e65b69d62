/*
 * Lets the user pick a call class, browse the rates per country for that class and ask the server
 * for the rate of one number. The class is an index from 0 to 2 in the "ClassSelection"
 * preference; the class page writes it, and the rate list reads it when it is built. List entries
 * are packed as semicolon-separated text, and the cells and the detail popup split them again. The
 * query page normalises the typed number, sends it, and shows the reply after a short delay
 * together with a country matched from the field.
 */
#include "paidcalls/rate_pages.h"

#include <algorithm>
#include <cstdio>

#include "paidcalls/dq_currency.h"
#include "paidcalls/dq_rate.h"
#include "paidcalls/paid_call_flow.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/animation.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"
#include "utils/network_state.h"
#include "utils/preferred_languages.h"

namespace {

const ui::Color kDarkBlue = ui::Color::rgb255(63, 88, 114);
const char* const kClassImages[3] = {"standard", "premium", "business"};
const char* const kClassDescs[3] = {"StandardDesc", "PremiumDesc", "BusinessDesc"};

// A stored value outside 0 to 2 counts as class 0, so the result can index the three-element
// tables.
int userClass() {
  const int64_t c = Preference::readIntWithDefault("ClassSelection", 0);
  return c >= 0 && c <= 2 ? static_cast<int>(c) : 0;
}

// Keeps empty fields: "a;;b" gives "a", "" and "b". A text without the separator comes back as one
// field, and so does an empty text, so the result has at least one element.
std::vector<std::string> splitAt(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::shared_ptr<ui::Label> descriptionLabel(const std::string& key, ui::Rect frame, double size, int lines) {
  auto label = std::make_shared<ui::Label>(frame);
  label->setText(ui::localizedText(key));
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setNumberOfLines(lines);
  label->setFont(ui::Font::boldSystemFont(size));
  label->setTextColor(kDarkBlue);
  return label;
}

void addBackground(ui::View& v) {
  auto bg = std::make_shared<ui::ImageView>(ui::Image("blankbackground"));
  bg->setFrame(v.bounds());
  v.addSubview(bg);
}

}  // namespace

// Takes any value; one outside 0 to 2 gets the name of class 0, the same fallback as in userClass.
const char* callClassKey(int64_t c) {
  static const char* const keys[3] = {"StandardClass", "PremiumClass", "BusinessClass"};
  return keys[c >= 0 && c <= 2 ? c : 0];
}

// ---------------------------------------------------------------------------------------------
// The call class page

void DQZunaClassBoard::viewDidLoad() {
  ui::Board::viewDidLoad();
  const bool phone = DQTelephony::isPhone();
  setTitle(ui::localizedText("ClassSelect"));
  navigationItem().setLeftBarButtonItem(
      std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Done, [this](ui::BarButtonItem&) { navBackBt(); }));
  auto v = view();
  addBackground(*v);
  const double w = v->bounds().width();
  v->addSubview(descriptionLabel("ClassDesc", ui::Rect(20, 70, w - 40, 80), phone ? 15 : 19, 4));
  // shown_ is the class last known to be reported and chosen_ the current choice. They start
  // equal, so closing the page without a change sends nothing.
  shown_ = userClass();
  chosen_ = shown_;
  const double tileWidth = phone ? 260 : 360;
  const double pitch = phone ? 100 : 150;
  for (int i = 0; i < 3; ++i) {
    // Each description starts 52 below its button and is pitch - 55 high, which leaves 3 before
    // the next button. On a phone the first runs from 212 to 257 and the second button starts at
    // 260.
    auto radio = std::make_shared<DQUIRadioButtonView>(ui::Rect((w - tileWidth) / 2, 160 + pitch * i, tileWidth, 50));
    radio->setTag(1000 + i);
    radio->setAccessibilityIdentifier(std::string(kClassImages[i]) + "Class");
    radio->setTitle(ui::localizedText(callClassKey(i)));
    radio->setTitleColor(ui::Color::rgb(0.4, 0.15, 0.5));
    radio->titleLabel().setFont(ui::Font::boldSystemFont(17));
    radio->setImage(ui::Image(ui::localizedText(kClassImages[i])));
    radio->setChecked(i == shown_);
    radio->setDelegate(this);
    v->addSubview(radio);
    radios_[i] = radio;
    v->addSubview(descriptionLabel(kClassDescs[i], ui::Rect((w - tileWidth) / 2, 212 + pitch * i, tileWidth, pitch - 55),
                                   phone ? 13 : 18, 0));
  }
}

// The whole group is handed to the shared rule, since checking one button affects the others.
void DQZunaClassBoard::onTouchFrom(bool isChecked, DQUIRadioButtonView& sender) {
  std::vector<DQUIRadioButtonView*> group;
  for (auto& r : radios_) group.push_back(r.get());
  DQUIRadioButtonView::applyGroupRule(isChecked, sender, group);
}

// The choice is stored here and not at each tap. It has to be written before the dismissal,
// because viewDidDisappear compares chosen_ with shown_. With no button checked, both the
// preference and chosen_ stay as they were.
void DQZunaClassBoard::navBackBt() {
  for (int i = 0; i < 3; ++i) {
    if (radios_[i] && radios_[i]->isChecked()) {
      chosen_ = i;
      Preference::writeIntWithVal("ClassSelection", i);
      break;
    }
  }
  dismiss(true);
}

// Reports the class to the server only if it changed. Making shown_ equal afterwards keeps a
// second disappearance from reporting it again.
void DQZunaClassBoard::viewDidDisappear(bool animated) {
  ui::Board::viewDidDisappear(animated);
  if (chosen_ != shown_) {
    DQService::sharedService().updateClassInServer();
    shown_ = chosen_;  // reported once
  }
}

// ---------------------------------------------------------------------------------------------
// The rate lists

DQRateCell::DQRateCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  const bool phone = DQTelephony::isPhone();
  setBackgroundColor(ui::Color::white());
  flag_ = std::make_shared<DQWebImageView>(ui::Rect(10, phone ? 8 : 5, 40, phone ? 24 : 30));
  name_ = std::make_shared<ui::Label>(ui::Rect(60, 10, 180, 20));
  name_->setFont(ui::Font::boldSystemFont(16));
  name_->setTextColor(ui::Color::rgb(0.2, 0.2, 0.2));
  rate_ = std::make_shared<ui::Label>(ui::Rect(phone ? 210 : 560, 10, 100, 20));
  rate_->setFont(ui::Font::systemFont(13));
  rate_->setTextColor(ui::Color::rgb(0.3, 0.5, 0.8));
  rate_->setTextAlignment(ui::TextAlignment::Right);
  contentView().addSubview(flag_);
  contentView().addSubview(name_);
  contentView().addSubview(rate_);
}

// The rate arrives as finished text. The flag's address is built from the country code, so a
// reused cell gets its new flag here as well.
void DQRateCell::assign(const std::string& name, const std::string& subtitle, const std::string& iso) {
  name_->setText(name);
  rate_->setText(subtitle);
  flag_->setUrl("http://" + MyServers::getMainPhpServerAddress() + "/flags/" + iso + ".png");
  flag_->getImageIfNeed();
}

// Row i must mean the same country in the rate table, the key list and the code list; the loop
// stops at the end of the shortest. A country named France with rate 0.02 and code fr becomes
// "France;0.02000;0.02000;fr". The class is remembered so that the detail popup quotes the same
// one as the list.
void RateListBase::buildList() {
  class_ = userClass();
  list_.clear();
  const auto keys = DQTelephony::getCountryKeyList();
  const auto codes = DQTelephony::getCountryCodeList();
  for (int i = 0; i < DQRate::kRowCount && static_cast<size_t>(i) < keys.size() && static_cast<size_t>(i) < codes.size(); ++i) {
    const float fixed = DQRate::getFixedRate(i, class_);
    // Written as a negation so that a NaN is skipped along with zero and negative rates.
    if (!(fixed > 0)) continue;
    list_.push_back(fillFormat("%@;%.5f;%.5f;%@", {ui::localizedText(keys[static_cast<size_t>(i)]), double(fixed),
                                                  double(fixed), codes[static_cast<size_t>(i)].m_isoCountryCode}));
  }
  // Entries begin with the localized name, so comparing whole entries sorts by country. The stable
  // sort keeps table order for entries that compare equal.
  std::stable_sort(list_.begin(), list_.end(), [](const std::string& a, const std::string& b) {
    return DQService::compareNicknames(a, b) < 0;
  });
}

// Field 1 holds the dollar rate, which is converted to the user's currency for each cell. With a
// factor of 0.9 a rate of 0.02 becomes 0.018, shown as 0.018 with three decimals and as 0.02 with
// two.
ui::TableViewCellPtr RateListBase::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<DQRateCell>(table.dequeueReusableCellWithIdentifier("Cell"));
  if (!cell) cell = std::make_shared<DQRateCell>(ui::TableViewCellStyle::Default, "Cell");
  const auto fields = splitAt(list_.at(static_cast<size_t>(p.row)), ';');
  if (fields.size() >= 4) {
    DQCurrency& c = DQCurrency::sharedCurrency();
    const double fixed = std::strtod(fields[1].c_str(), nullptr);
    const std::string format = rateDecimals() == 3 ? "%@ %@%.3f" : "%@ %@%.2f";
    const std::string code = c.getCurrencyCode();
    cell->assign(fields[0],
                 fillFormat(format, {ui::localizedText(code), c.getCurrencySymbol(), fixed * double(c.getCurrencyFromUSD())}),
                 fields[3]);
  }
  return cell;
}

// Looks both rates up again by country code, for the class the list was built with, instead of
// using the rounded text of the entry. An entry with fewer than four fields gives an empty
// message.
std::string RateListBase::detailMessage(const std::string& entry) const {
  const auto fields = splitAt(entry, ';');
  if (fields.size() < 4) return {};
  const std::string& iso = fields[3];
  std::string callingCode;
  // The first row with the country code supplies the calling code; without a match it stays empty.
  for (const auto& row : DQTelephony::getCountryCodeList()) {
    if (row.m_isoCountryCode == iso) {
      callingCode = row.m_countrycode;
      break;
    }
  }
  const double fixed = DQRate::getFixedRateByIso(iso, class_);
  const double mobile = DQRate::getMobileRateByIso(iso, class_);
  const SecondCurrency f = secondCurrencyOf(static_cast<float>(fixed));
  const SecondCurrency m = secondCurrencyOf(static_cast<float>(mobile));
  const std::string usd = ui::localizedText("USD");
  // The values are matched by position, so a change to the "DetailRate" text has to keep their
  // order.
  return fillFormat(ui::localizedText("DetailRate"),
                    {fields[0], callingCode, ui::localizedText(callClassKey(class_)), usd, fixed, ui::localizedText(f.code),
                     f.symbol, f.amount, usd, mobile, ui::localizedText(m.code), m.symbol, m.amount}) +
         ui::localizedText("RateStatement");
}

// The highlight is removed first, so it does not stay behind when the row is out of range and no
// popup follows.
void RateListBase::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (p.row < 0 || static_cast<size_t>(p.row) >= list_.size()) return;
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles("", detailMessage(list_[static_cast<size_t>(p.row)]),
                                                                         nullptr, ui::localizedText("OK"), {});
  alert->setStyle(4);
  alert->show();
}

// The table refers back to this object as source and delegate and may be shared by others, so both
// links are cut here for each page built on this base.
RateListBase::~RateListBase() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

// The list is built before the table gets its data source, so the first questions about rows meet
// a complete list. Each page calls this from its viewDidLoad with its own frame.
void RateListBase::addTable(ui::View& parent, ui::Rect frame) {
  table_ = std::make_shared<ui::TableView>(frame);
  table_->setAccessibilityIdentifier("rateTable");
  table_->setBackgroundColor(ui::Color::white());
  table_->setRowHeight(40);
  buildList();
  table_->setDataSource(this);
  table_->setDelegate(this);
  parent.addSubview(table_);
}

// Two decimals on a phone, three on a tablet; the cells ask for this each time they are filled.
int RateBoardDetail::rateDecimals() const { return DQTelephony::isPhone() ? 2 : 3; }

void RateBoardDetail::viewDidLoad() {
  ui::Board::viewDidLoad();
  setTitle(ui::localizedText("QueryRate"));
  addTable(*view(), view()->bounds());
}

void RateVC::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  addTable(*view(), ui::Rect(0, 0, 320, 400));
}

// ---------------------------------------------------------------------------------------------
// The rate query page

DQQueryRateBoard::~DQQueryRateBoard() {
  // A result may still be waiting for its delay.
  if (showTimer_) showTimer_->cancel();
}

void DQQueryRateBoard::viewDidLoad() {
  ui::Board::viewDidLoad();
  const bool phone = DQTelephony::isPhone();
  setTitle(ui::localizedText("QueryRate"));
  navigationItem().setLeftBarButtonItem(
      std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Done, [this](ui::BarButtonItem&) { navBackBt(); }));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Bookmarks, [this](ui::BarButtonItem&) { navRateDetail(); }));
  auto v = view();
  addBackground(*v);
  const double w = v->bounds().width();
  const double descWidth = phone ? 280 : 360;
  v->addSubview(descriptionLabel("QueryRateDesc", ui::Rect((w - descWidth) / 2, 70, descWidth, 100), phone ? 16 : 19, 5));
  field_ = std::make_shared<DQUITextField>(ui::Rect((w - 240) / 2, 180, 240, 40), !phone);
  field_->setAccessibilityIdentifier("numberField");
  field_->setPlaceholder(ui::localizedText("AnyPhoneNumber"));
  field_->setBackgroundColor(ui::Color::white());
  field_->setKeyboardType(ui::KeyboardType::PhonePad);
  field_->setReturnKeyType(ui::ReturnKeyType::Search);
  // The last number queried is offered again, but not sent until the user asks.
  if (auto last = Preference::readString("lastNumberQueried")) field_->setText(*last);
  field_->setDelegate(this);
  v->addSubview(field_);
  search_ = std::make_shared<DQUIButton>(ui::Rect((w - 240) / 2, 235, 240, 44));
  search_->setAccessibilityIdentifier("searchButton");
  search_->setTitle(ui::localizedText("SearchRate"));
  search_->setTitleColor(ui::Color::white());
  search_->setBackgroundColor(kDarkBlue);
  search_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { flip(); });
  v->addSubview(search_);
  panel_ = std::make_shared<ui::View>(ui::Rect(20, 295, w - 40, phone ? 130 : 200));
  panel_->setAccessibilityIdentifier("resultPanel");
  panel_->setBorderWidth(0.5);
  panel_->setBorderColor(ui::Color::rgb(0.6, 0.6, 0.6));
  panel_->setBackgroundColor(ui::Color::rgb(0.3, 0.5, 0.8, 0.4));
  // Starts invisible. displayResult fades it in, and submit takes an alpha of 1 as the sign that
  // an old result is on show.
  panel_->setAlpha(0);
  result_ = std::make_shared<ui::Label>(ui::Rect(10, 5, w - 60, phone ? 120 : 190));
  result_->setAccessibilityIdentifier("resultLabel");
  result_->setTextColor(ui::Color::white());
  result_->setBackgroundColor(ui::Color::clear());
  result_->setFont(ui::Font::boldSystemFont(phone ? 16 : 20));
  result_->setNumberOfLines(phone ? 6 : 0);
  // The test is on the beginning, so "ar" and regional forms such as "ar-EG" are both aligned
  // right.
  if (PreferredLanguages::preferredLanguages().front().rfind("ar", 0) == 0) result_->setTextAlignment(ui::TextAlignment::Right);
  panel_->addSubview(result_);
  v->addSubview(panel_);
  wait_ = std::make_shared<DQWaitingView>(ui::Rect((w - 70) / 2, 285, 70, 15));
  v->addSubview(wait_);
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { view()->endEditing(true); });
  // The tap only closes the keyboard; touches must still reach the field and the search button.
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
  lastSent_.clear();
}

// The keyboard's return key takes the same way as the search button.
bool DQQueryRateBoard::textFieldShouldReturn(ui::TextField& f) {
  f.resignFirstResponder();
  submit();
  return true;
}

void DQQueryRateBoard::flip() {
  // The button turns over (0.5 s), then the query goes.
  ui::View::animate(0.5, [] {});
  submit();
}

// A number typed without "+" is first tried as an international one with the plus missing. If it
// is valid neither as a mobile nor as a landline number, the current country decides: a valid
// mobile number goes through addPrefix, anything else through addLandLinePrefix. Text that already
// starts with "+" goes straight to that second step.
std::string DQQueryRateBoard::queryNumber(const std::string& typed) {
  if (typed.rfind("+", 0) != 0) {
    const std::string plus = "+" + typed;
    if (DQTelephony::validate(plus) || DQTelephony::validateLandLine(plus)) return plus;
  }
  auto& t = DQTelephony::sharedTelephony();
  return t.validWithCurrentISO(typed) ? t.addPrefix(typed) : t.addLandLinePrefix(typed);
}

void DQQueryRateBoard::submit() {
  view()->endEditing(true);
  const std::string typed = field_->text();
  // The limits apply to the text as typed, so a leading "+" counts. Five characters or seventeen
  // are ignored without a message.
  if (typed.size() < 6 || typed.size() > 16) return;
  const std::string q = queryNumber(typed);
  // The normalised number replaces the typed one, as displayResult reads the field to find the
  // country.
  field_->setText(q);
  // The same number twice in a row is sent once. The comparison uses the normalised form, so two
  // ways of typing one number count as equal.
  if (q == lastSent_) return;
  wait_->startAnimating();
  lastSent_ = q;
  Preference::writeStringWithVal("lastNumberQueried", q);
  // The reply may come after the page has gone; the expired token then stops it before this is
  // used.
  std::weak_ptr<bool> alive = alive_;
  sendRateQuery(q, [this, alive](bool ok, const std::string& reply) {
    if (!alive.expired()) handleRequest(ok, reply);
  });
  // An old result fades out while the new query is under way. A panel that is hidden is left
  // alone.
  if (panel_->alpha() == 1) {
    ui::View::animate(1.0, [this] {
      panel_->setAlpha(0);
      panel_->setBackgroundColor(ui::Color::white(0.8));
    });
  }
}

// Only a successful reply that begins with "Done" leads to a result; otherwise the indicator stops
// and the panel is not filled.
void DQQueryRateBoard::handleRequest(bool succeeded, const std::string& reply) {
  if (!succeeded || reply.rfind("Done", 0) != 0) {
    wait_->stopAnimating();
    return;
  }
  // Shown 2 s later; the indicator keeps turning meanwhile.
  if (showTimer_) showTimer_->cancel();
  std::weak_ptr<bool> alive = alive_;
  showTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(2), [this, alive, reply] {
    if (!alive.expired()) displayResult(reply);
  });
}

void DQQueryRateBoard::displayResult(const std::string& reply) {
  wait_->stopAnimating();
  const auto fields = rateReplyFields(reply);
  // Field 2 is used in the text below, so at least three fields are needed. If they are missing,
  // or no rate can be read, the panel stays as it was.
  if (fields.size() < 3) return;
  double rate = 0;
  if (!rateOfReply(reply, rate)) return;
  const SecondCurrency second = secondCurrencyOf(static_cast<float>(rate));
  // The destination country of the number in the field, by its beginnings and lengths.
  std::string country;
  const std::string number = field_->text();
  const auto keys = DQTelephony::getCountryKeyList();
  // Countries are tried in table order and the first one for which the number is a valid mobile or
  // landline number wins. Without a match the country stays empty in the text.
  for (int i = 0; i < DQTelephony::kRowCount && static_cast<size_t>(i) < keys.size(); ++i) {
    if (DQTelephony::validate(number, i) || DQTelephony::validateLandLine(number, i)) {
      country = ui::localizedText(keys[static_cast<size_t>(i)]);
      break;
    }
  }
  result_->setText(fillFormat(ui::localizedText("PreciseRate"),
                              {ui::localizedText("USD"), rate, second.code, second.symbol, second.amount, country, fields[2]}));
  // Sets the light starting colour outside the animation, so that the panel darkens from it while
  // fading in.
  panel_->setBackgroundColor(ui::Color::white(0.8));
  ui::View::animate(1.0, [this] {
    panel_->setAlpha(1);
    panel_->setBackgroundColor(ui::Color::black(0.5));
  });
}

void DQQueryRateBoard::navBackBt() {
  // A result still waiting for its delay is dropped when the user leaves.
  if (showTimer_) showTimer_->cancel();
  if (auto* nav = navigationController(); nav && nav->viewControllers().size() > 1) {
    nav->popViewController(true);
  } else {
    dismiss(true);
  }
}

void DQQueryRateBoard::navRateDetail() {
  if (showTimer_) showTimer_->cancel();
  // The rate list can only be pushed, so without a navigation controller nothing opens.
  if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<RateBoardDetail>(), true);
}
