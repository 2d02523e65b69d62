// Placeholders of the messaging pages that the shells call, until the messaging subsystem fills
// them in.
#pragma once

#include <cstdint>

#include "settings/placeholder_page.h"
#include "ui/view_controller.h"

class RecentPadViewController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Recents"); }
  void reloadRecent() { ++reloads; }
  int reloads = 0;
};

class MsgPageBoard : public InstanceBoard<MsgPageBoard, ui::ViewController> {
 public:
  void setCurrentUserIdx(int32_t idx) { currentUserIdx_ = idx; }
  int32_t currentUserIdx() const { return currentUserIdx_; }
  void viewDidLoad() override;

 private:
  int32_t currentUserIdx_ = 0;
};
