// DQSmsParse: received 210 messages, their marker commands and control texts.
#include "service/sms_parse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "http/files.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "service/sms_language.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "utils/network_state.h"
#include "utils/string_util.h"

namespace {

constexpr const char* kTag = "DQSmsParse";

constexpr std::string_view kNewUserJoins = "[<NEWUSERJOINS>]";
constexpr std::string_view kInvitation = ":-) Call u? :-)";
constexpr std::string_view kLeave = ":-) Leave u? :-)";
constexpr std::string_view kCallFrom = "[<CallFrom>]";
constexpr std::string_view kMissedRemind = "[<MISSEDREMIND>]";
constexpr std::string_view kGroupJoined = "]\n:)(Y)";
constexpr std::string_view kGroupLeft = "\n:((Sk)";
constexpr std::string_view kUpdateGroup = "[<ZunaNinja>]: updateGroup";
constexpr auto kLocationAnswerWindow = std::chrono::hours(24);

// One answer a called user can send back: parse compares |text| with the start of the message,
// logs |log| with the sender's number for its "%d", and calls the delegate method |call| points to
// with the sender's user entry.
struct CalleeAnswer {
  std::string_view text;
  const char* log;
  void (DQsmsParseDelegate::*call)(const std::shared_ptr<ZunaUser>&);
};
// The order matters: conferenceInvitation sends entry 3, the busy answer, by its index.
const CalleeAnswer kCalleeAnswers[] = {
    {":-) CalleeReject u? :-)", "被%d拒绝", &DQsmsParseDelegate::someOneRejectYou},
    {":-) CalleeAccept u? :-)", "被%d同意", &DQsmsParseDelegate::someOneAgreeYou},
    {":-) CalleeTimeout u? :-)", "被%d超时", &DQsmsParseDelegate::someOneTimeOut},
    {":-) CalleeBusy u? :-)", "被%d繁忙", &DQsmsParseDelegate::someOneBusyNow},
};

// A home-guard status text. |state| goes into the saved status entry, |notification| is posted
// with that entry, and |sensors| picks the "Sensors" list instead of "Guard".
struct GuardText {
  std::string_view prefix;
  const char* notification;
  const char* state;
  bool sensors;
};
const GuardText kGuardTexts[] = {
    {"安全监控模式关闭  (监视)", "closeGuard", "close", false},
    {"安全监控模式已开启!  (监视)", "openGuard", "open", false},
    {"安全监控模式关闭  (家庭传感器)", "closeSensors", "close", true},
    {"安全监控模式已开启!  (家庭传感器)", "openSensors", "open", true},
};

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Texts that do something besides being stored (markers, control texts, guard texts, group
// notices): their duplicates are caught before they act.
bool actsBeyondStoring(std::string_view t) {
  // A control text handled in parse or parseCommands has to match here too, or a resent one acts
  // twice and a stranger's is stored as chat. The match is wide: an ordinary text containing
  // "GUARD" counts as well, which costs a friend's message one more store lookup and keeps a
  // stranger's from being stored.
  return startsWith(t, "[<") || startsWith(t, ":-)") || startsWith(t, "Hi (802") ||
         startsWith(t, "安全监控模式") || t.find("GUARD") != std::string_view::npos ||
         t.find("[<ZunaNinja>]") != std::string_view::npos ||
         t.find("[<MISSEDREMIND>]") != std::string_view::npos || endsWith(t, "]\n:)(Y)") ||
         endsWith(t, "\n:((Sk)");
}

DQSmsParseHooks& parseHooks() {
  static DQSmsParseHooks h;
  return h;
}
std::mutex& hooksMu() {
  static std::mutex mu;
  return mu;
}
// Hooks are copied under the lock and called after it is released, so a hook may itself call
// setHooks without a deadlock.
DQSmsParseHooks hooksCopy() {
  std::lock_guard lock(hooksMu());
  return parseHooks();
}

std::mutex g_instanceMu;
// Never destroyed at exit: download threads may still hold it (resetForTesting aside).
DQSmsParse*& instanceSlot() {
  static DQSmsParse* p = nullptr;
  return p;
}


bool isFriend(int32_t idx) {
  return DQLock::withUsers([&] { return AllUsers::isFriend(idx); });
}
// Friend or possible friend (any entry of the user list that is not blocked).
bool isKnown(int32_t idx) {
  return DQLock::withUsers([&] {
    auto u = AllUsers::getUser(idx);
    return u && u->blocked() == 0;
  });
}
std::shared_ptr<ZunaUser> userOf(int32_t idx) {
  return DQLock::withUsers([&] { return AllUsers::getUser(idx); });
}

DQService* service() {
  return DQService::exists() ? &DQService::sharedService() : nullptr;
}

void postMain(std::function<void()> fn) {
  platform::RunLoop::main().post(std::move(fn));
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::Clock::current().now().time_since_epoch())
      .count();
}

std::string nicknameFromStore(int32_t idx) {
  auto row = DBManager::sharedService().evdbm_getUser(idx);
  if (!row) return {};
  return row->nickname.value_or("");
}

}  // namespace

const char* toString(DQParseResult r) {
  switch (r) {
    case DQParseResult::Stored:
      return "stored";
    case DQParseResult::Duplicate:
      return "duplicate";
    case DQParseResult::Dropped:
      return "dropped";
    case DQParseResult::Consumed:
      return "consumed";
    case DQParseResult::Failed:
      return "failed";
  }
  return "?";
}

DQSmsParse& DQSmsParse::shareInstance() {
  std::lock_guard lock(g_instanceMu);
  auto& slot = instanceSlot();
  if (!slot) slot = new DQSmsParse();
  return *slot;
}

void DQSmsParse::setHooks(DQSmsParseHooks hooks) {
  std::lock_guard lock(hooksMu());
  parseHooks() = std::move(hooks);
}

void DQSmsParse::resetForTesting() {
  std::unique_ptr<DQSmsParse> old;
  {
    std::lock_guard lock(g_instanceMu);
    old.reset(instanceSlot());
    instanceSlot() = nullptr;
  }
  // Waiting happens outside the lock, because shareInstance takes the same one and would block for
  // as long as a download runs.
  if (old) old->waitForDownloads();
}

