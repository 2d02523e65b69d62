// The tablet's paid-call pad.
#include "paidcalls/zuna_call_pad_view_controller.h"

#include "contacts/xd_contact_list_view_controller.h"
#include "paidcalls/dq_currency.h"
#include "paidcalls/paid_call_flow.h"
#include "paidcalls/rate_pages.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/text_metrics.h"

namespace {

constexpr const char* kPadTag = "paidcalls";
// The characters of keys 100..111.
constexpr const char* kKeyTitles[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};

std::string className() {
  const int64_t c = Preference::readIntWithDefault("ClassSelection", 0);
  return ui::localizedText(callClassKey(c));
}

}  // namespace

ZunaCallPadViewController::ZunaCallPadViewController() = default;

// Callbacks of gestures, animations and rate queries hold a weak pointer to alive_ and test the
// flag as well, so one that still manages to lock the pointer stops before it uses the pad. The
// fade timer is cancelled rather than left queued.
ZunaCallPadViewController::~ZunaCallPadViewController() {
  *alive_ = false;
  if (fadeTimer_) fadeTimer_->cancel();
}

std::shared_ptr<ui::Button> ZunaCallPadViewController::key(int tag) const {
  if (tag < kFirstKey || tag > kPlusKey) return nullptr;
  return keys_[tag - kFirstKey];
}

void ZunaCallPadViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  auto v = view();
  v->setBackgroundColor(ui::Color::white());
  std::weak_ptr<bool> alive = alive_;
  // Wraps an action as a control target that ignores the event's arguments and runs only while
  // this pad is alive.
  auto guarded = [this, alive](std::function<void(ZunaCallPadViewController&)> fn) {
    return [this, alive, fn](auto&&...) {
      if (auto a = alive.lock(); a && *a) fn(*this);
    };
  };

  callPadBG_ = std::make_shared<ui::View>(ui::Rect(20, 20, kFieldWidth + 40, 660));
  callPadBG_->setCornerRadius(10);
  v->addSubview(callPadBG_);
  creditsLabel_ = std::make_shared<ui::Label>(ui::Rect(20, 10, kFieldWidth, 30));
  creditsLabel_->setAccessibilityIdentifier("padCredit");
  callPadBG_->addSubview(creditsLabel_);
  classSection_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  classSection_->setFrame(ui::Rect(kFieldWidth - 160, 10, 180, 30));
  classSection_->setAccessibilityIdentifier("padClass");
  classSection_->setCornerRadius(15);
  classSection_->addTarget(ui::ControlEvent::TouchUpInside, guarded([](auto& p) { p.classSelection(); }));
  callPadBG_->addSubview(classSection_);

  digitView_ = std::make_shared<ui::View>(ui::Rect(20, 50, kFieldWidth, 58));
  digitView_->setAccessibilityIdentifier("padDigits");
  keyPadLabel_ = std::make_shared<ui::Label>(ui::Rect(0, 0, kFieldWidth, 58));
  keyPadLabel_->setAccessibilityIdentifier("padNumber");
  keyPadLabel_->setTextAlignment(ui::TextAlignment::Right);
  keyPadLabel_->setFont(ui::Font{"", kNumberFont, true});
  digitView_->addSubview(keyPadLabel_);
  // The cursor bar, one point wide, starts at the right edge: the number is right-aligned, so that
  // is where its end lies.
  indicator_ = std::make_shared<ui::View>(ui::Rect(kFieldWidth - 1, 5, 1, 58 - 10));
  indicator_->setBackgroundColor(ui::Color::rgb(0, 0, 1));
  digitView_->addSubview(indicator_);
  // The number label fills digitView_ from its origin, so digitTap can use the tap's x as a
  // position in the label.
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this, alive](ui::GestureRecognizer& g) {
    if (auto a = alive.lock(); a && *a) digitTap(g.locationInView().x);
  });
  digitView_->addGestureRecognizer(tap);
  callPadBG_->addSubview(digitView_);

  checkRateLabel_ = std::make_shared<ui::Label>(ui::Rect(20, 110, kFieldWidth, 40));
  checkRateLabel_->setAccessibilityIdentifier("padRate");
  // Alpha is also the sign that a rate is on show: checkRate does nothing while it is above 0.
  checkRateLabel_->setAlpha(0);
  callPadBG_->addSubview(checkRateLabel_);

  keyPadBG_ = std::make_shared<ui::View>(ui::Rect(20, 160, kFieldWidth, 400));
  keyPadBG_->setCornerRadius(200);
  callPadBG_->addSubview(keyPadBG_);
  // Keys go three to a row, 180 apart across and 78 down. Key "0" has i = 10, so column 1 and row
  // 3, and starts at x 190, y 244. The last two, delete and plus, make a fifth row at y 322.
  for (int i = 0; i < 14; ++i) {
    const int tag = kFirstKey + i;
    auto k = ui::Button::buttonWithType(ui::ButtonType::Custom);
    k->setTag(tag);
    k->setCornerRadius(5);
    k->setFrame(ui::Rect(10 + (i % 3) * 180, 10 + (i / 3) * 78, 170, 70));
    if (i < 12) {
      k->setTitle(kKeyTitles[i]);
      k->setAccessibilityIdentifier(std::string("padKey") + kKeyTitles[i]);
    } else {
      k->setAccessibilityIdentifier(tag == kDeleteKey ? "padDelete" : "padPlus");
      k->setTitle(tag == kPlusKey ? "+" : "");
    }
    if (tag == kDeleteKey) {
      k->addTarget(ui::ControlEvent::TouchUpInside, guarded([](auto& p) { p.deleteNumber(); }));
    } else {
      k->addTarget(ui::ControlEvent::TouchUpInside, guarded([tag](auto& p) { p.dialerNumber(tag); }));
    }
    if (tag == kDeleteKey || tag == kPlusKey) {
      auto press = std::make_shared<ui::LongPressGestureRecognizer>([this, alive, tag](ui::GestureRecognizer& g) {
        if (auto a = alive.lock(); a && *a && g.state() == ui::GestureState::Began) longPress(tag);
      });
      k->addGestureRecognizer(press);
    }
    keys_[i] = k;
    keyPadBG_->addSubview(k);
  }
  // Builds a button of the bottom rows and routes its action through guarded. It captures
  // viewDidLoad's locals by reference, so it can't be kept after this method; the target it
  // installs holds its own copies.
  auto button = [&](const char* id, const char* title, ui::Rect frame, std::function<void(ZunaCallPadViewController&)> fn) {
    auto b = ui::Button::buttonWithType(ui::ButtonType::Custom);
    b->setAccessibilityIdentifier(id);
    b->setTitle(ui::localizedText(title));
    b->setFrame(frame);
    b->setCornerRadius(frame.height() / 2);
    b->addTarget(ui::ControlEvent::TouchUpInside, guarded(std::move(fn)));
    callPadBG_->addSubview(b);
    return b;
  };
  addressBookBtn_ = button("padAddressBook", "Contacts", ui::Rect(20, 570, 120, 40), [](auto& p) { p.addressbook(); });
  addressBookBtn_->setCornerRadius(5);
  checkRateBtn_ = button("padCheckRate", "SearchRate", ui::Rect(150, 570, 120, 40), [](auto& p) { p.checkRate(); });
  callBtn_ = button("padCall", "Call", ui::Rect(280, 570, 120, 40), [](auto& p) { p.call(); });
  buyBtn_ = button("padBuy", "Purchase", ui::Rect(410, 570, 120, 40), [](auto& p) { p.buyCredits(); });
  searchBtn_ = button("padRates", "QueryRate", ui::Rect(20, 615, 120, 40), [](auto& p) { p.searchCountry(); });

  classSection_->setTitle(className());
  creditsLabel_->setText(fillFormat(ui::localizedText("Credit"), {static_cast<double>(Preference::readFloat("Credit"))}));
}

void ZunaCallPadViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  navigationItem().setTitle(ui::localizedText("ZunaCall"));
}

void ZunaCallPadViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  showHit();
  addAnimation();
}

void ZunaCallPadViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  stopWaiting();
}

// The flag is stored as soon as the alert is shown, without waiting for the user's answer, so
// later appearances return at the first line.
void ZunaCallPadViewController::showHit() {
  if (Preference::readBool("ZunaCallShowHint")) return;
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("Zuna3S"), ui::localizedText("ZunaCallDesc"), nullptr, ui::localizedText("OK"), {});
  alert->setStyle(4);
  alert->show();
  Preference::writeBoolWithVal("ZunaCallShowHint", true);
}

void ZunaCallPadViewController::addAnimation() {
  // The cursor blinks without end; the model shows it steady.
  blinking_ = true;
}

// Changes the text alone; the caller has to place the cursor bar.
void ZunaCallPadViewController::showNumber() {
  if (keyPadLabel_) keyPadLabel_->setText(number_.text);
}

// An average over the whole number: a text 100 wide with 5 characters gives 20. The empty case
// avoids dividing by zero.
double ZunaCallPadViewController::characterWidth() const {
  if (number_.text.empty()) return 0;
  return ui::TextMetrics::widthOfText(number_.text, kNumberFont) / static_cast<double>(number_.text.size());
}

// Moves the cursor in the model and the bar on screen together. The place is the end of the
// number, at the right edge, and not x 0.
void ZunaCallPadViewController::setIndicatorZero() {
  number_.toEnd();
  if (indicator_) indicator_->setFrame(ui::Rect(digitView_->frame().width() - 1, 5, 1, digitView_->frame().height() - 10));
}

