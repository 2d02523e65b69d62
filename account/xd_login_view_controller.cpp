// The login screen and the JSON login exchange.
#include "account/xd_login_view_controller.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "account/placeholders.h"
#include "settings/navigation_controller.h"
#include "ui/application.h"
#include "ui/window.h"
#include "http/http_tool.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"

namespace {

constexpr const char* kTag = "login";

// The static is created on first use and handed out by reference, so setLaunchUserPage writes the
// same object that launchUserPage and handleLoginReply later read. It is shared by all screens and
// starts empty, hence the test before each call.
std::function<void()>& launchHook() {
  static std::function<void()> hook;
  return hook;
}

std::string lower(std::string s) {
  // Bytes go through unsigned char because std::tolower is undefined for negative values, which a
  // plain char of a UTF-8 sequence can have. The text is changed byte by byte, so "Anna" becomes
  // "anna" and the length in bytes stays the same.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Characters (code points) of a UTF-8 text.
size_t characters(const std::string& s) {
  // Counts the bytes that are not continuation bytes (binary 10xxxxxx), which gives one per code
  // point: "é" is C3 A9 and counts 1, a Chinese character of three bytes also counts 1.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A reply member as setting text: absent or null removes the setting.
std::optional<std::string> member(const nlohmann::json& reply, const char* key) {
  // Numbers become whole-number text, so 42 gives "42" and 12.7 gives "12" (the fraction is cut,
  // not rounded). Booleans, arrays and objects are kept as their JSON text, for example "true".
  auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  if (it->is_number()) return std::to_string(static_cast<int64_t>(it->get<double>()));
  return it->dump();
}

}  // namespace

XDLoginViewController::XDLoginViewController() = default;
// Delayed tasks and network callbacks hold their own copy of the alive_ pointer. Setting the
// shared flag to false here lets them see that |this| is gone and return before touching a member;
// every new asynchronous callback must capture and test it too.
XDLoginViewController::~XDLoginViewController() { *alive_ = false; }

// A later call replaces the earlier hook, and an empty function switches it off.
void XDLoginViewController::setLaunchUserPage(std::function<void()> launch) { launchHook() = std::move(launch); }
void XDLoginViewController::launchUserPage() {
  if (auto& launch = launchHook()) launch();
}

std::string XDLoginViewController::loginUrl() { return DQService::secretApiUrl("login_zuna_json.php"); }

void XDLoginViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setupUI();
  setupData();
}

std::shared_ptr<ui::Button> XDLoginViewController::makeButton(const std::string& id, ui::Rect frame) {
  auto b = std::make_shared<ui::Button>(frame);
  b->setAccessibilityIdentifier(id);
  // The action refers to this screen directly. Every button made here ends in onClink, which tells
  // them apart by address, so a new button also needs its own branch there.
  b->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control& c) {
    if (auto* button = dynamic_cast<ui::Button*>(&c)) onClink(*button);
  });
  return b;
}

