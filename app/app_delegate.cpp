// Start-up, the root pages, the reachability reaction and the main shell.
#include "app/app_delegate.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include "app/app_delegate_channel.h"
#include "app/app_delegate_settings.h"
#include "calls/calling_board.h"
#include "account/placeholders.h"
#include "contacts/placeholders.h"
#include "groups/placeholders.h"
#include "messaging/placeholders.h"
#include "paidcalls/placeholders.h"
#include "settings/navigation_controller.h"
#include "settings/placeholders.h"
#include "service/dq_location_agent.h"
#include "service/dq_service.h"
#include "app/left_pane.h"
#include "platform/config.h"
#include "platform/log.h"
#include "ui/board.h"
#include "ui/navigation_controller.h"
#include "utils/dq_telephony.h"

namespace {

constexpr const char* kTag = "app";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// compare() clips the count to the length of s, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A launch value read as an integer, from a number or decimal text; nothing for anything else.
std::optional<int64_t> asInteger(const nlohmann::json& v) {
  // Integers are tested first because is_number() is true for them too, and the way through double
  // would lose digits above 2^53. A fraction is cut towards zero: 3.9 gives 3.
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    int64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be consumed: "12" gives 12, while "12a", " 12", "+12", an empty text and
    // a number too large for 64 bits give nothing.
    if (ec == std::errc() && p == s.data() + s.size()) return n;
  }
  return std::nullopt;
}

// Strings are returned as they are because dump() would put quotes around them. Other values
// become their JSON text, so the number 5 gives "5".
std::string asText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

// The current local time as HHmmss read as a number.
int32_t localTimeHHmmss() {
  std::time_t t = std::chrono::system_clock::to_time_t(platform::Clock::current().now());
  std::tm tm{};
  localtime_r(&t, &tm);
  // 09:05:07 gives 90507 and half a minute past midnight gives 30, so leading zeros are lost and a
  // reader must pad to six digits.
  return tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec;
}

}  // namespace

// Both handlers are process-wide and can outlive this object, so they capture nothing and look the
// delegate up when they run.
DQAppDelegate::DQAppDelegate() {
  // The call screen lives below the shell: an ended call reaches whichever delegate runs then.
  DQCallingBoard::setDismissHandler([] {
    if (auto* d = DQAppDelegate::shared()) d->dismissCallingBoard();
  });
  // An accepted login builds the main shell.
  XDLoginViewController::setLaunchUserPage([] {
    if (auto* d = DQAppDelegate::shared()) d->launchUserPage();
  });
}
DQAppDelegate::~DQAppDelegate() {
  if (send800Timer_) send800Timer_->cancel();
}

DQAppDelegate* DQAppDelegate::shared() {
  // The cast gives null both when no delegate is set and when the application has one of another
  // type, so callers must test the result.
  return dynamic_cast<DQAppDelegate*>(ui::Application::shared().delegate().get());
}

// The delegate is set before launch() because shared(), which the handlers and other code rely on,
// finds it only through the application object.
std::shared_ptr<DQAppDelegate> DQAppDelegate::runApplication(const nlohmann::json& launchOptions) {
  auto delegate = std::make_shared<DQAppDelegate>();
  auto& app = ui::Application::shared();
  app.setDelegate(delegate);
  app.launch(launchOptions);
  return delegate;
}

// Only the static values are reset here; the other fields belong to one delegate and start fresh
// with a new one.
void DQAppDelegate::resetProcessStateForTesting() {
  callingBoardUp = false;
  currentCallingBoard.reset();
  callWindowMinimised = false;
  keepAliveTicks = 0;
  isJustLaunched = true;
}

