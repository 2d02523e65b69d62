#include "groups/group_service.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/threads.h"
#include "photos/image_util.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/dqmsg.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/network_state.h"

namespace {

constexpr const char* kServiceTag = "GroupService";
// How long after a reply that still lists me a removal's refresh repeats.
constexpr std::chrono::seconds kRemovalRepeats[] = {std::chrono::seconds(2), std::chrono::seconds(10)};

int32_t myIndex() { return int32_t(Preference::readInt("myIDX")); }
std::string myName() { return Preference::readStringWithDefault("myNickname", ""); }
std::string flagOf(int32_t groupId) { return "groupRefresh_" + std::to_string(groupId); }

void hideIndicator() { ProgressOverlay::hideHUDView(nullptr); }

// Presents |alert| on the root page of the application's first window.
void presentOnRoot(const std::shared_ptr<ui::AlertController>& alert) {
  auto windows = ui::Application::shared().windows();
  if (windows.empty() || !windows.front() || !windows.front()->rootViewController()) {
    ZLOGW(kServiceTag) << "no window for the alert";
    return;
  }
  windows.front()->rootViewController()->present(alert, false);
}

GroupService*& instance() {
  static GroupService* s = nullptr;
  return s;
}

}  // namespace

GroupService& GroupService::sharedService() {
  if (!instance()) instance() = new GroupService();
  return *instance();
}

void GroupService::resetForTesting() {
  delete instance();
  instance() = nullptr;
}

std::string GroupService::url(const std::string& script) const {
  return "http://" + MyServers::getMainPhpServerAddress() + "/onair/" + script;
}

// Of an error body just the size is logged. The indicator is hidden before the alert is presented,
// since name and photo changes put it up and rely on this path to take it down when their request
// fails.
void GroupService::failed(const std::string& script, const HttpError& error) {
  if (error.isHttpStatus()) {
    ZLOGW(kServiceTag) << "Error: " << script << " status " << error.status << " (" << error.body.size() << " bytes)";
  } else {
    ZLOGW(kServiceTag) << "Error: " << script << " " << error.curlCode << " " << error.message;
  }
  hideIndicator();
  presentOnRoot(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
      "", ui::localizedText("GroupChangeFailed"), 1, ui::localizedText("Ok")));
}

void GroupService::post(const std::string& script, const HttpParams& params,
                        std::function<void(const std::string&)> done) {
  HttpTool::postParamsSuccessFailure(
      url(script), params,
      [script, done = std::move(done)](const std::string& body) {
        ZLOGI(kServiceTag) << script << " answered " << body.size() << " bytes";
        done(body);
      },
      [this, script](const HttpError& e) { failed(script, e); });
}

// ---- texts

std::vector<int32_t> GroupService::indexesOf(const std::string& members) {
  std::vector<int32_t> out;
  size_t start = 0;
  while (start <= members.size()) {
    size_t end = members.find(',', start);
    if (end == std::string::npos) end = members.size();
    std::string piece = members.substr(start, end - start);
    // For a piece of spaces alone find_first_not_of gives npos, which erases the whole piece; the
    // next line then gets npos + 1, which is 0, and has nothing left to erase.
    piece.erase(0, piece.find_first_not_of(' '));
    piece.erase(piece.find_last_not_of(' ') + 1);
    // Ten digits at most keep stoll within long long; the range test then drops what does not fit
    // int32_t. "12, x,4294967295" gives just 12.
    if (!piece.empty() && piece.size() <= 10 &&
        std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const long long v = std::stoll(piece);
      if (v <= INT32_MAX) out.push_back(int32_t(v));
    }
    start = end + 1;
  }
  return out;
}

std::string GroupService::namesOfMembers(const std::string& members) {
  std::string names;
  auto& db = DBManager::sharedService();
  for (int32_t idx : indexesOf(members)) {
    auto user = db.evdbm_getZunaUser(idx);
    // With Ann stored for 12 and no row for 34, "12,34" builds "Ann, 34, " and returns "Ann, 34 ",
    // the final space kept.
    names += (user ? user->nickname() : std::to_string(idx)) + ", ";
  }
  return withoutLastComma(names);
}

std::string GroupService::withoutLastComma(std::string name) {
  if (auto p = name.rfind(','); p != std::string::npos) name.erase(p, 1);
  return name;
}

