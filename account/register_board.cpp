// The tablet sign-up board.
#include "account/register_board.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "account/profile_board.h"
#include "account/sign_up_exchange.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/ns_strings.h"

namespace {
// Runs the tablet sign-up: it shows the form, checks the entries and registers the account in two
// requests. A tap on Register passes through handleSignal to registerTouched, then after a pause
// to the preregister request; only its acceptance leads, after a second pause, to the register
// request. Success stores the account data and replaces the window's root with the profile board.
// The my... members carry the checked entries through these steps, and delayed callbacks test
// alive_ before they use the board.
constexpr const char* kTag = "RegisterBoard";
constexpr auto kFirstStepDelay = std::chrono::seconds(1);
constexpr auto kSecondStepDelay = std::chrono::milliseconds(1500);
constexpr const char* kOrientationChanged = "UIDeviceOrientationDidChangeNotification";
// Status and navigation bars above the form.
constexpr double kBars = 64;
constexpr double kKeyboardLift = 80;

// Characters a user name may not hold.
constexpr std::string_view kUsernameForbidden = "!~`@#$%^&*-+();:={}[],.<>?\\/\"' ";
// Characters a password may not hold.
constexpr std::string_view kPasswordForbidden = "`;=?\\/\"'";

// The search goes byte by byte, which is sound for these ASCII sets: the bytes of a multi-byte
// UTF-8 character are all 0x80 or higher and cannot match.
bool containsAny(const std::string& s, std::string_view set) { return s.find_first_of(set) != std::string::npos; }

// The tab and the Unicode space separators, in UTF-8.
bool hasWhitespace(const std::string& s) {
  static const char* const kSpaces[] = {"\t", " ", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                                        "\u202F", "\u205F", "\u3000"};
  // Most of these separators take several bytes, so each is searched for as a whole string and not
  // as a set of bytes.
  for (const char* sp : kSpaces)
    if (s.find(sp) != std::string::npos) return true;
  return false;
}

// A character outside ASCII takes more bytes in UTF-8 than units in UTF-16: "é" is 2 bytes and 1
// unit, so the counts differ.
bool nonAscii(const std::string& s) { return nsstr::utf16Length(s) != s.size(); }

// Only the first character decides, so "1anna2" counts as a number. The empty test comes first
// because s[0] is read after it.
bool phoneLike(const std::string& s) { return !s.empty() && (s[0] == '+' || (s[0] >= '0' && s[0] <= '9')); }
}  // namespace

RegisterBoard::RegisterBoard() : regionDelegate_(std::make_shared<RegionForwarder<RegisterBoard>>(this)) {}

RegisterBoard::~RegisterBoard() {
  *alive_ = false;
  // The region picker may share ownership of the forwarder and outlive the board, so the link back
  // is cut here. The cast relies on the constructor having put this very type into
  // regionDelegate_.
  static_cast<RegionForwarder<RegisterBoard>*>(regionDelegate_.get())->forget();
}

const std::string& RegisterBoard::REGISTER_BTN() {
  static const std::string name = [] {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s.%s.%s", "signal", "RegisterBoard", "REGISTER_BTN");
    return std::string(buf);
  }();
  return name;
}

// Returns the text key of one failure, or nothing when the form passes. Later checks overwrite
// earlier ones, so an e-mail error hides a password error, which hides a user name error: "bob",
// "abc" and "x" together give "EmailError".
std::optional<std::string> RegisterBoard::checkForm(const std::string& username, const std::string& password,
                                                    const std::string& email) {
  std::optional<std::string> failure;
  if (containsAny(username, kUsernameForbidden)) failure = "UsernameError";
  if (hasWhitespace(username)) {
    ZLOGI(kTag) << "Prevent account due to white space";
    failure = "UsernameError";
  }
  if (nonAscii(username)) {
    ZLOGI(kTag) << "Prevent account due to language";
    failure = "UsernameError";
  }
  // A tablet takes no telephone number as user name.
  if (nsstr::utf16Length(username) < 6 || phoneLike(username)) failure = "UsernameError";
  if (nsstr::utf16Length(password) < 4 || nonAscii(password) || containsAny(password, kPasswordForbidden))
    failure = "PasswordError";
  if (nsstr::utf16Length(email) < 6 || email.find('@') == std::string::npos) failure = "EmailError";
  return failure;
}

void RegisterBoard::viewDidLoad() {
  ui::Board::viewDidLoad();
  isUsingPad_ = platform::Device::isTablet();
  if (isUsingPad_) {
    auto& center = platform::NotificationCenter::defaultCenter();
    orientationObserver_ = platform::ScopedObserver(
        center, center.addObserver(kOrientationChanged, [this, alive = alive_](const auto&) {
          if (*alive) orientationChanged();
        }));
  }
  setupLayout();
}

