// The service object: creation, the initialisation run, reconnection and the user-list helpers.
#include "service/dq_service.h"

#include <nlohmann/json.hpp>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "photos/image_util.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"
#include "utils/network_state.h"
#include "utils/string_util.h"

namespace {

constexpr const char* kTag = "DQService";

std::mutex g_mu;  // guards the slot and the hooks
std::unique_ptr<DQService>& slot() {
  static std::unique_ptr<DQService> s;
  return s;
}
DQServiceHooks& hookSlot() {
  static DQServiceHooks h;
  return h;
}
// Marks an initialisation run in progress; test-and-set at step 2.
std::atomic<bool> g_initInProgress{false};

void defaultSleep(std::stop_token stop, double seconds) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

DQService::DQService() = default;

DQService& DQService::sharedService() {
  std::unique_lock lock(g_mu);
  if (auto& s = slot()) return *s;
  // Only the first caller creates it, however many threads ask at once.
  slot().reset(new DQService());
  DQService& service = *slot();
  lock.unlock();
  service.init();
  return service;
}

bool DQService::exists() {
  std::lock_guard lock(g_mu);
  return slot() != nullptr;
}

void DQService::setHooks(DQServiceHooks hooks) {
  std::lock_guard lock(g_mu);
  hookSlot() = std::move(hooks);
}

DQServiceHooks& DQService::hooks() { return hookSlot(); }

bool DQService::initializationInProgress() { return g_initInProgress.load(); }

void DQService::init() {
  ZLOGI(kTag) << "service object created";
  // The initialisation run may start before the fields below are set; it reads none of them
  // before the buddy-list wait.
  spawn("initializationThread", &DQService::initializationThread);
  strangersInHand_.clear();
  firstEntering_ = 0;
  ZunaCallHistoryRowId_ = -1;
  reconnections_ = 0;
  if (platform::RunLoop::main().isLoopThread()) {
    doZunaJobs();
  } else {
    platform::RunLoop::main().post([alive = alive_, this] {
      if (*alive) doZunaJobs();
    });
  }
}

void DQService::resetForTesting() {
  std::unique_ptr<DQService> gone;
  {
    std::lock_guard lock(g_mu);
    gone = std::move(slot());
  }
  g_initInProgress = false;
  if (!gone) return;
  *gone->alive_ = false;
  gone->releaseTimer();
  gone->releaseSendCheck();
  gone->releaseResponseCheck();
  if (gone->offlineTimer_) gone->offlineTimer_->cancel();
  // Workers may start others while they finish: until none is left.
  auto& loop = platform::RunLoop::main();
  while (true) {
    std::vector<Worker> threads;
    {
      std::lock_guard lock(gone->threadsMu_);
      threads = std::move(gone->threads_);
      gone->threads_.clear();
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.thread.request_stop();
    // Every wait of a run ends once its stop is requested (runOnMain, sleep).
    for (auto& t : threads) t.thread.join();
  }
  if (gone->waiting_ && loop.isLoopThread()) gone->waiting_->hide();
}

void DQService::spawn(const char* name, void (DQService::*body)(std::stop_token)) {
  spawnTask(name, [this, body](std::stop_token stop) { (this->*body)(stop); });
}

void DQService::spawnTask(const char* name, std::function<void(std::stop_token)> body) {
  std::lock_guard lock(threadsMu_);
  // Threads that have finished are joined now, so a long run does not keep their stacks.
  std::erase_if(threads_, [](Worker& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({done, std::jthread([body = std::move(body), name, done](std::stop_token stop) {
                        ZLOGD(kTag) << "thread " << name << " started";
                        body(stop);
                        done->store(true);
                      })});
}

size_t DQService::workersRunning() const {
  std::lock_guard lock(threadsMu_);
  return static_cast<size_t>(std::count_if(threads_.begin(), threads_.end(), [](const Worker& w) { return !w.done->load(); }));
}

void DQService::joinWorkers() {
  // Workers hop to the main loop (runOnMain, posted answers): on the loop's own thread, the loop
  // keeps turning until they are done, or a worker waiting for it would never finish.
  auto& loop = platform::RunLoop::main();
  if (loop.isLoopThread()) {
    while (!loop.runUntil([this] { return workersRunning() == 0; })) {
    }
  }
  while (true) {
    std::vector<Worker> threads;
    {
      std::lock_guard lock(threadsMu_);
      threads = std::move(threads_);
      threads_.clear();
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.thread.join();
  }
}

void DQService::onMain(std::function<void()> fn) {
  auto& loop = platform::RunLoop::main();
  if (loop.isLoopThread()) {
    fn();
    return;
  }
  loop.post([alive = alive_, fn = std::move(fn)] {
    if (*alive) fn();
  });
}

void DQService::runOnMain(std::stop_token stop, std::function<void()> fn) {
  if (stop.stop_requested()) return;
  auto& loop = platform::RunLoop::main();
  if (loop.isLoopThread()) {
    fn();
    return;
  }
  struct State {
    std::mutex mu;
    std::condition_variable_any cv;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  loop.post([state, fn = std::move(fn), alive = alive_] {
    if (*alive) fn();
    std::lock_guard lock(state->mu);
    state->done = true;
    state->cv.notify_all();
  });
  std::unique_lock lock(state->mu);
  state->cv.wait(lock, stop, [&] { return state->done; });
}

void DQService::sleep(std::stop_token stop, double seconds) {
  if (stop.stop_requested()) return;
  auto& h = hooks();
  if (h.sleep) h.sleep(stop, seconds);
  else defaultSleep(stop, seconds);
}

void DQService::callInitializationThread() { spawn("initializationThread", &DQService::initializationThread); }

// ---------------------------------------------------------------------------------------------
// The initialisation run

void DQService::initializationThread(std::stop_token stop) {
  // 1.
  if (!Preference::readBool("Registered")) return;
  // 2.
  ZLOGI(kTag) << "initializationThread";
  if (g_initInProgress.exchange(true)) return;
  auto& h = hooks();
  const int pushCommand = h.launchPushCommand ? h.launchPushCommand() : 0;

  // 3. The user index, waiting up to 9 s for the channel's login to bring it.
  myIDX_ = static_cast<int32_t>(Preference::readInt("myIDX"));
  if (myIDX_ == 0) {
    runOnMain(stop, [&h] {
      if (h.channelLogin) h.channelLogin();
    });
    for (int i = 0; i < 9 && !stop.stop_requested(); ++i) {
      myIDX_ = static_cast<int32_t>(Preference::readInt("myIDX"));
      if (myIDX_ != 0) break;
      sleep(stop, 1);
    }
    myIDX_ = static_cast<int32_t>(Preference::readInt("myIDX"));
  }
  if (stop.stop_requested()) return;

  // 4.
  initializing_ = !Preference::readBool("Initialized");
  DQTelephony::cellularNetworkType();

  // 5.
  if (initializing_) {
    platform::RunLoop::main().post([this, alive = alive_] {
      if (*alive) popupWaitingView();
    });
  }

  // 6.
  if (pushCommand == 0) {
    ZLOGI(kTag) << "net location is launched by push " << pushCommand;
    getNetLocation();
  }

  // 7.
  if (Preference::readBool("LoginWithFacebook") && !Preference::readBool("FacebookFriendLoaded")) {
    runOnMain(stop, [this] { queryFacebookFriends(); });
    sleep(stop, 5);
  }
  // 8.
  if (!Preference::readBool("ProfileComplete")) {
    runOnMain(stop, [this] { updateProfileData(); });
    sleep(stop, 1);
  }
  // 9.
  if (Preference::readBool("ProfilePhotoUpdated")) {
    runOnMain(stop, [this] { uploadProfilePhoto(); });
    sleep(stop, 1);
  }
  if (stop.stop_requested()) return;

  if (Preference::readBool("Initialized")) {
    // 10. A later launch.
    reloadZunaUsers();
    if (h.queryStatus) runOnMain(stop, [&h] { h.queryStatus(); });
    if (pushCommand != 700) {
      if (!Preference::readBool("photoDownloaded")) {
        runOnMain(stop, [this] { downloadUserPhotos(); });
        sleep(stop, 5);
      }
      if (DBManager::sharedService().evdbm_friendCount() < 3 || Preference::readBool("loadUsersFromServer")) {
        runOnMain(stop, [this] { loadUsersFromServer(); });
      }
    }
  } else {
    // 11. The first run after registration or login.
    if (!Preference::readBool("FirstTimeRegistered")) {
      runOnMain(stop, [this] { loadUsersFromServer(); });
      sleep(stop, 5);
      runOnMain(stop, [this] { loadGroupsFromServer(); });
    }
    StringUtil::CreateInboxPath();
    if (!Preference::readBool("ProfilePhotoUpdated") && !Preference::readBool("FirstTimeRegistered") &&
        !stop.stop_requested()) {
      DQImageUtil::myPhotoGET(myIDX_);
    }
    for (int i = 0; i < 20 && firstEntering_ < 2 && !stop.stop_requested(); ++i) sleep(stop, 0.5);
    if (h.queryStatus) runOnMain(stop, [&h] { h.queryStatus(); });
    if (stop.stop_requested()) return;
    Preference::writeBoolWithVal("EnableRinging", true);
    Preference::writeBoolWithVal("Initialized", true);
    Preference::synchronize();
    const std::pair<void (DQService::*)(), double> calls[] = {
        {&DQService::updateToken, 1},          {&DQService::getZunaCallFreeCredit, 1},
        {&DQService::getFreeSwitchServerAddress, 1}, {&DQService::getChatroomServerAddress, 1},
        {&DQService::updateCurrency, 2},       {&DQService::getZunaCallCredit, 2},
        {&DQService::getSipCallAccount, 0},    {&DQService::resendPendingPayment, 0},
    };
    for (const auto& entry : calls) {
      // A plain copy: clang does not capture structured bindings.
      auto call = entry.first;
      runOnMain(stop, [this, call] { (this->*call)(); });
      if (entry.second > 0) sleep(stop, entry.second);
    }
    platform::RunLoop::main().post([this, alive = alive_] {
      if (*alive) dismissWaitingView();
    });
    sleep(stop, 1);
    runOnMain(stop, [this] { loadUserMoodFromServer(); });
    initializing_ = false;
    g_initInProgress = false;
  }
  if (stop.stop_requested()) return;

  // 12.
  if (pushCommand != 700) runOnMain(stop, [this] { getZunaCallCredit(); });
  // 13.
  if (!Preference::readBool("hasUploadedFirstLocation")) {
    sleep(stop, 2);
    runOnMain(stop, [this] { updateFirstLocation(); });
  }
  if (stop.stop_requested()) return;
  // 14. Issued from this thread; the HTTP client delivers the reply on the main loop.
  getMutiCallServer();
  // 15.
  const auto guard = static_cast<int32_t>(Preference::readInt("IHaveAGuard"));
  if (guard != 0) {
    DBManager::sharedService().evdbm_updateSecurityWithVal(guard, 1);
    reloadZunaUsers();
    platform::NotificationCenter::defaultCenter().post("IamyourGUARD");
  }
}

// ---------------------------------------------------------------------------------------------
// Wait view and reconnection

void DQService::popupWaitingView() {
  auto* window = ui::Application::shared().keyWindow();
  if (!window) {
    ZLOGI(kTag) << "no key window for the wait view";
    return;
  }
  if (waiting_) return;
  waiting_ = std::make_shared<DQWheelWaitView>(window, ui::localizedText("Initializing"));
  waiting_->show();
}

void DQService::dismissWaitingView() {
  if (!waiting_) return;
  waiting_->hide();
  waiting_.reset();
}

bool DQService::waitingViewShown() const { return waiting_ && waiting_->showing(); }

void DQService::reconnect() {
  const int32_t n = ++reconnections_;
  if (n <= 3) spawn("reconnectThread", &DQService::reconnectThread);
}

void DQService::reconnectThread(std::stop_token stop) {
  sleep(stop, 4.5);
  if (stop.stop_requested()) return;
  auto& h = hooks();
  runOnMain(stop, [&h] {
    if (h.channelLogin) h.channelLogin();
  });
}

// ---------------------------------------------------------------------------------------------
// User list helpers

void DQService::moveUserToFront(int32_t idx) {
  reloadZunaUsers();
  DQLock& lock = DQLock::lockUsers();
  lock.lock();
  AllUsers::moveToFront(idx);
  lock.unlock();
}

void DQService::forceReloadUsers() {
  DQLock& lock = DQLock::lockUsers();
  lock.lock();
  AllUsers::getList().clear();
  lock.unlock();
  reloadZunaUsers();
}

void DQService::getUnreadCounts() {
  ZLOGI(kTag) << "getUnreadCounts...";
  DBManager::sharedService().msgDB_getUnreadCount();
}

void DQService::handleUnreadCounts(const nlohmann::json& counts) {
  auto asInt = [](const nlohmann::json& v) -> std::optional<int64_t> {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_string()) {
      try {
        size_t used = 0;
        const std::string& s = v.get_ref<const std::string&>();
        int64_t n = std::stoll(s, &used);
        if (used == s.size()) return n;
      } catch (...) {
      }
    }
    return std::nullopt;
  };
  ZunaUserList copy;
  {
    DQLock& lock = DQLock::lockUsers();
    lock.lock();
    copy = AllUsers::getList();
    lock.unlock();
  }
  if (!copy.empty() && counts.is_object()) {
    for (auto& [key, value] : counts.items()) {
      auto idx = asInt(nlohmann::json(key));
      auto count = asInt(value);
      if (!idx || !count) continue;
      for (auto& user : copy) {
        if (user->type() == 0 && user->idx() == *idx) {
          user->setUnread(static_cast<int32_t>(*count));
          break;
        }
      }
    }
  }
  ZLOGI(kTag) << "getUnreadCounts...Done";
}

void DQService::deleteFriend(int32_t idx) {
  if (uiDelegate_) uiDelegate_->deleteOrBlock(idx);
}
void DQService::cancelDeleteFriend() {
  if (uiDelegate_) uiDelegate_->cancelDeleteOrBlock();
}
void DQService::reloadData() {
  // Worker threads (photo downloads) ask too: the redraw always happens on the main loop.
  if (!platform::RunLoop::main().isLoopThread()) {
    platform::RunLoop::main().post([alive = alive_, this] {
      if (*alive) reloadData();
    });
    return;
  }
  if (uiDelegate_) uiDelegate_->reloadData();
}
void DQService::invalidateData() {
  if (uiDelegate_) uiDelegate_->invalidateData();
}

namespace {

struct NicknameCollator {
  std::mutex mu;
  std::unique_ptr<icu::Collator> collator;
};

NicknameCollator& nicknameCollator() {
  static NicknameCollator c;
  static std::once_flag once;
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale maps to en_US_POSIX, whose order is the code points': the root order then.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !coll) return;
    // Secondary strength: case is ignored, accents still count.
    coll->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);
    c.collator = std::move(coll);
  });
  return c;
}

}  // namespace

int DQService::compareNicknames(const nlohmann::json& a, const nlohmann::json& b) {
  if (!a.is_string() || !b.is_string()) return 0;
  auto& c = nicknameCollator();
  const auto ua = icu::UnicodeString::fromUTF8(a.get_ref<const std::string&>());
  const auto ub = icu::UnicodeString::fromUTF8(b.get_ref<const std::string&>());
  std::lock_guard lock(c.mu);
  if (!c.collator) return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
  UErrorCode status = U_ZERO_ERROR;
  auto r = c.collator->compare(ua, ub, status);
  if (U_FAILURE(status)) return 0;
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

std::string DQService::nicknameSortKey(const std::string& nickname) {
  auto& c = nicknameCollator();
  auto u = icu::UnicodeString::fromUTF8(nickname);
  std::lock_guard lock(c.mu);
  if (!c.collator) {
    std::string folded;
    u.foldCase().toUTF8String(folded);
    return folded;
  }
  std::string key(64, '\0');
  int32_t n = c.collator->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<size_t>(n));
    n = c.collator->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), n);
  }
  // The key ends with a zero byte, which std::string compares like any other.
  key.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return key;
}

// ---------------------------------------------------------------------------------------------
// Calls into parts that come later

void DQService::notBuilt(const char* name) const { ZLOGI(kTag) << name << " not built yet"; }

void DQService::tellFriendsAboutNewPhoto() { spawn("sendingNewPhotoThread", &DQService::sendingNewPhotoThread); }
void DQService::updateCurrency() {
  ZLOGI(kTag) << "updateCurrency";
  if (hooks().currencyFromUSD) {
    hooks().currencyFromUSD();
  } else {
    notBuilt("DQCurrency::getCurrencyFromUSD");
  }
}
