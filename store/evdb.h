// EVDB: the friends store, table_zunauserrecord in "EVDB_1.0".
#pragma once

#include "store/record.h"

#include "store/value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Used only on the store queue, inside one open-operation-close cycle. Every operation first
// checks that "EVDB_1.0" is the open store file; when it is not, it writes nothing and returns
// NO, 0 or no row. "Exists" means exactly one row has the user number.
class EVDB : public RecordStoreFile<EVDB> {
 public:
  static constexpr const char* kFileName = "EVDB_1.0";
  // Conversation number of a group: group id + this.
  static constexpr int64_t kGroupBase = 100000000;

  // The built-in contacts 2 "support"/"Support" and 4 "news_service"/"Hot News".
  void addSupport();
  bool insertAddressNickname(int32_t idx, const std::string& address, const std::string& nickname);
  bool insertPossibleAddressNicknameJoint(int32_t idx, const std::string& address,
                                          const std::string& nickname, int32_t joint);
  // Row groupId + 100000000 with address "[<GROUP>]<that number>". NO when the number would
  // not fit a 32-bit conversation number.
  bool insertGroupNickname(int32_t groupId, const std::string& name);
  bool checkGroup(int32_t groupId);
  void deleteGroup(int32_t groupId);
  void updateGroupNicknameWithVal(int32_t groupId, const std::string& name);
  void updateNicknameWithVal(int32_t idx, const std::string& nickname);
  void updateAddressWithVal(int32_t idx, const std::string& address);
  bool updateMoodWithMood(int32_t idx, const std::string& mood);
  void updateProfileWithVal(int32_t idx, int32_t version);
  int32_t profile(int32_t idx);
  void updateSecurityWithVal(int32_t idx, int32_t flag);
  void block(int32_t idx);
  bool isBlocked(int32_t idx);
  bool isDeleted(int32_t idx);
  bool isFriend(int32_t idx);
  // Those of |idxs| that have a row (isFriend for each), in the order of |idxs|: one statement
  // for each kFriendsAmongBatch numbers (a phone screen of rows).
  static constexpr size_t kFriendsAmongBatch = 16;
  std::vector<int32_t> friendsAmong(std::span<const int32_t> idxs);
  std::optional<ZunaUserRecord> getUserByIdx(int32_t idx);
  std::vector<ZunaUserRecord> fetchBlocked();

  // groupId + 100000000 when it fits a 32-bit number.
  static std::optional<int32_t> groupConversation(int32_t groupId);

 private:
  bool exists(int32_t idx);
  bool upsertPerson(int32_t idx, const std::string& address, const std::string& nickname,
                    int32_t possible, int32_t joint);
};
