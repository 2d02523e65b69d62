// startServices / stopServices: the one place the services are joined at start.
#include "app/app_services.h"

#include <atomic>

#include "http/http_tool.h"
#include "photos/image_util.h"
#include "store/preference.h"
#include "service/tovo_service.h"
#include "store/status_message.h"
#include "store/users.h"
#include "app/channel_settings.h"
#include "app/app_delegate_channel.h"
#include "service/dq_service.h"
#include "channel/channel_config.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "utils/network_state.h"

namespace {

constexpr const char* kTag = "services";
std::atomic<bool> g_started{false};

std::string nicknameOf(int32_t peer) {
  DQLock& lock = DQLock::lockUsers();
  // The channel may be called by a thread that already holds the users lock.
  const bool held = lock.heldByCurrentThread();
  if (!held) lock.lock();
  auto user = AllUsers::getUser(peer);
  std::string nickname = user ? user->nickname() : std::string();
  if (!held) lock.unlock();
  return nickname;
}

// The signalling channel as start-up and the call window see it.
class DQSocketAppChannel final : public AppChannel {
 public:
  bool isLogged() const override { return DQSocket::getTCPScoket().isLogged(); }
  void setLogged(bool v) override { DQSocket::getTCPScoket().setLogged(v); }
  void login() override { DQSocket::getTCPScoket().login(); }
  void send800MsgIDDictionary(int32_t peer, int32_t msgID, const nlohmann::json& dictionary) override {
    DQSocket::getTCPScoket().send800MsgIDDictionary(peer, msgID, dictionary.dump());
  }
};

}  // namespace

void startServices(AppServicesOptions options) {
  if (g_started.exchange(true)) return;
  auto config = platform::Config::current();

  MyServers::setSources({
      [] {
        auto host = Preference::readString("PHPServerIP");
        return host && !host->empty() ? host : std::nullopt;
      },
      [] { return platform::Config::current()->httpApiHost(); },
  });

  HttpToolOptions http = HttpTool::options();
  http.caFile = config->httpCaFile();
  HttpTool::setOptions(http);

  DQImageUtil::setScreenScale(platform::Device::scale());

  DQSocketHooks hooks = std::move(options.hooks);
  if (!hooks.appPush) hooks.appPush = &DQService::appPush;
  if (!hooks.mapMediaPorts && options.mapMediaPorts) hooks.mapMediaPorts = &TovoService::setUpnpcPorts;
  if (!hooks.nicknameOf) hooks.nicknameOf = &nicknameOf;
  if (!hooks.presenceRefresh) hooks.presenceRefresh = [] { StatusMessage::sharedService().createList(); };
  if (!hooks.presenceAnswer) {
    hooks.presenceAnswer = [](std::string_view digits) {
      StatusMessage::sharedService().statusMessageReturn(std::string(digits));
    };
  }
  // The presence service sends its 450 batches through the channel.
  StatusMessage::setHooks({
      [] { return DQSocket::getTCPScoket().logged(); },
      [](const std::vector<int32_t>& indexes) { DQSocket::getTCPScoket().queryOnlineStatus(indexes); },
      [active = hooks.applicationActive, background = hooks.inBackground] {
        return (!active || active()) && !(background && background());
      },
  });
  static PreferenceChannelSettings settings;
  DQSocket::install(settings, channelConfigFromPlatform(), std::move(hooks));
  static DQSocketAppChannel channel;
  setAppChannel(&channel);
  ZLOGI(kTag) << "services installed";
  if (options.login) DQSocket::getTCPScoket().login();
}

void stopServices() {
  if (!g_started.load()) return;
  DQSocket::getTCPScoket().disconnect();
}
