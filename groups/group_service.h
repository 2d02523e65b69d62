// GroupService: keeps group chats in step with the server and the other members. It calls the
// group scripts of the HTTP API, rebuilds the local member rows from each refresh, stores a
// notice in the group's conversation and tells the other members with a "groupUpdate" group
// command after every change. Main thread only; results arrive in the HTTP callbacks.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "groups/group_reply.h"
#include "http/http_tool.h"
#include "platform/run_loop.h"

// What one change sends and stores: the "ct" object of the group command and the local notice.
struct GroupUpdate {
  std::string type;       // "Group_Add", "Group_Remove", ...
  std::string nicknames;  // the "nicknames" of "ct"
  std::string idxs;       // the "idxs" of "ct"
  std::string notice;     // the notice row's text

  nlohmann::json ct() const { return {{"type", type}, {"nicknames", nicknames}, {"idxs", idxs}}; }
  // The content object of the group command.
  nlohmann::json content() const {
    return {{"cmd", "groupUpdate"}, {"ct", ct()}, {"at", 0}, {"url", ""}, {"path", ""}};
  }
};

class GroupService {
 public:
  static GroupService& sharedService();
  static void resetForTesting();

  // Asks the server for the group and rebuilds its rows; |removeMembers| are not stored. When
  // they name me (a removal by the leader), the refresh repeats 2 s and then 10 s after a reply
  // that still lists me; the group goes only when the server no longer lists me.
  void getNewGroupFromServerRemoveMembers(int32_t groupId,
                                          const std::optional<std::vector<int32_t>>& removeMembers);
  // The refresh reply's check: 2 when I am not listed (the group is deleted locally when it had
  // its friends-table row), else 1 (it had the row) or 0, after storing the members.
  int groupCheckMembersGroupNameRemoveMembers(int32_t groupId, const std::vector<GroupReplyMember>& members,
                                              const std::string& groupName,
                                              const std::vector<int32_t>& removeMembers);
  // Deletes the group from the device and tells the user by an alert; its button posts
  // "hidegroupinfo" (the group id) and "NOTI_MSGRECVED".
  void deleteGroupFromDBGroupName(int32_t groupId, const std::string& groupName);

  void addGroupMembersMembersCurrentMembers(int32_t groupId, const std::string& members,
                                            const std::vector<int32_t>& currentMembers);
  void removeGroupMembersMembers(int32_t groupId, const std::string& members);
  void removeMySelfMyIDX(int32_t groupId, const std::string& myIdx);
  void passGroupLeadIdx(int32_t groupId, int32_t idx);
  void updateGroupNameGroupId(const std::string& name, int32_t groupId);
  void updateGroupPhotoGroupId(const std::optional<std::string>& jpeg, int32_t groupId);
  // Leaves the group, then removes it from the device (the friends pages' delete).
  void deleteGroup(int32_t groupId);
  // 7 s later (main loop's clock), a pass of the pending-message sender on a worker.
  void checkSentMessages();

  // ---- the texts of a change (pure)
  // The names of a member list: each index's friends-table name and ", ", the last comma
  // removed ("Ann, Bob "). An index without a row adds its number.
  static std::string namesOfMembers(const std::string& members);
  // The update of |type| ("Group_Add", ...); |names| the names of the list, |idxs| the list text.
  static GroupUpdate updateOf(const std::string& type, const std::string& myName, const std::string& names,
                              const std::string& idxs);
  // The name as the removal alert shows it: its last comma removed.
  static std::string withoutLastComma(std::string name);
  // The member list text's indexes (decimal, by ","); entries that are not numbers are left out.
  static std::vector<int32_t> indexesOf(const std::string& members);

  // Tests: the refresh requests sent and the replies taken so far.
  int refreshesAnswered(int32_t groupId) const;

 private:
  GroupService() = default;
  std::string url(const std::string& script) const;
  // Posts |params| to |script|; |done| gets a 2xx reply, a failure or refusal alerts.
  void post(const std::string& script, const HttpParams& params, std::function<void(const std::string&)> done);
  void storeNoticeAndSend(int32_t groupId, const GroupUpdate& update);
  void removeLocally(int32_t groupId);
  void refreshReply(int32_t groupId, uint64_t seq, const std::vector<int32_t>& removeMembers, bool removedMe,
                    const std::string& body);
  void failed(const std::string& script, const HttpError& error);

  uint64_t nextSeq_ = 0;
  std::map<int32_t, uint64_t> newestAnswered_;
  std::map<int32_t, int> answered_;
  // A removal of me waiting for the server: group id -> repeats done.
  std::map<int32_t, int> removalRepeats_;
  std::vector<platform::TimerPtr> timers_;
};
