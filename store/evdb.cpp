/*
 * Turns each request about a friend or group into field lists and conditions for RecordStore, all
 * on one table. Persons and groups share the key column, a group's key being its id plus
 * 100000000. Operations that touch the table test isOpen() first, and the insert calls for persons
 * and groups turn into updates when the row is there already. That existence test and the write
 * after it are separate statements, so they depend on running within one queue job. Apart from one
 * cached statement text, nothing is kept between calls.
 */
#include "store/evdb.h"

#include "store/record.h"
#include "store/records.h"
#include "store/sqlite.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace {
constexpr const char* kTag = "EVDB";
DbValue nowValue() { return dbDateValue(platform::Clock::current().now()); }
const RecordClass& cls() { return records::zunaUserRecord(); }
}  // namespace

// The sum is made in 64 bits because 2147483647 + 100000000 would overflow 32. The largest id
// accepted is 2047483647. Zero and negative ids are refused since their sum would fall among the
// numbers of persons.
std::optional<int32_t> EVDB::groupConversation(int32_t groupId) {
  int64_t k = static_cast<int64_t>(groupId) + kGroupBase;
  if (groupId <= 0 || k > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(k);
}

// Does not test isOpen() itself; a caller must have done so.
bool EVDB::exists(int32_t idx) { return RecordStore::countByKey(cls(), idx) == 1; }

// A bare insert rather than upsertPerson, which would clear blocked and deleted on a contact that
// is there already.
void EVDB::addSupport() {
  if (!isOpen()) return;
  for (auto [idx, address, nickname] : {std::tuple{2, "support", "Support"},
                                        std::tuple{4, "news_service", "Hot News"}}) {
    // A second call fails on the existing key and changes nothing.
    RecordStore::insert(cls(), {{"idx", idx}, {"address", address}, {"nickname", nickname},
                                {"time", nowValue()}, {"possible", 0}, {"blocked", 0},
                                {"deleted", 0}, {"profile", 0}, {"groupid", 0}});
  }
}

// Updating an existing row also brings back a blocked or deleted person, and possible takes the
// caller's value: a possible friend becomes a full one by the same call with 0. Mood, profile and
// the security flag in r1 are not in the update and survive it.
bool EVDB::upsertPerson(int32_t idx, const std::string& address, const std::string& nickname,
                        int32_t possible, int32_t joint) {
  if (!isOpen()) return false;
  if (exists(idx)) {
    // An existing row keeps its number of friends in common.
    return RecordStore::update(cls(), {{"address", address}, {"nickname", nickname},
                                       {"possible", possible}, {"deleted", 0}, {"blocked", 0},
                                       {"time", nowValue()}},
                               {{"idx", idx}});
  }
  DbFields values{{"idx", idx},       {"address", address}, {"nickname", nickname},
                  {"possible", possible}, {"deleted", 0}, {"blocked", 0},
                  {"time", nowValue()}, {"profile", 0},   {"groupid", 0}};
  // Only a possible friend gets a joint value; for a direct friend the column is left out of the
  // insert.
  if (possible) values.emplace_back("joint", joint);
  // The insert reports a failure as a negative number; anything else counts as written.
  return RecordStore::insert(cls(), values) >= 0;
}

bool EVDB::insertAddressNickname(int32_t idx, const std::string& address, const std::string& nickname) {
  return upsertPerson(idx, address, nickname, 0, 0);
}

bool EVDB::insertPossibleAddressNicknameJoint(int32_t idx, const std::string& address,
                                              const std::string& nickname, int32_t joint) {
  return upsertPerson(idx, address, nickname, 1, joint);
}

bool EVDB::insertGroupNickname(int32_t groupId, const std::string& name) {
  if (!isOpen()) return false;
  // Group 7 gets key 100000007 and, when new, the address "[<GROUP>]100000007".
  auto k = groupConversation(groupId);
  if (!k) {
    ZLOGW(kTag) << "group id out of range: " << groupId;
    return false;
  }
  // Address and groupid are not updated because both follow from the group id and were set when
  // the row was inserted.
  if (exists(*k)) {
    return RecordStore::update(cls(), {{"nickname", name}, {"possible", 0}, {"deleted", 0},
                                       {"blocked", 0}, {"time", nowValue()}},
                               {{"idx", *k}});
  }
  return RecordStore::insert(cls(), {{"idx", *k},
                                     {"address", "[<GROUP>]" + std::to_string(*k)},
                                     {"nickname", name},
                                     {"time", nowValue()},
                                     {"possible", 0},
                                     {"blocked", 0},
                                     {"deleted", 0},
                                     {"profile", 0},
                                     {"groupid", groupId}}) >= 0;
}

// Searches the groupid column, not the derived key. Rows of persons are inserted with groupid 0,
// so the question has meaning only for ids above 0.
bool EVDB::checkGroup(int32_t groupId) {
  if (!isOpen()) return false;
  return RecordStore::count(cls(), {{"groupid", groupId}}) == 1;
}

void EVDB::deleteGroup(int32_t groupId) {
  if (!isOpen()) return;
  // An id without a conversation number removes nothing, so a bad group id cannot reach the row of
  // a person.
  if (auto k = groupConversation(groupId)) RecordStore::remove(cls(), {{"idx", *k}});
}

// Never creates a row. It clears deleted but, unlike insertGroupNickname, leaves blocked, possible
// and time as they are.
void EVDB::updateGroupNicknameWithVal(int32_t groupId, const std::string& name) {
  if (!isOpen()) return;
  if (auto k = groupConversation(groupId)) {
    RecordStore::update(cls(), {{"nickname", name}, {"deleted", 0}}, {{"idx", *k}});
  }
}

void EVDB::updateNicknameWithVal(int32_t idx, const std::string& nickname) {
  if (!isOpen()) return;
  RecordStore::update(cls(), {{"nickname", nickname}}, {{"idx", idx}});
}

void EVDB::updateAddressWithVal(int32_t idx, const std::string& address) {
  if (!isOpen()) return;
  RecordStore::update(cls(), {{"address", address}}, {{"idx", idx}});
}

bool EVDB::updateMoodWithMood(int32_t idx, const std::string& mood) {
  if (!isOpen()) return false;
  return RecordStore::update(cls(), {{"mood", mood}}, {{"idx", idx}});
}

void EVDB::updateProfileWithVal(int32_t idx, int32_t version) {
  if (!isOpen()) return;
  RecordStore::update(cls(), {{"profile", version}}, {{"idx", idx}});
}

// 0 stands both for a missing row and for a stored version of 0.
int32_t EVDB::profile(int32_t idx) {
  auto row = getUserByIdx(idx);
  return row ? static_cast<int32_t>(dbRowInt(*row, "profile")) : 0;
}

void EVDB::updateSecurityWithVal(int32_t idx, int32_t flag) {
  if (!isOpen()) return;
  RecordStore::update(cls(), {{"r1", flag}}, {{"idx", idx}});
}

// The row stays, so isFriend still answers yes. Inserting the person or group again clears the
// flag.
void EVDB::block(int32_t idx) {
  if (!isOpen()) return;
  RecordStore::update(cls(), {{"blocked", 1}}, {{"idx", idx}});
}

// NO also covers a number that has no row.
bool EVDB::isBlocked(int32_t idx) {
  if (!isOpen()) return false;
  return RecordStore::count(cls(), {{"idx", idx}, {"blocked", 1}}) == 1;
}

bool EVDB::isDeleted(int32_t idx) {
  if (!isOpen()) return false;
  return RecordStore::count(cls(), {{"idx", idx}, {"deleted", 1}}) == 1;
}

bool EVDB::isFriend(int32_t idx) {
  if (!isOpen()) return false;
  return exists(idx);
}

std::vector<int32_t> EVDB::friendsAmong(std::span<const int32_t> idxs) {
  // Each batch fills exactly kFriendsAmongBatch places, so the statement text can be built once.
  // Twenty numbers make two batches, 16 and 4, the second padded with 12 copies of its first
  // number. A value repeated inside IN yields no additional rows.
  if (!isOpen() || idxs.empty()) return {};
  // One statement text for every batch: the places past the numbers given repeat the first.
  static const std::string sql = [] {
    std::string marks;
    for (size_t i = 0; i < kFriendsAmongBatch; ++i) marks += i ? ",?" : "?";
    return "SELECT " + cls().keyColumn() + " FROM " + cls().tableName() + " WHERE " + cls().keyColumn() + " IN (" +
           marks + ")";
  }();
  std::vector<int32_t> found;
  std::vector<DbValue> params;
  for (size_t at = 0; at < idxs.size(); at += kFriendsAmongBatch) {
    const auto batch = idxs.subspan(at, std::min(kFriendsAmongBatch, idxs.size() - at));
    params.assign(batch.begin(), batch.end());
    params.resize(kFriendsAmongBatch, DbValue(batch.front()));
    if (!RecordStore::query(cls(), sql, params,
                            [&](const DbCursor& c) { found.push_back(static_cast<int32_t>(c.integer(0))); })) {
      // One failed batch discards what earlier batches found: the caller gets an empty list, not a
      // partial one that would pass for a full answer.
      return {};
    }
  }
  // Back in the order asked.
  std::vector<int32_t> out;
  // The statement has no ORDER BY, so its rows can come in any order. This pass restores the
  // caller's order and drops repeats: asking for 5, 3, 5 with both rows present gives 5, 3.
  for (int32_t idx : idxs) {
    if (std::find(found.begin(), found.end(), idx) != found.end() && std::find(out.begin(), out.end(), idx) == out.end())
      out.push_back(idx);
  }
  return out;
}

std::optional<ZunaUserRecord> EVDB::getUserByIdx(int32_t idx) {
  if (!isOpen()) return std::nullopt;
  auto rows = RecordStore::getRecords<ZunaUserRecord>(cls(), RecordQuery::where({{"idx", idx}}));
  // Anything but a single match counts as no user, in line with exists().
  if (rows.size() != 1) return std::nullopt;
  return std::move(rows.front());
}

std::vector<ZunaUserRecord> EVDB::fetchBlocked() {
  if (!isOpen()) return {};
  return RecordStore::getRecords<ZunaUserRecord>(cls(), RecordQuery::where({{"blocked", 1}}).orderedBy("time", false));
}
