// The dial pad of paid calls: MQCallController with its paid-call flag set, on a phone.
#include <cstdio>

#include "contacts/xd_contact_list_view_controller.h"
#include "paidcalls/mq_call_controller.h"
#include "paidcalls/mq_country_controller.h"
#include "paidcalls/paid_call_flow.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/pasteboard.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

namespace {

constexpr const char* kPadTag = "MQCallController";
// didClickCallBtn accepts numbers up to this same length, so the two limits have to change
// together.
constexpr size_t kMaxKeyedLength = 16;
// The three keys that are not digits continue the digit tags 0 to 9, which lets addbuttons create
// the whole set in one loop from 0 to kCallTag. kCallTag has to stay the highest tag.
constexpr int kContactsTag = 10;
constexpr int kCallLogTag = 11;
constexpr int kCallTag = 12;

ui::Font thinFont(double size) { return ui::Font{"thin", size, false}; }

}  // namespace

// Pad means the dial pad here, not a tablet: both the paid-call flag and a phone are needed.
bool MQCallController::isPad() const { return ZunaCall && DQTelephony::isPhone(); }

// Once the label exists its text is the number. Before buildPad has run, the copy in pad_ answers
// instead.
std::string MQCallController::number() const { return numLabel_ ? numLabel_->text() : pad_.numLabel; }

// Gives null for a tag outside 0 to 9 and for a key not yet created, so callers test the result
// before they use it.
std::shared_ptr<ui::Button> MQCallController::numBtn(int tag) const {
  return tag >= 0 && tag <= 9 ? numBtns_[tag] : nullptr;
}

// Has to run before the keys are laid out, because setNumBtn reads the button size and gaps chosen
// here from the view's height. It also puts the country back to China and empties the stored
// number.
void MQCallController::setBasicParameters() {
  pad_.countryKey = "CHINA";
  pad_.countryName = ui::localizedText("CHINA");
  pad_.prefixNum = "+86";
  circleWidth_ = 1;
  pad_.numLabel.clear();
  view()->setBackgroundColor(kPadBackground);
  const PadMetrics m = padMetricsForHeight(static_cast<int>(view()->bounds().height()));
  buttonSize_ = m.buttonSize, leftWidth_ = m.leftWidth, middleWidth_ = m.middleWidth, middleHeight_ = m.middleHeight;
}

// Creates one key, places it in the grid and stores it in numBtns_ or in its own member. Digits
// get separate handlers for press and release; the other three keys get one action through
// dressPadKey.
void MQCallController::setNumBtn(int tag) {
  auto b = ui::Button::buttonWithType(ui::ButtonType::Custom);
  b->setTag(tag);
  // The country row starts at 64 and is 40 high, and the number row under it is 50 high, so the
  // grid begins at 154. A change to those frames in buildPad has to be repeated here and in
  // addbuttons.
  const double labelBottom = 64 + 40 + 50;
  const double w = view()->bounds().width();
  if (tag <= 9 || tag == kContactsTag || tag == kCallLogTag) {
    // 1 2 3 / 4 5 6 / 7 8 9 / contacts 0 call-log
    int slot = tag == 0 ? 10 : tag == kContactsTag ? 9 : tag == kCallLogTag ? 11 : tag - 1;
    // Slots count from left to right and top to bottom. Tag 5 has slot 4, so column 1 and row 1;
    // tag 0 has slot 10, so column 1 and row 3, right under the 8.
    const int col = slot % 3, row = slot / 3;
    b->setFrame(ui::Rect(leftWidth_ + col * (buttonSize_ + middleWidth_), labelBottom + row * (buttonSize_ + middleHeight_),
                         buttonSize_, buttonSize_));
  } else {
    // The call key stands in the middle column below the grid: four key heights and three gaps
    // reach the end of the last row, and middleWidth_ adds the space before it.
    b->setFrame(ui::Rect(leftWidth_ + buttonSize_ + middleWidth_,
                         labelBottom + 4 * buttonSize_ + 3 * middleHeight_ + middleWidth_, buttonSize_, buttonSize_));
  }
  // A radius of half the side turns the square key into a circle.
  b->setCornerRadius(buttonSize_ / 2.0);
  if (tag <= 9) {
    b->setAccessibilityIdentifier("num" + std::to_string(tag) + "Btn");
    b->setBorderWidth(1);
    b->setBorderColor(kPadKeyBlue);
    b->setTitle(std::to_string(tag));
    b->titleLabel().setFont(thinFont(38));
    b->setTitleColor(ui::Color::black());
    b->setTitleColor(ui::Color::white(), ui::ControlStateHighlighted);
    // The digit is entered when the finger goes down, and the two release handlers just restore
    // the colour. longPress0Btn depends on this, since it replaces a 0 that has already been
    // entered.
    b->addTarget(ui::ControlEvent::TouchDown, [this, tag](ui::Control&) { touchDownNumBtn(tag); });
    b->addTarget(ui::ControlEvent::TouchUpOutside, [this, tag](ui::Control&) { TouchDragNumBtnExit(tag); });
    b->addTarget(ui::ControlEvent::TouchUpInside, [this, tag](ui::Control&) { didClickNumBtn(tag); });
    if (tag == 0) {
      // Centred across the key and two thirds of the way down: for a key of 60 the label starts at
      // x 20 and y 40.
      auto plus = std::make_shared<ui::Label>(ui::Rect((buttonSize_ - 20) / 2.0, 2.0 * buttonSize_ / 3, 20, 20));
      plus->setText("+");
      plus->setFont(ui::Font::systemFont(11));
      plus->setTextAlignment(ui::TextAlignment::Center);
      b->addSubview(plus);
      auto longPress = std::make_shared<ui::LongPressGestureRecognizer>([this](ui::GestureRecognizer& g) {
        if (g.state() == ui::GestureState::Began) longPress0Btn();
      });
      longPress->setMinimumPressDuration(0.8);
      b->addGestureRecognizer(longPress);
    }
    numBtns_[tag] = b;
  } else {
    // One closure serves the three remaining keys, and the captured tag selects the action at the
    // time of the press.
    dressPadKey(*b, tag, [this, tag] {
      if (tag == kContactsTag) didClickContactsBtn();
      if (tag == kCallLogTag) didClickHistory2Btn();
      if (tag == kCallTag) didClickCallBtn();
    });
    (tag == kContactsTag ? contactsBtn_ : tag == kCallLogTag ? history2Btn_ : callBtn_) = b;
  }
  (void)w;
  view()->addSubview(b);
}

