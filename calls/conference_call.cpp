/*
 * Runs the multi-party side of a call screen: it exchanges invitations and answers as signalling
 * texts, polls the back end for the room's roster, and adds users or phone legs. Roster replies
 * pass through parseConferenceRoster to handleConferenceUsers, which feeds the roster view and
 * decides whether the call should end; rejections, timeouts and leaves can end it too, through the
 * board. The room, the inviter and the server come from preferences that must be written before
 * the first text or poll. Delayed work is held in timers that stop cancels, except the callee's
 * timeout, which may outlive the screen, and the notice's removal.
 */
#include "calls/conference_call.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <cstdio>

#include "calls/call_screen_video.h"
#include "calls/calling_board.h"
#include "channel/dq_connection.h"
#include "http/http_tool.h"
#include "paidcalls/mq_user_pick_up_board.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "settings/navigation_controller.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"
#include "utils/string_util.h"

namespace {

constexpr const char* kConfTag = "conference";
// This head is 17 characters long, so the cut leaves exactly the user index. The phone head has
// 15, so a phone line also loses the first two characters after it.
constexpr std::string_view kMemberHead = "sofia/internal/**";
constexpr std::string_view kPhoneHead = "sofia/external/";
// Both kinds of roster line lose this many characters before the user index or the number.
constexpr size_t kRosterCut = 17;
constexpr size_t kPhoneDigits = 11;
constexpr const char* kNotConfigured =
    "no conference password and cipher key in the configuration (conference.password, conference.cipher.key)";

// One set of hooks serves the whole process, and the function-local static is built on first use.
DQConferenceHooks& conferenceHooks() {
  static DQConferenceHooks h;
  return h;
}

// The cast prints a negative value as its 32-bit pattern: 255 gives ff and -1 gives ffffffff.
std::string hexOf(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v));
  return buf;
}

// Pads the room number with zeros to seven digits: 1234 becomes 0001234. Longer numbers keep their
// digits.
std::string roomOf(int64_t host) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%07lld", static_cast<long long>(host));
  return buf;
}

std::string backEnd(const char* scheme, const char* script) {
  auto config = platform::Config::current();
  const bool tls = std::string_view(scheme) == "https";
  return std::string(scheme) + "://" + (tls ? config->conferenceBackendTlsHost() : config->conferenceBackendHost()) +
         "/onair/conference/customer/" + script;
}

// A literal IPv4 address comes back unchanged without a lookup. Otherwise getaddrinfo blocks the
// calling thread, and the first address found is used. An empty or unknown host gives nullopt.
std::optional<std::string> systemResolveIPv4(const std::string& host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  const bool ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(res);
  if (!ok) return std::nullopt;
  return std::string(text);
}

}  // namespace

// ---- texts, roster, cipher ----

ConferenceRoster parseConferenceRoster(std::string_view reply) {
  ConferenceRoster r;
  enum class Kind { None, Member, Phone } kind = Kind::None;
  size_t start = 0;
  // The loop ends because start moves past the end after the last piece. An empty reply gives one
  // empty line, which matches nothing.
  while (start <= reply.size()) {
    size_t end = reply.find(';', start);
    if (end == std::string_view::npos) end = reply.size();
    const std::string_view line = reply.substr(start, end - start);
    start = end + 1;
    const bool member = line.starts_with(kMemberHead);
    if (member || line.starts_with(kPhoneHead)) {
      const size_t at = line.find('@');
      if (line.size() <= kRosterCut || at == std::string_view::npos || at <= kRosterCut) {
        kind = Kind::None;  // a broken line, and the channel line after it, are skipped
        continue;
      }
      std::string part(line.substr(kRosterCut, at - kRosterCut));
      if (member) {
        r.members.push_back(std::move(part));
        kind = Kind::Member;
      } else {
        // Keeps the last eleven characters: after the head, 008612345678901 loses 00 to the cut
        // and 86 here, which leaves 12345678901.
        if (part.size() > kPhoneDigits) part.erase(0, part.size() - kPhoneDigits);
        r.phones.push_back(std::move(part));
        kind = Kind::Phone;
      }
    } else if (line.find('-') != std::string_view::npos) {
      // A dashed line before the first roster line, or after a broken one, is dropped because kind
      // is None.
      if (kind == Kind::Member) r.memberChannels.emplace_back(line);
      if (kind == Kind::Phone) r.phoneChannels.emplace_back(line);
    }
  }
  return r;
}