int DQSmsParse::undownloadedAttachments(int kind) {
  return smslang::undownloadedCode(kind);
}
int DQSmsParse::downloadedAttachments(int code) {
  return smslang::downloadedKind(code);
}

bool DQSmsParse::duplicateCheck(int32_t idx, int32_t rowid, const std::string& content) {
  auto rows = DBManager::sharedService().msgDB_fetchQueryRowid(idx, rowid);
  for (const auto& row : rows) {
    // The row id alone does not decide: the same id with another content is a new message. A null
    // content compares as empty.
    if (row.content.value_or("") == content) {
      ZLOGD(kTag) << "duplicate of row id " << rowid << " in " << idx;
      return true;
    }
  }
  return false;
}

DQParseResult DQSmsParse::storeDB(const DQMsg* m) {
  if (!m) {
    ZLOGE(kTag) << "error storeDB";
    return DQParseResult::Dropped;
  }
  // The three outcomes are kept apart because the offline path treats them differently: a
  // duplicate is deleted on the server, while a failed one is left there for the next fetch.
  switch (DBManager::sharedService().msgDB_insertReceivedDQMsgUnlessDuplicate(*m)) {
    case DBManager::ReceivedResult::Stored:
      return DQParseResult::Stored;
    case DBManager::ReceivedResult::Duplicate:
      return DQParseResult::Duplicate;
    case DBManager::ReceivedResult::Failed:
      break;
  }
  ZLOGE(kTag) << "ERROR storing in DB";
  return DQParseResult::Failed;
}

// The stranger rule: true when the message may go on. Friends pass; so do members of the group a
// group header names, and everybody when this device is the support account. Everyone else takes
// the stranger path (a friend request unless strangers are blocked); the caller decides what of
// the message is kept.
bool DQSmsParse::strangerRule(int32_t sender, bool viaGroupHeader, int32_t groupId) {
  if (isFriend(sender)) return true;
  if (Preference::readIntWithDefault("myIDX", 0) == 2) return true;
  if (viaGroupHeader) {
    // |groupId| is the bare number of the group header, without kGroupBase.
    auto members = DBManager::sharedService().groupDB_fetchMembers(groupId);
    if (std::find(members.begin(), members.end(), sender) != members.end()) return true;
  }
  if (Preference::readBool("BlockStrangers")) {
    ZLOGI(kTag) << "message from stranger " << sender << " not announced (strangers blocked)";
    return false;
  }
  if (auto* s = service()) s->handleNewFriendRequest(sender);
  return false;
}

struct DQSmsParse::Parsed {
  smslang::Message210 m;
  DQMsg msg;
  std::string text;  // the whole message text (group header included)
  std::optional<DQDownloadRequest> download;
  // Set when a callee answer was recognised; finish210 then stores the text only while the
  // application is not active.
  bool calleeAnswer = false;
};

