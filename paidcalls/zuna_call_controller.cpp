/*
 * Lays out the tab page's dial pad in code and turns its touches into a number, a rate query or a
 * paid call. The number label's text is the one copy of the number: handlers read it, write it
 * back and bring the delete and search buttons into line with its length. The country picker
 * replaces prefixNum_, which goes in front of the number for queries and calls alike. A query runs
 * from didClickSearchBtn through handleRequest to displayResult, with the shared flow helpers
 * working on the same four views. viewDidLoad has to come first, since the handlers use its views.
 */
#include "paidcalls/zuna_call_controller.h"

#include "contacts/xd_contact_list_view_controller.h"
#include "paidcalls/mq_country_controller.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"

namespace {

constexpr size_t kLongestKeyedBeforeAppend = 10;  // appended while at most 10: 11 digits at most
constexpr int kTwinContactsTag = 10;
constexpr int kTwinCallLogTag = 11;
constexpr int kTwinCallTag = 12;
constexpr double kTwinTop = 110;  // keys and result panel

ui::Font twinThinFont(double size) { return ui::Font{"thin", size, false}; }

}  // namespace

ZunaCallController::ZunaCallController() = default;
ZunaCallController::~ZunaCallController() = default;

std::string ZunaCallController::number() const { return numLabel_ ? numLabel_->text() : std::string(); }

std::shared_ptr<ui::Button> ZunaCallController::numBtn(int tag) const {
  return tag >= 0 && tag <= 9 ? numBtns_[tag] : nullptr;
}

void ZunaCallController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  view()->setBackgroundColor(kPadBackground);
  // The key sizes depend on the view's height and have to be set before the rest: the frames
  // below, setNumBtn and the credit label's position all use them.
  const PadMetrics m = padMetricsForHeight(static_cast<int>(view()->bounds().height()));
  buttonSize_ = m.buttonSize, leftWidth_ = m.leftWidth, middleWidth_ = m.middleWidth, middleHeight_ = m.middleHeight;
  const double w = view()->bounds().width();

  // The prefix and the country name in the button's title belong together; the country picker
  // later replaces both in one step.
  prefixNum_ = "+86";
  const PadTop top = makePadTop(*view(),
                                {ui::Rect(0, 20, w, 40), ui::Rect(60, 60, w - 120, 50), ui::Rect(leftWidth_ - 20, 70, 40, 40),
                                 ui::Rect(w - 50 - 45, 65, 45, 45), ui::Rect(leftWidth_ - 20, 70, 40, 40)},
                                ui::localizedFormat("selectcountry", "中国"));
  country2Btn_ = top.country, numLabel_ = top.number, searchBtn_ = top.search, deleteBtn_ = top.erase;
  activityView_ = top.activity;
  country2Btn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickCountry2Btn(); });
  searchBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickSearchBtn(); });
  // Tap only; a hold of 0.3 s without moving empties the number.
  deleteBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickDeleteBtn(); });
  auto hold = std::make_shared<ui::LongPressGestureRecognizer>([this](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Began) longPressDeleteBtn();
  });
  hold->setMinimumPressDuration(0.3);
  deleteBtn_->addGestureRecognizer(hold);

  for (int tag = 0; tag <= kTwinCallTag; ++tag) setNumBtn(tag);

  resultView_ = makeRatePanel(ui::Rect(leftWidth_, kTwinTop, w - 2 * leftWidth_, buttonSize_), w - 2 * leftWidth_ - 10,
                              rateLabel_, [this] { hideResultView(); });
  view()->addSubview(resultView_);

  // The credit under the keys, written once.
  creditLabel_ = std::make_shared<ui::Label>(
      ui::Rect(leftWidth_, 4 * buttonSize_ + 3 * middleHeight_ + 110, 100, 20));
  creditLabel_->setAccessibilityIdentifier("creditLabel");
  creditLabel_->setTextColor(kPadKeyBlue);
  creditLabel_->setText(
      fillFormat(ui::localizedText("Credit"), {static_cast<double>(Preference::readFloat("Credit"))}));
  view()->addSubview(creditLabel_);
}

