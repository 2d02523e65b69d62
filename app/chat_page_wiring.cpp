// The chat page's hooks in the program.
#include "app/chat_page_wiring.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "account/dq_image_picker.h"
#include "app/app_delegate.h"
#include "calls/call_screen_video.h"
#include "calls/calling_board.h"
#include "calls/dq_call.h"
#include "calls/tovo_manager.h"
#include "channel/dq_socket.h"
#include "contacts/qr_pages.h"
#include "groups/collection_view_controller.h"
#include "groups/xh_album_table_view_controller.h"
#include "messaging/dq_file_viewer.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "service/sound_manager.h"
#include "settings/widgets/web_pages.h"
#include "store/status_message.h"

namespace {

// The engine start the chat page asked for last. A start in another mode than the running
// engine's waits for the old engine to go (DQCall's restart pause); the steps asked for meanwhile
// (the video switch, the call) run in order once the new engine has started, not into the gap
// where there is none.
struct ChatEngineStart {
  bool pending = false;
  std::vector<std::function<void()>> then;
};

ChatEngineStart& engineStart() {
  static ChatEngineStart s;
  return s;
}

void startChatEngine(int mode) {
  auto& s = engineStart();
  s.pending = true;
  s.then.clear();
  DQCall::instance().startService(mode, [] {
    auto& started = engineStart();
    started.pending = false;
    for (auto& step : std::exchange(started.then, {})) step();
  });
}

// Runs |call| now, or once the engine the chat page started is up.
void whenEngineStarted(std::function<void()> call) {
  auto& s = engineStart();
  if (s.pending) {
    s.then.push_back(std::move(call));
  } else {
    call();
  }
}

void launchChatCallScreen(const ChatCallScreen& screen) {
  auto* d = DQAppDelegate::shared();
  if (!d) return;
  auto board = std::make_shared<DQCallingBoard>();
  board->setCurrentIdx(screen.currentIdx);
  board->setDirection(screen.direction);
  board->setPhoneNumber(screen.phoneNumber);
  board->setIsCallPC(screen.isCallPC);
  DQCallingBoard::setVoiceCallFromChat(MsgPageBoard::voiceCallFromChat());
  d->launchCallingBoard(std::move(board));
}

}  // namespace

ui::ViewControllerPtr makeChatPagePage(const std::string& name, int32_t idx, int32_t,
                                       const std::vector<std::string>& args) {
  if (name == "XHAlbumTableViewController") {
    // The chat partner's (or a message sender's) timeline.
    auto page = std::make_shared<XHAlbumTableViewController>();
    page->setCurrentUserIdx(idx);
    return page;
  }
  if (name == "DQWebViewBoard") {
    auto page = std::make_shared<DQWebViewBoard>();
    if (!args.empty()) page->setStringURL(args[0]);
    if (args.size() > 1) page->setStringTitle(args[1]);
    return page;
  }
  if (name == "DQFileViewer" && !args.empty()) {
    auto viewer = DQFileViewer::initViewWithOptions(false);
    viewer->setFilePath(args[0]);
    return viewer;
  }
  return nullptr;
}

void installChatPageWiring() {
  engineStart() = {};
  MsgPageOpeners openers;
  openers.makePage = &makeChatPagePage;
  openers.checkFriendStatus = [](int32_t idx) { StatusMessage::sharedService().checkFriendStatusByIdx(idx); };
  ChatCalls& calls = openers.calls;
  calls.isLogged = [] { return DQSocket::getTCPScoket().isLogged(); };
  calls.login = [] { DQSocket::getTCPScoket().login(); };
  calls.microphoneAvailable = [] { return SoundManager::detectMicrophoneEnbled(); };
  calls.cameraAvailable = [] { return DQImagePicker::checkCameraAvailable(); };
  // The application's camera access as the scanner asked for it.
  calls.cameraAccessRefused = [] { return ScanViewController::cameraAccess() == ScanViewController::Access::Denied; };
  calls.incomingRinging = [] { return DQSocket::getTCPScoket().incomingRingingCheck(); };
  calls.clearIncomingRinging = [] { DQSocket::getTCPScoket().incomingRingingCheckNo(); };
  calls.startService = &startChatEngine;
  calls.setUseVideoCall = [](bool v) {
    whenEngineStarted([v] { TovoManager::instance().setUseVideoCall(v); });
  };
  calls.launchCallingBoard = &launchChatCallScreen;
  calls.makeCall = [](int32_t idx) { whenEngineStarted([idx] { DQCall::instance().makeCall(idx); }); };
  calls.makeWebCall = [](const std::string& room) {
    whenEngineStarted([room] { DQCall::instance().makeWebCall(room); });
  };
  MsgPageOpeners::set(std::move(openers));
  // A call's share window shows the photo library's grid; a tap opens the photo page.
  DQCallVideo::setSharePhotoPageMaker(&CollectionViewController::forShareWindow);
}

void removeChatPageWiring() {
  engineStart() = {};
  MsgPageOpeners::set({});
  DQCallVideo::setSharePhotoPageMaker(nullptr);
}