// Takes one delivered 210 text through a fixed order: reading, block list, new-user notice,
// stranger rule, duplicates, attachment, guard status, group header, call control, marker
// commands, and last finish210, which stores and announces. A step returns early once the message
// is used up or refused, so moving one changes which texts the later ones see.
DQParseResult DQSmsParse::parse(const std::string& text) {
  auto read = smslang::read210(text);
  if (!read || read->parts.size() < 2) {
    ZLOGD(kTag) << "not a message text; ignored";
    return DQParseResult::Dropped;
  }
  const int32_t sender = int32_t(read->sender);
  auto& db = DBManager::sharedService();
  // The block list and the stranger rule come before any marker acts (the block list is the
  // store's: the in-memory list does not carry it).
  if (db.evdbm_isBlocked(sender)) {
    ZLOGI(kTag) << "message from blocked user " << sender << " dropped";
    return DQParseResult::Dropped;
  }
  const std::string& part1 = read->parts[1];
  // The notice has the marker with the new user's number in hexadecimal in part 1, the address in
  // part 2 and the nickname in part 3. It acts only if the number is the sender's own and he is
  // already in the user list and not blocked.
  if (startsWith(part1, kNewUserJoins) && read->parts.size() >= 4) {
    auto idx = smslang::strictHex(smslang::splitRowId(part1.substr(kNewUserJoins.size())).text);
    if (idx && int32_t(*idx) == sender && isKnown(sender)) {
      parseCommandsNewUserJoins(part1, read->parts[2], read->parts[3]);
      return DQParseResult::Consumed;
    }
    ZLOGI(kTag) << "new-user notice not from the user it names, or from a stranger";
    strangerRule(sender, false, 0);
    return DQParseResult::Dropped;
  }
  // Written only when it changes: every write saves the settings file.
  if (Preference::readIntWithDefault("someOneMutiCallYou", 0) != sender) {
    Preference::writeIntWithVal("someOneMutiCallYou", sender);
  }
  auto header = smslang::groupHeader(read->text);
  // bodyStart includes the "]" and the line feed: after "`[7" it is 5 and the text is not taken as
  // a group text, after "`[12" it is 6 and the header stands.
  if (header && header->bodyStart < 6) header.reset();  // "]" and line feed at position 4 or later
  if (!strangerRule(sender, header.has_value(), header ? header->groupId : 0)) {
    // The server has this message acknowledged: a stranger's chat is kept, though not shown
    // until he is a friend. Commands and notices from strangers do nothing and are not kept.
    if (!header && !actsBeyondStoring(read->text)) return keepFromStranger(*read);
    return DQParseResult::Dropped;
  }
  Parsed p;
  // The contents of |read| are moved away here and must not be used afterwards; |header| holds
  // plain numbers and stays usable.
  p.m = std::move(*read);
  p.text = p.m.text;
  const int32_t rowId = int32_t(p.m.rowId);
  // Chat is checked and stored in one store operation (storeDB); only texts that act before or
  // instead of being stored are checked here, so a resent command does not act twice.
  if (rowId != 0 && actsBeyondStoring(p.text) && duplicateCheck(sender, rowId, p.text)) {
    return DQParseResult::Duplicate;
  }
  p.msg._id = rowId;
  p.msg.idx = sender;
  p.msg.type = 1;
  p.msg.status = 1;
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post("messageCount");
  center.post("checkmessageCount", nullptr, {{"idx", std::to_string(sender)}});
  p.msg.content = p.text;
  // On false nothing in p.msg has been changed yet, so the content set above stands; kind 0 then
  // makes finish210 treat it as plain text.
  if (p.m.kind > 0 && !prepareAttachment(p.msg, p.m.kind, p.m.parts, p.text, &p.download)) {
    p.m.kind = 0;
  }
  // Home-guard status texts: told and stored only from a device we sent a guard command to;
  // anyone else's stays a plain message. Kept either way.
  for (const auto& g : kGuardTexts) {
    if (!startsWith(p.text, g.prefix)) continue;
    const auto h = hooksCopy();
    if (!h.sentHomeGuardCommandTo || !h.sentHomeGuardCommandTo(sender)) {
      ZLOGW(kTag) << "guard status from " << sender << " without a home-guard command of ours; kept as a message";
      break;
    }
    nlohmann::json status = {{"state", g.state}, {"num", std::to_string(sender)}};
    if (g.sensors) {
      updateSensorsArrray(status);
    } else {
      updateGuardArrray(status);
    }
    center.post(g.notification, nullptr, status);
  }
  if (header) {
    // Groups are stored under indexes counted from this base: group 123456 has the index
    // 100123456.
    const int32_t groupIdx = smslang::kGroupBase + header->groupId;
    // Only the joined notice gets past a deleted group; parseCommands then has the group read from
    // the server.
    if (db.evdbm_isDeleted(groupIdx) && !endsWith(p.text, kGroupJoined)) {
      ZLOGI(kTag) << "ignore deleted group message " << header->groupId;
      return DQParseResult::Dropped;
    }
    p.msg.idx = groupIdx;
    // For kind 8 prepareAttachment may have added the file name to the content, so the header is
    // cut from the content itself; cutting p.text would lose the name.
    if (p.m.kind != 8)
      p.msg.content = p.text.substr(header->bodyStart);
    else
      p.msg.content = p.msg.content->substr(std::min(header->bodyStart, p.msg.content->size()));
    // Compared again under the group's index and without the header, because that is how a group
    // text is stored. Row id 0 means that none was given, so there is nothing to compare.
    if (rowId != 0 && actsBeyondStoring(p.text) &&
        duplicateCheck(groupIdx, rowId, *p.msg.content)) {
      return DQParseResult::Duplicate;
    }
    p.msg.member_idx = sender;
    auto members = db.groupDB_fetchMembers(header->groupId);
    const std::string gid = std::to_string(header->groupId);
    if (std::find(members.begin(), members.end(), sender) == members.end()) {
      // A friend not (yet) listed as a member: the group is read again from the server, which
      // decides who belongs; nobody is added here unchecked.
      if (auto* s = service()) {
        s->queryStranger_group(sender);
        s->getGroupFromServer(gid);
      }
    }
    // Compared in full and after the header is gone: a longer text that only begins this way is
    // not taken as this command.
    if (*p.msg.content == kUpdateGroup) {
      if (auto* s = service()) s->getGroupFromServer(gid);
      return DQParseResult::Consumed;
    }
    if (nicknameFromStore(groupIdx).empty()) {
      if (auto* s = service()) s->getGroupFromServer(gid);
    }
  }
  // Conference and call control texts.
  if (startsWith(p.text, kInvitation)) {
    conferenceInvitation(p.text, sender, p.m.time);
    return DQParseResult::Consumed;
  }
  // This and the other call texts are looked for in p.text, group header included, so a group
  // text, which begins with "`[", matches none of them.
  if (startsWith(p.text, kLeave)) {
    ZLOGI(kTag) << "Leave uuuuuuuuu";
    if (auto* d = delegate()) d->someOneLeaves(sender);
    return DQParseResult::Consumed;
  }
  if (startsWith(p.text, kCallFrom)) {
    callNotice(sender, p.m.time);
    return DQParseResult::Consumed;
  }
  for (const auto& a : kCalleeAnswers) {
    if (!startsWith(p.text, a.text)) continue;
    char line[64];
    std::snprintf(line, sizeof line, a.log, sender);
    ZLOGI(kTag) << line;
    // The answer is passed on but the loop does not return: the text still goes to finish210, so
    // it can be stored while the application is not active.
    if (auto* d = delegate()) (d->*a.call)(userOf(sender));
    p.calleeAnswer = true;
  }
  if (parseCommands(p.text, sender)) return DQParseResult::Consumed;
  return finish210(p);
}

// Ends at storeDB: handleIncomingMessage is not called, so the row waits in the store unannounced.
DQParseResult DQSmsParse::keepFromStranger(const smslang::Message210& m) {
  DQMsg msg;
  msg._id = int32_t(m.rowId);
  msg.idx = int32_t(m.sender);
  msg.type = 1;
  msg.status = 1;
  msg.read = 0;
  msg.content = m.text;
  if (m.time) msg.date = platform::WallTime(std::chrono::seconds(*m.time));
  if (m.kind == 4) return DQParseResult::Dropped;  // clips are played, never stored
  // The attachment is described but not fetched: a stranger's file waits for the user.
  std::optional<DQDownloadRequest> unused;
  // prepareAttachment fills in the name, content and address; the request it prepares is thrown
  // away, and the code for the kind marks the file as not downloaded, for example 21 for kind 2.
  if (m.kind > 0 && prepareAttachment(msg, m.kind, m.parts, m.text, &unused))
    msg.attachment = smslang::undownloadedCode(m.kind);
  else
    msg.attachment = 0;
  ZLOGI(kTag) << "message from stranger " << m.sender << " kept";
  return storeDB(&msg);
}

// The ending shared by chat, attachments and the texts parseCommands leaves over. Storing comes
// first: a duplicate or failed message returns before the download and the announcement, so it
// causes neither.
DQParseResult DQSmsParse::finish210(Parsed& p) {
  const bool active = applicationActive();
  if (p.m.time) p.msg.date = platform::WallTime(std::chrono::seconds(*p.m.time));
  if (startsWith(p.text, kMissedRemind)) p.msg.content = missedRemindText(p.text, p.msg.idx, p.m.time);
  DQParseResult result = DQParseResult::Consumed;
  if (p.m.kind == 4) {
    p.msg.attachment = 4;  // walkie-talkie clips are not stored
  } else {
    // Replaces the plain kind that prepareAttachment set: kind 2 is stored as 21, not downloaded,
    // and kind 0 stays 0.
    p.msg.attachment = smslang::undownloadedCode(p.m.kind);
    // The delegate has been told of the answer in parse already; only an inactive application also
    // gets a stored message.
    if (p.calleeAnswer && active) return DQParseResult::Consumed;
    result = storeDB(&p.msg);
    if (result != DQParseResult::Stored) return result;
  }
  if (p.download) {
    // The request took its copy of the message in prepareAttachment, before the date, group index
    // and final content were set, so it is replaced here.
    p.download->msg = p.msg;
    startDownload(std::move(*p.download));
  }
  if (auto* s = service()) s->handleIncomingMessage(p.msg);
  return result;
}