void RegisterBoard::setupLayout() {
  setTitle(ui::localizedText("SignUp"));
  auto v = view();
  auto b = platform::Device::bounds();
  // The longer side is the width for centring, whichever way the device is held: on 1024 × 768, W
  // is 1024 and X is 372.
  const double W = std::max(b.width, b.height);
  const double X = (W - 280) / 2;
  background_ = std::make_shared<ui::ImageView>(ui::Image("blankbackground", v->bounds().size));
  background_->setFrame(ui::Rect(0, 0, b.width, b.height));
  v->addSubview(background_);

  desc_ = std::make_shared<ui::Label>();
  desc_->setText(ui::localizedText("RegisterDesc"));
  desc_->setFont(ui::Font::boldSystemFont(20));
  desc_->setTextColor(ui::Color::rgb255(63, 88, 114));
  desc_->setTextAlignment(ui::TextAlignment::Center);
  desc_->setNumberOfLines(2);
  v->addSubview(desc_);

  auto regionView = std::make_shared<ui::View>(ui::Rect(X, 239 + kBars, 280, 30));
  auto regionLabel = std::make_shared<ui::Label>(ui::Rect(0, 0, 140, 30));
  regionLabel->setText(ui::localizedText("countries"));
  regionLabel->setTextAlignment(ui::TextAlignment::Center);
  regionView->addSubview(regionLabel);
  regionButton_ = std::make_shared<ui::Button>(ui::Rect(140, 0, 140, 30));
  regionButton_->setAccessibilityIdentifier("regionButton");
  regionButton_->setBackgroundColor(ui::Color::white());
  regionButton_->setTitle(ui::localizedText("China"));
  regionButton_->titleLabel().setFont(ui::Font::systemFont(12));
  regionButton_->setTitleColor(ui::Color::black());
  regionButton_->setCornerRadius(5);
  regionButton_->setBorderWidth(0.5);
  regionButton_->setBorderColor(ui::Color::white());
  regionButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { changeRegion(); });
  regionView->addSubview(regionButton_);
  v->addSubview(regionView);

  auto panel = std::make_shared<ui::View>();
  placeHoldView_ = panel;
  panel->setBackgroundColor(ui::Color::white());
  panel->setCornerRadius(10);
  // The lines fill the 1-point gaps between three 45-point fields, which start at 0, 46 and 92.
  // The last one ends at 137, the panel height that layoutFrames sets.
  for (double y : {45.0, 91.0}) {
    auto line = std::make_shared<ui::View>(ui::Rect(0, y, 280, 1));
    line->setBackgroundColor(ui::Color::rgb(0.933, 0.929, 0.933));
    panel->addSubview(line);
  }
  // The lambda captures by reference, so it may run only inside this method, while panel is in
  // scope. The board becomes the delegate of all three fields, and their border and lift are
  // handled together.
  auto field = [&](const char* id, double y, const char* placeholderKey, bool secure) {
    auto f = std::make_shared<DQUITextField>(ui::Rect(10, y, 270, 45), isUsingPad_);
    f->setAccessibilityIdentifier(id);
    f->setPlaceholder(ui::localizedText(placeholderKey));
    f->setTextAlignment(ui::TextAlignment::Left);
    f->setCornerRadius(10);
    f->setBorderColor(ui::Color::clear());
    f->setBackgroundColor(ui::Color::white());
    f->setSecureTextEntry(secure);
    f->setDelegate(this);
    panel->addSubview(f);
    return f;
  };
  username_ = field("username", 0, "Username", false);
  password_ = field("password", 46, "Password", true);
  email_ = field("email", 92, "Email", false);
  v->addSubview(panel);

  // The buttons start with empty frames and receive their place from layoutFrames.
  auto button = [&](const char* id, const char* titleKey) {
    auto btn = std::make_shared<DQUIButton>(ui::Rect());
    btn->setAccessibilityIdentifier(id);
    btn->setTitle(ui::localizedText(titleKey));
    btn->setTitleColor(ui::Color::white());
    btn->setBackgroundColor(ui::Color::rgb255(63, 88, 114));
    v->addSubview(btn);
    return btn;
  };
  done_ = button("register", "Register");
  done_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { sendSignal(REGISTER_BTN()); });
  cancel_ = button("cancel", "Cancel");
  // Cancel acts directly, while Register goes through a signal and handleSignal.
  cancel_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { navBackBt(); });
  wait_ = std::make_shared<DQWaitingView>(ui::Rect((W - 70) / 2, 485 + kBars, 70, 15));
  v->addSubview(wait_);
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { viewTapped(); });
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
  // This must follow the creation of the background, description, panel, buttons and waiting view,
  // whose pointers layoutFrames uses without a null test.
  layoutFrames(W, std::min(b.width, b.height), platform::Device::isLandscape(platform::Device::orientation()));
}

