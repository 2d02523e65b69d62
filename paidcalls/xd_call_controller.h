// XDCallController: the call tab. Two flash buttons fill it: "video Conferencing" opens the
// multi-party user picker, whose picks start a conference in the host's room (invitations to
// the friends 0.25 s apart on the main loop's timers, phone legs for numbers), and "Global Call"
// opens the dial pad of paid calls (the tablet pad on a tablet). Its navigation bar's Add opens
// the add-friend menu. While one button's page opens, the other takes no taps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "paidcalls/mq_call_controller.h"
#include "paidcalls/mq_user_pick_up_board.h"
#include "paidcalls/xd_flash_button.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "ui/view_controller.h"

// Main thread only. Lives as long as its tab.
class XDCallController : public ui::ViewController, public MQPickupUserDelegate {
 public:
  static constexpr platform::Duration kInviteGap = std::chrono::milliseconds(250);

  XDCallController();
  ~XDCallController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // "removeGesture" from a flash button: the other button stops taking taps.
  void removeGesture(const nlohmann::json& userInfo);
  void launchSearchPage();
  // The two buttons' actions, run when their flash has ended.
  void didClickConference();
  void didClickGlobalCall();

  // The picker's picks: a conference starts (or, while this page's conference runs, numbers
  // join it as phone legs).
  void returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& friends,
                                    const std::optional<std::vector<nlohmann::json>>& addressBook) override;
  // One invitation to |friendIdx|.
  void sendJoinCall(int32_t friendIdx);

  std::shared_ptr<MQUserPickUpBoard> conferencePage() const { return conferencePage_; }
  void setConferencePage(std::shared_ptr<MQUserPickUpBoard> p) { conferencePage_ = std::move(p); }
  std::shared_ptr<MQCallController> zunaCall() const { return zunaCall_; }
  void setZunaCall(std::shared_ptr<MQCallController> pad) { zunaCall_ = std::move(pad); }
  std::shared_ptr<XDFlashButton> innerFlashButton() const { return innerFlashButton_; }
  std::shared_ptr<XDFlashButton> innerFlashButton1() const { return innerFlashButton1_; }
  // Invitations still waiting for their turn.
  size_t pendingInvitations() const;

 private:
  std::shared_ptr<XDFlashButton> makeButton(ui::Rect frame, const char* picture, const std::string& text,
                                            const char* id);

  std::shared_ptr<MQUserPickUpBoard> conferencePage_;
  std::shared_ptr<MQCallController> zunaCall_;
  std::shared_ptr<XDFlashButton> innerFlashButton_, innerFlashButton1_;
  std::vector<platform::TimerPtr> inviteTimers_;
  bool conferenceStarted_ = false;
  platform::ScopedObserver gestureObserver_;
  platform::Liveness alive_;
};