void MQCallController::addbuttons() {
  for (int tag = 0; tag <= kCallTag; ++tag) setNumBtn(tag);
  const double w = view()->bounds().width();
  // The panel has the top and height of the first key row. It is added after the keys, so it lies
  // over that row while it is visible.
  resultView_ = makeRatePanel(ui::Rect(leftWidth_, 64 + 40 + 50, w - 2 * leftWidth_, buttonSize_), w - 2 * leftWidth_ + 60,
                              rateLabel_, [this] { hideResultView(); });
  view()->addSubview(resultView_);

  // The credit button: the "money" image and the credit, "%.3lf".
  creditButton_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  creditButton_->setAccessibilityIdentifier("creditButton");
  creditButton_->setImage(ui::Image("money", ui::Size{30, 30}));
  char credit[64];
  // The credit is read once, when the pad is built, and shown with three decimals: 1.5 becomes
  // "1.500".
  std::snprintf(credit, sizeof credit, "%.3lf", static_cast<double>(Preference::readFloat("Credit")));
  creditButton_->setTitle(std::string(credit));
  creditButton_->setTitleColor(ui::Color::black());
  // Allows 30 points for the image and 10 for each character, so "1.500" gives a width of 80.
  creditButton_->setFrame(ui::Rect(0, 0, 30 + 10.0 * std::string(credit).size(), 30));
  creditButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { navPerchase(); });
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(creditButton_));
}

// Derives the font and both buttons from the length, for changes that replace the whole number.
// With 12 characters the font is 25 and both buttons show; with 5 it is 30 and the search button
// is hidden.
void MQCallController::refreshNumberLook() {
  const size_t n = numLabel_->text().size();
  numLabel_->setFont(thinFont(n > 11 ? 25 : 30));
  deleteBtn_->setHidden(n == 0);
  searchBtn_->setHidden(n <= 5);
}

// Writes the number to pad_ and to the label together, so the two agree. Font and button
// visibility are left to the caller.
void MQCallController::setNumber(const std::string& number) {
  pad_.numLabel = number;
  numLabel_->setText(number);
}

// The order matters: the metrics and the country come first because the top row uses leftWidth_
// and the country title, and the keys follow with the sizes already chosen.
void MQCallController::buildPad() {
  setBasicParameters();
  const double w = view()->bounds().width();
  const PadTop top = makePadTop(*view(),
                                {ui::Rect(0, 64, w, 40), ui::Rect(50, 104, w - 100, 50), ui::Rect(10, 109, 40, 40),
                                 ui::Rect(w - 50 - 45, 106.5, 45, 45), ui::Rect(leftWidth_ - 20, 109, 40, 40)},
                                pad_.countryTitle());
  country2Btn_ = top.country, numLabel_ = top.number, searchBtn_ = top.search, deleteBtn_ = top.erase;
  activityView_ = top.activity;
  country2Btn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickCountry2Btn(); });
  searchBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickSearchBtn(); });
  deleteBtn_->addTarget(ui::ControlEvent::TouchDown, [this](ui::Control&) { didTouchDownDeleteBtn(); });
  deleteBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickDeleteBtn(); });

  addbuttons();
}