// Outside landscape the background keeps its image and frame, while the other views are placed
// either way. The region row is not among them: it keeps the frame from setupLayout. With the bar
// offset of 64, Register covers 614 to 659 and Cancel starts at 664.
void RegisterBoard::layoutFrames(double W, double S, bool landscape) {
  if (landscape) {
    background_->setFrame(ui::Rect(0, 0, W, S));
    background_->setImage(ui::Image("landscape_background", {W, S}));
  }
  desc_->setFrame(ui::Rect((W - 450) / 2, 75 + kBars, 450, 90));
  placeHoldView_->setFrame(ui::Rect((W - 280) / 2, 270 + kBars, 280, 137));
  done_->setFrame(ui::Rect((W - 280) / 2, 550 + kBars, 280, 45));
  cancel_->setFrame(ui::Rect((W - 280) / 2, 600 + kBars, 280, 45));
  wait_->setFrame(ui::Rect((W - 70) / 2, 485 + kBars, 70, 15));
}

void RegisterBoard::orientationChanged() {
  if (!platform::Device::isLandscape(platform::Device::orientation())) return;
  const auto b = platform::Device::bounds();
  layoutFrames(std::max(b.width, b.height), std::min(b.width, b.height), true);
}

void RegisterBoard::moveView(bool up) {
  // The form is lifted for the keyboard in landscape only; in other orientations the call leaves
  // the view where it is.
  if (!platform::Device::isLandscape(platform::Device::orientation())) return;
  auto v = view();
  // Zero marks positions not recorded yet. The first call takes the resting centre, say 384, and
  // gets 304 as the raised one; later calls reuse both, so repeated lifts do not add up.
  if (viewNormal_y == 0) {
    viewNormal_y = static_cast<int32_t>(v->center().y);
    viewUp_y = viewNormal_y - static_cast<int32_t>(kKeyboardLift);
  }
  const double y = up ? viewUp_y : viewNormal_y;
  // The animation holds the view and the target by value, so it does not depend on the board's
  // members.
  ui::View::animate(0.3, [v, y] { v->setCenter({v->center().x, y}); });
}

void RegisterBoard::view_Up() { moveView(true); }
void RegisterBoard::view_Down() { moveView(false); }

void RegisterBoard::resetUI() {
  username_->resignFirstResponder();
  password_->resignFirstResponder();
  email_->resignFirstResponder();
}

void RegisterBoard::viewTapped() {
  // Only the field being edited gives up the keyboard, but the view is lowered in any case.
  for (auto* f : {username_.get(), password_.get(), email_.get()})
    if (f->isEditing()) f->resignFirstResponder();
  view_Down();
}

void RegisterBoard::flip(ui::View& v) { ui::View::transition(v, 0.5, ui::ViewTransition::FlipFromBottom); }

void RegisterBoard::viewWillDisappear(bool animated) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

void RegisterBoard::handleSignal(const std::string& name, const nlohmann::json&) {
  if (name == REGISTER_BTN()) registerTouched();
}

void RegisterBoard::alert(const std::string& message, const char* buttonKey, int style) {
  // The shared alert is filled anew for each message. The null delegate means that closing it
  // calls nothing on this board.
  GRAlertView::CheckLastAlertView();
  auto a = GRAlertView::SharedAlertView();
  a->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(ui::localizedText("Zuna3S"), message, nullptr,
                                                                    ui::localizedText(buttonKey), {});
  a->setStyle(style);
  a->show();
}

