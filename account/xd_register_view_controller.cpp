// The phone sign-up screen.
#include "account/xd_register_view_controller.h"

#include "account/xd_check_telephone.h"
#include "account/xd_profile_view_controller.h"
#include "account/xd_tool.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "settings/navigation_controller.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/ns_strings.h"

namespace {

constexpr const char* kTag = "register";
}  // namespace

// The forwarder gets a plain pointer to this screen, as no shared pointer to the screen exists yet
// while it is being constructed. It is made here once, so every picker that changeRegion() opens
// shares it.
XDRegisterViewController::XDRegisterViewController()
    : regionDelegate_(std::make_shared<RegionForwarder<XDRegisterViewController>>(this)) {}

// The cast back to RegionForwarder holds because the constructor is the only place that sets
// regionDelegate_. After forget(), a picker that still has the forwarder locked makes a call that
// does nothing, instead of reaching a destroyed screen.
XDRegisterViewController::~XDRegisterViewController() {
  static_cast<RegionForwarder<XDRegisterViewController>*>(regionDelegate_.get())->forget();
}

void XDRegisterViewController::viewDidLoad() {
  AccountScreen::viewDidLoad();
  setupUI();
}

void XDRegisterViewController::setupUI() {
  setTitle(ui::localizedText("SignUp"));
  auto v = view();
  // T is the top offset from which every y below is measured, and X centres the 280-wide column: a
  // view 320 wide gives X = 20.
  const double W = v->bounds().width(), T = 64, X = (W - 280) / 2;
  v->addSubview(std::make_shared<ui::ImageView>(ui::Image("blankbackground", {W, v->bounds().height()})));

  auto desc = std::make_shared<ui::Label>(ui::Rect((W - 240) / 2, T + 10, 240, 50));
  desc->setText(ui::localizedText("RegisterDesc"));
  desc->setFont(ui::Font::boldSystemFont(16));
  desc->setTextColor(accountDarkBlue());
  desc->setTextAlignment(ui::TextAlignment::Center);
  desc->setNumberOfLines(2);
  v->addSubview(desc);

  auto regionView = std::make_shared<ui::View>(ui::Rect(X, T + 69, 280, 30));
  auto regionLabel = std::make_shared<ui::Label>(ui::Rect(0, 0, 140, 30));
  regionLabel->setText(ui::localizedText("countries"));
  regionLabel->setTextAlignment(ui::TextAlignment::Center);
  regionView->addSubview(regionLabel);
  regionButton_ = makeButton("regionButton", ui::Rect(140, 0, 140, 30), [this](ui::Button&) { changeRegion(); });
  regionButton_->setBackgroundColor(ui::Color::white());
  // This first title stands for the "+86" that registerAction() falls back on while regionString_
  // is empty, so the two must change together.
  regionButton_->setTitle(ui::localizedText("China"));
  regionButton_->titleLabel().setFont(ui::Font::systemFont(12));
  regionButton_->setTitleColor(ui::Color::black());
  regionButton_->setCornerRadius(5);
  regionButton_->setBorderWidth(0.5);
  regionButton_->setBorderColor(ui::Color::white());
  regionView->addSubview(regionButton_);
  v->addSubview(regionView);

  auto panel = std::make_shared<ui::View>(ui::Rect(X, T + 100, 280, 137));
  panel->setBackgroundColor(ui::Color::white());
  panel->setCornerRadius(10);
  // The fields are 45 high and start at 0, 46 and 92. The lines fill the one-point gaps at 45 and
  // 91, and the last field ends at 137, the panel's height. A change to one of these numbers moves
  // the others.
  for (double y : {45.0, 91.0}) {
    auto line = std::make_shared<ui::View>(ui::Rect(0, y, 280, 1));
    line->setBackgroundColor(ui::Color::rgb(0.933, 0.929, 0.933));
    panel->addSubview(line);
  }
  auto field = [this](const std::string& id, double y, const std::string& placeholder, ui::KeyboardType k) {
    auto f = std::make_shared<ui::TextField>(ui::Rect(10, y, 270, 45));
    f->setAccessibilityIdentifier(id);
    f->setPlaceholder(placeholder);
    f->setTextAlignment(ui::TextAlignment::Left);
    f->setCornerRadius(10);
    f->setBorderColor(ui::Color::clear());
    f->setBackgroundColor(ui::Color::white());
    f->setAutocorrectionType(ui::AutocorrectionType::No);
    f->setAutocapitalizationType(ui::AutocapitalizationType::None);
    f->setTextColor(ui::Color::rgb(0.3, 0.5, 0.8));
    f->setKeyboardType(k);
    // This routes the field's begin-editing and return events to the two textField methods below,
    // which raise and lower the view.
    f->setDelegate(this);
    return f;
  };
  username_ = field("username", 0, "请填写手机号码", ui::KeyboardType::NumberPad);
  password_ = field("password", 46, "请填写密码", ui::KeyboardType::ASCIICapable);
  password_->setSecureTextEntry(true);
  email_ = field("email", 92, "请填写电子邮件", ui::KeyboardType::ASCIICapable);
  panel->addSubview(username_);
  panel->addSubview(password_);
  panel->addSubview(email_);
  v->addSubview(panel);

  done_ = makeButton("done", ui::Rect(X, T + 285, 280, 45), [this](ui::Button& s) { onClink(s); });
  cancel_ = makeButton("cancel", ui::Rect(X, T + 335, 280, 45), [this](ui::Button& s) { onClink(s); });
  done_->setTitle(ui::localizedText("Register"));
  cancel_->setTitle(ui::localizedText("Cancel"));
  for (auto& b : {done_, cancel_}) {
    b->setTitleColor(ui::Color::white());
    b->setBackgroundColor(accountDarkBlue());
    b->setShowsTouchWhenHighlighted(true);
    v->addSubview(b);
  }

  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { viewTapped(); });
  // The recogniser covers the whole screen, so it must not swallow touches: the buttons and fields
  // under the finger still have to get theirs.
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
}

