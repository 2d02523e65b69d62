// XDCallController: the page of the MultiCall tab. Its "Global Call" button opens a new dial pad
// of paid calls (MQCallController with its paid-call flag set), kept as zunaCall until the next
// tap replaces it.
#pragma once

#include <memory>

#include "paidcalls/mq_call_controller.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

// Main thread only.
class XDCallController : public ui::ViewController {
 public:
  void viewDidLoad() override;

  // "Global Call": a new dial pad on this page's navigation stack.
  void didClickGlobalCall();

  std::shared_ptr<MQCallController> zunaCall() const { return zunaCall_; }
  void setZunaCall(std::shared_ptr<MQCallController> pad) { zunaCall_ = std::move(pad); }
  std::shared_ptr<ui::Button> innerFlashButton1() const { return innerFlashButton1_; }

 private:
  std::shared_ptr<MQCallController> zunaCall_;
  std::shared_ptr<ui::Button> innerFlashButton1_;
};
