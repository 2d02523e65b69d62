// The arrow pad laid over a video call that steers the peer's camera: four arrows inside a round
// centre button. It reports an arrow's press and its release inside it, and a release on the
// centre, to its delegate (the call screen), which turns them into commands to the peer.
#pragma once

#include <memory>
#include <string>

#include "ui/controls.h"
#include "ui/view.h"

// What the pad reports: an arrow put down ("up", "down", "left" or "right"), and an arrow lifted
// inside itself (the same word) or the centre lifted inside it ("stop").
class moveViewDelegate {
 public:
  virtual ~moveViewDelegate() = default;
  virtual void keepMoveAction(const std::string& direction) = 0;
  virtual void stopMoveAction(const std::string& direction) = 0;
};

class MoveView : public ui::View {
 public:
  // The pad over |frame| (the call screen makes it 120 by 120): the centre button fills it, the
  // arrows are the middle thirds of its edges.
  explicit MoveView(ui::Rect frame);

  void setDelegate(std::weak_ptr<moveViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<moveViewDelegate> delegate() const { return delegate_.lock(); }

  // The buttons, each made on first use.
  ui::Button& bigButton();
  ui::Button& upButton();
  ui::Button& downButton();
  ui::Button& leftButton();
  ui::Button& rightButton();

  std::string kind() const override { return "MoveView"; }

 private:
  void setupUI();
  ui::Button& arrow(std::shared_ptr<ui::Button>& slot, const char* word);

  std::weak_ptr<moveViewDelegate> delegate_;
  std::shared_ptr<ui::Button> bigButton_, upButton_, downButton_, leftButton_, rightButton_;
};

// A view of six pad buttons that nothing makes or reads; kept for the screens that name it.
class ControlView : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<ui::Button> ptzLeftButton, ptzUpButton, ptzDownButton, ptzRightButton, ptzBigButton, ptzSmallButton;
};
