// The host of the walkie-talkie pop-up in a window of its own (the tablet's user page opens it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/view_controller.h"
#include "ui/window.h"

class DQWTView;

// The pop-up's delegate: told when the pop-up quits.
class DQWTDelegate {
 public:
  virtual ~DQWTDelegate() = default;
  virtual void closeWT() {}
};

// The walkie-talkie pop-up as the hosts see it: shown by show(), it calls its delegate's closeWT
// when the person quits it. The talking pop-up itself lives with the voice messages and is made
// through make() once the voice part installed its maker; without one this plain pop-up stands in.
class DQWTView : public ui::View {
 public:
  explicit DQWTView(ui::Rect frame);
  static std::shared_ptr<DQWTView> make(ui::Rect frame);
  static void setMaker(std::function<std::shared_ptr<DQWTView>(ui::Rect)> maker);
  // The phone's pop-up for |idx| over the current page, through the opener the voice part
  // installed with its maker; without one nothing opens.
  static void open(int32_t idx);
  static void setOpener(std::function<void(int32_t)> opener);
  // The phone's place for a pop-up: full width and 300 points high at the bottom of the screen.
  static ui::Rect overlayFrame();
  // Shows |popup| (made at overlayFrame()) for |idx| with |host| as its delegate in a new window
  // covering the main screen, black at 0.18; answers that window, shown.
  static std::shared_ptr<ui::Window> showInOverlay(const std::shared_ptr<DQWTView>& popup, int32_t idx,
                                                   DQWTDelegate* host);

  void setDelegate(DQWTDelegate* d) { delegate_ = d; }
  DQWTDelegate* delegate() const { return delegate_; }
  virtual void setCurrentUserIdx(int32_t idx) { currentUserIdx_ = idx; }
  int32_t currentUserIdx() const { return currentUserIdx_; }
  virtual void show();
  bool isShown() const { return shown_; }
  // Plays the received clips waiting in the queue (the talking pop-up; this one has none).
  virtual void consumeQueue() {}
  // The pop-up's Quit button.
  virtual void quit();
  std::vector<std::string> stateWords() const override;

 protected:
  void setShown(bool v) { shown_ = v; }
  int32_t currentUserIdx_ = 0;

 private:
  DQWTDelegate* delegate_ = nullptr;
  bool shown_ = false;
};

// Landscape only. Its view holds the pop-up at x 320, y = screen width − 670, as wide as the
// view and 420 high; when the pop-up quits it goes and the window hides (kept for the next one).
// Thread: main thread only.
class RotateViewController : public ui::ViewController, public DQWTDelegate {
 public:
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const {
    return o == ui::InterfaceOrientation::LandscapeLeft || o == ui::InterfaceOrientation::LandscapeRight;
  }
  unsigned supportedInterfaceOrientations() override { return ui::InterfaceOrientationMaskLandscape; }
  void viewDidLoad() override;
  void closeWT() override;

  std::shared_ptr<DQWTView> wt() const { return wt_; }
  void setWt(std::shared_ptr<DQWTView> v) { wt_ = std::move(v); }
  ui::Window* window() const { return window_; }
  void setWindow(ui::Window* w) { window_ = w; }

  // What the tablet's user page does: a new host in the one shared window (made on first use,
  // covering the main screen, black at opacity 0.18), shown.
  static std::shared_ptr<RotateViewController> openInSharedWindow();
  // The shared window, once made.
  static std::shared_ptr<ui::Window> sharedWindow();
  static void resetForTesting();

 private:
  std::shared_ptr<DQWTView> wt_;
  ui::Window* window_ = nullptr;
};
