/*
 * Keeps group membership as rows of user number, group number, name, rank and account name, and
 * reads them back through RecordStore. Each operation tests isOpen() first, so the store has to be
 * opened before a call, and a closed store looks like an empty one. Lookups of a single member
 * pass their rows through onlyRow. GroupUser::initFromDictionary accepts that optional row
 * directly and turns it into a shared object, or null.
 */
#include "store/group_db.h"

#include "store/record.h"
#include "store/records.h"
#include "platform/log.h"

namespace {
[[maybe_unused]] constexpr const char* kTag = "GroupDB";
const RecordClass& cls() { return records::groupRecord(); }
// Several matches give nullopt just as zero matches do, so a caller cannot tell a missing member
// from a duplicated one.
std::optional<GroupRecord> onlyRow(std::vector<GroupRecord> rows) {
  if (rows.size() != 1) return std::nullopt;
  return std::move(rows.front());
}
}  // namespace

std::shared_ptr<GroupUser> GroupUser::initFromDictionary(const std::optional<GroupRecord>& row) {
  if (!row) return nullptr;
  auto u = std::make_shared<GroupUser>();
  // A NULL number becomes 0 here, while name, leader and address stay optional, so an absent rank
  // remains distinct from rank 0, the leader.
  u->idx = static_cast<int32_t>(row->idx.value_or(0));
  u->name = row->name;
  u->groupid = static_cast<int32_t>(row->groupid.value_or(0));
  u->leader = row->r2;
  u->address = row->r1;
  return u;
}

std::vector<int32_t> GroupDB::fetchMembers(int32_t groupId) {
  std::vector<int32_t> out;
  if (!isOpen()) return out;
  for (const auto& row : RecordStore::getRecords<GroupRecord>(cls(), RecordQuery::where({{"groupid", groupId}}))) {
    out.push_back(static_cast<int32_t>(row.idx.value_or(0)));
  }
  return out;
}

std::optional<GroupRecord> GroupDB::getUserByIdxGroupId(int32_t idx, int32_t groupId) {
  if (!isOpen()) return std::nullopt;
  return onlyRow(RecordStore::getRecords<GroupRecord>(cls(), RecordQuery::where({{"idx", idx}, {"groupid", groupId}})));
}

int64_t GroupDB::insertIdxWithName(int32_t groupId, int32_t idx, const std::string& name) {
  if (!isOpen()) return -1;
  return RecordStore::insert(cls(), {{"groupid", groupId}, {"idx", idx}, {"name", name}});
}

int64_t GroupDB::insertIdxWithNameRankUsername(int32_t groupId, int32_t idx, const std::string& name,
                                               std::optional<int64_t> rank,
                                               const std::optional<std::string>& username) {
  if (!isOpen()) return -1;
  // A missing rank is stored as NULL, not 0; getLeadForGroupId matches r2 = 0 and would otherwise
  // find every unranked member.
  return RecordStore::insert(cls(), {{"groupid", groupId},
                                     {"idx", idx},
                                     {"name", name},
                                     {"r2", rank ? DbValue(*rank) : DbValue(nullptr)},
                                     {"r1", dbText(username)}});
}

bool GroupDB::removeGroup(int32_t groupId) {
  if (!isOpen()) return false;
  // Matches on the group alone, so the leader's row goes with the members' rows.
  return RecordStore::remove(cls(), {{"groupid", groupId}});
}

bool GroupDB::removeMemberIdx(int32_t groupId, int32_t idx) {
  if (!isOpen()) return false;
  return RecordStore::remove(cls(), {{"groupid", groupId}, {"idx", idx}});
}

int64_t GroupDB::getGroupCount() {
  if (!isOpen()) return 0;
  return RecordStore::count(cls(), {});
}

std::optional<GroupRecord> GroupDB::getLeadForGroupId(int32_t groupId) {
  if (!isOpen()) return std::nullopt;
  return onlyRow(RecordStore::getRecords<GroupRecord>(cls(), RecordQuery::where({{"groupid", groupId}, {"r2", 0}})));
}
