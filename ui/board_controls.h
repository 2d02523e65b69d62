// Controls of the board pages with the common look (pale half-transparent face, thin blue border,
// blue text): DQUIButton, DQUITextField, and the dots bar DQWaitingView.
#pragma once

#include "ui/controls.h"
#include "ui/text_input.h"

// Normal title blue on white at 0.5, border 0.5 blue at 0.5, glow when touched.
class DQUIButton : public ui::Button {
 public:
  explicit DQUIButton(ui::Rect frame);
};

// Text blue, border 0.5 blue at 0.5, corner radius 3, text centred; system font 20 on tablets.
class DQUITextField : public ui::TextField {
 public:
  explicit DQUITextField(ui::Rect frame, bool tablet = false);
};

// A bar of dots that runs while started; hidden while stopped.
class DQWaitingView : public ui::View {
 public:
  explicit DQWaitingView(ui::Rect frame);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  std::vector<std::string> stateWords() const override;

 private:
  bool animating_ = false;
};
