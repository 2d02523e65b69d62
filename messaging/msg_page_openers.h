// What the chat page asks of the parts beside it: the pages of other screens it opens (group
// info, timeline, album picker, file manager, recorder, viewers...), the group and presence
// services, and the call road. Each is a hook the program installs; an unset page hook opens a
// stand-in page naming the page, an unset service hook does nothing. Thread: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/view_controller.h"

class MsgPageBoard;

// What a call screen started from the chat page is given.
struct ChatCallScreen {
  int32_t currentIdx = 0;
  int direction = 2;
  std::string phoneNumber;
  bool isCallPC = false;
  // A conference's invitees, whose answers the screen awaits.
  std::vector<int32_t> invitees;
};

// The call road as the chat page uses it (DQCall, DQSocket, SoundManager, TovoManager, the
// application delegate's launchCallingBoard:). Unset: a device that is logged in with a
// microphone and a camera it may use, no ringing, and nothing to call with.
struct ChatCalls {
  std::function<bool()> isLogged;
  std::function<void()> login;
  std::function<bool()> microphoneAvailable;
  std::function<bool()> cameraAvailable;
  // The platform reports this application's camera access as restricted or denied.
  std::function<bool()> cameraAccessRefused;
  std::function<bool()> incomingRinging;
  std::function<void()> clearIncomingRinging;
  std::function<void(int mode)> startService;
  std::function<void(bool)> setUseVideoCall;
  std::function<void(const ChatCallScreen& screen)> launchCallingBoard;
  std::function<void(int32_t idx)> makeCall;
  std::function<void(const std::string& room)> makeWebCall;
};

struct MsgPageOpeners {
  // Makes the page of class |name| for the conversation |idx| (group |groupId|); nullptr when
  // that page is not there.
  // |args|: the page's settings (a file path; a web address and its title).
  std::function<ui::ViewControllerPtr(const std::string& name, int32_t idx, int32_t groupId,
                                      const std::vector<std::string>& args)>
      makePage;
  // The voice memo recorder's overlay over the page (the tool menu's Voice); unset, a stand-in
  // page named "DQRecorderView" opens instead.
  std::function<void(const std::shared_ptr<MsgPageBoard>& page)> showRecorder;
  // GroupService::getNewGroupFromServer:removeMembers: with NO.
  std::function<void(int32_t groupId)> refreshGroup;
  // StatusMessage::checkFriendStatusByIdx:.
  std::function<void(int32_t idx)> checkFriendStatus;
  // DQAppDelegate::setAllowRotation: (a full-screen movie may turn with the device).
  std::function<void(bool)> setAllowRotation;
  ChatCalls calls;

  static MsgPageOpeners& get();
  static void set(MsgPageOpeners openers);

  // Pushes the page |name| (or its stand-in) onto |from|'s navigation; answers the page.
  ui::ViewControllerPtr open(ui::ViewController& from, const std::string& name, int32_t idx, int32_t groupId,
                             const std::vector<std::string>& args = {});
};

// The stand-in of a page of another screen not built yet: its title names the page.
class MsgStandInPage : public ui::ViewController {
 public:
  explicit MsgStandInPage(std::string name) : name_(std::move(name)) {}
  void viewDidLoad() override;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};