GroupUpdate GroupService::updateOf(const std::string& type, const std::string& me, const std::string& names,
                                   const std::string& idxs) {
  const std::string text = ui::localizedText(type);
  GroupUpdate u{type, names, idxs, ""};
  // With me "Me" and names "Ann, Bob ", an add sends "Me/Ann, Bob " as nicknames, and its notice
  // puts the localized text between the two.
  if (type == "Group_Add" || type == "Group_Name") {
    u.nicknames = me + "/" + names;
    u.notice = me + " " + text + " " + names;
  } else if (type == "Group_Left" || type == "Group_Photo") {
    u.nicknames = me;
    u.notice = me + " " + text;
  } else {
    u.notice = names + " " + text;
  }
  return u;
}

void GroupService::storeNoticeAndSend(int32_t groupId, const GroupUpdate& update) {
  DQMsg m;
  m.idx = dqmsg::kGroupBase + groupId;
  m.content = update.notice;
  const auto when = platform::Clock::current().now() + std::chrono::seconds(5);
  m.date = when;
  m.localDate = when;
  m.attachment = 0;
  m.read = 1;
  m.type = 2;
  m.status = 1;
  m.pending = 1;
  m.groupid = groupId;
  // The insert comes before the send because the command carries the new row's id. Without a send
  // hook the row is still stored, and the delayed pending pass still follows.
  m._id = int32_t(DBManager::sharedService().msgDB_insertDQMsg(m));
  if (auto& h = DQService::hooks(); h.sendMessage850) h.sendMessage850(groupId, m._id, update.content().dump());
  checkSentMessages();
}

void GroupService::checkSentMessages() {
  // Calls are not merged, so two changes within 7 s lead to two passes. The handle is kept in
  // timers_, which refreshReply() also uses for its repeats.
  timers_.push_back(platform::RunLoop::main().postAfter(std::chrono::seconds(7), [] {
    DQService::sharedService().sendPendingMessageThreadCall();
  }));
  // Timers that have fired are dropped.
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const platform::TimerPtr& t) { return !t || !t->isValid(); }),
                timers_.end());
}

// ---- refresh

int GroupService::refreshesAnswered(int32_t groupId) const {
  auto it = answered_.find(groupId);
  return it == answered_.end() ? 0 : it->second;
}

void GroupService::getNewGroupFromServerRemoveMembers(int32_t groupId,
                                                      const std::optional<std::vector<int32_t>>& removeMembers) {
  std::vector<int32_t> others = removeMembers.value_or(std::vector<int32_t>{});
  const int32_t me = myIndex();
  // Must be worked out before the next line takes my index out of |others|; afterwards a removal
  // of me could not be told from a plain refresh.
  const bool removedMe = std::find(others.begin(), others.end(), me) != others.end();
  others.erase(std::remove(others.begin(), others.end(), me), others.end());
  // An existing count is left alone because the repeats come back through this method; starting
  // again at 0 would make them go on without end while the server lists me.
  if (removedMe && !removalRepeats_.count(groupId)) removalRepeats_[groupId] = 0;
  // The flag stays true until a reply is accepted; a failed request leaves it set.
  Preference::writeBoolWithVal(flagOf(groupId), true);
  const uint64_t seq = ++nextSeq_;
  HttpTool::postParamsSuccessFailure(
      url("query_group_v2.php"), {{"id", std::to_string(groupId)}},
      [this, groupId, seq, others, removedMe](const std::string& body) {
        refreshReply(groupId, seq, others, removedMe, body);
      },
      [groupId](const HttpError& e) {
        ZLOGW(kServiceTag) << "Error: group " << groupId << " refresh " << (e.isHttpStatus() ? e.status : e.curlCode);
        hideIndicator();
      });
}

