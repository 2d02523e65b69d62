// The call controller: engine start, call set-up as main-loop steps, the INVITE, incoming calls
// and missed calls.
#include "calls/dq_call.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "calls/calling_board.h"
#include "calls/voip_functions.h"
#include "channel/dq_connection.h"
#include "channel/dq_socket.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/threads.h"
#include "service/sms_parse.h"
#include "service/sound_manager.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "utils/network_state.h"

namespace {

// Sets up outgoing calls as a chain of main-loop steps and answers, ends and reports calls through
// the engine bridge. Each outgoing call is a Setup that waits for registration and then, for a
// user, for the callee and its server, or, for a web or room call, for a fixed pause; invite()
// follows. A timer polls the current wait through step(), LINE_NOTIF notices cut it short through
// wake(), and both decide in endWaitWhenDone(). The shared flag hangingUp_ is cleared when a call
// is asked for, set by terminateCall(), and read by the steps before they go on. startService()
// has to come first, since run() drops a set-up when there is no engine.
constexpr const char* kCallTag = "call";

std::mutex hooksMu;
DQCallHooks& installedHooks() {
  static DQCallHooks h;
  return h;
}
std::mutex responderMu;
std::function<void(int32_t)>& responder() {
  static std::function<void(int32_t)> r;
  return r;
}

// The installed hooks with the program's own services where none was given.
DQCallHooks hooks() {
  // The copy is taken under the lock and then filled in and used without it, so a hook may call
  // setHooks() itself without a deadlock. A copy already taken keeps its old functions after a
  // later setHooks().
  DQCallHooks h;
  {
    std::lock_guard lock(hooksMu);
    h = installedHooks();
  }
  if (!h.send700) h.send700 = &DQConnection::callRequest700;
  if (!h.send150) h.send150 = &DQConnection::callRequest150;
  if (!h.calleeReady) h.calleeReady = [] { return DQSocket::getTCPScoket().calleeReady(); };
  if (!h.endConflictingCall) h.endConflictingCall = [] { return DQSocket::getTCPScoket().endConflictingCall(); };
  if (!h.remoteSipServer) h.remoteSipServer = [] { return DQSocket::getTCPScoket().getRemoteSipServer(); };
  if (!h.clearIncomingRinging) h.clearIncomingRinging = [] { DQSocket::getTCPScoket().incomingRingingCheckNo(); };
  if (!h.sendCallTerminate) h.sendCallTerminate = [] { DQSocket::getTCPScoket().sendCallTerminate(); };
  if (!h.enterStreamsRunning) h.enterStreamsRunning = [] { DQSocket::getTCPScoket().enterStreamsRunning(); };
  if (!h.currentCallNotification) {
    h.currentCallNotification = [] { return DQSocket::getTCPScoket().getCurrentCallNotification(); };
  }
  if (!h.applicationInactive) {
    h.applicationInactive = [] { return ui::Application::shared().applicationState() != ui::ApplicationState::Active; };
  }
  if (!h.netType) h.netType = &DQNetInfo::GetNetType;
  if (!h.parseMessage) h.parseMessage = [](const std::string& text) { DQSmsParse::shareInstance().parse(text); };
  if (!h.cancelLocalNotifications) h.cancelLocalNotifications = [] { ui::Application::shared().cancelAllLocalNotifications(); };
  if (!h.insertHistory) {
    h.insertHistory = [](const std::string& name) {
      int64_t row = 0;
      // The block writes row through a reference to this frame, so the store cycle must have run
      // it before returning; only then is the returned id the one of the new row.
      DBManager::sharedService().runStoreCycle([&] {
        row = CallingHistoryDB::getDB().insert(name);
        CallingHistoryDB::close();
      });
      return row;
    };
  }
  if (!h.askMicrophone) h.askMicrophone = &SoundManager::detectMicrophoneEnbledThen;
  if (!h.startEngine) {
    h.startEngine = [](int mode) {
      auto& bridge = TovoManager::instance();
      bridge.mVoipType = mode;
      bridge.startLibtovovoip();
    };
  }
  // launchCallingBoard gets no default here and can still be empty, which is why
  // popupCallingBoard() tests it before the call.
  return h;
}

// Lower-case hexadecimal without prefix or leading zeros: 255 gives "ff". A 32-bit value needs at
// most 8 digits and the terminator, so 16 characters are enough.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// The lookup runs under the users lock; the shared pointer keeps the record alive after the lock
// is released.
std::shared_ptr<ZunaUser> userOf(int32_t idx) {
  return DQLock::withUsers([idx] { return AllUsers::getUser(idx); });
}
std::shared_ptr<ZunaUser> userByAddress(const std::string& address) {
  return DQLock::withUsers([&address] { return AllUsers::getUserByAddress(address); });
}

// Only the main thread enters the call core: another thread (the channel's answer threads) has
// |fn| run there and waits for it.
void onMain(const std::function<void()>& fn) {
  // The loop thread must call fn directly: if it queued the work and waited, it would wait for
  // itself. Since other threads wait too, fn may capture the caller's locals by reference.
  auto& loop = platform::RunLoop::main();
  if (loop.isLoopThread()) {
    fn();
  } else {
    loop.runOnMainAndWait(fn);
  }
}

// Both notices carry the same code. The set-ups listen to LINE_NOTIF as well, but only to "1", "2"
// and "3", so the "4" posted after an INVITE wakes none of them.
void postLine(const char* code) {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post("LINE_NOTIF", nullptr, std::string(code));
  center.post("LINE_STATUS", nullptr, std::string(code));
}

}  // namespace

