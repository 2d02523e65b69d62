// XDMsgPageViewController: the newer chat page of one conversation: the newest stored messages
// (10, then 5 more per pull) in rows of XDMsgPageTableViewCell, a date line where a new stretch
// of time starts, a Back button counting the other conversations' unread messages, the peer's
// name and presence, and what a tap on a bubble opens: the movie player, the file viewer, the
// photo browser, the voice player, a web page. It marks nothing read. It sends through the chat
// pages' sending road (texts and stickers from its input bar, pictures from the photo picker,
// files from the file manager), and its own rows show what it sent at once.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/chat_sending_road.h"
#include "messaging/detail_photo_window.h"
#include "messaging/tool_menu_view.h"
#include "messaging/xd_msg_page_table_view_cell.h"
#include "platform/notification_center.h"
#include "settings/placeholder_page.h"
#include "store/dqmsg.h"
#include "ui/refresh_control.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only.
class XDMsgPageViewController : public InstanceBoard<XDMsgPageViewController, ui::ViewController>,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public XDMsgPageCellDelegate,
                                public ChatSendingRoad,
                                public SendTypeDelegate {
 public:
  static constexpr int kFirstAmount = 10;
  static constexpr int kPullAmount = 5;

  ~XDMsgPageViewController() override;
  // The page named by a console's words: one decimal conversation index; none otherwise.
  static ui::ViewControllerPtr fromWords(const std::vector<std::string>& args);
  // The conversation: a peer's index, or 100000000 + a group id. Set before the view loads.
  void setCurrentUserIdx(int32_t idx) { currentUserIdx_ = idx; }
  void viewDidLoad() override;

  // The newest maxAmount messages, oldest first, with their time flags and picture items.
  void loadMessages();
  // A pull's end: 5 more, loaded and shown again.
  void reloadRecents();
  // A pull on the list (its "Loading" header): reloadRecents one second later on the main loop.
  void pullToRefresh();
  int maxAmount() const { return maxAmount_; }
  const std::vector<DQMsg>& tableViewData() const { return tableViewData_; }
  // One picture-browser item per picture message with a file name, in row order.
  struct PhotoItem {
    ui::Image picture;
    std::filesystem::path path;
  };
  const std::vector<PhotoItem>& photos() const { return photos_; }

  bool isDeleted() const { return isDeleted_; }
  int judgeCount() const { return judgeCount_; }
  std::string backTitle() const;
  // The title view's two lines: the name and the presence text.
  std::pair<std::string, std::string> titleLines() const { return {nickName_, presence_}; }
  ui::TableView* tableview() const { return tableview_.get(); }

  // What a bubble tap does.
  enum class TapAction { None, Movie, FileViewer, PhotoBrowser, PlayVoice, Unknown };
  struct Tap {
    TapAction action = TapAction::None;
    std::filesystem::path file;
    int browserIndex = 0;
  };
  static Tap tapFor(const DQMsg& m, const std::vector<PhotoItem>& photos);
  void singleTapShowSomething(const DQMsg& m) override;
  const Tap& lastTap() const { return lastTap_; }
  // A tapped link: web addresses (kind 0) open the web page; the other kinds do nothing.
  void linkTapped(const std::string& text, int kind);
  const std::string& openedWebPage() const { return openedWebPage_; }

  // ---- the input bar and what it sends
  // The input bar; none for a peer missing from the user list (unless I am the support account).
  std::shared_ptr<FaceToolBar> faceToolBar() const { return faceToolBar_; }
  // The last row at the bottom (also when the input bar opens or grows).
  void tableViewScrollUp() override;
  void dismissToolBar(bool animated);
  // The tool menu: the file button opens the file manager, the picture button the photo picker;
  // the other buttons do nothing on this page.
  void onAction(int code) override;
  // The photo picker's answer: a picture goes as a picture message at once, a movie as a file.
  void pickedMedia(const DQPickedMedia& media);
  // The pages the notifications open: the file manager and the photo picker (and closing them).
  void pushTofile();
  void popToFile();
  void pushToPhoto();
  void popToPhoto();
  // The guard's notice: the tool menu and input bar are rebuilt.
  void IamnotyourGUARD();
  // The full-screen picture of a photo-library file ("showTheDetailPhoto").
  void showTheDetailPhoto(const std::filesystem::path& file) { detailPhoto_.show(file); }
  ui::Window* detailPhotoWindow() const { return detailPhoto_.window(); }
  const std::vector<int32_t>& groupMembers() const { return mGroupMembers_; }

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath p) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) override;

 protected:
  void messageStored(const DQMsg& m) override;

 private:
  void getData();
  void setupMainview();
  void refreshTableView();
  void setupFaceToolBar();
  void observeNotifications();
  void observe(const std::string& name, std::function<void()> onMain);
  void openPage(const std::string& name, int32_t idx, const std::vector<std::string>& args = {});
  void showPhotoBrowser(int index);
  void setupLeftButton();
  void setupRightButton();
  void reloadTable();

  bool isDeleted_ = false;
  std::string nickName_, presence_;
  int32_t status_ = 0;
  int maxAmount_ = kFirstAmount;
  std::vector<DQMsg> tableViewData_;
  std::vector<PhotoItem> photos_;
  int unreadMessageCount_ = 0, currentUnreadCount_ = 0, judgeCount_ = 0;
  std::map<int, double> heights_;
  std::shared_ptr<ui::TableView> tableview_;
  std::shared_ptr<ui::RefreshControl> refresh_;
  std::shared_ptr<FaceToolBar> faceToolBar_;
  std::vector<int32_t> mGroupMembers_;
  std::weak_ptr<ui::ViewController> fileBoard_, imagePicker_;
  DetailPhotoWindow detailPhoto_;
  std::vector<platform::ScopedObserver> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Tap lastTap_;
  std::string openedWebPage_;
};