void XDLoginViewController::setupUI() {
  setTitle(ui::localizedText("LogIn"));
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  auto v = view();
  const double W = v->bounds().width(), H = v->bounds().height();
  // Added first so that it lies behind everything that follows.
  v->addSubview(std::make_shared<ui::ImageView>(ui::Image("blankbackground", {W, H})));
  auto logo = std::make_shared<ui::ImageView>(ui::Image("zunatalkLogo2.png", {100, 100}));
  logo->setFrame(ui::Rect((W - 100) / 2, 70, 100, 100));
  v->addSubview(logo);

  auto panel = std::make_shared<ui::View>(ui::Rect((W - 280) / 2, 200, 280, 91));
  panel->setBackgroundColor(ui::Color::white());
  panel->setCornerRadius(10);
  auto split = std::make_shared<ui::View>(ui::Rect(0, 45, 280, 1));
  split->setBackgroundColor(ui::Color::rgb(0.933, 0.929, 0.933));
  panel->addSubview(split);
  auto field = [this](const std::string& id, ui::Rect frame, const std::string& placeholderKey) {
    auto f = std::make_shared<ui::TextField>(frame);
    f->setAccessibilityIdentifier(id);
    f->setPlaceholder(ui::localizedText(placeholderKey));
    f->setAutocorrectionType(ui::AutocorrectionType::No);
    f->setAutocapitalizationType(ui::AutocapitalizationType::None);
    f->setBackgroundColor(ui::Color::clear());
    f->setTextColor(ui::Color::rgb(0.3, 0.5, 0.8));
    // Both fields report to this screen, so either one raises the form when editing starts and
    // lowers it on Return.
    f->setDelegate(this);
    return f;
  };
  username_ = field("username", ui::Rect(10, 0, 270, 45), "UsernamePhone");
  password_ = field("password", ui::Rect(10, 46, 270, 45), "Password");
  password_->setSecureTextEntry(true);
  panel->addSubview(username_);
  panel->addSubview(password_);
  v->addSubview(panel);

  facebookLogin_ = makeButton("facebookLogin", ui::Rect((W - 180) / 2, 364, 41, 41));
  facebookLogin_->setCornerRadius(4);
  facebookLogin_->setBackgroundColor(ui::Color::rgb255(59, 89, 152));
  facebookLogin_->setBorderWidth(0.5);
  facebookLogin_->setBorderColor(ui::Color::rgb(0.3, 0.5, 0.8, 0.5));
  facebookLogin_->addSubview(std::make_shared<ui::ImageView>(ui::Image("facebook_small", {41, 41})));
  v->addSubview(facebookLogin_);

  // The Google sign-in button: dark, icon only.
  googleLogin_ = makeButton("googleLogin", ui::Rect((W - 180) / 2 + 139, 364, 41, 41));
  googleLogin_->setCornerRadius(4);
  googleLogin_->setBackgroundColor(ui::Color::rgb255(66, 133, 244));
  googleLogin_->setAccessibilityLabel("Google");
  v->addSubview(googleLogin_);

  // 311 leaves 20 points below the panel, which ends at 200 + 91 = 291.
  login_ = makeButton("login", ui::Rect((W - 280) / 2, 311, 280, 45));
  login_->setTitle(ui::localizedText("LogIn"));
  login_->setCornerRadius(4);
  login_->setBackgroundColor(ui::Color::rgb255(63, 88, 114));
  login_->setShowsTouchWhenHighlighted(true);
  v->addSubview(login_);

  signup_ = makeButton("signup", ui::Rect(W / 2 - 110, H - 55, 80, 45));
  signup_->setTitle(ui::localizedText("SignUp"));
  signup_->setTitleColor(ui::Color::black());
  signup_->setBackgroundColor(ui::Color::clear());
  signup_->setShowsTouchWhenHighlighted(true);
  v->addSubview(signup_);

  forgetPassword_ = makeButton("forgetPassword", ui::Rect(W / 2, H - 55, 130, 45));
  forgetPassword_->setTitle(ui::localizedText("ForgetPassword"));
  forgetPassword_->setTitleColor(ui::Color::black());
  forgetPassword_->setBackgroundColor(ui::Color::clear());
  v->addSubview(forgetPassword_);

  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { viewTapped(); });
  // Without this the recognizer would swallow the touches, and a tap on a button or field would
  // close the keyboard but not reach its target.
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
}

void XDLoginViewController::setupData() { DBManager::sharedService().evdbm_addSupport(); }

void XDLoginViewController::onClink(ui::Button& sender) {
  // The flip from the bottom takes 0.5 s; the action follows when it completes.
  ui::Button* which = &sender;
  // Handled before the delayed task is posted, so this branch runs at once.
  if (which == googleLogin_.get()) {
    // The library's own button: no flip.
    googleSignIn();
    return;
  }
  // |which| is only compared with the screen's own buttons, never dereferenced after the delay.
  // The navigation controller is looked up when the task runs, not when the tap happens; if there
  // is none, the three page branches do nothing, while login still works.
  platform::RunLoop::main().postAfter(std::chrono::milliseconds(500), [this, which, alive = alive_] {
    if (!*alive) return;
    auto* nav = navigationController();
    if (which == login_.get()) {
      ZLOGI(kTag) << "login tapped";
      loginAction();
    } else if (which == facebookLogin_.get()) {
      ZLOGI(kTag) << "facebook tapped";
      if (nav) nav->pushViewController(std::make_shared<FacebookBoard>(), true);
    } else if (which == signup_.get()) {
      ZLOGI(kTag) << "sign-up tapped";
      if (nav) nav->pushViewController(std::make_shared<XDRegisterViewController>(), true);
    } else if (which == forgetPassword_.get()) {
      ZLOGI(kTag) << "forget password tapped";
      if (nav) nav->pushViewController(std::make_shared<XDForgetPasswordViewController>(), true);
    }
  });
}

