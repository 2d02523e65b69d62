// The call screen: set-up, call progress, the engine's states, the Answer and End controls, the
// talk timer with charging, voice mail, the end of the call and the teardown. The frames are in
// calling_board_layout.cpp.
#include "calls/calling_board.h"

#include "calls/call_screen_video.h"
#include "calls/conference_call.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "paidcalls/dq_rate.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "service/dq_service.h"
#include "service/sound_manager.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"

namespace {

constexpr const char* kBoardTag = "call";

struct BoardState {
  std::weak_ptr<DQCallingBoard> current;
  bool active = false, shown = false, hungUp = false, videoRoom = false, fromChat = false;
  std::function<void()> dismiss;
  DQCallingBoardHooks hooks;
};
BoardState& state() {
  static BoardState s;
  return s;
}

// The progress codes 1..15: the "LINE_NOTIF" tag and the "LINE_STATUS" text (a localised key
// where marked).
struct ProgressCode {
  const char* tag;
  const char* status;
  bool localised;
};
constexpr std::array<ProgressCode, 15> kCodes = {{
    {"SR", "SR", false},
    {"160", "160", false},
    {"730", "SendingInvite", true},
    {"I", "WaitingForResponse", true},
    {"700", "700", false},
    {"MM", "MM", false},
    {"AP", "AP", false},
    {"RC", "RC", false},
    {"OE", "OE", false},
    {"Logged", "Logged", false},
    {"720", "WaitingForInvite", true},
    {"SF", "CallFailed", true},
    {"750", "750", false},
    {"790", "SendingPush", true},
    {"750C", "750C", false},
}};

// The code a notification carries, as text ("1".."15") or as a number; 0 when it has none.
int codeOf(const nlohmann::json& info) {
  if (info.is_number_integer()) return info.get<int>();
  if (!info.is_string()) return 0;
  const std::string& s = info.get_ref<const std::string&>();
  if (s.empty() || s.size() > 2) return 0;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

double toSeconds(platform::Duration d) { return std::chrono::duration<double>(d).count(); }

// "%02d:%02d" of a number of seconds.
std::string clockText(int32_t seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", seconds / 60, seconds % 60);
  return buf;
}

// The text of a localised format whose one placeholder is a floating-point number ("%.2f",
// "%f", "%.3f"...), filled with |value|.
std::string formatFloat(const std::string& format, double value) {
  size_t at = format.find('%');
  if (at == std::string::npos) return format;
  size_t end = at + 1;
  int precision = 6;
  if (end < format.size() && format[end] == '.') {
    precision = 0;
    for (++end; end < format.size() && format[end] >= '0' && format[end] <= '9'; ++end) {
      precision = precision * 10 + (format[end] - '0');
    }
  }
  if (end >= format.size() || format[end] != 'f') return format;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", std::min(precision, 9), value);
  return format.substr(0, at) + buf + format.substr(end + 1);
}

// Percent-unescapes |s| (UTF-8 bytes pass unchanged); a broken escape stays as it is.
std::string percentUnescape(const std::string& s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An http or https address with a host, and no control characters or blanks.
bool openableWebAddress(const std::string& url) {
  size_t scheme = startsWith(url, "http://") ? 7 : startsWith(url, "https://") ? 8 : 0;
  if (scheme == 0) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const size_t hostEnd = url.find_first_of("/?#", scheme);
  std::string authority = url.substr(scheme, hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close != std::string::npos && close > 1;
  }
  if (size_t colon = authority.find(':'); colon != std::string::npos) authority.erase(colon);
  return !authority.empty();
}

}  // namespace

// ---- class level ----

DQCallingBoard::DQCallingBoard() = default;

DQCallingBoard::~DQCallingBoard() {
  for (auto* t : {&talkingTimer_, &uiTimer_, &debugTimer_, &firstTimer_}) {
    if (*t) (*t)->cancel();
  }
  if (conference_) conference_->stop();
  if (video_) video_->stop();
}

bool DQCallingBoard::viewLoaded() { return !state().current.expired(); }
bool DQCallingBoard::videoRoomActive() { return state().videoRoom; }
void DQCallingBoard::setVideoRoomActive(bool on) { state().videoRoom = on; }
std::shared_ptr<DQCallingBoard> DQCallingBoard::getCallingBoard() { return state().current.lock(); }
void DQCallingBoard::setCallingBoard(const std::shared_ptr<DQCallingBoard>& board) { state().current = board; }
bool DQCallingBoard::boardActive() { return state().active; }

void DQCallingBoard::scheduleJoinChatroomTimeout(int32_t room) {
  platform::RunLoop::main().postAfter(kJoinChatroomTimeout, [room] { joinChatroomTimeout(room); });
}

void DQCallingBoard::joinChatroomTimeout(int32_t room) {
  auto board = getCallingBoard();
  if (!board || board->currentIdx() != room || board->answered() || Preference::readBool("issecurity")) return;
  ZLOGI(kBoardTag) << "End Conf Call by timeout";
  board->endCalling();
}
bool DQCallingBoard::boardShown() { return state().shown; }
bool DQCallingBoard::hungUpByUser() { return state().hungUp; }
bool DQCallingBoard::voiceCallFromChat() { return state().fromChat; }
void DQCallingBoard::setVoiceCallFromChat(bool v) { state().fromChat = v; }
void DQCallingBoard::setHooks(DQCallingBoardHooks hooks) { state().hooks = std::move(hooks); }
void DQCallingBoard::setDismissHandler(std::function<void()> handler) { state().dismiss = std::move(handler); }

const DQCallingBoardHooks& DQCallingBoard::hooks() { return state().hooks; }

void DQCallingBoard::resetForTesting() {
  auto dismiss = std::move(state().dismiss);
  state() = BoardState{};
  state().dismiss = std::move(dismiss);
}

int DQCallingBoard::sipMode() const {
  return TovoManager::instanceExists() ? TovoManager::instance().mVoipType : 0;
}

std::weak_ptr<DQCallingBoard> DQCallingBoard::weakBoard() {
  return std::static_pointer_cast<DQCallingBoard>(shared_from_this());
}

void DQCallingBoard::after(platform::Duration delay, void (DQCallingBoard::*step)()) {
  platform::RunLoop::main().postAfter(delay, [weak = weakBoard(), step] {
    if (auto self = weak.lock()) ((*self).*step)();
  });
}

void DQCallingBoard::scheduleEnd(platform::Duration delay) { after(delay, &DQCallingBoard::endCalling); }

void DQCallingBoard::observe(const std::string& name) {
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<DQCallingBoard> weak = weakBoard();
  observers_.push_back(center.addObserver(name, [weak](const platform::Notification& n) {
    if (auto self = weak.lock()) self->handleNotification(n);
  }));
}

// ---- set-up ----

void DQCallingBoard::stopObserving() {
  auto& center = platform::NotificationCenter::defaultCenter();
  for (auto token : observers_) center.removeObserver(token);
  observers_.clear();
}

void DQCallingBoard::viewDidLoad() {
  auto& s = state();
  s.active = true;
  answered_ = false;
  debugMode_ = Preference::readStringWithDefault("myMood", "").ends_with("!!!!");
  usingPad_ = platform::Device::isTablet();
  stopObserving();
  observe("LINE_BUSY");
  observe("LINE_END");
  observe("LINE_STATUS");
  if (debugMode_) observe("LINE_NOTIF");
  s.current = weakBoard();
  buildViews();
  const int mode = sipMode();
  video_ = std::make_shared<DQCallVideo>(weakBoard());
  if (mode == 3) {
    conference_ = std::make_shared<DQConferenceCall>(weakBoard());
    auto roster = std::make_shared<DQMultiUsersView>(ui::Rect(0, 0, width_, 180));
    roster->setup();
    roster->setPresenter(weakBoard());
    view()->addSubview(roster);
    conference_->setRosterView(roster);
    DQSmsParse::shareInstance().setDelegate(conference_.get());
  } else {
    DQSmsParse::shareInstance().setDelegate(video_.get());
  }
  // A monitoring room is joined at once, but only when the invitation comes from the user this
  // device guards; any other invitation rings as usual.
  const int32_t guarded = hooks().guardedUser ? hooks().guardedUser() : 0;
  const bool monitoring = mode == 3 && Preference::readBool("issecurity") && guarded != 0 && guarded == currentIdx_;
  if (monitoring) {
    DQCall::instance().makeJoinChatroomCall(phoneNumber_);
    after(kAnswerDelay, &DQCallingBoard::showControlsForJoinChatroom);
    fakeIncoming_ = false;
  } else {
    fakeIncoming_ = mode == 3 && Preference::readBool("incomingChatroom");
  }
  setUpButtons();
  usingCredit_ = mode == 2;
  usingSipOut_ = mode != 0;
  if (usingCredit_) {
    showCredit(Preference::readFloat("Credit"));
    global_->setText(ui::localizedText(countryName_));
    photo_->setHidden(true);
    credit_->setHidden(false);
    global_->setHidden(false);
    curClass_ = static_cast<int>(Preference::readIntWithDefault("ClassSelection", 0));
    static constexpr std::array<const char*, 3> kImages = {"standard", "premium", "business"};
    static constexpr std::array<const char*, 3> kTitles = {"StandardClass", "PremiumClass", "BusinessClass"};
    const size_t c = curClass_ >= 0 && curClass_ < 3 ? static_cast<size_t>(curClass_) : 0;
    class_->setImage(ui::Image(ui::localizedText(kImages[c])));
    class_->setTitle(ui::localizedText(kTitles[c]));
    class_->setHidden(false);
    layoutPaidCall();
    after(kClassBannerDelay, &DQCallingBoard::flipClassBanner);
  } else {
    credit_->setHidden(true);
    global_->setHidden(true);
  }
  info_->setHidden(!debugMode_);
  addingMember_ = false;
  minuteCount_ = -1;
}

void DQCallingBoard::flipClassBanner() {
  // The banner flips away (a 2 s flip from the bottom) and stays hidden.
  if (!class_) return;
  flipDisappear(*class_);
}

void DQCallingBoard::flipDisappear(ui::View& v) {
  ui::View::transition(v, toSeconds(kBannerFlip), ui::ViewTransition::FlipFromBottom,
                       [weak = v.weak_from_this()](bool) {
                         if (auto view = weak.lock()) view->setHidden(true);
                       });
}

void DQCallingBoard::flip(ui::View& v) {
  ui::View::transition(v, toSeconds(kButtonFlip), ui::ViewTransition::FlipFromBottom);
}

void DQCallingBoard::viewDidAppear(bool /*animated*/) {
  if (addingMember_) {
    addingMember_ = false;
    if (conference_) conference_->memberPickerClosed();
    return;
  }
  auto& s = state();
  setDebug("");
  s.hungUp = false;
  s.active = true;
  s.shown = true;
  if (usingCredit_) after(kClassBannerDelay, &DQCallingBoard::flipClassBanner);
  if (uiTimer_) uiTimer_->cancel();
  uiTimer_ = platform::RunLoop::main().postAfter(kProtectDelay, [weak = weakBoard()] {
    if (auto self = weak.lock()) self->protectProcedure();
  });
  // The panel fades in over 2 s.
  if (panel_) ui::View::animateTimed(toSeconds(kPanelFade), [panel = panel_] { panel->setAlpha(1); });
  if (direction_ == 2 && !fakeIncoming_) {
    if (s.fromChat) SoundManager::closeSpeaker(); else SoundManager::openSpeaker();
    SoundManager::playRingBack();
    observe("NOTI_VOICEMAILBEEP");
  } else if (fakeIncoming_) {
    if (s.fromChat) SoundManager::closeSpeaker(); else SoundManager::openSpeaker();
    SoundManager::playRingTone();
  }
  if (TovoManager::instanceExists()) TovoManager::instance().setCallDelegate(this);
  if (conference_) conference_->startRosterPoll();
  if (noControls_) {
    answer_->setHidden(true);
    hangup_->setHidden(true);
    connecting_->setHidden(false);
  }
}

void DQCallingBoard::viewWillDisappear(bool /*animated*/) { Preference::writeIntWithVal("Agree", 0); }

// ---- call progress ----

void DQCallingBoard::handleNotification(const platform::Notification& n) {
  // Codes 4 and 11 are posted on worker threads: the screen is changed on the main loop only.
  auto& loop = platform::RunLoop::main();
  const int code = codeOf(n.userInfo);
  if (loop.isLoopThread()) {
    handleOnMain(n.name, code);
    return;
  }
  loop.post([weak = weakBoard(), name = n.name, code] {
    if (auto self = weak.lock()) self->handleOnMain(name, code);
  });
}

void DQCallingBoard::handleOnMain(const std::string& name, int code) {
  if (name == "LINE_BUSY") {
    setStatus(ui::localizedText("LineIsBusy"));
    SoundManager::stopPlayEverything();
    SoundManager::playBusy();
    scheduleEnd(kBusyEndDelay);
  } else if (name == "LINE_END") {
    if (direction_ == 2) return;
    setStatus(ui::localizedText("CallEnd"));
    SoundManager::stopPlayEverything();
    scheduleEnd(kBusyEndDelay);
  } else if (name == "LINE_NOTIF") {
    if (code < 1 || code > 15) return;
    setDebug(debug_ + "," + kCodes[static_cast<size_t>(code - 1)].tag);
  } else if (name == "LINE_STATUS") {
    if (code < 1 || code > 15) return;
    const auto& c = kCodes[static_cast<size_t>(code - 1)];
    setStatus(c.localised ? ui::localizedText(c.status) : std::string(c.status));
    if (code == 12) scheduleEnd(kFailedEndDelay);
  } else if (name == "NOTI_VOICEMAILBEEP") {
    voiceMailRecording();
  }
}

void DQCallingBoard::kernelMessageForUserWithMessage(int st, const std::string& peer, const std::string& message) {
  auto& call = DQCall::instance();
  switch (st) {
    case 1:
      setStatus(ui::localizedText("IncomingCall"));
      break;
    case 2:
      setStatus(ui::localizedText(fakeIncoming_ ? "Connecting" : "Calling"));
      call.setCurrentUser(peer);
      break;
    case 7: {
      if (firstTimer_) firstTimer_->cancel();
      firstTimer_.reset();
      if (conference_) conference_->cancelCallerTimer();
      if (streamRunning_) return;
      if (isCallPC_ && video_) video_->openComputerRoom();
      SoundManager::stopPlayEverything();
      const bool video = TovoManager::instanceExists() && TovoManager::instance().useVideoCall();
      if (speaker_) {
        speaker_->setChecked(video);
        onToggleFrom(video, *speaker_);
      }
      setStatus("00:00");
      startTalkTimer();
      streamRunning_ = true;
      if (video && video_) video_->adjustButtonsVideo();
      if (debugMode_ && !debugTimer_) {
        // The statistics overlay, refreshed every second while the call runs.
        debugTimer_ = platform::RunLoop::main().scheduleTimer(kTick, true, [weak = weakBoard()](platform::Timer&) {
          auto self = weak.lock();
          if (self && self->video_ && self->info_) self->info_->setText(self->video_->debugProcedure());
        });
      }
      answer_->setHidden(true);
      oneByOneAudioChangeFrame();
      call.setCurrentUser(peer);
      call.enterStreamsRunning();
      break;
    }
    case 12:
    case 13: {
      SoundManager::stopPlayEverything();
      const bool voiceMail =
          startsWith(message, "Not found") || startsWith(message, "No response") || startsWith(message, "Request Timeout");
      const bool ours = peer == call.currentUser();
      if (voiceMail) {
        usingVoiceMail_ = true;
      } else if (ours) {
        if (message == "Call declined.") {
          setStatus(ui::localizedText("LineIsBusy"));
          SoundManager::playBusy();
        } else {
          setStatus(ui::localizedText("CallEnd"));
        }
      }
      if (ours) {
        stopTimer();
        state().videoRoom = false;
        Preference::writeBoolWithVal("oneByOne", false);
        scheduleEnd(kFailedEndDelay);
      }
      call.setIncomingReceived(false);
      ui::Application::shared().cancelAllLocalNotifications();
      break;
    }
    default:
      break;
  }
}

void DQCallingBoard::displayStatus(const std::string& text) {
  ZLOGI(kBoardTag) << text;
  if (text == "Remote ringing." && usingSipOut_) {
    SoundManager::stopPlayEverything();
    rejectHangingUp_ = false;
  } else {
    rejectHangingUp_ = startsWith(text, "Contacting");
  }
  // An End kept while the paid call was contacting ends it now.
  if (!rejectHangingUp_ && endKept_) finishEndPress();
}

void DQCallingBoard::incomingCallReceived(const std::string& peer) {
  ZLOGI(kBoardTag) << peer << " is calling you";
  // The engine's peer is the call the screen follows from now on.
  DQCall::instance().setCurrentUser(peer);
  if (noControls_) {
    SoundManager::openSpeaker();
    SoundManager::playRingTone();
    setStatus(ui::localizedText("IncomingCall"));
    showControls();
  } else if (direction_ == 1 && !fakeIncoming_ && !answered_ && !ringing_ && !DQCall::instance().applicationInactive()) {
    // A screen that came up before the engine had the call (not from a notification): the
    // ringtone the call controller plays in the foreground when it pops the screen plays here.
    ringing_ = true;
    SoundManager::openSpeaker();
    SoundManager::playRingTone();
  }
  // Answer pressed before the engine had the call: it is taken now.
  if (answered_ && state().active) DQCall::instance().acceptCall();
}

void DQCallingBoard::showControls() {
  noControls_ = false;
  connecting_->setHidden(true);
  hangup_->setHidden(false);
  answer_->setHidden(direction_ != 1);
}

void DQCallingBoard::showControlsForJoinChatroom() {
  connecting_->setHidden(true);
  answer_->setHidden(true);
  chatroomEntering_ = true;
  adjustHangupFrame();
}

// ---- the controls ----

void DQCallingBoard::buttonAnswer() {
  if (answered_ || !state().active) return;
  answered_ = true;
  SoundManager::stopPlayEverything();
  flip(*answer_);
  answer_->setHidden(true);
  if (fakeIncoming_) {
    if (conference_ && !Preference::readBool("oneByOne")) conference_->agreeMutiCall();
    DQCall::instance().makeJoinChatroomCall(phoneNumber_);
    after(kAnswerDelay, &DQCallingBoard::showControlsForJoinChatroom);
  } else {
    after(kAnswerDelay, &DQCallingBoard::answerCall);
  }
  setStatus(ui::localizedText("Connecting"));
}

void DQCallingBoard::answerCall() {
  if (background_) background_->setHidden(true);
  DQCall::instance().acceptCall();
}

void DQCallingBoard::buttonHangup() { endPressed(true); }
void DQCallingBoard::buttonOver() { endPressed(false); }

void DQCallingBoard::endPressed(bool callee) {
  ZLOGI(kBoardTag) << (callee ? "End (callee)" : "End") << " pressed";
  if (!callee) {
    if (firstTimer_) firstTimer_->cancel();
    firstTimer_.reset();
  }
  if (conference_) {
    if (!callee) {
      conference_->cancelCallerTimer();
      conference_->sendLeaveTexts();
    } else if (fakeIncoming_ && !answered_ && !Preference::readBool("oneByOne")) {
      conference_->rejectMutiCall();
    }
  }
  state().hungUp = true;
  if (bRecordingVoiceMail_) {
    bRecordingVoiceMail_ = false;
    endRecordingThread();
  }
  // A paid call still contacting its gateway keeps the first press until the block clears; a
  // second press ends it.
  if (rejectHangingUp_ && sipMode() == 2 && !endKept_) {
    endKept_ = true;
    ZLOGI(kBoardTag) << "End kept until the call stops contacting";
    return;
  }
  finishEndPress();
}

void DQCallingBoard::finishEndPress() {
  endKept_ = false;
  SoundManager::stopPlayEverything();
  if (hangup_) flip(*hangup_);
  stopTimer();
  state().videoRoom = false;
  scheduleEnd(kFailedEndDelay);
  platform::NotificationCenter::defaultCenter().post("hangupAllUser");
}

void DQCallingBoard::onToggleFrom(bool isChecked, DQUIFlipButton& sender) {
  if (&sender == speaker_.get()) {
    if (isChecked) SoundManager::openSpeaker(); else SoundManager::closeSpeaker();
  } else if (&sender == add_.get() && conference_) {
    addingMember_ = true;
    conference_->openMemberPicker();
  }
  if (!video_) return;
  if (&sender == speaker_.get()) video_->switchingSpeaker(isChecked);
  if (&sender == mute_.get()) video_->audioMute(isChecked);
  if (&sender == cam_.get()) video_->buttonSwitchCam();
  if (&sender == videoConf_.get()) videoConf_->setChecked(video_->videoRoomToggle());
  if (&sender == keypad_.get()) {
    if (isChecked) video_->createKeyPad(); else video_->removeKeyPad();
  }
}

void DQCallingBoard::displayVideoCall() {
  if (TovoManager::instanceExists()) TovoManager::instance().setShowingVideo(true);
  if (background_) background_->setHidden(true);
  if (video_) video_->displayVideoCall();
}

void DQCallingBoard::restoreButtonRow() {
  if (buttons_) buttons_->setFrame(ui::Rect(row_.x, row_.y, row_.width, row_.height));
}

void DQCallingBoard::callFailed() {
  setStatus(ui::localizedText("CallFailed"));
  scheduleEnd(kFailedEndDelay);
}

// ---- talk time and charging ----

void DQCallingBoard::startTalkTimer() {
  if (talkingTimer_) return;
  talkingTimer_ = platform::RunLoop::main().scheduleTimer(kTick, true, [weak = weakBoard()](platform::Timer&) {
    if (auto self = weak.lock()) self->talkingTick();
  });
}

void DQCallingBoard::talkingTick() {
  if (!streamRunning_ && !usingVoiceMail_) return;
  const int32_t n = ++timeInterval_;
  if (usingVoiceMail_ && n >= 60) {
    setStatus(ui::localizedText("CallEnd"));
    stopTimer();
    after(kVoiceMailEndDelay, &DQCallingBoard::endCalling);
    return;
  }
  setStatus(clockText(n));
  if (!usingCredit_) return;
  const float c = Preference::readFloat("Credit");
  if (c <= kCreditFloor) {
    stopTimer();
    endCalling();
    return;
  }
  if (minuteCount_ == n / 60) return;
  const float r = ratePerMinute();
  cost_ += r;
  Preference::writeFloatWithVal("Credit", c - r);
  showCredit(c - r);
  minuteCount_ = n / 60;
}

float DQCallingBoard::ratePerMinute() const {
  // A mobile number takes its country's mobile rate; any other number the fixed rate of the
  // country of its prefix.
  float r = 0;
  if (auto iso = iso_for_mobile_number(phoneNumber_)) {
    r = DQRate::getMobileRateByIso(*iso, curClass_);
  } else if (auto country = iso_for_country_code(prefixNumber_, ui::localizedText(countryName_))) {
    r = DQRate::getFixedRateByIso(*country, curClass_);
  }
  return r > 0 ? r : kFallbackRate;
}

void DQCallingBoard::protectProcedure() {
  if (direction_ == 1 && noControls_) {
    SoundManager::stopPlayEverything();
    stopTimer();
    endCalling();
  }
  rejectHangingUp_ = false;
  if (uiTimer_) uiTimer_->cancel();
  uiTimer_.reset();
  if (endKept_) finishEndPress();
}

void DQCallingBoard::stopTimer() {
  for (auto* t : {&talkingTimer_, &uiTimer_, &debugTimer_}) {
    if (*t) (*t)->cancel();
    t->reset();
  }
}

// ---- voice mail ----

void DQCallingBoard::enterVoiceMail() {
  if (state().hungUp) return;
  SoundManager::playVoiceMailIntro();
  if (auto open = hooks().openMicrophone) {
    platform::TrackedThreads::spawn("initAudioRecoderThread", [open](std::stop_token) { open(); });
  }
}

void DQCallingBoard::voiceMailRecording() {
  if (direction_ != 2) return;
  setStatus("00:00");
  startTalkTimer();
  bRecordingVoiceMail_ = true;
  if (auto start = hooks().startAudioWriter) start(currentIdx_, 8000);
}

void DQCallingBoard::endRecordingThread() {
  auto h = hooks();
  const int32_t idx = currentIdx_;
  platform::TrackedThreads::spawn("endRecordingThread", [h, idx](std::stop_token) {
    std::string file = h.closeAudioWriter ? h.closeAudioWriter() : std::string();
    if (h.closeMicrophone) h.closeMicrophone();
    if (file.empty() || file.find("..") != std::string::npos) return;
    std::error_code ec;
    const auto path = platform::Paths::documents() / file;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size <= kVoiceMailMinBytes) {
      ZLOGI(kBoardTag) << "voice mail of " << (ec ? 0 : size) << " bytes not kept";
      return;
    }
    DQMsg m;
    m.idx = idx;
    m.content = std::string(dqmsg::kVoiceMarker);
    m.date = platform::Clock::current().now();
    m.attachment = dqmsg::kVoice;
    m.read = 1;
    m.type = 2;
    m.attachPath = file;
    m.groupid = 0;
    m.status = 0;
    m._id = static_cast<int32_t>(h.insertMessage ? h.insertMessage(m) : DBManager::sharedService().msgDB_insertDQMsg(m));
    if (h.sendAttachedMessage) {
      h.sendAttachedMessage(m);
    } else if (DQService::exists()) {
      DQService::sharedService().sendAttachedMessage(m);
    }
  });
}

// ---- the end ----

void DQCallingBoard::endCalling() {
  auto& loop = platform::RunLoop::main();
  if (!loop.isLoopThread()) {
    // The invitation's timeout ends the call from a worker: the end runs on the main loop.
    loop.post([weak = weakBoard()] {
      if (auto self = weak.lock()) self->endCalling();
    });
    return;
  }
  Preference::writeBoolWithVal("issecurity", false);
  Preference::writeBoolWithVal("conferenceBroadcast", false);
  auto& s = state();
  if (!s.active) return;
  s.active = false;
  ZLOGI(kBoardTag) << "endCalling";
  auto keep = self();
  SoundManager::stopPlayEverything();
  if (bRecordingVoiceMail_) {
    bRecordingVoiceMail_ = false;
    endRecordingThread();
  }
  const int mode = sipMode();
  if (mode == 1) {
    returnToURL();
  } else if (mode == 0 && s.hungUp) {
    DQCall::instance().sendTCPTerminateSignal();
  }
  DQCall::instance().terminateCall();
  // The controller takes the bridge's reports again once the screen's call is over.
  if (TovoManager::instanceExists() && TovoManager::instance().callDelegate() == this) {
    TovoManager::instance().setCallDelegate(&DQCall::instance());
  }
  if (auto& dismiss = s.dismiss) dismiss();
}

void DQCallingBoard::returnToURL() {
  auto stored = Preference::readString("ReturnURL");
  if (!stored) return;
  Preference::writeStringWithVal("ReturnURL", std::nullopt);
  const std::string url = percentUnescape(*stored);
  if (!openableWebAddress(url)) {
    ZLOGW(kBoardTag) << "return address refused: not an http(s) address with a host";
    return;
  }
  if (hooks().openURL) {
    hooks().openURL(url);
  } else {
    ui::Application::shared().openURL(url);
  }
}

std::string DQCallingBoard::paidCallHistoryName() const {
  std::string rest = phoneNumber_.size() >= prefixNumber_.size() ? phoneNumber_.substr(prefixNumber_.size()) : "";
  return prefixNumber_ + "\u00a0" + rest;
}

std::string DQCallingBoard::callLogContent() const {
  char buf[128];
  const std::string duration = ui::localizedText("Duration");
  if (direction_ == 2 && !streamRunning_) return "(COt)";
  if (direction_ == 1 && !streamRunning_) return "(MdC) " + ui::localizedText("MissedCall");
  std::snprintf(buf, sizeof buf, " %2d:%02d", timeInterval_ / 60, timeInterval_ % 60);
  return std::string(direction_ == 2 ? "(COt) " : "(ICc) ") + duration + buf;
}

void DQCallingBoard::insertMessageCallLog(DQMsg msg) {
  auto insert = hooks().insertMessage;
  platform::TrackedThreads::spawn("insertMessageCallLog", [insert, msg](std::stop_token) {
    if (insert) {
      insert(msg);
    } else {
      DBManager::sharedService().msgDB_insertDQMsg(msg);
    }
    platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 1);
  });
}

