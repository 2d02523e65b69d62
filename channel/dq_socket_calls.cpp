// DQSocket: the callee's side of a call request (710), the ringing protection and the threads
// that answer ready (720).
#include "channel/dq_socket.h"

#include <optional>

#include "platform/log.h"
#include "platform/notification_center.h"
#include "utils/ns_strings.h"

namespace {

// Takes an incoming 710 from its text to a 770, a friend request, silence or a 720.
// handleIncomingCall screens the caller on the main thread, then continueIncomingCall weighs the
// call against a ring or call screen already there. The 720 needs the engine's registration, so
// that wait runs on tracked answer threads unless the engine is already registered. Main thread,
// answer threads and the notification's responder share atomic flags, while the thread list and
// the registration count each have their own mutex.
constexpr const char* kTag = "DQSocket";
constexpr auto kRingingProtection = std::chrono::seconds(30);
constexpr auto kRegistrationPoll = std::chrono::milliseconds(100);
// 230 polls of 100 ms make about 23 s, which ends before the 30 s ringing protection does. Pauses
// cut short by registration changes still use up polls, so the wait can be shorter.
constexpr int kRegistrationPolls = 230;
constexpr auto kCrossedCallDelay = std::chrono::seconds(5);

// Field 1 of a 710 text as a user index: strict lower- or upper-case hexadecimal, 1 to 8 digits,
// not 0.
std::optional<int32_t> callerOf(const std::string& text) {
  // Field 0 is the command, so "710/1F" gives fields[1] = "1F": v goes from 1 to (1 << 4) | 15 =
  // 31. The limit of 8 digits keeps the shifts within 32 bits.
  auto fields = nsstr::componentsSeparatedBy(text, "/");
  if (fields.size() < 2) return std::nullopt;
  const std::string& f = fields[1];
  if (f.empty() || f.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : f) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = (v << 4) | uint32_t(d);
  }
  if (v == 0) return std::nullopt;
  return int32_t(v);
}

