// DQSmsParse: the JSON commands 810 (one peer to another), 860 (to a group) and 890 (a group was
// deleted).
#include <algorithm>
#include <nlohmann/json.hpp>

#include "http/files.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "service/sms_language.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/shared_alerts.h"

namespace {

constexpr const char* kTag = "DQSmsParse";

// The first |n| "/"-fields and the text after the n-th "/" (the JSON, which may hold "/").
std::vector<std::string> headFields(const std::string& text, size_t n, std::string* rest) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() < n) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) {
      out.push_back(text.substr(start));
      rest->clear();
      return out;
    }
    out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  *rest = text.substr(start);
  return out;
}

// Parses without exceptions. Broken text and JSON that is not an object both become an empty
// object, in which textOf and intOf simply find no key.
nlohmann::json readJson(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return nlohmann::json::object();
  return j;
}

// A missing key and a value that is neither text nor an integer both read as empty. The number
// 1001 reads as "1001", while 1.5 and null read as empty.
std::string textOf(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return {};
}

// Takes a number or its text form. Text follows atoi: "8x" gives 8 and "x" gives 0, the same as a
// missing key.
int intOf(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return 0;
  if (it->is_number_integer()) return int(it->get<int64_t>());
  if (it->is_string()) return std::atoi(it->get<std::string>().c_str());
  return 0;
}

DQService* service() {
  return DQService::exists() ? &DQService::sharedService() : nullptr;
}

// Reads hex seconds since the epoch: "6553f100" is 1700000000. Text that strictHex refuses gives
// no date, and the message is kept without one.
std::optional<platform::WallTime> dateOf(const std::string& hex) {
  auto v = smslang::strictHex(hex);
  if (!v) return std::nullopt;
  return platform::WallTime(std::chrono::seconds(*v));
}

// Keeps whole positive numbers below INT32_MAX and skips the rest: "12,,x,-3,7" gives 12 and 7. A
// number too large for long is clamped by strtol and fails the upper test.
std::vector<int32_t> indexList(const std::string& text) {
  std::vector<int32_t> out;
  for (const auto& part : smslang::split(text, ",")) {
    if (part.empty()) continue;
    char* end = nullptr;
    long v = std::strtol(part.c_str(), &end, 10);
    if (end && *end == '\0' && v > 0 && v < INT32_MAX) out.push_back(int32_t(v));
  }
  return out;
}

// The host:port of an http URL, or nullopt for anything else.
std::optional<std::string> httpHostOf(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
  size_t end = url.find('/', kScheme.size());
  if (end == std::string::npos) return std::nullopt;
  std::string host = url.substr(kScheme.size(), end - kScheme.size());
  if (host.empty() || host.find('@') != std::string::npos) return std::nullopt;
  return host;
}

}  // namespace

// UpdateNickname is the one command handled here. An empty name, or one that userTextAllowed
// refuses, changes nothing. The store is written before the main-loop step is posted, so the pages
// reload after it.
bool DQSmsParse::parseJsonCommands(const nlohmann::json& dict, int32_t idx) {
  if (textOf(dict, "cmd") != "UpdateNickname") return false;
  std::string nickname = textOf(dict, "nickname");
  if (nickname.empty() || !smslang::userTextAllowed(nickname)) return false;
  ZLOGI(kTag) << "new nickname for idx " << idx;
  DBManager::sharedService().evdbm_updateNicknameWithVal(idx, nickname);
  // The pages draw the user list: the friend's entry takes the new name too, on the main loop,
  // where the list is read again from the store (a reload that read the rows before this name
  // cannot put the old one back after it).
  platform::RunLoop::main().post([idx, nickname] {
    DQLock::withUsers([&] {
      if (auto u = AllUsers::getUser(idx)) u->setNickname(nickname);
    });
    platform::NotificationCenter::defaultCenter().post("NOTI_RELOADUSERPAGE");
  });
  return true;
}