void DQCallingBoard::prepareToDestoryCallingBoard() {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post("CheckFriendStatus");
  auto& s = state();
  ZLOGI(kBoardTag) << "teardown of the call screen: mode " << sipMode() << (s.shown ? "" : ", never shown")
                   << (addingMember_ ? ", member picker open" : "");
  if (addingMember_ || !s.shown) return;
  SoundManager::stopPlayEverything();
  const int mode = sipMode();
  if (mode == 3) {
    if (hooks().conferenceServerAddress) {
      hooks().conferenceServerAddress();
    } else if (DQService::exists()) {
      DQService::sharedService().getChatroomServerAddress();
    }
  }
  if (mode == 2 || mode == 3) {
    const std::string name = mode == 2 ? paidCallHistoryName() : ui::localizedText("ConferenceCall");
    const int64_t row = DQCall::instance().rowid();
    if (hooks().updateHistory) {
      hooks().updateHistory(timeInterval_, name, cost_, row);
    } else {
      const int32_t duration = timeInterval_;
      const double cost = cost_;
      bool updated = false;
      DBManager::sharedService().runStoreCycle([&] {
        updated = CallingHistoryDB::getDB().updateWithNameWithCostRowid(duration, name, cost, static_cast<int32_t>(row));
        CallingHistoryDB::close();
      });
      ZLOGI(kBoardTag) << "history row " << row << (updated ? " updated" : " not updated");
    }
  }
  if ((mode == 0 && currentIdx_ > 0) || (mode == 3 && isCallPC_ && currentIdx_ > 0)) {
    DQMsg m;
    m.date = platform::Clock::current().now() - kCallLogBackdate;
    m.idx = currentIdx_;
    m.type = direction_;
    m.status = 1;
    m.read = 1;
    m.content = callLogContent();
    m.attachment = 0;
    insertMessageCallLog(std::move(m));
  }
  stopTimer();
  stopObserving();
  if (conference_) conference_->stop();
  if (video_) video_->stop();
}