void XDRegisterViewController::onClink(ui::Button& sender) {
  // The callback given to flipThen() only compares this pointer with done_ and cancel_ and never
  // dereferences it.
  ui::Button* which = &sender;
  flipThen(sender, [this, which] {
    if (which == done_.get()) {
      registerAction();
    } else if (which == cancel_.get()) {
      if (auto* nav = navigationController()) nav->popViewController(true);
    }
  });
}

// setDelegate() takes a weak pointer, so the picker does not keep the forwarder alive. The
// navigation controller is the picker's container for the modal presentation.
void XDRegisterViewController::changeRegion() {
  auto picker = std::make_shared<XDRegionViewController>();
  picker->setDelegate(regionDelegate_);
  present(std::make_shared<ui::NavigationController>(picker), true);
}

void XDRegisterViewController::changeTheRegion(const RegionEntry& entry) {
  // An entry without a prefix leaves the earlier choice in place, so title and prefix always
  // change as a pair.
  if (entry.size() < 2) return;
  regionButton_->setTitle(entry[0]);
  regionString_ = entry[1];
}

// The checks run in order and the first failure shows its alert and returns, so the user sees one
// message at a time. The fields are read afresh on each attempt because myUsername_ is later
// overwritten with prefix and number; reusing it after a failed sign-up would add the prefix
// twice.
void XDRegisterViewController::registerAction() {
  myUsername_ = username_->text();
  myPassword_ = password_->text();
  myEmail_ = email_->text();
  // 1. The mobile number, for the chosen region's prefix (China's when none was chosen).
  const std::string prefix = regionString_.value_or("+86");
  // Class 1 also covers an empty text, so it is the length test that refuses one. With digits
  // only, size() in bytes equals the number of digits. Given "+86" and an accepted "13800000000",
  // myUsername_ becomes "+8613800000000".
  if (XDTool::checkIsHaveNumAndLetter(myUsername_) == 1 && myUsername_.size() >= 7 &&
      XDCheckTelephone::shareCheckTelephone().checkValidWithCurrentISOWithSelectISO(myUsername_, prefix)) {
    // Built by appending: GCC 12 at -O3 misreads prefix + text as an overlapping copy.
    std::string full;
    full.reserve(prefix.size() + myUsername_.size());
    full.append(prefix).append(myUsername_);
    myUsername_ = std::move(full);
  } else {
    showAlert("手机号码有误", "I know");
    return;
  }
  // 2. The password.
  if (XDTool::checkIsHaveNumAndLetter(myPassword_) == 4) {
    // Classes 1, 2 and 3 pass, so digits alone or letters alone are enough. An empty password is
    // class 1 and is stopped by the length test that follows.
    showAlert("密码只能包含数字和字母", "I know");
    return;
  }
  if (nsstr::utf16Length(myPassword_) < 8) {
    showAlert("密码位数不得少于8位", "I know");
    return;
  }
  // 3. The e-mail address: some character other than digits and letters, at least 6
  // characters, an "@", single-byte characters only.
  if (XDTool::checkIsHaveNumAndLetter(myEmail_) != 4 || nsstr::utf16Length(myEmail_) < 6 ||
      myEmail_.find('@') == std::string::npos || nsstr::utf16Length(myEmail_) != myEmail_.size()) {
    showAlert("邮件地址有误", "I know");
    return;
  }
  ZLOGI(kTag) << "username " << myUsername_;
  sureToRegister();
}

