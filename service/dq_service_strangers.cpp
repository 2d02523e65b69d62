// DQService: user look-ups, strangers and friend requests, the possible-friend alerts and the
// buddy-list requests.
#include <algorithm>
#include <numbers>

#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "service/stranger_card.h"
#include "service/dq_service.h"
#include "service/dq_service_internal.h"
#include "service/sound_manager.h"
#include "service/user_lists.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "ui/split_view_controller.h"
#include "ui/window.h"
#include "utils/string_util.h"

using dqservice_internal::UsersLocked;

namespace {

// Presents users who are not yet friends and turns an accepted one into a friend. A request enters
// the user in strangersInHand_, which keeps him from being presented twice; a listed user is shown
// at once, an unlisted one is looked up on the server and applyStrangerReply decides what becomes
// of him. The card's click returns to onStrangerAlertClickWithUserWithFunc, which on acceptance
// stores the friend, sends a greeting and tells the server, and then releases the entry. The user
// list is guarded by UsersLocked, strangersInHand_ by listsMu_.
constexpr const char* kTag = "DQService";

std::optional<std::string> setting(const char* key) {
  return Preference::readString(key);
}

std::string describe(const ZunaUser& u) {
  return "<ZunaUser idx=" + std::to_string(u.idx()) + " nickname=" + u.nickname() + ">";
}

// Without an applicationActive hook the app counts as active, so sounds may play and no local
// notification is raised.
bool appInactive() {
  auto& h = DQService::hooks();
  return h.applicationActive ? !h.applicationActive() : false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Friend requests and the stranger intake. Each change of the pending list and of
// strangersInHand runs as one step on the main loop.

void DQService::handleNewFriendRequest(int32_t idx) {
  onMain([this, idx] {
    // The stored index is used while myIDX_ is still 0, so one's own index is recognised then too.
    const int32_t me =
        myIDX_.load() != 0 ? myIDX_.load() : static_cast<int32_t>(Preference::readInt("myIDX"));
    if (idx == me) return;
    nlohmann::json pending =
        Preference::readArray("PendingFriendArray").value_or(nlohmann::json::array());
    // The type test comes first because get would throw on an entry such as a string.
    const bool known = std::any_of(pending.begin(), pending.end(), [idx](const nlohmann::json& v) {
      return v.is_number_integer() && v.get<int64_t>() == idx;
    });
    if (!known) {
      pending.push_back(idx);
      Preference::writeArrayWithVal("PendingFriendArray", pending);
    }
    ZLOGI(kTag) << "handleNewFriendRequest\n" << pending.dump();
    // Runs for a request already recorded as well: strangersInHand_, not the stored array, decides
    // whether the user is presented.
    handleStrangerOnMain(idx);
  });
}

// Rebuilds the array without idx, so duplicates of it go together and entries of other types are
// kept. strangersInHand_ is not touched.
void DQService::removeFriendRequest(int32_t idx) {
  onMain([idx] {
    nlohmann::json pending =
        Preference::readArray("PendingFriendArray").value_or(nlohmann::json::array());
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& v : pending) {
      if (!(v.is_number_integer() && v.get<int64_t>() == idx)) kept.push_back(v);
    }
    Preference::writeArrayWithVal("PendingFriendArray", kept);
  });
}

void DQService::handleStranger(int32_t idx) {
  onMain([this, idx] { handleStrangerOnMain(idx); });
}

void DQService::handleStrangerOnMain(int32_t idx) {
  {
    std::lock_guard lock(listsMu_);
    // The entry is made before the look-up, so a second request that comes while the reply is on
    // its way ends here.
    if (std::find(strangersInHand_.begin(), strangersInHand_.end(), idx) != strangersInHand_.end())
      return;
    strangersInHand_.push_back(idx);
  }
  std::shared_ptr<ZunaUser> user;
  {
    UsersLocked locked;
    user = AllUsers::getUser(idx);
  }
  // An unlisted user has no nickname or address here yet; both come with the server's reply, and
  // applyStrangerReply shows the card.
  if (!user) {
    newUserJoins_ = false;
    queryStrangerFrom(idx, false);
    return;
  }
  // No sound is played while the app is inactive; the notification that showAlert raises then
  // names a sound of its own.
  if (!appInactive() && Preference::readBool("EnableRinging")) {
    SoundManager::openSpeaker();
    SoundManager::playRecvMsg();
  }
  ZLOGI(kTag) << "handle stranger 2 user " << describe(*user);
  showStrangerPhotoAlertViewWithType(user, 2);
  // A listed friend keeps his friend row: a possible-friend row would hide him at the next
  // reload.
  if (user->type() != 0) {
    DBManager::sharedService().evdbm_insertPossibleAddressNicknameJoint(
        idx, user->address(), user->nickname(), user->joint());
  }
}

// Frees the index so that a later request can present the user again. An index that is not in the
// list changes nothing.
void DQService::removeFromStrangersInHand(int32_t idx) {
  onMain([this, idx] {
    std::lock_guard lock(listsMu_);
    std::erase(strangersInHand_, idx);
  });
}

// Returns a copy made under the lock, so the caller can walk it while the list changes.
std::vector<int32_t> DQService::strangersInHand() const {
  std::lock_guard lock(listsMu_);
  return strangersInHand_;
}

// The origin is passed as an argument besides being kept in the flag, so a stranger request that
// resets the flag does not change how this look-up ends.
void DQService::newUserJoins(int32_t idx) {
  onMain([this, idx] {
    newUserJoins_ = true;
    queryStrangerFrom(idx, true);
  });
}

// ---------------------------------------------------------------------------------------------
// Look-ups

void DQService::queryStranger(int32_t idx) {
  queryStrangerFrom(idx, newUserJoins_.load());
}

void DQService::queryStrangerFrom(int32_t idx, bool fromNewUserNotice) {
  // Set even for one's own index, for which no look-up follows.
  unknownIDX_ = idx;
  if (idx == static_cast<int32_t>(Preference::readInt("myIDX"))) return;
  ZLOGI(kTag) << "querystranger " << idx;
  // The photos load on a worker, so the request below does not wait for them.
  spawnTask("strangerPhotos", [idx](std::stop_token) {
    DQImageUtil::photoGET(idx);
    DQImageUtil::bigPhotoGET(idx);
  });
  auto form = buildForm({{std::to_string(idx), "idx"},
                         {setting("myUsername"), "id"},
                         {setting("myPassword"), "password"}});
  // The reply is applied to this user and with this origin, however look-ups overlap.
  post(secretApiUrl("getuserinfo.php"), "getuserinfo.php", form,
       [this, idx, fromNewUserNotice](const std::string& reply) {
         applyStrangerReply(idx, fromNewUserNotice, reply);
       });
}

// Ends a look-up in one of three ways: a user from a new-user notice is stored and moved to the
// front without a card; a present friend gets his address updated and a card of kind 3; anybody
// else becomes a possible friend with a card of kind 2. An unreadable reply changes nothing.
void DQService::applyStrangerReply(int32_t idx, bool fromNewUserNotice, const std::string& reply) {
  auto info = user_lists::strangerReply(reply);
  if (!info) return;
  auto& db = DBManager::sharedService();
  if (fromNewUserNotice) {
    db.evdbm_insertAddressNickname(idx, info->address, info->nickname);
    // Reloaded before moveToFront, so that the list can already contain the row just written.
    reloadZunaUsers();
    UsersLocked locked;
    AllUsers::moveToFront(idx);
    return;
  }
  auto stranger = std::make_shared<ZunaUser>();
  stranger->setIdx(idx);
  // A type other than 0 marks a user who is not a friend; handleStrangerOnMain goes by it when it
  // writes a possible-friend row.
  stranger->setType(1);
  stranger->setJoint(0);
  stranger->setAddress(info->address);
  stranger->setNickname(info->nickname);
  bool isFriend;
  {
    UsersLocked locked;
    isFriend = AllUsers::isFriend(idx);
  }
  if (isFriend) {
    ZLOGI(kTag) << "is already a friend, rebase " << idx;
    db.evdbm_updateAddressWithVal(idx, info->address);
    reloadData();
    showStrangerAlertViewWithType(stranger, 3);
    return;
  }
  if (Preference::readBool("EnableRinging")) {
    SoundManager::openSpeaker();
    SoundManager::playRecvMsg();
  }
  showStrangerPhotoAlertViewWithType(stranger, 2);
  db.evdbm_insertPossibleAddressNicknameJoint(idx, info->address, info->nickname, 0);
  platform::NotificationCenter::defaultCenter().post("friendRequestCount");
  bool added = false;
  {
    UsersLocked locked;
    // Test and insertion share one lock, so two replies for the same user cannot both add him.
    // reloadData runs after the lock is released.
    if (!AllUsers::getUser(idx)) {
      AllUsers::getList().push_back(stranger);
      added = true;
    }
  }
  if (added) {
    ZLOGI(kTag) << "Add user to list?";
    reloadData();
  }
}

// Looks up a group member without presenting him: the reply only writes his address and nickname,
// with no card, sound or list reload.
void DQService::queryStranger_group(int32_t idx) {
  unknownIDX_ = idx;
  if (idx == static_cast<int32_t>(Preference::readInt("myIDX"))) return;
  ZLOGI(kTag) << "querystranger_group " << idx;
  auto photos = [idx] {
    DQImageUtil::photoGET(idx);
    DQImageUtil::bigPhotoGET(idx);
  };
  // The parser calls from its own thread; the main loop never waits on a download.
  if (platform::RunLoop::main().isLoopThread()) {
    spawnTask("memberPhotos", [photos](std::stop_token) { photos(); });
  } else {
    photos();
  }
  auto form = buildForm({{std::to_string(idx), "idx"},
                         {setting("myUsername"), "id"},
                         {setting("myPassword"), "password"}});
  post(secretApiUrl("getuserinfo_group.php"), "getuserinfo_group.php", form,
       [idx](const std::string& reply) {
         auto info = user_lists::strangerReply(reply);
         if (!info) return;
         DBManager::sharedService().evdbm_insertAddressNickname(idx, info->address, info->nickname);
       });
}

// ---------------------------------------------------------------------------------------------
// Alerts

std::shared_ptr<ui::Window> DQService::window() {
  // Built on first use and then kept. overlayShown and the click handler test window_ itself, so
  // they do not create the overlay by asking about it.
  if (!window_) {
    window_ = std::make_shared<ui::Window>(ui::Screen::main().bounds());
    window_->setBackgroundColor(ui::Color::black(0.18));
    window_->setWindowLevel(ui::WindowLevelAlert);
    window_->setAccessibilityIdentifier("strangerOverlay");
  }
  return window_;
}

bool DQService::overlayShown() const {
  return window_ && !window_->isHidden();
}

void DQService::showStrangerAlertViewWithType(std::shared_ptr<ZunaUser> user, int kind) {
  showAlert(std::move(user), kind, false);
}

void DQService::showStrangerPhotoAlertViewWithType(std::shared_ptr<ZunaUser> user, int kind) {
  showAlert(std::move(user), kind, true);
}

void DQService::showAlert(std::shared_ptr<ZunaUser> user, int kind, bool photoForm) {
  if (!user) return;
  const ui::Rect screen = ui::Screen::main().bounds();
  const int w = static_cast<int>(screen.width()), h = static_cast<int>(screen.height());
  auto overlay = window();
  overlay->setWindowLevel(ui::WindowLevelAlert);
  ui::Rect frame;
  // Integer division places the card. A 1024 x 768 tablet gives x = (1024 - 700) / 2 = 162 and y =
  // (768 - 320) / 2 = 224. A 375 x 667 phone gives x = 85 / 2 = 42, with y = 427 / 2 = 213 for the
  // photo form and a fixed 140 for the other.
  if (platform::Device::isTablet()) {
    frame = ui::Rect((w - 700) / 2, (h - 320) / 2, 428, 320);
  } else if (photoForm) {
    frame = ui::Rect((w - 290) / 2, (h - 240) / 2, 290, 240);
  } else {
    frame = ui::Rect((w - 290) / 2, 140, 290, 240);
  }
  auto alert = DQStrangerCard::make(frame);
  // The tablet's card stands turned a quarter (its own entrance turns it on from there).
  if (platform::Device::isTablet()) alert->setTransform({1, std::numbers::pi / 2});
  // The card can outlive the service, so the shared flag is tested before this is used.
  alert->setDelegate(
      [this, alive = alive_](DQStrangerCard* a, std::shared_ptr<ZunaUser> u, int func) {
        if (*alive) onStrangerAlertClickWithUserWithFunc(a, std::move(u), func);
      });
  alert->setUserType(kind);
  alert->setUser(user);
  alert->show();
  // On a tablet the alert sits on the right-hand page of the split view; on a phone in the
  // overlay window.
  ui::View* host = overlay.get();
  if (platform::Device::isTablet()) {
    // When there is no key window, or its root is not a split view with a second page, host stays
    // the overlay window.
    if (auto* key = ui::Application::shared().keyWindow()) {
      if (auto split =
              std::dynamic_pointer_cast<ui::SplitViewController>(key->rootViewController());
          split && split->viewControllers().size() > 1) {
        host = split->viewControllers()[1]->view().get();
      }
    }
  }
  host->addSubview(alert);
  overlay->setHidden(false);
  // A card cannot be noticed while the app is inactive, so the photo form also raises the badge by
  // one and posts a notification carrying the user's index.
  if (photoForm && appInactive()) {
    auto& app = ui::Application::shared();
    app.setApplicationIconBadgeNumber(app.applicationIconBadgeNumber() + 1);
    std::string body = ui::localizedText("DoYouKnow");
    // The nickname takes the place of the two characters "%@"; a text without them is used as it
    // is.
    if (auto pos = body.find("%@"); pos != std::string::npos)
      body.replace(pos, 2, user->nickname());
    app.presentLocalNotificationNow({{"alertBody", body},
                                     {"alertAction", ui::localizedText("View")},
                                     {"soundName", "default"},
                                     {"userInfo", {{"idx", user->idx()}, {"type", "5"}}}});
  }
}

void DQService::onStrangerAlertClickWithUserWithFunc(DQStrangerCard*,
                                                     std::shared_ptr<ZunaUser> user, int func) {
  if (!user) return;
  // Only func 1 accepts the user. Storing him waits for a later turn of the main loop, while the
  // greeting and the buddy request start at once; the callbacks of addBuddy take the progress
  // display down.
  if (func == 1) {
    if (window_) window_->setHidden(true);
    ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(
        nullptr, false, "发送好友请求", "");
    platform::RunLoop::main().post([this, alive = alive_, user] {
      if (*alive) addAsFriendThread(user);
    });
    const int32_t idx = user->idx();
    sendGreeting(idx);
    addBuddy(idx);
  }
  // Reached by each click that carries a user, whatever func is: the overlay is hidden once no
  // card is left, and the user may be presented again.
  if (DQStrangerCard::getNumAlertInstance() < 1 && window_) window_->setHidden(true);
  removeFromStrangersInHand(user->idx());
}

// The row is inserted first because its id goes out in hex behind "/`", the same form text200
// builds. Unlike sendTextMessage, this does not arm the response check. Returns the row id.
int64_t DQService::sendGreeting(int32_t idx) {
  DQMsg greeting;
  greeting.idx = idx;
  greeting.content = "Hi";
  greeting.date = platform::Clock::current().now();
  greeting.attachment = 0;
  greeting.read = 1;
  greeting.type = 2;
  greeting.groupid = 0;
  greeting.status = 0;  // pending until the server acknowledges it
  const int64_t row = DBManager::sharedService().msgDB_insertDQMsg(greeting);
  auto& h = hooks();
  if (h.sendMessage200) h.sendMessage200(idx, "Hi/`" + StringUtil::LongLongToHex(row));
  return row;
}

// Takes the same steps as an accepted card, but with no overlay to hide and no progress display to
// raise.
void DQService::addNewFriend(std::shared_ptr<ZunaUser> user) {
  if (!user) return;
  addAsFriendThread(user);
  const int32_t idx = user->idx();
  sendGreeting(idx);
  addBuddy(idx);
  removeFromStrangersInHand(idx);
}

// The friend's row is written on the calling thread before the worker starts. The list is reloaded
// only after the photo download has returned. The insert's result goes to the log alone, so a
// failed insert does not stop the reload.
void DQService::addAsFriendThread(std::shared_ptr<ZunaUser> user) {
  if (!user) return;
  const int32_t idx = user->idx();
  const bool stored = DBManager::sharedService().evdbm_insertAddressNickname(idx, user->address(),
                                                                             user->nickname());
  // The photo downloads on a worker; the list work returns to the main loop.
  spawnTask("addAsFriendPhoto", [this, user, idx, stored](std::stop_token) {
    DQImageUtil::bigPhotoGET(idx);
    onMain([this, user, idx, stored] {
      // A nickname is personal: the default log names the friend by index only.
      ZLOGI(kTag) << "addAsFriendThread userIDX: " << idx << ", success " << (stored ? 1 : 0);
      ZLOGD(kTag) << "addAsFriendThread userIDX: " << idx << ", userNickName:" << user->nickname()
                  << ", success " << (stored ? 1 : 0);
      reloadZunaUsers();
      UsersLocked locked;
      AllUsers::moveToFront(idx);
    });
  });
}

// Stores the user and tells the server, but sends no greeting and downloads no photo. The list is
// reloaded before moveToFront, so the new row can be found in it.
void DQService::onBlackListAlertClick(std::shared_ptr<ZunaUser> user) {
  if (!user) return;
  const int32_t idx = user->idx();
  DBManager::sharedService().evdbm_insertAddressNickname(idx, user->address(), user->nickname());
  reloadZunaUsers();
  {
    UsersLocked locked;
    AllUsers::moveToFront(idx);
  }
  addBuddy(idx);
}

// ---------------------------------------------------------------------------------------------
// Buddy-list requests

void DQService::addBuddy(int32_t idx) {
  const int32_t me = static_cast<int32_t>(Preference::readInt("myIDX"));
  // Both callbacks hide the progress display; otherwise the one raised on accepting a card would
  // stay up after a request that brings no reply. The field name comes first in these pairs,
  // unlike in buildForm.
  post(
      secretApiUrl("addbuddy_zuna.php"), "addbuddy_zuna.php",
      {{"id", std::to_string(me)}, {"idxs", std::to_string(idx)}, {"password", setting("myPassword").value_or("")}},
      [](const std::string& reply) {
        ZLOGI(kTag) << "addbuddy_zuna.php " << reply.substr(0, 200);
        ProgressOverlay::hideHUDView(nullptr);
      },
      [] { ProgressOverlay::hideHUDView(nullptr); });
}

// Tells the server only: the friend's stored row and the list in memory are not changed here, and
// a request that fails is not reported to the caller.
void DQService::removeBuddy(int32_t idx) {
  const int32_t me = static_cast<int32_t>(Preference::readInt("myIDX"));
  post(secretApiUrl("removebuddy_zuna.php"), "removebuddy_zuna.php",
       {{"id", std::to_string(me)}, {"idxs", std::to_string(idx)}, {"password", setting("myPassword").value_or("")}},
       [](const std::string& reply) {
         ZLOGI(kTag) << "removebuddy_zuna.php " << reply.substr(0, 200);
       });
}