// Builds head, server and host, separated by blank lines, with the host in hex: host 4660 is
// written as 1234. The three answers of a callee carry an extra suffix after the host, while
// invitations and leave texts do not.
std::string conferenceText(ConferenceText kind, const std::string& serverHex, int32_t host) {
  const char* head = "";
  bool answer = false;
  switch (kind) {
    case ConferenceText::Invite: head = ":-) Call u? :-)"; break;
    case ConferenceText::InviteBroadcast: head = ":-) Call u? :-)broadcast!"; break;
    case ConferenceText::Accept: head = ":-) CalleeAccept u? :-)"; answer = true; break;
    case ConferenceText::Reject: head = ":-) CalleeReject u? :-)"; answer = true; break;
    case ConferenceText::Timeout: head = ":-) CalleeTimeout u? :-)"; answer = true; break;
    case ConferenceText::Leave: head = ":-) Leave u? :-)"; break;
  }
  return std::string(head) + "\n\n" + serverHex + "\n\n" + hexOf(host) + (answer ? "/`0" : "");
}

std::string encipherConferenceField(const std::string& text, const std::string& key) {
  // AES-256 takes a key of exactly 32 bytes. A wrong length gives an empty string, as does a
  // failed cipher call, so an empty result means failure.
  if (key.size() != 32) return {};
  const unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return {};
  // CBC padding adds at most 16 bytes, so 32 spare bytes are enough for both output calls.
  std::vector<unsigned char> out(text.size() + 32);
  int n = 0, tail = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv) == 1 &&
      EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  const int len = n + tail;
  // The extra byte is for the terminating zero that EVP_EncodeBlock writes, and the resize drops
  // it again. A text of 20 bytes pads to 32, which needs 4 * 11 = 44 characters.
  std::string b64(static_cast<size_t>(4 * ((len + 2) / 3)) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), out.data(), len);
  b64.resize(static_cast<size_t>(written));
  return b64;
}

// ---- the conference of a call screen ----

void DQConferenceCall::setHooks(DQConferenceHooks hooks) { conferenceHooks() = std::move(hooks); }
void DQConferenceCall::resetForTesting() { conferenceHooks() = {}; }
const DQConferenceHooks& DQConferenceCall::hooks() { return conferenceHooks(); }

DQConferenceCall::DQConferenceCall(std::weak_ptr<DQCallingBoard> board) : board_(std::move(board)) {}

DQConferenceCall::~DQConferenceCall() {
  for (auto* t : {&firstTimer_, &pollTimer_, &noticeTimer_}) {
    if (*t) (*t)->cancel();
  }
  // A queued phone leg holds no pointer to this object, so without the cancel it would still be
  // requested after the conference is gone.
  for (auto& t : inviteTimers_) t->cancel();
  // A callee's timer is left to fire: its closure holds what it sends and nothing of the screen.
}

// Resolves the server once and keeps the outcome, a failure included, so later calls do not try
// again. An invited user takes the server that came with the invitation, a host takes its own, and
// the configuration fills in when that is empty. The first call may block on the lookup.
std::optional<std::string> DQConferenceCall::serverAddress() {
  if (server_) return *server_;
  const bool invited = Preference::readBool("incomingChatroom");
  std::string server = Preference::readString(invited ? "joinChatroomServer" : "myConferenceServerAddress").value_or("");
  if (server.empty()) server = platform::Config::current()->conferenceHost();
  // Cuts a port off: host:5060 becomes host. Without a colon, find returns npos and the whole
  // string stays.
  server = server.substr(0, server.find(':'));
  auto resolve = hooks().resolveIPv4 ? hooks().resolveIPv4 : systemResolveIPv4;
  server_ = resolve(server);
  if (!*server_) ZLOGW(kConfTag) << "conference server \"" << server << "\" has no IPv4 address";
  return *server_;
}

