// The shared popups and progress views.
#include "ui/shared_alerts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/log.h"
#include "platform/run_loop.h"
#include "ui/application.h"
#include "ui/main_thread.h"
#include "ui/window.h"

namespace ui {

// Looks up display texts by key and builds the popups and progress covers that show messages. The
// XDAlertView functions return configured alert controllers without presenting them, while
// ProgressOverlay finds its overlays again by searching a view's subviews. GRAlertView shares one
// alert through a slot that SharedAlertView fills and CheckLastAlertView or ReleaseAlert empties;
// layoutSubviews applies its look, drawRect describes its panel, and pressButton removes it before
// telling the delegate. A key without a text is returned as it is.
std::string localizedText(const std::string& key) {
  // Built once, on the first call, and only read afterwards.
  static const std::map<std::string, std::string> texts = {
      {"Zuna3S", "Zuna"},
      {"OK", "OK"},
      {"Dismiss", "Dismiss"},
      {"Ignore", "Ignore"},
      {"Loading", "Loading..."},
      {"Initializing", "Initializing..."},
      {"NonMember", "This account does not exist."},
      {"PasswordError", "Wrong user name or password."},
      {"NoNetwork", "No network connection."},
      {"EmailError", "The e-mail address is not valid."},
      {"NewVersionFound", "A new version %@ is available."},
      {"UsernamePhone", "Username or phone number"},
      {"Password", "Password"},
      {"LogIn", "Log in"},
      {"SignUp", "Sign up"},
      {"ForgetPassword", "Forgot password?"},
      {"Register", "Register"},
      {"Cancel", "Cancel"},
      {"selectcountry", "Country: %@"},
      // Account screens: sign-up, region picker, profile, password reset.
      {"RegisterDesc", "Sign up with your mobile number"},
      {"Invite_title", "Come and talk on Zuna"},
      {"Invite_msg", "Free calls and messages with your friends. Join me on Zuna."},
      {"countries", "Country or region"},
      {"China", "China"},
      {"I know", "I know"},
      {"AccountExists", "This account already exists."},
      {"PhoneNumberError", "The phone number is not valid."},
      {"UsernameError", "The user name is not valid."},
      {"Select countries", "Select country or region"},
      {"Profile", "Profile"},
      {"ProfileDesc", "Add your photo and your full name"},
      {"AddPhoto", "Add photo"},
      {"FullName", "Full name"},
      {"Done", "Done"},
      {"NameTooShort", "The name needs at least %d characters."},
      {"SourceOfPhoto", "Where should the photo come from?"},
      {"PhotoGallery", "Photo library"},
      {"TakePic", "Take a picture"},
      {"NotSupport", "This device has no camera."},
      {"PhotoNotSaved", "The photo could not be saved."},
      {"PhoneNumberHint", "Mobile number"},
      // Location sharing and the friend map.
      {"Locate", "Location sharing"},
      {"DoYouAllowLocationShare", "asks to see your location for a day. Allow?"},
      {"Yes", "Yes"},
      {"HasAgreed", "%@ agreed to share the location."},
      {"View", "View"},
      {"Location", "Location"},
      {"Standard", "Standard"},
      {"Satellite", "Satellite"},
      {"Hybrid", "Hybrid"},
      // Sign-up with a Google or Facebook identity.
      {"Username", "Username"},
      {"RetrievePassword", "Retrieve password"},
      {"ForgetPasswordDesc1", "Type your user name: the password goes to the account's e-mail address."},
      {"EmailSent", "The password was sent to your e-mail address."},
      {"FailedToSendPasswordEmail", "The password could not be sent."},
      {"SignInNotSetUp", "Sign-in with this account is not set up on this device."},
      // Friend requests and possible friends.
      {"DoYouKnowTitle", "Do you know this person?"},
      {"DoYouKnow", "Do you know %@?"},
      {"AlreadyFriend", "Already your friend"},
      {"AddNewFriend", "Add %@ as a friend?"},
      {"AddAsFriend", "Add as friend"},
      {"PossibleFriends", "Possible friends"},
      // Message kinds in notices and previews, calls.
      {"PicMsg", "Picture"},
      {"Voice", "Voice message"},
      {"FileTransfer", "File"},
      {"WalkieTalkie", "Walkie-talkie"},
      {"MissedCall", "Missed call"},
      {"MissedRemind", "%@ missed calls from %@ %@"},
      {"IncomingCallFrom", "Incoming call from %@"},
      {"YouGotMissedCallFrom", "You missed a call from %@"},
      {"Answer", "Answer"},
      {"MultiCall", "Conference call"},
      {"ConferenceCall", "Conference call"},
      // The multi-party user picker.
      {"selectedLimit", "You can pick at most %d."},
      {"selectedAmount", "Picked: %d"},
      {"PickUser", "Pick people"},
      {"Multi-party call is connected Do not call again", "A conference call is running; do not call again."},
      {"ConferenceCallFirstAddressBook", "Numbers from your address book join the conference as phone calls, paid from your credit."},
      // The call screen.
      {"IncomingCall", "Incoming call"},
      {"Calling", "Calling..."},
      {"Connecting", "Connecting..."},
      {"End", "End"},
      {"Credit", "Credit: $%.3f"},
      {"StandardClass", "Standard class"},
      {"PremiumClass", "Premium class"},
      {"BusinessClass", "Business class"},
      {"standard", "class_standard"},
      {"premium", "class_premium"},
      {"business", "class_business"},
      {"LineIsBusy", "Line is busy"},
      {"CallEnd", "Call ended"},
      {"SendingInvite", "Sending the invitation..."},
      {"WaitingForResponse", "Waiting for an answer..."},
      {"WaitingForInvite", "Waiting for the invitation..."},
      {"CallFailed", "Call failed"},
      {"SendingPush", "Waking the callee..."},
      {"Duration", "Duration"},
      // Paid calls: the dial pads, rates, call class, credit purchase and payments.
      {"USD", "USD"},
      {"EUR", "EUR"},
      {"ForceUpdateMsg", "Please update Zuna to the latest version first."},
      {"NotEnoughCredit", "Your credit is too low for a call. Please buy more credit."},
      {"PreciseRateSimple", "%@ $%.3f/min\n%@ %@%.4f/min%@%@"},
      {"PreciseRate", "%@ $%.4f/min = %@ %@%.4f/min\n%@ %@"},
      {"QueryRate", "Call rates"},
      {"QueryRateDesc", "Type any phone number to see what a call to it costs per minute."},
      {"AnyPhoneNumber", "Any phone number"},
      {"SearchRate", "Search rate"},
      {"DetailRate", "%@ (%@), %@\nFixed: %@ $%.4f = %@ %@%.4f\nMobile: %@ $%.4f = %@ %@%.4f\n"},
      {"RateStatement", "Rates per minute, charged per started minute."},
      {"ClassSelect", "Call class"},
      {"ClassDesc", "Choose the quality of your calls to phones."},
      {"StandardDesc", "Good quality at the lowest rates."},
      {"PremiumDesc", "Better quality through premium routes."},
      {"BusinessDesc", "The best routes for business calls."},
      {"Purchase", "Buy credit"},
      {"PurchaseFail", "The purchase failed. %@"},
      {"ThankYouForPurchase", "Thank you for buying %@."},
      {"Processing", "Processing..."},
      {"TradeDetail", "Payments"},
      // The timeline and the photo pickers.
      {"comment", "%@ comments"},
      {"like", "%@ likes"},
      {"areyousure", "Are you sure?"},
      {"No", "No"},
      {"Post", "Post"},
      {"TimelinePostFailed", "The post could not be sent."},
      {"Retry", "Retry"},
      {"Preview", "Preview"},
      // Lists, pages and buttons of the chat, friends, groups, Me tab and settings.
      {"AddFriend", "Add Friend"},
      {"BlackList", "Block List"},
      {"CallLog", "Call Log"},
      {"FileManager", "File Manager"},
      {"Setting", "Settings"},
      {"HomeGuard", "Home Guard"},
      {"ScreenShare", "Share Screen"},
      {"scanQR", "Scan QR Code"},
      {"ZunaCall", "Zuna Call"},
      {"ZunaCallDesc", "Call phone numbers anywhere at low rates, paid from your credit."},
      {"KICK", "Remove from the call"},
      {"ConflictingCall", "You are already in a call."},
      {"HoldToTalk", "Hold to talk"},
      {"RequestLocationSharing", "Ask to see each other's location"},
      {"SureToSendLocation", "Send your location to %@?"},
      {"PicFrom", "Picture from %@"},
      {"NoResult", "No users found."},
      {"InvitationTitle", "Join me on Zuna"},
      {"EmailSetup", "Set up a mail account to send e-mail."},
      // Groups.
      {"CreateGroup", "Create Group"},
      {"Checkthemembersparticipateingroupchat", "Pick the members of the group chat"},
      {"Confirmtheestablishedgroup", "Create the group"},
      {"Confirmadd", "Add"},
      {"GroupDesc", "Name the group and pick its members."},
      {"GroupName", "Group name"},
      {"Groupavatar", "Group photo"},
      {"Groupmanagementrighttransfer", "Hand over the lead"},
      {"Pleasechooseanewgroupleader", "Please choose a new group leader first"},
      {"Deleteandquit", "Delete and leave"},
      {"GroupNotCreated", "The group could not be created."},
      {"GroupChangeFailed", "The group could not be changed."},
      {"Youhavebeenremovedfrom", "You have been removed from"},
      // A group's notices: who changed what, as the members read it in the group's chat.
      {"Group_Add", "added"},
      {"Group_Remove", "removed from the group"},
      {"Group_Left", "left the group"},
      {"Group_Switch", "now leads the group"},
      {"Group_Name", "renamed the group"},
      {"Group_Photo", "changed the group photo"},
      // Settings and feedback.
      {"CleanData", "Clean chat files"},
      {"CleanSuccess", "The chat files were cleaned."},
      {"enableHDWarning", "HD video needs a fast network and uses more data."},
      {"TextNotAllowed", "This text is not allowed."},
      {"FeedbackDesc", "Tell us what you like and what you miss."},
      {"ProblemDesc", "Describe the problem"},
      {"ThanksAdvice", "Thank you for your feedback (number %@)."},
      {"TooOften", "You sent feedback less than an hour ago. Please try again later."},
  };
  auto it = texts.find(key);
  return it == texts.end() ? key : it->second;
}

// Puts one value into a text: selectcountry with "China" gives "Country: China", and selectedLimit
// with "5" gives "You can pick at most 5." The value is already a string, so number formatting is
// up to the caller.
std::string localizedFormat(const std::string& key, const std::string& value) {
  std::string text = localizedText(key);
  // Only the first %@ is filled, and %d is looked for only when there is no %@. A text with
  // several places, such as MissedRemind, keeps the others as they are.
  if (size_t at = text.find("%@"); at != std::string::npos) {
    text.replace(at, 2, value);
  } else if (size_t d = text.find("%d"); d != std::string::npos) {
    text.replace(d, 2, value);
  } else {
    // A text without a place for the value gets it at the end after a space, which also covers
    // keys that have no text.
    text += " " + value;
  }
  return text;
}

}  // namespace ui

