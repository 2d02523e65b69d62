// The delegate's lifecycle reactions: resigning, the background and its keep-alive runs, the
// return to the foreground and activation, termination, and the rotating log files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>

#include "app/app_delegate.h"
#include "app/app_delegate_channel.h"
#include "app/app_delegate_settings.h"
#include "app/walkie_wiring.h"
#include "calls/calling_board.h"
#include "messaging/placeholders.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "service/dq_location_agent.h"
#include "service/dq_service.h"
#include "service/sms_parse.h"
#include "service/sound_manager.h"
#include "store/preference.h"
#include "utils/string_util.h"

namespace {

// Reacts to the application's state changes and picks the log file that takes the output. Entering
// the background installs a keep-alive handler, which queries or logs in the channel on each run;
// becoming active removes it and then either builds the user page or refreshes the loaded one. The
// calling board decides what going to the background may shut down. Two pieces of state tie these
// reactions to the notification code: pushComing, cleared on resigning and read on activation, and
// spinnerTimer_. The channel is used on the main loop, so the keep-alive work is posted there.
constexpr const char* kTag = "app";
constexpr int kLogFiles = platform::Paths::kOutputLogs;
// A file of exactly 10,000,000 bytes is still appended to; one byte more and it counts as full.
constexpr uintmax_t kLogFileFull = 10000001;  // bytes from which the next file is used

std::filesystem::path logFile(int n) { return platform::Paths::outputLog(n); }

// Opens (creating when missing, owner-only) |path| for appending and sends standard output and
// standard error to it; false leaves them where they were.
bool redirectStandardStreams(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  // The duplicates keep the file open after fd is closed. They also lack the close-on-exec flag
  // that fd carries, as dup2 does not copy it.
  bool ok = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
  ::close(fd);
  return ok && platform::Log::redirectToFile("");
}

// The list keeps the order of the calls, so the numbered names show which branches an activation
// took, for example "1 active", "2 refresh", "3 radio".
void step(DQAppDelegate& d, const std::string& name) { d.lifecycleSteps.push_back(name); }

// "2026-12-18 10:00:00 +0000": a date as the log shows it.
std::string dateText(platform::WallTime when) {
  // Converted as UTC, which is why the offset in the format can be the fixed text +0000. The
  // result has 25 characters for a four-digit year, well within the buffer.
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Log files

void DQAppDelegate::removeLogs() {
  for (int n = 0; n < kLogFiles; ++n) {
    // The error_code overload does not throw, so a log that is missing or cannot be removed does
    // not stop the loop.
    std::error_code ec;
    std::filesystem::remove(logFile(n), ec);
  }
}

// Chooses the first log that is missing or not yet full. With log 0 at 10,000,001 bytes and log 1
// at 3,000, log 1 is appended to. The members are set only after the redirection succeeded, so a
// failure leaves them as they were.
void DQAppDelegate::redirectNSlogToDocumentFolder() {
  std::error_code ec;
  std::filesystem::path chosen;
  // Without log 0 the set starts afresh: the higher-numbered logs are deleted too, so no older
  // output remains beside the new first file.
  if (!std::filesystem::exists(logFile(0), ec)) {
    removeLogs();
    chosen = logFile(0);
  } else {
    for (int n = 0; n < kLogFiles && chosen.empty(); ++n) {
      auto f = logFile(n);
      if (!std::filesystem::exists(f, ec)) {
        chosen = f;
      } else if (std::filesystem::file_size(f, ec) < kLogFileFull && !ec) {
        chosen = f;
      }
    }
    // Every log is full: all are deleted and writing starts again at log 0, which bounds the space
    // the set takes.
    if (chosen.empty()) {
      removeLogs();
      chosen = logFile(0);
    }
  }
  // The file is created owner-only before anything is written to it.
  int fd = ::open(chosen.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    ZLOGW(kTag) << "log file " << chosen.filename().string() << " cannot be opened; output stays";
    return;
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  ZLOGI(kTag) << "log output goes to Documents/" << chosen.filename().string();
  // A redirector set on the delegate takes precedence. The file exists by now with its
  // permissions, so that holds whichever function opens it next.
  auto redirect = logRedirector ? logRedirector : redirectStandardStreams;
  if (!redirect(chosen.string())) {
    ZLOGW(kTag) << "log file " << chosen.filename().string() << " cannot be opened; output stays";
    return;
  }
  logRedirected_ = true;
  logFile_ = chosen.string();
  ZLOGI(kTag) << "log file " << chosen.filename().string() << " in use";
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void DQAppDelegate::applicationWillResignActive(ui::Application&) {
  step(*this, "resignActive");
  walkieTalkieResignActive();
  if (DQService::exists()) DQService::sharedService().releaseTimer();
  // Activation sends the pending message thread call only while this is 0, so a push handled
  // before resigning does not hold it back at the next activation.
  pushComing = 0;
}

void DQAppDelegate::applicationDidEnterBackground(ui::Application& app) {
  step(*this, "enterBackground");
  // The application keeps the handler, so it holds only a weak reference and does not keep the
  // delegate alive. The delegate must be owned by a shared_ptr, or the reference is empty and the
  // handler does nothing.
  std::weak_ptr<DQAppDelegate> weak = weak_from_this();
  app.setKeepAliveTimeoutHandler(600, [weak] {
    if (auto self = weak.lock()) self->keepAliveHandler();
  });
  if (DQLocationAgent::instanceExists()) {
    // A running sharing day keeps the agent; otherwise it must not run in the background.
    auto until = Preference::readDate("KeepLocationUpdating");
    if (DQLocationAgent::sharingRunsUntil(until)) {
      ZLOGI(kTag) << "Keep LocationAgent until:" << dateText(*until);
    } else {
      DQLocationAgent::stopAndRelease();
    }
  }
  if (TovoManager::instanceExists()) {
    TovoManager::instance().setUseVideoCall(false);
    // The library stays while a calling board is loaded, as a call may be using it; only the video
    // setting is turned off in both cases. LINE_END below follows the same condition.
    if (!DQCallingBoard::viewLoaded()) TovoManager::instance().destroyLibtovovoip();
  }
  if (!DQCallingBoard::viewLoaded()) platform::NotificationCenter::defaultCenter().post("LINE_END");
  ZLOGI(kTag) << "applicationDidEnterBackground";
}

void DQAppDelegate::keepAliveHandler() {
  ++keepAliveTicks;
  ZLOGI(kTag) << "(" << keepAliveTicks << ") :::: KeepAliveTimer ::::";
  // Copied now, so the posted work tests the number of its own run even if the counter has moved
  // on by the time the main loop reaches it.
  const int32_t tick = keepAliveTicks;
  platform::RunLoop::main().post(liveness_.wrap([this, tick] {
    if (appChannel().isLogged()) {
      ZLOGI(kTag) << "keep alive query 1";
      appChannel().queryStatus();
      ZLOGI(kTag) << "keep alive query 2";
    } else {
      ZLOGI(kTag) << "keep alive query 3";
      appChannel().login();
      ZLOGI(kTag) << "keep alive query 4";
    }
    // True for ticks 1, 61, 121 and so on: the first run asks for announcements at once, then
    // every sixtieth run after it.
    if (tick % 60 == 1) {
      lifecycleSteps.push_back("announcements " + std::to_string(tick));
      if (DQService::exists()) DQService::sharedService().getAnnouceMessage();
    }
  }));
}

void DQAppDelegate::applicationWillEnterForeground(ui::Application& app) {
  step(*this, "enterForeground");
  ZLOGI(kTag) << "applicationWillEnterForeground";
  // With the signal ignored, writing to a socket whose peer has closed it returns an error instead
  // of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  app.setApplicationIconBadgeNumber(0);
  app.cancelAllLocalNotifications();
}

// Works in two stages. The first depends on userPageLoaded: build the page, or refresh it for a
// registered user. The steps from "3 radio" on run after either branch, each under its own
// condition. The channel's state is read again for step 6, so stored messages are requested only
// if it is logged in at that moment, not merely because a login was started above.
void DQAppDelegate::applicationDidBecomeActive(ui::Application& app) {
  ZLOGI(kTag) << "applicationDidBecomeActive";
  step(*this, "1 active");
  app.clearKeepAliveTimeout();
  app.cancelAllLocalNotifications();
  const bool registered = AppSettings::readBool("Registered");
  if (!userPageLoaded) {
    step(*this, "2 shell");
    if (registered && AppSettings::readBool("ProfileComplete")) launchUserPage();
    if (auto until = Preference::readDate("KeepLocationUpdating")) {
      if (DQLocationAgent::sharingRunsUntil(until)) {
        DQLocationAgent::instance()->LocationPrepare();
      } else {
        // The sharing day is over, so its date is removed and later activations find nothing to
        // resume.
        Preference::writeDateWithVal("KeepLocationUpdating", std::nullopt);
      }
    }
  } else if (registered) {
    step(*this, "2 refresh");
    if (!appChannel().isLogged()) appChannel().login();
    if (DQService::exists()) {
      auto& service = DQService::sharedService();
      service.reloadData();
      service.doZunaJobs();
      service.getOfflineMessages();
      const std::string version = appShortVersion ? appShortVersion() : std::string("1.0");
      // The stored version is rewritten after the work, so this block runs once per version. A
      // missing entry reads as empty and counts as a new version.
      if (AppSettings::readString("appVersion").value_or("") != version) {
        step(*this, "2 new version");
        StringUtil::CreateInboxPath();
        service.downloadUserPhotos();
        AppSettings::writeStringWithVal("appVersion", version);
      }
    }
    auto page = MsgPageBoard::instance();
    if (page && page->isVisible()) platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 0);
    // Held back while a push is being handled; pushComing returns to 0 by its timer or on
    // resigning.
    if (pushComing == 0 && DQService::exists()) DQService::sharedService().sendPendingMessageThreadCall();
  }
  step(*this, "3 radio");
  walkieTalkieBecameActive();
  if (AppSettings::readBool("ForceUpdate") && DQService::exists()) {
    step(*this, "4 version check");
    DQService::sharedService().checkVersionUpdate();
  }
  if (appChannel().isBackgroundCall()) {
    step(*this, "5 background call");
    startSpinner();
    // A timer left from an earlier spinner would stop this one before its 4 seconds are up.
    if (spinnerTimer_) spinnerTimer_->cancel();
    spinnerTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(4), liveness_.wrap([this] { stopSpinner(); }));
    SoundManager::stopPlayEverything();
    appChannel().isBackgroundCallReset();
  }
  if (appChannel().isLogged()) {
    step(*this, "6 stored messages");
    appChannel().requestServerMessages();
  }
  if (DQSmsParse::shareInstance().activeCallConference() && !DQCallingBoard::viewLoaded()) {
    step(*this, "7 conference");
    DQSmsParse::shareInstance().enterChatroomFromBackground();
  }
}

void DQAppDelegate::applicationWillTerminate(ui::Application&) {
  step(*this, "terminate");
  // Preferences are saved first, so they do not depend on how the disconnect goes.
  Preference::synchronize();
  if (appChannel().isLogged()) {
    ZLOGI(kTag) << "Disconnect...";
    appChannel().disconnect();
  }
}