// Digits 1 to 9 take slots 0 to 8 of a three-column grid; contacts, 0 and call log fill slots 9 to
// 11. With the header's default sizes key 5 has slot 4, so row 1 and column 1, and starts at x 40
// + 107 = 147, y 110 + 100 = 210. The call key stands below the grid in the middle column, at y
// 110 + 320 + 60 + 27 = 517.
void ZunaCallController::setNumBtn(int tag) {
  const int slot = tag == 0 ? 10 : tag == kTwinContactsTag ? 9 : tag == kTwinCallLogTag ? 11 : tag - 1;
  ui::Rect frame = tag == kTwinCallTag
                       ? ui::Rect(leftWidth_ + buttonSize_ + middleWidth_,
                                  kTwinTop + 4 * buttonSize_ + 3 * middleHeight_ + middleWidth_, buttonSize_, buttonSize_)
                       : ui::Rect(leftWidth_ + (slot % 3) * (buttonSize_ + middleWidth_),
                                  kTwinTop + (slot / 3) * (buttonSize_ + middleHeight_), buttonSize_, buttonSize_);
  auto key = ui::Button::buttonWithType(ui::ButtonType::Custom);
  key->setTag(tag);
  key->setFrame(frame);
  key->setCornerRadius(buttonSize_ / 2.0);
  if (tag <= 9) {
    // A ring key: the key-blue circle holds an inner circle in the screen's colour, inset by the
    // ring's width, which takes the touches.
    key->setBackgroundColor(kPadKeyBlue);
    const double inner = buttonSize_ - 2.0 * circleWidth_;
    auto b = ui::Button::buttonWithType(ui::ButtonType::Custom);
    b->setAccessibilityIdentifier("num" + std::to_string(tag) + "Btn");
    b->setTag(tag);
    b->setFrame(ui::Rect(circleWidth_, circleWidth_, inner, inner));
    b->setCornerRadius(inner / 2);
    b->setBackgroundColor(kPadBackground);
    b->setTitle(std::to_string(tag));
    b->titleLabel().setFont(twinThinFont(38));
    b->setTitleColor(ui::Color::black());
    b->setTitleColor(ui::Color::white(), ui::ControlStateHighlighted);
    // The digit goes in at touch down. Both kinds of release just restore the colour, so sliding
    // off the key doesn't take the digit back.
    b->addTarget(ui::ControlEvent::TouchDown, [this, tag](ui::Control&) { touchDownNumBtn(tag); });
    b->addTarget(ui::ControlEvent::TouchUpInside, [this, tag](ui::Control&) { didClickNumBtn(tag); });
    b->addTarget(ui::ControlEvent::TouchUpOutside, [this, tag](ui::Control&) { didClickNumBtn(tag); });
    key->addSubview(b);
    numBtns_[tag] = b;
  } else {
    dressPadKey(*key, tag, [this, tag] {
      if (tag == kTwinContactsTag) didClickContactsBtn();
      if (tag == kTwinCallLogTag) didClickHistory2Btn();
      if (tag == kTwinCallTag) didClickCallBtn();
    });
    (tag == kTwinContactsTag ? contactsBtn_ : tag == kTwinCallLogTag ? history2Btn_ : callBtn_) = key;
  }
  view()->addSubview(key);
}

void ZunaCallController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // Before the view is loaded resultView_ is still null. Afterwards a result left from the last
  // visit is hidden on each return.
  if (!isViewLoaded()) return;
  resultView_->setHidden(true);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  setPadTabBarImages(*this, true);
  refreshLook();
}

void ZunaCallController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  setPadTabBarImages(*this, false);
}

// Five characters still hide the search button and the sixth shows it, which matches the shortest
// number didClickCallBtn accepts.
void ZunaCallController::refreshLook() {
  const size_t n = numLabel_->text().size();
  deleteBtn_->setHidden(n == 0);
  searchBtn_->setHidden(n <= 5);
}

// Changes the text alone; the caller has to update the delete and search buttons, through
// refreshLook or by itself.
void ZunaCallController::setNumber(const std::string& number) { numLabel_->setText(number); }

