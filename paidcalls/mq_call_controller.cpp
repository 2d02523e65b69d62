// The phone-number form.
#include "paidcalls/mq_call_controller.h"

#include "paidcalls/mq_country_controller.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"
#include "utils/ns_strings.h"

namespace {

const ui::Color kKeyBlue = ui::Color::rgb255(63, 88, 114);
// The tablet's frames: country button 683 wide, number field 623, Go at x 272.
constexpr double kTabletCountryWidth = 683;
constexpr double kTabletNumberWidth = 623;
constexpr double kTabletGoX = 272;

}  // namespace

MQCallController::MQCallController() = default;
MQCallController::~MQCallController() {
  // A timer still scheduled must not outlive the controller.
  if (deleteTimer_) deleteTimer_->cancel();
}

double MQCallController::screenWidth() const { return ui::Screen::main().bounds().width(); }

void MQCallController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // isPad() is asked again when the view appears and disappears, so its answer must not change
  // once the view is loaded: the form built below never sets resultView_, which viewWillAppear
  // dereferences for the pad.
  if (isPad()) return buildPad();
  auto v = view();
  v->setBackgroundColor(ui::Color::white());
  const bool phone = DQTelephony::isPhone();
  const double w = screenWidth();
  const double numberWidth = phone ? w - 80 : kTabletNumberWidth;

  countryBtn_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  countryBtn_->setAccessibilityIdentifier("countryBtn");
  countryBtn_->setFrame(ui::Rect(10, 80, phone ? w - 20 : kTabletCountryWidth, 40));
  countryBtn_->setBackgroundColor(kKeyBlue);
  countryBtn_->setTitleColor(ui::Color::white());
  countryBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickcountryBtn(); });

  prefixTF_ = std::make_shared<ui::TextField>(ui::Rect(10, 130, 60, 40));
  prefixTF_->setAccessibilityIdentifier("prefixTF");
  prefixTF_->setBorderStyle(ui::TextBorderStyle::Line);
  prefixTF_->setKeyboardType(ui::KeyboardType::NumberPad);
  prefixTF_->setTextAlignment(ui::TextAlignment::Center);

  numberTF_ = std::make_shared<ui::TextField>(ui::Rect(80, 130, numberWidth, 40));
  numberTF_->setAccessibilityIdentifier("numberTF");
  numberTF_->setBorderStyle(ui::TextBorderStyle::Line);
  numberTF_->setKeyboardType(ui::KeyboardType::NumberPad);

  goButton_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  goButton_->setAccessibilityIdentifier("goButton");
  goButton_->setFrame(ui::Rect(phone ? w / 2 - 40 : kTabletGoX, 205, 80, 80));
  goButton_->setCornerRadius(40);
  goButton_->setBackgroundColor(kKeyBlue);
  goButton_->setTitle(ui::localizedText("Call"));
  goButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickGoButton(); });

  cancelBtn_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  cancelBtn_->setAccessibilityIdentifier("cancelBtn");
  // Starts with no width at the right end of the number field. On a phone the keyboard handlers
  // widen it and close it again; elsewhere they return early and it stays at zero.
  cancelBtn_->setFrame(ui::Rect(80 + numberWidth, 130, 0, 40));
  cancelBtn_->setCornerRadius(20);
  cancelBtn_->setBackgroundColor(ui::Color::gray());
  cancelBtn_->setTitle(ui::localizedText("Cancel"));
  cancelBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { view()->endEditing(true); });

  // Fills the country button and the prefix field, so both must exist by now.
  getdefaultCountrynameAndPrefix();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Both keyboard handlers capture this, so their registrations are held in scoped members of the
  // controller. The animation time comes from the notification when it carries a number there,
  // else it is 0.25 seconds.
  showObserver_ = platform::ScopedObserver(center, center.addObserver("UIKeyboardWillShowNotification", [this](const auto& n) {
    const auto& d = n.userInfo.find("UIKeyboardAnimationDurationUserInfoKey");
    keyboardWillShow(d != n.userInfo.end() && d->is_number() ? d->template get<double>() : 0.25);
  }));
  hideObserver_ = platform::ScopedObserver(
      center, center.addObserver("UIKeyboardWillHideNotification", [this](const auto&) { keyboardWillHide(); }));

  // A touch on the background ends editing.
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { view()->endEditing(true); });
  // Lets touches through to the buttons as well; otherwise a recognised tap would cancel the touch
  // they are tracking.
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);

  v->addSubview(prefixTF_);
  v->addSubview(numberTF_);
  v->addSubview(goButton_);
  v->addSubview(countryBtn_);
  v->addSubview(cancelBtn_);
}

