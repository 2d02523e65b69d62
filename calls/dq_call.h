// DQCall: the call controller every screen uses. It starts the VoIP engine in a SIP mode, sets up
// calls over the signalling channel (700, the callee's 730, 150 and the peer's SIP server in 160)
// and then invites through the engine bridge; it answers and ends calls, pops up the call screen
// for an incoming call and keeps a call that ended in the background as a "(MdC)" message.
//
// Thread rule: everything here runs on the main loop, the only thread that enters the call core.
// The set-up's waits (registration, callee ready, the peer's server, the pauses before an INVITE)
// are 100 ms steps of a main-loop timer, so they follow the main loop's clock (a manual clock's
// advance runs them) and the core's iterate never waits for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "calls/tovo_manager.h"
#include "platform/run_loop.h"

class DQCallingBoard;

// What the controller needs of the signalling channel, the stores and the application. Unset
// hooks reach the program's own services (DQSocket, DQConnection, DQSmsParse, the call history).
struct DQCallHooks {
  std::function<void(int32_t peer)> send700;  // DQConnection::callRequest700
  std::function<void(int32_t peer)> send150;  // DQConnection::callRequest150
  std::function<bool()> calleeReady;          // DQSocket::calleeReady
  std::function<bool()> endConflictingCall;   // DQSocket::endConflictingCall
  std::function<std::string()> remoteSipServer;
  std::function<void()> clearIncomingRinging;  // DQSocket::incomingRingingCheckNo
  std::function<void()> sendCallTerminate;     // DQSocket::sendCallTerminate (740)
  std::function<void()> enterStreamsRunning;   // DQSocket::enterStreamsRunning
  std::function<int32_t()> currentCallNotification;
  // The application is inactive or in the background (DQAppDelegate::isAppInactive).
  std::function<bool()> applicationInactive;
  // The own network kind (DQNetInfo::GetNetType).
  std::function<int()> netType;
  // Shows the call screen (DQAppDelegate::launchCallingBoard).
  std::function<void(std::shared_ptr<DQCallingBoard>)> launchCallingBoard;
  // A received-message text for the message parser (DQSmsParse::parse).
  std::function<void(const std::string& text)> parseMessage;
  std::function<void()> cancelLocalNotifications;
  // Writes a call-history row and returns its id (CallingHistoryDB::insert on the store queue).
  std::function<int64_t(const std::string& name)> insertHistory;
  // The microphone permission, answered on the main loop (SoundManager).
  std::function<void(std::function<void(bool granted)>)> askMicrophone;
  // Starts the set-up of the engine (the configured call engine, or the bridge itself).
  std::function<void(int mode)> startEngine;
};

class DQCall : public DQUICallDelegate {
 public:
  // The own user index that takes calls from callers missing from the known users (the support
  // account), with the caller's SIP user name as display name.
  static constexpr int32_t kIndexTakingStrangerCalls = 2;
  // Set-up timing: one poll each 100 ms; the limits of each wait; the pauses before an INVITE.
  static constexpr platform::Duration kPoll = std::chrono::milliseconds(100);
  static constexpr int kRegistrationPolls = 150;
  static constexpr int kCalleePolls = 500;
  static constexpr int kServerPolls = 250;
  static constexpr int kServerResendPoll = 125;
  static constexpr int kPauseBeforeInvitePolls = 20;
  static constexpr int kNonRegisteringServerPolls = 10;
  // The engine restart in another mode waits this long while the application is active.
  static constexpr platform::Duration kRestartPause = std::chrono::seconds(3);

  static DQCall& instance();
  static void setHooks(DQCallHooks hooks);
  static void resetForTesting();

  // (Re)starts the engine in |mode| and becomes the bridge's call delegate; |done| runs once the
  // engine was started (at once, or after the restart pause). Main thread.
  void startService(int mode, std::function<void()> done = {});
  // User-to-user call to |idx| (mode 0): the microphone first, then 700 and the set-up steps.
  void makeCall(int32_t idx);
  // Web-call (mode 1), paid (2) or conference (3) call to |text|; writes the history row.
  void makeWebCall(const std::string& text);
  void makeJoinChatroomCall(const std::string& room);
  // Answers the engine's current call; nothing without a core or a call.
  void acceptCall();
  // 0, or -1 when there is no call or the engine refuses (the channel's crossed-call accept).
  int acceptCurrentCall();
  void terminateCall();
  bool isInCall() const;
  // On a worker thread: waits for registration and sends 720 to |caller| (the responder).
  void sendCallResponse(int32_t caller);
  static void setCallResponder(std::function<void(int32_t caller)> responder);
  void sendTCPTerminateSignal();
  void enterStreamsRunning();
  int32_t getCurrentCallNotification() const;
  void setNetType(int32_t peer);
  void popupCallingBoard(const std::string& name);
  // The application is inactive or in the background.
  bool applicationInactive() const;

  // The bridge's reports.
  void incomingCallReceived(const std::string& peer) override;
  void kernelMessageForUserWithMessage(int state, const std::string& peer, const std::string& message) override;
  void displayStatus(const std::string& text) override;
  void displayVideoCall() override {}

  bool bHangingUp() const { return hangingUp_.load(); }
  // Also called by the channel when the caller who started the call hangs up (750).
  void setBHangingUp(bool v) { hangingUp_.store(v); }
  int32_t currentUserIdx() const { return currentUserIdx_; }
  int32_t currentIdx() const { return currentIdx_; }
  const std::string& currentUser() const { return currentUser_; }
  void setCurrentUser(std::string user) { currentUser_ = std::move(user); }
  bool incomingReceived() const { return incomingReceived_; }
  void setIncomingReceived(bool v) { incomingReceived_ = v; }
  int64_t rowid() const { return rowid_; }
  // Set-ups still running (tests).
  size_t settingUp() const;

 private:
  struct Setup;
  void run(const std::shared_ptr<Setup>& s);
  void step(const std::shared_ptr<Setup>& s);
  void finish(const std::shared_ptr<Setup>& s);
  void startWait(const std::shared_ptr<Setup>& s, int phase);
  void afterRegistration(const std::shared_ptr<Setup>& s);
  void afterCallee(const std::shared_ptr<Setup>& s);
  void afterServer(const std::shared_ptr<Setup>& s);
  void pauseThenInvite(const std::shared_ptr<Setup>& s);
  // The INVITE step: false when skipped (a call exists, or the set-up was hung up).
  bool invite(const std::string& destination, bool video);
  void continueService(int mode, const std::function<void()>& done);

  std::atomic<bool> hangingUp_{false};
  int32_t currentUserIdx_ = 0;
  int32_t currentIdx_ = 0;
  std::string currentUser_;
  bool incomingReceived_ = false;
  int64_t rowid_ = 0;
  std::vector<std::shared_ptr<Setup>> setups_;
  platform::TimerPtr restartPause_;
  // While a set-up waits: the notices of the registration, the callee's 730 and its server's
  // 160, each of which ends the wait it is about at once instead of at the next poll.
  uint64_t noticeWatch_ = 0;
  void watchNotices(bool on);
  void wake();
  // Ends the current wait of |s| when what it waits for came, a hang-up was asked or |last|.
  void endWaitWhenDone(const std::shared_ptr<Setup>& s, bool last);
};
