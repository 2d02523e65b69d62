// The call window above every other window, its minimise button, the in-call bar and the wait
// indicator.
#include <chrono>

#include "app/app_delegate.h"
#include "app/app_delegate_channel.h"
#include "app/app_delegate_settings.h"
#include "calls/calling_board.h"
#include "account/placeholders.h"
#include "contacts/placeholders.h"
#include "groups/placeholders.h"
#include "messaging/placeholders.h"
#include "paidcalls/placeholders.h"
#include "settings/navigation_controller.h"
#include "settings/placeholders.h"
#include "app/left_pane.h"
#include "platform/log.h"
#include "platform/notification_center.h"

namespace {
// Shows a call in a window of its own above the others, shrinks and restores it, and takes it down
// when the call ends. launchCallingBoard() records the board and builds the window, maxBoard()
// switches between full screen and a small tile, and dismissCallingBoard() restores the shell's
// root controller, destroys the board and releases the window. The wait indicator is a separate
// small window with its own start and stop.
constexpr const char* kTag = "app";
}

// Also the size of the minimised call window, so the button exactly covers the tile: 68 x 75 on a
// tablet, 50 x 50 on a phone.
double DQAppDelegate::minimizeWidth() const { return AppSettings::isTablet() ? 68 : 50; }
double DQAppDelegate::minimizeHeight() const { return AppSettings::isTablet() ? 75 : 50; }

void DQAppDelegate::styleMinimizeButton() {
  minimizeButton->setBackgroundColor(ui::Color::white(0.1));
  minimizeButton->setBorderWidth(0.5);
  minimizeButton->setBorderColor(ui::Color::white(0.3));
  minimizeButton->setCornerRadius(6);
}

void DQAppDelegate::launchCallingBoard(std::shared_ptr<DQCallingBoard> board) {
  if (!board) return;
  // Pages that may be open are told to quit before the call screen takes over; those without an
  // instance are skipped.
  if (auto b = GroupBoard::instance()) b->quitBoard();
  if (auto b = SearchPageBoard::instance()) b->quitBoard();
  if (auto b = PersonalSettingBoard::instance()) b->quitBoard();
  if (auto b = BlackListBoard::instance()) b->quitBoard();
  currentCallingBoard = board;
  callingBoardUp = true;
  iscalling = true;
  createCallWindow(board);
}

void DQAppDelegate::createCallWindow(ui::ViewControllerPtr vc) {
  // One call window at a time: an existing one stays with the controller it has.
  if (callWindow) {
    ZLOGI(kTag) << "call window is not nil";
    return;
  }
  double sw = AppSettings::screenWidth(), sh = AppSettings::screenHeight();
  double w = minimizeWidth(), h = minimizeHeight();
  callWindow = std::make_shared<ui::Window>(ui::Rect(0, 0, sw, sh));
  callWindow->setBackgroundColor(ui::Color::black());
  callWindow->setWindowLevel(ui::WindowLevelAlert);
  callWindow->setRootViewController(std::move(vc));

  // Ten points in from the top right corner: on a screen 320 wide with a 50-point button, x is 320
  // - 50 - 10 = 260.
  minimizeButton = std::make_shared<ui::Button>(ui::Rect(sw - w - 10, 10, w, h));
  minimizeButton->setAccessibilityIdentifier("minimize");
  minimizeButton->setImage(ui::Image("minimize"));
  styleMinimizeButton();
  // The delegate owns the button, so a strong pointer in the button's handler would form a cycle
  // and keep both alive.
  std::weak_ptr<DQAppDelegate> weak = weak_from_this();
  minimizeButton->addTarget(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->maxBoard();
  });
  callWindow->addSubview(minimizeButton);

  callWindow->makeKeyAndVisible();
  // Above every window, alerts included.
  auto windows = ui::Application::shared().windows();
  // One level above the last window in the list: if that one stands at 2000, the call window goes
  // to 2001.
  callWindow->setWindowLevel(windows.back()->windowLevel() + 1);
  callWindowMinimised = false;
}

void DQAppDelegate::maxBoard() {
  if (!callWindow || !minimizeButton) return;
  double sw = AppSettings::screenWidth(), sh = AppSettings::screenHeight();
  double w = minimizeWidth(), h = minimizeHeight();
  auto root = callWindow->rootViewController();
  auto& center = platform::NotificationCenter::defaultCenter();
  // The same button serves both ways, and callWindowMinimised tells which way the tap goes. It is
  // flipped at the end, so both branches see the state before the tap.
  if (callWindowMinimised) {
    ui::View::animate(0.2, [&] {
      minimizeButton->setFrame(ui::Rect(sw - w - 10, 10, w, h));
      callWindow->setAlpha(1);
      callWindow->setFrame(ui::Rect(0, 0, sw, sh));
      callWindow->setCornerRadius(0);
      if (root) root->view()->setHidden(false);
    });
    minimizeButton->setImage(ui::Image("minimize"));
    center.post("maxSizeAction");
    center.post("poptoFile");
    center.post("poptoPhoto");
  } else {
    if (AppSettings::isTablet() && leftPad) leftPad->resetToContacts();
    ui::View::animate(0.2, [&] {
      if (root) root->view()->setHidden(true);
      // The button moves to the window's origin and fills it, so a tap anywhere on the tile brings
      // the call back.
      minimizeButton->setFrame(ui::Rect(0, 0, w, h));
      styleMinimizeButton();
      callWindow->setAlpha(0.5);
      // On a 320-wide phone the tile sits at x 260, y 64, measuring 50 x 50.
      callWindow->setFrame(ui::Rect(sw - w - 10, 64, w, h));
      callWindow->setCornerRadius(6);
    });
    minimizeButton->setImage(ui::Image("maximize"));
    center.post("minSizeAction");
  }
  callWindowMinimised = !callWindowMinimised;
}

