// DQPhotoAlertView: the card that introduces another user: the user's photo, a line chosen by
// the card's kind, the number of friends in common, two answers (Ignore and Add as friend, or
// Cancel and Chat) and a close button. The photo opens the photo viewer.
#pragma once

#include <memory>

#include "service/stranger_card.h"
#include "ui/controls.h"

// Main thread only; answers and counts as every DQStrangerCard. Kinds: 0 a possible friend,
// 1 a user found by search, 2 a stranger who asked or was scanned, 3 a friend already.
class DQPhotoAlertView : public DQStrangerCard {
 public:
  explicit DQPhotoAlertView(ui::Rect frame);

  // Shows the card and starts its entrance on the main loop's clock, from the transform it has:
  // turned a further three quarters on the iPad, it grows from 0.6 of its scale to 1.8 times
  // that over 0.3 s, jumps to 1.05 times that scale and settles over 0.2 s at 0.9 times the jump.
  void show() override;

  // The buttons: the left one, the right one (types 0–2), the right one of type 3, the close one.
  void ignore();
  void addAsFriend();
  void didsureButton();
  void exit();
  // Opens the user's photo in the viewer (downloading it first when neither file is here) and
  // dismisses the card as ignored.
  void zoomInPhoto();

  ui::Label& textLabel() { return *text_; }
  ui::Label& commonLabel() { return *common_; }
  ui::Button& photoButton() { return *photo_; }

 protected:
  void refresh() override;

 private:
  void openViewer(const std::string& path, bool smallOnly);
  bool pad_;
  std::shared_ptr<ui::Label> text_, common_;
  std::shared_ptr<ui::Button> add_, ignore_, photo_, close_;
};