// Sends nothing when the server has no address, since the text must carry it.
void DQConferenceCall::send(int32_t peer, ConferenceText kind) {
  auto server = serverAddress();
  if (!server) return;
  const std::string text =
      conferenceText(kind, StringUtil::IPToHex(*server), static_cast<int32_t>(Preference::readInt("ChatroomHost")));
  if (hooks().send200) {
    hooks().send200(peer, text);
  } else {
    DQConnection::sendMessage200WithContent(peer, text);
  }
}

// Brings work to the main loop, where the lists and timers are handled. On that thread fn runs
// before the call returns; from a worker it is posted and dropped if the conference dies first.
// Callers therefore capture copies, not references to their locals.
void DQConferenceCall::onMain(std::function<void(DQConferenceCall&)> fn) {
  auto& loop = platform::RunLoop::main();
  if (loop.isLoopThread()) {
    fn(*this);
    return;
  }
  loop.post([weak = weak_from_this(), fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(*self);
  });
}

// ---- waiting timers ----

void DQConferenceCall::startWaitingTimer(bool caller) {
  // A one-to-one room uses neither waiting timer.
  if (Preference::readBool("oneByOne")) return;
  auto& loop = platform::RunLoop::main();
  if (caller) {
    if (firstTimer_) firstTimer_->cancel();
    // The caller's wait ends the call unless an accept cancels it first. A second start replaces
    // the running timer instead of adding another.
    firstTimer_ = loop.postAfter(kCallerWait, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->stopped_) return;
      self->firstTimer_.reset();
      ZLOGI(kConfTag) << "no invitee answered: leaving the room";
      if (auto b = self->board()) b->buttonOver();
    });
    return;
  }
  // The callee's timer keeps what it sends: it may fire after its screen is gone, and then
  // touches no later screen.
  auto server = serverAddress();
  // Inviter and text are fixed now, because the preferences may describe another room by the time
  // the timer fires.
  const int32_t inviter = static_cast<int32_t>(Preference::readInt("someOneMutiCallYou"));
  const std::string text = server ? conferenceText(ConferenceText::Timeout, StringUtil::IPToHex(*server),
                                                   static_cast<int32_t>(Preference::readInt("ChatroomHost")))
                                  : std::string();
  calleeTimer_ = std::make_unique<CalleeTimer>();
  // The done flag is shared with answerInviter, so an answer given first suppresses the timeout
  // text even if the timer's closure still runs.
  calleeTimer_->timer = loop.postAfter(kCalleeWait, [done = calleeTimer_->done, inviter, text] {
    if (*done) return;
    *done = true;
    if (Preference::readBool("oneByOne") || text.empty()) return;
    ZLOGI(kConfTag) << "invitation not answered: timeout to " << inviter;
    if (conferenceHooks().send200) {
      conferenceHooks().send200(inviter, text);
    } else {
      DQConnection::sendMessage200WithContent(inviter, text);
    }
  });
}

void DQConferenceCall::cancelCallerTimer() {
  if (firstTimer_) firstTimer_->cancel();
  firstTimer_.reset();
}

// ---- invitations and answers ----