namespace {

// Falls back to the key window for a null view. The result can still be null when there is no key
// window, so callers check it.
ui::View* orKeyWindow(ui::View* view) {
  if (view) return view;
  return ui::Application::shared().keyWindow();
}

// Returned by reference so that callers can fill or empty the slot. While it is filled, the slot
// keeps the alert alive even when it is in no window.
std::shared_ptr<GRAlertView>& sharedSlot() {
  static std::shared_ptr<GRAlertView> shared;
  return shared;
}

}  // namespace

namespace {

// Type 1 gives a centred alert; all other values give an action sheet.
std::shared_ptr<ui::AlertController> xdAlert(const std::string& title, const std::string& message, int type) {
  return ui::AlertController::alertControllerWithTitleMessagePreferredStyle(
      title, message, type == 1 ? ui::AlertControllerStyle::Alert : ui::AlertControllerStyle::ActionSheet);
}

// A default-style button that runs |block| (when there is one) after the alert closed.
void addBlockAction(ui::AlertController& alert, const std::string& title, std::function<void()> block) {
  alert.addAction(ui::AlertAction::actionWithBlock(title, ui::AlertActionStyle::Default, std::move(block)));
}

}  // namespace

std::shared_ptr<ui::AlertController> XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
    const std::string& title, const std::string& message, int type, const std::string& actionTitle) {
  // The null action gives a button that runs no block of its own.
  return showOneActionOneButtonAlertViewWithTitleWithMessageWithTypeWithActionTitleWithOneAction(
      title, message, type, actionTitle, nullptr);
}