void RegisterBoard::registerTouched() {
  // The flip comes before the check, so the tap gets a visible answer even when the form is
  // refused.
  flip(*done_);
  myUsername_ = username_->text();
  // The name is lower-cased before it is checked, sent and stored: "Anna_B" becomes "anna_b". The
  // cast to unsigned char is needed because tolower is undefined for negative values, which bytes
  // above 127 can be where char is signed.
  for (auto& c : myUsername_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  myPassword_ = password_->text();
  myEmail_ = email_->text();
  if (auto failure = checkForm(myUsername_, myPassword_, myEmail_)) {
    alert(ui::localizedText(*failure), "Done", 1);
    return;
  }
  ZLOGI(kTag) << "username " << myUsername_;
  sureToRegister();
}

// The disabled button prevents a second sign-up during the wait; a refusal or a network error
// enables it again. Leaving the board does not stop the timer, but its callback then finds the
// flag cleared.
void RegisterBoard::sureToRegister() {
  wait_->startAnimating();
  done_->setEnabled(false);
  platform::RunLoop::main().postAfter(kFirstStepDelay, [this, alive = alive_] {
    if (*alive) startRegistering();
  });
}

void RegisterBoard::startRegistering() {
  done_->setEnabled(false);
  // The form is filled from the values saved at the tap, so edits made in the fields during the
  // wait are not sent.
  SignUpForm form{myUsername_, myPassword_, myEmail_, "0"};
  ++steps_;
  SignUpExchange::sendPreregister(form, [this, alive = alive_](const SignUpStepResult& r) {
    if (*alive) onPreregister(r);
  });
}

void RegisterBoard::onPreregister(const SignUpStepResult& r) {
  ++answered_;
  switch (r.kind) {
    case SignUpStepResult::Kind::Accepted:
      done_->setEnabled(false);
      // The flag is tested before the members are read, and a fresh copy goes to the reply
      // handler, since the board may close during the pause or during the request.
      platform::RunLoop::main().postAfter(kSecondStepDelay, [this, alive = alive_] {
        if (!*alive) return;
        ++steps_;
        SignUpExchange::sendRegister(SignUpForm{myUsername_, myPassword_, myEmail_, "0"},
                                     [this, alive = alive_](const SignUpStepResult& r2) {
                                       if (*alive) onRegister(r2);
                                     });
      });
      return;
    // A refusal shows the message that came with the result. A network failure shows a fixed text
    // instead and writes the detail to the log.
    case SignUpStepResult::Kind::Refused:
      wait_->stopAnimating();
      done_->setEnabled(true);
      alert(r.message, "OK", 3);
      return;
    case SignUpStepResult::Kind::NoNetwork:
      ZLOGW(kTag) << "preregitser error:" << r.message;
      wait_->stopAnimating();
      alert(ui::localizedText("NoNetwork"), "OK", 1);
      done_->setEnabled(true);
      return;
    case SignUpStepResult::Kind::Unrecognised:
      return;  // still waiting; Cancel leaves
  }
}

void RegisterBoard::onRegister(const SignUpStepResult& r) {
  // Together with steps_, which rises as each request is sent, this count tells whether a reply is
  // still due.
  ++answered_;
  if (r.kind == SignUpStepResult::Kind::NoNetwork) {
    ZLOGW(kTag) << "register error:" << r.message;
    wait_->stopAnimating();
    alert(ui::localizedText("NoNetwork"), "OK", 1);
    done_->setEnabled(true);
    return;
  }
  wait_->stopAnimating();
  if (r.kind == SignUpStepResult::Kind::Accepted) {
    finishRegistering();
  } else if (r.kind == SignUpStepResult::Kind::Refused) {
    done_->setEnabled(true);
    alert(r.message, "OK", 3);
  }
}

void RegisterBoard::finishRegistering() {
  // The pop and the new root below may release the last other owners of the board, so this
  // reference keeps it alive until the method returns.
  auto keep = shared_from_this();
  // The user index the reply may carry is not stored here: the login brings it.
  Preference::writeBoolWithVal("Registered", true);
  Preference::writeStringWithVal("myUsername", myUsername_);
  Preference::writeStringWithVal("myPassword", myPassword_);  // to the credential store
  Preference::writeStringWithVal("myEmail", myEmail_);
  Preference::writeBoolWithVal("FirstTimeRegistered", true);
  if (auto* nav = navigationController()) nav->popViewController(true);
  // Without a key window the account data stays stored and the profile board is not opened.
  // Otherwise the whole root is replaced, so the new stack holds no way back to the form.
  if (auto* window = ui::Application::shared().keyWindow()) {
    window->setRootViewController(
        std::make_shared<ui::BoardStackGroup>(ui::BoardStack::stackWithFirstBoard(std::make_shared<ProfileBoard>())));
    window->makeKeyAndVisible();
  }
}

// The picker gets its own navigation controller because it is presented over the board and not
// pushed onto its stack. It holds the forwarder as delegate, which spares it a direct pointer to
// the board.
void RegisterBoard::changeRegion() {
  auto picker = std::make_shared<XDRegionViewController>();
  picker->setDelegate(regionDelegate_);
  present(std::make_shared<ui::NavigationController>(picker), true);
}

void RegisterBoard::changeTheRegion(const RegionEntry& entry) {
  // An empty entry must stop here because entry[0] is read below. The choice changes the button's
  // title and nothing else.
  if (entry.empty()) return;
  ZLOGI(kTag) << entry[0];
  regionButton_->setTitle(entry[0]);
}

void RegisterBoard::navBackBt() {
  if (auto* nav = navigationController()) nav->popViewController(true);
}

bool RegisterBoard::textFieldShouldBeginEditing(ui::TextField& f) {
  // Moving to another field calls this again while the view is already up; it stays in place
  // because the raised position is absolute.
  view_Up();
  f.setBorderWidth(1.5);
  return true;
}
void RegisterBoard::textFieldDidEndEditing(ui::TextField& f) { f.setBorderWidth(0.5); }
// Return closes the keyboard from whichever field has it; it neither moves to the next field nor
// submits the form.
bool RegisterBoard::textFieldShouldReturn(ui::TextField&) {
  resetUI();
  view_Down();
  return true;
}
