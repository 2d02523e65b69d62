// DQSocket's command writers, the push fallback of call requests, the conference no-answer check
// and the answer watch after presence queries.
#include <algorithm>
#include <thread>

#include "channel/dq_socket.h"
#include "platform/log.h"
#include "utils/ns_strings.h"
#include "utils/string_util.h"

namespace {

// Writes the channel's slash-separated text commands, with user numbers in hex, and runs the timed
// follow-ups that some of them need. Several senders check the login state first and, when logged
// out, start a login and drop the command, so the caller has to send it again. Delayed work runs
// on the loop through liveness_, and the maps and slots it shares with callers are guarded by mu_
// or watchMu_. bufferedIdx_ carries the latest peer from one command to a later one, such as a
// hangup. A presence query clears obj450_ and arms a check that disconnects if it is still unset.
constexpr const char* kTag = "DQSocket";
constexpr int kPresenceBatch = 80;
constexpr platform::Duration kPresencePause = std::chrono::seconds(1);  // after each full batch
constexpr auto kPushFallbackDelay = std::chrono::seconds(7);
constexpr auto kNoResponseDelay = std::chrono::seconds(10);
// An unanswered watch gives up on its 199th step: 199 * 100 ms is 19.9 s, close to the single
// check at kWatchInactive.
constexpr int kWatchSteps = 199;
constexpr auto kWatchStep = std::chrono::milliseconds(100);
constexpr auto kWatchInactive = std::chrono::seconds(20);
constexpr const char* kInvitation = ":-) Call u? :-)";

std::string hex(int32_t v) { return nsstr::hex32(v); }

}  // namespace

// Used by the text senders, which must not bring the channel up from the background; the call,
// presence and 800/850 commands call login() directly.
void DQSocket::loginIfAllowed() {
  if (logging_) return;
  if (!background()) login();
}

void DQSocket::queryOnlineStatus(const std::vector<int32_t>& indexes) {
  const platform::Duration owed = writeOnlineStatusQuery(indexes);
  if (owed > platform::Duration::zero()) pause(owed);
}

// Writes one 450 frame per 80 indexes. 200 indexes go as 80, 80 and 40 with a pause after each of
// the first two and nothing owed; 160 go as 80 and 80 with one pause taken and one second returned
// as owed.
platform::Duration DQSocket::writeOnlineStatusQuery(const std::vector<int32_t>& indexes) {
  if (!logged_) {
    if (!logging_) login();
    return {};
  }
  if (indexes.empty()) return {};
  // Cleared before the first write, so an answer that comes while later batches go out still
  // counts.
  obj450_ = 0;
  std::string ids;
  ids.reserve(std::min(indexes.size(), size_t(kPresenceBatch)) * 9);  // up to 8 hex digits and "&"
  const std::string head = "450/" + hex(myIDX_) + "/";
  platform::Duration owed{};
  int inBatch = 0;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (inBatch) ids += "&";
    nsstr::appendHex32(ids, indexes[i]);
    if (++inBatch == kPresenceBatch || i + 1 == indexes.size()) {
      ZLOGI(kTag) << (inBatch == kPresenceBatch ? "send 450 > 80" : "send 450");
      writeSignal(head + ids);
      if (inBatch == kPresenceBatch) {
        // The last pause is handed to the caller instead of taken here, so the check below is
        // armed without delay.
        if (i + 1 == indexes.size()) {
          owed = kPresencePause;
        } else {
          pause(kPresencePause);
        }
      }
      ids.clear();
      inBatch = 0;
    }
  }
  if (!active()) {
    loop_.postAfter(kWatchInactive, liveness_.wrap([this] { checkIfHealthyInMainThread(); }));
  } else {
    startAnswerWatch();
  }
  return owed;
}

// The thread runs its own copy of the hook and is never joined, so the hook must not rely on this
// object outliving it.
void DQSocket::requestPresenceRefresh() {
  if (hooks_.presenceRefresh) std::thread(hooks_.presenceRefresh).detach();
}

void DQSocket::sendCallRequest700(int32_t peer) {
  if (!logged_) {
    if (!logging_) login();
    return;
  }
  if (peer == 0) return;
  bufferedIdx_ = peer;
  calleeReady_ = false;
  platform::NotificationCenter::defaultCenter().post("LINE_NOTIF", nullptr, "5");
  // Zeroed before the request is marked pending: a fallback that sees the flag must also find the
  // counter free to claim.
  callRequestCounter_ = 0;
  callRequestPending_ = true;
  originalCaller_ = peer;
  std::string decimal = std::to_string(peer);
  loop_.postAfter(kPushFallbackDelay, liveness_.wrap([this, decimal] {
                    // The fallback sleeps and sends: keep it off the loop thread.
                    std::thread([this, decimal] { sendApplePush(decimal); }).detach();
                  }));
  writeSignal("700/" + hex(myIDX_) + "/" + hex(peer));
}

