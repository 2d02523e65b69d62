// DQPhotoAlertView: the possible-friend card's look: the user's name, a line chosen by the
// card's kind, and the answers Add and Ignore.
#pragma once

#include <memory>

#include "service/stranger_card.h"
#include "ui/controls.h"

// Main thread only; answers and counts as every DQStrangerCard.
class DQPhotoAlertView : public DQStrangerCard {
 public:
  explicit DQPhotoAlertView(ui::Rect frame);

 protected:
  void refresh() override;

 private:
  std::shared_ptr<ui::Label> title_, name_;
  std::shared_ptr<ui::Button> add_, ignore_;
};