void DQCallingBoard::destroyCallingBoard() {
  auto& s = state();
  if (addingMember_ || !s.shown) return;
  s.shown = false;
  ++teardowns_;
  if (TovoManager::instanceExists()) TovoManager::instance().setUseVideoCall(false);
  if (usingSipOut_ && streamRunning_) {
    const int64_t row = DQCall::instance().rowid();
    if (hooks().refreshCredit) {
      hooks().refreshCredit(row);
    } else if (DQService::exists()) {
      DQService::sharedService().refreshZunaCallCredit(static_cast<int32_t>(row));
    }
  }
  if ((streamRunning_ || usingSipOut_) && TovoManager::instanceExists()) TovoManager::instance().destroyLibtovovoip();
  if (s.current.lock().get() == this) s.current.reset();
  streamRunning_ = false;
}

// ---- labels ----

void DQCallingBoard::setStatus(std::string text) {
  status_ = std::move(text);
  if (statusLabel_) statusLabel_->setText(status_);
}

void DQCallingBoard::setDebug(std::string text) {
  debug_ = std::move(text);
  if (debugLabel_) debugLabel_->setText(debug_);
}

void DQCallingBoard::showCredit(float credit) {
  if (credit_) credit_->setText(formatFloat(ui::localizedText("Credit"), credit));
}
