// The application object and its lifecycle.
#include "ui/application.h"

#include "ui/main_thread.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/push.h"
#include "ui/animation.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {

// Holds the one application object, moves it through its lifecycle states and passes events on to
// the delegate, if there is one. Transitions build on each other: going to the background first
// resigns active, and becoming active first leaves the background, so the delegate hears of each
// step in between. The state is changed before the delegate is told, so a callback sees the new
// one. Windows are kept as plain pointers and must be taken out through removeWindow.
unsigned ApplicationDelegate::applicationSupportedInterfaceOrientationsForWindow(Application&, Window*) {
  return InterfaceOrientationMaskAllButUpsideDown;
}

namespace {
// Returns the holder itself rather than the object, so that resetForTesting can replace it.
// References from shared() taken before that no longer hold.
std::unique_ptr<Application>& instance() {
  static std::unique_ptr<Application> app;
  return app;
}
}  // namespace

Application& Application::shared() {
  auto& app = instance();
  if (!app) app = std::make_unique<Application>();
  return *app;
}

void Application::resetForTesting() {
  // Windows still alive unregister themselves from the new object harmlessly.
  instance() = std::make_unique<Application>();
  platform::Push::shared().setHandlers(nullptr, nullptr);
  platform::Push::shared().setPayloadHandler(nullptr);
  Animations::resetForTesting();
}

// Sorted from back to front: by level, then by order_ within a level. Level 0 with order 5 comes
// after level 0 with order 2 and before any window of level 1.
std::vector<Window*> Application::windows() const {
  auto out = windows_;
  std::stable_sort(out.begin(), out.end(), [](Window* a, Window* b) {
    if (a->windowLevel() != b->windowLevel()) return a->windowLevel() < b->windowLevel();
    return a->order_ < b->order_;
  });
  return out;
}

void Application::addWindow(Window* w) { windows_.push_back(w); }

void Application::removeWindow(Window* w) {
  std::erase(windows_, w);
  if (keyWindow_ == w) {
    keyWindow_ = nullptr;
    // There is no break, so the last visible window, the frontmost, becomes key. With none visible
    // the key window stays null.
    for (Window* o : windows())
      if (!o->hidden()) keyWindow_ = o;
  }
}

void Application::setKeyWindow(Window* w) { keyWindow_ = w; }

bool Application::launch(const nlohmann::json& options) {
  UI_ASSERT_MAIN_THREAD();
  if (launched_) return false;
  // Set before the delegate runs, so a launch call from inside its callback returns false.
  launched_ = true;
  state_ = ApplicationState::Inactive;
  bool ok = delegate_ ? delegate_->applicationDidFinishLaunchingWithOptions(*this, options) : true;
  // Runs whatever the delegate answered; its answer only becomes the return value.
  becomeActive();
  return ok;
}

void Application::resignActive() {
  if (state_ != ApplicationState::Active) return;
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->applicationWillResignActive(*this);
}

void Application::enterBackground() {
  // Does nothing unless active, so a repeated call in the background reaches the check below
  // without telling the delegate anything.
  resignActive();
  if (state_ == ApplicationState::Background) return;
  state_ = ApplicationState::Background;
  if (delegate_) delegate_->applicationDidEnterBackground(*this);
}

void Application::enterForeground() {
  if (state_ != ApplicationState::Background) return;
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->applicationWillEnterForeground(*this);
}

void Application::becomeActive() {
  enterForeground();
  if (state_ == ApplicationState::Active) return;
  state_ = ApplicationState::Active;
  if (delegate_) delegate_->applicationDidBecomeActive(*this);
}

void Application::terminate() {
  if (delegate_) delegate_->applicationWillTerminate(*this);
}

bool Application::openURL(const std::string& url) {
  // Recorded before the attempt, so addresses that fail to open are listed too.
  openedURLs_.push_back(url);
  if (urlOpener_) return urlOpener_(url);
  return canOpenURL(url);
}

// A colon anywhere is enough: "tel:1" passes, "page" does not.
bool Application::canOpenURL(const std::string& url) const { return url.find(':') != std::string::npos; }

bool Application::deliverOpenURL(const std::string& url) {
  return delegate_ ? delegate_->applicationHandleOpenURL(*this, url) : false;
}

void Application::registerForRemoteNotifications() {
  // The handlers look up the shared object when they fire instead of capturing this one, which may
  // have been replaced by then. They are installed before registration starts, so that an early
  // answer finds them.
  platform::Push::shared().setHandlers(
      [](const std::string& token) {
        auto& app = Application::shared();
        if (app.delegate_) app.delegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, token);
      },
      [](const std::string& error) {
        auto& app = Application::shared();
        if (app.delegate_) app.delegate_->applicationDidFailToRegisterForRemoteNotificationsWithError(app, error);
      });
  platform::Push::shared().setPayloadHandler([](const std::string& text) {
    // With exceptions turned off, malformed text gives a discarded value, which is dropped below.
    auto payload = nlohmann::json::parse(text, nullptr, false);
    if (payload.is_discarded()) return;
    auto& app = Application::shared();
    if (app.delegate_) app.delegate_->applicationDidReceiveRemoteNotification(app, payload);
  });
  platform::Push::shared().registerForRemoteNotifications();
}

void Application::registerUserNotificationSettings(unsigned types) {
  platform::Push::shared().registerUserNotificationSettings(types);
}

void Application::scheduleLocalNotification(nlohmann::json notification) {
  localNotifications_.push_back(std::move(notification));
}

void Application::presentLocalNotificationNow(nlohmann::json notification) {
  presentedNotifications_.push_back(std::move(notification));
}

// Compares by value and removes every equal entry from both lists, so duplicates go together.
void Application::cancelLocalNotification(const nlohmann::json& notification) {
  std::erase(localNotifications_, notification);
  std::erase(presentedNotifications_, notification);
}

bool Application::setKeepAliveTimeoutHandler(double seconds, std::function<void()> handler) {
  // A refusal leaves an earlier handler and its period in place: 599 is refused, 600 is taken.
  if (seconds < 600 || !handler) return false;  // the platform's minimum period
  keepAliveSeconds_ = seconds;
  keepAlive_ = std::move(handler);
  return true;
}

void Application::clearKeepAliveTimeout() {
  keepAliveSeconds_ = 0;
  keepAlive_ = nullptr;
}

bool Application::runKeepAliveHandler() {
  if (!keepAlive_) return false;
  // Runs a copy, so the handler may clear or replace keepAlive_ without destroying the function
  // being executed.
  auto h = keepAlive_;
  h();
  return true;
}

}  // namespace ui
