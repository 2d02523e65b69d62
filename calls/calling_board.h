// DQCallingBoard: the one screen of every call. It shows the peer, the call's progress and then
// the talk time, and for a paid call the credit, the destination country and the rate class; it
// follows the signalling channel's progress notifications and the engine's call states, answers
// and ends the call through DQCall, charges a paid call per started minute and, on the way out,
// writes the history row and the chat's call-log message, refreshes the credit and destroys the
// engine.
//
// Thread rule: views, flags and timers belong to the main loop. Notifications posted on a worker
// thread and endCalling called from a worker are carried to the main loop first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "settings/widgets/flip_controls.h"
#include "store/dqmsg.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

#include "calls/dq_call.h"
#include "calls/tovo_manager.h"

class DQConferenceCall;
class DQCallVideo;

// What the screen needs of the stores, the service, the voice memo recorder and the platform.
// Unset hooks reach the program's own (the message and history stores on the store queue, the
// service, the application); the recorder hooks do nothing until a recorder is installed.
struct DQCallingBoardHooks {
  // Stores a message and returns its row id (DBManager::msgDB_insertDQMsg).
  std::function<int64_t(const DQMsg&)> insertMessage;
  // Sends a stored attachment message (DQService::sendAttachedMessage).
  std::function<void(const DQMsg&)> sendAttachedMessage;
  // Writes duration, name and cost into history row |rowid| (CallingHistoryDB on the store queue).
  std::function<void(int32_t duration, const std::string& name, double cost, int64_t rowid)> updateHistory;
  // Asks the server for the credit after a paid call (DQService::refreshZunaCallCredit).
  std::function<void(int64_t rowid)> refreshCredit;
  // Asks the service for the conference server (DQService::getChatroomServerAddress).
  std::function<void()> conferenceServerAddress;
  // Opens an address outside the program (the application's openURL).
  std::function<void(const std::string& url)> openURL;
  // The voice memo recorder (DQAudioMsg): the microphone, the 8 kHz writer for a conversation,
  // and closing the writer, which gives the recorded file's name (in Documents).
  std::function<void()> openMicrophone;
  std::function<void(int32_t idx, int rate)> startAudioWriter;
  std::function<std::string()> closeAudioWriter;
  std::function<void()> closeMicrophone;
  // The user this device serves as home guard; 0 while there is none.
  std::function<int32_t()> guardedUser;
};

class DQCallingBoard : public ui::ViewController, public DQUICallDelegate, public DQUIFlipButtonViewDelegate {
 public:
  // The delays of the screen's steps.
  static constexpr platform::Duration kBusyEndDelay = std::chrono::seconds(1);
  static constexpr platform::Duration kFailedEndDelay = std::chrono::milliseconds(1500);
  static constexpr platform::Duration kVoiceMailEndDelay = std::chrono::seconds(1);
  static constexpr platform::Duration kAnswerDelay = std::chrono::milliseconds(500);
  static constexpr platform::Duration kProtectDelay = std::chrono::seconds(60);
  static constexpr platform::Duration kClassBannerDelay = std::chrono::seconds(3);
  static constexpr platform::Duration kTick = std::chrono::seconds(1);
  // The class banner's flip away, a pressed button's flip, the panel's fade in.
  static constexpr platform::Duration kBannerFlip = std::chrono::seconds(2);
  static constexpr platform::Duration kButtonFlip = std::chrono::milliseconds(500);
  static constexpr platform::Duration kPanelFade = std::chrono::seconds(2);
  // A call-log message is dated this long before the end of the call.
  static constexpr std::chrono::seconds kCallLogBackdate{120};
  // The per-minute price used when the rate table gives none.
  static constexpr float kFallbackRate = 0.005f;
  // A paid call ends at the tick that finds the credit at this value or below.
  static constexpr float kCreditFloor = -0.02f;
  // Voice mail is stored only above this many bytes.
  static constexpr uintmax_t kVoiceMailMinBytes = 2047;

  DQCallingBoard();
  ~DQCallingBoard() override;

  // A call screen is the current one (set when it loads, cleared by destroyCallingBoard).
  static bool viewLoaded();
  // A video room runs over the call (its toggle, the peer computer's room, a monitoring room).
  static bool videoRoomActive();
  static void setVideoRoomActive(bool on);
  static std::shared_ptr<DQCallingBoard> getCallingBoard();
  static void setCallingBoard(const std::shared_ptr<DQCallingBoard>& board);
  // An invitation's screen left unanswered: kJoinChatroomTimeout after it joins the room, the
  // current screen of that room ends unless it was answered or is a monitoring one.
  static constexpr platform::Duration kJoinChatroomTimeout = std::chrono::seconds(30);
  static void scheduleJoinChatroomTimeout(int32_t room);
  static void joinChatroomTimeout(int32_t room);
  // The process-wide flags of the call screen.
  static bool boardActive();
  static bool boardShown();
  static bool hungUpByUser();
  static bool voiceCallFromChat();
  static void setVoiceCallFromChat(bool v);
  static void setHooks(DQCallingBoardHooks hooks);
  static const DQCallingBoardHooks& hooks();
  // How an ended call closes its screen: the application delegate installs its
  // dismissCallingBoard here. Main thread only.
  static void setDismissHandler(std::function<void()> handler);
  static void resetForTesting();