void postLine(const char* name, const char* code) {
  platform::NotificationCenter::defaultCenter().post(name, nullptr, code);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Answer threads

void DQSocket::spawnAnswer(const char* name, std::function<void(std::stop_token)> body) {
  std::lock_guard lock(answerMu_);
  // Finished threads are joined (at once) and dropped as new ones start.
  std::erase_if(answerThreads_, [](AnswerThread& t) { return t.done->load(); });
  // Shared by the list entry and the thread, because the entry can move within the vector, or out
  // of it by a swap, while the thread still runs.
  auto done = std::make_shared<std::atomic<bool>>(false);
  ZLOGD(kTag) << "answer thread " << name;
  answerThreads_.push_back({done, std::jthread([body = std::move(body), done](std::stop_token st) {
                              body(st);
                              done->store(true);
                            })});
}

size_t DQSocket::answerThreadsRunning() const {
  std::lock_guard lock(answerMu_);
  size_t n = 0;
  for (const auto& t : answerThreads_) n += t.done->load() ? 0 : 1;
  return n;
}

void DQSocket::waitForAnswerThreads() {
  // Loops because a joined thread may have led to a new one: a support lookup posts work that can
  // spawn an answer. The join happens without answerMu_, so spawnAnswer is not held up meanwhile.
  // An answer thread must not call this, as it would join itself.
  while (true) {
    std::vector<AnswerThread> threads;
    {
      std::lock_guard lock(answerMu_);
      threads.swap(answerThreads_);
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.thread.join();  // a jthread's destructor would ask it to stop
  }
}

void DQSocket::joinAnswerThreads() {
  std::vector<AnswerThread> threads;
  {
    std::lock_guard lock(answerMu_);
    threads.swap(answerThreads_);
  }
  // All threads are asked to stop before the first join, so their waits run out side by side.
  // clear() then joins each one through the jthread destructor.
  for (auto& t : threads) t.thread.request_stop();
  threads.clear();
}

void DQSocket::registrationChanged() {
  {
    std::lock_guard lock(registrationMu_);
    // Counted under the mutex, so the change cannot slip between a waiter's test of the count and
    // its going to sleep.
    ++registrationChanges_;
  }
  registrationCv_.notify_all();
}

uint64_t DQSocket::registrationChanges() {
  std::lock_guard lock(registrationMu_);
  return registrationChanges_;
}

void DQSocket::pauseForRegistration(platform::Duration d, uint64_t seen) {
  if (hooks_.sleep) {
    hooks_.sleep(d);
    return;
  }
  std::unique_lock lock(registrationMu_);
  // Returns at once when the count has already moved past |seen|, so a change that came before the
  // wait began is not lost.
  registrationCv_.wait_for(lock, d, [&] { return registrationChanges_ != seen; });
}

bool DQSocket::waitForRegistration(std::stop_token stop, const std::function<bool()>& stopIf) {
  auto registered = [this] { return hooks_.sipRegistered && hooks_.sipRegistered(); };
  if (registered()) return true;
  for (int i = 0; i < kRegistrationPolls; ++i) {
    if (stop.stop_requested() || (stopIf && stopIf())) return false;
    // The count is read before registered() is asked. A registration arriving just after that
    // check then differs from |seen| and ends the pause at once; in the other order it would go
    // unnoticed until the next poll.
    const uint64_t seen = registrationChanges();
    if (registered()) return true;
    pauseForRegistration(kRegistrationPoll, seen);
  }
  // True here means only that nobody stopped the wait: it is also the result when all polls passed
  // without a registration.
  return !stop.stop_requested() && !(stopIf && stopIf());
}

// ---------------------------------------------------------------------------------------------
// 710

void DQSocket::startVoipService() {
  if (hooks_.startVoipService) {
    hooks_.startVoipService();
  } else {
    ZLOGI(kTag) << "no call engine wired: startVoipService does nothing";
  }
}

void DQSocket::handleIncomingCall(const std::string& text) {
  endConflictingCall_ = false;
  auto caller = callerOf(text);
  if (!caller) {
    ZLOGI(kTag) << "710 without a caller; ignored";
    return;
  }
  ZLOGI(kTag) << "710 from user " << *caller;
  if (settings_.readIntWithDefault("myIDX", 0) == 2) {
    // The support account asks the server who calls. The lookup blocks: it runs on a worker and
    // the 710 goes on on the main thread with its answer.
    const std::string prefix = config_.supportCallerPrefix;
    auto lookup = hooks_.supportLookup;
    const int32_t who = *caller;
    spawnAnswer("supportLookup", [this, text, who, prefix, lookup](std::stop_token) {
      std::optional<std::string> id = lookup ? lookup(who) : std::nullopt;
      // No hook, no reply or an empty configured prefix each count as "not support", and the 710
      // is then dropped without an answer.
      const bool support = id && !prefix.empty() && nsstr::hasPrefix(*id, prefix);
      // Back to the loop's thread, because continueIncomingCall handles ringingTimer_, which has
      // no lock.
      post([this, text, who, support] {
        if (!support) {
          ZLOGI(kTag) << "710 from " << who << " is not a support caller; ignored";
          return;
        }
        continueIncomingCall(text, who);
      });
    });
    return;
  }
  const bool isFriend = hooks_.isFriend && hooks_.isFriend(*caller);
  if (!isFriend) {
    const bool blocked = hooks_.isBlocked && hooks_.isBlocked(*caller);
    // Both cases end silently: no 770 goes out and no friend request is made. Other strangers
    // become a friend request, and no stranger's call rings.
    if (settings_.readBool("BlockStrangers") || blocked) {
      ZLOGI(kTag) << "710 from stranger " << *caller << " ignored";
      return;
    }
    ZLOGI(kTag) << "710 from stranger " << *caller << ": friend request";
    if (hooks_.friendRequest) hooks_.friendRequest(*caller);
    return;
  }
  continueIncomingCall(text, *caller);
}

void DQSocket::continueIncomingCall(const std::string& text, int32_t caller) {
  // While a ring is protected, only its own caller gets through; a repeated 710 from that caller
  // starts the protection over.
  if (bIcomingRinging_ && caller != originalCaller_) {
    ZLOGI(kTag) << "sendRejectCall " << caller;
    sendRejectCall(caller);
    return;
  }
  const bool screen = hooks_.callScreenLoaded && hooks_.callScreenLoaded();
  if (screen) {
    if (caller != bufferedIdx_) {
      ZLOGI(kTag) << "sendRejectCall2 " << caller;
      sendRejectCall(caller);
      return;
    }
    // Both sides called each other: the higher index keeps its own call.
    if (caller > myIDX_) {
      ZLOGI(kTag) << "crossed call from " << caller << ": ours goes on";
      return;
    }
    // Reached when the caller's index is not above ours. If users 5 and 9 call each other, 5 sees
    // 9 > 5 and goes on with its own call, while 9 gets here and answers 5's, so exactly one call
    // survives.
    endConflictingCall_ = true;
    settings_.writeBool("oneByOne", true);
    startVoipService();
    spawnAnswer("incomingConflictCall",
                [this, text](std::stop_token st) { incomingConflictCall(text, st); });
    return;
  }
  bIcomingRinging_ = true;
  incomingRingingCheck_ = true;
  // Each ring takes a new number, so a timer callback of an earlier ring that cancel() came too
  // late for finds another value and does nothing. A repeat 20 s into a ring moves the end of
  // protection from 30 s to 50 s.
  const uint64_t ring = ++ringingGeneration_;
  if (ringingTimer_) ringingTimer_->cancel();
  ringingTimer_ = loop_.postAfter(kRingingProtection, liveness_.wrap([this, ring] {
                                    if (ring == ringingGeneration_) stopRingingProtect();
                                  }));
  if (active()) {
    settings_.writeBool("oneByOne", true);
    startVoipService();
    answer(text);
    // Set here as well as in incomingCall, since an answer thread sets it only after its wait, and
    // a second 710 arriving before that is compared with it.
    originalCaller_ = caller;
    ZLOGI(kTag) << "original caller " << caller;
    // No screen yet: the call controller shows it, ringing, when the engine has the caller's call.
    return;
  }
  ZLOGI(kTag) << "incomingCallReceived (Backgroud)";
  // Set before the hook runs, so that getCurrentCallNotification() already names this caller while
  // the notification is being presented.
  localNotif_ = caller;
  if (hooks_.presentRingingNotification) {
    hooks_.presentRingingNotification(caller, hooks_.nicknameOf ? hooks_.nicknameOf(caller) : "");
  }
  isBackgroundCall_ = true;
  originalCaller_ = caller;
  settings_.writeBool("oneByOne", true);
  startVoipService();
  answer(text);
}

void DQSocket::answer(const std::string& text) {
  // An engine that is registered already leaves nothing to wait for: the answer goes at once.
  // Otherwise a thread of its own waits for the registration.
  if (hooks_.sipRegistered && hooks_.sipRegistered()) {
    // Runs on the calling thread with an empty token, which never reports a stop. The wait inside
    // returns at its first check as long as the engine stays registered.
    incomingCall(text);
    return;
  }
  spawnAnswer("incomingCall", [this, text](std::stop_token st) { incomingCall(text, st); });
}

void DQSocket::incomingCall(const std::string& text, std::stop_token stop) {
  ZLOGI(kTag) << "incomingCall";
  auto caller = callerOf(text);
  if (!caller) return;
  // Index 2 skips this test because its callers were vetted by the support lookup and need not be
  // known users. For others conflictCall770 has already sent the 770 when it returns true.
  if (myIDX_ != 2 && conflictCall770(text)) return;
  ZLOGI(kTag) << "Waiting for sip registering...";
  // Registration that never comes does not stop the answer.
  waitForRegistration(stop, nullptr);
  // Checked separately because the wait's result is ignored, and that wait returns true for a
  // registered engine without looking at the token.
  if (stop.stop_requested()) return;
  originalCaller_ = *caller;
  sendReady720(*caller);
  postLine("LINE_NOTIF", "11");
  postLine("LINE_STATUS", "11");
}

void DQSocket::incomingConflictCall(const std::string& text, std::stop_token stop) {
  ZLOGI(kTag) << "incomingConflictingCall";
  auto caller = callerOf(text);
  if (!caller) {
    endConflictingCall_ = false;
    return;
  }
  waitForRegistration(stop, nullptr);
  if (stop.stop_requested()) return;
  sendReady720(*caller);
  if (hooks_.stopAllSounds) hooks_.stopAllSounds();
  // Separates the 720 from the accept, which needs a current call in the engine. The pause takes
  // no stop token, so a stop is noticed only after it.
  pause(kCrossedCallDelay);
  if (stop.stop_requested()) return;
  if (hooks_.acceptCurrentCall) {
    int r = hooks_.acceptCurrentCall();
    ZLOGI(kTag) << "crossed call accepted: " << r;
  }
  endConflictingCall_ = false;
}

void DQSocket::incomingCallInBackground(int32_t caller) {
  // Cleared before the wait so that an earlier hang-up does not cancel this answer. A hang-up set
  // during the wait is seen at the next poll, and no 720 is sent.
  backgroundHangup_ = false;
  ZLOGI(kTag) << "1Waiting for sip registering...";
  if (!waitForRegistration({}, [this] { return backgroundHangup_.load(); })) {
    ZLOGI(kTag) << "hung up before the answer: no 720";
    return;
  }
  originalCaller_ = caller;
  // Looked at after the wait, which can block this thread for about 23 s while the login state
  // changes. Without a login neither the 720 nor the line notifications go out.
  if (!logged_) {
    ZLOGI(kTag) << "720 not logged";
    return;
  }
  sendReady720(caller);
  postLine("LINE_NOTIF", "11");
  postLine("LINE_STATUS", "11");
}

bool DQSocket::conflictCall770(const std::string& text) {
  auto caller = callerOf(text);
  if (!caller) return false;
  const bool busy = hooks_.inCall && hooks_.inCall();
  // With no knownUser hook every caller counts as unknown and is answered with 770.
  const bool known = hooks_.knownUser && hooks_.knownUser(*caller);
  if (busy || !known) {
    ZLOGI(kTag) << "770 to " << *caller << (busy ? " (in a call)" : " (unknown user)");
    sendRejectCall(*caller);
    return true;
  }
  return false;
}

void DQSocket::stopRingingProtect() {
  // The timer stays armed. If it fires later for the same ring it only clears these flags again,
  // and a newer ring has its own number.
  bIcomingRinging_ = false;
  incomingRingingCheck_ = false;
}

void DQSocket::enterStreamsRunning() {
  bIcomingRinging_ = false;
  incomingRingingCheck_ = false;
}