// With 10 digits in the label the eleventh is still added; after that the key lights up and sounds
// but the number stays. The sound is 1200 plus the digit, 1207 for key 7, and is skipped when no
// hook is set.
void ZunaCallController::touchDownNumBtn(int tag) {
  if (auto b = numBtn(tag)) b->setBackgroundColor(kPadKeyBlue);
  std::string n = numLabel_->text();
  if (n.size() <= kLongestKeyedBeforeAppend) {
    deleteBtn_->setHidden(false);
    n += static_cast<char>('0' + tag);
    setNumber(n);
  }
  if (n.size() >= 6) searchBtn_->setHidden(false);
  if (auto& play = PaidCallHooks::get().playSystemSound) play(1200 + tag);
}

void ZunaCallController::didClickNumBtn(int tag) {
  if (auto b = numBtn(tag)) b->setBackgroundColor(kPadBackground);
}

void ZunaCallController::didClickDeleteBtn() {
  std::string n = numLabel_->text();
  if (n.empty()) {
    deleteBtn_->setHidden(true);
    return;
  }
  setNumber(dropLastCharacter(n));
  // Read from the label again, since n still holds the number before the deletion: six digits
  // become five and the search button goes.
  if (numLabel_->text().size() <= 5) searchBtn_->setHidden(true);
}

void ZunaCallController::longPressDeleteBtn() {
  setNumber("");
  refreshLook();
}

void ZunaCallController::didClickCountry2Btn() {
  auto* nav = navigationController();
  if (!nav) return;
  auto picker = std::make_shared<MQCountryController>();
  // alive_ is freed with this controller, so an expired pointer tells the picker's callback that
  // it must not use this.
  std::weak_ptr<bool> alive = alive_;
  picker->setBlock([this, alive](const MQCountrys& country) {
    if (alive.expired()) return;
    prefixNum_ = country.prefix();
    country2Btn_->setTitle(ui::localizedFormat("selectcountry", country.countryName()));
  });
  nav->pushViewController(picker, true);
}

// The 11-digit limit of keying isn't applied here, so a picked number can be longer. Its length
// can jump past both button thresholds at once, hence the full refresh.
void ZunaCallController::takePickedNumber(const std::string& number) {
  setNumber(number);
  refreshLook();
}

void ZunaCallController::didClickContactsBtn() {
  pushNumberPicker(*this, false, alive_, [this](const std::string& picked) { takePickedNumber(picked); });
}

void ZunaCallController::didClickHistory2Btn() {
  pushNumberPicker(*this, true, alive_, [this](const std::string& picked) { takePickedNumber(picked); });
}

// Borrowed pointers to views this controller owns, gathered anew for each step and not to be kept
// beyond its life.
RateResultViews ZunaCallController::rateViews() const {
  return {activityView_.get(), searchBtn_.get(), rateLabel_.get(), resultView_.get()};
}

void ZunaCallController::didClickSearchBtn() {
  searchRate(rateViews(), prefixNum_ + numLabel_->text(), alive_,
             [this](bool ok, const std::string& reply) { handleRequest(ok, reply); });
}

void ZunaCallController::handleRequest(bool succeeded, const std::string& reply) {
  takeRateAnswer(rateViews(), succeeded, reply, alive_, [this](const std::string& answer) { displayResult(answer); });
}

void ZunaCallController::displayResult(const std::string& reply) { showRateResult(rateViews(), reply); }

void ZunaCallController::hideResultView() { hideRateResult(*resultView_); }

void ZunaCallController::showRefusal(const std::string& key) { showRefusalPopup(key); }

void ZunaCallController::didClickCallBtn() {
  const std::string n = numLabel_->text();
  // The limits count the number without its prefix. Keying stops at 11, so the upper one matters
  // for picked numbers; outside 6 to 16 the tap does nothing.
  if (n.size() < 6 || n.size() > 16) return;
  const std::string dialled = prefixNum_ + n;
  // Written before the refusal check, so a refused attempt has cleared the flag too.
  Preference::writeBoolWithVal("incomingChatroom", false);
  const PaidCallRefusal refusal = paidCallRefusal();
  if (refusal != PaidCallRefusal::None) return showRefusal(refusalMessageKey(refusal));
  startPaidCall(PaidCallRequest{dialled, "", "", false, "", true});
}