// One call being set up: what it calls, where its steps are, and the timer that runs them.
struct DQCall::Setup {
  enum class Kind { User, Web, Room };
  Setup(Kind k, int32_t i, std::string t) : kind(k), idx(i), text(std::move(t)) {}
  Kind kind;
  int32_t idx = 0;
  std::string text;     // web, paid, conference or room: what is dialled
  enum Phase { Registration, Callee, Server, Pause } phase = Registration;
  std::string address;  // user-to-user: the peer's SIP user name
  std::string server;
  std::string destination;
  // Ticks since the current wait began, and the tick at which it times out; startWait() sets both
  // anew for each phase.
  int polls = 0;
  int limit = 0;
  platform::TimerPtr timer;
};

DQCall& DQCall::instance() {
  static DQCall call;
  return call;
}

void DQCall::setHooks(DQCallHooks h) {
  std::lock_guard lock(hooksMu);
  installedHooks() = std::move(h);
}

// The instance is static and outlives a test, so its state is undone by hand. Timers are cancelled
// before the list is cleared, so none is left running for a dropped set-up.
void DQCall::resetForTesting() {
  auto& c = instance();
  for (auto& s : c.setups_) {
    if (s->timer) s->timer->cancel();
  }
  c.setups_.clear();
  c.watchNotices(false);
  if (c.restartPause_) c.restartPause_->cancel();
  c.restartPause_.reset();
  c.hangingUp_.store(false);
  c.currentUserIdx_ = c.currentIdx_ = 0;
  c.currentUser_.clear();
  c.incomingReceived_ = false;
  c.rowid_ = 0;
  setHooks({});
  setCallResponder(nullptr);
}

size_t DQCall::settingUp() const { return setups_.size(); }

// ---- engine start ----

void DQCall::startService(int mode, std::function<void()> done) {
  ZLOGI(kCallTag) << "startService mode " << mode;
  // A new request replaces a restart still in its pause; the done of the replaced request is then
  // not called.
  if (restartPause_) restartPause_->cancel();
  restartPause_.reset();
  auto& bridge = TovoManager::instance();
  // Only a change of mode tears the engine down. Running in mode 0 and asked for 2, it is
  // destroyed and, with the application active, started again after 3 seconds; in the same mode,
  // or with the application inactive, the start follows at once.
  if (TovoManager::getVoip() && mode != bridge.mVoipType) {
    bridge.destroyLibtovovoip();
    if (!hooks().applicationInactive()) {
      // The engine's sockets and threads get a moment to go before the new one starts; the
      // caller goes on from |done|.
      restartPause_ = platform::RunLoop::main().postAfter(kRestartPause, [this, mode, done] {
        restartPause_.reset();
        continueService(mode, done);
      });
      return;
    }
  }
  continueService(mode, done);
}

void DQCall::continueService(int mode, const std::function<void()>& done) {
  auto& bridge = TovoManager::instance();
  if (TovoManager::getVoip()) bridge.setSipRegistered(false);
  bridge.mVoipType = mode;
  hooks().startEngine(mode);
  bridge.setUseVideoCall(false);
  bridge.setCallDelegate(this);
  if (done) done();
}

// ---- set-up ----

