// startServices / stopServices: the one place the services are joined at start.
#include "app/app_services.h"

#include <atomic>
#include <utility>

#include "account/facebook_agent.h"
#include "account/google_sign_in.h"
#include "groups/group_service.h"
#include "http/http_tool.h"
#include "photos/image_util.h"
#include "platform/notification_center.h"
#include "store/preference.h"
#include "service/tovo_service.h"
#include "store/status_message.h"
#include "store/users.h"
#include "app/channel_settings.h"
#include "app/app_delegate_channel.h"
#include "service/dq_service.h"
#include "service/server_dispatch.h"
#include "service/sms_parse.h"
#include "contacts/placeholders.h"
#include "messaging/placeholders.h"
#include "channel/channel_config.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "utils/network_state.h"
#include "calls/calling_board.h"
#include "calls/dq_call.h"
#include "voice/dq_audio_msg.h"
#include "contacts/dq_photo_alert_view.h"
#include "channel/dq_connection.h"
#include "platform/route_watcher.h"
#include "store/msg_database.h"
#include "app/app_delegate.h"
#include "app/chat_page_wiring.h"
#include "app/video_call_view_wiring.h"
#include "app/left_pane.h"
#include "app/paid_call_wiring.h"
#include "app/video_room_wiring.h"
#include "app/walkie_wiring.h"
#include "paidcalls/rate_board.h"
#include "messaging/map_view_controller.h"
#include "messaging/tool_menu_view.h"
#include "ui/navigation_controller.h"
#include "ui/split_view_controller.h"
#include "platform/push.h"
#include "service/sound_manager.h"
#include "store/db_manager.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "paidcalls/dq_currency.h"
#include "utils/dq_telephony.h"
#include "voice/voice_memos.h"
#include "settings/pages/settings_wiring.h"

namespace {

// Joins the application's services at start and takes them apart at stop. startServices() fills
// the hooks the caller left empty, hands them to the call controller, the message parser, the
// channel and the service object, and logs in at the very end. Most hooks are lambdas that look up
// their target when they run, so they can be set before that target exists. What must be undone
// later, such as the observer token, the route watcher and the development timer, is kept in
// function-local statics that stopServices() clears.
constexpr const char* kTag = "services";
// Set by the first startServices() and left set by stopServices(). A new start therefore takes
// effect only after resetServicesForTesting() has cleared it.
std::atomic<bool> g_started{false};
// Null until a watcher has been started, and null again if its start() fails or the services stop.
std::unique_ptr<platform::RouteWatcher>& routeWatcher() {
  static std::unique_ptr<platform::RouteWatcher> w;
  return w;
}

// The channel's no-network alert: the shared popup with "Zuna3S" / "NoNetwork" / "Dismiss".
void showNoNetworkAlert() {
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  // With no delegate and an empty list of other buttons, the alert just informs: "Dismiss" is its
  // one button and no code here waits for the answer.
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("Zuna3S"), ui::localizedText("NoNetwork"), nullptr, ui::localizedText("Dismiss"), {});
  alert->setInfo("NoNetwork");
  alert->show();
}

// An unknown peer gives an empty string. The result is a string of its own, built under the users
// lock, so it stays valid after the lock is released.
std::string nicknameOf(int32_t peer) {
  // The channel may be called by a thread that already holds the users lock.
  return DQLock::withUsers([&] {
    auto user = AllUsers::getUser(peer);
    return user ? user->nickname() : std::string();
  });
}

// The signalling channel as start-up and the call window see it.
class DQSocketAppChannel final : public AppChannel {
 public:
  // The adapter stores no socket. Its methods find the current one when called, so it needs no
  // update when the channel is installed anew.
  bool isLogged() const override { return DQSocket::getTCPScoket().isLogged(); }
  void setLogged(bool v) override { DQSocket::getTCPScoket().setLogged(v); }
  void login() override { DQSocket::getTCPScoket().login(); }
  void send800MsgIDDictionary(int32_t peer, int32_t msgID, const nlohmann::json& dictionary) override {
    // The channel takes the dictionary as JSON text, so it is serialised here.
    DQSocket::getTCPScoket().send800MsgIDDictionary(peer, msgID, dictionary.dump());
  }
  void isBackgroundCallReset() override { DQSocket::getTCPScoket().isBackgroundCallReset(); }
  bool isBackgroundCall() const override { return DQSocket::getTCPScoket().isBackgroundCall(); }
  void requestServerMessages() override { DQSocket::getTCPScoket().requestServerMessages(); }
  void disconnect() override { DQSocket::getTCPScoket().disconnect(); }
  void queryStatus() override { DQConnection::queryStatus(); }
  void setOriginalCaller(int32_t v) override { DQSocket::getTCPScoket().setOriginalCaller(v); }
};