// The order matters: prepareZuna() writes the region and hosts before any screen or login can need
// them, and the window must exist before showFirstScreen(), because launchUserPage() sets its root
// on it.
bool DQAppDelegate::applicationDidFinishLaunchingWithOptions(ui::Application& app, const nlohmann::json& options) {
  // 1. The tablet's navigation bars inside split views get the application's colour.
  // (Applied where the split view's navigation controllers are made, in launchUserPage.)

  // 2. Log redirection, switched by the mood text.
  // The mood switch acts only where the configuration allows it ("log.file = mood").
  std::string mood = AppSettings::readString("myMood").value_or("");
  if ((startsWith(mood, "Show me log") || startsWith(mood, "show me log")) &&
      platform::Config::current()->logFileByMood()) {
    redirectNSlogToDocumentFolder();
  }

  // 3. Servers and the service object.
  prepareZuna();

  // 4. The main window.
  window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
  window->setBackgroundColor(ui::Color::black());
  // This is cleared before step 6, since clearing it later would wipe a value set while the launch
  // options are handled.
  pushComing = 0;

  // 5. The first screen.
  showFirstScreen();

  // 6. The notification that launched the application.
  handleLaunchOptions(options);

  // 7.
  auto root = window->rootViewController();
  ZLOGI(kTag) << "finishLaunch with options root page is " << (root ? root->kind() : "(none)");

  // 8. Push registration: alert, badge and sound, no action categories.
  app.registerForRemoteNotifications();
  app.registerUserNotificationSettings(7);
  return true;
}

// The two settings choose among three pages: both set lead to the main shell, "Registered" alone
// to the profile page, and anything else to sign-in, even if "ProfileComplete" is set.
void DQAppDelegate::showFirstScreen() {
  bool registered = AppSettings::readBool("Registered");
  bool profileComplete = AppSettings::readBool("ProfileComplete");
  bool tablet = AppSettings::isTablet();
  if (registered && profileComplete) {
    // Waiting for the shell means that the caller finds its root page in place when this returns.
    // The test of userPageLoaded keeps a shell that is already built from being replaced.
    if (!userPageLoaded) platform::RunLoop::main().runOnMainAndWait([this] { launchUserPage(); });
    return;
  }
  // The window made by the caller is replaced by a white one for the sign-in and profile pages.
  // The shell keeps the black one because that branch has already returned.
  window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
  window->setBackgroundColor(ui::Color::white());
  if (!registered) {
    if (tablet) {
      window->setRootViewController(
          std::make_shared<ui::BoardStackGroup>(ui::BoardStack::stackWithFirstBoard(std::make_shared<RegisterEntry>())));
    } else {
      window->setRootViewController(
          std::make_shared<OrientationRespectfulNavigationController>(std::make_shared<XDLoginViewController>()));
    }
  } else if (tablet) {
    window->setRootViewController(
        std::make_shared<ui::BoardStackGroup>(ui::BoardStack::stackWithFirstBoard(std::make_shared<ProfileBoard>())));
  } else {
    window->setRootViewController(
        std::make_shared<OrientationRespectfulNavigationController>(std::make_shared<XDProfileViewController>()));
  }
  window->makeKeyAndVisible();
}

// A null value is the plain launch and passes silently, while any other non-object is logged.
// Unknown keys are only logged, and if both notifications are present, the local one is handled
// first.
void DQAppDelegate::handleLaunchOptions(const nlohmann::json& options) {
  if (!options.is_object()) {
    if (!options.is_null()) ZLOGW(kTag) << "launch options are not a dictionary: ignored";
    return;
  }
  for (auto& [key, value] : options.items())
    if (key != "localNotification" && key != "remoteNotification")
      ZLOGW(kTag) << "unknown launch option \"" << key << "\" ignored";

  if (auto it = options.find("localNotification"); it != options.end()) {
    const nlohmann::json& info = *it;
    // The key is looked up with contains() first because operator[] on a const JSON object is
    // undefined for a missing key. The index may come as 7 or as "7".
    auto idx = info.is_object() && info.contains("timingIdx") ? asInteger(info["timingIdx"]) : std::nullopt;
    if (!info.is_object() || !info.contains("timingKey") || !info.contains("timingAddress") || !idx) {
      ZLOGW(kTag) << "launch from a local notification without a timed command: ignored";
    } else {
      // The command is parked in these fields for send800(), as the login has yet to complete.
      // secondInt holds the time of this launch, not the time of sending four seconds later.
      firstDic = {{"cmd", "sh"}, {"address", asText(info["timingAddress"])}, {"key", asText(info["timingKey"])}};
      firstInt = static_cast<int32_t>(*idx);
      secondInt = localTimeHHmmss();
      appChannel().login();
      // Cancelling the earlier timer keeps at most one command pending. The new callback is
      // wrapped by liveness_ because it captures this as a plain pointer.
      if (send800Timer_) send800Timer_->cancel();
      send800Timer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(4), liveness_.wrap([this] { send800(); }));
    }
  }
  if (auto it = options.find("remoteNotification"); it != options.end()) {
    ZLOGI(kTag) << "Launched from push notification: " << (it->is_object() ? it->size() : 0) << " keys";
    addMessageFromRemoteNotificationUpdateUI(*it, false);
  }
}