// Field 1 is the sender, 3 the message id and 4 the date, in hex; JSON follows the fifth slash.
// Blocked senders and those strangerRule refuses are dropped before the JSON is read. Without a
// command the message goes to storeDB and, once stored, to the service.
DQParseResult DQSmsParse::parse800(const std::string& text) {
  std::string json;
  auto f = headFields(text, 5, &json);
  if (f.size() < 5) return DQParseResult::Dropped;
  auto sender = smslang::strictHex(f[1]);
  if (!sender) return DQParseResult::Dropped;
  if (DBManager::sharedService().evdbm_isBlocked(int32_t(*sender))) {
    ZLOGI(kTag) << "800 from blocked user dropped";
    return DQParseResult::Dropped;
  }
  if (!strangerRule(int32_t(*sender), false, 0)) return DQParseResult::Dropped;
  ZLOGD(kTag) << "received 800 of " << text.size() << " bytes";
  auto dict = readJson(json);
  const std::string cmd = textOf(dict, "cmd");
  if (cmd == "videoPtz") {
    if (auto* d = delegate()) d->videoPtzFrom(int32_t(*sender), textOf(dict, "msg"));
  }
  // A command ends here even when parseJsonCommands does not know it, so it is not stored as a
  // chat message.
  if (!cmd.empty()) {
    parseJsonCommands(dict, int32_t(*sender));
    return DQParseResult::Consumed;
  }
  DQMsg m;
  m._id = int32_t(smslang::strictHex(f[3]).value_or(0));
  m.idx = int32_t(*sender);
  m.type = 1;
  m.status = 1;
  m.date = dateOf(f[4]);
  m.groupid = 0;
  m.content = textOf(dict, "content");
  if (auto url = textOf(dict, "attachmentURL"); !url.empty()) m.url = url;
  auto result = storeDB(&m);
  if (result == DQParseResult::Stored) {
    if (auto* s = service()) s->handleIncomingMessage(m);
  }
  return result;
}

