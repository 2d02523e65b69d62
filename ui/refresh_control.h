// Pull-to-refresh on a scroll view, and the finger's scrolling of one: drags, screens, pulls.
#pragma once

#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/scroll_view.h"

namespace ui {

// The header a person pulls down above a scroll view's content. Added as a subview of the scroll
// view; a pull past its height and a release start it refreshing (the texts follow: pulling,
// armed to release, refreshing) and send ValueChanged and the refreshing action. It stays
// refreshing until endRefreshing. Thread: main thread only.
class RefreshControl : public Control {
 public:
  enum class State { Idle, Pulling, Armed, Refreshing };
  explicit RefreshControl(double height = 60);

  double height() const { return height_; }
  void setTexts(std::string pulling, std::string armed, std::string refreshing);
  void setRefreshingAction(std::function<void()> action) { action_ = std::move(action); }
  State refreshState() const { return state_; }
  bool isRefreshing() const { return state_ == State::Refreshing; }
  // Code starts and ends it; no action is sent.
  void beginRefreshing();
  void endRefreshing();

  // The content was pulled |distance| points down (Pulling, or Armed past the height), or
  // released: a release while armed starts refreshing and tells the targets.
  void pulled(double distance);
  bool released();

  void didMoveToSuperview() override;
  std::string visibleText() const override;
  std::vector<std::string> stateWords() const override;
  bool handleTap() override { return false; }

 private:
  double height_;
  State state_ = State::Idle;
  std::string pulling_ = "Pull down to refresh", armed_ = "Release to refresh", refreshing_ = "Loading";
  std::function<void()> action_;
};

// The scroll view's refresh control among its subviews, or none.
RefreshControl* refreshControlOf(ScrollView& scroll);

// A person pulls |scroll|'s content |distance| points down from the top and lets go: the
// delegate sees the drag and the release, the refresh control (when there is one, shown and
// enabled) follows it. False when the view does not scroll or its control is refreshing already.
bool pullDown(ScrollView& scroll, double distance);
// A person drags the content by each of |steps| in turn (the content follows the finger, within
// its size) and lets go, with or without a fling: the delegate sees each move and the release.
bool dragContent(ScrollView& scroll, const std::vector<Point>& steps, bool decelerate);
// One screen up (|down| false) or down, within the content; false when already at that end.
bool scrollScreen(ScrollView& scroll, bool down);

}  // namespace ui