void DQSocket::sendApplePush(const std::string& peerDecimal) {
  // Claim the one fallback of this call request atomically: a 790 and the timer may race.
  int32_t expected = 0;
  // The exchange stands last, so a call made while logged out or with no request pending leaves
  // the claim unspent.
  if (!logged_ || !callRequestPending_ ||
      !callRequestCounter_.compare_exchange_strong(expected, 1)) {
    return;
  }
  ZLOGI(kTag) << "Prepare to send Apple Push";
  int32_t peer = nsstr::intValue(peerDecimal);
  if (peer == 0) {
    // A peer that reads as 0 gives the claim back, so a later call can still use it.
    callRequestCounter_ = 0;
    return;
  }
  bufferedIdx_ = peer;
  calleeReady_ = false;
  if (hooks_.appPush) hooks_.appPush(peer, 700, "push");
  pause(std::chrono::seconds(1));
  std::string nickname = hooks_.nicknameOf ? hooks_.nicknameOf(peer) : std::string();
  // With no prefix configured every peer gets the text as well; otherwise a peer whose nickname
  // starts with the prefix gets the push only.
  if (config_.supportNicknamePrefix.empty() ||
      !nsstr::hasPrefix(nickname, config_.supportNicknamePrefix)) {
    // Tested again because the login may have been lost during the pause.
    if (logged_) {
      sendMsg280WithContent(peer,
                            "[<CallFrom>]//" + settings_.readStringWithDefault("myNickname", ""));
    }
  }
  platform::NotificationCenter::defaultCenter().post("LINE_NOTIF", nullptr, "7");
}

// Clears remoteSipServer_ before asking: doing it after the write could wipe a value that had just
// come in.
void DQSocket::sendCallRequest150(int32_t peer) {
  if (peer == 0 || !logged_) return;
  {
    std::lock_guard lock(mu_);
    remoteSipServer_.clear();
  }
  writeSignal("150/" + hex(myIDX_) + "/" + hex(peer));
}

// The call state is reset even when logged out, so a push fallback still waiting finds no pending
// request and does nothing. The 740 goes to bufferedIdx_, which text senders also set; use
// sendCallTerminateTo to name the peer.
void DQSocket::sendCallTerminate() {
  bIcomingRinging_ = false;
  incomingRingingCheck_ = false;
  callRequestPending_ = false;
  backgroundHangup_ = true;
  if (logged_) writeSignal("740/" + hex(myIDX_) + "/" + hex(bufferedIdx_));
}

void DQSocket::sendCallTerminateTo(int32_t peer) {
  writeSignal("740/" + hex(myIDX_) + "/" + hex(peer));
}

namespace {

// The server's header of a relayed text, every number at its widest: "210/<8>/<8>/<Z>" and so on.
constexpr size_t kHex = 8;
// 4 + 8 + 1 + 8 + 4 makes 25 bytes; the 810 header comes to 40 and the 860 header to 42.
constexpr size_t kRelayed210Header = 4 + kHex + 1 + kHex + 4;                 // 210/s/t/<Z>
constexpr size_t kRelayed810Header = 4 + 4 * (kHex + 1);                      // 810/s/r/id/t/
constexpr size_t kRelayed860Header = 4 + kHex + 1 + 2 + 3 * (kHex + 1);       // 860/s/0/g/id/t/

// Measures the form the server passes on, not the frame sent. Senders call it before they touch
// any state, so a refused text starts no login.
bool fitsRelayed(const char* what, size_t relayed) {
  if (relayed <= DQSocket::kMaxRelayedText) return true;
  ZLOGE(kTag) << what << " refused: relayed form of " << relayed << " bytes passes "
              << DQSocket::kMaxRelayedText;
  return false;
}

}  // namespace

size_t DQSocket::relayedLength200(const std::string& content) {
  return kRelayed210Header + content.size();
}

// Must match the prefix built by the group sender: four fixed characters and the decimal id, so
// group 1234 adds 8 bytes.
size_t DQSocket::relayedLength290(int32_t groupId, const std::string& content) {
  return kRelayed210Header + 4 + std::to_string(groupId).size() + content.size();  // `[id]\n
}

size_t DQSocket::relayedLength800(const std::string& json) { return kRelayed810Header + json.size(); }

size_t DQSocket::relayedLength850(const std::string& json) { return kRelayed860Header + json.size(); }

// The entry is made before the frame is written, so true means a send was tried, not that it
// arrived.
bool DQSocket::sentHomeGuardCommandTo(int32_t peer) const {
  std::lock_guard lock(mu_);
  return homeGuardSent_.count(peer) != 0;
}