void GroupService::refreshReply(int32_t groupId, uint64_t seq, const std::vector<int32_t>& others, bool removedMe,
                                const std::string& body) {
  auto& newest = newestAnswered_[groupId];
  // If requests 4 and 5 are out and 5 answers first, newest becomes 5 and reply 4 ends here,
  // before the flag, the count or the rows change. The first request is number 1, so the map's
  // default of 0 lets it pass.
  if (seq < newest) {
    ZLOGI(kServiceTag) << "group " << groupId << ": an older refresh reply dropped";
    return;
  }
  newest = seq;
  ++answered_[groupId];
  Preference::writeBoolWithVal(flagOf(groupId), false);
  const GroupReply reply = group_reply::read(body);
  ZLOGI(kServiceTag) << "group " << groupId << " reply of " << body.size() << " bytes, code "
              << (reply.code ? std::to_string(*reply.code) : std::string("none")) << ", " << reply.members.size()
              << " members" << (reply.truncated ? " (more dropped)" : "") << ", " << reply.skipped << " unreadable";
  // Without code 200 the member rows are left as they are; an error reply with no members would
  // otherwise look like a group that no longer lists me.
  if (!reply.ok()) {
    hideIndicator();
    return;
  }
  const int check = groupCheckMembersGroupNameRemoveMembers(groupId, reply.members, reply.gname, others);
  if (check == 2) {
    removalRepeats_.erase(groupId);
    hideIndicator();
    return;
  }
  // A plain refresh also gets here while a removal is pending, since the map entry outlives the
  // request that made it.
  if (removedMe || removalRepeats_.count(groupId)) {
    // Removed by the leader, still listed by the server: ask again a little later, twice.
    int& done = removalRepeats_[groupId];
    if (done < int(std::size(kRemovalRepeats))) {
      // |done| refers to the map entry, so the increment is remembered: 0 waits 2 s, 1 waits 10 s,
      // and 2 ends the repeats.
      const auto delay = kRemovalRepeats[done++];
      timers_.push_back(platform::RunLoop::main().postAfter(delay, [this, groupId, others] {
        auto again = others;
        // My index was taken out of |others| before the request; putting it back makes the repeat
        // a removal of me again.
        again.push_back(myIndex());
        getNewGroupFromServerRemoveMembers(groupId, again);
      }));
    } else {
      removalRepeats_.erase(groupId);
      ZLOGI(kServiceTag) << "group " << groupId << ": the server still lists me; the group stays";
    }
  }
  platform::WorkerPool::global().async([groupId] {
    DQImageUtil::groupPhotoGET(groupId);
    DQImageUtil::groupBigPhotoGET(groupId);
  });
  auto& db = DBManager::sharedService();
  if (check == 1) {
    db.evdbm_updateGroupNicknameWithVal(groupId, reply.gname);
  } else {
    db.evdbm_insertGroupNickname(groupId, reply.gname);
  }
  DQService::sharedService().reloadZunaUsers();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post("UpdateGroup");
  center.post("NOTI_MSGRECVED");
  hideIndicator();
}

int GroupService::groupCheckMembersGroupNameRemoveMembers(int32_t groupId,
                                                          const std::vector<GroupReplyMember>& members,
                                                          const std::string& groupName,
                                                          const std::vector<int32_t>& removeMembers) {
  auto& db = DBManager::sharedService();
  // Read before anything is deleted, because the result decides between an alert, an update and an
  // insert later on.
  const bool hadRow = db.evdbm_groupExists(groupId);
  db.groupDB_deleteGroup(groupId);
  const int32_t me = myIndex();
  const bool listed = std::any_of(members.begin(), members.end(), [me](const GroupReplyMember& m) { return m.idx == me; });
  // An empty member list also ends here. Without a friends-table row there is no group to announce
  // as gone, so 2 comes back with no alert.
  if (!listed) {
    if (hadRow) deleteGroupFromDBGroupName(groupId, groupName);
    return 2;
  }
  for (const auto& m : members) {
    const int32_t idx = m.idx;
    platform::WorkerPool::global().async([idx] { DQImageUtil::photoGET(idx); });
    if (std::find(removeMembers.begin(), removeMembers.end(), idx) != removeMembers.end()) {
      ZLOGI(kServiceTag) << "group " << groupId << ": removed member " << idx << " not stored";
      continue;
    }
    db.groupDB_insertIdxWithNameRankUsername(groupId, idx, m.nickname, m.rank, m.username);
  }
  return hadRow ? 1 : 0;
}

// Clears the member rows, the friends-table row, the conversation and the list entry, the last two
// under the group base plus the id, then reloads the users so that the list follows the database.
void GroupService::removeLocally(int32_t groupId) {
  auto& db = DBManager::sharedService();
  db.groupDB_deleteGroup(groupId);
  db.evdbm_deleteGroup(groupId);
  db.msgDB_deleteAll(dqmsg::kGroupBase + groupId);
  AllUsers::removeUser(dqmsg::kGroupBase + groupId);
  DQService::sharedService().reloadZunaUsers();
}

// The data is gone before the alert appears; its button just posts the notifications, which
// therefore wait for the tap.
void GroupService::deleteGroupFromDBGroupName(int32_t groupId, const std::string& groupName) {
  removeLocally(groupId);
  removalRepeats_.erase(groupId);
  ZLOGI(kServiceTag) << "group " << groupId << " deleted from the device";
  auto alert = ui::AlertController::alertControllerWithTitleMessagePreferredStyle(
      "", ui::localizedText("Youhavebeenremovedfrom") + ": " + withoutLastComma(groupName),
      ui::AlertControllerStyle::Alert);
  alert->addAction(ui::AlertAction::actionWithTitle("Ok", ui::AlertActionStyle::Default, [groupId](ui::AlertAction&) {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post("hidegroupinfo", nullptr, groupId);
    center.post("NOTI_MSGRECVED");
  }));
  presentOnRoot(alert);
}