// At 16 characters the digit is dropped, but the key still lights up and the sound still plays, as
// both stand outside the length test.
void MQCallController::touchDownNumBtn(int tag) {
  if (auto b = numBtn(tag)) b->setBackgroundColor(kPadKeyBlue);
  std::string n = numLabel_->text();
  if (n.size() < kMaxKeyedLength) {
    if (n.size() >= 12) numLabel_->setFont(thinFont(25));
    deleteBtn_->setHidden(false);
    n += static_cast<char>('0' + tag);
    setNumber(n);
  }
  // n already includes the new digit here, so the sixth one brings up the search button. Six is
  // also the shortest number didClickCallBtn accepts.
  if (n.size() >= 6) searchBtn_->setHidden(false);
  // An unset hook means no sound. The tag selects the tone: key 5 plays 1205.
  if (auto& play = PaidCallHooks::get().playSystemSound) play(1200 + tag);
}

void MQCallController::didClickNumBtn(int tag) {
  if (auto b = numBtn(tag)) b->setBackgroundColor(kPadBackground);
}

// Wired to a release outside the key: the colour goes back, but the digit entered at touch down
// stays.
void MQCallController::TouchDragNumBtnExit(int tag) { didClickNumBtn(tag); }

void MQCallController::TouchDragNumBtnEnter(int tag) {
  if (auto b = numBtn(tag)) b->setBackgroundColor(kPadKeyBlue);
}

// Below the length limit the touch that began the hold has already added a 0, which becomes the
// plus: on an empty pad the label goes from "0" to "+". The length stays the same, so font and
// buttons need no update.
void MQCallController::longPress0Btn() {
  std::string n = numLabel_->text();
  if (!n.empty()) {
    n.back() = '+';
    setNumber(n);
  }
  if (numBtns_[0]) numBtns_[0]->setBackgroundColor(kPadBackground);
}

// Shared by a single tap and the held-key repeat. The thresholds are tested after the removal:
// going from 12 to 11 characters restores the larger font, and going from 6 to 5 hides the search
// button.
void MQCallController::deleteOne() {
  std::string n = numLabel_->text();
  if (!n.empty()) {
    n = dropLastCharacter(n);
    setNumber(n);
    if (n.size() <= 11) numLabel_->setFont(thinFont(30));
    if (n.size() <= 5) searchBtn_->setHidden(true);
  }
  if (n.empty()) deleteBtn_->setHidden(true);
}

void MQCallController::didClickDeleteBtn() { deleteOne(); }

void MQCallController::didTouchDownDeleteBtn() {
  // Without this cancel, a second touch within the half second would leave two delayed starts
  // pending.
  if (deleteTimer_) deleteTimer_->cancel();
  // The repeat starts 0.5 s after the touch, then every 0.05 s while the key is held.
  std::weak_ptr<bool> alive = alive_;
  deleteTimer_ = platform::RunLoop::main().postAfter(std::chrono::milliseconds(500), [this, alive] {
    if (alive.expired()) return;
    deleteTimer_ = platform::RunLoop::main().scheduleTimer(std::chrono::milliseconds(50), true,
                                                           [this, alive](platform::Timer&) {
                                                             if (!alive.expired()) quickDelete();
                                                           });
    // Deletes at once instead of waiting for the first tick. If the key was released during the
    // delay, this same call cancels the timer just stored, so a short tap leaves no repeat
    // running.
    quickDelete();
  });
}

// The highlight tells whether the key is still held. The repeat stops itself through this test, so
// no release handler has to cancel it.
void MQCallController::quickDelete() {
  if (deleteBtn_ && deleteBtn_->highlighted()) {
    ZLOGI(kPadTag) << "quick delete";
    deleteOne();
  } else if (deleteTimer_) {
    deleteTimer_->cancel();  // parked until the next touch
  }
}

void MQCallController::didClickCountry2Btn() {
  auto* nav = navigationController();
  if (!nav) return;
  nav->setNavigationBarHidden(false);
  auto picker = std::make_shared<MQCountryController>();
  std::weak_ptr<bool> alive = alive_;
  // The token check comes before members are touched, in case the block runs after this controller
  // has gone. Prefix and title change; the digits already keyed stay.
  picker->setBlock([this, alive](const MQCountrys& country) {
    if (alive.expired()) return;
    pad_.prefixNum = country.prefix();
    pad_.countryName = country.countryName();
    if (country2Btn_) country2Btn_->setTitle(pad_.countryTitle());
  });
  nav->pushViewController(picker, true);
}

// pad_ takes in the picked number first, then the label and the country title are drawn from it,
// as the pick may affect both.
void MQCallController::getRealNumberByFullnumber(const std::string& number) {
  pad_.applyPickedNumber(number);
  numLabel_->setText(pad_.numLabel);
  country2Btn_->setTitle(pad_.countryTitle());
  refreshNumberLook();
}