void DQConferenceCall::inviteUsers(const std::vector<int32_t>& users) {
  // Without a server no invitation can be written, so the call ends as failed before anyone is
  // recorded as invited.
  if (!serverAddress()) {
    if (auto b = board()) b->callFailed();
    return;
  }
  for (size_t i = 0; i < users.size(); ++i) {
    const int32_t user = users[i];
    // Recorded before the text goes out, because answers from users who are not in this list are
    // ignored.
    allMutiCallUser_.push_back(user);
    auto invite = [weak = weak_from_this(), user] {
      if (auto self = weak.lock()) self->sendJoinCall(user);
    };
    if (i == 0) {
      invite();
    } else {
      // Invitations are spaced out: the first goes at once, the second after one gap, the third
      // after two.
      inviteTimers_.push_back(platform::RunLoop::main().postAfter(kInviteGap * static_cast<int>(i), invite));
    }
  }
}

void DQConferenceCall::sendJoinCall(int32_t user) {
  auto server = serverAddress();
  if (!server) return;
  const bool broadcast = Preference::readBool("conferenceBroadcast");
  const std::string text = conferenceText(broadcast ? ConferenceText::InviteBroadcast : ConferenceText::Invite,
                                          StringUtil::IPToHex(*server),
                                          static_cast<int32_t>(Preference::readInt("ChatroomHost")));
  // The worker gets copies of the hook, the user and the finished text, so it can outlive the
  // conference without touching it.
  auto send = hooks().send200;
  platform::TrackedThreads::spawn("sendJoinCall", [send, user, text](std::stop_token) {
    if (send) {
      send(user, text);
    } else {
      DQConnection::sendMessage200WithContent(user, text);
    }
  });
}

void DQConferenceCall::answerInviter(ConferenceText kind) {
  // The pending timeout is silenced before the answer is sent, so the inviter does not get both.
  // There is no timer if the waiting was not started for a callee.
  if (calleeTimer_) {
    *calleeTimer_->done = true;
    calleeTimer_->timer->cancel();
  }
  send(static_cast<int32_t>(Preference::readInt("someOneMutiCallYou")), kind);
}

void DQConferenceCall::agreeMutiCall() { answerInviter(ConferenceText::Accept); }
void DQConferenceCall::rejectMutiCall() { answerInviter(ConferenceText::Reject); }
void DQConferenceCall::timeOutMutiCall() { send(static_cast<int32_t>(Preference::readInt("someOneMutiCallYou")), ConferenceText::Timeout); }

void DQConferenceCall::sendLeaveTexts() {
  const int64_t me = Preference::readInt("myIDX");
  for (const auto& member : conferenceUsers_) {
    if (member == std::to_string(me)) continue;
    // Roster entries are text, so an entry such as 12a, an empty one or a zero index is skipped,
    // as is this user's own.
    char* end = nullptr;
    const long idx = std::strtol(member.c_str(), &end, 10);
    if (member.empty() || *end != '\0' || idx <= 0) continue;
    send(static_cast<int32_t>(idx), ConferenceText::Leave);
  }
}

// One accept is enough to stop the caller's wait. The user stays in the invited list, so that
// later rejections from the others do not empty it and end the call.
void DQConferenceCall::someOneAgreeYou(const std::shared_ptr<ZunaUser>& user) {
  if (!user) return;
  const int32_t idx = user->idx();
  std::string nick = user->nickname();
  onMain([idx, nick](DQConferenceCall& self) {
    const auto& a = self.allMutiCallUser_;
    if (std::find(a.begin(), a.end(), idx) == a.end()) {
      ZLOGW(kConfTag) << "accept from " << idx << ", who was not invited, ignored";
      return;
    }
    self.cancelCallerTimer();
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s 同意接入", nick.c_str());
    self.showNotice(buf);
  });
}

// Handles an invitee who will not join. With 5 and 9 invited, a rejection from 5 leaves 9 awaited;
// if 9 is busy too, the list is empty and the call ends when leaveWhenNone is set. A repeated
// answer finds no entry and is ignored. noticeFormat must hold exactly one %s for the nickname.
void DQConferenceCall::invitationAnswered(int32_t idx, const std::string& nickname, const char* noticeFormat,
                                          bool leaveWhenNone) {
  auto& a = allMutiCallUser_;
  if (std::find(a.begin(), a.end(), idx) == a.end()) {
    ZLOGW(kConfTag) << "answer from " << idx << ", who is not awaited, ignored";
    return;
  }
  std::erase(a, idx);
  if (a.empty() && leaveWhenNone) {
    if (auto b = board()) b->buttonOver();
  }
  char buf[256];
  std::snprintf(buf, sizeof buf, noticeFormat, nickname.c_str());
  showNotice(buf);
}

