// DQSocket: the client of the signalling server. One TCP connection on the main run loop, login,
// the client's command writers, the queue of texts that found the connection closed, teardown
// and re-login, and the answer watch after presence queries.
#pragma once

#include <asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "channel/channel_config.h"
#include "channel/channel_settings.h"
#include "channel/frame_reader.h"
#include "channel/signal_frame.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"

// What the channel asks of the rest of the application. Every hook is optional; the defaults
// suit a foreground application with nothing else wired.
struct DQSocketHooks {
  // The application delegate reports the application active (not inactive).
  std::function<bool()> applicationActive;
  // The application runs in the background.
  std::function<bool()> inBackground;
  // DQNetInfo::InternetAvailable and DQNetInfo::GetNetType by default.
  std::function<bool()> internetAvailable;
  std::function<int()> netType;
  // Maps the media ports by UPnP and stores them (TovoService::setUpnpcPorts); run on a worker
  // thread after the login frame is written.
  std::function<void()> mapMediaPorts;
  // Asks the HTTP API to push |command| with |message| to |peer| (DQService::appPush).
  std::function<void(int32_t peer, int command, const std::string& message)> appPush;
  // A user's nickname (AllUsers); empty when unknown.
  std::function<std::string(int32_t peer)> nicknameOf;
  // The presence service: builds the batches of friend indexes and sends them through
  // queryOnlineStatus (StatusMessage::createList), and takes the status digits of a 460.
  std::function<void()> presenceRefresh;
  // Run on each login before the refresh: an answer to a query of the last connection cannot come.
  std::function<void()> presenceReset;
  std::function<void(std::string_view digits)> presenceAnswer;
  // The no-network alert (GRAlertView with "Zuna3S" / "NoNetwork" / "Dismiss").
  std::function<void()> showNoNetworkAlert;
  // Every server command that is not a login reply, after the flags this class keeps (the
  // dispatcher of server commands plugs in here).
  std::function<void(const std::string& text)> dispatch;
  // Pauses between batches and group copies, and the 100 ms polls of the answer threads; tests
  // replace it.
  std::function<void(platform::Duration)> sleep;

  // ---- incoming calls (710). Unset: a stranger, unblocked, no call screen, nothing running.
  // AllUsers::isFriend; AllUsers::getUser answers a user; DBManager::evdbm_isBlocked.
  std::function<bool(int32_t caller)> isFriend;
  std::function<bool(int32_t caller)> knownUser;
  std::function<bool(int32_t caller)> isBlocked;
  // DQService::handleNewFriendRequest (a stranger's 710 becomes a friend request).
  std::function<void(int32_t caller)> friendRequest;
  // DQCallingBoard::viewLoaded.
  std::function<bool()> callScreenLoaded;
  // DQCall::startService: with 0; run on the main thread (where 710 is handled).
  std::function<void()> startVoipService;
  // TovoManager::isRegistered; any thread.
  std::function<bool()> sipRegistered;
  // DQCall::isInCall.
  std::function<bool()> inCall;
  // tovo_voip_core_get_current_call and, when there is one, tovo_voip_core_accept_call (through
  // DQCall): 0, or -1 for no call or a refusal.
  std::function<int()> acceptCurrentCall;
  // SoundManager::stopPlayEverything.
  std::function<void()> stopAllSounds;
  // The support account's lookup of a caller (getuserinfobyidx.php): the reply's "id", or none.
  // Blocking; the channel runs it on a worker thread.
  std::function<std::optional<std::string>(int32_t caller)> supportLookup;
  // Presents the ringing notification of a call that arrived in the background and raises the
  // badge by one (main thread).
  std::function<void(int32_t caller, const std::string& nickname)> presentRingingNotification;
};

// Main-thread object (its loop's thread): connection, stream events, login and teardown run there.
// The command writers and login() may be called from any thread. The flags are single atomics.
// Must outlive nothing it posted: destroy it on its loop's thread.
class DQSocket {
 public:
  DQSocket(platform::RunLoop& loop, ChannelSettings& settings, ChannelConfig config,
           DQSocketHooks hooks = {});
  ~DQSocket();
  DQSocket(const DQSocket&) = delete;
  DQSocket& operator=(const DQSocket&) = delete;

  // The process-wide channel on RunLoop::main(), created on first use from what install() gave.
  static DQSocket& getTCPScoket();
  // Gives the process-wide channel its settings store (must outlive it), configuration and hooks.
  // Call once at start, before the first getTCPScoket().
  static void install(ChannelSettings& settings, std::optional<ChannelConfig> config,
                      DQSocketHooks hooks);
  // Ends the process-wide channel so the next getTCPScoket() builds one on the main loop of that
  // moment (tests that replace the main loop between them).
  static void resetForTesting();