// The step is measured on the text as it is now, so deleteNumber calls this after the character is
// gone.
void ZunaCallPadViewController::setIndicatormove(bool left) {
  if (!indicator_) return;
  ui::Rect f = indicator_->frame();
  f.origin.x += left ? -characterWidth() : characterWidth();
  indicator_->setFrame(f);
}

void ZunaCallPadViewController::dialerNumber(int tag) {
  // A number already at kMaxLength takes no more keys, plus included.
  if (number_.text.size() > KeyedNumber::kMaxLength - 1) return;
  if (tag == kPlusKey) {
    if (!number_.plus()) return;
    if (auto& play = PaidCallHooks::get().playSystemSound) play(1200 + 10);
    setIndicatorZero();
  } else if (tag >= kFirstKey && tag < kDeleteKey) {
    // The index selects both title and sound, so sounds follow the key's place and not its digit:
    // "1" plays 1200, and "0", at index 10, plays 1210, the same as plus. The bar isn't moved,
    // since a character added at the end pushes the right-aligned text left and leaves its end at
    // the edge.
    const int i = tag - kFirstKey;
    number_.key(kKeyTitles[i]);
    if (auto& play = PaidCallHooks::get().playSystemSound) play(1200 + i);
  } else {
    return;
  }
  showNumber();
}

void ZunaCallPadViewController::deleteNumber() {
  // Taken before erase, which can change the text and the cursor. If erase reports false, the bar
  // is reset only when the cursor was already at the end.
  const bool wasAtEnd = number_.cursor >= static_cast<int>(number_.text.size());
  if (number_.erase()) {
    showNumber();
    setIndicatormove(false);
    return;
  }
  showNumber();
  if (wasAtEnd) setIndicatorZero();
}

void ZunaCallPadViewController::longPress(int tag) {
  if (tag == kPlusKey) {
    // The cursor stays where it is.
    if (number_.plus()) {
      if (auto& play = PaidCallHooks::get().playSystemSound) play(1200 + 10);
      showNumber();
    }
  } else if (tag == kDeleteKey) {
    number_.clear();
    showNumber();
    setIndicatorZero();
  }
}

// The label's width serves as the right edge. With the text's width it fixes where the
// right-aligned number begins: in a label 500 wide, a text of 100 starts at 400. The bar goes to
// the x that tapAt returns.
void ZunaCallPadViewController::digitTap(double x) {
  const double r = keyPadLabel_->frame().width();
  const double bar = number_.tapAt(x, r, ui::TextMetrics::widthOfText(number_.text, kNumberFont));
  indicator_->setFrame(ui::Rect(bar, 5, 1, digitView_->frame().height() - 10));
}

void ZunaCallPadViewController::takePickedNumber(const std::string& number) {
  number_.setText(number);
  showNumber();
  setIndicatorZero();
}

void ZunaCallPadViewController::call() {
  // The check is made on the number as keyed; the international form is what gets dialled and what
  // the name lookup uses.
  if (!keyedCallAllowed(number_.text)) return;
  const std::string dialled = internationalFormOfCurrentCountry(number_.text);
  if (presentingViewController()) dismiss(false);
  PaidCallRequest request{dialled, "", "", false, "", true};
  request.displayName = callDisplayName(addressBookNameUnlessDemo(dialled), dialled);
  // The pad names no country and leaves the channel's original caller alone.
  request.clearOriginalCaller = false;
  startPaidCall(request);
}

// A tap is ignored while the pendulum swings or a rate is showing. Otherwise the same number and
// class as last time bring back the label's text without a new query. The defaults differ, -1 and
// 0, so before any query an unset class doesn't match, even if both numbers are empty.
void ZunaCallPadViewController::checkRate() {
  if ((waitingView_ && !waitingView_->hidden()) || checkRateLabel_->alpha() > 0) return;
  if (Preference::readString("lastNumberQueried").value_or("") == number_.text &&
      Preference::readIntWithDefault("lastClassQueried", -1) == Preference::readIntWithDefault("ClassSelection", 0)) {
    displayRate();
    return;
  }
  submit();
}

