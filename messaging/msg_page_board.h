// MsgPageBoard: the chat page of one conversation: how it loads and shows the stored history and
// keeps it current and read (msg_page_display.cpp), its input bar and tool menu, and its sending
// road: texts, stickers, voice memos, pictures and files become stored messages, show at once as
// rows of the page and go out through the service's send path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "messaging/dq_file_viewer.h"
#include "photos/image_util.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "settings/placeholder_page.h"
#include "messaging/face_tool_bar.h"
#include "messaging/tool_menu_view.h"
#include "store/dqmsg.h"
#include "ui/view_controller.h"

class BubbleRows;
class ZunaUser;
namespace ui {
class Window;
}

// What the platform's camera or library picker hands over.
struct DQPickedMedia {
  std::string mediaType;         // "public.image" or "public.movie"
  DQImage image;                 // the picture, for "public.image"
  std::filesystem::path movie;   // the movie file, for "public.movie"
};

// Main thread only, except sendingThread (a worker of the service) and the picture saves of
// sendPhotos (workers too). Work handed to other threads carries a weak reference and does
// nothing once the page is gone.
class MsgPageBoard : public InstanceBoard<MsgPageBoard, ui::ViewController>,
                     public FaceToolBarDelegate,
                     public SendTypeDelegate,
                     public fileViewDelegate {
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
  static std::string joinCallText();
  // The two account-name prefixes of service accounts, which cannot be located.
  static std::vector<std::string> serviceAccountPrefixes();
  void IamnotyourGUARD();
  void popToMapView();
  // The full-screen picture of a photo-library file (the album picker's long press posts
  // "showTheDetailPhoto" with "detailPhoto" = the file): a black window above every other one; a
  // tap closes it, a pinch scales the picture between 0.5 and 1.5 times its size at the pinch's
  // start and lets it return to that size at the end. A file that is no picture opens nothing.
  void showTheDetailPhoto(const std::filesystem::path& file);
  void closeDetailPhoto();
  // The window while it is shown, else nullptr.
  ui::Window* detailPhotoWindow() const { return XDShowDetailPhoto_.get(); }

  // The conversation: a peer's user index, or 100000000 + group id (which also sets mGroupID).
  void setCurrentUserIdx(int32_t idx);
  int32_t currentUserIdx() const { return currentUserIdx_; }
  int32_t mGroupID() const { return mGroupID_; }
  void viewDidLoad() override;

  // ---- texts
  // The input bar's send (also a chosen sticker). An empty |text| takes the input bar's text; a
  // text longer than 1250 UTF-8 bytes is cut to its first 416 UTF-16 units (415 when the 416th
  // would split a pair) plus "…". A text the message language would misread is neither stored
  // nor sent: it stays in the input bar and the shared alert says why.
  void sendTextAction(const std::string& text) override;
  // Stores a new sent message (dates now + 5 s) and shows it as the newest row. Refuses (nullopt)
  // a content the message language would misread and a message the store does not take.
  std::optional<DQMsg> addItemToListAndStoreInDB(const std::string& content, int32_t kind,
                                                 const std::optional<std::string>& path);
  // The worker body that sends one stored text, then beeps.
  static void sendingThread(const DQMsg& m);
  // The sent-message sound, when the setting "EnableRinging" is on. Any thread.
  static void playSendSound();
  // The pending check 6.0 s after the latest text: one pass of the service's pending sender.
  void checkMsgResponse();
  bool check230TimerRunning() const { return check230Timer_ != nullptr; }
  void stopCheckMsgResponse() {}

  // ---- voice memo
  // The recorder opens (startTime = now + 0.5 s) and answers with one of the two below.
  void openRecorder();
  bool recorderOpen() const { return recorderOpen_; }
  void finishRecording(const std::string& file);
  void clickCancel();

  // ---- pictures
  // The album picker's answer: each picture saved at 1920 px on a worker, stored 1.0 s later.
  void sendPhotos(const std::vector<DQImage>& pictures);
  // The camera or library picker's answer: a picture opens the preview (the file viewer in
  // picture-sending mode, pushed over the page); a movie is exported.
  void imagePickerControllerDidFinishPickingMediaWithInfo(const DQPickedMedia& info);
  void imagePickerControllerDidCancel() {}
  // The preview's answers: the picture unchanged, or the edited copy {"editPhoto": <name>}. The
  // preview is open until one of them comes or its viewer leaves the navigation.
  bool previewOpen() const;
  // The viewer showing the picture to send while it is open, else nullptr.
  std::shared_ptr<DQFileViewer> photoViewer() const;
  const std::string& zhijieSend() const { return zhijieSend_; }
  void zhijieSendPhoto() override;
  void jianjieSendPhoto(const nlohmann::json& dic) override;

  // ---- files
  // The file manager's answer: a file under Documents sent by its ending.
  void onChooseFile(const std::string& name);

  // ---- what the page shows
  // The input bar's text (until the input bar lands, the console's stand-in writes it).
  std::string inputText;
  // The shared alert's last text (why a send was refused); empty when none.
  const std::string& lastAlert() const { return lastAlert_; }
  // The rows, oldest first, and one plain line per row: direction, kind, text, status.
  const std::vector<DQMsg>& bubbleData() const { return bubbleData_; }
  std::vector<std::string> lines() const;
  // The rows as bubbles (none before the view loads).
  BubbleRows* bubbleRows() const { return bubbles_.get(); }
  // Re-reads the stored states of the rows (acknowledged, failed).
  void refreshStates();

  // A free plain name in Documents made of the current time in microseconds and |ending|,
  // created empty so that no other save takes it. nullopt when Documents cannot be written.
  static std::optional<std::string> reserveMicrosecondName(const std::string& ending);
  // A free name "IMG_%08X.mp4" (whole seconds since 1970, upper-case hex; "_2", "_3"… before
  // ".mp4" when taken) created empty in Documents. nullopt when none can be made.
  static std::optional<std::string> reserveVideoName();
  // The content and kind a file from the file manager is sent with, by its ending and size.
  struct FileMessage {
    std::string content;
    int32_t kind = 8;
    bool beep = true;
  };
  static FileMessage fileMessageFor(const std::string& name, uint64_t bytes);
  // The text the input bar sends for |text|: whole, or cut as sendTextAction says.
  static std::string cutForSending(const std::string& text);

 private:
  void sendImageMessage(const std::string& name);
  void sendOneImageMessage(const std::string& name);
  void originalPhotoSend();
  void editPhotoSend(const nlohmann::json& dic);
  void convertVideo(const std::filesystem::path& movie);
  void sendAttachment(const std::string& content, int32_t kind, const std::string& name, bool beep);
  void showAlert(const std::string& text);
  void reloadRows();
  void getData();
  void setupMainview();
  void setupNavigation();
  void rebuildBackButton();
  void setupInputBar();
  void observe(const std::string& name, std::function<void(const platform::Notification&)> fn);
  void handleNotification(const std::string& name, const nlohmann::json& object);
  void markReadOnWorker();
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
  static std::string conferenceRoom();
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

  int32_t currentUserIdx_ = 0;
  int32_t mGroupID_ = 0;
  std::vector<DQMsg> bubbleData_;
  platform::TimerPtr check230Timer_;
  bool recorderOpen_ = false;
  double startTime_ = 0;
  bool previewOpen_ = false;
  std::weak_ptr<DQFileViewer> photoViewer_;
  bool previewInViewer_ = false;
  std::string zhijieSend_;
  std::string lastAlert_;
  platform::ScopedObserver stateObserver_;
  std::unique_ptr<BubbleRows> bubbles_;
  std::shared_ptr<ui::Window> XDShowDetailPhoto_;
  ui::Rect originalFrame_;
};
