// DQService's job scheduler: one 15 s tick on the main run loop starts at most one due job.
#include "service/dq_service.h"

#include <chrono>
#include <thread>

#include "platform/log.h"
#include "store/preference.h"
#include "utils/network_state.h"

namespace {

// A repeating timer drives mTimerTask, which passes a series of gates and then walks a table of
// jobs, starting the first one that is due. Due times rest on dates kept in Preference, so they
// survive a restart. doZunaJobs starts the timer and resets the counters, and releaseTimer stops
// it.
constexpr const char* kTag = "DQService";

// Direct runs inside the tick and holds up the main loop, Thread runs on a spawned task, and
// Queued runs in a later turn of the main loop.
enum class Start { Direct, Thread, Queued };

// The key names the stored date of the last start, so renaming it makes the job due at once. The
// period is in seconds.
struct Job {
  const char* key;
  double period;
  void (DQService::*run)();
  Start how;
};

// In the order they are checked.
const Job kJobs[] = {
    {"getAnnouceMessage", 43200, &DQService::getAnnouceMessage, Start::Direct},
    {"checkVersionUpdate", 86400, &DQService::checkVersionUpdate, Start::Direct},
    {"sendPendingMessageThread", 600, &DQService::sendPendingMessageThread, Start::Thread},
    {"getOfflineMessages", 300, &DQService::getOfflineMessages, Start::Direct},
    {"getZunaCallCredit", 14400, &DQService::getZunaCallCredit, Start::Queued},
    {"getFreeSwitchServerAddress", 28800, &DQService::getFreeSwitchServerAddress, Start::Direct},
    {"getChatroomServerAddress", 86400, &DQService::getChatroomServerAddress, Start::Direct},
    {"UpdateCurrency", 43200, &DQService::updateCurrency, Start::Direct},
    {"updateLocationToServer", 36000, &DQService::updateLocationToServer, Start::Direct},
    {"getSipCallAccount", 72000, &DQService::getSipCallAccount, Start::Direct},
    {"loadUserMoodFromServer", 36000, &DQService::loadUserMoodFromServer, Start::Direct},
    {"getAllUserNicknames", 39600, &DQService::getAllUserNicknames, Start::Direct},
    {"getRWTServerIP", 54000, &DQService::getRWTServerIP, Start::Direct},
    {"uploadAllBuddyList", 25200, &DQService::uploadAllBuddyList, Start::Direct},
    {"downloadUserPhotos", 57600, &DQService::downloadUserPhotos, Start::Direct},
    {"clearUnusedPhotos", 14400, &DQService::clearUnusedPhotos, Start::Direct},
};
// Zero-based index of updateLocationToServer; it must follow any row added or removed above it.
constexpr size_t kLocationRow = 8;

}  // namespace

void DQService::doZunaJobs() {
  ZLOGI(kTag) << "doZunaJobs";
  timerTick_ = 0;
  shouldLogoutRWT_ = 0;
  auto& loop = platform::RunLoop::main();
  // A valid timer is kept, so repeated calls never leave two ticking.
  if (!timer_ || !timer_->isValid()) {
    timer_ = loop.scheduleTimer(std::chrono::seconds(15), true, [this, alive = alive_](platform::Timer&) {
      if (*alive) mTimerTask();
    });
  }
  // Cancelling the earlier one-shot leaves a single pending fetch.
  if (offlineTimer_) offlineTimer_->cancel();
  offlineTimer_ = loop.postAfter(std::chrono::seconds(1), [this, alive = alive_] {
    if (*alive) getOfflineMessages();
  });
}

void DQService::releaseTimer() {
  if (!timer_) return;
  timer_->cancel();
  timer_.reset();
}

// True also stamps the key with the current time, so asking claims the slot before the job has
// run. A missing date counts as due.
bool DQService::checkTimePointTimeInterval(const std::string& key, double interval) {
  const auto now = platform::Clock::current().now();
  if (auto date = Preference::readDate(key)) {
    const double age = std::chrono::duration<double>(*date - now).count();
    // Age is negative for past dates. With an interval of 300, a date 200 s old gives -200 > -300,
    // not due; at 300 s it is due.
    if (age > -interval) return false;
  }
  Preference::writeDateWithVal(key, now);
  return true;
}

void DQService::setCheckTimePoint(const std::string& key) {
  Preference::writeDateWithVal(key, platform::Clock::current().now());
}

void DQService::mTimerTask() {
  auto& h = hooks();
  // 1.
  const int32_t tick = ++timerTick_;
  ZLOGI(kTag) << "(" << tick << ")   ::::mTimerTask::::";
  // 2. The walkie-talkie logout countdown.
  if (shouldLogoutRWT_ >= 1) {
    // Counting from 1, the twelfth value comes after 11 ticks, about 165 s. Open pages prevent the
    // disconnect, but the countdown ends either way.
    if (++shouldLogoutRWT_ == 12) {
      if (!(h.walkieTalkiePagesOpen && h.walkieTalkiePagesOpen())) {
        if (h.walkieTalkieDisconnect) h.walkieTalkieDisconnect();
        else notBuilt("DQRWTSocket::disconnect");
      }
      shouldLogoutRWT_ = 0;
    }
  }
  // 3.
  if (tick < 4) return;
  // 4.
  const bool online = h.internetAvailable ? h.internetAvailable() : DQNetInfo::InternetAvailable();
  if (!online) return;
  // 5.
  if (!(h.channelLogged && h.channelLogged())) {
    // Jobs wait for a later tick that finds the channel logged in.
    if (h.channelLogin) h.channelLogin();
    ZLOGI(kTag) << "DQService but no internet";
    return;
  }
  // 6.
  myIDX_ = static_cast<int32_t>(Preference::readInt("myIDX"));
  // 7.
  if (tick % 20 == 9 || tick % 20 == 19) {
    platform::RunLoop::main().post([alive = alive_] {
      auto& hk = DQService::hooks();
      if (*alive && hk.queryStatus) hk.queryStatus();
    });
  }
  // 8.
  if (h.callScreenLoaded && h.callScreenLoaded()) return;
  // 9.
  for (size_t i = 0; i < std::size(kJobs); ++i) {
    const Job& job = kJobs[i];
    // Skipped before the time check, so the date is not stamped while there is no new location.
    if (i == kLocationRow && !newLocationUpdated_) continue;
    if (!checkTimePointTimeInterval(job.key, job.period)) continue;
    ZLOGI(kTag) << job.key << " Timer";
    switch (job.how) {
      case Start::Direct:
        (this->*job.run)();
        break;
      case Start::Thread: {
        spawnTask("job", [this, run = job.run](std::stop_token) { (this->*run)(); });
        break;
      }
      case Start::Queued:
        platform::RunLoop::main().post([this, run = job.run, alive = alive_] {
          if (*alive) (this->*run)();
        });
        break;
    }
    if (i == kLocationRow) newLocationUpdated_ = false;
    // Other due jobs wait for later ticks, so earlier rows take precedence.
    return;
  }
}