std::shared_ptr<ui::AlertController>
XDAlertView::showOneActionOneButtonAlertViewWithTitleWithMessageWithTypeWithActionTitleWithOneAction(
    const std::string& title, const std::string& message, int type, const std::string& actionTitle,
    std::function<void()> action) {
  // The alert is only built here; presenting it is left to the caller.
  auto alert = xdAlert(title, message, type);
  addBlockAction(*alert, actionTitle, std::move(action));
  return alert;
}

std::shared_ptr<ui::AlertController>
XDAlertView::showActionAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherAction(
    const std::string& title, const std::string& message, int type, const std::string& oneTitle,
    std::function<void()> oneAction, const std::string& anotherTitle, std::function<void()> anotherAction) {
  auto alert = xdAlert(title, message, type);
  // Buttons are added in the order of the parameters, the one title before the other.
  addBlockAction(*alert, oneTitle, std::move(oneAction));
  addBlockAction(*alert, anotherTitle, std::move(anotherAction));
  return alert;
}

std::shared_ptr<ui::AlertController>
XDAlertView::showActionCancelAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherActionWithCancelName(
    const std::string& title, const std::string& message, int type, const std::string& oneTitle,
    std::function<void()> oneAction, const std::string& anotherTitle, std::function<void()> anotherAction,
    const std::string& cancelName) {
  auto alert =
      showActionAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherAction(
          title, message, type, oneTitle, std::move(oneAction), anotherTitle, std::move(anotherAction));
  // The cancel button comes last and has the same default style as the others; it carries no
  // block.
  addBlockAction(*alert, cancelName, nullptr);
  return alert;
}