void MQCallController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // The result view is made with the pad's view, so nothing is touched before that is loaded.
  if (!isPad() || !isViewLoaded()) return;
  resultView_->setHidden(true);
  setPadTabBarImages(*this, true);
  refreshNumberLook();
}

void MQCallController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // Asking for view() on a controller that has not loaded it would build the view just to leave
  // it.
  if (isViewLoaded()) view()->endEditing(true);
  if (isPad()) setPadTabBarImages(*this, false);
}

// The two lists are read by the same index, so they must stay aligned and the key list must not be
// shorter. The loop does not stop at a match: the prefix is set at the first matching row, while
// the title ends up as that of the last. With no match both stay as they were, and an empty prefix
// later makes Go open the country list.
void MQCallController::getdefaultCountrynameAndPrefix() {
  const std::string iso = Preference::readString("iso").value_or("");
  const auto rows = DQTelephony::getCountryCodeList();
  const auto keys = DQTelephony::getCountryKeyList();
  bool prefixSet = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].m_isoCountryCode != iso) continue;
    countryBtn_->setTitle(ui::localizedFormat("selectcountry", ui::localizedText(keys[i])));
    if (!prefixSet) prefixTF_->setText(country_code_for_iso(iso));
    prefixSet = true;
  }
}

// Makes room for the cancel button. On a 320 wide screen the number field shrinks from 240 to 180
// and ends at 260, where the button takes the last 60.
void MQCallController::keyboardWillShow(double duration) {
  if (!DQTelephony::isPhone()) return;
  const double w = screenWidth();
  ui::View::animate(duration, [this, w] {
    numberTF_->setFrame(ui::Rect(80, 130, w - 140, 40));
    cancelBtn_->setFrame(ui::Rect(80 + (w - 140), 130, 60, 40));
  });
}

void MQCallController::keyboardWillHide() {
  if (!DQTelephony::isPhone()) return;
  const double w = screenWidth();
  ui::View::animate(0.3, [this, w] {
    cancelBtn_->setFrame(ui::Rect(80 + (w - 80), 130, 0, 40));
    numberTF_->setFrame(ui::Rect(80, 130, w - 80, 40));
  });
}

void MQCallController::didClickcountryBtn() {
  numberTF_->resignFirstResponder();
  auto picker = std::make_shared<MQCountryController>();
  // The block holds the two controls weakly and does not capture this, so a choice made after the
  // form is gone changes nothing.
  std::weak_ptr<ui::TextField> prefix = prefixTF_;
  std::weak_ptr<ui::Button> button = countryBtn_;
  picker->setBlock([prefix, button](const MQCountrys& country) {
    if (auto p = prefix.lock()) p->setText(country.prefix());
    if (auto b = button.lock()) b->setTitle(ui::localizedFormat("selectcountry", country.countryName()));
  });
  if (auto* nav = navigationController()) nav->pushViewController(picker, true);
}

// Drops everything but ASCII digits and "+". Under the prefix "+44", both "44 20-79" and "20-79"
// become "+442079", since digits that already start with the calling code only get the "+" in
// front. A number that starts with "+" is returned before the prefix is looked at.
std::string MQCallController::normalisedNumber(const std::string& number, const std::string& prefix) {
  std::string n;
  for (char c : number) {
    if ((c >= '0' && c <= '9') || c == '+') n.push_back(c);
  }
  if (nsstr::hasPrefix(n, "+")) return n;
  // Must come before the substr(1) below, which throws on an empty prefix. That substr drops the
  // first character unread, so the prefix is expected to start with "+".
  if (prefix.empty()) return {};
  return nsstr::hasPrefix(n, std::string_view(prefix).substr(1)) ? "+" + n : prefix + n;
}

// With nothing typed it only moves the focus to the number field, and the delegate is not told.
void MQCallController::didClickGoButton() {
  const std::string typed = numberTF_->text();
  if (typed.empty()) {
    numberTF_->becomeFirstResponder();
    return;
  }
  const std::string number = normalisedNumber(typed, prefixTF_->text());
  if (number.empty()) {
    // No calling code to put in front: the country comes first.
    didClickcountryBtn();
    return;
  }
  // The locked pointer keeps the delegate alive during the call; if it is already gone, only the
  // keyboard closes. The number field is used afterwards, so the delegate must not release the
  // last hold on this controller inside the call.
  if (auto d = delegate_.lock()) d->callVCgobuttonAction(number);
  numberTF_->resignFirstResponder();
}