// Builds the flow on first use and returns the same one afterwards, so the sign-in result and
// startRegistering work on one state. The screen owns the flow and reaches it through three
// callbacks: alert, finish and fields.
GoogleSignUpFlow& XDLoginViewController::googleFlow() {
  if (!google_) {
    GoogleSignUpFlow::Screen screen;
    screen.alert = [this, alive = alive_](const std::string& message) {
      if (!*alive) return;
      // |message| is shown as it comes, unlike in showAlert, which takes a key and looks up the
      // text.
      auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
          ui::localizedText("Zuna3S"), message, 1, ui::localizedText("OK"));
      lastAlert_ = alert;
      present(alert, true);
    };
    screen.finish = [this, alive = alive_] {
      if (*alive) finishRegistering();
    };
    // Copies the account's name, password and e-mail into the screen's members, where the
    // accessors read them.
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

void XDLoginViewController::googleSignIn() {
  ZLOGI(kTag) << "google tapped";
  // The result arrives in a callback, perhaps after the screen is gone, so the flag is tested
  // before googleFlow touches any member. Both the user and the error are optional and are passed
  // on unchanged for the flow to judge.
  GoogleSignIn::shared()->signIn([this, alive = alive_](const std::optional<GoogleUser>& user,
                                                        const std::optional<std::string>& error) {
    if (*alive) googleFlow().didSignIn(user, error);
  });
}

void XDLoginViewController::startRegistering() { googleFlow().startRegistering(); }

void XDLoginViewController::finishRegistering() {
  // Replacing the root releases this screen: it stays alive until the call returns.
  auto keep = shared_from_this();
  Preference::writeBoolWithVal("Registered", true);
  // Without a key window only the Registered setting is written and no page changes.
  if (auto* window = ui::Application::shared().keyWindow()) {
    window->setRootViewController(std::make_shared<OrientationRespectfulNavigationController>(std::make_shared<ProfileBoard>()));
    window->makeKeyAndVisible();
  }
}

void XDLoginViewController::loginAction() {
  // 1.
  std::string entry = username_->text();
  if (characters(entry) <= 4) {
    auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
        ui::localizedText("Zuna3S"), "用户名少于6位", 1, ui::localizedText("OK"));
    lastAlert_ = alert;
    present(alert, true);
    return;
  }
  // 2.
  entry = lower(entry);
  if (DQTelephony::isPhone()) {
    myUsername_ = DQTelephony::sharedTelephony().addPrefix(entry);
    // The field then shows the name that will be sent. In the other branch the field keeps what
    // was typed, although the lower-case form is sent.
    username_->setText(myUsername_);
  } else {
    myUsername_ = entry;
  }
  // 3.
  myPassword_ = password_->text();
  // 4. A name under 6 characters or a password under 4 sends nothing and shows nothing.
  if (characters(myUsername_) >= 6 && characters(myPassword_) >= 4) {
    platform::RunLoop::main().postAfter(std::chrono::seconds(1), [this, alive = alive_] {
      if (*alive) submit();
    });
  }
}

void XDLoginViewController::submit() {
  ++submits_;
  auto* nav = navigationController();
  // The overlay covers the navigation controller's view when there is one, else the screen's own.
  // handleLoginReply and handleLoginFailure choose the view by the same rule; if one of the three
  // changes, the overlay would stay up.
  ui::View* over = nav ? nav->view().get() : view().get();
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(over, true, ui::localizedText("Loading"), "");
  // The password is read again, so an edit made during the one-second wait is what goes out. The
  // name is the one loginAction prepared.
  myPassword_ = password_->text();
  // Copies travel with the request. When the reply comes they are put back into the members, so
  // the stored credentials are the pair the server accepted, even if another attempt has changed
  // the members meanwhile.
  const std::string sentUser = myUsername_, sentPassword = myPassword_;
  HttpTool::postParamsSuccessFailure(
      loginUrl(), {{"id", sentUser}, {"password", sentPassword}, {"format", "json"}},
      [this, alive = alive_, sentUser, sentPassword](const std::string& body) {
        if (!*alive) return;
        myUsername_ = sentUser;
        myPassword_ = sentPassword;
        handleLoginReply(body);
      },
      [this, alive = alive_](const HttpError& e) {
        if (!*alive) return;
        handleLoginFailure("status " + std::to_string(e.status) + " curl " + std::to_string(e.curlCode) + " " + e.message);
      });
}