// ---- ProgressOverlay

std::shared_ptr<ProgressOverlay> ProgressOverlay::overlayOn(ui::View* view) {
  view = orKeyWindow(view);
  // Without a view or a key window there is nowhere to look, and the answer is null.
  if (!view) return nullptr;
  // Walks from the last subview to the first, so with several overlays the one on top is found.
  // Only direct subviews are searched, which is where the show function puts them.
  for (auto it = view->subviews().rbegin(); it != view->subviews().rend(); ++it) {
    if (auto hud = std::dynamic_pointer_cast<ProgressOverlay>(*it)) return hud;
  }
  return nullptr;
}

// Each call adds a new overlay and leaves earlier ones in place; hideHUDView later removes them
// together. Returns null when there is neither a view nor a key window.
std::shared_ptr<ProgressOverlay> ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(
    ui::View* view, bool dim, const std::string& label, const std::string& details) {
  UI_ASSERT_MAIN_THREAD();
  view = orKeyWindow(view);
  if (!view) return nullptr;
  // The overlay takes the size the view has now.
  auto hud = std::make_shared<ProgressOverlay>(view->bounds());
  hud->label_ = label;
  hud->details_ = details;
  hud->dimmed_ = dim;
  hud->setAccessibilityIdentifier("ProgressOverlay");
  // Without dimming no background is set here, and stateWords leaves out its word as well.
  if (dim) hud->setBackgroundColor(ui::Color::black(0.6));
  auto spinner = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::WhiteLarge);
  spinner->setCenter(hud->center());
  spinner->startAnimating();
  hud->addSubview(spinner);
  // In a view 480 high the label starts at 270 and ends at 294, so the details line at 296 sits
  // two points below it.
  auto text = std::make_shared<ui::Label>(ui::Rect(0, hud->bounds().height() / 2 + 30, hud->bounds().width(), 24));
  text->setText(label);
  hud->addSubview(text);
  // An empty details text adds no second label.
  if (!details.empty()) {
    auto more = std::make_shared<ui::Label>(ui::Rect(0, hud->bounds().height() / 2 + 56, hud->bounds().width(), 20));
    more->setText(details);
    hud->addSubview(more);
  }
  view->addSubview(hud);
  return hud;
}

// Searches again after each removal until none is left, since overlays can be stacked on one view.
void ProgressOverlay::hideHUDView(ui::View* view) {
  UI_ASSERT_MAIN_THREAD();
  while (auto hud = overlayOn(view)) hud->removeFromSuperview();
}

void ProgressOverlay::hideHUDViewWithDelay(ui::View* view, int delay) {
  UI_ASSERT_MAIN_THREAD();
  // The overlay is chosen now, not when the delay ends: one shown in the meantime stays, and of
  // several stacked ones only the top one goes.
  auto hud = overlayOn(view);
  if (!hud) return;
  // A negative delay counts as 0, but the removal still goes through the run loop and does not
  // happen inside this call.
  platform::RunLoop::main().postAfter(std::chrono::seconds(std::max(delay, 0)),
                                      [weak = std::weak_ptr<ProgressOverlay>(hud)] {
                                        // The weak pointer lets an overlay that was already hidden
                                        // be freed; the task then finds nothing to do.
                                        if (auto shown = weak.lock()) shown->removeFromSuperview();
                                      });
}