  // --- connection and login ---
  bool login();
  void logInOnMainThread();
  bool connectToServerUsingStreamPortNo(const std::string& host, int port);
  void finishLogin();
  void disconnect();
  bool isLogged() const { return logged_.load(); }
  bool logged() const { return logged_.load(); }
  bool logging() const { return logging_.load(); }
  void setLogged(bool v) { logged_.store(v); }
  void setLogging(bool v) { logging_.store(v); }
  void popupErrorMsg();

  // --- frames (the buffer forms the channel's callers use) ---
  // Builds the frame of text[0, size) into |dst| (at least size + 6 bytes). The text's whole
  // blocks are enciphered in place, so a caller that still needs the text copies it first.
  // Returns size + 6, or -1 when the text is longer than a frame holds.
  static int32_t requestEncryptDstBufSize(char* text, uint8_t* dst, int32_t size,
                                          const XteaKeyWords& words);
  // Opens the frame held in buf[0, len) in place and returns its zero-terminated text inside the
  // buffer; an empty text for a frame that is out of range or longer than |len|.
  static const char* responseDecryptLen(uint8_t* buf, int32_t len, const XteaKeyWords& words);

  // --- reading ---
  // Dispatches one server command text.
  void parseSignal(const std::string& text);

  // --- writing (any thread) ---
  // Frames and sends |text|, or queues it for the next login when the connection is closed.
  // False when the text was refused (longer than a frame holds) or dropped (a logout while
  // closed).
  bool writeSignal(const std::string& text);
  // Asks for the online status of |indexes|: one 450 per 80 of them, each full 80 followed by
  // the one-second pause on the calling thread.
  void queryOnlineStatus(const std::vector<int32_t>& indexes);
  // The same, but the pause after the last 450 (when it carried a full 80) is left to the caller
  // and answered: its next query waits that long. Zero when no pause is owed.
  platform::Duration writeOnlineStatusQuery(const std::vector<int32_t>& indexes);
  // The channel's pauses (between batches and group copies), through hooks.sleep when set.
  void pause(platform::Duration d) const;
  void sendCallRequest700(int32_t peer);
  void sendApplePush(const std::string& peerDecimal);
  void sendCallRequest150(int32_t peer);
  void sendCallTerminate();
  void sendCallTerminateTo(int32_t peer);
  // The message writers refuse (false, logged by size) a text whose form as the server relays
  // it (210, 810, 860 with the server's header) would pass kMaxRelayedText bytes; callers split
  // long texts. They also return false when nothing was written for another reason.
  static constexpr size_t kMaxRelayedText = 1793;
  bool sendMsg200WithContent(int32_t peer, const std::string& content);
  bool sendMsg280WithContent(int32_t peer, const std::string& content);
  // Sends a copy of a group text to each listed member but the user, kGroupCopySpacing apart on
  // the loop's clock: the first copy at once (unless copies of an earlier text are still due),
  // the others from the loop's timers. The result covers the copies written at once.
  static constexpr platform::Duration kGroupCopySpacing = std::chrono::milliseconds(250);
  bool sendGroupMsgWithGroupIDWithContent(const std::vector<int32_t>& members, int32_t groupId,
                                          const std::string& content);
  bool send800MsgIDDictionary(int32_t peer, int32_t msgId, const std::string& json);
  bool send850MsgIDDictionary(int32_t groupId, int32_t msgId, const std::string& json);
  // Length of the relayed form of a 200/280 (210), 290 (210 with the group header), 800 (810)
  // and 850 (860) text, with every number at its widest.
  static size_t relayedLength200(const std::string& content);
  static size_t relayedLength290(int32_t groupId, const std::string& content);
  static size_t relayedLength800(const std::string& json);
  static size_t relayedLength850(const std::string& json);

  // What this device sent that later answers are checked against: the last home-guard command
  // ("GUARD…") and the last location-sharing request to each user (written by the 200 writer).
  bool sentHomeGuardCommandTo(int32_t peer) const;
  std::optional<platform::WallTime> lastLocationSharingRequestTo(int32_t peer) const;
  // The user this device last told "I am your GUARD" (setting kGuardedUserKey, kept across
  // starts; cleared by "I am NOT your GUARD" to that user); 0 when none. Only that user's
  // monitoring invitations are joined without an answer.
  int32_t guardedUser();
  static constexpr std::string_view kGuardedUserKey = "IGuardUser";
  void requestServerMessages();
  void logout();
  // The callee's ready answer and the reject/busy answer of an incoming call.
  void sendReady720(int32_t caller);
  void sendRejectCall(int32_t caller);