// Hides the overlay, reads the reply's code and takes one of three paths: "ok" stores the account
// and starts the main shell, "nonmember" and everything else show an alert and leave the form
// usable.
void XDLoginViewController::handleLoginReply(const std::string& body) {
  auto* nav = navigationController();
  ProgressOverlay::hideHUDView(nav ? nav->view().get() : view().get());
  // The reply carries the account's data: logged by size only.
  ZLOGI(kTag) << "login reply (" << body.size() << " bytes)";
  // With exceptions off, malformed text gives a discarded value that is not an object. The code
  // then stays empty and the reply ends in the last branch, like a reply without a string "code".
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  std::string code;
  if (reply.is_object()) {
    auto it = reply.find("code");
    if (it != reply.end() && it->is_string()) code = it->get<std::string>();
  }
  // rfind with position 0 tests the beginning only: "ok" and "ok:1" match, "not ok" does not.
  if (code.rfind("ok", 0) == 0) {
    ZLOGI(kTag) << "login accepted";
    Preference::writeBoolWithVal("Registered", true);
    Preference::writeStringWithVal("myUsername", myUsername_);
    Preference::writeStringWithVal("myPassword", myPassword_);  // to the credential store
    Preference::writeStringWithVal("myNickname", member(reply, "nickname"));
    Preference::writeStringWithVal("myEmail", member(reply, "email"));
    auto mood = member(reply, "mood");
    // A missing, empty or null-like mood leaves the stored one as it is, whereas a missing
    // nickname, e-mail, address or index clears its setting.
    if (mood && !mood->empty() && *mood != "<null>" && *mood != "null" && *mood != "(null)") {
      Preference::writeStringWithVal("myMood", mood);
    }
    Preference::writeStringWithVal("mySipAddress", member(reply, "sipip"));
    Preference::writeStringWithVal("myIDX", member(reply, "idx"));
    // The settings are written first, so whatever starts from here on already finds the account in
    // them.
    DQService::sharedService().callInitializationThread();
    // The hook comes last because it can replace the window's root and so release this screen; no
    // member may be used after it.
    if (auto& launch = launchHook()) launch();
    return;
  }
  if (code.rfind("nonmember", 0) == 0) {
    ZLOGI(kTag) << "request1 (code nonmember, " << body.size() << " bytes)";
    showAlert("NonMember");
  } else {
    // At most 32 bytes of the server's code go to the log, however long it is.
    ZLOGI(kTag) << "request2 (code \"" << code.substr(0, 32) << "\", " << body.size() << " bytes)";
    showAlert("PasswordError");
  }
}

// Reached when the request itself fails. The details go to the log only, and the person sees one
// general text for every cause.
void XDLoginViewController::handleLoginFailure(const std::string& error) {
  auto* nav = navigationController();
  ProgressOverlay::hideHUDView(nav ? nav->view().get() : view().get());
  ZLOGW(kTag) << "login error " << error;
  showAlert("NoNetwork");
}

void XDLoginViewController::showAlert(const std::string& messageKey) {
  auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
      ui::localizedText("Zuna3S"), ui::localizedText(messageKey), 1, ui::localizedText("OK"));
  lastAlert_ = alert;
  present(alert, true);
}

bool XDLoginViewController::textFieldShouldBeginEditing(ui::TextField&) {
  view_Up();
  return true;
}

// Return closes the keyboard and lowers the form; it does not start a login.
bool XDLoginViewController::textFieldShouldReturn(ui::TextField&) {
  resetUI();
  view_Down();
  return true;
}

void XDLoginViewController::resetUI() {
  username_->resignFirstResponder();
  password_->resignFirstResponder();
}

void XDLoginViewController::viewTapped() {
  view()->endEditing(true);
  view_Down();
}

// The resting centre is recorded at the first move and 0 means not yet recorded. A centre at y =
// 284 gives viewNormal_y 284 and viewUp_y 199. The centre is set to a fixed value rather than
// shifted, so going from one field to the other does not raise the form twice.
void XDLoginViewController::view_Up() {
  auto v = view();
  if (viewNormal_y == 0) {
    viewNormal_y = static_cast<int32_t>(v->center().y);
    viewUp_y = viewNormal_y - 85;
  }
  v->setCenter({v->center().x, static_cast<double>(viewUp_y)});
}

void XDLoginViewController::view_Down() {
  auto v = view();
  // A tap on the background can come before any editing, so the resting position may have to be
  // recorded here as well.
  if (viewNormal_y == 0) {
    viewNormal_y = static_cast<int32_t>(v->center().y);
    viewUp_y = viewNormal_y - 85;
  }
  v->setCenter({v->center().x, static_cast<double>(viewNormal_y)});
}