// ---- changes

void GroupService::addGroupMembersMembersCurrentMembers(int32_t groupId, const std::string& members,
                                                        const std::vector<int32_t>&) {
  // The notice waits for the server's answer, so a failed add leaves none in the conversation.
  post("add_group_member.php", {{"id", std::to_string(groupId)}, {"members", members}},
       [this, groupId, members](const std::string&) {
         const std::string names = namesOfMembers(members);
         getNewGroupFromServerRemoveMembers(groupId, std::nullopt);
         storeNoticeAndSend(groupId, updateOf("Group_Add", myName(), names, members));
       });
}

void GroupService::removeGroupMembersMembers(int32_t groupId, const std::string& members) {
  // The notice is built, stored and sent before the request here, the reverse of adding. The later
  // refresh names nobody as removed, so the stored rows follow the server's list alone.
  storeNoticeAndSend(groupId, updateOf("Group_Remove", myName(), namesOfMembers(members), members));
  post("remove_group_member.php", {{"id", std::to_string(groupId)}, {"members", members}},
       [this, groupId](const std::string&) { getNewGroupFromServerRemoveMembers(groupId, std::nullopt); });
}

void GroupService::removeMySelfMyIDX(int32_t groupId, const std::string& myIdxText) {
  storeNoticeAndSend(groupId, updateOf("Group_Left", myName(), "", myIdxText));
  post("remove_group_member.php", {{"id", std::to_string(groupId)}, {"members", myIdxText}},
       [this, groupId](const std::string&) {
         removeLocally(groupId);
         platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED");
       });
}

void GroupService::deleteGroup(int32_t groupId) { removeMySelfMyIDX(groupId, std::to_string(myIndex())); }

void GroupService::passGroupLeadIdx(int32_t groupId, int32_t idx) {
  post("update_group_creater.php",
       {{"gid", std::to_string(groupId)}, {"id", std::to_string(myIndex())}, {"creater", std::to_string(idx)}},
       [this, groupId, idx](const std::string&) {
         getNewGroupFromServerRemoveMembers(groupId, std::nullopt);
         auto user = DBManager::sharedService().evdbm_getZunaUser(idx);
         const std::string name = user ? user->nickname() : std::to_string(idx);
         storeNoticeAndSend(groupId, updateOf("Group_Switch", myName(), name, std::to_string(idx)));
       });
}

void GroupService::updateGroupNameGroupId(const std::string& name, int32_t groupId) {
  // Put up here and taken down elsewhere: by the refresh, answered or failed, when the change
  // succeeds, and by failed() when it does not.
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(nullptr, true,
                                                                                    ui::localizedText("Loading"), "");
  post("update_group_name.php", {{"gid", std::to_string(groupId)}, {"name", name}},
       [this, groupId, name](const std::string&) {
         getNewGroupFromServerRemoveMembers(groupId, std::nullopt);
         storeNoticeAndSend(groupId, updateOf("Group_Name", myName(), name, ""));
       });
}

void GroupService::updateGroupPhotoGroupId(const std::optional<std::string>& jpeg, int32_t groupId) {
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(nullptr, true,
                                                                                    ui::localizedText("Loading"), "");
  std::vector<HttpFilePart> files;
  // Without |jpeg| the request goes out with no file part, just the group id.
  if (jpeg) {
    const std::time_t t = std::chrono::system_clock::to_time_t(platform::Clock::current().now());
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    HttpFilePart part;
    part.name = "ufile";
    part.fileName = std::string(stamp) + ".png";
    part.data = *jpeg;
    part.contentType = "image/jpeg";
    files.push_back(std::move(part));
  }
  const std::string script = "uploadgroupphoto.php";
  HttpTool::postMultipart(
      url(script), {{"id", std::to_string(groupId)}}, std::move(files),
      [this, groupId, script](const std::string& body) {
        ZLOGI(kServiceTag) << script << " answered " << body.size() << " bytes";
        getNewGroupFromServerRemoveMembers(groupId, std::nullopt);
        storeNoticeAndSend(groupId, updateOf("Group_Photo", myName(), "", ""));
      },
      [this, script](const HttpError& e) { failed(script, e); });
}
