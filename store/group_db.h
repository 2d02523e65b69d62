// GroupDB: the group-members store, table_grouprecord in "GroupDB"; GroupUser: one member.
#pragma once

#include "store/record.h"

#include "store/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A group member as the pages see it, built from one member row.
struct GroupUser {
  int32_t idx = 0;
  std::optional<std::string> name;
  int32_t groupid = 0;
  std::optional<int64_t> leader;  // the rank (column r2): 0 leads the group
  std::optional<std::string> address;  // account name (column r1)

  // Null for no row.
  static std::shared_ptr<GroupUser> initFromDictionary(const std::optional<GroupRecord>& row);
};

// Used only on the store queue, inside one open-operation-close cycle; every operation returns
// its empty result while "GroupDB" is not the open store file.
class GroupDB : public RecordStoreFile<GroupDB> {
 public:
  static constexpr const char* kFileName = "GroupDB";

  // The members' user numbers, in row order.
  std::vector<int32_t> fetchMembers(int32_t groupId);
  // The row when exactly one row matches.
  std::optional<GroupRecord> getUserByIdxGroupId(int32_t idx, int32_t groupId);
  // The new row id, -1 on failure (and when the store is not open).
  int64_t insertIdxWithName(int32_t groupId, int32_t idx, const std::string& name);
  int64_t insertIdxWithNameRankUsername(int32_t groupId, int32_t idx, const std::string& name,
                                        std::optional<int64_t> rank,
                                        const std::optional<std::string>& username);
  bool removeGroup(int32_t groupId);
  bool removeMemberIdx(int32_t groupId, int32_t idx);
  int64_t getGroupCount();
  // The group's rank-0 row when exactly one exists.
  std::optional<GroupRecord> getLeadForGroupId(int32_t groupId);
};
