/*
 * Connects the walkie-talkie's client, pop-up and radio page to the rest of the program.
 * Installing sets process-wide objects and fills the service hooks; afterwards the service reaches
 * the walkie-talkie through those hooks, and the live encoder through the sink. The functions for
 * going inactive, becoming active and opening a notice act on whichever pop-up or chat page exists
 * at that moment.
 */
#include "app/walkie_wiring.h"

#include <memory>

#include "app/channel_settings.h"
#include "messaging/msg_page_board.h"
#include "service/dq_service.h"
#include "settings/pages/settings_page_makers.h"
#include "voice/audio_coders.h"
#include "voice/dq_rwt_socket.h"
#include "voice/dq_wt_queue.h"
#include "voice/dq_wt_view.h"
#include "voice/studio_board.h"

namespace {

// The live encoder's packets go to the process-wide walkie-talkie client.
class ClientSink final : public LivePacketSink {
 public:
  // The client is looked up on every call and not held, so the sink follows whatever client is
  // installed.
  bool isLogged() override { return DQRWTSocket::getTCPScoket().isLogged(); }
  void sendRWT(const uint8_t* payload, int32_t seq, int32_t receiver, int32_t length) override {
    DQRWTSocket::getTCPScoket().sendRWT(payload, seq, receiver, length);
  }
};

}  // namespace

void installWalkieWiring(DQServiceHooks& hooks) {
  static PreferenceChannelSettings settings;
  DQRWTSocket::install(settings, rwtConfigFromPlatform(), {});
  LivePacketSink::setCurrent(std::make_shared<ClientSink>());
  DQWTTalkView::installMaker();
  SettingsPageMakers::add("StudioBoard", [] { return std::make_shared<StudioBoard>(); });
  // Each hook is tested on its own, so a caller can replace one, as the tests do with the
  // disconnect, and still get the defaults for the others.
  if (!hooks.walkieTalkiePagesOpen) {
    hooks.walkieTalkiePagesOpen = [] { return DQWTTalkView::instance() != nullptr || StudioBoard::instance() != nullptr; };
  }
  if (!hooks.walkieTalkieDisconnect) hooks.walkieTalkieDisconnect = [] { DQRWTSocket::getTCPScoket().disconnect(); };
  if (!hooks.queueWalkieTalkieClip) {
    hooks.queueWalkieTalkieClip = [](const DQMsg& m, int32_t idx) {
      // A clip and its sender go into the queue as a pair; pushing one without the other would
      // attach later clips to the wrong sender.
      DQWTQueue::getQ().push(m);
      DQWTQueue::getQ().pushIDX(idx);
    };
  }
  if (!hooks.playWalkieTalkieClip) hooks.playWalkieTalkieClip = [](int32_t idx) { DQWTTalkView::clipQueued(idx); };
}

void walkieTalkieResignActive() {
  // Goes through the hook and not straight to the client, so a replacement is honoured; an empty
  // hook does nothing.
  if (auto& disconnect = DQService::hooks().walkieTalkieDisconnect) disconnect();
}

void walkieTalkieBecameActive() {
  if (auto view = DQWTTalkView::instance()) view->loginRWTServer();
}

void openWalkieTalkie(int32_t idx) {
  // The chat page on screen holds the pop-up itself; elsewhere the overlay over the current page.
  if (auto chat = MsgPageBoard::instance(); chat && chat->isVisible()) chat->showWTViewDialog(idx);
  else DQWTTalkView::openOverlay(idx);
}

void resetWalkieWiringForTesting() {
  // The service hooks and the registered radio page are not undone here; the tests reset those
  // separately.
  DQRWTSocket::resetForTesting();
  LivePacketSink::setCurrent(nullptr);
  DQWTView::setMaker(nullptr);
  DQWTView::setOpener(nullptr);
}