std::vector<std::string> ProgressOverlay::stateWords() const {
  auto words = ui::View::stateWords();
  if (dimmed_) words.push_back("dimmed");
  return words;
}

// ---- DQWheelWaitView

double DQWheelWaitView::coverTurn(bool tablet, platform::DeviceOrientation orientation, bool newerSystem) {
  // The turn is in radians, and a device that is not a tablet gets none.
  if (!tablet) return 0;
  // On a tablet, LandscapeRight gives half a turn on the newer system and a quarter on the older;
  // LandscapeLeft below gives none and three quarters.
  if (orientation == platform::DeviceOrientation::LandscapeRight) return newerSystem ? M_PI : M_PI / 2;
  if (orientation == platform::DeviceOrientation::LandscapeLeft) return newerSystem ? 0 : 3 * M_PI / 2;
  return 0;
}

// Builds the box, spinner and label at once but leaves the view hidden and outside the container
// until show. A null view gives a default size of 320 by 480 and no container. Locking the weak
// pointer also gives null for a view that no shared pointer owns, where shared_from_this would
// throw.
DQWheelWaitView::DQWheelWaitView(ui::View* view, const std::string& message)
    : ui::View(view ? view->bounds() : ui::Rect(0, 0, 320, 480)),
      container_(view ? view->weak_from_this().lock() : nullptr),
      message_(message) {
  setAccessibilityIdentifier("DQWheelWaitView");
  const ui::Size size = bounds().size;
  // One shadow value serves both the spinner and the label.
  const ui::View::Shadow shadow{0.7, {0, 2}, 2};
  box_ = std::make_shared<ui::View>(ui::Rect((size.width - 200) / 2, (size.height - 100) / 2, 200, 120));
  box_->setBackgroundColor(ui::Color::black(0.5));
  box_->setCornerRadius(16);
  spinner_ = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::WhiteLarge);
  spinner_->setFrame(ui::Rect(80, 20, 37, 37));
  spinner_->setShadow(shadow);
  box_->addSubview(spinner_);
  label_ = std::make_shared<ui::Label>(ui::Rect(0, 80, 200, 25));
  label_->setText(message);
  label_->setTextAlignment(ui::TextAlignment::Center);
  label_->setFont(ui::Font::boldSystemFont(16));
  label_->setTextColor(ui::Color::white());
  label_->setBackgroundColor(ui::Color::clear());
  label_->setShadow(shadow);
  box_->addSubview(label_);
  addSubview(box_);
  // This system's Foundation is newer than the one whose windows turned their subviews a quarter.
  turn_ = coverTurn(platform::Device::isTablet(), platform::Device::orientation(), true);
  // Starts hidden; show reverses this after adding the view to the container.
  setHidden(true);
}

void DQWheelWaitView::show() {
  UI_ASSERT_MAIN_THREAD();
  // Without a container there is nothing to cover, so the call does nothing and the spinner stays
  // still.
  if (!container_) return;
  container_->addSubview(self());
  spinner_->startAnimating();
  setHidden(false);
}

void DQWheelWaitView::hide() {
  UI_ASSERT_MAIN_THREAD();
  spinner_->stopAnimating();
  setHidden(true);
  // Removal comes last, because it may drop the reference that keeps this view alive.
  removeFromSuperview();
}

std::vector<std::string> DQWheelWaitView::stateWords() const {
  auto words = ui::View::stateWords();
  // Radians become whole degrees by rounding, so a turn of pi reads "turned 180°". Cutting off the
  // fraction instead could lose a degree to floating-point error.
  if (turn_ != 0) words.push_back("turned " + std::to_string(static_cast<int>(std::lround(turn_ * 180 / M_PI))) + "°");
  return words;
}

// ---- GRAlertView

namespace {
// One substitution is shared by all alerts. While it is empty, layoutSubviews leaves the labels as
// they are.
GRAlertView::LabelSubstitution& labelSubstitution() {
  static GRAlertView::LabelSubstitution s;
  return s;
}
// Fills the panel, and stands in for the top colour and the outline where neither the caller nor a
// style gives one.
const ui::Color kPanelGrey = ui::Color::rgb255(210, 210, 210);
constexpr const char* kAlertFont = "HelveticaNeue-Bold";
}  // namespace

// The size matches the one show uses, and the label and button frames set later are laid out for
// it.
GRAlertView::GRAlertView() : ui::View(ui::Rect(0, 0, 280, 160)) { setAccessibilityIdentifier("GRAlertView"); }

