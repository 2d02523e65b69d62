// DQService: the user list reload from the friends table, the address-book names, server user
// lists into the table, the nickname refresh and the conversation moved to the front.
#include <algorithm>
#include <unordered_map>

#include "http/app_settings.h"
#include "http/reply_readers.h"
#include "platform/config.h"
#include "platform/log.h"
#include "service/address_book.h"
#include "service/dq_service.h"
#include "service/dq_service_internal.h"
#include "service/user_lists.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "utils/string_util.h"

using dqservice_internal::copyOfUsers;
using dqservice_internal::UsersLocked;

namespace {

// The user list in memory is kept in step with the friends table, with the table written first and
// the list changed under UsersLocked afterwards. A reload merges table rows into the list, then
// starts the unread counts and an address-book pass that extends nicknames in memory only. Server
// user lists go into the table alone, while a nickname reply updates both and then schedules a
// reload. Tasks posted to the main loop test the alive flag before they touch the service.
constexpr const char* kTag = "DQService";
// A reload takes in this many rows at most (its counter stops above 499).
constexpr size_t kMaxReloadedUsers = 501;

// One valid friends-table row as the reload takes it in.
struct UserRow {
  int32_t idx = 0;
  std::string address, nickname, mood;
  int32_t joint = 0, type = 0, groupId = 0, r1 = 0;
  std::string sortKey;
};

// idx and the SIP server are left alone, as they are set once when the user is created. Setting
// the nickname wipes a name added from the address book, which is why each reload starts that pass
// again. Call it with the user lock held.
void fill(ZunaUser& u, const UserRow& r) {
  u.setAddress(r.address);
  u.setNickname(r.nickname);
  u.setMood(r.mood);
  u.setJoint(r.joint);
  u.setType(r.type);
  u.setGroupId(r.groupId);
  u.setR1(r.r1);
}

int32_t myIndexSetting() {
  return static_cast<int32_t>(Preference::readInt("myIDX"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reload

void DQService::reloadZunaUsers() {
  ZLOGI(kTag) << "reload Zuna User reset";
  auto& db = DBManager::sharedService();
  // SortType 0 sorts by nickname here; other values keep the order in which evdbm_fetchAllByTime
  // returns the rows.
  const bool byName = Preference::readInt("SortType") == 0;
  const auto rows = byName ? db.evdbm_fetchFriend() : db.evdbm_fetchAllByTime();
  if (rows.empty()) ZLOGW(kTag) << "**** ERROR ***** Failed to fetchDB for ZunaUsers ?";
  const int32_t me = myIndexSetting();

  // Rows are read, and damaged ones deleted, outside the user lock (the store comes first).
  std::vector<UserRow> valid;
  valid.reserve(rows.size());
  for (const auto& row : rows) {
    UserRow r;
    r.idx = static_cast<int32_t>(row.idx.value_or(0));
    const auto& address = row.address;
    const auto& nickname = row.nickname;
    // A missing idx has become 0 above, so it counts as damaged too. An address or nickname that
    // is present but empty passes. Damaged rows lose their messages as well as the user row.
    if (r.idx == 0 || !address || !nickname) {
      ZLOGW(kTag) << "WARNING had to remove " << r.idx << " user";
      db.msgDB_deleteAll(r.idx);
      db.evdbm_deleteUser(r.idx);
      continue;
    }
    // The own row is only left out of the list; it stays in the table.
    if (r.idx == me) continue;
    r.address = *address;
    r.nickname = *nickname;
    r.mood = row.mood.value_or("");
    r.joint = static_cast<int32_t>(row.joint.value_or(0));
    r.type = static_cast<int32_t>(row.possible.value_or(0));
    r.groupId = static_cast<int32_t>(row.groupid.value_or(0));
    r.r1 = static_cast<int32_t>(row.r1.value_or(0));
    // Computed once for each row, so the sort need not derive keys in every comparison.
    if (byName) r.sortKey = nicknameSortKey(r.nickname);
    valid.push_back(std::move(r));
  }
  if (byName) {
    // Rows with equal keys keep their fetched order. Sorting comes before the cut, so the rows
    // that remain are the first ones by name.
    std::stable_sort(valid.begin(), valid.end(),
                     [](const UserRow& a, const UserRow& b) { return a.sortKey < b.sortKey; });
  }
  // The walk takes in at most 501 rows; the others are not read into the list.
  if (valid.size() > kMaxReloadedUsers) valid.resize(kMaxReloadedUsers);

  // One pass under the lock: update, append. A user whose row has gone stays listed until
  // something removes him.
  {
    UsersLocked locked;
    ZunaUserList& list = AllUsers::getList();
    std::unordered_map<int32_t, std::shared_ptr<ZunaUser>> byIdx;
    byIdx.reserve(list.size());
    // An index by idx spares a walk through the list for each row. If the list holds an idx twice,
    // emplace keeps the first.
    for (const auto& u : list) byIdx.emplace(u->idx(), u);
    for (const auto& r : valid) {
      // Listed users are updated in place: they keep their position, and other holders of the
      // shared object see the new values. With 5, 9 listed and rows 9, 3, 5, the list becomes 5,
      // 9, 3, so the row order decides only how new users are appended.
      if (auto it = byIdx.find(r.idx); it != byIdx.end()) {
        fill(*it->second, r);
        continue;
      }
      auto u = std::make_shared<ZunaUser>();
      u->setIdx(r.idx);
      fill(*u, r);
      u->setSipServer("");
      list.push_back(u);
      byIdx.emplace(r.idx, std::move(u));
    }
  }
  // Set once the list is filled, and also when the table gave no rows.
  usersLoaded_ = true;

  ZLOGI(kTag) << "reloadZunaUsers.....";
  spawnTask("getUnreadCounts", [this](std::stop_token) { getUnreadCounts(); });
  platform::RunLoop::main().post([alive = alive_, this] {
    if (*alive) reloadData();
  });
  spawnTask("getContactNameFromAddressBookThread",
            [this](std::stop_token) { getContactNameFromAddressBookThread(); });
}

// ---------------------------------------------------------------------------------------------
// Address-book names

void DQService::getContactNameFromAddressBookThread() {
  // The demo account is left without contact names. exchange returns the earlier value, so a call
  // made while a pass is running returns at once.
  auto username = Preference::readString("myUsername");
  if (username && *username == platform::Config::current()->demoAccountName()) return;
  if (doingAddressbook_.exchange(true)) return;
  // The walk uses a copy of the list, so the contact lookup runs without the user lock, which is
  // taken only to change one nickname.
  for (const auto& u : copyOfUsers()) {
    const std::string address = u->address();
    if (address.empty() || address[0] != '+' || u->type() != 0) continue;
    auto name = AddressBook::getContactName(address);
    if (!name || name->empty()) continue;
    UsersLocked locked;
    // Read under the lock, after the lookup, so a nickname changed meanwhile is the one extended.
    // "Bob" with the contact "Robert" becomes "Bob (Robert)"; a second pass finds that ending and
    // adds nothing, and a contact named "Bob" adds nothing either.
    const std::string nickname = u->nickname();
    const std::string suffix = " (" + *name + ")";
    // A second pass before the next reload must not add the name twice.
    const bool extended =
        nickname.size() >= suffix.size() &&
        nickname.compare(nickname.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (*name != nickname && !extended) u->setNickname(nickname + suffix);
  }
  AddressBook::resetList();
  platform::RunLoop::main().post([alive = alive_, this] {
    if (*alive) reloadData();
  });
  doingAddressbook_ = false;
}

// ---------------------------------------------------------------------------------------------
// Server user lists into the friends table

void DQService::parseXMLnStoreDBTypeAndMode(const std::string& data, int type, int mode) {
  // Stays empty for a reply that is too large or cannot be parsed. The loop below then has nothing
  // to store, but in mode 1 FirstTimeRegistered is still cleared.
  std::optional<std::vector<DQXMLUser>> users;
  if (data.size() <= user_lists::kMaxReplyBytes) {
    DQXMLAgent agent(appReplySettings());
    agent.initXMLParser(data);
    agent.setDelegate(this);
    users = agent.parse();
  }
  if (!users) ZLOGW(kTag) << "user list not readable (" << data.size() << " bytes); nothing stored";
  auto& db = DBManager::sharedService();
  const int32_t me = myIndexSetting();
  // Read once before the loop, so the whole list is treated alike, and cleared only after it.
  const bool tellJoins = mode == 1 && Preference::readBool("FirstTimeRegistered");
  for (const auto& u : users.value_or(std::vector<DQXMLUser>{})) {
    if (u.idx == me || db.evdbm_isDeleted(u.idx) || db.evdbm_isBlocked(u.idx)) continue;
    // A nonzero type stores the user directly. Type 0 stores him as a possible friend, unless the
    // list already has him with type 0. That test has its own block so that the user lock is
    // released before the table is written.
    if (type != 0) {
      db.evdbm_insertAddressNickname(u.idx, u.address, u.nickname);
    } else {
      bool friendListed;
      {
        UsersLocked locked;
        auto listed = AllUsers::getUser(u.idx);
        friendListed = listed && listed->type() == 0;
      }
      if (friendListed) continue;
      db.evdbm_insertPossibleAddressNicknameJoint(u.idx, u.address, u.nickname, u.joint);
    }
    // Reached only by users that were stored; those skipped above get no join message.
    if (tellJoins) {
      const int32_t idx = u.idx;
      spawnTask("sendNewUserJoins", [this, idx](std::stop_token) { sendNewUserJoins(idx); });
    }
  }
  if (mode == 1) Preference::writeBoolWithVal("FirstTimeRegistered", false);
}

// A missing account name or nickname becomes an empty text, so both separators are still there and
// the fields keep their places.
void DQService::sendNewUserJoins(int32_t idx) {
  // Account name and nickname are free texts inside a message: the message language's
  // separators are taken out so they cannot split it.
  const std::string text = "[<NEWUSERJOINS>]" + StringUtil::DecToHex(myIndexSetting()) + "<Z>" +
                           pasteSafe(Preference::readString("myUsername").value_or("")) + "<Z>" +
                           pasteSafe(Preference::readString("myNickname").value_or(""));
  auto& h = hooks();
  if (h.sendMessage200) h.sendMessage200(idx, text);
}

// ---------------------------------------------------------------------------------------------
// Nicknames

void DQService::updateAllUserNicknameThread(const std::string& reply,
                                            std::vector<int32_t> queried) {
  // Lines are matched to the queried users by position, up to the shorter count: three users and
  // two lines rename the first two. An unreadable reply renames nobody, but the query list is
  // still emptied and the reload still posted.
  auto lines = user_lists::nicknameLines(reply);
  if (lines) {
    const size_t n = std::min(lines->size(), queried.size());
    auto& db = DBManager::sharedService();
    for (size_t i = 0; i < n; ++i) db.evdbm_updateNicknameWithVal(queried[i], (*lines)[i]);
    UsersLocked locked;
    for (size_t i = 0; i < n; ++i) {
      if (auto u = AllUsers::getUser(queried[i])) u->setNickname((*lines)[i]);
    }
  }
  {
    std::lock_guard lock(listsMu_);
    queryIdxList_.clear();
  }
  platform::RunLoop::main().post([alive = alive_, this] {
    if (*alive) reloadZunaUsers();
  });
}

// ---------------------------------------------------------------------------------------------
// Conversation to the front

void DQService::dealWithDataMainThread(int32_t idx) {
  // The time is stored whatever the sorting, so a later reload by time can use it. The list itself
  // is reordered only for SortType 1, and the user lock is released before reloadData runs.
  DBManager::sharedService().evdbm_updateTime(idx);
  if (Preference::readInt("SortType") == 1) {
    {
      UsersLocked locked;
      AllUsers::moveToFront(idx);
    }
    reloadData();
  }
  if (uiDelegate_) {
    uiDelegate_->processHeadLine();
    uiDelegate_->reloadRecents();
  }
}

void DQService::popupWalkieTalkieView(int32_t idx) {
  if (uiDelegate_) uiDelegate_->popupWTView(idx);
}

// Returns a copy made under listsMu_, so the caller can use it while the list changes.
std::vector<int32_t> DQService::idxsList() const {
  std::lock_guard lock(listsMu_);
  return idxsList_;
}

std::vector<int32_t> DQService::QueryIdxList() const {
  std::lock_guard lock(listsMu_);
  return queryIdxList_;
}
