#include "cli/walkie_console.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "app/channel_settings.h"
#include "cli/console.h"
#include "service/dq_service.h"
#include "voice/audio_coders.h"
#include "voice/dq_rwt_socket.h"
#include "voice/dq_wt_view.h"

namespace cli {
namespace {

// The live encoder's packets go to the process-wide walkie-talkie client.
class ClientSink final : public LivePacketSink {
 public:
  bool isLogged() override { return DQRWTSocket::getTCPScoket().isLogged(); }
  void sendRWT(const uint8_t* payload, int32_t seq, int32_t receiver, int32_t length) override {
    DQRWTSocket::getTCPScoket().sendRWT(payload, seq, receiver, length);
  }
};

void wireWalkieTalkie() {
  static PreferenceChannelSettings settings;
  DQRWTSocket::install(settings, rwtConfigFromPlatform(), {});
  LivePacketSink::setCurrent(std::make_shared<ClientSink>());
  DQWTTalkView::installMaker();
}

}  // namespace

void addWalkieCommands(Console& console) {
  wireWalkieTalkie();
  console.addCommand("walkie", "walkie <user>        open the walkie-talkie pop-up for a friend (user number)",
                     [](const std::string& args) {
                       char* end = nullptr;
                       const long idx = std::strtol(args.c_str(), &end, 10);
                       if (args.empty() || *end != '\0' || idx <= 0 || idx > 99999999)
                         return std::string("walkie: a user number");
                       if (!DQService::exists()) return std::string("walkie: not logged in");
                       DQWTTalkView::openOverlay(static_cast<int32_t>(idx));
                       return std::string();
                     });
}

}  // namespace cli
