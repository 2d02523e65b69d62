// MsgPageBoard: the chat page of one conversation: how it loads and shows the stored history and
// keeps it current and read (msg_page_display.cpp), its input bar and tool menu, and the rows of
// what it sends through the chat pages' sending road (ChatSendingRoad).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "messaging/chat_sending_road.h"
#include "messaging/detail_photo_window.h"
#include "messaging/dq_file_viewer.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "settings/placeholder_page.h"
#include "settings/widgets/rotate_view_controller.h"
#include "messaging/face_tool_bar.h"
#include "messaging/tool_menu_view.h"
#include "store/dqmsg.h"
#include "store/row_records.h"
#include "ui/view_controller.h"

class BubbleRows;
class ZunaUser;
namespace ui {
class Window;
}

// Main thread only. Work handed to other threads carries a weak reference and does nothing once
// the page is gone.
class MsgPageBoard : public InstanceBoard<MsgPageBoard, ui::ViewController>,
                     public ChatSendingRoad,
                     public SendTypeDelegate,
                     public fileViewDelegate,
                     public DQWTDelegate {
 public:
  MsgPageBoard();
  ~MsgPageBoard() override;

  // ---- loading and display
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // The page is on screen (between appearing and disappearing).
  bool isInMsgPageBoard() const { return isInMsgPageBoard_; }
  // Rebuilds the rows from the newest maxAmount stored messages.
  void loadMessageFromDB();
  // Loads, redraws, scrolls down and marks the conversation read.
  void reloadMsgFromDatabase();
  // A pull for older messages: 20 more; answers how many rows were added.
  int recaculateCount();
  int maxAmount() const { return maxAmount_; }
  // A bubble's "Delete": the stored row and its bubble go, and kMsgDeletedNotification (object:
  // none, info: the conversation's idx) tells the conversations list, shown beside the page on a
  // tablet, that the conversation's last message may have changed.
  void deleteMsg(const DQMsg& m);
  static constexpr const char* kMsgDeletedNotification = "NOTI_MSGDELETED";
  void dismissToolBar(bool animated);
  void tableViewScrollUp() override;
  void scrollToBottom();
  void setDonotScrollToBottom() { donotScrollToBottom_ = true; }
  // The text under the name for a presence.
  static std::string checkStatus(int presence);
  void dismiss() {}
  const std::string& nickName() const { return nickName_; }
  int32_t status() const { return status_; }
  bool isDeleted() const { return isDeleted_; }
  bool isUsingPad() const { return isUsingPad_; }
  // The back button's count: unread messages of the other conversations.
  int judgeCount() const { return judgeCount_; }
  std::string backTitle() const;
  // The title view's two lines (name, presence text).
  std::pair<std::string, std::string> titleLines() const { return {titleName_, titlePresence_}; }
  std::shared_ptr<FaceToolBar> faceToolBar() const { return faceToolBar_; }
  // Group pages: the member strip, its pictures' frames, and whether it is running.
  ui::View* membersStrip() const { return members_.get(); }
  bool dropDown() const { return dropDown_; }
  const std::vector<int32_t>& groupMembers() const { return mGroupMembers_; }
  void arrangeGroupMembers();
  // The tool menu's action codes (the actions themselves in msg_page_actions.cpp).
  void onAction(int code) override;
  // The answers of this page's alerts, by the alert's purpose ("Media", "Location",
  // "SendLocation", "LocationSharing"); kDismissed (a replaced alert) does nothing.
  void alertViewClickedButtonAtIndex(const std::string& info, int button);
  // The last action started a voice call from the chat (the call screen's ring-back route).
  static bool voiceCallFromChat();
  // One conference invitation to |member| (a worker's body) and its text.
  static void sendJoinCall(int32_t member);
  // The group conference start: a conference in the user's own room on a call screen for
  // |conversation|, then an invitation to each of |members| 0.25 s apart, whose answers the
  // screen awaits. A broadcast one when "conferenceBroadcast" is set.
  static void startConference(int32_t conversation, const std::vector<int32_t>& members);
  // The user's own conference room: "1007" and the own index in seven digits.
  static std::string conferenceRoom();
  static std::string joinCallText();
  // The two account-name prefixes of service accounts, which cannot be located.
  static std::vector<std::string> serviceAccountPrefixes();
  void IamnotyourGUARD();
  // The walkie-talkie pop-up for user |idx| on this page: an open one plays its queued clips
  // instead. On a tablet it sits in the page's view (x 0, y screen height − 450, screen width −
  // 320 wide, 400 high); on a phone at the bottom of the page's overlay window (full width, 300
  // high), the window made when there is none and shown.
  void showWTViewDialog(int32_t idx);
  bool isWTShown() const { return wt_ != nullptr; }
  // The pop-up has quit: it goes, and so does the overlay window (hidden first).
  void closeWT() override;
  DQWTView* wt() const { return wt_.get(); }
  ui::Window* overlayWindow() const { return overlayWindow_.get(); }
  void popToMapView();
  // The map of a peer's last shared position ("LAT_%x", "LON_%x" in millionths), two pins, tracking.
  static ui::ViewControllerPtr peerMapPage(int32_t idx);
  // The full-screen picture of a photo-library file (the album picker's long press posts
  // "showTheDetailPhoto" with "detailPhoto" = the file), as DetailPhotoWindow shows it.
  void showTheDetailPhoto(const std::filesystem::path& file);
  void closeDetailPhoto();
  // The window while it is shown, else nullptr.
  ui::Window* detailPhotoWindow() const { return XDShowDetailPhoto_.window(); }

  // The conversation: a peer's user index, or 100000000 + group id (which also sets mGroupID).
  void setCurrentUserIdx(int32_t idx);
  void viewDidLoad() override;

  // ---- what the page shows
  // The rows, oldest first, and one plain line per row: direction, kind, text, status.
  const std::vector<DQMsg>& bubbleData() const { return bubbleData_; }
  std::vector<std::string> lines() const;
  // The rows as bubbles (none before the view loads).
  BubbleRows* bubbleRows() const { return bubbles_.get(); }
  // Re-reads the stored states of the rows (acknowledged, failed).
  void refreshStates();

  // ---- the camera picture's preview: the file viewer in picture-sending mode, pushed over the
  // page. The preview is open until one of the answers comes or its viewer leaves the navigation.
  bool previewOpen() const override;
  // The viewer showing the picture to send while it is open, else nullptr.
  std::shared_ptr<DQFileViewer> photoViewer() const;
  // The viewer's answers (and the page's own, with no viewer): the picture unchanged, or the edited
  // copy {"editPhoto": <name>}.
  void zhijieSendPhoto() override;
  void jianjieSendPhoto(const nlohmann::json& dic) override;

 protected:
  void messageStored(const DQMsg& m) override;
  void openPreview(const std::string& name) override;

 private:
  void reloadRows();
  void getData();
  void setupMainview();
  void setupNavigation();
  void rebuildBackButton();
  void setupInputBar();
  void observe(const std::string& name, std::function<void(const platform::Notification&)> fn);
  void handleNotification(const std::string& name, const nlohmann::json& object);
  void markReadOnWorker();
  // Reads the rows a reload will show, as a later job of the store queue.
  void prefetchRows();
  void stripDown();
  std::weak_ptr<MsgPageBoard> weakPage();
  void showPageAlert(const std::string& info, const std::string& title, const std::string& message,
                     const std::string& cancel, const std::vector<std::string>& others);
  void showPlatformAlert(const std::string& title, const std::string& message, const std::string& button);
  bool isLoggedWithMsg();
  bool microphoneAvailable();
  bool cameraAccessAllowed();
  bool ringingCheck();
  void launchCallScreen(const struct ChatCallScreen& screen);
  void locate();
  void voiceCall();
  void videoCall();

  std::shared_ptr<ZunaUser> user_;
  std::string nickName_, address_;
  int32_t status_ = 0;
  bool isDeleted_ = false;
  int maxAmount_ = 20;
  bool isUsingPad_ = false;
  bool isInMsgPageBoard_ = false;
  bool firstTimeAppears_ = true;
  bool appeared_ = false;
  bool donotScrollToBottom_ = false;
  int unreadMessageCount_ = 0, currentUnreadCount_ = 0, judgeCount_ = 0;
  std::string titleName_, titlePresence_;
  std::vector<int32_t> mGroupMembers_;
  std::shared_ptr<ui::View> members_;
  bool dropDown_ = false;
  std::shared_ptr<ui::ImageView> backgroundImg_;
  std::shared_ptr<FaceToolBar> faceToolBar_;
  std::vector<platform::ScopedObserver> observers_;
  platform::ScopedObserver hideGroup_, updateGroup_, received_, refreshed_, finished_;
  std::vector<platform::TimerPtr> timers_;

  std::vector<DQMsg> bubbleData_;
  // The newest |amount| rows read during a reload's wait, with the store's write count then.
  struct PrefetchedRows {
    uint64_t writes = 0;
    int amount = 0;
    std::vector<MsgRecord> rows;
  };
  std::optional<PrefetchedRows> prefetched_;
  platform::ScopedObserver stateObserver_;
  std::unique_ptr<BubbleRows> bubbles_;
  DetailPhotoWindow XDShowDetailPhoto_;
  std::weak_ptr<DQFileViewer> photoViewer_;
  std::shared_ptr<DQWTView> wt_;
  std::shared_ptr<ui::Window> overlayWindow_;
  bool previewInViewer_ = false;
};
