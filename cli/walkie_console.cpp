#include "cli/walkie_console.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/channel_settings.h"
#include "cli/console.h"
#include "service/dq_service.h"
#include "voice/audio_coders.h"
#include "voice/dq_rwt_socket.h"
#include "voice/dq_wt_view.h"
#include "voice/studio_board.h"
#include "ui/page_registry.h"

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

std::weak_ptr<RadioPadViewController>& shownRadioPad() {
  static std::weak_ptr<RadioPadViewController> pad;
  return pad;
}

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
  StudioBoard::registerPage();
  // The tablet's radio page: no screen makes it; the console keeps the one it opened.
  ui::PageRegistry::add("RadioPadViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (!args.empty()) return nullptr;
    auto pad = std::make_shared<RadioPadViewController>();
    shownRadioPad() = pad;
    return pad;
  });
  console.addCommand("radio-pad", "radio-pad [<lang> <channel>]  the tablet's radio page; tune it (rows from 0)",
                     [](const std::string& args) {
                       int lang = 0, channel = 0;
                       char extra = 0;
                       const int n = std::sscanf(args.c_str(), "%d %d %c", &lang, &channel, &extra);
                       if (n == 2) {
                         auto pad = std::dynamic_pointer_cast<RadioPadViewController>(shownRadioPad().lock());
                         if (!pad) return std::string("radio-pad: not open");
                         pad->selectRows(lang, channel);
                         return std::string();
                       }
                       if (!args.empty() && n != 2) return std::string("radio-pad [<lang> <channel>]");
                       return ui::PageRegistry::open("RadioPadViewController", {});
                     });
}

}  // namespace cli