void ZunaCallPadViewController::submit() {
  const std::string n = number_.text;
  if (n.size() < 6 || n.size() > 16) return;
  // Kept as keyed, since checkRate compares it with number_.text and not with the international
  // form. A length outside 6 to 16 has already returned and leaves the record of the last query as
  // it was.
  Preference::writeStringWithVal("lastNumberQueried", n);
  const std::string international = internationalFormOfCurrentCountry(n);
  Preference::writeIntWithVal("lastClassQueried", Preference::readIntWithDefault("ClassSelection", 0));
  ++rateQueries_;
  std::weak_ptr<bool> alive = alive_;
  sendRateQuery(international, [this, alive](bool ok, const std::string& reply) {
    if (auto a = alive.lock(); a && *a) handleRequest(ok, reply);
  });
  // Made on the first query and reused. It is centred on the rate label: with y 110 and height 40,
  // its top is 110 + 20 - 15 = 115.
  if (!waitingView_) {
    const ui::Rect label = checkRateLabel_->frame();
    waitingView_ = std::make_shared<PendulumView>(
        ui::Rect(label.x() + label.width() / 2 - 120, label.y() + label.height() / 2 - 15, 240, 30),
        ui::Color::rgb(0.47, 0.6, 0.89));
    waitingView_->setAccessibilityIdentifier("padWaiting");
    callPadBG_->addSubview(waitingView_);
  }
  waitingView_->setHidden(false);
  waitingView_->startAnimating();
}

void ZunaCallPadViewController::stopWaiting() {
  if (!waitingView_) return;
  waitingView_->stopAnimating();
  waitingView_->setHidden(true);
}

// The pendulum stops on success and failure alike. A reply that doesn't begin with "Done", has
// fewer than three fields or yields no rate leaves the label as it was, with no message.
void ZunaCallPadViewController::handleRequest(bool succeeded, const std::string& reply) {
  if (!succeeded) {
    ZLOGI(kPadTag) << "failed";
    stopWaiting();
    return;
  }
  stopWaiting();
  if (reply.rfind("Done", 0) != 0) return;
  const auto fields = rateReplyFields(reply);
  if (fields.size() < 3) return;
  double rate = 0;
  if (!rateOfReply(reply, rate)) return;
  auto& currency = DQCurrency::sharedCurrency();
  std::string code = currency.getCurrencyCode();
  std::string symbol = currency.getCurrencySymbol();
  double m = currency.getCurrencyFromUSD();
  // The dollar rate is already the first amount, so for a dollar user the second is given in euros
  // instead of repeating it. A rate of 0.02 with a multiplier of 0.9 would give 0.018.
  if (code == "USD") {
    m = currency.getEuroCurrency();
    code = "EUR";
    symbol = "€";
  }
  const std::string text = fillFormat(ui::localizedText("PreciseRate"),
                                      {ui::localizedText("USD"), rate, code, symbol, rate * m, std::string(), std::string()});
  checkRateLabel_->setText(cutBeforeParenthesis(text));
  displayRate();
}

// Fades in over 0.5 s, stays for 5 s and fades out over 0.5 s, so a shown rate holds off checkRate
// for about 6 s. The steps are chained: the timer is set when the fade-in ends, and the pad is
// checked again before each one.
void ZunaCallPadViewController::displayRate() {
  auto label = checkRateLabel_;
  std::weak_ptr<bool> alive = alive_;
  ui::View::animateTimed(
      0.5, [label] { label->setAlpha(1); },
      [this, alive, label](bool) {
        if (auto a = alive.lock(); !a || !*a) return;
        fadeTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(5), [alive, label] {
          if (auto a = alive.lock(); !a || !*a) return;
          ui::View::animateTimed(0.5, [label] { label->setAlpha(0); });
        });
      });
}

// A tap selects class 0 whatever was set before. If the last query was for another class,
// checkRate then sends a new one.
void ZunaCallPadViewController::classSelection() {
  Preference::writeIntWithVal("ClassSelection", 0);
  classSection_->setTitle(ui::localizedText("StandardClass"));
}

void ZunaCallPadViewController::buyCredits() {
  // With ForceUpdate set the popup takes the place of the purchase page.
  if (Preference::readBool("ForceUpdate")) return showRefusalPopup("ForceUpdateMsg");
  if (auto* nav = navigationController()) nav->pushViewController(makePurchasePage(), true);
}

void ZunaCallPadViewController::searchCountry() {
  auto rates = std::make_shared<RateVC>();
  // A 320 x 400 popover pointing at the rate-table button.
  rates->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
  present(rates, true);
}

void ZunaCallPadViewController::addressbook() {
  setIndicatorZero();
  auto list = std::make_shared<AddressPopoverViewController>();
  std::weak_ptr<bool> alive = alive_;
  // The list keeps the callback given to setDis, so a strong pointer to the list inside it would
  // form a cycle and the list would not be freed.
  std::weak_ptr<AddressPopoverViewController> weakList = list;
  list->setDis([this, alive, weakList](const std::string& number) {
    if (auto a = alive.lock(); !a || !*a) return;
    if (auto l = weakList.lock()) l->dismiss(true);
    takePickedNumber(number);
  });
  // A 200 x 300 popover pointing at the address-book button.
  list->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
  present(list, true);
}