void DQConferenceCall::someOneRejectYou(const std::shared_ptr<ZunaUser>& user) {
  if (!user) return;
  onMain([idx = user->idx(), nick = user->nickname()](DQConferenceCall& self) {
    self.invitationAnswered(idx, nick, "%s 拒绝接入", true);
  });
}

void DQConferenceCall::someOneBusyNow(const std::shared_ptr<ZunaUser>& user) {
  if (!user) return;
  onMain([idx = user->idx(), nick = user->nickname()](DQConferenceCall& self) {
    self.invitationAnswered(idx, nick, "%s 正在通话", true);
  });
}

void DQConferenceCall::someOneTimeOut(const std::shared_ptr<ZunaUser>& user) {
  if (!user) return;
  onMain([idx = user->idx(), nick = user->nickname()](DQConferenceCall& self) {
    // In a one-to-one room a timeout shows the notice but does not end the call here.
    self.invitationAnswered(idx, nick, "%s 接入超时", !Preference::readBool("oneByOne"));
  });
}

void DQConferenceCall::someOneLeaves(int32_t sender) {
  onMain([sender](DQConferenceCall& self) {
    const std::string who = std::to_string(sender);
    auto& users = self.conferenceUsers_;
    if (!self.rosterSeen_ || std::find(users.begin(), users.end(), who) == users.end()) {
      ZLOGW(kConfTag) << "leave from " << sender << ", not in the last roster, ignored";
      return;
    }
    std::erase(users, who);
    // The list normally includes this user, so fewer than two means nobody else is left: with 7
    // and 9 in the room, 9 leaving makes user 7 leave as well.
    if (users.size() < 2) {
      if (auto b = self.board()) b->buttonOver();
    }
  });
}

void DQConferenceCall::videoPtzFrom(int32_t sender, const std::string& msg) {
  if (auto b = board(); b && b->video()) b->video()->videoPtzFrom(sender, msg);
}

// The text is kept in lastNotice_ even when there is no view to show it on. A new notice replaces
// the one on screen instead of stacking over it.
void DQConferenceCall::showNotice(const std::string& text) {
  lastNotice_ = text;
  auto b = board();
  if (!b || !b->isViewLoaded()) return;
  const bool pad = b->usingPad();
  const double rowY = b->buttonRow() ? b->buttonRow()->frame().y() : 0;
  if (notice_) notice_->removeFromSuperview();
  notice_ = std::make_shared<ui::Label>(ui::Rect(40, rowY, Preference::screenWidth() - 80, pad ? 52 : 44));
  notice_->setTextColor(ui::Color::white());
  notice_->setTextAlignment(ui::TextAlignment::Center);
  notice_->setBackgroundColor(ui::Color::rgb(1, 1, 1, 0.1));
  notice_->setBorderWidth(0.5);
  notice_->setBorderColor(ui::Color::rgb(1, 1, 1, 0.3));
  notice_->setCornerRadius(6);
  notice_->setAccessibilityIdentifier("notice");
  notice_->setText(text);
  b->view()->addSubview(notice_);
  // The earlier notice's timer would otherwise take this label down too soon.
  if (noticeTimer_) noticeTimer_->cancel();
  noticeTimer_ = platform::RunLoop::main().postAfter(kNoticeFade, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->notice_) return;
    self->notice_->setAlpha(0);
    self->notice_->removeFromSuperview();
    self->notice_.reset();
  });
}

// ---- the roster ----