bool isFriendOf(int32_t idx) {
  return DQLock::withUsers([&] { return AllUsers::isFriend(idx); });
}
// Wider than isFriendOf(): a user record is enough, whether or not that user is a friend.
bool knownUser(int32_t idx) {
  return DQLock::withUsers([&] { return AllUsers::getUser(idx) != nullptr; });
}

// The support account's lookup: GET getuserinfobyidx.php?idx=<decimal>, the reply's "id".
std::optional<std::string> supportLookup(int32_t caller) {
  std::string url = DQService::apiUrl("getuserinfobyidx.php") + "?idx=" + std::to_string(caller);
  // Blocks the calling thread until the reply or the failure is in.
  HttpResult r = HttpTool::fetchSync(url);
  if (!r.ok) return std::nullopt;
  // Parsing with exceptions turned off yields a discarded value for a malformed body. That value
  // is not an object, so the next test turns it into "no answer".
  auto reply = nlohmann::json::parse(r.body, nullptr, false);
  // The id must be a JSON string: {"id":"77"} gives "77", while {"id":77} or a reply without the
  // key gives nullopt.
  if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_string()) return std::nullopt;
  return reply["id"].get<std::string>();
}

// The ringing notification of a call that arrived in the background, kept until it is cancelled
// (main thread).
std::optional<nlohmann::json>& ringingNotification() {
  static std::optional<nlohmann::json> n;
  return n;
}

void presentRingingNotification(int32_t caller, const std::string& nickname) {
  auto& app = ui::Application::shared();
  nlohmann::json notification = {{"alertBody", ui::localizedFormat("IncomingCallFrom", nickname)},
                                 {"alertAction", ui::localizedText("Answer")},
                                 {"soundName", "BackgroundRing.caf"},
                                 {"userInfo", {{"idx", caller}, {"type", "1"}}}};
  // Stored before the move below empties the local value. cancelRingingNotification() hands this
  // same JSON back to the application to name the notification it withdraws.
  ringingNotification() = notification;
  app.presentLocalNotificationNow(std::move(notification));
  app.setApplicationIconBadgeNumber(app.applicationIconBadgeNumber() + 1);
}

// The caller's index is not used: whatever notification is kept gets cancelled. With none kept,
// the call changes nothing.
void cancelRingingNotification(int32_t) {
  if (auto& n = ringingNotification()) ui::Application::shared().cancelLocalNotification(*n);
  ringingNotification().reset();
}

// The channel's waits for the engine's registration hear of it at once.
platform::NotificationCenter::Token& registrationObserver() {
  // Zero while no observer is registered. stopServices() puts zero back as it removes the
  // observer.
  static platform::NotificationCenter::Token token = 0;
  return token;
}

// A non-null timer means that the poller is running, which is how startDevPushPoller() avoids
// starting a second one.
platform::TimerPtr& devPoller() {
  static platform::TimerPtr t;
  return t;
}

}  // namespace