void DQCall::makeCall(int32_t idx) {
  hangingUp_.store(false);
  // No call before the platform has answered for the microphone; a refusal places none.
  hooks().askMicrophone([this, idx](bool granted) {
    if (!granted) {
      ZLOGI(kCallTag) << "no microphone: the call to " << idx << " is not placed";
      return;
    }
    // terminateCall() may have come while the microphone question was open, so the flag is read
    // again before anything is sent to the peer.
    if (hangingUp_.load()) return;
    // 700 goes out before any wait, so the callee can become ready while registration is still
    // awaited; afterRegistration() then skips the callee wait.
    hooks().send700(idx);
    run(std::make_shared<Setup>(Setup::Kind::User, idx, std::string()));
  });
}

void DQCall::makeWebCall(const std::string& text) {
  hangingUp_.store(false);
  run(std::make_shared<Setup>(Setup::Kind::Web, 0, text));
  // run() returns without waiting for the call, so the row is written whatever becomes of the
  // set-up. Mode 2 stores the dialled text and mode 3 a fixed localized title; in the other modes
  // rowid_ keeps its earlier value.
  const int mode = TovoManager::instance().mVoipType;
  if (mode == 2 || mode == 3) {
    rowid_ = hooks().insertHistory(mode == 2 ? text : ui::localizedText("ConferenceCall"));
  }
}

void DQCall::makeJoinChatroomCall(const std::string& room) {
  hangingUp_.store(false);
  run(std::make_shared<Setup>(Setup::Kind::Room, 0, room));
}

void DQCall::run(const std::shared_ptr<Setup>& s) {
  // The list owns the set-up while it waits, because the timer holds only a weak pointer. Each way
  // out must therefore go through finish(), which takes it off the list.
  setups_.push_back(s);
  if (!TovoManager::getVoip()) {
    finish(s);
    return;
  }
  if (s->kind == Setup::Kind::User) {
    auto user = userOf(s->idx);
    s->address = user ? user->address() : std::string();
    if (s->address.empty()) {
      ZLOGI(kCallTag) << "no SIP user for " << s->idx << ": no call";
      finish(s);
      return;
    }
    currentUserIdx_ = s->idx;
  } else {
    if (s->text.empty()) {
      finish(s);
      return;
    }
    const int mode = TovoManager::instance().mVoipType;
    // The server may be empty: afterRegistration() then passes on the bare text, and invite()
    // treats it as a number in the default account's form.
    s->server = s->kind == Setup::Kind::Room ? Preference::readStringWithDefault("joinChatroomServer", "")
                : mode == 3                  ? Preference::readStringWithDefault("myConferenceServerAddress", "")
                                             : Preference::readStringWithDefault("sipOutServer", "");
  }
  if (TovoManager::isRegistered()) {
    afterRegistration(s);
  } else {
    startWait(s, Setup::Registration);
  }
}

void DQCall::watchNotices(bool on) {
  auto& center = platform::NotificationCenter::defaultCenter();
  if (!on) {
    if (noticeWatch_) center.removeObserver(noticeWatch_);
    noticeWatch_ = 0;
    return;
  }
  // An id of 0 means not observing. Each startWait() asks for the watch, so this test keeps it to
  // one observer for all set-ups; finish() removes it with the last of them.
  if (noticeWatch_) return;
  // "1" registered, "2" the callee's server came (160), "3" the callee is ready (730); the
  // channel posts the last two from its own thread, and the set-ups live on the main loop.
  noticeWatch_ = center.addObserver("LINE_NOTIF", [](const platform::Notification& n) {
    if (n.userInfo == "1" || n.userInfo == "2" || n.userInfo == "3") {
      platform::RunLoop::main().post([] { DQCall::instance().wake(); });
    }
  });
}

void DQCall::wake() {
  // Ending a wait can finish a set-up and erase it from setups_, so the loop runs over a copy.
  const auto waiting = setups_;
  for (const auto& s : waiting) {
    // The pause has a fixed length, so notices do not shorten it. The timer test passes over a
    // set-up that has already finished.
    if (s->phase != Setup::Pause && s->timer && s->timer->isValid()) endWaitWhenDone(s, false);
  }
}