ui::View* XDRegisterViewController::overlayHost() {
  auto* nav = navigationController();
  return nav ? nav->view().get() : view().get();
}

// The button is disabled first, so a second press during the one-second wait or the exchange
// cannot start another sign-up. handleResult() enables it again.
void XDRegisterViewController::sureToRegister() {
  done_->setEnabled(false);
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(overlayHost(), true, "注册中...", "");
  // The callback holds its own copy of alive_ and tests it before using this, since the screen may
  // be gone when the second is over.
  platform::RunLoop::main().postAfter(std::chrono::seconds(1), [this, alive = alive_] {
    if (*alive) startRegistering();
  });
}

void XDRegisterViewController::startRegistering() {
  ++exchanges_;
  SignUpForm form;
  form.account = myUsername_;
  form.password = myPassword_;
  form.email = myEmail_;
  // The form is captured by value, so the account stored at the end is the one that was sent,
  // whatever happens to the members meanwhile.
  SignUpExchange::run(form, [this, alive = alive_, form](int step, const SignUpStepResult& r) {
    if (!*alive) return;
    if (step == 2 && r.accepted()) {
      // The overlay is hidden while the navigation controller is still in place to be found by
      // overlayHost(). storeNewAccount() then replaces the root, which can release this screen, so
      // nothing after it may touch a member.
      ProgressOverlay::hideHUDView(overlayHost());
      storeNewAccount(form, r.idx);
      return;
    }
    handleResult(step, r);
  });
}

// Both steps end alike here, so the step number is unused. The entered texts stay in the fields
// for another attempt.
void XDRegisterViewController::handleResult(int, const SignUpStepResult& r) {
  ProgressOverlay::hideHUDView(overlayHost());
  done_->setEnabled(true);
  showAlert(r.message, "OK");
}

void XDRegisterViewController::storeNewAccount(const SignUpForm& form, std::optional<int64_t> idx) {
  // Without an index in the reply the setting stays unset: the channel's login by name brings it.
  if (idx) Preference::writeIntWithVal("myIDX", *idx);
  Preference::writeBoolWithVal("Registered", true);
  Preference::writeStringWithVal("myUsername", form.account);
  Preference::writeStringWithVal("myPassword", form.password);  // to the credential store
  Preference::writeStringWithVal("myEmail", form.email);
  Preference::writeBoolWithVal("FirstTimeRegistered", true);
  ZLOGI(kTag) << "registered " << form.account;
  // The settings are already written at this point, so without a key window the account is still
  // stored and only the page change is left out.
  if (auto* window = ui::Application::shared().keyWindow()) {
    window->setRootViewController(
        std::make_shared<OrientationRespectfulNavigationController>(std::make_shared<XDProfileViewController>()));
    window->makeKeyAndVisible();
  }
}

// This also runs when the user goes straight from one field to another, so view_Up() can come
// twice with no view_Down() between.
bool XDRegisterViewController::textFieldShouldBeginEditing(ui::TextField&) {
  view_Up();
  return true;
}

bool XDRegisterViewController::textFieldShouldReturn(ui::TextField&) {
  resetUI();
  view_Down();
  return true;
}

void XDRegisterViewController::resetUI() {
  username_->resignFirstResponder();
  password_->resignFirstResponder();
  email_->resignFirstResponder();
}

void XDRegisterViewController::viewTapped() {
  for (auto& f : {username_, password_, email_}) {
    // Only one field can have the focus, so the search stops at the first hit. The view is lowered
    // even when no field had it.
    if (f->isFirstResponder()) {
      f->resignFirstResponder();
      break;
    }
  }
  view_Down();
}