void startServices(AppServicesOptions options) {
  // exchange() tests and sets the flag in one step, so of two callers just one goes on to install.
  if (g_started.exchange(true)) return;
  auto config = platform::Config::current();

  MyServers::setSources({
      [] {
        // An empty "PHPServerIP" counts as unset, so the configured HTTP API host below is used
        // instead. Both sources are read when asked, so a later change of the setting or
        // configuration is picked up.
        auto host = Preference::readString("PHPServerIP");
        return host && !host->empty() ? host : std::nullopt;
      },
      [] { return platform::Config::current()->httpApiHost(); },
  });

  // The current options are read, changed in one field and written back, so the other HTTP options
  // keep their values.
  HttpToolOptions http = HttpTool::options();
  http.caFile = config->httpCaFile();
  HttpTool::setOptions(http);

  DQImageUtil::setScreenScale(platform::Device::scale());

  // A hook supplied by the caller wins, and the tests below fill just the empty ones.
  // applicationActive and inBackground have to be filled before the presence service and the
  // parser take their copies further down.
  DQSocketHooks hooks = std::move(options.hooks);
  if (!hooks.applicationActive) {
    hooks.applicationActive = [] { return ui::Application::shared().applicationState() == ui::ApplicationState::Active; };
  }
  if (!hooks.inBackground) {
    hooks.inBackground = [] { return ui::Application::shared().applicationState() == ui::ApplicationState::Background; };
  }
  if (!hooks.showNoNetworkAlert) hooks.showNoNetworkAlert = &showNoNetworkAlert;
  if (!hooks.appPush) hooks.appPush = &DQService::appPush;
  // Needs the option as well: with mapMediaPorts false and no hook supplied, the hook stays empty.
  if (!hooks.mapMediaPorts && options.mapMediaPorts) hooks.mapMediaPorts = &TovoService::setUpnpcPorts;
  if (!hooks.nicknameOf) hooks.nicknameOf = &nicknameOf;
  // The call side of 710: the user list, the store, the call controller and the call screen.
  if (!hooks.isFriend) hooks.isFriend = &isFriendOf;
  if (!hooks.knownUser) hooks.knownUser = &knownUser;
  if (!hooks.isBlocked) hooks.isBlocked = [](int32_t idx) { return DBManager::sharedService().evdbm_isBlocked(idx); };
  if (!hooks.friendRequest) {
    hooks.friendRequest = [](int32_t idx) {
      // A friend request that arrives before the service object exists is dropped here; the hook
      // does not bring the object into being.
      if (DQService::exists()) DQService::sharedService().handleNewFriendRequest(idx);
    };
  }
  if (!hooks.callScreenLoaded) hooks.callScreenLoaded = [] { return DQCallingBoard::viewLoaded(); };
  if (!hooks.startVoipService) hooks.startVoipService = [] { DQCall::instance().startService(0); };
  if (!hooks.sipRegistered) hooks.sipRegistered = [] { return TovoManager::isRegistered(); };
  if (!hooks.inCall) hooks.inCall = [] { return DQCall::instance().isInCall(); };
  if (!hooks.acceptCurrentCall) hooks.acceptCurrentCall = [] { return DQCall::instance().acceptCurrentCall(); };
  if (!hooks.stopAllSounds) hooks.stopAllSounds = [] { SoundManager::stopPlayEverything(); };
  if (!hooks.supportLookup) hooks.supportLookup = &supportLookup;
  if (!hooks.presentRingingNotification) hooks.presentRingingNotification = &presentRingingNotification;
  // A call reported by the call controller goes back into the channel. The socket is looked up
  // when the call comes, so this can be set before DQSocket::install() below.
  DQCall::setCallResponder([](int32_t caller) { DQSocket::getTCPScoket().incomingCallInBackground(caller); });
  {
    // The call controller shows its call screen through the application delegate.
    DQCallHooks callHooks;
    callHooks.launchCallingBoard = [](std::shared_ptr<DQCallingBoard> board) {
      if (auto* d = DQAppDelegate::shared()) d->launchCallingBoard(board);
    };
    callHooks.applicationInactive = [] {
      auto* d = DQAppDelegate::shared();
      // Without a delegate the application counts as not inactive.
      return d ? d->isAppInactive() : false;
    };
    DQCall::setHooks(std::move(callHooks));
  }
  {
    // The call screen records voice mail with the voice memo engine, and joins a monitoring room
    // at once only when the invitation comes from the user this device guards.
    DQCallingBoardHooks boardHooks;
    boardHooks.openMicrophone = [] { DQAudioMsg::instance()->openMicrophone(); };
    boardHooks.startAudioWriter = [](int32_t idx, int) { DQAudioMsg::instance()->startAudioWriter(idx); };
    // The call screen's hook expects a plain string, so a recording that yields no result is
    // reported as an empty one.
    boardHooks.closeAudioWriter = [] { return DQAudioMsg::instance()->closeAudioWriter().value_or(std::string()); };
    boardHooks.closeMicrophone = [] { DQAudioMsg::instance()->closeMicrophone(); };
    boardHooks.guardedUser = [] { return DQSocket::getTCPScoket().guardedUser(); };
    DQCallingBoard::setHooks(std::move(boardHooks));
  }
  if (!hooks.presenceRefresh) hooks.presenceRefresh = [] { StatusMessage::sharedService().createList(); };
  if (!hooks.presenceReset) hooks.presenceReset = [] { StatusMessage::sharedService().resetPending(); };
  if (!hooks.presenceAnswer) {
    hooks.presenceAnswer = [](std::string_view digits) {
      StatusMessage::sharedService().statusMessageReturn(std::string(digits));
    };
  }
  // The presence service sends its 450 batches through the channel.
  StatusMessage::setHooks({
      [] { return DQSocket::getTCPScoket().logged(); },
      [](const std::vector<int32_t>& indexes) {
        return DQSocket::getTCPScoket().writeOnlineStatusQuery(indexes);
      },
      [active = hooks.applicationActive, background = hooks.inBackground] {
        return (!active || active()) && !(background && background());
      },
      [](platform::Duration d) { DQSocket::getTCPScoket().pause(d); },
  });
  // Server commands go to the dispatcher, which hands deliveries to the message parser.
  const bool customDispatch = static_cast<bool>(hooks.dispatch);
  if (!customDispatch) {
    hooks.dispatch = [](const std::string& text) {
      // Built for each command: it keeps no state, and the channel it answers on is the current one.
      DQServerDispatch dispatcher(DQSocket::getTCPScoket(), DQSmsParse::shareInstance(), {
          [] { return ui::Application::shared().applicationState() == ui::ApplicationState::Active; },
          [] { return DQCallingBoard::viewLoaded(); },
          [] { return TovoManager::instanceExists() && TovoManager::instance().mVoipType == 3; },
          [] { DQCall::instance().setBHangingUp(true); },
          &cancelRingingNotification,
          &DQService::appPush,
      });
      dispatcher.dispatch(text);
    };
  }
  DQSmsParseHooks parseHooks;
  // Copied, not moved, since the channel still needs the same hook at install().
  parseHooks.applicationActive = hooks.applicationActive;
  parseHooks.callScreenLoaded = [] { return DQCallingBoard::viewLoaded(); };
  parseHooks.send200 = [](int32_t peer, const std::string& content) {
    return DQSocket::getTCPScoket().sendMsg200WithContent(peer, content);
  };
  parseHooks.sentHomeGuardCommandTo = [](int32_t peer) {
    return DQSocket::getTCPScoket().sentHomeGuardCommandTo(peer);
  };
  parseHooks.lastLocationSharingRequestTo = [](int32_t peer) {
    return DQSocket::getTCPScoket().lastLocationSharingRequestTo(peer);
  };
  parseHooks.startCallFromPush = [](int32_t caller, const std::string& nickname) {
    // The work is posted to the main loop, and the delegate is looked up when the block runs.
    // Caller and nickname are captured by value because the parser's own strings may be gone by
    // then.
    platform::RunLoop::main().post([caller, nickname] {
      if (auto* d = DQAppDelegate::shared()) d->startCallFromPush(caller, nickname);
    });
  };
  parseHooks.startConferenceFromPush = [](int32_t sender, const std::string& text) {
    platform::RunLoop::main().post([sender, text] {
      if (auto* d = DQAppDelegate::shared()) d->startConferenceFromPush(sender, text);
    });
  };
  parseHooks.launchPushCommand = [] {
    auto* d = DQAppDelegate::shared();
    return d ? int(d->isLaunchedByPush()) : 0;
  };
  parseHooks.chatPageExists = [] { return MsgPageBoard::instance() != nullptr; };
  // An invitation joins its room: the engine in conference mode, then a call screen that rings.
  parseHooks.joinConference = [](const std::string& number, const std::string& name, int32_t room) {
    platform::RunLoop::main().post([number, name, room] {
      // The call screen is built in the callback handed to startService(), not right after the
      // call, so it comes up when the engine reports back.
      DQCall::instance().startService(3, [number, name, room] {
        auto board = std::make_shared<DQCallingBoard>();
        // dismissCallingBoard() takes direction 1 as an incoming call, so with 2 this one is
        // handled there as not incoming.
        board->setDirection(2);
        // The room number stands in for the peer's index on this screen, and the timeout below is
        // scheduled for the same number.
        board->setCurrentIdx(room);
        board->setDisplayName(name);
        board->setPhoneNumber(number);
        if (auto* d = DQAppDelegate::shared()) d->launchCallingBoard(board);
        DQSocket::getTCPScoket().setOriginalCaller(0);
        DQCallingBoard::scheduleJoinChatroomTimeout(room);
      });
    });
  };
  // Group commands: the group service deletes a group or reads it again, on the main loop.
  parseHooks.deleteGroupFromDB = [](int32_t groupId, const std::string& name) {
    platform::RunLoop::main().post(
        [groupId, name] { GroupService::sharedService().deleteGroupFromDBGroupName(groupId, name); });
  };
  // `removed` is passed on as it came, so a missing list and an empty list stay distinct for the
  // group service.
  parseHooks.reloadGroup = [](int32_t groupId, const std::optional<std::vector<int32_t>>& removed) {
    platform::RunLoop::main().post(
        [groupId, removed] { GroupService::sharedService().getNewGroupFromServerRemoveMembers(groupId, removed); });
  };
  // The parser gets its hooks before the channel is installed, so they are in place when the first
  // delivery reaches it.
  DQSmsParse::setHooks(std::move(parseHooks));
  // Static, so the settings adapter is still there for the channel after this function has
  // returned.
  static PreferenceChannelSettings settings;
  // `hooks` is moved from here, so nothing below may read it. Anything that needs one of these
  // hooks must copy it earlier.
  DQSocket::install(settings, channelConfigFromPlatform(), std::move(hooks));
  registrationObserver() = platform::NotificationCenter::defaultCenter().addObserver(
      "LINE_NOTIF", [](const platform::Notification& n) {
        // Only the text "1" wakes the channel's waits; other values of this notification are
        // ignored.
        if (n.userInfo == "1") DQSocket::getTCPScoket().registrationChanged();
      });
  // Static because setAppChannel() is given its address, which must stay valid after this function
  // returns.
  static DQSocketAppChannel channel;
  setAppChannel(&channel);
  // The service object's view of the parts above it.
  DQServiceHooks service = std::move(options.serviceHooks);
  if (!service.channelLogin) service.channelLogin = [] { DQSocket::getTCPScoket().login(); };
  if (!service.channelLogged) service.channelLogged = [] { return DQSocket::getTCPScoket().isLogged(); };
  if (!service.queryStatus) service.queryStatus = [] { DQConnection::queryStatus(); };
  if (!service.callScreenLoaded) service.callScreenLoaded = [] { return DQCallingBoard::viewLoaded(); };
  // The chat tool menu's call-time buttons.
  ToolMenuView::setCallState({[] {
                                auto* d = DQAppDelegate::shared();
                                return d && d->iscalling;
                              },
                              [] { return DQCallingBoard::viewLoaded(); }});
  if (!service.currencyFromUSD) service.currencyFromUSD = [] { DQCurrency::sharedCurrency().getCurrencyFromUSD(); };
  if (!service.voipRunning) service.voipRunning = [] { return TovoManager::getVoip() != nullptr; };
  if (!service.sendMessage850) {
    service.sendMessage850 = [](int32_t groupId, int32_t rowId, const std::string& json) {
      DQConnection::sendMessage850MsgIDWithContent(groupId, rowId, json);
    };
  }
  if (!service.sendMessage200) {
    service.sendMessage200 = [](int32_t peer, const std::string& text) { DQConnection::sendMessage200WithContent(peer, text); };
  }
  if (!service.parseMessage) {
    service.parseMessage = [](const std::string& text) { DQSmsParse::shareInstance().parse(text); };
  }
  if (!service.applicationActive) {
    service.applicationActive = [] { return ui::Application::shared().applicationState() == ui::ApplicationState::Active; };
  }
  if (!service.chatOnScreen) {
    service.chatOnScreen = []() -> std::optional<int32_t> {
      auto page = MsgPageBoard::instance();
      // A page that exists but is not visible counts as no chat on screen.
      if (!page || !page->isVisible()) return std::nullopt;
      return page->currentUserIdx();
    };
  }
  if (!service.launchPushCommand) {
    service.launchPushCommand = [] {
      auto* d = DQAppDelegate::shared();
      return d ? int(d->isLaunchedByPush()) : 0;
    };
  }
  if (!service.showMap) {
    // A sharing agreement's map goes onto the tablet's right-hand navigation.
    service.showMap = [](const DQMapRequest& request) {
      auto* d = DQAppDelegate::shared();
      // The size test protects the index [1], and the cast gives null when the right-hand column
      // is not a navigation controller. Either way the request ends in the warning below.
      auto nav = d && d->splitVC && d->splitVC->viewControllers().size() > 1
                     ? std::dynamic_pointer_cast<ui::NavigationController>(d->splitVC->viewControllers()[1])
                     : nullptr;
      if (!nav) {
        ZLOGW(kTag) << "no tablet shell to show the map in";
        return;
      }
      auto map = std::make_shared<MapViewController>();
      // The request's values are set before the push, so the map page has its pins and position
      // when it comes on screen.
      map->showNumPins = request.showNumPins;
      map->tracking = request.tracking;
      map->currentUserIdx = request.currentUserIdx;
      map->lat = request.lat;
      map->lon = request.lon;
      nav->pushViewController(std::move(map), true);
    };
  }
  if (!service.openChatPage) {
    // The chat page opens in the tablet's right-hand column, or on the phone's current tab.
    service.openChatPage = [](int32_t idx) {
      auto* d = DQAppDelegate::shared();
      if (!d) return;
      // A null result here means no usable right-hand column, and the phone's main controller is
      // tried next.
      auto nav = d->splitVC && d->splitVC->viewControllers().size() > 1
                     ? std::dynamic_pointer_cast<ui::NavigationController>(d->splitVC->viewControllers()[1])
                     : nullptr;
      if (nav) {
        // The column holds one conversation: whatever it showed goes before the new page comes.
        auto page = std::make_shared<MsgPageBoard>();
        page->setCurrentUserIdx(idx);
        // The old page goes without animation, so the user sees a single movement, that of the new
        // page arriving.
        nav->popToRootViewController(false);
        nav->pushViewController(std::move(page), true);
      } else if (d->mainController) {
        d->mainController->showMsgBoard({{"idx", idx}});
      } else {
        ZLOGW(kTag) << "no shell to open the chat page in";
      }
    };
  }
  if (!service.refreshLeftPane) {
    // A new message reloads the tablet's recent conversations when they are the left tab shown.
    service.refreshLeftPane = [] {
      auto* d = DQAppDelegate::shared();
      if (d && d->leftPad) d->leftPad->refreshWhenNewMsgCome();
    };
  }
  // The voice memo and walkie installers are given `service` itself, so they have to run before it
  // is moved into DQService.
  installVoiceMemos(service);
  installWalkieWiring(service);
  installChatPageWiring();
  installVideoCallViewWiring();
  installPaidCallWiring();
  installSettingsWiring();
  installVideoRoomWiring();
  service.creditPageUpdate = [] {
    if (auto* page = RateBoard::instance()) page->updateCredit();
  };
  DQService::setHooks(std::move(service));
  // The possible-friend cards the service shows have the contacts pages' look.
  DQStrangerCard::setMaker([](ui::Rect frame) { return std::make_shared<DQPhotoAlertView>(frame); });
  msgDataBase::setUnreadCountsHandler([](const nlohmann::json& counts) {
    // Counts that arrive while there is no service object are dropped.
    if (DQService::exists()) DQService::sharedService().handleUnreadCounts(counts);
  });
  DQTelephony::setIsPhone(!platform::Device::isTablet());
  // The writer, reader and localizer are set before sharedTelephony() is used below to restore the
  // stored country code.
  DQTelephony::setSettingWriter([](const std::string& key, int64_t v) { Preference::writeIntWithVal(key, v); });
  DQTelephony::setSettingReader([](const std::string& key) { return Preference::readString(key); });
  DQTelephony::setLocalizer([](const std::string& key) { return ui::localizedText(key); });
  if (auto iso = Preference::readString("iso")) DQTelephony::sharedTelephony().setIsoCountryCode(*iso);

  if (options.watchRoutes) {
    routeWatcher() = std::make_unique<platform::RouteWatcher>(platform::RunLoop::main());
    // A watcher that cannot start is discarded and start-up goes on, so a non-null routeWatcher()
    // means one that did start.
    if (!routeWatcher()->start()) routeWatcher().reset();
  }
  startDevPushPoller();
  // The Facebook friend search of the service goes through the Facebook agent.
  DQService::setFacebookAgent(&FacebookAgent::instance());
  // The Google sign-in's callback URLs, as the delegate hands them over.
  if (!DQAppDelegate::googleSignInHandler) {
    DQAppDelegate::googleSignInHandler = [](const std::string& url, const std::string& source) {
      return GoogleSignIn::shared()->handleURL(url, source);
    };
  }
  ZLOGI(kTag) << "services installed";
  // The login comes last because its replies may at once call the dispatcher, the parser and the
  // service hooks set above.
  if (options.login) DQSocket::getTCPScoket().login();
}

