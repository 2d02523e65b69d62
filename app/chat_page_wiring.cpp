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
#include "calls/conference_call.h"
#include "calls/dq_call.h"
#include "calls/tovo_manager.h"
#include "channel/dq_socket.h"
#include "contacts/friends_controller.h"
#include "contacts/qr_pages.h"
#include "contacts/share_board.h"
#include "contacts/user_page_pad_controller.h"
#include "groups/collection_view_controller.h"
#include "groups/group_info_controller.h"
#include "groups/group_service.h"
#include "groups/xd_group_list.h"
#include "groups/xh_album_table_view_controller.h"
#include "home/file_manager_board.h"
#include "home/xd_home_guard_controller.h"
#include "home/xd_light_sensor_controller.h"
#include "messaging/dq_file_viewer.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "messaging/xd_msg_page_view_controller.h"
#include "service/file_path.h"
#include "service/sound_manager.h"
#include "settings/pages/settings_page_makers.h"
#include "settings/widgets/web_pages.h"
#include "store/status_message.h"
#include "ui/shared_alerts.h"
#include "voice/voice_memos.h"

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
  const bool voiceCallFromChat = MsgPageBoard::voiceCallFromChat();
  auto launch = [screen, voiceCallFromChat] {
    auto* d = DQAppDelegate::shared();
    if (!d) return;
    auto board = std::make_shared<DQCallingBoard>();
    board->setCurrentIdx(screen.currentIdx);
    board->setDirection(screen.direction);
    board->setPhoneNumber(screen.phoneNumber);
    board->setIsCallPC(screen.isCallPC);
    // A conference of no conversation (the friends named on the console) is titled as one.
    if (screen.currentIdx == 0) board->setDisplayName(ui::localizedText("ConferenceCall"));
    DQCallingBoard::setVoiceCallFromChat(voiceCallFromChat);
    d->launchCallingBoard(board);
    if (auto* conference = board->conference(); conference && !screen.invitees.empty()) {
      conference->setAwaited(screen.invitees);
    }
  };
  // A room's screen (a conference, a desktop peer's call) is built for the conference engine: while
  // the engine restarts into it, the screen waits.
  if (screen.phoneNumber.empty()) {
    launch();
  } else {
    whenEngineStarted(std::move(launch));
  }
}

// Send on the file manager board: the file goes to the chat page (either kind) under the board.
class ChatPageFileSender final : public DQSendFileDelegate {
 public:
  explicit ChatPageFileSender(std::weak_ptr<FileManagerBoard> board) : board_(std::move(board)) {}
  void onChooseFile(const std::string& name) override {
    auto board = board_.lock();
    auto* nav = board ? board->navigationController() : nullptr;
    if (!nav) return;
    const auto stack = nav->viewControllers();
    for (size_t i = 1; i < stack.size(); ++i) {
      if (stack[i] != board) continue;
      if (auto* chat = dynamic_cast<ChatSendingRoad*>(stack[i - 1].get())) chat->onChooseFile(name);
    }
  }

 private:
  std::weak_ptr<FileManagerBoard> board_;
};

std::shared_ptr<FileManagerBoard> makeFileManagerBoard(bool withSender) {
  auto board = std::make_shared<FileManagerBoard>();
  board->setShareArray(FilePath::FileArray());
  if (withSender) board->setSendFileDelegate(std::make_shared<ChatPageFileSender>(board));
  return board;
}

}  // namespace

ui::ViewControllerPtr makeChatPagePage(const std::string& name, int32_t idx, int32_t groupId,
                                       const std::vector<std::string>& args) {
  if (name == "GroupInfoController") {
    auto page = std::make_shared<GroupInfoController>();
    page->setCurrentIdx(idx);
    page->setGroupId(groupId);
    return page;
  }
  if (name == "MsgSettingController") {
    auto page = std::make_shared<MsgSettingController>();
    page->currentIdx = idx;
    return page;
  }
  if (name == "XDMsgPageViewController") return XDMsgPageViewController::fromWords({std::to_string(idx)});
  if (name == "XHAlbumTableViewController") {
    // The chat partner's (or a message sender's) timeline.
    auto page = std::make_shared<XHAlbumTableViewController>();
    page->setCurrentUserIdx(idx);
    return page;
  }
  if (name == "XDHomeGuardController") {
    auto page = std::make_shared<XDHomeGuardController>();
    page->setIdx(idx);
    return page;
  }
  if (name == "FileManagerBoard") {
    auto board = makeFileManagerBoard(true);
    if (args.size() == 1 && args[0] == "noMenu") board->setNoMenu(true);
    return board;
  }
  if (name == "XDLightSensorController") {
    auto page = std::make_shared<XDLightSensorController>();
    page->setIdx(idx);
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
  openers.showRecorder = [](const std::shared_ptr<MsgPageBoard>& page) { openChatPageRecorder(page); };
  openers.refreshGroup = [](int32_t groupId) {
    GroupService::sharedService().getNewGroupFromServerRemoveMembers(groupId, std::nullopt);
  };
  openers.checkFriendStatus = [](int32_t idx) { StatusMessage::sharedService().checkFriendStatusByIdx(idx); };
  openers.setAllowRotation = [](bool allow) {
    if (auto* d = DQAppDelegate::shared()) d->allowRotation = allow;
  };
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
  // The friends page's group entry opens the group list.
  FriendsController::setGroupListMaker([](const FriendsController::Section& groups) -> ui::ViewControllerPtr {
    auto page = std::make_shared<XDGroupListViewController>();
    page->groupList = groups;
    return page;
  });
  // The Me tab's file manager takes no file to send, so its menu leaves Send out; files open in
  // the application's file viewer.
  SettingsPageMakers::add("FileManagerBoard", [] {
    auto board = makeFileManagerBoard(false);
    board->setOffersSend(false);
    return board;
  });
  // The settings pages' Share row invites friends by text, mail, Facebook or tweet.
  SettingsPageMakers::add("ShareBoard", [] { return std::make_shared<ShareBoard>(); });
  // A call's share window browses the files: a tap opens the viewer, no menu.
  DQCallVideo::setShareFilePageMaker([] {
    auto board = makeFileManagerBoard(false);
    board->setNoMenu(true);
    return board;
  });
  FileManagerBoard::setViewerOpener([](ui::ViewController&, const std::filesystem::path& path, bool) {
    if (auto* d = DQAppDelegate::shared()) d->pushToFileViewer(path.string());
  });
  // The tablet's friends grid leaves a group through the group service.
  FriendGridPage::setGroupLeaver([](int32_t groupId, const std::string& myIdx) {
    GroupService::sharedService().removeMySelfMyIDX(groupId, myIdx);
  });
  // A call's share window shows the photo library's grid; a tap opens the photo page.
  DQCallVideo::setSharePhotoPageMaker(&CollectionViewController::forShareWindow);
}

void removeChatPageWiring() {
  engineStart() = {};
  MsgPageOpeners::set({});
  FriendsController::setGroupListMaker(nullptr);
  FriendGridPage::setGroupLeaver(nullptr);
  DQCallVideo::setShareFilePageMaker(nullptr);
  FileManagerBoard::setViewerOpener(nullptr);
  DQCallVideo::setSharePhotoPageMaker(nullptr);
}