void DQConferenceCall::startRosterPoll() {
  // polling_ keeps a second call from starting a parallel chain of polls. It falls back to false
  // where the chain breaks off, so polling can then be started again.
  if (polling_ || stopped_) return;
  polling_ = true;
  pollTimer_ = platform::RunLoop::main().postAfter(kFirstRosterPoll, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->getChatroomMembers();
  });
}

// One step of the polling chain: the next request is scheduled only after a reply has been
// handled, so requests do not overlap. A failed request, a missing server or a closed screen ends
// the chain.
void DQConferenceCall::getChatroomMembers() {
  if (stopped_ || !DQCallingBoard::viewLoaded()) {
    polling_ = false;
    return;
  }
  conferenceUsers_.clear();
  auto server = serverAddress();
  if (!server) {
    polling_ = false;
    return;
  }
  const std::vector<std::pair<std::string, std::string>> form = {{"room", roomOf(Preference::readInt("ChatroomHost"))},
                                                                 {"ip", *server}};
  auto done = [weak = weak_from_this()](std::optional<std::string> reply, std::string error) {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    if (!reply) {
      ZLOGW(kConfTag) << "conf1 error:" << error;
      self->polling_ = false;
      return;
    }
    self->handleConferenceUsers(*reply);
    // Handling the reply may have ended the call and stopped this conference, so the flag is
    // tested again before another poll is set.
    if (self->stopped_) return;
    self->pollTimer_ = platform::RunLoop::main().postAfter(kRosterPoll, [weak] {
      if (auto s = weak.lock()) s->getChatroomMembers();
    });
  };
  const std::string url = backEnd("http", "conf1.php");
  if (hooks().post) {
    hooks().post(url, form, std::move(done));
    return;
  }
  HttpTool::postParamsSuccessFailure(
      url, form, [done](const std::string& body) { done(body, {}); },
      [done](const HttpError& e) { done(std::nullopt, e.message.empty() ? std::to_string(e.status) : e.message); });
}

// Takes over the reply as the current roster and ends the call when one participant remains. The
// previous count separates a room that emptied from one that had not filled yet: going from 3 to 1
// in someone else's room also calls endCalling, while staying at 1 does not.
void DQConferenceCall::handleConferenceUsers(const std::string& reply) {
  const ConferenceRoster roster = parseConferenceRoster(reply);
  rosterSeen_ = true;
  conferenceUsers_ = roster.members;
  if (roster.participants() == 1) {
    ZLOGI(kConfTag) << "alone in the room: leaving";
    if (auto b = board()) b->buttonOver();
  }
  if (!roster.members.empty() || !roster.phones.empty()) arrageChatroomMembers(roster);
  // The old count must be saved before it is overwritten, or the comparison below would see two
  // equal values.
  previousUsersInChat_ = usersInChat_;
  usersInChat_ = roster.participants();
  if (usersInChat_ == 1 && previousUsersInChat_ > 1 &&
      Preference::readInt("ChatroomHost") != Preference::readInt("myIDX")) {
    ZLOGI(kConfTag) << "the room emptied: the call ends";
    if (auto b = board()) b->endCalling();
  }
}

// Rebuilds the roster view from scratch. Member channels go before phone channels in the single
// list the view receives, and a roster without members leaves the view empty.
void DQConferenceCall::arrageChatroomMembers(const ConferenceRoster& roster) {
  if (!members_) return;
  members_->removeAll();
  if (roster.members.empty()) return;
  std::vector<std::string> channels = roster.memberChannels;
  channels.insert(channels.end(), roster.phoneChannels.begin(), roster.phoneChannels.end());
  members_->setUsers(roster.members);
  members_->setUuidList(channels);
  members_->setLandline(roster.phones);
  members_->reloadData();
}

// ---- adding members and phone legs ----

