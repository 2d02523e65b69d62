// The application delegate: start-up, the root pages, the call window and the shells.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/reachability_monitor.h"
#include "platform/run_loop.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/split_view_controller.h"
#include "ui/window.h"

class DQCallingBoard;
struct WebCallLink;
class XDTabBarController;
class LeftTabbarViewController;
class RightTabBarViewController;
class UserPagePadController;
class OrientationRespectfulNavigationController;

// The root of the application layer. At launch it prepares the settings that choose the
// servers, starts the service object for a registered user, builds the main window with the
// first screen, handles the notification that launched the application and registers for push
// notifications. It builds the main shell (launchUserPage) and shows call screens in a window
// of their own.
// Thread: main thread only. Lifetime: the whole process (held by the application object).
class DQAppDelegate : public ui::ApplicationDelegate, public std::enable_shared_from_this<DQAppDelegate> {
 public:
  DQAppDelegate();
  ~DQAppDelegate() override;

  // The application's delegate, or none.
  static DQAppDelegate* shared();
  // The process entry: makes the application object with this delegate and launches it.
  static std::shared_ptr<DQAppDelegate> runApplication(const nlohmann::json& launchOptions = nlohmann::json::object());

  // ---- start-up and root pages
  bool applicationDidFinishLaunchingWithOptions(ui::Application& app, const nlohmann::json& options) override;
  void prepareZuna();
  void reachabilityChanged(const platform::Notification& n);
  // Builds and shows the main shell; does nothing while a call screen is up.
  void launchUserPage();
  bool isAppInactive() const;
  std::shared_ptr<ui::Window> getWindow() const { return window; }

  // ---- notifications, push payload and URLs
  // Sends the pending timed command 800 once when the channel is logged in.
  void send800();
  void addMessageFromRemoteNotificationUpdateUI(const nlohmann::json& payload, bool updateUI);
  // The token becomes "myNewToken" and goes to the server (DQService::updateToken).
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(ui::Application& app,
                                                                   const std::string& token) override;
  // Push registration: a failure is only logged.
  void applicationDidFailToRegisterForRemoteNotificationsWithError(ui::Application& app,
                                                                    const std::string& error) override;
  void applicationDidReceiveRemoteNotification(ui::Application& app, const nlohmann::json& payload) override;
  void applicationDidReceiveLocalNotification(ui::Application& app, const nlohmann::json& notification) override;
  bool applicationHandleOpenURL(ui::Application& app, const std::string& url) override;
  // Sign-in callbacks, files and web-call links; YES when the URL was taken.
  bool handleOpenURL(const std::string& url);
  // Logs in and, once logged in or after about 10 s, answers the caller ready on the main loop
  // (createCallingBoard). The wait runs on a tracked thread.
  void startCallFromPush(int32_t idx, const std::string& name);
  void startConferenceFromPush(int32_t idx, const std::string& text);
  void createCallingBoard(int32_t idx, const std::string& name);
  int32_t isLaunchedByPush() const { return pushComing; }
  void resetIsLaunchedByPush();
  void pushToFileViewer(const std::string& path);
  // Google sign-in's URL handler (url, source application): filled by the sign-in code; NO
  // until then.
  static inline std::function<bool(const std::string& url, const std::string& source)> googleSignInHandler;
  // The pause of the login polls (100 ms steps); tests replace it.
  static inline std::function<void(platform::Duration)> pollSleeper;
  // A web-call link asks before it calls: (callee name or number, go on). The default asks with
  // an alert; tests answer directly.
  static inline std::function<void(const std::string& callee, std::function<void(bool)> answer)> confirmWebCall;