  // Asks the presence service for a refresh on a worker thread (it sends the 450 batches).
  void requestPresenceRefresh();

  // --- incoming calls (710) ---
  // The 710 rules; main thread.
  void handleIncomingCall(const std::string& text);
  void startVoipService();
  // The answer threads (run on threads this object tracks and joins).
  void incomingCall(const std::string& text, std::stop_token stop = {});
  void incomingConflictCall(const std::string& text, std::stop_token stop = {});
  // The answer from the ringing notification; runs on the caller's thread (DQCall's responder).
  void incomingCallInBackground(int32_t caller);
  // The engine's registration changed: a wait for it looks again at once, not at its next poll.
  void registrationChanged();
  // YES after rejecting with 770: this side is in a call or the caller is not a known user.
  bool conflictCall770(const std::string& text);
  void stopRingingProtect();
  void enterStreamsRunning();
  void incomingRingingCheckNo() { incomingRingingCheck_.store(false); }
  bool incomingRingingCheck() const { return incomingRingingCheck_.load(); }
  bool endConflictingCall() const { return endConflictingCall_.load(); }
  bool isBackgroundCall() const { return isBackgroundCall_.load(); }
  void isBackgroundCallReset() { isBackgroundCall_.store(false); }
  void setBackgroundCall(bool v) { isBackgroundCall_.store(v); }
  // The caller of the ringing notification, or 0.
  int32_t getCurrentCallNotification() const { return localNotif_.load(); }
  // The ringing notification is forgotten (a 750 ended the call it announced).
  void forgetCurrentCallNotification() { localNotif_.store(0); }
  bool backgroundHangup() const { return backgroundHangup_.load(); }
  // Answer threads still running (tests wait for none).
  size_t answerThreadsRunning() const;
  // Waits for the answer threads to finish (tests); joinAnswerThreads stops them first.
  void waitForAnswerThreads();
  void joinAnswerThreads();

  // --- answer watch and pending queue ---
  void checkIfHealthy();
  // Starts the answer watch of a presence query (any thread), or starts the running one over.
  void startAnswerWatch();
  void checkIfHealthyInMainThread();
  void handleNotification(const platform::Notification& n);
  std::vector<std::string> pendingListForTesting() const;
  // True while no frame is on its way out: none written, none waiting for the loop (tests).
  bool outputIdleForTesting() const;
  // The loop the channel runs on (tests).
  platform::RunLoop& loopForTesting() const { return loop_; }

  // --- fields read by other parts ---
  int32_t myIDX() const { return myIDX_.load(); }
  int32_t bufferedIdx() const { return bufferedIdx_.load(); }
  int32_t obj450() const { return obj450_.load(); }
  int32_t callRequestCounter() const { return callRequestCounter_.load(); }
  int reloginTriesLeft() const { return reloginTriesLeft_.load(); }
  bool calleeReady() const { return calleeReady_.load(); }
  bool callRequestPending() const { return callRequestPending_.load(); }
  bool inviteAnswered() const { return inviteAnswered_.load(); }
  std::string getRemoteSipServer() const;
  void setRemoteSipServer(std::string server);
  void setCallRequestPending(bool v) { callRequestPending_.store(v); }
  void setCalleeReady(bool v) { calleeReady_.store(v); }
  int32_t originalCaller() const { return originalCaller_.load(); }
  void setOriginalCaller(int32_t v) { originalCaller_.store(v); }
  bool bIcomingRinging() const { return bIcomingRinging_.load(); }
  void setBIcomingRinging(bool v) { bIcomingRinging_.store(v); }
  void setBackgroundHangup(bool v) { backgroundHangup_.store(v); }
  // Index > 100000000: a group conversation.
  static bool isGroupIdx(int64_t idx) { return idx > 100000000; }
  bool streamOpen() const { return streamOpen_.load(); }

 private:
  struct OutFrame {
    std::string text;  // kept to queue it again when the connection fails before it went out
    std::vector<uint8_t> bytes;
    bool requeue = true;  // false for the login and the logout
  };