GRAlertView::~GRAlertView() {
  // Stops the repeating timer, which would otherwise go on ticking for an alert that is gone.
  if (stripeTimer_) stripeTimer_->cancel();
}

void GRAlertView::setLabelSubstitution(LabelSubstitution s) { labelSubstitution() = std::move(s); }

// Makes the shared alert on first use and returns the same one until the slot is emptied. A new
// alert has no title, buttons or delegate until the init method is called on it.
std::shared_ptr<GRAlertView> GRAlertView::SharedAlertView() {
  UI_ASSERT_MAIN_THREAD();
  auto& slot = sharedSlot();
  if (!slot) {
    slot = std::make_shared<GRAlertView>();
    // Set at creation, before show puts the alert in a window; that is why CheckLastAlertView also
    // asks showing().
    slot->IsShowing = true;
  }
  return slot;
}

// Unlike SharedAlertView it creates nothing, so it returns null while the slot is empty.
std::shared_ptr<GRAlertView> GRAlertView::current() { return sharedSlot(); }

void GRAlertView::CheckLastAlertView() {
  UI_ASSERT_MAIN_THREAD();
  // The slot is emptied before the delegate runs, so a delegate that asks for the shared alert
  // gets a new one and not the alert being dismissed.
  auto shared = std::exchange(sharedSlot(), nullptr);
  // Replaced, not answered: the delegate hears kDismissed, so no button's action runs.
  if (shared && shared->IsShowing && shared->showing()) shared->pressButton(kDismissed);
}

// Gives up the shared reference without pressing a button or telling the delegate. An alert still
// in a window stays there, held by its superview, and the next SharedAlertView call makes a new
// one.
void GRAlertView::ReleaseAlert() {
  UI_ASSERT_MAIN_THREAD();
  auto shared = std::exchange(sharedSlot(), nullptr);
  if (shared) shared->IsShowing = false;
}

// Sets the texts and delegate and rebuilds the labels and buttons, so one alert can be set up
// again for another message. The old subviews are removed first, or the new ones would lie over
// them.
void GRAlertView::initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
    std::string title, std::string message, Delegate delegate, std::string cancelTitle,
    std::vector<std::string> otherTitles) {
  title_ = std::move(title);
  message_ = std::move(message);
  delegate_ = std::move(delegate);
  buttons_.clear();
  // The position in buttons_ is the index the delegate receives. With a cancel title, cancel is 0
  // and the others start at 1; with an empty one, the first other button is 0.
  if (!cancelTitle.empty()) buttons_.push_back(std::move(cancelTitle));
  for (auto& t : otherTitles) buttons_.push_back(std::move(t));
  while (!subviews().empty()) subviews().back()->removeFromSuperview();
  auto titleLabel = std::make_shared<ui::Label>(ui::Rect(10, 10, 260, 24));
  titleLabel->setText(title_);
  addSubview(titleLabel);
  auto messageLabel = std::make_shared<ui::Label>(ui::Rect(10, 40, 260, 60));
  messageLabel->setText(message_);
  addSubview(messageLabel);
  // The buttons share 260 points: two are 130 wide and start at 10 and 140. Without buttons the
  // width is 0, which avoids a division by zero.
  double w = buttons_.empty() ? 0 : 260.0 / static_cast<double>(buttons_.size());
  for (size_t i = 0; i < buttons_.size(); ++i) {
    auto b = std::make_shared<ui::Button>(ui::Rect(10 + w * static_cast<double>(i), 110, w, 40));
    b->setTitle(buttons_[i]);
    // The index is captured by value, so each button reports its own position.
    b->addTarget(ui::ControlEvent::TouchUpInside, [this, i](ui::Control&) { pressButton(static_cast<int>(i)); });
    addSubview(b);
  }
  // The new labels and buttons get their fonts and colours in the next layout pass.
  setNeedsLayout();
}

// Setting a top colour also switches on the custom look for style 0, as layoutSubviews and
// drawRect both test for it. With styles 1 to 4 the next layout pass overwrites these colours with
// the theme's.
void GRAlertView::setTopColorMiddleColorBottomColorLineColor(ui::Color top, ui::Color middle, ui::Color bottom,
                                                            ui::Color line) {
  topColor = top;
  middleColor = middle;
  bottomColor = bottom;
  lineColor = line;
  setNeedsLayout();
}