// Builds the readable reminder: "[<MISSEDREMIND>]3" from a user named Ann, with the format "%@
// calls from %@", gives "3 calls from Ann". atoi stops at the first character that is no digit and
// gives 0 when there is none.
std::string DQSmsParse::missedRemindText(const std::string& text, int32_t idx,
                                         std::optional<uint32_t> time) {
  std::string count = text.substr(std::min(text.size(), kMissedRemind.size()));
  std::string nickname;
  if (auto u = userOf(idx)) nickname = u->nickname();
  std::string format = ui::localizedText("MissedRemind");
  std::string out;
  // "%@" fields in order: count, nickname, date.
  std::string fills[] = {std::to_string(std::atoi(count.c_str())), nickname,
                         time ? std::to_string(*time) : std::string()};
  size_t n = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format.compare(i, 2, "%@") == 0 && n < 3) {
      out += fills[n++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out.empty() ? format : out;
}

// Fills the attachment fields of a message of a listed kind. False when the attachment is
// dropped (a file name that is not a plain base name); the message then stays plain text.
bool DQSmsParse::prepareAttachment(DQMsg& m, int kind, const std::vector<std::string>& parts,
                                   const std::string& text,
                                   std::optional<DQDownloadRequest>* download) {
  // |parts| needs at least 6 entries; read210 reports a kind above 0 only for 6 or 7 parts, and
  // the offline path builds 7.
  if (kind == 16) {
    auto name = httpPlainFileName(parts[4]);
    if (!parts[4].empty() && (!name || *name != parts[4])) {
      ZLOGW(kTag) << "link attachment with a path for a name dropped";
      return false;
    }
    m.attachment = 16;
    if (name) m.attachPath = *name;
    m.url = parts[5];
    m.content = text;
    return true;
  }
  // Kind 2 has its file name in part 4, the remaining kinds in part 3.
  const std::string& file = kind == 2 ? parts[4] : parts[3];
  auto name = httpPlainFileName(file);
  // The name becomes a file name on this device and part of an address. One that httpPlainFileName
  // would alter is refused rather than used in its altered form.
  if (!name || *name != file) {
    ZLOGW(kTag) << "attachment whose name is not a plain file name dropped";
    return false;
  }
  m.attachment = kind;
  m.attachPath = *name;
  m.content = text;
  if (kind == 8) {
    ZLOGD(kTag) << "phpIP=" << parts[5];
    // The text shows the sender's name once; on disk the file keeps that name and its extension
    // unless another file already has it.
    const size_t cut = name->rfind('_');
    // The sender's name stands before the last underscore: "report.pdf_1a2b" shows as
    // "report.pdf". A text that already ends with that line is left alone.
    std::string shortName = name->substr(0, cut == std::string::npos ? name->size() : cut);
    if (!endsWith(text, "\n" + shortName)) m.content = text + "\n" + shortName;
    m.attachPath = localFileName(*name);
  }
  auto config = platform::Config::current();
  auto server = smslang::attachmentServer(parts[5], MyServers::getMainPhpServerAddress(),
                                          Preference::readStringWithDefault("myLocalPhpServer", ""),
                                          config->attachmentPort());
  if (!server) {
    ZLOGW(kTag) << "attachment server unreadable; not fetched";
    // True keeps the message with its attachment name and kind; with no request set, nothing is
    // downloaded.
    return true;
  }
  if (!attachmentHostAllowed(*server)) {
    ZLOGW(kTag) << "attachment from a foreign server " << *server << " not fetched";
    return true;
  }
  // The file is asked for under *name, its name on the server; for kind 8 m.attachPath may already
  // hold a different local one. Kind 2 and "a.jpg" end in "/onair/mms/a.jpg".
  m.url = "http://" + *server + "/onair/" + std::string(smslang::attachmentFolder(kind)) + "/" +
          HttpTool::percentEscape(*name);
  ZLOGD(kTag) << "downloadattachedmessage url " << *m.url;
  *download = DQDownloadRequest{*m.url, *m.attachPath, m};
  return true;
}

// Chooses the name on disk. "report.pdf_1a2b" becomes "report.pdf"; if that is taken,
// "report-1a2b.pdf"; if that is taken too, the server's name unchanged.
std::string DQSmsParse::localFileName(const std::string& stored) {
  const size_t cut = stored.rfind('_');
  if (cut == std::string::npos || cut == 0) return stored;
  const std::string shortName = stored.substr(0, cut);
  if (auto plain = httpPlainFileName(shortName); !plain || *plain != shortName) return stored;
  const std::string unique = stored.substr(cut + 1);
  // The extension is the short name's last "." part (not a leading dot).
  const size_t dot = shortName.rfind('.');
  const bool hasExt = dot != std::string::npos && dot > 0;
  const std::string other = (hasExt ? shortName.substr(0, dot) : shortName) + "-" + unique +
                            (hasExt ? shortName.substr(dot) : std::string());
  // The lock covers both the look and the entry in namesGiven_, so two messages handled at once
  // cannot both be given the same short name. namesGiven_ also covers files whose download has not
  // reached the disk yet.
  std::lock_guard lock(namesMu_);
  std::error_code ec;
  auto taken = [&](const std::string& n) {
    auto plain = httpPlainFileName(n);
    return !plain || *plain != n || namesGiven_.count(n) != 0 ||
           std::filesystem::exists(platform::Paths::documents() / n, ec);
  };
  std::string chosen = !taken(shortName) ? shortName : !taken(other) ? other : stored;
  namesGiven_.insert(chosen);
  return chosen;
}

// ---------------------------------------------------------------------------------------------
// Control texts

bool DQSmsParse::conferenceInvitation(const std::string& text, int32_t sender,
                                      std::optional<uint32_t> time) {
  auto h = hooksCopy();
  // The invitation has three blocks parted by empty lines: the marker with its flags, the server's
  // address and the room, both in hexadecimal. "2a" is room 42; a missing or unreadable room is 0.
  auto lines = smslang::split(text, "\n\n");
  const int32_t room =
      lines.size() >= 3 ? int32_t(smslang::strictHex(lines[2]).value_or(0)) : 0;
  const bool screen = h.callScreenLoaded && h.callScreenLoaded();
  // The host's channel repeats an unanswered invitation after 10 s; the call screen already in
  // that conference keeps it and answers nothing (a busy answer would end the host's call).
  if (screen && room != 0 && room == Preference::readIntWithDefault("ChatroomHost", 0)) {
    ZLOGI(kTag) << "invitation from " << sender << " to room " << room
                << " already on the call screen; ignored";
    return false;
  }
  auto config = platform::Config::current();
  if (text.find("broadcast") != std::string::npos) {
    ZLOGI(kTag) << "广播";
    Preference::writeStringWithVal("someOneCallYouServer",
                                   config->broadcastConferenceHost() + ":8443");
  } else {
    ZLOGI(kTag) << "不是广播";
    Preference::writeStringWithVal("someOneCallYouServer", std::nullopt);
  }
  if (screen) {
    // The appended "/`0" is a row-id marker of 0: splitRowId takes it off at the receiver, which
    // leaves the bare answer and no usable row id.
    if (h.send200) h.send200(sender, std::string(kCalleeAnswers[3].text) + "/`0");
    return false;
  }
  // The server's time brought to this device's clock, minus now. Time 1000, offset 5 and now 990
  // give 5, which passes; with no time the result lies far below -20 and the invitation ends here.
  const int64_t age =
      int64_t(time.value_or(0)) - Preference::readIntWithDefault("serverOffset", 0) - nowSeconds();
  ZLOGI(kTag) << "timeDiff " << age;
  if (age > 20 || age < -20) return false;
  std::optional<std::string> server;
  if (lines.size() >= 3) {
    if (auto v = smslang::strictHex(lines[1])) {
      char b[32];
      // Written with the octets reversed (StringUtil::IPToHex): the lowest byte is the first.
      std::snprintf(b, sizeof b, "%u.%u.%u.%u", *v & 0xff, (*v >> 8) & 0xff, (*v >> 16) & 0xff,
                    (*v >> 24) & 0xff);
      server = b;
    }
  }
  // Store the invitation's note whatever follows.
  DQMsg note;
  note.date = platform::Clock::current().now() - std::chrono::seconds(120);
  note.idx = room;
  note.type = 1;
  note.status = 1;
  note.content = "(ICc) " + ui::localizedText("MultiCall");
  DBManager::sharedService().msgDB_insertDQMsg(note);
  platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED");
  // Joining needs a friend and the configured conference host.
  const std::string configured = config->conferenceHost();
  // The configured host may carry a port; the server read from the invitation does not, so only
  // the part before ":" is compared.
  const std::string configuredHost = configured.substr(0, configured.find(':'));
  if (!isFriend(sender) || !server || *server != configuredHost) {
    ZLOGW(kTag) << "conference invitation from " << sender
                << " not joined (stranger or foreign host)";
    return false;
  }
  const bool security = lines[0].find("issecurity!") != std::string::npos;
  Preference::writeBoolWithVal("issecurity", security);
  const bool broadcast = security || lines[0].find("broadcast!") != std::string::npos;
  Preference::writeBoolWithVal("conferenceBroadcast", broadcast);
  Preference::writeStringWithVal("joinChatroomServer", *server);
  Preference::writeBoolWithVal("incomingChatroom", true);
  Preference::writeIntWithVal("ChatroomHost", room);
  char number[32];
  // Seven digits with leading zeros: room 42 gives "10070000042", or "10080000042" for a
  // broadcast.
  std::snprintf(number, sizeof number, broadcast ? "1008%07d" : "1007%07d", room);
  std::string name;
  if (auto u = userOf(room)) name = u->nickname();
  // An active application joins now. Otherwise the user gets a local notification and the call is
  // kept in confCallDict_ for enterChatroomFromBackground.
  if (applicationActive()) {
    ZLOGI(kTag) << "incomingChatroomJoinCallReceived (Foreground)";
    activeCallConference_ = false;
    if (h.joinConference) {
      h.joinConference(number, name, room);
    } else {
      ZLOGI(kTag) << "joinChatroom not built yet (" << room << ")";
    }
    return true;
  }
  ZLOGI(kTag) << "incomingChatroomJoinCallReceived (Backgroud)";
  nlohmann::json notice = {
      {"alertBody", ui::localizedFormat("IncomingCallFrom", name)},
      {"alertAction", ui::localizedText("Answer")},
      {"soundName", "BackgroundRing.caf"},
      {"userInfo", {{"idx", room}, {"type", "6"}, {"roomnumber", number}, {"displayname", name}}},
  };
  platform::RunLoop::main().post([notice] {
    auto& app = ui::Application::shared();
    app.presentLocalNotificationNow(notice);
    app.setApplicationIconBadgeNumber(app.applicationIconBadgeNumber() + 1);
  });
  activeCallConference_ = true;
  {
    std::lock_guard lock(confMu_);
    confCallDict_ = std::make_tuple(std::string(number), name, room);
  }
  // The invitation waits at most 30 s for the application to become active.
  platform::RunLoop::main().postAfter(std::chrono::seconds(30), [] {
    // The task looks the parser up again instead of holding a pointer to it, because
    // resetForTesting may have deleted it in those 30 s.
    std::lock_guard lock(g_instanceMu);
    if (auto* p = instanceSlot()) p->activeCallConference_ = false;
  });
  return true;
}

// Takes up the call that conferenceInvitation kept. The swap empties the slot under the lock, so a
// second entry finds nothing to join, and the hook runs after the lock is released.
void DQSmsParse::enterChatroomFromBackground() {
  activeCallConference_ = false;
  std::optional<std::tuple<std::string, std::string, int32_t>> conf;
  {
    std::lock_guard lock(confMu_);
    conf.swap(confCallDict_);
  }
  if (!conf) return;
  auto h = hooksCopy();
  if (h.joinConference) {
    h.joinConference(std::get<0>(*conf), std::get<1>(*conf), std::get<2>(*conf));
  } else {
    ZLOGI(kTag) << "joinChatroom not built yet (" << std::get<2>(*conf) << ")";
  }
}

// Starts an incoming call when the notice is fresh, or leaves a "(MdC)" note, already marked as
// read, when it is late or the application was launched by a call. An open call screen gets
// neither.
void DQSmsParse::callNotice(int32_t sender, std::optional<uint32_t> time) {
  auto h = hooksCopy();
  // The same reckoning as in conferenceInvitation, with 14 s to either side: a notice sent 10 s
  // ago gives -10 and starts the call, one from 20 s ago gives -20 and becomes a note.
  const int64_t age =
      int64_t(time.value_or(0)) - Preference::readIntWithDefault("serverOffset", 0) - nowSeconds();
  const bool screen = h.callScreenLoaded && h.callScreenLoaded();
  const bool launchedByCall = h.launchPushCommand && h.launchPushCommand() == 700;
  if (age <= 14 && age >= -14 && !launchedByCall && !screen) {
    ZLOGI(kTag) << "launch call from olm";
    if (h.startCallFromPush) {
      h.startCallFromPush(sender, nicknameFromStore(sender));
    } else {
      ZLOGI(kTag) << "startCallFromPush not built yet (" << sender << ")";
    }
    return;
  }
  if (screen) return;
  DQMsg note;
  note.date = platform::Clock::current().now() - std::chrono::seconds(120);
  note.idx = sender;
  note.type = 1;
  note.status = 1;
  note.read = 1;
  note.content = "(MdC) " + ui::localizedText("MissedCall");
  DBManager::sharedService().msgDB_insertDQMsg(note);
}

// ---------------------------------------------------------------------------------------------
// Marker commands

bool DQSmsParse::parseCommands(const std::string& text, int32_t sender) {
  // Returns true when the text is used up and must not be stored, false when it stays a message.
  // Without a service a command is still used up, only its work there is left out.
  auto* s = service();
  auto h = hooksCopy();
  if (startsWith(text, "[<LOCATIONSHARING>]")) {
    if (s) s->receiveLocationSharing(sender);
    return true;
  }
  // Nothing is done for these; they are swallowed so that they do not show up as chat.
  if (startsWith(text, "[<ZunaNinja>]") || startsWith(text, "[<activeCall>]") ||
      startsWith(text, "[<PINGALIVE>]") || startsWith(text, "Hi (802")) {
    return true;
  }
  if (startsWith(text, "[<AGREESHARE>]")) {
    auto asked =
        h.lastLocationSharingRequestTo ? h.lastLocationSharingRequestTo(sender) : std::nullopt;
    const auto now = platform::Clock::current().now();
    // The answer counts for 24 hours after our own request to this sender. The first comparison
    // turns away a request time that lies in the future, for example after the clock was set back.
    if (asked && now >= *asked && now - *asked <= kLocationAnswerWindow) {
      if (s) s->receiveAgreeLocationSharing(sender, text);
    } else {
      ZLOGW(kTag) << "location answer from " << sender << " without a request of ours; ignored";
    }
    return true;
  }
  if (startsWith(text, "[<NEWPHOTO>]")) {
    if (s) s->forceDownloadUserPhoto(sender);
    return true;
  }
  if (startsWith(text, "[<NEWMOOD>]")) {
    if (userOf(sender)) {
      std::string mood = text.size() > 11 ? text.substr(11) : std::string();
      // The store first, then the list on the main loop, where the list is read again from the
      // store: a reload that read the rows before this mood cannot put the old one back after it.
      DBManager::sharedService().evdbm_updateMoodWithMood(sender, mood);
      // Runs later, so it holds copies and looks up the user and the service again; either may be
      // gone by then.
      postMain([sender, mood, reload = s != nullptr] {
        if (auto u = userOf(sender)) u->setMood(mood);
        if (reload && DQService::exists()) DQService::sharedService().reloadData();
      });
    }
    return true;
  }
  if (endsWith(text, kGroupJoined)) {
    // A text for group 123 loses the notice at its end and then the "`[" at its start, which
    // leaves "123".
    std::string id = text.substr(0, text.size() - kGroupJoined.size());
    if (startsWith(id, "`[")) id = id.substr(2);
    if (s) {
      postMain([id] {
        if (DQService::exists()) DQService::sharedService().getGroupFromServer(id);
      });
    }
    return true;
  }
  if (endsWith(text, kGroupLeft)) {
    ZLOGI(kTag) << "content = (group left)";
    platform::NotificationCenter::defaultCenter().post("UpdateGroup");
    return true;
  }
  if (startsWith(text, kCallFrom)) {
    ZLOGI(kTag) << "CallFrom";
    return true;
  }
  if (text.find("I am NOT your GUARD") != std::string::npos) {
    auto u = userOf(sender);
    // Only the sender stored as our guard can withdraw, so the same words from another user change
    // nothing.
    if (u && Preference::readIntWithDefault("IHaveAGuard", 0) == sender) {
      Preference::writeIntWithVal("IHaveAGuard", 0);
      DBManager::sharedService().evdbm_updateSecurityWithVal(sender, 0);
      ZLOGI(kTag) << "user.nickname " << u->nickname() << " userR1 " << u->r1()
                  << " updated security with 0";
      if (s) s->reloadZunaUsers();
      platform::NotificationCenter::defaultCenter().post("IamnotyourGUARD");
    } else {
      ZLOGW(kTag) << "guard withdrawal from " << sender << " who is not our guard; ignored";
    }
    return false;
  }
  if (text.find("I am your GUARD") != std::string::npos) {
    auto u = userOf(sender);
    // A claim needs a home-guard command sent to this user before; without the hook none is
    // accepted. In either case the words go on to be stored as a message.
    if (u && h.sentHomeGuardCommandTo && h.sentHomeGuardCommandTo(sender)) {
      Preference::writeIntWithVal("IHaveAGuard", sender);
      DBManager::sharedService().evdbm_updateSecurityWithVal(sender, 1);
      ZLOGI(kTag) << "user.nickname " << u->nickname() << " userR1 " << u->r1()
                  << " updated security with 1";
      if (s) s->reloadZunaUsers();
      platform::NotificationCenter::defaultCenter().post("IamyourGUARD");
    } else {
      ZLOGW(kTag) << "guard claim from " << sender
                  << " without a home-guard command of ours; ignored";
    }
    return false;
  }
  return false;
}

// Runs after parse has matched the number in part 1 with the sender. The address and nickname are
// stored before the users are reloaded, and the newcomer is moved to the front after that.
void DQSmsParse::parseCommandsNewUserJoins(const std::string& part1, const std::string& address,
                                           const std::string& nickname) {
  auto idx = smslang::strictHex(
      smslang::splitRowId(part1.substr(std::min(part1.size(), kNewUserJoins.size()))).text);
  if (!idx || *idx == 0) return;
  std::string nick = smslang::splitRowId(nickname).text;
  // splitRowId removes only a marker with hexadecimal digits behind it; this cut takes off any
  // other as well, so "Ann/`zz" is stored as "Ann".
  size_t marker = nick.find(smslang::kRowIdMarker);
  if (marker != std::string::npos) nick = nick.substr(0, marker);
  if (auto* s = service()) s->newUserJoins(int32_t(*idx));
  DBManager::sharedService().evdbm_insertAddressNickname(int32_t(*idx), address, nick);
  if (auto* s = service()) s->reloadZunaUsers();
  DQLock::withUsers([&] {
    AllUsers::moveToFront(int32_t(*idx));
    return 0;
  });
}

namespace {
// Keeps one entry per "num": a new status takes the place of the old one from the same sender, and
// a first one is appended. The whole list is read, changed and written back.
void updateStatusList(const char* key, const nlohmann::json& status) {
  auto list = Preference::readArray(key).value_or(nlohmann::json::array());
  if (!list.is_array()) list = nlohmann::json::array();
  bool replaced = false;
  for (auto& entry : list) {
    if (entry.is_object() && entry.value("num", "") == status.value("num", "")) {
      entry = status;
      replaced = true;
    }
  }
  if (!replaced) list.push_back(status);
  Preference::writeArrayWithVal(key, list);
}
}  // namespace

void DQSmsParse::updateGuardArrray(const nlohmann::json& status) {
  updateStatusList("Guard", status);
}
void DQSmsParse::updateSensorsArrray(const nlohmann::json& status) {
  updateStatusList("Sensors", status);
}

// ---------------------------------------------------------------------------------------------
// The parts above the parser

bool DQSmsParse::applicationActive() {
  auto h = hooksCopy();
  // Without the hook the application counts as active, so callee answers are not stored and an
  // accepted invitation is joined at once.
  return !h.applicationActive || h.applicationActive();
}

void DQSmsParse::deleteGroup(int32_t groupId, const std::string& name) {
  auto h = hooksCopy();
  if (h.deleteGroupFromDB) {
    h.deleteGroupFromDB(groupId, name);
  } else {
    ZLOGI(kTag) << "GroupService::deleteGroupFromDB not built yet (" << groupId << ")";
  }
}

void DQSmsParse::reloadGroup(int32_t groupId, const std::optional<std::vector<int32_t>>& removed) {
  auto h = hooksCopy();
  if (h.reloadGroup) {
    h.reloadGroup(groupId, removed);
  } else {
    ZLOGI(kTag) << "GroupService::getNewGroupFromServer not built yet (" << groupId << ")";
  }
}



// ---------------------------------------------------------------------------------------------
// The offline list

namespace {

// A field of the list read as hexadecimal after the "*" decoding; nothing when unreadable.
std::optional<int64_t> offlineHex(const std::string& field) {
  auto v = smslang::strictHex(StringUtil::urldecodeWithStar(field));
  if (!v) return std::nullopt;
  return int64_t(*v);
}

// The record's identifier on the server: decimal digits only.
std::optional<int64_t> offlineId(const std::string& field) {
  // 18 digits stay below the int64 limit of about 9.2e18, so the loop cannot overflow.
  if (field.empty() || field.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

// The offline counterpart of parse. The list follows the first "="; records are parted by "<U>"
// and fields by "<Z>": field 1 is the sender, 2 the sent time, 3 the text, and the last one the
// identifier. The identifiers of settled records are handed to delOfflineMessages and returned.
std::vector<int64_t> DQSmsParse::parseOfflineMsg(const std::string& reply) {
  auto h = hooksCopy();
  const size_t eq = reply.find('=');
  const std::string list = eq == std::string::npos ? std::string() : reply.substr(eq + 1);
  std::vector<int64_t> settled;
  // Lets one list start at most one call or conference. The walk goes from back to front, so the
  // fresh call record nearest the end of the list gets it.
  bool launch = true;
  std::optional<DQMsg> last;
  auto records = smslang::split(list, smslang::kOfflineSeparator);
  const bool launchedByCall = h.launchPushCommand && h.launchPushCommand() == 700;
  for (auto rec = records.rbegin(); rec != records.rend(); ++rec) {
    auto f = smslang::split(*rec, smslang::kSeparator);
    // Records skipped here or at the identifier check are not settled, so their deletion is not
    // asked for.
    if (f.size() < 4) continue;
    auto id = offlineId(f.back());
    if (!id) {
      ZLOGW(kTag) << "offline record without a readable identifier skipped";
      continue;
    }
    ZLOGI(kTag) << "olm segs " << *id;
    // Settled unless the store below fails.
    bool settle = true;
    auto sender32 = smslang::strictHex(f[1]);
    std::string text = StringUtil::urldecodeWithStar(f[3]);
    if (text.empty() || !sender32 || *sender32 == 0) {
      ZLOGI(kTag) << "no content";
      settled.push_back(*id);
      continue;
    }
    const int32_t sender = int32_t(*sender32);
    auto row = smslang::splitRowId(text);
    int32_t rowId = 0;
    if (row.hasMarker) {
      rowId = int32_t(row.rowId);
      text = row.text;
      // Here each text with a row id is compared, chat too, so a message that already came in live
      // is settled without acting again.
      if (rowId != 0 && duplicateCheck(sender, rowId, text)) {
        ZLOGI(kTag) << "offline parse";
        settled.push_back(*id);
        continue;
      }
    }
    const auto sent = offlineHex(f[2]);
    // Field 0 stands in when there is no field 4, which only keeps the index valid; |age| accepts
    // the value from 6 fields on, where field 4 is not the identifier.
    const auto pulled = offlineHex(f[4 < f.size() ? 4 : 0]);
    // Seconds between sending and fetching, both taken from the record, so this device's clock
    // plays no part: sent 64 and pulled 6e in hexadecimal give 10.
    auto age = [&]() -> std::optional<int64_t> {
      if (!sent || !pulled || f.size() < 6) return std::nullopt;
      return *pulled - *sent;
    };
    do {
      if (startsWith(text, kNewUserJoins)) {
        if (auto* s = service()) s->newUserJoins(sender);
        break;
      }
      if (startsWith(text, kInvitation)) {
        auto a = age();
        if (!a || *a > 19 || *a < -19) break;
        if (launch && !launchedByCall) {
          if (h.startConferenceFromPush) h.startConferenceFromPush(sender, text);
          ZLOGI(kTag) << "Call u touch";
          launch = false;
        }
        break;
      }
      if (startsWith(text, kCallFrom)) {
        ZLOGI(kTag) << "incoming call from " << sender;
        auto parts = smslang::split(text, "//");
        if (parts.size() < 2) break;
        const std::string nickname = StringUtil::urldecode(parts[1]);
        auto a = age();
        ZLOGI(kTag) << "timestampMsg " << sent.value_or(0) << " timestampPull " << pulled.value_or(0)
                    << " diff " << a.value_or(0);
        const bool screen = h.callScreenLoaded && h.callScreenLoaded();
        // A call that fails one of these tests is settled without a missed-call note, unlike in
        // callNotice.
        if (a && *a <= 14 && *a >= -14 && launch && !launchedByCall && !screen) {
          ZLOGI(kTag) << "launch from olm";
          if (h.startCallFromPush) h.startCallFromPush(sender, nickname);
          launch = false;
        }
        break;
      }
      // From a friend this text is settled and forgotten. From a stranger it is cut down to "Hi",
      // which no longer counts as a control text and so can be kept as chat below.
      if (startsWith(text, "Hi (802")) {
        if (isFriend(sender)) break;
        text = "Hi";
      }
      if (startsWith(text, "[<ZunaNinja>]")) break;
      if (DBManager::sharedService().evdbm_isBlocked(sender)) break;
      // The record is deleted on the server below: a stranger's chat is stored first, though not
      // shown (no notice, no unread mark, no download) until he is a friend. His commands do
      // nothing and are not kept.
      const bool stranger = !isFriend(sender);
      if (stranger) {
        if (!Preference::readBool("BlockStrangers")) {
          if (auto* s = service()) s->handleStranger(sender);
        }
        if (actsBeyondStoring(text)) break;
      }
      DQMsg m;
      m.idx = sender;
      m.type = 1;
      m.status = 1;
      m.read = 0;
      m.attachment = 0;
      if (rowId > 0) {
        m._id = rowId;
        ZLOGD(kTag) << "msg._id = " << rowId;
      }
      const auto now = platform::Clock::current().now();
      m.date = now;
      if (auto t = smslang::strictHex(f[2])) {
        auto d = platform::WallTime(std::chrono::seconds(*t));
        if (d <= now) m.date = d;
      }
      std::optional<DQDownloadRequest> download;
      int kind = 0;
      // Attachment records carry more than 5 fields before the identifier.
      if (f.size() >= 7) {
        kind = int(std::strtol(f[4].c_str(), nullptr, 10));
        // The file name and server as the receive path checks them: field 5 is the name (with
        // "*" for "%"), field 6, when the record has one before its identifier, the server.
        std::string file = StringUtil::urldecodeWithStar(f[5]);
        // Zeros make attachmentServer take the server saved in "myLocalPhpServer".
        std::string server = f.size() > 7 ? f[6] : std::string("00000000");
        ZLOGD(kTag) << "att " << kind;
        if (smslang::isListedKind(kind) && kind != 16) {
          // Laid out as prepareAttachment expects: the name goes into parts 3 and 4 because kind 2
          // reads the latter and the others the former.
          std::vector<std::string> parts(7);
          parts[3] = parts[4] = file;
          parts[5] = server;
          if (!prepareAttachment(m, kind, parts, text, &download)) kind = 0;
        } else {
          // A link or an unlisted number is stored with its number as it is; kind 0 keeps the line
          // further down from turning it into a download code.
          m.attachment = kind;
          kind = 0;
        }
      }
      if (!stranger && parseCommands(text, sender)) break;
      std::string content = m.content.value_or(text);
      if (startsWith(text, kMissedRemind)) content = missedRemindText(text, sender, std::nullopt);
      m.content = content;
      if (kind > 0) m.attachment = smslang::undownloadedCode(kind);
      const DQParseResult r = storeDB(&m);
      if (r == DQParseResult::Failed) {
        // Kept on the server for the next fetch.
        settle = false;
        break;
      }
      if (r != DQParseResult::Stored) break;
      if (stranger) {
        ZLOGI(kTag) << "offline message from stranger " << sender << " kept";
        break;
      }
      DQLock::withUsers([&] {
        if (auto u = AllUsers::getUser(sender)) u->setUnread(u->unread() + 1);
        return 0;
      });
      if (download) {
        download->msg = m;
        startDownload(std::move(*download));
      }
      // Because of the walk from back to front, this ends as the friend's stored message nearest
      // the start of the list.
      last = m;
    } while (false);
    if (settle) settled.push_back(*id);
  }
  std::string joined;
  for (size_t i = 0; i < settled.size(); ++i) {
    if (i) joined += ',';
    joined += std::to_string(settled[i]);
  }
  ZLOGI(kTag) << "indexes " << joined;
  // Deletion waits until the loop is done, so no record is deleted before it is stored or passed
  // over on purpose.
  if (!settled.empty()) {
    if (auto* s = service()) s->delOfflineMessages(settled);
  }
  if (last) {
    if (auto* s = service()) s->handleIncomingMessage(*last);
    if (h.chatPageExists && h.chatPageExists()) {
      platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 1);
    }
  }
  return settled;
}
