// DQService's HTTP API calls about friends, groups, moods, nicknames and photo versions, and the
// hooks of the Facebook friend search.
#include <charconv>
#include <filesystem>

#include "photos/image_util.h"
#include "platform/log.h"
#include "platform/notification_center.h"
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

// Each request here is a form built from settings and a snapshot of the user list, and its reply
// is written into the database, the list or both. Mood, nickname and photo replies carry no user
// numbers, so every such request keeps the numbers it sent and pairs them with the reply by
// position. The buddy, possible-friend and Facebook loads all end in downloadUserPhotos, which
// asks for versions and starts one task per outdated or missing photo. The user list is touched
// under its own lock, while listsMu_ guards the saved request lists.
constexpr const char* kTag = "DQService";
// Not owned here. It is null until setFacebookAgent is called, and callers load it once into a
// local so that the null test and the use see the same pointer.
std::atomic<DQFacebookAgentLink*> g_facebookAgent{nullptr};

std::optional<std::string> setting(const char* key) {
  return Preference::readString(key);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Buddy list and groups

void DQService::loadUsersFromServer() {
  // A number of 50 or below, such as the 0 of an unfilled field, ends the call before the flag is
  // raised or anything is sent.
  if (refreshMyIDX() <= 50) return;
  // Raised before the request and lowered first thing in the reply handler, so it stays true while
  // the load is pending.
  Preference::writeBoolWithVal("loadUsersFromServer", true);
  ZLOGI(kTag) << "loadUsersFromServer";
  post(apiUrl("igetbuddylist.php"), "igetbuddylist.php",
       buildForm({{std::to_string(myIDX_.load()), "idx"}}), [this](const std::string& reply) {
         Preference::writeBoolWithVal("loadUsersFromServer", false);
         // Order matters: the reply is stored, then the list is reloaded, and only then are photos
         // requested, because downloadUserPhotos takes its numbers from that list.
         parseXMLnStoreDBTypeAndMode(reply, 1, 0);
         ZLOGI(kTag) << "buddy friends loaded";
         reloadZunaUsers();
         ++firstEntering_;
         downloadUserPhotos();
       });
}

void DQService::loadGroupsFromServer() {
  if (refreshMyIDX() <= 50) return;
  ZLOGI(kTag) << "loadGroupsFromServer";
  post(apiUrl("get_group_list_zuna.php"), "get_group_list_zuna.php",
       buildForm({{std::to_string(myIDX_.load()), "id"}}), [](const std::string& reply) {
         auto groups = user_lists::groupList(reply);
         if (!groups) {
           ZLOGW(kTag) << "group list not readable";
           return;
         }
         for (const auto& g : *groups)
           DBManager::sharedService().evdbm_insertGroupNickname(g.id, g.name);
       });
}

// Accepts the text only if all of it is a positive 32-bit number. "12a" stops before the end, "0"
// and "-3" fail the range test, and an overflowing number sets ec.
void DQService::getGroupFromServer(const std::string& groupId) {
  int32_t id = 0;
  const char* end = groupId.data() + groupId.size();
  auto [p, ec] = std::from_chars(groupId.data(), end, id);
  if (groupId.empty() || ec != std::errc() || p != end || id <= 0) {
    ZLOGW(kTag) << "getGroupFromServer: not a group id (" << groupId.size() << " bytes)";
    return;
  }
  getGroupFromServer(id);
}

void DQService::getGroupFromServer(int32_t groupId) {
  ZLOGI(kTag) << "getGroupFromServer " << groupId;
  // A later call overwrites this field while an earlier request may still be pending, so the
  // handler uses its captured groupId instead.
  unknownGroupIDX_ = groupId;
  post(apiUrl("query_group.php"), "query_group.php", buildForm({{std::to_string(groupId), "id"}}),
       [this, groupId](const std::string& reply) {
         // The reply belongs to the group of its own request.
         auto group =
             user_lists::groupReply(reply, static_cast<int32_t>(Preference::readInt("myIDX")));
         if (!group) return;
         std::string members;
         // This joined text is for the log only; the rows are written one by one below.
         for (auto m : group->members) members += std::to_string(m) + ",";
         ZLOGI(kTag) << "members in group " << members;
         auto& db = DBManager::sharedService();
         for (auto m : group->members) {
           ZLOGI(kTag) << "Add person to group " << m;
           db.groupDB_insertIdxWithName(groupId, m, group->name);
         }
         // The photos download on a worker; the list work comes back to the main loop.
         spawnTask("groupPhotos", [this, groupId, name = group->name](std::stop_token) {
           DQImageUtil::groupPhotoGET(groupId);
           DQImageUtil::groupBigPhotoGET(groupId);
           onMain([this, groupId, name] {
             DBManager::sharedService().evdbm_insertGroupNickname(groupId, name);
             reloadZunaUsers();
             {
               // The inner scope releases the user-list lock before UpdateGroup is posted, so the
               // lock is not held during the notification.
               UsersLocked locked;
               // A group stands in the user list under its id plus kGroupBase, so the plain id
               // would not find it.
               AllUsers::moveToFront(static_cast<int32_t>(groupId + user_lists::kGroupBase));
             }
             platform::NotificationCenter::defaultCenter().post("UpdateGroup");
           });
         });
       });
}

// ---------------------------------------------------------------------------------------------
// Moods and nicknames

void DQService::loadUserMoodFromServer() {
  ZLOGI(kTag) << "loadUserMoodFromServer";
  auto list = user_lists::everyEntryList(copyOfUsers());
  {
    std::lock_guard lock(listsMu_);
    // Holds the numbers of the latest request only. The handler works from its own copy, sent, so
    // overlapping requests cannot mix up their lines.
    idxsList_ = list.idxs;
  }
  post(apiUrl("getusermood_ios.php"), "getusermood_ios.php", buildForm({{list.text, "idx"}}),
       [this, sent = list.idxs](const std::string& reply) {
         auto lines = user_lists::moodLines(reply);
         if (!lines) return;
         ZLOGI(kTag) << "getusermood_ios.php";
         // Line i belongs to the i-th number of this request.
         std::vector<std::pair<int32_t, std::string>> moods;
         {
           UsersLocked locked;
           // Stops at the shorter side: three lines for five numbers leave the last two users
           // unchanged.
           for (size_t i = 0; i < lines->size() && i < sent.size(); ++i) {
             // An empty line keeps the mood the user already has.
             if ((*lines)[i].empty()) continue;
             // The user may have left the list since the request was sent.
             auto user = AllUsers::getUser(sent[i]);
             if (!user) continue;
             std::string mood = StringUtil::urldecode((*lines)[i]);
             user->setMood(mood);
             moods.emplace_back(sent[i], std::move(mood));
           }
         }
         // The moods were collected above so that these database writes run after the list lock is
         // released.
         for (const auto& [idx, mood] : moods)
           DBManager::sharedService().evdbm_updateMoodWithMood(idx, mood);
         reloadData();
       });
}

void DQService::getAllUserNicknames() {
  ZLOGI(kTag) << "getAllUserNicknames";
  auto list = user_lists::nicknameList(copyOfUsers());
  {
    std::lock_guard lock(listsMu_);
    queryIdxList_ = list.idxs;
  }
  post(apiUrl("getusernickname_ios.php"), "getusernickname_ios.php",
       buildForm({{list.text, "idx"}}), [this, sent = list.idxs](const std::string& reply) {
         ZLOGI(kTag) << "getusernickname_ios.php";
         // A reply shorter than four bytes simply compares unequal. Oversized replies are refused
         // even when they begin with "Done".
         if (reply.compare(0, 4, "Done") == 0 && reply.size() <= user_lists::kMaxReplyBytes) {
           // The task outlives this handler, so it takes its own copies of the reply and the
           // numbers.
           spawnTask("updateAllUserNicknameThread", [this, reply, sent](std::stop_token) {
             updateAllUserNicknameThread(reply, sent);
           });
         } else {
           std::lock_guard lock(listsMu_);
           queryIdxList_.clear();
         }
       });
}

// ---------------------------------------------------------------------------------------------
// Possible friends, the friend-list upload and photo versions

void DQService::loadPossibleFriendsFromServer() {
  ZLOGI(kTag) << "loadPossibleFriendsFromServer";
  // The field is read as it is; only a field not yet filled (0) is read from the setting.
  if (myIDX_.load() == 0) refreshMyIDX();
  int32_t trueFriends;
  {
    // Locked just for the count; the form is built and sent without the lock.
    UsersLocked locked;
    trueFriends = AllUsers::numOfTrueFriends();
  }
  // The relationship value uses integer division: 0 to 5 true friends give 2, and 20 give 20 / 6 +
  // 2 = 5.
  auto form = buildForm({{std::to_string(myIDX_.load()), "idx"},
                         {std::to_string(trueFriends / 6 + 2), "relationship"},
                         {setting("latitude"), "lat"},
                         {setting("longitude"), "lon"}});
  post(apiUrl("possiblefriends_ios.php"), "possiblefriends_ios.php", form,
       [this](const std::string& reply) {
         parseXMLnStoreDBTypeAndMode(reply, 0, 0);
         ZLOGI(kTag) << "possible friends loaded";
         reloadZunaUsers();
         // Runs in a later turn of the main loop, so the captured flag is tested before the
         // service is used.
         platform::RunLoop::main().post([alive = alive_, this] {
           if (*alive) downloadUserPhotos();
         });
       });
}

void DQService::uploadAllBuddyList() {
  ZLOGI(kTag) << "uploadAllBuddyList";
  if (myIDX_.load() == 0) refreshMyIDX();
  auto list = user_lists::friendUploadList(copyOfUsers());
  // The form carries the password and so goes through secretApiUrl, as the Facebook search does.
  // No handler is passed, so the reply is not looked at.
  post(secretApiUrl("addbuddy_zuna.php"), "addbuddy_zuna.php",
       buildForm({{std::to_string(myIDX_.load()), "id"}, {list.text, "idxs"}, {setting("myPassword"), "password"}}),
       nullptr);
}

void DQService::downloadUserPhotos() {
  ZLOGI(kTag) << "downloadUserPhotos";
  auto list = user_lists::everyEntryList(copyOfUsers());
  post(apiUrl("queryphotoAll.php"), "queryphotoAll.php", buildForm({{list.text, "idx"}}),
       [this, sent = list.idxs](const std::string& reply) { startPhotoDownloads(sent, reply); });
}

// Decides which photos to fetch, records their versions, then sets the download target and starts
// the tasks. An unreadable reply changes nothing.
void DQService::startPhotoDownloads(const std::vector<int32_t>& sent, const std::string& reply) {
  ZLOGI(kTag) << "queryphotoall.php";
  auto versions = user_lists::photoVersions(reply);
  if (!versions) return;
  // Token i belongs to the i-th number of the list this request sent, whatever the list looks
  // like now.
  auto& db = DBManager::sharedService();
  std::vector<int32_t> fetch;
  for (size_t i = 0; i < versions->size() && i < sent.size(); ++i) {
    const int32_t idx = sent[i];
    const int64_t version = (*versions)[i];
    const bool missing = !std::filesystem::exists(DQImageUtil::photoFile(idx));
    // With version 3 stored, a reply of 5 triggers a fetch and a reply of 3 does not. A missing
    // file is fetched whatever the version, even 0.
    if ((version > 0 && db.evdbm_profile(idx) < version) || missing) {
      // The version is capped because the profile value is 32 bits wide while the reply's is 64.
      db.evdbm_updateProfileWithVal(idx,
                                    static_cast<int32_t>(std::min<int64_t>(version, INT32_MAX)));
      fetch.push_back(idx);
    }
  }
  // The target is set before any download can finish and compare against it.
  resetFinishedPhotoDownloads();
  numToReach_ = static_cast<int32_t>(fetch.size());
  for (int32_t idx : fetch) {
    spawnTask("downloadPhotoThread", [this, idx](std::stop_token) { downloadPhotoThread(idx); });
  }
  ZLOGI(kTag) << "numToReach: " << numToReach_.load();
  // With nothing to fetch, no download task will run to report completion, so the flag is set
  // here.
  if (numToReach_ == 0) Preference::writeBoolWithVal("photoDownloaded", true);
}

// ---------------------------------------------------------------------------------------------
// Facebook

void DQService::setFacebookAgent(DQFacebookAgentLink* agent) {
  // Passing null switches the friend search off: later queries log and return.
  g_facebookAgent = agent;
}

void DQService::facebookRequestGetFriendsIDs(const std::string& fblist) {
  auto form = buildForm(
      {{setting("myUsername"), "id"}, {setting("myPassword"), "password"}, {fblist, "fblist"}});
  post(secretApiUrl("isearchfb.php"), "isearchfb.php", form, [this](const std::string& reply) {
    ZLOGI(kTag) << "Facebook friends loaded";
    parseXMLnStoreDBTypeAndMode(reply, 1, 1);
    Preference::writeBoolWithVal("FacebookFriendLoaded", true);
    // Queued, not called, because the list is cleared and reloaded below. If this handler runs on
    // the main loop, the photo request starts after that.
    platform::RunLoop::main().post([alive = alive_, this] {
      if (*alive) downloadUserPhotos();
    });
    {
      // The lock covers only the clearing and is released before reloadZunaUsers.
      UsersLocked locked;
      AllUsers::getList().clear();
    }
    reloadZunaUsers();
  });
}

void DQService::queryFacebookFriends() {
  auto* agent = g_facebookAgent.load();
  if (!agent) {
    ZLOGI(kTag) << "queryFacebookFriends: no Facebook agent";
    return;
  }
  // The delegate is set before reading starts, so the agent already knows whom to answer.
  agent->setRegisterDelegate(this);
  agent->readFriendList();
}

void DQService::loginAndQueryFacebookFriends() {
  auto* agent = g_facebookAgent.load();
  if (!agent) {
    ZLOGI(kTag) << "loginAndQueryFacebookFriends: no Facebook agent";
    return;
  }
  // Only the login starts here; the friend list is read later, in facebookRequestFinished.
  agent->loginFB(this, 0);
  agent->setRegisterDelegate(this);
}

void DQService::facebookRequestFinished() {
  ZLOGI(kTag) << "facebookRequestFinished";
  // Loaded again because the agent may have been replaced or removed since the login began.
  if (auto* agent = g_facebookAgent.load()) agent->readFriendList();
}
