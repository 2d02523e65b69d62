// The tablet's register entry.
#include "account/register_entry.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>

#include "account/forget_password_board.h"
#include "account/placeholders.h"
#include "account/profile_board.h"
#include "account/register_board.h"
#include "account/xd_login_view_controller.h"
#include "http/http_tool.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {
// Runs the tablet's start board. The login form is checked locally and posted after a short delay;
// an accepted reply stores the account in the preferences and launches the user page. Button taps
// take two routes: login and forgotten password send signals that are picked up in handleSignal,
// while sign-up and Facebook play a flip and then push a board. Google sign-in is handed to a flow
// object that reports back through callbacks. The delayed, network and sign-in callbacks hold a
// copy of alive_ and test it before they touch the board, because they can fire after it is gone.
constexpr const char* kTag = "RegisterEntry";
constexpr const char* kOrientationChanged = "UIDeviceOrientationDidChangeNotification";
using namespace std::chrono_literals;

// Joins the three parts with dots, so "BUTTON_TOUCHED" gives
// "signal.RegisterEntry.BUTTON_TOUCHED". The buffer holds 127 characters and the terminator;
// snprintf cuts a longer name short instead of overrunning it.
std::string signalName(const char* name) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s.%s.%s", "signal", "RegisterEntry", name);
  return buf;
}

// Counts UTF-8 characters, not bytes, by skipping continuation bytes (those of the form 10xxxxxx).
// "é" takes two bytes but counts as one, so the length limits of the login treat accented and
// plain letters alike.
size_t characters(const std::string& s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Reads a reply field as text whatever its JSON type: "abc" stays abc, 42 becomes "42", and other
// types, such as true or an array, come back as their JSON text. A missing key and a JSON null
// both give nothing, so a caller can't tell them apart.
std::optional<std::string> member(const nlohmann::json& reply, const char* key) {
  auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return it->dump();
}

}  // namespace

// The name is built on the first call and kept, so the returned reference stays valid and
// handleSignal compares against the same string that the button sends.
const std::string& RegisterEntry::BUTTON_TOUCHED() {
  static const std::string name = signalName("BUTTON_TOUCHED");
  return name;
}

const std::string& RegisterEntry::FORGETPASSWORD_BUTTON_TOUCHED() {
  static const std::string name = signalName("FORGETPASSWORD_BUTTON_TOUCHED");
  return name;
}

RegisterEntry::RegisterEntry() = default;
// Callbacks still waiting hold their own reference to this flag, so it outlives the board. Setting
// it to false here is what makes them return without using the dead pointer.
RegisterEntry::~RegisterEntry() { *alive_ = false; }

void RegisterEntry::viewDidLoad() {
  ui::Board::viewDidLoad();
  buildViews();
}

// Hides the bar at each appearance, not just at load, so it is also gone when the user comes back
// from a pushed board.
void RegisterEntry::viewWillAppear(bool animated) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

void RegisterEntry::orientationChanged() {
  // The observer is registered before the background view is made, hence the null test.
  // Orientations other than landscape leave the picture as it is.
  if (!background_ || !platform::Device::isLandscape(platform::Device::orientation())) return;
  const auto b = platform::Device::bounds();
  // Takes the longer side as the width whichever way the bounds are reported: both 768 x 1024 and
  // 1024 x 768 give W = 1024 and S = 768.
  const double W = std::max(b.width, b.height), S = std::min(b.width, b.height);
  background_->setFrame(ui::Rect(0, 0, W, S));
  background_->setImage(ui::Image("landscape_background", {W, S}));
}

std::shared_ptr<DQUIButton> RegisterEntry::makeButton(const std::string& id, ui::Rect frame) {
  auto b = std::make_shared<DQUIButton>(frame);
  b->setAccessibilityIdentifier(id);
  return b;
}