  // ---- lifecycle and log file
  void applicationWillResignActive(ui::Application& app) override;
  void applicationDidEnterBackground(ui::Application& app) override;
  void applicationWillEnterForeground(ui::Application& app) override;
  void applicationDidBecomeActive(ui::Application& app) override;
  void applicationWillTerminate(ui::Application& app) override;
  // The background keep-alive run (every 600 s in the background).
  void keepAliveHandler();
  // Sends output and the log to the current dr_<n>.log in Documents (0600).
  void redirectNSlogToDocumentFolder();
  // Deletes dr_0.log to dr_9.log where present.
  void removeLogs();
  // How the chosen log file takes the output; the default reopens standard output and error
  // on it. Tests replace it.
  static inline std::function<bool(const std::string& path)> logRedirector;
  // The application's short version ("CFBundleShortVersionString").
  static inline std::function<std::string()> appShortVersion;
  // Steps of the lifecycle that tests look at, in order.
  std::vector<std::string> lifecycleSteps;
  std::string logFilePath() const { return logFile_; }

  // ---- call window and wait indicator
  void launchCallingBoard(std::shared_ptr<DQCallingBoard> board);
  void dismissCallingBoard();
  void createCallWindow(ui::ViewControllerPtr vc);
  void maxBoard();
  void releaseCallWindow();
  void hideMinimizeButton(bool) {}
  void startSpinner();
  void stopSpinner();
  void setIscalling(bool v) { iscalling = v; }

  // ---- rotation
  unsigned applicationSupportedInterfaceOrientationsForWindow(ui::Application& app, ui::Window* w) override;
  // Answers whether the photo browser shows a photo (set by the photo browser when it exists).
  static inline std::function<bool()> photoBrowserShowingPhoto;

  // ---- fields
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::Window> callWindow;
  std::shared_ptr<ui::Window> spinnerWindow;
  std::shared_ptr<ui::ActivityIndicator> spinner;
  std::shared_ptr<XDTabBarController> mainController;
  std::shared_ptr<ui::SplitViewController> splitVC;
  std::shared_ptr<LeftTabbarViewController> leftPad;
  std::shared_ptr<RightTabBarViewController> rightPad;
  std::shared_ptr<ui::View> callingView;
  std::shared_ptr<platform::ReachabilityMonitor> reachability;
  bool userPageLoaded = false;
  int32_t pushComing = 0;
  int32_t pushIdx = 0;
  bool iscalling = false;
  bool allowRotation = false;
  int32_t firstInt = 0;
  int32_t secondInt = 0;
  nlohmann::json firstDic;
  std::shared_ptr<ui::Button> minimizeButton;
  std::shared_ptr<UserPagePadController> userPagePadController;
  std::shared_ptr<OrientationRespectfulNavigationController> navController;

  // ---- process-wide values
  static inline bool callingBoardUp = false;
  static inline std::shared_ptr<DQCallingBoard> currentCallingBoard;
  static inline bool callWindowMinimised = false;
  static inline int32_t keepAliveTicks = 0;
  static inline bool isJustLaunched = true;
  static void resetProcessStateForTesting();

  // What tests look at.
  bool logRedirected() const { return logRedirected_; }
  platform::TimerPtr pendingSend800() const { return send800Timer_; }
  int send800Runs() const { return send800Runs_; }

 private:
  void showFirstScreen();
  void handleLaunchOptions(const nlohmann::json& options);
  double minimizeWidth() const;
  double minimizeHeight() const;
  void styleMinimizeButton();
  void pollLoginThen(const char* logWord, std::function<void()> then);
  void launchWebCall(const WebCallLink& link);
  bool logRedirected_ = false;
  std::string logFile_;
  platform::TimerPtr resetPushTimer_;
  platform::TimerPtr spinnerTimer_;
  int send800Runs_ = 0;
  platform::TimerPtr send800Timer_;
  platform::ScopedObserver reachabilityObserver_;
  platform::Liveness liveness_;
};

// The system version read as a number ("9.3.5" → 9.3).
class UIDeviceSystemVersion {
 public:
  static float iosVersion();
  static float parse(const std::string& version);
};
