// The application object: its windows, key window, badge, state, delegate and URL opening.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class Application;
class Window;

enum class ApplicationState { Active, Inactive, Background };

// The application's delegate: launch and lifecycle callbacks, URLs and notifications.
// Optional callbacks have empty bodies.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // |options| may hold "localNotification" (its user info) and "remoteNotification" (the payload).
  virtual bool applicationDidFinishLaunchingWithOptions(Application&, const nlohmann::json& /*options*/) {
    return true;
  }
  virtual void applicationWillResignActive(Application&) {}
  virtual void applicationDidEnterBackground(Application&) {}
  virtual void applicationWillEnterForeground(Application&) {}
  virtual void applicationDidBecomeActive(Application&) {}
  virtual void applicationWillTerminate(Application&) {}
  virtual bool applicationHandleOpenURL(Application&, const std::string& /*url*/) { return false; }
  virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application&, const std::string&) {}
  virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(Application&, const std::string&) {}
  virtual void applicationDidReceiveRemoteNotification(Application&, const nlohmann::json&) {}
  virtual void applicationDidReceiveLocalNotification(Application&, const nlohmann::json&) {}
  virtual unsigned applicationSupportedInterfaceOrientationsForWindow(Application&, Window*);
};

// The one application object. The front end (or a test) drives its lifecycle; each step calls
// the delegate in the platform's order. Thread: main thread only.
class Application {
 public:
  static Application& shared();
  // Drops every window reference and the delegate, and starts over (tests).
  static void resetForTesting();

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> d) { delegate_ = std::move(d); }

  // Every window that exists, by level (equal levels in creation order), lowest first.
  std::vector<Window*> windows() const;
  Window* keyWindow() const { return keyWindow_; }

  int applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(int n) { badge_ = n; }
  ApplicationState applicationState() const { return state_; }
  bool idleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool v) { idleTimerDisabled_ = v; }

  // Lifecycle, as the platform runs it.
  // Launch: the state is inactive while the delegate's launch callback runs, then active.
  bool launch(const nlohmann::json& options = nlohmann::json::object());
  void resignActive();       // active → inactive
  void enterBackground();    // → background (resigning first when active)
  void enterForeground();    // background → inactive
  void becomeActive();       // → active
  void terminate();

  // Opening URLs: handled by the front end's opener when one is set; always recorded.
  bool openURL(const std::string& url);
  bool canOpenURL(const std::string& url) const;
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }
  void setURLOpener(std::function<bool(const std::string&)> opener) { urlOpener_ = std::move(opener); }
  // A URL handed to the application by the system (another program opened it).
  bool deliverOpenURL(const std::string& url);

  // Notifications: registration goes to platform::Push; local notifications are kept here.
  void registerForRemoteNotifications();
  void registerUserNotificationSettings(unsigned types);
  void scheduleLocalNotification(nlohmann::json notification);
  void presentLocalNotificationNow(nlohmann::json notification);
  void cancelAllLocalNotifications() { localNotifications_.clear(); }
  // Cancels one notification: every scheduled or presented one equal to |notification|.
  void cancelLocalNotification(const nlohmann::json& notification);
  const std::vector<nlohmann::json>& scheduledLocalNotifications() const { return localNotifications_; }
  const std::vector<nlohmann::json>& presentedLocalNotifications() const { return presentedNotifications_; }

  // The background keep-alive handler (run by the front end or tests every |seconds|).
  bool setKeepAliveTimeoutHandler(double seconds, std::function<void()> handler);
  void clearKeepAliveTimeout();
  double keepAliveTimeout() const { return keepAliveSeconds_; }
  bool runKeepAliveHandler();

 private:
  friend class Window;
  void addWindow(Window* w);
  void removeWindow(Window* w);
  void setKeyWindow(Window* w);
  void setState(ApplicationState s) { state_ = s; }

  std::shared_ptr<ApplicationDelegate> delegate_;
  std::vector<Window*> windows_;
  Window* keyWindow_ = nullptr;
  int badge_ = 0;
  ApplicationState state_ = ApplicationState::Inactive;
  bool launched_ = false;
  bool idleTimerDisabled_ = false;
  std::vector<std::string> openedURLs_;
  std::function<bool(const std::string&)> urlOpener_;
  std::vector<nlohmann::json> localNotifications_, presentedNotifications_;
  double keepAliveSeconds_ = 0;
  std::function<void()> keepAlive_;
};

}  // namespace ui