// Builds the whole view tree once, from viewDidLoad. Positions are fixed numbers around the
// horizontal centre of the longer screen side, so nothing but the background needs new frames
// after a turn. Later subviews lie above earlier ones, which is why the background goes in first.
void RegisterEntry::buildViews() {
  isUsingPad_ = platform::Device::isTablet();
  if (isUsingPad_) {
    auto& center = platform::NotificationCenter::defaultCenter();
    orientationObserver_ = platform::ScopedObserver(
        center, center.addObserver(kOrientationChanged, [this, alive = alive_](const auto&) {
          if (*alive) orientationChanged();
        }));
  }
  setTitle(ui::localizedText("Register"));
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  auto v = view();
  auto b = platform::Device::bounds();
  // The longer side, even if the board loads in portrait. With W = 1024 the 280-point panel and
  // login button start at x = 372.
  const float W = std::max(b.width, b.height);

  background_ = std::make_shared<ui::ImageView>(ui::Image("blankbackground", v->bounds().size));
  v->addSubview(background_);
  logo_ = std::make_shared<ui::ImageView>(ui::Image("zunatalkLogo2.png", {100, 82}));
  logo_->setFrame(ui::Rect((W - 100) / 2, 205, 100, 82));
  v->addSubview(logo_);

  // The height of 91 is two fields of 45 and a dividing line of 1: the user name takes 0 to 45,
  // the line sits at 45 and the password starts at 46. Change these numbers together.
  panel_ = std::make_shared<ui::View>(ui::Rect((W - 280) / 2, 300, 280, 91));
  panel_->setBackgroundColor(ui::Color::white());
  panel_->setCornerRadius(10);
  auto split = std::make_shared<ui::View>(ui::Rect(0, 45, 280, 1));
  split->setBackgroundColor(ui::Color::rgb(0.933, 0.929, 0.933));
  panel_->addSubview(split);
  // Makes one of the two form fields. The board becomes the delegate, so the border changes and
  // the Return key are handled by the textField methods at the end.
  auto field = [this](const std::string& id, ui::Rect frame, const std::string& key) {
    auto f = std::make_shared<DQUITextField>(frame, true);
    f->setAccessibilityIdentifier(id);
    f->setPlaceholder(ui::localizedText(key));
    f->setTextAlignment(ui::TextAlignment::Left);
    f->setBackgroundColor(ui::Color::clear());
    f->setDelegate(this);
    return f;
  };
  username_ = field("username", ui::Rect(10, 0, 270, 45), "Username");
  password_ = field("password", ui::Rect(10, 46, 270, 45), "Password");
  password_->setSecureTextEntry(true);
  panel_->addSubview(username_);
  panel_->addSubview(password_);
  v->addSubview(panel_);

  facebookLogin_ = makeButton("facebookLogin", ui::Rect((W - 180) / 2, 472, 41, 41));
  facebookLogin_->setCornerRadius(4);
  facebookLogin_->setBackgroundColor(ui::Color::rgb255(59, 89, 152));
  facebookLogin_->addSubview(std::make_shared<ui::ImageView>(ui::Image("facebook_small", {41, 41})));
  facebookLogin_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onClink(*facebookLogin_); });
  v->addSubview(facebookLogin_);

  login_ = makeButton("login", ui::Rect((W - 280) / 2, 420, 280, 45));
  login_->setTitle(ui::localizedText("LogIn"));
  login_->setTitleColor(ui::Color::white());
  login_->setCornerRadius(4);
  login_->setBackgroundColor(ui::Color::rgb255(63, 88, 114));
  // Sends a signal instead of calling loginTouched directly; handleSignal maps the name back to
  // the action.
  login_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { sendSignal(BUTTON_TOUCHED()); });
  v->addSubview(login_);

  forgetPassword_ = makeButton("forgetPassword", ui::Rect(W / 2, 520, 130, 45));
  forgetPassword_->setTitle(ui::localizedText("ForgetPassword"));
  forgetPassword_->setTitleColor(ui::Color::black());
  forgetPassword_->setBackgroundColor(ui::Color::clear());
  forgetPassword_->setBorderWidth(0);
  forgetPassword_->addTarget(ui::ControlEvent::TouchUpInside,
                             [this](ui::Control&) { sendSignal(FORGETPASSWORD_BUTTON_TOUCHED()); });
  v->addSubview(forgetPassword_);

  signup_ = makeButton("signup", ui::Rect(W / 2 - 110, 520, 80, 45));
  signup_->setTitle(ui::localizedText("SignUp"));
  signup_->setTitleColor(ui::Color::black());
  signup_->setBackgroundColor(ui::Color::clear());
  signup_->setBorderWidth(0);
  signup_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onClink(*signup_); });
  v->addSubview(signup_);

  // The Google sign-in button: dark, icon only.
  signInButton_ = makeButton("googleLogin", ui::Rect((W - 282) / 2, 470, 55, 55));
  signInButton_->setBackgroundColor(ui::Color::rgb255(66, 133, 244));
  signInButton_->setAccessibilityLabel("Google");
  signInButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { googleSignIn(); });
  v->addSubview(signInButton_);

  const float S = std::min(b.width, b.height);
  // Centred on the longer side: 70 points wide, starting 35 left of the middle. It shows the
  // Google sign-up's progress; the password login uses the overlay instead.
  wait_ = std::make_shared<DQWaitingView>(ui::Rect(W / 2 - 35, S / 2 + 17, 70, 15));
  v->addSubview(wait_);

  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { viewTapped(); });
  // The recognizer covers the entire view. Without this, a tap that closes the keyboard could also
  // take the touch away from the button under it.
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);

  DBManager::sharedService().evdbm_addSupport();
  // Looks up the location only while no "DeviceIP" is stored. The locator is a member so that it
  // lives on after this method returns.
  if (!Preference::readString("DeviceIP")) {
    netLocator_ = std::make_unique<DQNetLocation>();
    netLocator_->getNetLocation();
  }
}

