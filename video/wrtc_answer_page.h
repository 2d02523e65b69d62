// The answer page of the video client: a label showing the caller's number and three buttons
// (tag 2 closes the page; tags 1 and 0 only log).
#pragma once

#include <memory>
#include <string>

#include "ui/controls.h"
#include "ui/view_controller.h"

class WRTC_AnswerPage : public ui::ViewController {
 public:
  WRTC_AnswerPage();
  const std::string& idxString() const { return idxString_; }
  void setIdxString(std::string s) { idxString_ = std::move(s); }
  const std::shared_ptr<ui::Label>& idxLabel() const { return idxLabel_; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void buttonPressed(int tag);

 private:
  std::string idxString_;
  std::shared_ptr<ui::Label> idxLabel_;
};

// "page WRTC_AnswerPage [idx]".
void registerAnswerPage();