void MQCallController::didClickContactsBtn() {
  pushNumberPicker(*this, false, alive_, [this](const std::string& picked) { getRealNumberByFullnumber(picked); });
}

void MQCallController::didClickHistory2Btn() {
  pushNumberPicker(*this, true, alive_, [this](const std::string& picked) { getRealNumberByFullnumber(picked); });
}

// The answer travels through handleRequest and takeRateAnswer to displayResult. The query joins
// the prefix and the label: "+86" and "123456" ask for "+86123456".
void MQCallController::didClickSearchBtn() {
  searchRate(rateViews(), pad_.prefixNum + numLabel_->text(), alive_,
             [this](bool ok, const std::string& reply) { handleRequest(ok, reply); });
}

// The pointers are borrowed from this controller's members and gathered again at each step, so
// they must not be kept beyond its life.
RateResultViews MQCallController::rateViews() const {
  return {activityView_.get(), searchBtn_.get(), rateLabel_.get(), resultView_.get()};
}

void MQCallController::handleRequest(bool succeeded, const std::string& reply) {
  takeRateAnswer(rateViews(), succeeded, reply, alive_, [this](const std::string& answer) { displayResult(answer); });
}

void MQCallController::displayResult(const std::string& reply) { showRateResult(rateViews(), reply); }

void MQCallController::hideResultView() { hideRateResult(*resultView_); }

void MQCallController::showPadAlert(const std::string& key) {
  auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
      ui::localizedText("Zuna3S"), ui::localizedText(key), 1, ui::localizedText("OK"));
  present(alert, true);
}

void MQCallController::showUpdateAlert() { showPadAlert("ForceUpdateMsg"); }
void MQCallController::showNoNetworkAlert() { showPadAlert("NoNetwork"); }
void MQCallController::showNoEnoughCreditAlert() { showPadAlert("NotEnoughCredit"); }

void MQCallController::didClickCallBtn() {
  const size_t length = numLabel_->text().size();
  // Counts the characters in the label, a plus included but not the separate country prefix.
  // Outside 6 to 16 the press does nothing.
  if (length < 6 || length > 16) return;
  // The label is copied back into pad_, and applyKeyedNumber may alter the number or the country,
  // so both are redrawn before dialledNumber is read.
  pad_.numLabel = numLabel_->text();
  pad_.applyKeyedNumber();
  numLabel_->setText(pad_.numLabel);
  country2Btn_->setTitle(pad_.countryTitle());
  const std::string dialled = pad_.dialledNumber();
  // Cleared ahead of the refusal test, so the flag is false even when the call is then refused.
  Preference::writeBoolWithVal("incomingChatroom", false);
  // A refusal ends the press with its own alert, while None leaves the switch and reaches
  // startPaidCall.
  switch (paidCallRefusal()) {
    case PaidCallRefusal::ForceUpdate: return showUpdateAlert();
    case PaidCallRefusal::NoNetwork: return showNoNetworkAlert();
    case PaidCallRefusal::NotEnoughCredit: return showNoEnoughCreditAlert();
    case PaidCallRefusal::None: break;
  }
  startPaidCall(PaidCallRequest{dialled, pad_.countryName, pad_.prefixNum, true, "", true});
}

// A required update blocks the purchase page as it blocks calls. With no navigation controller or
// no page, the tap has no effect.
void MQCallController::navPerchase() {
  if (Preference::readBool("ForceUpdate")) return showUpdateAlert();
  auto* nav = navigationController();
  if (!nav) return;
  if (auto page = makePurchasePage()) nav->pushViewController(page, true);
}

// Cut and copy need a number to work on. Paste is offered without looking at the pasteboard,
// because paste() tests for text itself.
bool MQCallController::canPerformAction(const std::string& action) const {
  if (action == "cut:" || action == "copy:") return numLabel_ && !numLabel_->text().empty();
  return action == "paste:";
}

void MQCallController::cut() {
  if (!numLabel_ || numLabel_->text().empty()) return;
  ui::Pasteboard::generalPasteboard().setString(numLabel_->text());
  setNumber("");
  // The number is now empty, so this hides the delete and search buttons.
  refreshNumberLook();
}

void MQCallController::copy() {
  if (!numLabel_ || numLabel_->text().empty()) return;
  ui::Pasteboard::generalPasteboard().setString(numLabel_->text());
}

// The text replaces the whole number instead of being added to it, hence the full refresh
// afterwards. With no text on the pasteboard the number stays as it was.
void MQCallController::paste() {
  auto text = ui::Pasteboard::generalPasteboard().string();
  if (!text || !numLabel_) return;
  setNumber(*text);
  refreshNumberLook();
}