int32_t DQSocket::guardedUser() {
  return static_cast<int32_t>(settings_.readIntWithDefault(kGuardedUserKey, 0));
}

std::optional<platform::WallTime> DQSocket::lastLocationSharingRequestTo(int32_t peer) const {
  std::lock_guard lock(mu_);
  auto it = locationSharingSent_.find(peer);
  if (it == locationSharingSent_.end()) return std::nullopt;
  return it->second;
}

bool DQSocket::sendMsg200WithContent(int32_t peer, const std::string& content) {
  if (!fitsRelayed("200", relayedLength200(content))) return false;
  if (!logged_) {
    loginIfAllowed();
    return false;
  }
  if (peer == 0) return false;
  ZLOGD(kTag) << "islogged? " << logged_.load();
  if (nsstr::hasPrefix(content, "GUARD") || nsstr::hasPrefix(content, "[<LOCATIONSHARING>]")) {
    std::lock_guard lock(mu_);
    auto& sent = nsstr::hasPrefix(content, "GUARD") ? homeGuardSent_ : locationSharingSent_;
    sent[peer] = loop_.clock().now();
  }
  // A text with both phrases counts as the denial, which is tested first. The denial clears the
  // setting only if it names this peer, so another user's entry survives.
  if (content.find("I am NOT your GUARD") != std::string::npos) {
    if (guardedUser() == peer) settings_.writeInt(kGuardedUserKey, 0);
  } else if (content.find("I am your GUARD") != std::string::npos) {
    settings_.writeInt(kGuardedUserKey, peer);
  }
  bufferedIdx_ = peer;
  if (nsstr::hasPrefix(content, kInvitation)) {
    // Reset before the frame goes out, so a quick answer is not overwritten.
    inviteAnswered_ = false;
    loop_.postAfter(kNoResponseDelay, liveness_.wrap([this] { noResponse(); }));
  }
  return writeSignal("200/" + hex(myIDX_) + "/" + hex(peer) + "/" + content);
}

// Repeats an unanswered invitation as a 280 and a push. The push goes out even when logged out;
// only the 280 needs the channel.
void DQSocket::noResponse() {
  if (inviteAnswered_) return;
  std::string server = settings_.readBool("incomingChatroom")
                           ? settings_.readStringWithDefault("joinChatroomServer", "")
                           : settings_.readStringWithDefault("myConferenceServerAddress",
                                                             config_.conferenceHost);
  std::string content = std::string(kInvitation) + "\n\n" + StringUtil::IPToHex(server) + "\n\n" +
                        hex(int32_t(settings_.readIntWithDefault("ChatroomHost", 0)));
  int32_t peer = bufferedIdx_;
  if (logged_) sendMsg280WithContent(peer, content);
  if (hooks_.appPush) hooks_.appPush(peer, 200, content);
  inviteAnswered_ = true;  // the check acts once per invitation
}

// Unlike the 200 sender it arms no invitation check, so noResponse() can repeat the invitation
// through it without starting another round.
bool DQSocket::sendMsg280WithContent(int32_t peer, const std::string& content) {
  ZLOGD(kTag) << "sendMsg280 socket idx:" << peer << " logged:" << logged_.load();
  if (!fitsRelayed("280", relayedLength200(content))) return false;
  if (!logged_) {
    loginIfAllowed();
    return false;
  }
  if (peer == 0) return false;
  bufferedIdx_ = peer;
  return writeSignal("280/" + hex(myIDX_) + "/" + hex(peer) + "/" + content);
}

// Sends one copy per member except the own number. The result covers only the copies written at
// once: delayed ones report nothing, and an empty list gives true.
bool DQSocket::sendGroupMsgWithGroupIDWithContent(const std::vector<int32_t>& members,
                                                  int32_t groupId, const std::string& content) {
  if (!fitsRelayed("290", relayedLength290(groupId, content))) return false;
  if (!logged_) {
    loginIfAllowed();
    return false;
  }
  const int32_t own = int32_t(settings_.readIntWithDefault("myIDX", myIDX_));
  // Each copy takes the next free slot on the loop's clock, kGroupCopySpacing after the one
  // before (of this text or of an earlier one), so no thread waits and the server sees the
  // copies spaced and in order.
  const platform::MonoTime now = loop_.clock().monotonic();
  bool all = true;
  for (int32_t member : members) {
    if (member == own) continue;
    std::string text = "290/" + hex(myIDX_) + "/" + hex(member) + "/`[" +
                       std::to_string(groupId) + "]\n" + content;
    platform::MonoTime at;
    {
      // Reading and advancing the slot under one lock keeps two senders from taking the same one.
      // From an idle state three members get now, now + spacing and now + 2 * spacing.
      std::lock_guard lock(mu_);
      at = std::max(now, nextGroupCopy_);
      nextGroupCopy_ = at + kGroupCopySpacing;
    }
    if (at == now) {
      bufferedIdx_ = member;
      all = writeSignal(text) && all;
      continue;
    }
    // bufferedIdx_ is set when the copy goes out, not when it is scheduled, so it follows the
    // order of the writes.
    loop_.postAfter(at - now, liveness_.wrap([this, member, text = std::move(text)] {
      bufferedIdx_ = member;
      writeSignal(text);
    }));
  }
  return all;
}