// Called from a poll and from a notice, where last is false. A time-out does not give the call up:
// after 150 polls of 100 ms, 15 seconds, it goes on without registration, and after 25 seconds
// without a server afterServer() uses a fallback. A hang-up ends the wait too, and the next step
// then drops the set-up.
void DQCall::endWaitWhenDone(const std::shared_ptr<Setup>& s, bool last) {
  const bool hanging = hangingUp_.load();
  auto h = hooks();
  switch (s->phase) {
    case Setup::Registration:
      if (hanging || TovoManager::isRegistered() || last) afterRegistration(s);
      break;
    case Setup::Callee:
      // A conflicting call only ends the wait here; afterCallee() asks again and drops the set-up.
      if (hanging || h.endConflictingCall() || h.calleeReady() || last) afterCallee(s);
      break;
    case Setup::Server:
      if (hanging) {
        finish(s);
        return;
      }
      s->server = h.remoteSipServer();
      if (!s->server.empty() || last) afterServer(s);
      break;
    case Setup::Pause:
      break;
  }
}

void DQCall::startWait(const std::shared_ptr<Setup>& s, int phase) {
  watchNotices(true);
  s->phase = static_cast<Setup::Phase>(phase);
  s->polls = 0;
  s->limit = phase == Setup::Registration ? kRegistrationPolls
             : phase == Setup::Callee     ? kCalleePolls
             : phase == Setup::Server     ? kServerPolls
                                          : kPauseBeforeInvitePolls;
  // A set-up has one timer at a time; the one of the previous wait is stopped before it is
  // replaced.
  if (s->timer) s->timer->cancel();
  // The set-up owns the timer, so a strong pointer in the timer's function would keep both alive
  // in a circle.
  std::weak_ptr<Setup> weak = s;
  s->timer = platform::RunLoop::main().scheduleTimer(kPoll, true, [this, weak](platform::Timer&) {
    if (auto live = weak.lock()) step(live);
  });
}

// One 100 ms poll of the set-up's current wait.
void DQCall::step(const std::shared_ptr<Setup>& s) {
  const bool hanging = hangingUp_.load();
  auto h = hooks();
  ++s->polls;
  // The count is raised before the test, so a limit of 20 ends the pause on the 20th tick, 2
  // seconds after it began.
  const bool last = s->polls >= s->limit;
  if (s->phase != Setup::Pause) {
    // Compared for equality, so 150 is repeated once per server wait: at poll 125, 12.5 seconds
    // in, halfway to the limit of 250.
    if (s->phase == Setup::Server && !hanging && s->polls == kServerResendPoll) h.send150(s->idx);
    endWaitWhenDone(s, last);
    return;
  }
  // The pause before the INVITE.
  if (!last) return;
  if (s->timer) s->timer->cancel();
  // A room call is checked here so that the skip is logged; the other kinds rely on invite(),
  // which refuses a hung-up call or a core already in a call.
  if (s->kind == Setup::Kind::Room && (hanging || voipFunctions().core_in_call(TovoManager::getVoip()))) {
    ZLOGI(kCallTag) << "skip inviting";
  } else {
    invite(s->destination, false);
  }
  finish(s);
}

void DQCall::afterRegistration(const std::shared_ptr<Setup>& s) {
  if (s->timer) s->timer->cancel();
  if (hangingUp_.load()) {
    finish(s);
    return;
  }
  if (s->kind != Setup::Kind::User) {
    std::string text = s->text;
    // Rooms and mode 2 are dialled without the leading plus: "+123" with server "host" becomes
    // "sip:123@host", and with no server just "123". Other modes keep the plus.
    const bool dropPlus = s->kind == Setup::Kind::Room || TovoManager::instance().mVoipType == 2;
    if (dropPlus && !text.empty() && text[0] == '+') text.erase(0, 1);
    s->destination = s->server.empty() ? text : "sip:" + text + "@" + s->server;
    startWait(s, Setup::Pause);
    return;
  }
  setNetType(s->idx);
  auto h = hooks();
  if (h.calleeReady()) {
    afterCallee(s);
  } else {
    startWait(s, Setup::Callee);
  }
}

void DQCall::afterCallee(const std::shared_ptr<Setup>& s) {
  if (s->timer) s->timer->cancel();
  auto h = hooks();
  // Asked before 150 is sent, so a set-up that lost to a conflicting call sends nothing more to
  // the peer.
  if (h.endConflictingCall()) {
    ZLOGI(kCallTag) << "dqcall end conflicting call";
    finish(s);
    return;
  }
  if (hangingUp_.load()) {
    finish(s);
    return;
  }
  h.send150(s->idx);
  // The server may be known already, in which case the INVITE follows at once; otherwise the wait
  // polls for it.
  s->server = h.remoteSipServer();
  if (!s->server.empty()) {
    afterServer(s);
  } else {
    startWait(s, Setup::Server);
  }
}

