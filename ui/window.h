// Windows and the screen: the roots of everything shown.
#pragma once

#include <memory>

#include "ui/view.h"
#include "ui/view_controller.h"

namespace ui {

// The main screen. Its bounds are what the front end (or a test) says they are.
class Screen {
 public:
  static Screen& main();
  Rect bounds() const { return bounds_; }
  void setBounds(Rect b) { bounds_ = b; }
  double scale() const { return scale_; }
  void setScale(double s) { scale_ = s; }
  // The area below the status bar.
  Rect applicationFrame() const { return Rect(0, 20, bounds_.width(), bounds_.height() - 20); }

 private:
  Rect bounds_{0, 0, 375, 667};
  double scale_ = 2;
};

constexpr double WindowLevelNormal = 0;
constexpr double WindowLevelStatusBar = 1000;
constexpr double WindowLevelAlert = 2000;

// A window: a root view in screen coordinates with a root controller, stacked by level.
// Windows start hidden. The application lists every window that exists.
// Thread: main thread only.
class Window : public View {
 public:
  explicit Window(Rect frame = Screen::main().bounds());
  ~Window() override;

  ViewControllerPtr rootViewController() const { return root_; }
  // Puts |vc|'s view in the window; on a shown window the old root disappears and the new one
  // appears.
  void setRootViewController(ViewControllerPtr vc);
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  double windowLevel() const { return level_; }
  void setWindowLevel(double level);
  void setHidden(bool hidden) override;
  void layoutSubviews() override;
  // The controllers shown in this window, bottom first: the root and what is presented on it.
  std::vector<ViewController*> controllerStack() const;

 private:
  ViewControllerPtr root_;
  double level_ = WindowLevelNormal;
  uint64_t order_;
  friend class Application;
};
using WindowPtr = std::shared_ptr<Window>;

}  // namespace ui