void startDevPushPoller() {
  const int seconds = platform::Config::current()->pushDevPollSeconds();
  // A setting of 0 or less turns the poller off; with 5, for example, it asks every five seconds.
  // A second call while the timer exists leaves the running one as it is.
  if (seconds <= 0 || devPoller()) return;
  ZLOGI(kTag) << "development push poller every " << seconds << " s";
  devPoller() = platform::RunLoop::main().scheduleTimer(std::chrono::seconds(seconds), true, [](platform::Timer&) {
    // The token is read at each tick, so one stored after start-up is used from the next tick on.
    // Until there is one, no request is sent.
    auto token = Preference::readString("myNewToken");
    if (!token || token->empty()) return;
    const std::string url = "http://" + platform::Config::current()->httpApiHost() + "/_dev/pushes";
    HttpTool::getParamsSuccessFailure(
        url, {{"token", *token}},
        [](const std::string& body) {
          auto list = nlohmann::json::parse(body, nullptr, false);
          // A malformed body and valid JSON of another shape both end here; the next tick simply
          // asks again.
          if (!list.is_array()) return;
          for (const auto& payload : list) {
            ZLOGD(kTag) << "development push handed to the platform";
            // The platform takes the payload as text, so each array element is turned back into
            // JSON text and delivered in the order received.
            platform::Push::shared().deliverRemoteNotification(payload.dump());
          }
        },
        [](const HttpError& e) { ZLOGD(kTag) << "development push poll failed: " << e.status; });
  });
}

void stopDevPushPoller() {
  // Cancelled before the pointer is dropped, since the run loop may hold the timer too and would
  // then go on firing it.
  if (devPoller()) devPoller()->cancel();
  devPoller().reset();
}

void stopServices() {
  if (!g_started.load()) return;
  stopDevPushPoller();
  // exchange() takes the token and leaves zero, so a later stop does not remove the same observer
  // twice.
  platform::NotificationCenter::defaultCenter().removeObserver(std::exchange(registrationObserver(), 0));
  routeWatcher().reset();
  DQService::setFacebookAgent(nullptr);
  removeChatPageWiring();
  removeVideoCallViewWiring();
  DQSocket::getTCPScoket().disconnect();
  // The call core ends with the services: its threads and sockets do not outlive them.
  if (TovoManager::runningCore()) TovoManager::instance().destroyLibtovovoip();
}

void resetServicesForTesting() {
  // Must come before the flag is cleared: stopServices() returns at once when the flag is false,
  // and the observer, timer and watcher would stay. The socket is reset after it because the stop
  // still disconnects through that socket.
  stopServices();
  g_started = false;
  DQAppDelegate::googleSignInHandler = nullptr;
  DQSocket::resetForTesting();
  resetWalkieWiringForTesting();
}