void DQCall::afterServer(const std::shared_ptr<Setup>& s) {
  if (s->timer) s->timer->cancel();
  if (hangingUp_.load()) {
    finish(s);
    return;
  }
  // Empty only after the server wait timed out: the configured mySipAddress stands in and is not
  // stored with the user. A server that did come is kept on the user's record.
  if (s->server.empty()) {
    s->server = Preference::readStringWithDefault("mySipAddress", "");
  } else if (auto user = userOf(s->idx)) {
    user->setSipServer(s->server);
  }
  s->destination = "sip:" + s->address + "@" + s->server;
  // The "4" is posted only when invite() went through, so a skipped call does not show up as
  // inviting.
  if (invite(s->destination, TovoManager::instance().useVideoCall())) postLine("4");
  finish(s);
}

void DQCall::finish(const std::shared_ptr<Setup>& s) {
  if (s->timer) s->timer->cancel();
  s->timer.reset();
  // Callers hold their own shared pointer, so s stays valid after the erase. A second finish() of
  // the same set-up finds nothing to remove and does no harm.
  setups_.erase(std::remove(setups_.begin(), setups_.end(), s), setups_.end());
  if (setups_.empty()) watchNotices(false);
}

bool DQCall::invite(const std::string& destination, bool video) {
  const auto& f = voipFunctions();
  KWVoip* core = TovoManager::runningCore();
  if (!core || f.core_in_call(core) || hangingUp_.load()) return false;
  ProxyConfig* cfg = nullptr;
  f.core_get_default_proxy(core, &cfg);
  f.core_enable_video(core, video, video);
  ZLOGI(kCallTag) << "Inviting... " << destination;
  // A full SIP address goes to the core as it is; anything else is taken as a number and completed
  // below.
  if (destination.rfind("sip:", 0) == 0) {
    f.core_invite(core, destination.c_str());
    return true;
  }
  // A number: in the default account's number form, as the user part of the own identity.
  char normalized[256] = {};
  if (cfg) {
    f.proxy_config_normalize_number(cfg, destination.c_str(), normalized, sizeof normalized);
  } else {
    std::snprintf(normalized, sizeof normalized, "%s", destination.c_str());
  }
  // The own identity serves as a template: with "sip:me@host" and the number 123 the call goes to
  // "sip:123@host". The display name is cleared so that the own name is not sent as the callee's.
  const char* identity = f.core_get_identity(core);
  SipAddress* addr = identity ? f.address_new(identity) : nullptr;
  if (!addr) {
    ZLOGW(kCallTag) << "no identity to call " << destination << " from";
    return false;
  }
  f.address_set_display_name(addr, nullptr);
  f.address_set_username(addr, normalized);
  char* text = f.address_as_string(addr);
  if (text) f.core_invite(core, text);
  // The text was allocated for the caller and is released with free, which accepts null; the
  // address object has its own destroy function.
  std::free(text);
  f.address_destroy(addr);
  return true;
}

// ---- answer, end, helpers ----

void DQCall::acceptCall() { acceptCurrentCall(); }

int DQCall::acceptCurrentCall() {
  // Stays -1 when there is no running core. The reference capture holds because onMain() returns
  // only after the block has run.
  int rc = -1;
  onMain([&rc] {
    KWVoip* core = TovoManager::runningCore();
    if (!core) return;
    const auto& f = voipFunctions();
    tovoCall* call = f.core_get_current_call(core);
    rc = call ? f.core_accept_call(core, call) : -1;
  });
  return rc;
}

void DQCall::terminateCall() {
  // Set before anything else, so set-ups with no engine call yet are dropped at their next check
  // as well; they are not finished here.
  hangingUp_.store(true);
  hooks().clearIncomingRinging();
  if (KWVoip* core = TovoManager::runningCore()) {
    const auto& f = voipFunctions();
    if (tovoCall* call = f.core_get_current_call(core)) {
      f.core_terminate_call(core, call);
      currentUserIdx_ = 0;
    }
  }
}

bool DQCall::isInCall() const {
  bool inCall = false;
  onMain([&inCall] {
    KWVoip* core = TovoManager::runningCore();
    inCall = core && voipFunctions().core_get_current_call(core) != nullptr;
  });
  return inCall;
}