// A font name alone is enough for layoutSubviews to restyle the labels and buttons in style 0, but
// drawRect still returns no panel without a top colour.
void GRAlertView::setFontNameFontColorFontShadowColor(std::string name, ui::Color color, ui::Color shadow) {
  fontName = std::move(name);
  fontColor = color;
  fontShadowColor = shadow;
  setNeedsLayout();
}

// Styles 1 to 4 have a theme; any other number has none, and the colours that were set stay in
// force.
std::optional<GRAlertView::Theme> GRAlertView::themeOfStyle(int style) {
  switch (style) {
    case 1: return Theme{ui::Color::rgb255(224, 76, 76), ui::Color::rgb255(222, 67, 67), ui::Color::rgb255(224, 76, 76)};
    case 2: return Theme{ui::Color::rgb255(104, 187, 60), ui::Color::rgb255(97, 184, 50), ui::Color::rgb255(104, 187, 60)};
    case 3: return Theme{ui::Color::rgb255(235, 179, 89), ui::Color::rgb255(234, 175, 81), ui::Color::rgb255(235, 179, 89)};
    case 4: return Theme{ui::Color::rgb255(86, 200, 207), ui::Color::rgb255(78, 200, 205), ui::Color::rgb255(86, 207, 207)};
    default: return std::nullopt;
  }
}

// Applies theme, fonts and colours to whatever subviews are there. It can run many times, so the
// steps that add a view or start a timer guard against doing so twice.
void GRAlertView::layoutSubviews() {
  // This return also skips the stripe timer and the corner picture, so they need a style, a top
  // colour or a font name.
  if (style_ == 0 && !topColor && !fontName) return;  // the platform's own look
  if (auto theme = themeOfStyle(style_)) {
    topColor = theme->top;
    // The bottom takes the middle colour, so the gradient stays even over its lower part.
    middleColor = bottomColor = theme->middle;
    lineColor = theme->line;
  }
  const std::string font = fontName.value_or(kAlertFont);
  const ui::Color textColour = fontColor.value_or(ui::Color::white());
  for (auto& sub : std::vector<ui::ViewPtr>(subviews())) {
    if (sub == cornerImage_) continue;
    if (auto* image = dynamic_cast<ui::ImageView*>(sub.get())) {
      // With a top colour set, pictures with tag 0 are hidden; the alert's own corner picture gets
      // tag 1.
      if (topColor && image->tag() == 0) image->setHidden(true);
    } else if (auto* label = dynamic_cast<ui::Label*>(sub.get())) {
      label->setTextColor(textColour);
      label->setFont(ui::Font{font, label->font().pointSize, label->font().bold});
      if (label->hidden() || !labelSubstitution()) continue;
      if (auto stand = labelSubstitution()(*this, *label)) {
        insertSubviewAtIndex(stand, 0);
        label->setHidden(true);
      }
    } else if (auto* button = dynamic_cast<ui::Button*>(sub.get())) {
      button->titleLabel().setFont(ui::Font{font, button->titleLabel().font().pointSize, false});
      button->setTitleColor(textColour);
    }
  }
  if (animation_ == 1) {
    // A second pass would otherwise leave two timers running, and moveFactor would advance twice
    // as fast.
    if (stripeTimer_) stripeTimer_->cancel();
    // The timer holds the alert weakly and so does not keep it alive; a tick after its end does
    // nothing.
    std::weak_ptr<ui::View> weak = self();
    stripeTimer_ = platform::RunLoop::main().scheduleTimer(std::chrono::milliseconds(50), true, [weak](platform::Timer&) {
      if (auto a = std::static_pointer_cast<GRAlertView>(weak.lock())) ++a->moveFactor;
    });
  }
  // The picture is made once, on the first pass that has an image name, and sticks out past the
  // panel's top left corner.
  if (!imageName_.empty() && !cornerImage_) {
    cornerImage_ = std::make_shared<ui::ImageView>(ui::Rect(-5, -25, 64, 64));
    cornerImage_->setImage(ui::Image::named(imageName_));
    cornerImage_->setTag(1);
    addSubview(cornerImage_);
  }
}