  // Set by the creator before the screen is shown.
  void setCurrentIdx(int32_t idx) { currentIdx_ = idx; }
  int32_t currentIdx() const { return currentIdx_; }
  void setDisplayName(std::string n) { displayName_ = std::move(n); }
  const std::string& displayName() const { return displayName_; }
  // 1 an incoming call, 2 a call this user places or joins.
  void setDirection(int d) { direction_ = static_cast<int16_t>(d); }
  int direction() const { return direction_; }
  void setNoControls(bool v) { noControls_ = v; }
  bool noControls() const { return noControls_; }
  void setPhoneNumber(std::string n) { phoneNumber_ = std::move(n); }
  const std::string& phoneNumber() const { return phoneNumber_; }
  void setPrefixNumber(std::string p) { prefixNumber_ = std::move(p); }
  void setCountryName(std::string c) { countryName_ = std::move(c); }
  void setIsCallPC(bool v) { isCallPC_ = v; }
  // The invited users of a multi-party call.
  const std::vector<int32_t>& conferenceUsers() const { return allMutiCallUser_; }
  void setConferenceUsers(std::vector<int32_t> u) { allMutiCallUser_ = std::move(u); }
  bool answered() const { return answered_; }
  void setAnswered(bool v) { answered_ = v; }
  // The member picker is open over the screen (no teardown, no restart on return).
  void setAddingMember(bool v) { addingMember_ = v; }
  bool addingMember() const { return addingMember_; }
  // The multi-party side of a conference screen (SIP mode 3); none otherwise.
  DQConferenceCall* conference() const { return conference_.get(); }
  // The video, camera, pan pad and keypad side of the screen.
  DQCallVideo* video() const { return video_.get(); }
  // The control row back at the frame setUpButtons computed.
  void restoreButtonRow();
  bool usingPad() const { return usingPad_; }

  // What the screen shows and counts.
  const std::string& statusText() const { return status_; }
  const std::string& debugText() const { return debug_; }
  int32_t timeInterval() const { return timeInterval_; }
  int32_t minuteCount() const { return minuteCount_; }
  float cost() const { return cost_; }
  int curClass() const { return curClass_; }
  bool streamRunning() const { return streamRunning_; }
  bool usingVoiceMail() const { return usingVoiceMail_; }
  bool recordingVoiceMail() const { return bRecordingVoiceMail_; }
  bool rejectHangingUp() const { return rejectHangingUp_; }
  bool isOutgoing() const { return isOutgoing_; }
  bool fakeIncoming() const { return fakeIncoming_; }
  bool talkTimerRunning() const { return talkingTimer_ != nullptr; }
  bool protectTimerRunning() const { return uiTimer_ != nullptr; }
  int teardowns() const { return teardowns_; }
  // The SIP mode the screen runs in (the bridge's).
  int sipMode() const;

  // Views (built by viewDidLoad).
  ui::View* panel() const { return panel_.get(); }
  ui::View* buttonRow() const { return buttons_.get(); }
  DQUIFlipButton* speakerToggle() const { return speaker_.get(); }
  double width() const { return width_; }
  double height() const { return height_; }
  ui::Label* nameLabel() const { return name_.get(); }
  ui::Label* statusLabel() const { return statusLabel_.get(); }
  ui::Label* creditLabel() const { return credit_.get(); }
  ui::Label* countryLabel() const { return global_.get(); }
  ui::Label* connectingLabel() const { return connecting_.get(); }
  ui::Label* debugLabel() const { return debugLabel_.get(); }
  ui::Label* infoLabel() const { return info_.get(); }
  DQUIRadioButtonView* classBanner() const { return class_.get(); }
  ui::Button* answerButton() const { return answer_.get(); }
  ui::Button* hangupButton() const { return hangup_.get(); }
  ui::Button* overButton() const { return overButton_.get(); }
  // The toggles of the control row, left to right (shown or not).
  std::vector<DQUIFlipButton*> toggles() const;

  // Life cycle.
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void prepareToDestoryCallingBoard();
  void destroyCallingBoard();