void DQCall::sendCallResponse(int32_t caller) {
  std::function<void(int32_t)> r;
  {
    // Copied under the lock and run without it on a worker thread, so the caller does not wait and
    // a new responder can be installed meanwhile.
    std::lock_guard lock(responderMu);
    r = responder();
  }
  if (!r) {
    ZLOGW(kCallTag) << "no call responder installed; 720 to " << caller << " not sent";
    return;
  }
  platform::TrackedThreads::spawn("sendCallResponse", [r, caller](std::stop_token) { r(caller); });
}

void DQCall::setCallResponder(std::function<void(int32_t caller)> r) {
  std::lock_guard lock(responderMu);
  responder() = std::move(r);
}

void DQCall::sendTCPTerminateSignal() { hooks().sendCallTerminate(); }
void DQCall::enterStreamsRunning() { hooks().enterStreamsRunning(); }
int32_t DQCall::getCurrentCallNotification() const { return hooks().currentCallNotification(); }

void DQCall::setNetType(int32_t peer) {
  auto user = userOf(peer);
  // An unknown peer counts as 1, and values out of range go to the nearest bound: a status of 0
  // becomes 1 and 7 becomes 4, while the own kind ends at 3.
  const int remote = std::clamp(user ? static_cast<int>(user->status()) : 1, 1, 4);
  const int own = std::clamp(hooks().netType(), 1, 3);
  ZLOGI(kCallTag) << "remoteNetType:" << remote << ", myNetType:" << own;
  if (KWVoip* core = TovoManager::runningCore()) voipFunctions().core_set_net_types(core, own, remote);
}

void DQCall::popupCallingBoard(const std::string& name) {
  // One call screen at a time. The board takes currentIdx_, so the caller must have set that
  // first, as incomingCallReceived() does.
  if (DQCallingBoard::viewLoaded()) return;
  auto board = std::make_shared<DQCallingBoard>();
  board->setCurrentIdx(currentIdx_);
  board->setDisplayName(name);
  board->setDirection(1);
  if (auto launch = hooks().launchCallingBoard) launch(board);
  ZLOGI(kCallTag) << "launched DQCallingBoard.";
}

bool DQCall::applicationInactive() const { return hooks().applicationInactive(); }

void DQCall::incomingCallReceived(const std::string& peer) {
  ZLOGI(kCallTag) << peer << " is calling you";
  auto user = userByAddress(peer);
  std::string name = user ? user->nickname() : std::string();
  currentIdx_ = user ? user->idx() : 0;
  // This account shows the raw SIP name even for a caller it knows. For other accounts an unknown
  // caller ends here, with no screen and no ringing.
  if (static_cast<int32_t>(Preference::readInt("myIDX")) == kIndexTakingStrangerCalls) {
    name = peer;
  } else if (!user) {
    ZLOGI(kCallTag) << "stranger call";
    return;
  }
  setNetType(currentIdx_);
  currentUser_ = peer;
  // In the background the screen is prepared and incomingReceived_ records the call, but neither
  // speaker nor ring tone is started here.
  if (applicationInactive()) {
    ZLOGI(kCallTag) << "incomingCallReceived (Backgroud)";
    popupCallingBoard(name);
    incomingReceived_ = true;
    return;
  }
  ZLOGI(kCallTag) << "incomingCallReceived (Foreground)";
  popupCallingBoard(name);
  SoundManager::openSpeaker();
  SoundManager::playRingTone();
}

void DQCall::kernelMessageForUserWithMessage(int state, const std::string& peer, const std::string& message) {
  ZLOGI(kCallTag) << "call state " << state << ": " << message;
  auto h = hooks();
  if (state != 13 || !h.applicationInactive()) return;
  h.cancelLocalNotifications();
  auto user = userByAddress(peer);
  if (!user) return;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::current().now().time_since_epoch());
  // Builds the text of a received message, index and time in hexadecimal: user 31 at second 255
  // gives "210/1f/ff/<Z>(MdC) " and the localized words. The parser then treats the missed call
  // like an incoming message.
  const std::string text = "210/" + hex(static_cast<uint32_t>(user->idx())) + "/" +
                           hex(static_cast<uint32_t>(now.count())) + "/<Z>(MdC) " + ui::localizedText("MissedCall");
  h.parseMessage(text);
}

void DQCall::displayStatus(const std::string& text) { ZLOGI(kCallTag) << text; }
