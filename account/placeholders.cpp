// Placeholder pages of the account subsystem: the login form.
#include "account/placeholders.h"

#include <map>

#include "platform/log.h"
#include "ui/text_input.h"
#include "ui/window.h"

namespace {
// The English texts of the login form's keys.
std::string text(const std::string& key) {
  // The map is built on the first call and shared by later ones, so a lookup costs no new
  // construction.
  static const std::map<std::string, std::string> texts = {
      {"UsernamePhone", "Username or phone number"}, {"Password", "Password"}, {"LogIn", "Log in"},
      {"SignUp", "Sign up"}, {"ForgetPassword", "Forgot password?"}};
  auto it = texts.find(key);
  // A key without an entry comes back unchanged, so a missing text shows up on screen as its key
  // and not as a blank.
  return it == texts.end() ? key : it->second;
}

// Autocorrection and capitalisation are off because user names and passwords must stay exactly as
// typed. The password field is made secure by the caller afterwards.
std::shared_ptr<ui::TextField> formField(const std::string& id, ui::Rect frame, const std::string& placeholderKey) {
  auto f = std::make_shared<ui::TextField>(frame);
  f->setAccessibilityIdentifier(id);
  f->setPlaceholder(text(placeholderKey));
  f->setAutocorrectionType(ui::AutocorrectionType::No);
  f->setAutocapitalizationType(ui::AutocapitalizationType::None);
  f->setTextColor(ui::Color::rgb(0.3, 0.5, 0.8));
  return f;
}

std::shared_ptr<ui::Button> formButton(const std::string& id, ui::Rect frame, const std::string& titleKey) {
  auto b = std::make_shared<ui::Button>(frame);
  b->setAccessibilityIdentifier(id);
  // An empty key leaves the button without a title; the image-only button relies on this.
  if (!titleKey.empty()) b->setTitle(text(titleKey));
  // The handler runs long after this function has returned, so it holds its own copy of the id.
  b->addTarget(ui::ControlEvent::TouchUpInside, [id](ui::Control&) {
    ZLOGI("login") << "button " << id << ": not available in this build yet";
  });
  return b;
}
}  // namespace

void XDLoginViewController::viewDidLoad() {
  setTitle(text("LogIn"));
  auto v = view();
  double W = v->bounds().width(), H = v->bounds().height();
  v->addSubview(std::make_shared<ui::ImageView>(ui::Image("blankbackground", {W, H})));
  auto logo = std::make_shared<ui::ImageView>(ui::Image("zunatalkLogo2.png", {100, 100}));
  logo->setFrame(ui::Rect((W - 100) / 2, 70, 100, 100));
  v->addSubview(logo);
  // Height 91 is two 45-point fields plus the 1-point line between them at y 45. Frames inside the
  // panel count from its own corner; on a 320-point wide view the panel starts at x 20.
  auto panel = std::make_shared<ui::View>(ui::Rect((W - 280) / 2, 200, 280, 91));
  panel->setBackgroundColor(ui::Color::white());
  panel->setCornerRadius(10);
  auto split = std::make_shared<ui::View>(ui::Rect(0, 45, 280, 1));
  split->setBackgroundColor(ui::Color::rgb(0.933, 0.929, 0.933));
  panel->addSubview(split);
  panel->addSubview(formField("username", ui::Rect(10, 0, 270, 45), "UsernamePhone"));
  auto password = formField("password", ui::Rect(10, 46, 270, 45), "Password");
  password->setSecureTextEntry(true);
  panel->addSubview(password);
  v->addSubview(panel);
  auto login = formButton("login", ui::Rect((W - 280) / 2, 311, 280, 45), "LogIn");
  login->setBackgroundColor(ui::Color::rgb255(63, 88, 114));
  v->addSubview(login);
  auto facebook = formButton("facebookLogin", ui::Rect((W - 180) / 2, 364, 41, 41), "");
  facebook->setImage(ui::Image("facebook_small"));
  v->addSubview(facebook);
  // The bottom row is placed from the lower edge: 55 up with a height of 45 leaves a margin of 10.
  v->addSubview(formButton("signup", ui::Rect(W / 2 - 110, H - 55, 80, 45), "SignUp"));
  v->addSubview(formButton("forgetPassword", ui::Rect(W / 2, H - 55, 130, 45), "ForgetPassword"));
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
}
