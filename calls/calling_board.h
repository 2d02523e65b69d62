// The interim call screen: the peer's name, a status line, Answer (incoming calls) and End. It is
// the bridge's call delegate while it is up, follows the call's states and closes itself when the
// call ends. The full call screen (progress, talk time, charging, video) replaces it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/view_controller.h"

#include "calls/dq_call.h"
#include "calls/tovo_manager.h"

// The call screen. Shown in the call window by DQAppDelegate::launchCallingBoard; when its call
// ends it asks the delegate to take the window down (dismissCallingBoard).
class DQCallingBoard : public ui::ViewController, public TovoCallDelegate {
 public:
  DQCallingBoard();
  ~DQCallingBoard() override;
  // YES while a call screen object exists.
  static bool viewLoaded();
  static std::shared_ptr<DQCallingBoard> getCallingBoard();

  void setCurrentIdx(int32_t idx) { currentIdx_ = idx; }
  int32_t currentIdx() const { return currentIdx_; }
  void setDisplayName(std::string n) { displayName_ = std::move(n); }
  const std::string& displayName() const { return displayName_; }
  // 0 outgoing, 1 incoming, 2 join or web call.
  void setDirection(int d) { direction_ = d; }
  int direction() const { return direction_; }
  void setNoControls(bool v) { noControls_ = v; }
  void setPhoneNumber(std::string n) { phoneNumber_ = std::move(n); }
  bool answered() const { return answered_; }
  void setAnswered(bool v) { answered_ = v; }
  const std::vector<int32_t>& conferenceUsers() const { return conferenceUsers_; }
  void setConferenceUsers(std::vector<int32_t> u) { conferenceUsers_ = std::move(u); }

  void prepareToDestoryCallingBoard();
  void destroyCallingBoard();
  // Ends the call once and closes the screen through the application delegate.
  void endCalling();
  // How an ended call closes its screen: the application delegate installs its
  // dismissCallingBoard here when it is created. Main thread only.
  static void setDismissHandler(std::function<void()> handler);

  void viewDidLoad() override;
  int teardowns() const { return teardowns_; }
  const std::string& statusText() const { return status_; }

  // The bridge's reports while the screen is the call delegate.
  void incomingCallReceived(const std::string& peer) override;
  void kernelMessageForUserWithMessage(int state, const std::string& peer, const std::string& message) override;
  void displayStatus(const std::string& text) override;

  // The buttons: Answer takes the incoming call, End ends the call and closes the screen.
  void answer();
  void end();

 private:
  void setStatus(std::string text);
  void layoutButtons();
  std::shared_ptr<ui::Label> statusLabel_;
  std::shared_ptr<ui::Button> answerButton_, endButton_;
  std::string status_;
  int32_t currentIdx_ = 0;
  std::string displayName_, phoneNumber_;
  int direction_ = 0;
  bool noControls_ = false, answered_ = false, ended_ = false;
  std::vector<int32_t> conferenceUsers_;
  int teardowns_ = 0;
};