// Describes the panel as values and paints nothing itself. There is no description for style 0
// without a top colour, where the platform's look is used.
std::optional<GRAlertView::Drawing> GRAlertView::drawRect() const {
  if (style_ == 0 && !topColor) return std::nullopt;
  const double W = bounds().width(), H = bounds().height();
  Drawing d;
  // For 280 by 160 the panel is 269 wide and 95 high with buttons, or 145 high without, as the
  // button row takes 50.
  d.panel = ui::Rect(5.5, 5.5, W - 11, H - 15 - (buttons_.empty() ? 50 : 0));
  d.fill = kPanelGrey;
  d.gradientFrom = {W / 2, 0};
  d.gradientTo = {W / 2, H};
  const auto theme = themeOfStyle(style_);
  // A colour that was set comes first, then the theme's, then grey.
  const ui::Color top = topColor.value_or(theme ? theme->top : kPanelGrey);
  // A missing middle or bottom colour falls back to the top one, so setting just the top gives a
  // flat fill.
  d.stops = {{0, top}, {0.57, middleColor.value_or(top)}, {1, bottomColor.value_or(top)}};
  d.glossCircleCentre = {W / 2, -1065};
  // Animation 2 gives a thicker, black and dashed outline; otherwise the outline is 2 wide in the
  // font colour, or grey when none is set.
  d.strokeWidth = animation_ == 2 ? 4 : 2;
  d.stroke = animation_ == 2 ? ui::Color::black() : fontColor.value_or(kPanelGrey);
  d.stripes = animation_ == 1;
  d.dashedOutline = animation_ == 2;
  return d;
}

void GRAlertView::show() {
  UI_ASSERT_MAIN_THREAD();
  auto* window = ui::Application::shared().keyWindow();
  // Without a key window the alert is not shown, and the delegate is not told.
  if (!window) return;
  auto b = window->bounds();
  // In a window of 320 by 480 the alert sits at 20, 160.
  setFrame(ui::Rect((b.width() - 280) / 2, (b.height() - 160) / 2, 280, 160));
  window->addSubview(self());
  // Laid out at once, so the style is already applied when show returns.
  layoutIfNeeded();
}

// The single way an alert is answered: buttons pass their position, and CheckLastAlertView passes
// kDismissed. The shared slot is not touched here, so an answered shared alert stays in it until
// it is released or replaced.
void GRAlertView::pressButton(int index) {
  // The superview may hold the last reference, and the delegate still needs the alert after it is
  // removed.
  auto keep = std::static_pointer_cast<GRAlertView>(self());
  if (stripeTimer_) stripeTimer_->cancel();
  stripeTimer_.reset();
  // Removed before the delegate runs, so the delegate can show another alert without this one in
  // the window.
  removeFromSuperview();
  if (delegate_) delegate_(*this, index);
}

std::vector<std::string> GRAlertView::stateWords() const {
  // Only styles that have a theme are reported; others give no words.
  if (style_ >= 1 && style_ <= 4) return {"style " + std::to_string(style_)};
  return {};
}

// ---- ForbiddenView

ForbiddenView::ForbiddenView(ui::Rect frame) : ui::View(frame) { setBackgroundColor(ui::Color::clear()); }

// Gives the square that holds the sign, centred across the frame and 7 points from its top. A
// frame of 100 by 200 gives side 100 at x 0, and one of 200 by 100 gives side 85 at x 57.5. A
// square frame is treated like a wide one, so its side is the height less 15.
ui::Rect ForbiddenView::getDiameterAndPosition(ui::Rect frame) {
  const double d = frame.height() > frame.width() ? frame.width() : frame.height() - 15;
  return ui::Rect((frame.width() - d) / 2, 7, d, d);
}

ForbiddenView::Drawing ForbiddenView::drawRect() const {
  // Worked out from the current frame on each call, so the sign follows a resize; stateWords does
  // the same and reports the same size.
  const ui::Rect sq = getDiameterAndPosition(frame());
  ZLOGD("ForbiddenView") << "sign at " << sq.x() << "," << sq.y() << " side " << sq.width();
  constexpr double kIn = 6.59;
  // The bar runs from the upper left to the lower right, with both ends moved in by a fixed amount
  // that does not grow with the sign. For side 85 at 57.5, 7 it goes from 64.09, 13.59 to 135.91,
  // 85.41.
  return {sq, {sq.x() + kIn, sq.y() + kIn}, {sq.maxX() - kIn, sq.maxY() - kIn}, 5, ui::Color::rgb(0.91, 0.231, 0.204)};
}

std::vector<std::string> ForbiddenView::stateWords() const {
  const ui::Rect sq = getDiameterAndPosition(frame());
  char buf[64];
  // The sizes are rounded to whole points, so a frame of 200 by 100 reads "no-entry sign 85x85".
  // The buffer size bounds the write, and a longer text would be cut.
  std::snprintf(buf, sizeof buf, "no-entry sign %.0fx%.0f", sq.width(), sq.height());
  return {buf};
}