// Signals with other names are ignored here, and the payload is not used.
void RegisterEntry::handleSignal(const std::string& name, const nlohmann::json&) {
  if (name == BUTTON_TOUCHED()) {
    loginTouched();
  } else if (name == FORGETPASSWORD_BUTTON_TOUCHED()) {
    pushToSubBoard("ForgetPasswordBoard");
  }
}

void RegisterEntry::onClink(ui::Button& sender) {
  // Kept as an address for comparison with the two buttons; the delayed task never reads through
  // it.
  ui::Button* which = &sender;
  ui::View::transition(sender, 0.5, ui::ViewTransition::FlipFromBottom);
  // The 500 ms match the 0.5 s flip, so the new board is pushed when the animation has run its
  // course.
  platform::RunLoop::main().postAfter(500ms, [this, which, alive = alive_] {
    if (!*alive) return;
    if (which == signup_.get()) pushToSubBoard("RegisterBoard");
    if (which == facebookLogin_.get()) pushToSubBoard("FacebookBoard");
  });
}

void RegisterEntry::pushToSubBoard(const std::string& className) {
  std::shared_ptr<ui::ViewController> board;
  if (className == "FacebookBoard") {
    board = std::make_shared<FacebookBoard>();
  } else if (className == "ForgetPasswordBoard") {
    board = std::make_shared<ForgetPasswordBoard>();
  } else if (className == "RegisterBoard") {
    board = std::make_shared<RegisterBoard>();
  }
  // An unknown name leaves the pointer empty. Without a navigation controller the board just made
  // is dropped again.
  if (!board) return;
  if (auto* nav = navigationController()) nav->pushViewController(board, true);
}

void RegisterEntry::viewTapped() { view()->endEditing(true); }

// Shows the message in the one shared alert view with a single OK button. The delegate is null, so
// closing the alert triggers nothing in this board.
void RegisterEntry::alert(const std::string& message, int style) {
  GRAlertView::CheckLastAlertView();
  auto a = GRAlertView::SharedAlertView();
  a->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(ui::localizedText("Zuna3S"), message, nullptr,
                                                                    ui::localizedText("OK"), {});
  a->setStyle(style);
  a->show();
}

// Checks the form and starts the login. The user name is sent in lower case; the password is kept
// exactly as typed.
void RegisterEntry::loginTouched() {
  const std::string entry = username_->text();
  std::string lower = entry;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string password = password_->text();
  // Entries too short for a login are ignored without a message.
  if (characters(entry) < 5) return;
  myUsername_ = lower;
  myPassword_ = password;
  // The limits for sending are six characters for the name and four for the password. A name of
  // five passes the test above and is stored, but stops here without a request.
  if (characters(myUsername_) < 6 || characters(myPassword_) < 4) return;
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(nullptr, true,
                                                                                    ui::localizedText("Loading"), "");
  // The request is made from the stored name and password, so typing in the fields during this
  // second doesn't change what is sent.
  platform::RunLoop::main().postAfter(1s, [this, alive = alive_] {
    if (*alive) submit();
  });
}

// Posts the stored login. Any answer body goes to handleLoginReply, which decides by its content;
// a transport error ends here with the no-network alert and no retry.
void RegisterEntry::submit() {
  ++submits_;
  const std::string user = myUsername_, password = myPassword_;
  HttpTool::postParamsSuccessFailure(
      XDLoginViewController::loginUrl(), {{"id", user}, {"password", password}, {"format", "json"}},
      [this, alive = alive_](const std::string& body) {
        if (*alive) handleLoginReply(body);
      },
      [this, alive = alive_](const HttpError& e) {
        if (!*alive) return;
        ProgressOverlay::hideHUDView(nullptr);
        ZLOGW(kTag) << "login error status " << e.status << " curl " << e.curlCode;
        alert(ui::localizedText("NoNetwork"), 1);
      });
}

