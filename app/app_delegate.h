// The application delegate: start-up, the root pages, the call window and the shells.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/notification_center.h"
#include "platform/reachability_monitor.h"
#include "platform/run_loop.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/split_view_controller.h"
#include "ui/window.h"

class DQCallingBoard;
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

  // ---- launch options (the rest of the notification handling comes with its subsystem)
  // Sends the pending timed command 800 (three times) when the channel is logged in.
  void send800();
  void addMessageFromRemoteNotificationUpdateUI(const nlohmann::json& payload, bool updateUI);
  // Push registration: a failure is only logged (the token's way to the server comes with the
  // notification subsystem).
  void applicationDidFailToRegisterForRemoteNotificationsWithError(ui::Application& app,
                                                                    const std::string& error) override;
  // The log file redirection (its file handling comes with the lifecycle subsystem).
  void redirectNSlogToDocumentFolder();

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
  bool logRedirected_ = false;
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