// The steps build on each other: the region picks the signalling host, and the service object is
// made last, when the region and both hosts are already in the settings.
void DQAppDelegate::prepareZuna() {
  // 1. Reachability.
  reachabilityObserver_ = platform::ScopedObserver(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(
          platform::ReachabilityMonitor::kChangedNotification,
          liveness_.wrap([this](const platform::Notification& n) { reachabilityChanged(n); })));
  reachability = platform::ReachabilityMonitor::reachabilityForInternetConnection();
  // The notifier starts only after the observer is registered, so that its first change is not
  // missed.
  reachability->startNotifier();

  // 2. The region from the locale: "en_US" → "us", "zh-Hans_CN" → "cn". The network location
  // look-up reads the same locale, so a chosen one (`--locale`) is not undone by the environment's.
  DQNetLocation::setLocaleSource([] { return AppSettings::localeIdentifier(); });
  std::string identifier = AppSettings::localeIdentifier();
  std::optional<std::string> iso;
  // The part after the first underscore counts, up to the next one: "en_US_POSIX" gives "us". A
  // plain "en" or a trailing underscore gives no region, and the stored "iso" is kept.
  if (auto pos = identifier.find('_'); pos != std::string::npos) {
    std::string region = identifier.substr(pos + 1);
    if (auto end = region.find('_'); end != std::string::npos) region.resize(end);
    if (!region.empty()) {
      iso = lower(region);
      AppSettings::writeStringWithVal("iso", *iso);
    }
  }
  if (!iso) ZLOGW(kTag) << "locale \"" << identifier << "\" has no region: iso left as it was";

  // 3. The signalling host by region: China for "cn" and "chn" only ("ch" is Switzerland). A
  // host chosen on the developer page ("newTCPServerSwitch") survives the launch.
  std::string region = iso ? *iso : AppSettings::readString("iso").value_or("");
  bool china = region == "cn" || region == "chn";
  if (!region.empty()) DQTelephony::sharedTelephony().setIsoCountryCode(region);
  if (AppSettings::readBool("newTCPServerSwitch")) {
    auto chosen = AppSettings::readString("newTovoServerIP");
    // With the switch on but no host entered, "TovoServerIP" keeps its earlier value, as the
    // regional host is not written in this branch.
    if (chosen && !chosen->empty()) AppSettings::writeStringWithVal("TovoServerIP", *chosen);
    ZLOGI(kTag) << "signalling host kept from the developer page";
  } else {
    // The setting holds the host alone; a configured ":port" is the channel's default port.
    std::string host = china ? AppSettings::signallingHostChina() : AppSettings::signallingHostInternational();
    // The text is cut only if it has exactly one colon, so "host:5060" becomes "host". An IPv6
    // literal has several colons and stays whole.
    if (auto colon = host.find(':'); colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
      host.resize(colon);
    }
    AppSettings::writeStringWithVal("TovoServerIP", host);
  }

  // 4. The HTTP API host, whatever the locale.
  AppSettings::writeStringWithVal("PHPServerIP", AppSettings::httpApiHost());

  // 5. The service object for a registered user.
  if (AppSettings::readBool("Registered")) DQService::sharedService();
}

void DQAppDelegate::reachabilityChanged(const platform::Notification&) {
  bool reachable = reachability && reachability->isReachable();
  ZLOGI(kTag) << "reachability changed: "
              << platform::ReachabilityMonitor::describe(reachability ? reachability->currentReachabilityStatus()
                                                               : platform::NetworkStatus::NotReachable);
  // A lost connection is only logged. The login is renewed when the network is back, and only for
  // a registered user.
  if (!reachable || !AppSettings::readBool("Registered")) return;
  platform::RunLoop::main().post(liveness_.wrap([] {
    // The logged-in marks are cleared before login(), so that a session from the old connection
    // does not pass for a current one.
    if (TovoManager::getVoip()) TovoManager::instance().setSipRegistered(false);
    appChannel().setLogged(false);
    appChannel().login();
    ZLOGI(kTag) << "login called from reachability change";
  }));
}