void DQAppDelegate::dismissCallingBoard() {
  // Holds the delegate alive to the end of the method, even if the teardown drops another owner's
  // last pointer to it.
  auto keep = shared_from_this();
  appChannel().isBackgroundCallReset();
  iscalling = false;
  ZLOGI(kTag) << "dismissCallingBoard";
  // (Device orientation changes are not observed by this build.)

  std::shared_ptr<DQCallingBoard> board = currentCallingBoard;
  bool incoming = board && board->direction() == 1;
  bool bridge = TovoManager::instanceExists();
  bool bridgeVideo = bridge && TovoManager::instance().useVideoCall();
  // An incoming call counts as video when video is showing or the video flag is set; otherwise the
  // flag alone decides. An outgoing call with video showing but no flag is therefore not video,
  // and without a call core the answer is false.
  bool video = incoming ? (bridge && (TovoManager::instance().isShowingVideo() || bridgeVideo)) : bridgeVideo;
  bool outgoingVideo = video && !incoming;

  if (callingView && !(video && AppSettings::isTablet())) {
    // A height of up to 100 is handled as a bar: it shows "Call end." for two seconds and then
    // hides. A taller view is hidden at once.
    if (callingView->frame().height() <= 100) {
      if (!outgoingVideo) {
        if (auto label = std::dynamic_pointer_cast<ui::Label>(callingView->viewWithTag(100))) label->setText("Call end.");
        // Held weakly, since the view may be gone when the two seconds are over.
        std::weak_ptr<ui::View> bar = callingView;
        platform::RunLoop::main().postAfter(std::chrono::seconds(2), [bar] {
          auto b = bar.lock();
          if (!b) return;
          b->setHidden(true);
          if (auto label = b->viewWithTag(100)) label->removeFromSuperview();
        });
      }
    } else {
      if (auto v = callingView->viewWithTag(101)) v->removeFromSuperview();
      callingView->setHidden(true);
    }
    iscalling = false;
    if (board) {
      // Tells the board by hand that it is disappearing, without animation.
      board->beginAppearanceTransition(false, false);
      board->endAppearanceTransition();
    }
    if (!outgoingVideo)
      if (auto v = callingView->viewWithTag(2000)) v->removeFromSuperview();
  }

  if (window) {
    // Each idiom gets its own shell back as root; if that shell does not exist, the root is left
    // as it is.
    if (AppSettings::isTablet() && splitVC) window->setRootViewController(splitVC);
    else if (!AppSettings::isTablet() && mainController) window->setRootViewController(mainController);
  }
  if (TovoManager::getVoip()) TovoManager::instance().setCallDelegate(&DQCall::instance());

  if (board) {
    board->prepareToDestoryCallingBoard();
    board->destroyCallingBoard();
  }
  currentCallingBoard.reset();
  callingBoardUp = false;
  // The window goes after the board has been destroyed, as it holds that board as its root
  // controller.
  releaseCallWindow();
}

void DQAppDelegate::releaseCallWindow() {
  ZLOGI(kTag) << "release call window";
  // Hidden first, so the window leaves the screen even if something else still holds a pointer to
  // it.
  if (callWindow) callWindow->setHidden(true);
  callWindow.reset();
  minimizeButton.reset();
}

void DQAppDelegate::startSpinner() {
  // Starts are not counted: a new one replaces the old window, so one stopSpinner() ends the wait
  // however many starts came before.
  if (spinnerWindow) stopSpinner();
  ui::Rect app = ui::Screen::main().applicationFrame();
  // Half of 70 is taken off the centre: a frame with its middle at (160, 240) puts the window at
  // (125, 205).
  spinnerWindow = std::make_shared<ui::Window>(ui::Rect(app.midX() - 35, app.midY() - 35, 70, 70));
  spinnerWindow->setBackgroundColor(ui::Color::gray().withAlpha(0.5));
  spinnerWindow->setCornerRadius(15);
  spinnerWindow->setWindowLevel(ui::WindowLevelAlert);
  spinner = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::WhiteLarge);
  spinner->setColor(ui::Color::white());
  // Centres the 37-point indicator in the 70-point window: 35 - 18.5 leaves 16.5 on each side.
  spinner->setFrame(ui::Rect(35 - 18.5, 35 - 18.5, 37, 37));
  spinner->setAccessibilityIdentifier("spinner");
  spinnerWindow->addSubview(spinner);
  spinner->startAnimating();
  spinnerWindow->makeKeyAndVisible();
}

void DQAppDelegate::stopSpinner() {
  // Both pointers are tested, so a stop without a start does nothing.
  if (spinner) spinner->stopAnimating();
  if (spinnerWindow) spinnerWindow->setHidden(true);
  spinnerWindow.reset();
  spinner.reset();
}