bool DQSocket::send800MsgIDDictionary(int32_t peer, int32_t msgId, const std::string& json) {
  if (!fitsRelayed("800", relayedLength800(json))) return false;
  // logged_ is read again after login(); if it is still false the message is not kept and the
  // caller gets false.
  if (!logged_ && !logging_) login();
  if (logged_ && peer != 0) {
    return writeSignal("800/" + hex(myIDX_) + "/" + hex(peer) + "/" + hex(msgId) + "/" + json);
  }
  return false;
}

// One frame addressed to the group itself, where the 290 form writes a copy for each member.
bool DQSocket::send850MsgIDDictionary(int32_t groupId, int32_t msgId, const std::string& json) {
  if (!fitsRelayed("850", relayedLength850(json))) return false;
  if (!logged_ && !logging_) login();
  if (logged_ && groupId != 0) {
    return writeSignal("850/" + hex(myIDX_) + "/" + hex(groupId) + "/" + hex(msgId) + "/" + json);
  }
  return false;
}

void DQSocket::requestServerMessages() {
  ZLOGI(kTag) << "350/" << hex(myIDX_);
  writeSignal("350/" + hex(myIDX_));
}

// Only writes the command; the login flags and the stream are left as they are here.
void DQSocket::logout() {
  ZLOGI(kTag) << "logout 300/" << hex(myIDX_);
  writeSignal("300/" + hex(myIDX_));
}

// The caller comes before the own number, the reverse of the 770 below.
void DQSocket::sendReady720(int32_t caller) {
  writeSignal("720/" + hex(caller) + "/" + hex(myIDX_));
}

void DQSocket::sendRejectCall(int32_t caller) {
  writeSignal("770/" + hex(myIDX_) + "/" + hex(caller));
}

// ---------------------------------------------------------------------------------------------
// Answer watch

void DQSocket::checkIfHealthyInMainThread() {
  // The answer is used up, so the next check needs a new one.
  if (obj450_ == 1) {
    obj450_ = 0;
    return;
  }
  // A connection attempt still under way, or a logged-in channel whose server did not answer the
  // presence query: both are dead ends, torn down so the next login starts afresh.
  if (logging_ || logged_) {
    ZLOGW(kTag) << "Not healthy mainthread...disconnect";
    disconnect();
  }
}

void DQSocket::startAnswerWatch() {
  {
    // A watch under way starts over at its next step: no turn of the loop is needed for it.
    std::lock_guard lock(watchMu_);
    if (watchActive_) {
      watchRestart_ = true;
      return;
    }
    // Set before the posted start runs, so a second query in between asks for a restart instead of
    // posting a second watch.
    watchActive_ = true;
  }
  post([this] { checkIfHealthy(); });
}

void DQSocket::checkIfHealthy() {
  if (watchTimer_) watchTimer_->cancel();
  {
    std::lock_guard lock(watchMu_);
    watchActive_ = true;
    watchRestart_ = false;
  }
  auto step = std::make_shared<int>(0);
  watchTimer_ = loop_.scheduleTimer(
      kWatchStep, true, liveness_.wrap([this, step](platform::Timer& t) {
        bool dead = false;
        {
          std::lock_guard lock(watchMu_);
          // A query since the last step: its own steps start with the next one.
          const bool restarted = std::exchange(watchRestart_, false);
          if (restarted) *step = 0;
          // The order decides: a closed channel ends the watch without a disconnect, an answer
          // ends it next, and only then is a step counted. A restarted step returns before the
          // increment, so counting begins at the following one.
          if (!logging_ && !logged_) {
            // ends below
          } else if (obj450_ == 1) {
            obj450_ = 0;
          } else if (restarted || ++*step < kWatchSteps) {
            return;
          } else {
            dead = logging_ || logged_;
          }
          // Cleared under the same lock that read watchRestart_, so a query either restarts this
          // watch or starts a new one and is not lost between them.
          watchActive_ = false;
        }
        // Done after the lock is released, so code reached from disconnect() can take watchMu_
        // again.
        t.cancel();
        if (dead) {
          ZLOGW(kTag) << "Not healthy background ...disconnect";
          disconnect();
        }
      }));
}
