// The delegate's push token, remote and local notifications, the calls they start, the timed
// command and the URLs the application opens.
#include <nlohmann/json.hpp>

#include <thread>

#include "app/app_delegate.h"
#include "app/app_delegate_channel.h"
#include "app/app_delegate_settings.h"
#include "app/push_payload.h"
#include "calls/calling_board.h"
#include "contacts/placeholders.h"
#include "messaging/dq_file_viewer.h"
#include "messaging/placeholders.h"
#include "photos/image_util.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "service/dq_service.h"
#include "ui/alert_controller.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"
#include "utils/string_util.h"

namespace {

// Turns pushes, local notifications and opened URLs into calls, message fetches, page changes or a
// timed command. A push is parsed, recorded in pushIdx and pushComing, and then either starts a
// call or fetches messages. Calls from a push first go through pollLoginThen, which waits for the
// channel on a worker thread and returns to the main loop to build the calling board. A web-call
// link instead waits for the user's consent before it builds one. The spinner timer is shared with
// the activation code, so whoever sets it cancels the previous one.
constexpr const char* kTag = "app";
// Together with the pause below this gives a login about 10 seconds, plus the time spent waiting
// for the main loop.
constexpr int kLoginPolls = 100;
constexpr auto kLoginPoll = std::chrono::milliseconds(100);

// Case-sensitive. A string shorter than the prefix simply does not match, because compare clamps
// the length.
bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// A sleeper set on the class replaces the real sleep, so the polling can run without taking real
// time.
void pollPause(platform::Duration d) {
  if (DQAppDelegate::pollSleeper) {
    DQAppDelegate::pollSleeper(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Push token

void DQAppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(ui::Application&,
                                                                                const std::string& token) {
  // The platform's description: "<" and ">" trimmed, blanks removed.
  std::string text;
  // For example "<ab12 cd34>" becomes "ab12cd34".
  for (char c : token) {
    if (c != '<' && c != '>' && c != ' ') text.push_back(c);
  }
  // The token is a credential of the device: its length is logged, not the token.
  ZLOGI(kTag) << "My token is: (" << text.size() << " characters)";
  AppSettings::writeStringWithVal("myNewToken", text);
  // updateToken gets no argument, so the token is stored before the call. Without a service it is
  // only stored.
  if (DQService::exists()) DQService::sharedService().updateToken();
}

void DQAppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(ui::Application&,
                                                                                 const std::string& error) {
  ZLOGW(kTag) << "push registration failed: " << error;
}

// ---------------------------------------------------------------------------------------------
// Remote notifications

void DQAppDelegate::applicationDidReceiveRemoteNotification(ui::Application&, const nlohmann::json& payload) {
  // Read here just for the log line, where 0 stands for an unreadable payload; the method called
  // below parses the payload again and rejects it itself.
  auto read = readPushPayload(payload);
  ZLOGI(kTag) << "Received notification: cmd " << (read ? read->command : 0) << " idx "
              << (read ? read->sender : 0);
  if (isAppInactive() && !userPageLoaded) launchUserPage();
  // With a calling board loaded the push is not evaluated at all, so pushComing, pushIdx and the
  // reset timer keep their values. Stored messages are still requested below when the channel is
  // logged in.
  if (DQCallingBoard::viewLoaded()) {
    ZLOGI(kTag) << "ignore this push";
  } else {
    addMessageFromRemoteNotificationUpdateUI(payload, true);
  }
  if (appChannel().isLogged()) appChannel().requestServerMessages();
}

void DQAppDelegate::addMessageFromRemoteNotificationUpdateUI(const nlohmann::json& payload, bool) {
  auto p = readPushPayload(payload);
  if (!p) {
    ZLOGW(kTag) << "push payload without a readable command: ignored";
    return;
  }
  // Each readable push restarts the 15 seconds, whatever its command. With pushes at 0 s and 10 s
  // pushComing is cleared at 25 s; without the cancel the first timer would clear it at 15 s, in
  // the middle of the second push.
  if (resetPushTimer_) resetPushTimer_->cancel();
  resetPushTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(15),
                                                       liveness_.wrap([this] { resetIsLaunchedByPush(); }));
  pushIdx = static_cast<int32_t>(p->sender);
  ZLOGI(kTag) << "push accepted cmd:" << p->command << " idx:" << p->sender;
  if (p->command == 700) {
    pushComing = 700;
    AppSettings::writeBoolWithVal("oneByOne", true);
    // With a manager already present the push is only marked: no new login is started and no board
    // is created from here.
    if (TovoManager::instanceExists()) {
      ZLOGI(kTag) << "tovomanager instance exists";
      return;
    }
    startCallFromPush(static_cast<int32_t>(p->sender), p->alertName);
    return;
  }
  // A payload with 3 elements fetches the waiting messages. One with 4 or more falls through to
  // the log line below and leaves pushComing unchanged.
  if (p->command == 200 && p->elements < 4) {
    pushComing = 200;
    ZLOGI(kTag) << "isJustLaunched " << isJustLaunched;
    if (isJustLaunched) {
      // Cleared at the first such push, so only that one takes the detour through the worker;
      // later pushes ask the service directly.
      isJustLaunched = false;
      ZLOGI(kTag) << "get Messages from Push";
      // The request itself goes out on the main loop (the HTTP client's thread); the worker
      // only hands it over, as the first fetch after launch must not hold up the launch.
      platform::WorkerPool::global().async([] {
        platform::RunLoop::main().post([] {
          if (DQService::exists()) DQService::sharedService().getOfflineMessages();
        });
      });
    } else if (DQService::exists()) {
      DQService::sharedService().getOfflineMessages();
    }
    return;
  }
  if (p->command == 200) {
    // The conference text is a control text; its length is logged.
    ZLOGI(kTag) << "conference push = (" << p->conference.value_or("").size() << " bytes)";
  }
}

void DQAppDelegate::resetIsLaunchedByPush() {
  ZLOGI(kTag) << "reset is pushComing";
  // Besides ending the push state, this lets the next activation send the pending message thread
  // call again.
  pushComing = 0;
}

// Logs in and polls the channel's state every 100 ms, at most 100 times, on a tracked thread;
// |then| runs on the main loop afterwards, whatever the login did.
void DQAppDelegate::pollLoginThen(const char* logWord, std::function<void()> then) {
  // Cleared first, so the poll waits for the login started here and does not stop at once on an
  // earlier logged-in state.
  appChannel().setLogged(false);
  appChannel().login();
  std::string word = logWord;
  auto wrapped = liveness_.wrap(std::move(then));
  platform::TrackedThreads::spawn(word, [word, wrapped](std::stop_token stop) mutable {
    for (int i = 0; i < kLoginPolls && !stop.stop_requested(); ++i) {
      bool logged = false;
      // The channel may be used on the main thread only, so the worker has the main loop read it
      // and waits. That wait also keeps the reference to the local variable valid.
      platform::RunLoop::main().runOnMainAndWait([&] { logged = appChannel().isLogged(); });
      if (logged) break;
      ZLOGD(kTag) << word << " " << i;
      pollPause(kLoginPoll);
    }
    // Only a stop request drops the continuation. After 100 polls without a login it is still
    // posted, so it must cope with a channel that is not logged in.
    if (stop.stop_requested()) return;
    pollPause(std::chrono::milliseconds(10));
    platform::RunLoop::main().post(std::move(wrapped));
  });
}

void DQAppDelegate::startCallFromPush(int32_t idx, const std::string& name) {
  ZLOGI(kTag) << "start call from push";
  pushComing = 700;
  // Shown only while there is no user page to look at. createCallingBoard ends it, at once or, on
  // a tablet, by a timer.
  if (!userPageLoaded) startSpinner();
  pollLoginThen("olmwait", [this, idx, name] {
    ZLOGI(kTag) << "try and create callingboard olm";
    createCallingBoard(idx, name);
  });
}

// Differs from startCallFromPush in its last step: the text goes to the service's parser and no
// board is built here. It shows no spinner either.
void DQAppDelegate::startConferenceFromPush(int32_t idx, const std::string& text) {
  pushComing = 700;
  pollLoginThen("conferenceWait", [idx, text] {
    ZLOGI(kTag) << "try and create callingboard Conference olm";
    if (DQService::exists()) DQService::sharedService().backgroundParseSMS(text, idx);
  });
}

// Runs on the main loop once the login wait is over. The service is started and the response sent
// before the checks below, so the caller is answered even when no new board is made.
void DQAppDelegate::createCallingBoard(int32_t idx, const std::string& name) {
  if (isAppInactive() && !userPageLoaded) launchUserPage();
  ZLOGI(kTag) << "create calling board push";
  ui::Application::shared().cancelAllLocalNotifications();
  DQCall::instance().startService(0);
  DQCall::instance().sendCallResponse(idx);
  // On a tablet no board is created here; the method only lets the spinner run for 6 more seconds.
  // The old timer is cancelled so that it cannot end the spinner sooner.
  if (AppSettings::isTablet()) {
    if (spinnerTimer_) spinnerTimer_->cancel();
    spinnerTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(6), liveness_.wrap([this] { stopSpinner(); }));
    return;
  }
  stopSpinner();
  // A loaded board is kept; a second one would be launched over it.
  if (DQCallingBoard::viewLoaded()) return;
  auto board = std::make_shared<DQCallingBoard>();
  board->setCurrentIdx(idx);
  board->setDisplayName(name);
  board->setDirection(1);
  board->setNoControls(true);
  launchCallingBoard(board);
}

// Sends what firstInt, secondInt and firstDic hold at this moment, so they must be filled before
// it runs. The run is counted even when the channel is not logged in and nothing is sent.
void DQAppDelegate::send800() {
  send800Timer_.reset();
  ++send800Runs_;
  if (!appChannel().isLogged()) return;
  // One send: the receiver runs the command each time it arrives.
  ZLOGI(kTag) << "send800 to " << firstInt << " id " << secondInt;
  appChannel().send800MsgIDDictionary(firstInt, secondInt, firstDic);
}

// ---------------------------------------------------------------------------------------------
// Local notifications

void DQAppDelegate::applicationDidReceiveLocalNotification(ui::Application& app, const nlohmann::json& notification) {
  // Accepts both shapes: a notification that wraps its values in "userInfo", and the bare object
  // with the values themselves.
  const nlohmann::json info = notification.is_object() && notification.contains("userInfo")
                                  ? notification["userInfo"]
                                  : notification;
  if (!info.is_object()) return;
  // A missing key gives an empty text and a string is taken as it is. Other values are given as
  // JSON text, so the number 42 becomes "42".
  auto text = [&](const char* key) -> std::string {
    auto it = info.find(key);
    if (it == info.end()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  // A timing name takes precedence: such a notification is treated as a timed command and its
  // "type" is not looked at.
  if (!text("timingName").empty()) {
    ZLOGI(kTag) << "timed command " << text("timingName");
    auto idx = info.contains("timingIdx") ? pushInteger(info["timingIdx"]) : std::nullopt;
    // The command is dropped, not kept for later, when the index is unreadable or the channel is
    // not logged in.
    if (!idx || !appChannel().isLogged()) return;
    firstDic = {{"cmd", "sh"}, {"address", text("timingAddress")}, {"key", text("timingKey")}};
    firstInt = static_cast<int32_t>(*idx);
    std::time_t t = std::chrono::system_clock::to_time_t(platform::Clock::current().now());
    std::tm tm{};
    localtime_r(&t, &tm);
    // The local time of day as digits serves as the message ID: 14:05:09 gives 140000 + 500 + 9 =
    // 140509, and 09:05:07 gives 90507. Two commands within the same second get the same number.
    secondInt = tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec;
    // One send (see send800).
    appChannel().send800MsgIDDictionary(firstInt, secondInt, firstDic);
    return;
  }
  ZLOGI(kTag) << "@@@@ didReceiveLocalNotification @@@@";
  auto type = info.contains("type") ? pushInteger(info["type"]) : std::nullopt;
  auto idx = info.contains("idx") ? pushInteger(info["idx"]) : std::nullopt;
  if (!type) return;
  // A missing or unreadable index becomes 0, while a missing type has already ended the method.
  const int32_t who = static_cast<int32_t>(idx.value_or(0));
  switch (*type) {
    case 6: {
      app.cancelAllLocalNotifications();
      DQCall::instance().startService(3);
      if (isAppInactive() && !userPageLoaded) launchUserPage();
      // By now the notifications are cancelled, the service is started and the user page may be
      // launched; only the second board is avoided.
      if (DQCallingBoard::viewLoaded()) return;
      auto board = std::make_shared<DQCallingBoard>();
      board->setDirection(2);
      board->setCurrentIdx(who);
      board->setDisplayName(text("displayname"));
      board->setPhoneNumber(text("roomnumber"));
      launchCallingBoard(board);
      appChannel().setOriginalCaller(0);
      return;
    }
    case 3:
      ZLOGI(kTag) << "walkie-talkie clip from " << who << ": its dialog is not built yet";
      return;
    case 0: {
      ZLOGI(kTag) << "message notification from " << who;
      auto page = MsgPageBoard::instance();
      // With the message page visible there are two cases: the sender's own conversation is told
      // to refresh, and for another sender the service launches that conversation. If the page is
      // not visible, the main controller opens the message board.
      if (page && page->isVisible()) {
        if (page->currentUserIdx() == who) {
          platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 0);
        } else if (DQService::exists()) {
          DQService::sharedService().launchMsgPage(who, true);
        }
        return;
      }
      if (mainController) mainController->showMsgBoard({{"idx", who}});
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// URLs

bool DQAppDelegate::applicationHandleOpenURL(ui::Application&, const std::string& url) { return handleOpenURL(url); }

// Tries the kinds of URL in order: sign-in replies by prefix, files, then everything else as a
// web-call link. For a link, true means the question to the user was prepared, not that a call was
// made.
bool DQAppDelegate::handleOpenURL(const std::string& url) {
  if (url.empty()) return false;
  struct SignIn {
    const char* prefix;
    const char* source;
  };
  const SignIn signIns[] = {
      {"harnwick.brelvonta:/oauth2callback", "com.apple.mobilesafari"},
      {"Harnwick.Brelvonta://api/sso/v1/tokenResponse", "com.google.GooglePlus"},
      {"com.googleusercontent.apps.", "com.apple.SafariViewService"},
  };
  for (const auto& s : signIns) {
    // The first matching prefix decides, and its row supplies the source given to the handler.
    // Without a handler the URL is reported as not handled. Returning here also keeps a sign-in
    // reply from launching the user page below.
    if (startsWith(url, s.prefix)) return googleSignInHandler ? googleSignInHandler(url, s.source) : false;
  }
  if (AppSettings::readBool("Registered") && isAppInactive() && !userPageLoaded) launchUserPage();
  if (startsWith(url, "file")) {
    ZLOGI(kTag) << "copy file url (" << url.size() << " bytes)";
    if (DQService::exists()) {
      // The viewer opens only if the copy yielded a path. The URL counts as handled either way.
      if (auto path = DQService::sharedService().copyFileToFile(url)) pushToFileViewer(*path);
    }
    return true;
  }
  // The encoded part begins at index 11. The length check keeps substr from throwing on a shorter
  // URL; at exactly 11 characters the part is empty.
  if (url.size() < 11) return false;
  auto bytes = decodeBase64Url(std::string_view(url).substr(11));
  if (!bytes) {
    ZLOGI(kTag) << "web-call link that is not Base64: refused";
    return false;
  }
  auto words = platform::Config::current()->linkKeyWords();
  std::string text = StringUtil::decryptXTEA(*bytes, XteaKeyWords{words.k0, words.k1, words.k3});
  auto link = readWebCallLink(text);
  if (!link) {
    ZLOGI(kTag) << "web-call link refused (" << text.size() << " characters)";
    return false;
  }
  // Nothing is stored and nothing calls until the user agrees to call the named callee.
  const std::string callee = link->sip ? (link->name.empty() ? link->number : link->name)
                                       : (link->name.empty() ? std::to_string(link->index) : link->name);
  // The answer arrives after this method has returned, so the link is captured as a copy; a
  // reference to the local value would dangle.
  auto go = liveness_.wrap([this, l = *link](bool yes) {
    if (yes) launchWebCall(l);
  });
  // A confirmation handler set on the delegate replaces the alert. Both paths end in the same
  // callback, with false for a refusal.
  if (confirmWebCall) {
    confirmWebCall(callee, go);
  } else {
    auto alert = ui::AlertController::alertControllerWithTitleMessagePreferredStyle(
        "Zuna", "Call " + callee + "?", ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle("Cancel", ui::AlertActionStyle::Cancel,
                                                      [go](ui::AlertAction&) mutable { go(false); }));
    alert->addAction(ui::AlertAction::actionWithTitle("Call", ui::AlertActionStyle::Default,
                                                      [go](ui::AlertAction&) mutable { go(true); }));
    if (window && window->rootViewController()) window->rootViewController()->present(alert, false);
  }
  return true;
}

// Reached only with the user's consent. The link's settings are written before the service starts.
// A SIP link also stores its account and starts the service with 1, any other link with 0.
void DQAppDelegate::launchWebCall(const WebCallLink& link) {
  if (link.sip) {
    AppSettings::writeStringWithVal("SipAccout", link.sipAccount);
    AppSettings::writeStringWithVal("ReturnURL", link.returnPage);
    DQCall::instance().startService(1);
  } else {
    AppSettings::writeStringWithVal("ReturnURL", link.returnPage);
    DQCall::instance().startService(0);
  }
  const auto picture = platform::Paths::documents() / (link.number + ".png");
  std::error_code ec;
  // The picture is fetched only when no file of that name exists, so a number of 123 with 123.png
  // present causes no request. If the check itself fails, exists gives false and the fetch is
  // made.
  if (!std::filesystem::exists(picture, ec)) {
    // A blocking fetch: off the main loop.
    platform::TrackedThreads::spawn("webCallPhotoGET",
                                    [number = link.number](std::stop_token) { DQImageUtil::webCallPhotoGET(number); });
  }
  auto board = std::make_shared<DQCallingBoard>();
  board->setDirection(2);
  // A SIP callee is identified by name and number, with index 0. Otherwise the board gets only the
  // index.
  if (link.sip) {
    board->setCurrentIdx(0);
    board->setDisplayName(link.name);
    board->setPhoneNumber(link.number);
  } else {
    board->setCurrentIdx(link.index);
  }
  launchCallingBoard(board);
  // The log gives the index of an ordinary callee but keeps a SIP address out.
  ZLOGI(kTag) << "web call to " << (link.sip ? "a SIP address" : std::to_string(link.index));
}

void DQAppDelegate::pushToFileViewer(const std::string& path) {
  if (!window || !window->rootViewController()) return;
  auto viewer = DQFileViewer::initViewWithOptions(false);
  viewer->setFilePath(path);
  // Over what the person looks at: pushed onto its navigation, else presented in one of its own.
  ui::ViewController* top = window->rootViewController().get();
  while (top->presentedViewController()) top = top->presentedViewController().get();
  // Three places are tried in turn: the top controller itself, the navigation controller around
  // it, and the selected tab if the top is a tab bar. A selected tab that is not a navigation
  // controller leaves nav null, and the viewer is then presented modally.
  auto* nav = dynamic_cast<ui::NavigationController*>(top);
  if (!nav) nav = top->navigationController();
  if (!nav) {
    if (auto* tabs = dynamic_cast<ui::TabBarController*>(top)) {
      if (auto selected = tabs->selectedViewController()) nav = dynamic_cast<ui::NavigationController*>(selected.get());
    }
  }
  if (nav) {
    nav->pushViewController(viewer, true);
  } else {
    // The viewer gets a navigation controller of its own, so it sits in a navigation stack here as
    // well.
    top->present(std::make_shared<ui::NavigationController>(viewer), true);
  }
}