void DQAppDelegate::launchUserPage() {
  ZLOGI(kTag) << "launchUserPage start";
  // userPageLoaded stays unset on this return, so the shell can still be built by a later call. A
  // call made when the shell exists is not stopped here and builds a new one.
  if (callingBoardUp) return;
  auto makeCallingView = [] {
    auto bar = std::make_shared<ui::View>(ui::Rect(0, 64, 704, 60));
    bar->setBackgroundColor(ui::Color::black());
    bar->setHidden(true);
    bar->setClipsToBounds(true);
    return bar;
  };
  if (AppSettings::isTablet()) {
    leftPad = std::make_shared<LeftTabbarViewController>();
    leftPad->tabBar().setHidden(true);
    auto leftNav = std::make_shared<ui::NavigationController>(leftPad);
    rightPad = std::make_shared<RightTabBarViewController>();
    rightPad->tabBar().setHidden(true);
    // front() needs the right pane to have at least one page as soon as it is constructed. The
    // field becomes null if the first page is of another type.
    userPagePadController = std::dynamic_pointer_cast<UserPagePadController>(rightPad->viewControllers().front());
    auto rightNav = std::make_shared<ui::NavigationController>(rightPad);
    leftPad->setRight(rightPad);
    // The bar tint colour exists only from iOS 7 on, so older systems keep their standard bars.
    if (UIDeviceSystemVersion::iosVersion() >= 7.0f) {
      // Navigation bars inside split views take the application's colour.
      const ui::Color padBar = ui::Color::rgb(0.145, 0.204, 0.259);
      for (auto* nav : {leftNav.get(), rightNav.get()}) {
        nav->navigationBar().setBarTintColor(padBar);
        nav->navigationBar().setBackgroundColor(padBar);
      }
    }
    callingView = makeCallingView();
    rightNav->view()->addSubview(callingView);
    // The bar has to lie above the navigation content to be seen once it is unhidden.
    rightNav->view()->bringSubviewToFront(callingView.get());
    splitVC = std::make_shared<ui::SplitViewController>();
    splitVC->setViewControllers({leftNav, rightNav});
    window->setRootViewController(splitVC);
    iscalling = false;
    // The split view is handed a plain pointer here; the rightPad field is what keeps the object
    // alive.
    splitVC->setDelegate(rightPad.get());
  } else {
    mainController = std::make_shared<XDTabBarController>();
    callingView = makeCallingView();
    window->setRootViewController(mainController);
  }
  userPageLoaded = true;
  ZLOGI(kTag) << "launch userpage";
  window->makeKeyAndVisible();
}

bool DQAppDelegate::isAppInactive() const {
  auto s = ui::Application::shared().applicationState();
  // Inactive counts as well, so this is also true in the short phases when the application is
  // visible but receives no events.
  return s == ui::ApplicationState::Background || s == ui::ApplicationState::Inactive;
}

// The first match wins: a tablet is landscape whatever the other settings say, and a photo on show
// outranks allowRotation. The photo hook is tested before the call because calling an empty
// std::function throws.
unsigned DQAppDelegate::applicationSupportedInterfaceOrientationsForWindow(ui::Application&, ui::Window*) {
  if (AppSettings::isTablet()) return ui::InterfaceOrientationMaskLandscape;
  if (photoBrowserShowingPhoto && photoBrowserShowingPhoto())
    return ui::InterfaceOrientationMaskPortrait | ui::InterfaceOrientationMaskLandscape;
  if (allowRotation) return ui::InterfaceOrientationMaskAllButUpsideDown;
  return ui::InterfaceOrientationMaskPortrait;
}

float UIDeviceSystemVersion::iosVersion() { return parse(AppSettings::systemVersion()); }

float UIDeviceSystemVersion::parse(const std::string& version) {
  // Read as a float: "9.3.5" gives 9.3 (the text up to the second dot).
  float v = 0;
  // The second search starts just after the first dot: in "9.3.5" the dots are at 1 and 3, so the
  // head is "9.3". With fewer than two dots the result is npos, and substr() takes the whole text.
  auto end = version.find('.', version.find('.') == std::string::npos ? version.size() : version.find('.') + 1);
  std::string head = version.substr(0, end);
  auto [p, ec] = std::from_chars(head.data(), head.data() + head.size(), v);
  (void)p;
  // An empty or non-numeric version gives 0 and so counts as older than any threshold. As a float
  // "9.10" reads 9.1, below "9.2", so the value suits comparisons with whole major versions such
  // as 7.0.
  return ec == std::errc() ? v : 0.0f;
}