  // Call progress: the named notifications "LINE_BUSY", "LINE_END", "LINE_STATUS", "LINE_NOTIF".
  void handleNotification(const platform::Notification& n);
  // The bridge's reports while the screen is its call delegate.
  void incomingCallReceived(const std::string& peer) override;
  void kernelMessageForUserWithMessage(int state, const std::string& peer, const std::string& message) override;
  void displayStatus(const std::string& text) override;
  void displayVideoCall() override;
  void showControls();
  void showControlsForJoinChatroom();

  // The controls.
  void buttonAnswer();
  void answerCall();
  // The callee's End while the call rings, and the End of a caller or of a connected call.
  void buttonHangup();
  void buttonOver();
  // The call cannot be placed: "CallFailed", and the screen ends as for that progress code.
  void callFailed();
  void onToggleFrom(bool isChecked, DQUIFlipButton& sender) override;

  // Talk time, charging and the end.
  void talkingTick();
  void protectProcedure();
  void stopTimer();
  // Ends the call once and closes the screen through the application delegate. Any thread.
  void endCalling();
  void returnToURL();
  void insertMessageCallLog(DQMsg msg);
  // The per-minute price of this paid call in its class.
  float ratePerMinute() const;
  // The history name of this paid call: the prefix, a no-break space and the rest of the number.
  std::string paidCallHistoryName() const;
  // The call-log text of a one-to-one call, or none.
  std::string callLogContent() const;

  // Voice mail: the greeting and the microphone; the recording after the greeting's beep; its end.
  void enterVoiceMail();
  void voiceMailRecording();
  void endRecordingThread();

 private:
  void buildViews();
  void setUpButtons();
  void layoutPaidCall();
  void oneByOneAudioChangeFrame();
  void adjustHangupFrame();
  void setStatus(std::string text);
  void setDebug(std::string text);
  void showCredit(float credit);
  void observe(const std::string& name);
  void stopObserving();
  void handleOnMain(const std::string& name, int code);
  void endPressed(bool callee);
  void finishEndPress();
  void after(platform::Duration delay, void (DQCallingBoard::*step)());
  void flipClassBanner();
  // A 2 s flip from the bottom, after which |v| is hidden; a pressed button's 0.5 s flip.
  static void flipDisappear(ui::View& v);
  static void flip(ui::View& v);
  void scheduleEnd(platform::Duration delay);
  void startTalkTimer();
  std::weak_ptr<DQCallingBoard> weakBoard();

  // Properties.
  int32_t currentIdx_ = 0;
  int16_t direction_ = 0;
  std::string displayName_, phoneNumber_, prefixNumber_, countryName_;
  bool noControls_ = false;
  // The ringtone was started at the engine's report of the incoming call.
  bool ringing_ = false;
  std::vector<int32_t> allMutiCallUser_;
  bool isCallPC_ = false;

  // State.
  bool streamRunning_ = false, answered_ = false;
  int32_t timeInterval_ = 0, minuteCount_ = -1;
  float cost_ = 0;
  int curClass_ = 0;
  bool usingCredit_ = false, usingSipOut_ = false, isOutgoing_ = false, fakeIncoming_ = false;
  bool chatroomEntering_ = false, addingMember_ = false, debugMode_ = false, usingPad_ = false;
  bool rejectHangingUp_ = false, usingVoiceMail_ = false, bRecordingVoiceMail_ = false;
  // An End pressed while a paid call was still contacting: it ends the call once that clears.
  bool endKept_ = false;
  bool observersOn_ = false;
  int teardowns_ = 0;
  double width_ = 0, height_ = 0;
  std::string status_, debug_;

  platform::TimerPtr talkingTimer_, uiTimer_, debugTimer_, firstTimer_;
  std::shared_ptr<DQConferenceCall> conference_;
  std::shared_ptr<DQCallVideo> video_;
  std::vector<platform::TimerPtr> pending_;
  // The screen's notification registrations. They end at the teardown (stopObserving), not in the
  // destructor: a screen still up when the program exits outlives the notification center, and its
  // handlers only hold it weakly.
  std::vector<platform::NotificationCenter::Token> observers_;

  // Views.
  std::shared_ptr<ui::View> panel_, buttons_, background_;
  std::shared_ptr<ui::Label> name_, statusLabel_, credit_, global_, debugLabel_, connecting_, info_;
  std::shared_ptr<ui::ImageView> photo_;
  std::shared_ptr<DQUIRadioButtonView> class_;
  std::shared_ptr<DQUIButton> answer_, hangup_, overButton_;
  std::shared_ptr<DQUIFlipButton> mute_, speaker_, keypad_, cam_, videoConf_, add_;
  // The control row's geometry, computed once by setUpButtons.
  struct Row {
    double width = 0, height = 0, x = 0, y = 0, toggleW = 0, toggleH = 0, gap = 20, toggleY = 0, buttonY = 0,
           buttonH = 0, margin = 0, overW = 0, calleeW = 0, x0 = 0;
  } row_;
};