// One field more than parse800: 1 is the sender, 3 the group, 4 the message id and 5 the date,
// then the JSON. A group update asks for a refresh and is then stored as a line of text; a plain
// message may also start a download.
DQParseResult DQSmsParse::parse850(const std::string& text) {
  std::string json;
  auto f = headFields(text, 6, &json);
  if (f.size() < 6 || text.find('/') == std::string::npos) return DQParseResult::Dropped;
  auto sender = smslang::strictHex(f[1]);
  auto group = smslang::strictHex(f[3]);
  // Group numbers run from 1 to kGroupBase - 1, so groupIdx below lies above kGroupBase and
  // differs for each group.
  if (!sender || !group || *group == 0 || *group >= uint32_t(smslang::kGroupBase)) {
    return DQParseResult::Dropped;
  }
  const int32_t from = int32_t(*sender);
  const int32_t groupId = int32_t(*group);
  const int32_t groupIdx = smslang::kGroupBase + groupId;
  auto& db = DBManager::sharedService();
  if (db.evdbm_isBlocked(from)) {
    ZLOGI(kTag) << "860 from blocked user dropped";
    return DQParseResult::Dropped;
  }
  if (!strangerRule(from, true, groupId)) return DQParseResult::Dropped;
  auto dict = readJson(json);
  const std::string cmd = textOf(dict, "cmd");
  std::string content;
  if (cmd == "groupUpdate") {
    nlohmann::json ct =
        dict.contains("ct") && dict["ct"].is_object() ? dict["ct"] : nlohmann::json::object();
    const std::string type = textOf(ct, "type");
    const std::string names = textOf(ct, "nicknames");
    auto two = smslang::split(names, "/");
    // Relies on split giving at least one part, also for empty names. "ann/bob" gives "ann" and
    // "bob", and the text for Group_Add stands between them.
    const std::string first = two[0];
    const std::string second = two.size() > 1 ? two[1] : std::string();
    if (type == "Group_Add" || type == "Group_Name") {
      content = first + " " + ui::localizedText(type) + " " + second;
    } else if (type == "Group_Remove" || type == "Group_Left" || type == "Group_Switch" ||
               type == "Group_Photo") {
      content = names + " " + ui::localizedText(type);
    }
    std::optional<std::vector<int32_t>> removed;
    if (type == "Group_Remove") {
      auto leader = db.groupDB_getLeadForGroupID(groupId);
      // Only the leader may remove members. Another sender, or a group whose leader is unknown,
      // ends the message here, before the refresh and before storing.
      if (!leader || leader->idx != from) {
        ZLOGW(kTag) << "member removal in group " << groupId << " not from its leader; ignored";
        return DQParseResult::Dropped;
      }
      // A removal that names this user asks for a refresh like any other: the group goes only
      // when the server no longer lists the user (the group service asks again a little later).
      removed = indexList(textOf(ct, "idxs"));
    }
    reloadGroup(groupId, removed);
  } else if (!cmd.empty()) {
    // Unlike in parse800, a command other than groupUpdate is still stored, with empty content.
    content.clear();
  } else {
    content = textOf(dict, "ct");
  }
  DQMsg m;
  m._id = int32_t(smslang::strictHex(f[4]).value_or(0));
  m.idx = groupIdx;
  m.type = 1;
  m.status = 1;
  m.date = dateOf(f[5]);
  m.groupid = groupId;
  m.content = content;
  if (auto url = textOf(dict, "url"); !url.empty()) m.url = url;
  m.member_idx = from;
  int kind = intOf(dict, "at");
  std::optional<DQDownloadRequest> download;
  if (kind > 0) {
    const std::string path = textOf(dict, "path");
    auto name = httpPlainFileName(path);
    // The name must come back from httpPlainFileName unchanged and the kind must be listed;
    // otherwise kind becomes 0 and the message goes on without an attachment.
    if (!name || *name != path || !smslang::isListedKind(kind)) {
      ZLOGW(kTag) << "group attachment whose name is not a plain file name dropped";
      kind = 0;
    } else {
      // A file keeps the sender's name and extension (the stored name up to its last "_").
      m.attachPath = kind == 8 ? localFileName(*name) : *name;
      auto host = m.url ? httpHostOf(*m.url) : std::nullopt;
      if (kind == 16) {
        // A link carries its own address and is not fetched.
      } else if (!host || !attachmentHostAllowed(*host)) {
        ZLOGW(kTag) << "group attachment from a foreign server not fetched";
      } else {
        download = DQDownloadRequest{*m.url, *m.attachPath, m};
      }
    }
  }
  // A file that is not fetched because of its host keeps its kind here, while one with a refused
  // name or kind arrives as 0.
  m.attachment = smslang::undownloadedCode(kind);
  platform::NotificationCenter::defaultCenter().post("checkmessageCount", nullptr,
                                                     {{"idx", std::to_string(groupIdx)}});
  auto result = storeDB(&m);
  if (result != DQParseResult::Stored) return result;
  if (download) {
    // The request copied m before the attachment code was set, so it takes the message again. A
    // message that was not stored has returned above and fetches nothing.
    download->msg = m;
    ZLOGD(kTag) << "received dict with attachment";
    startDownload(std::move(*download));
  }
  // With no row for the group, or a deleted one, the service is not told; a refresh of the group
  // is asked for instead.
  auto row = db.evdbm_getUser(groupIdx);
  if (row && !db.evdbm_isDeleted(groupIdx)) {
    if (auto* s = service()) s->handleIncomingMessage(m);
  } else {
    reloadGroup(groupId, std::nullopt);
  }
  return result;
}

DQParseResult DQSmsParse::parse890(const std::string& text) {
  ZLOGI(kTag) << "880 Received";
  auto f = smslang::split(text, "/");
  if (f.size() < 4) return DQParseResult::Dropped;
  auto group = smslang::strictHex(f[2]);
  if (!group || *group == 0 || *group >= uint32_t(smslang::kGroupBase))
    return DQParseResult::Dropped;
  auto row = DBManager::sharedService().evdbm_getZunaUser(smslang::kGroupBase + int32_t(*group));
  if (!row) return DQParseResult::Dropped;
  deleteGroup(int32_t(*group), row->nickname());
  return DQParseResult::Consumed;
}