void RegisterEntry::handleLoginReply(const std::string& body) {
  ProgressOverlay::hideHUDView(nullptr);
  ZLOGI(kTag) << "login reply (" << body.size() << " bytes)";
  // The last argument turns parse exceptions off. A body that isn't JSON gives a discarded value,
  // is_object() is then false, and the code stays empty.
  auto reply = nlohmann::json::parse(body, nullptr, false);
  std::string code;
  if (reply.is_object() && reply.contains("code") && reply["code"].is_string()) code = reply["code"].get<std::string>();
  // A prefix test: rfind with position 0 can match only at the start, so "ok" and "ok,1" pass
  // while "not ok" doesn't.
  if (code.rfind("ok", 0) == 0) {
    Preference::writeBoolWithVal("Registered", true);
    Preference::writeStringWithVal("myUsername", myUsername_);
    Preference::writeStringWithVal("myPassword", myPassword_);  // to the credential store
    Preference::writeStringWithVal("myNickname", member(reply, "nickname"));
    Preference::writeStringWithVal("myEmail", member(reply, "email"));
    auto mood = member(reply, "mood");
    // Besides a real JSON null, which member() already drops, the mood can arrive as the text of a
    // null. In those cases, and when it is empty, nothing is written and the stored mood stays.
    if (mood && !mood->empty() && *mood != "<null>" && *mood != "null" && *mood != "(null)")
      Preference::writeStringWithVal("myMood", mood);
    Preference::writeStringWithVal("mySipAddress", member(reply, "sipip"));
    Preference::writeStringWithVal("myIDX", member(reply, "idx"));
    // Launching the user page replaces the window's root, which can release the last other
    // reference to this board. This one keeps it alive until the method returns.
    auto keep = shared_from_this();
    DQService::sharedService().callInitializationThread();
    XDLoginViewController::launchUserPage();
    return;
  }
  // Only this code gets its own message. Whatever else isn't "ok", including an empty code from an
  // unreadable body, ends in the password message.
  if (code.rfind("nonmember", 0) == 0) {
    ZLOGI(kTag) << "request1 (" << body.size() << " bytes)";
    alert(ui::localizedText("NonMember"), 3);
  } else {
    ZLOGI(kTag) << "request2 (" << body.size() << " bytes)";
    alert(ui::localizedText("PasswordError"), 3);
  }
}

// Creates the flow at first use and returns the same one afterwards. The screen callbacks are its
// way back to the board: they stop the indicator, show alerts, take over the account fields and
// finish the sign-up.
GoogleSignUpFlow& RegisterEntry::googleFlow() {
  if (!google_) {
    GoogleSignUpFlow::Screen screen;
    screen.alert = [this, alive = alive_](const std::string& message) {
      if (!*alive) return;
      wait_->stopAnimating();
      alert(message, 1);
    };
    screen.finish = [this, alive = alive_] {
      if (*alive) finishRegistering();
    };
    screen.stopped = [this, alive = alive_] {
      if (*alive) wait_->stopAnimating();
    };
    screen.fields = [this, alive = alive_](const std::string& u, const std::string& p, const std::string& e) {
      if (!*alive) return;
      myUsername_ = u;
      myPassword_ = p;
      myEmail_ = e;
    };
    google_ = std::make_unique<GoogleSignUpFlow>(std::move(screen));
  }
  return *google_;
}

void RegisterEntry::googleSignIn() {
  GoogleSignIn::shared()->signIn([this, alive = alive_](const std::optional<GoogleUser>& user,
                                                        const std::optional<std::string>& error) {
    if (!*alive) return;
    // Must come before didSignIn, since the flow's callbacks or the check below may stop the
    // indicator again; started afterwards, it could run on with no request pending.
    if (user && !error) wait_->startAnimating();
    googleFlow().didSignIn(user, error);
    // Nothing was sent (no secret, a bad id): the indicator stops.
    if (googleFlow().steps() == googleFlow().answered()) wait_->stopAnimating();
  });
}

// Only starts the indicator and hands over; it is stopped later by the flow's alert, stopped or
// finish callback.
void RegisterEntry::startRegistering() {
  wait_->startAnimating();
  googleFlow().startRegistering();
}

void RegisterEntry::finishRegistering() {
  // Popping the board and replacing the root both drop references to it, and the method still has
  // work to do after the pop.
  auto keep = shared_from_this();
  wait_->stopAnimating();
  Preference::writeBoolWithVal("Registered", true);
  if (auto* nav = navigationController()) nav->popViewController(true);
  if (auto* window = ui::Application::shared().keyWindow()) {
    // Makes the profile board the first of a new stack and the window's root, so there is no way
    // back to the sign-up screens.
    window->setRootViewController(
        std::make_shared<ui::BoardStackGroup>(ui::BoardStack::stackWithFirstBoard(std::make_shared<ProfileBoard>())));
    window->makeKeyAndVisible();
  }
}

// The thicker border marks the field being edited; textFieldDidEndEditing sets it back to 0.5.
// Returning true lets the editing begin.
bool RegisterEntry::textFieldShouldBeginEditing(ui::TextField& f) {
  f.setBorderWidth(1.5);
  return true;
}

void RegisterEntry::textFieldDidEndEditing(ui::TextField& f) { f.setBorderWidth(0.5); }

// Gives up the focus on both fields, so it doesn't matter which one Return was pressed in. It
// closes the keyboard but doesn't start the login.
bool RegisterEntry::textFieldShouldReturn(ui::TextField&) {
  username_->resignFirstResponder();
  password_->resignFirstResponder();
  return true;
}