  bool active() const { return !hooks_.applicationActive || hooks_.applicationActive(); }
  bool background() const { return hooks_.inBackground && hooks_.inBackground(); }
  // Whether a login may start from a send (login rule of 200, 280 and 290).
  void loginIfAllowed();
  void startRead();
  void walkFrames();
  void drain();
  void streamFailed(const std::string& what, bool postDisconnected);
  // Closes the socket; the texts of frames that did not go out are queued again.
  void closeStreams();
  void enqueuePending(std::vector<std::string> texts, bool front);
  void observeSocketConnected();
  bool writeFrameNow(std::string text, bool requeue);
  void handleLoginReply(const std::string& text);
  void disconnectOnLoop();
  void noResponse();
  void watchStep(int step);
  void post(std::function<void()> fn);
  void continueIncomingCall(const std::string& text, int32_t caller);
  void answer(const std::string& text);
  // Polls the registration every 100 ms, at most 230 times; false when |stopIf| or a stop ended
  // the wait.
  bool waitForRegistration(std::stop_token stop, const std::function<bool()>& stopIf);
  // One poll's pause of that wait, cut short by a registrationChanged() after the count |seen|.
  void pauseForRegistration(platform::Duration d, uint64_t seen);
  uint64_t registrationChanges();
  void spawnAnswer(const char* name, std::function<void(std::stop_token)> body);

  platform::RunLoop& loop_;
  ChannelSettings& settings_;
  ChannelConfig config_;
  DQSocketHooks hooks_;

  std::atomic<int32_t> myIDX_{0};
  std::atomic<int32_t> bufferedIdx_{0};
  std::atomic<int32_t> obj450_{0};
  std::atomic<int32_t> callRequestCounter_{0};
  std::atomic<int32_t> originalCaller_{0};
  std::atomic<int> reloginTriesLeft_{3};
  std::atomic<bool> logged_{false};
  std::atomic<bool> logging_{false};
  std::atomic<bool> inputOpened_{false};
  std::atomic<bool> outputOpened_{false};
  std::atomic<bool> outputHasSpace_{false};
  std::atomic<bool> callRequestPending_{false};
  std::atomic<bool> inviteAnswered_{false};
  std::atomic<bool> calleeReady_{false};
  std::atomic<bool> bIcomingRinging_{false};
  std::atomic<bool> backgroundHangup_{false};
  std::atomic<bool> streamOpen_{false};
  std::atomic<bool> incomingRingingCheck_{false};
  std::atomic<bool> endConflictingCall_{false};
  std::atomic<bool> isBackgroundCall_{false};
  std::atomic<int32_t> localNotif_{0};
  std::atomic<uint64_t> ringingGeneration_{0};

  mutable std::mutex mu_;  // guards the fields below it
  std::string myPassword_;
  std::string remoteSipServer_;
  std::deque<std::string> pendingList_;
  std::deque<OutFrame> outbox_;
  std::map<int32_t, platform::WallTime> homeGuardSent_;
  std::map<int32_t, platform::WallTime> locationSharingSent_;
  platform::MonoTime nextGroupCopy_{};  // the earliest time the next group copy may go out
  bool drainPosted_ = false;
  // The open connection's descriptor (-1 when none), for a frame written at once on the sender's
  // thread; closed only after it is cleared here.
  int directFd_ = -1;

  // Loop thread only. The handler of every operation on the socket holds it too: a closed socket
  // stays alive until its cancelled operations (a write in several steps among them) completed.
  std::shared_ptr<asio::ip::tcp::socket> socket_;
  std::unique_ptr<asio::ip::tcp::resolver> resolver_;
  uint64_t generation_ = 0;  // handlers of an earlier connection see another value and stop
  // Moves on at each connection start, login frame and disconnect: a queued log-in asked for
  // under an earlier value runs as nothing.
  std::atomic<uint64_t> loginGeneration_{0};
  // A login frame is out and unanswered (loop thread only).
  bool awaitingReply_ = false;
  platform::MonoTime loginSentAt_{};
  std::array<uint8_t, signal_frame::kBufferSize> readBuf_{};
  FrameReader reader_;
  std::vector<OutFrame> inflight_;
  bool writing_ = false;
  bool flushing_ = false;
  std::mutex observerMu_;
  platform::NotificationCenter::Token socketConnectedToken_ = 0;
  platform::TimerPtr watchTimer_;
  std::mutex watchMu_;  // guards the two below
  bool watchActive_ = false;   // a watch is started or under way
  bool watchRestart_ = false;  // a query came since its last step
  platform::TimerPtr ringingTimer_;
  std::mutex registrationMu_;
  std::condition_variable registrationCv_;
  uint64_t registrationChanges_ = 0;
  mutable std::mutex answerMu_;
  struct AnswerThread {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<AnswerThread> answerThreads_;
  platform::Liveness liveness_;
};