void DQConferenceCall::openMemberPicker() {
  addingMember_ = true;
  auto b = board();
  if (!b || !b->isViewLoaded()) return;
  closeTabletPicker();
  picker_ = std::make_shared<MQUserPickUpBoard>();
  picker_->setDelegate(std::weak_ptr<MQPickupUserDelegate>(weak_from_this()));
  picker_->setLimit(static_cast<int>(kPickLimit));
  picker_->setFromBoard(1);
  if (!b->usingPad()) {
    b->present(std::make_shared<OrientationRespectfulNavigationController>(picker_), true);
    return;
  }
  // On a tablet the picker slides in from the right edge over the screen.
  const double w = Preference::screenWidth(), h = Preference::screenHeight();
  b->addChildViewController(picker_);
  addContactBoard_ = picker_->view();
  addContactBoard_->setFrame(ui::Rect(w, 0, 0, h));
  addContactBoard_->setAccessibilityIdentifier("addContactBoard");
  b->view()->addSubview(addContactBoard_);
  // The picker's view was added by hand instead of being presented, so its appearance calls are
  // made here.
  picker_->beginAppearanceTransition(true, true);
  picker_->endAppearanceTransition();
  auto view = addContactBoard_;
  // Slides from zero width at the right edge to x = 320: on a screen 1024 points wide the picker
  // ends up 704 wide.
  ui::View::animate(0.2, [view, w, h] { view->setFrame(ui::Rect(320, 0, w - 320, h)); });
}

// Does nothing on a phone, where addContactBoard_ is not set and the presented picker is released
// by memberPickerClosed.
void DQConferenceCall::closeTabletPicker() {
  if (!addContactBoard_) return;
  addContactBoard_->removeFromSuperview();
  addContactBoard_.reset();
  addingMember_ = false;
  if (auto b = board()) b->setAddingMember(false);
  if (!picker_) return;
  picker_->removeFromParentViewController();
  // The picker may be answering from inside its own button: it goes on the next turn.
  platform::RunLoop::main().post([picker = std::move(picker_)] {});
  picker_.reset();
}

// A tablet picker is left to closeTabletPicker. Moving the pointer into a posted closure keeps the
// picker alive until the next turn of the loop, in case it is the caller.
void DQConferenceCall::memberPickerClosed() {
  addingMember_ = false;
  if (addContactBoard_ || !picker_) return;
  platform::RunLoop::main().post([picker = std::move(picker_)] {});
  picker_.reset();
}

void DQConferenceCall::returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& users,
                                                    const std::optional<std::vector<nlohmann::json>>& addressBook) {
  closeTabletPicker();
  // Picked users win over address book entries, which count only when there is no user list at
  // all; an empty user list invites nobody. Both are cut to kPickLimit.
  if (users && !users->empty()) {
    std::vector<int32_t> picked = *users;
    if (picked.size() > kPickLimit) picked.resize(kPickLimit);
    inviteUsers(picked);
  } else if (!users && addressBook && !addressBook->empty()) {
    std::vector<nlohmann::json> entries = *addressBook;
    if (entries.size() > kPickLimit) entries.resize(kPickLimit);
    addPhoneLegs(entries);
  }
}

void DQConferenceCall::addPhoneLegs(const std::vector<nlohmann::json>& entries) {
  std::vector<std::string> numbers;
  for (const auto& e : entries) {
    auto it = e.find("phonenum");
    // An entry without a text number adds an empty string instead of being skipped, so numbers and
    // entries keep the same positions.
    numbers.push_back(it != e.end() && it->is_string() ? it->get<std::string>() : std::string());
  }
  if (members_) {
    members_->setAddress(entries);
    members_->reloadData();
  }
  sendJoinCallPSTN(numbers);
}

// Reduces an entry to digits and plus signs, then adds the prefix for its kind: a number valid for
// the current country goes through addPrefix, others through addLandLinePrefix. Typed as (555)
// 010-0199, it reaches the tables as 5550100199. The second pass removes separators the prefixing
// may have brought in.
std::string DQConferenceCall::phoneLegNumber(const std::string& entry) {
  auto digitsOnly = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if ((c >= '0' && c <= '9') || c == '+') out += c;
    }
    return out;
  };
  // The tables read digits only: the separators a person types go first.
  const std::string typed = digitsOnly(entry);
  auto& t = DQTelephony::sharedTelephony();
  const std::string n = t.validWithCurrentISO(typed) ? t.addPrefix(typed) : t.addLandLinePrefix(typed);
  return digitsOnly(n);
}

// Requests one phone leg per number from the back end. Without the conference password and cipher
// key, or without a server address, nothing is sent. The key must be 32 bytes long, or the
// enciphered fields come out empty.
void DQConferenceCall::sendJoinCallPSTN(const std::vector<std::string>& numbers) {
  auto config = platform::Config::current();
  if (!config->conferenceConfigured()) {
    ZLOGE(kConfTag) << kNotConfigured;
    return;
  }
  auto server = serverAddress();
  if (!server) return;
  const std::string key = config->conferenceCipherKey();
  const std::string room = roomOf(Preference::readInt("ChatroomHost"));
  const std::string pass = encipherConferenceField(config->conferencePassword(), key);
  const std::string user = "**" + std::to_string(Preference::readInt("myIDX"));
  const std::string userpw = Preference::readString("myPassword").value_or("");
  const std::string url = backEnd("https", "addcallios.php");
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::string callee = encipherConferenceField(phoneLegNumber(numbers[i]), key);
    std::vector<std::pair<std::string, std::string>> form = {
        {"room", room}, {"ip", *server}, {"callee", callee}, {"user", user}, {"userpw", userpw}, {"pass", pass}};
    // The closure copies the address and the form, so a delayed request does not need this object.
    // Cancelling its timer is what stops it.
    auto post = [url, form] {
      ZLOGI(kConfTag) << "phone leg requested";
      if (conferenceHooks().post) {
        conferenceHooks().post(url, form, [](std::optional<std::string>, std::string) {});
      } else {
        HttpTool::postParamsSuccessFailure(url, form, nullptr, nullptr);
      }
    };
    if (i == 0) {
      post();
    } else {
      inviteTimers_.push_back(platform::RunLoop::main().postAfter(kInviteGap * static_cast<int>(i), post));
    }
  }
}

void DQConferenceCall::hangUpAllUser() {
  if (members_) members_->hangUpAllUser();
}

void DQConferenceCall::setRosterView(std::shared_ptr<DQMultiUsersView> v) {
  members_ = std::move(v);
  if (!members_) return;
  std::weak_ptr<DQConferenceCall> weak = weak_from_this();
  DQMultiUsersView::BackEnd backEnd;
  backEnd.post = [](const std::string& url, const DQMultiUsersView::Form& form) {
    if (hooks().post) {
      hooks().post(url, form, [](std::optional<std::string>, std::string) {});
    } else {
      HttpTool::postParamsSuccessFailure(url, form, nullptr, nullptr);
    }
  };
  // The conference owns the view and the view keeps this closure, so a strong pointer would tie
  // them in a cycle.
  backEnd.server = [weak]() -> std::optional<std::string> {
    auto self = weak.lock();
    return self ? self->serverAddress() : std::nullopt;
  };
  members_->setBackEnd(std::move(backEnd));
}

// Can be called more than once: stopped_ keeps a host from hanging up the room twice. The callee's
// timer is deliberately not cancelled, so that an unanswered invitation still sends its timeout.
void DQConferenceCall::stop() {
  // The host's room closes with its screen: every channel is dropped.
  if (!stopped_ && !Preference::readBool("incomingChatroom")) hangUpAllUser();
  stopped_ = true;
  polling_ = false;
  cancelCallerTimer();
  if (pollTimer_) pollTimer_->cancel();
  for (auto& t : inviteTimers_) t->cancel();
  inviteTimers_.clear();
  // Lets go of the delegate role only if it still belongs to this conference, so a later one that
  // has taken it over keeps it.
  if (DQSmsParse::shareInstance().delegate() == this) DQSmsParse::shareInstance().setDelegate(nullptr);
}
