// DQFileViewer: one file full screen in a web view (a picture, a text, a local or stored video, a
// PDF, a GIF or any other document), with a doodle over pictures saved as a new picture, sending
// the file to up to three friends as file messages, and handing it to another application. The
// chat page also uses it as the last step before sending a picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "messaging/photo_controller.h"
#include "photos/file_viewer_readers.h"
#include "platform/device.h"
#include "settings/widgets/canvas_views.h"
#include "ui/controls.h"
#include "ui/view_controller.h"
#include "ui/web_view.h"

class XDEraserView;

// The owner told about sends in picture-sending mode; both optional.
class fileViewDelegate {
 public:
  virtual ~fileViewDelegate() = default;
  // Sends the unedited picture.
  virtual void zhijieSendPhoto() {}
  // Sends the doodled picture: "editPhoto" holds its file name in Documents.
  virtual void jianjieSendPhoto(const nlohmann::json& /*dic*/) {}
};

// What the viewer shows the file as.
enum class ViewedKind { Nothing, Picture, Text, LocalVideo, RemoteVideo, Document, Gif };

// Main thread only. The file is read on a worker thread; its answer reaches the page on the main
// loop and is dropped once the page is gone.
class DQFileViewer : public ui::ViewController, private ColorViewDelegate, private ui::ScrollViewDelegate {
 public:
  static std::shared_ptr<DQFileViewer> initViewWithOptions(bool noMenu);
  DQFileViewer();
  ~DQFileViewer() override;

  const std::string& filePath() const { return filePath_; }
  void setFilePath(std::string p) { filePath_ = std::move(p); }
  bool noMenu() const { return noMenu_; }
  void setNoMenu(bool v) { noMenu_ = v; }
  bool editPhoto() const { return editPhoto_; }
  void setEditPhoto(bool v) { editPhoto_ = v; }
  fileViewDelegate* delegate() const { return delegate_; }
  void setDelegate(fileViewDelegate* d) { delegate_ = d; }

  void viewDidLoad() override;
  bool prefersStatusBarHidden() override { return !barStatus_; }

  // The navigation bar's Edit / Done / Send button.
  void didClickEditBtn();
  void didClickColorbtn();
  void didClickEraserbtn();
  void changeTheEraserSize(long size);
  // The bar's "Send" and "To Other App".
  void addPickUpBoardView();
  void didClickToOtherAppBtn();
  // The user picker's answer.
  void returnPickedUsersAddressBook(const std::vector<int32_t>& friends, const std::vector<std::string>& numbers);
  // A single tap on the page.
  void touchesWebView();
  // The device has turned from |previous|: the tablet's page takes the new shape; on the phone a
  // doodle shown with "Done" is finished (saved) first and the page fills the view again.
  void didRotateFromInterfaceOrientation(platform::DeviceOrientation previous);

  // What the page is and shows.
  ViewedKind viewedKind() const { return kind_; }
  static ViewedKind kindOf(const std::string& path, bool editPhoto);
  const std::shared_ptr<ui::WebView>& webView() const { return webView_; }
  const std::shared_ptr<quartView>& qur() const { return qur_; }
  const std::shared_ptr<ui::View>& buttonView() const { return buttonView_; }
  const std::shared_ptr<ui::View>& toolView() const { return bars_.tools; }
  const std::shared_ptr<ColorView>& colorView() const { return bars_.colours; }
  const std::shared_ptr<XDEraserView>& eraserSizeView() const { return bars_.widths; }
  const std::string& rightButtonName() const { return rightButtonName_; }
  std::string editTitle() const;
  // The file's summary as the page shows it ("" until read); the reading behind it.
  std::string summary() const;
  const std::optional<FileReading>& reading() const { return reading_; }
  // The preview picture written to Library/Caches ("" when none).
  const std::filesystem::path& previewFile() const { return previewFile_; }
  // The last doodle saved into Documents ("" when none).
  const std::filesystem::path& lastSaved() const { return lastSaved_; }
  // A stored video: the address it is downloaded from ("" when none) and the copy in
  // Library/Caches it plays from once whole ("" until then).
  const std::string& remoteVideoUrl() const { return remoteVideoUrl_; }
  const std::filesystem::path& downloadedVideo() const { return downloadedVideo_; }

  // Makes the user picker the bar's "Send" opens: given the viewer (its answers go to
  // returnPickedUsersAddressBook; the picker must not keep the viewer alive), the caller kind
  // (fromBoard 0) and the most friends to pick (kPickLimit). The program installs the multi-party
  // user picker; unset, "Send" opens nothing.
  using PickerMaker = std::function<ui::ViewControllerPtr(DQFileViewer& viewer, int fromBoard, int limit)>;
  static void setPickerMaker(PickerMaker maker);
  // Where a file handed to another application goes: $ZUNA_HOME/Outbox/open-in/.
  static std::filesystem::path openInFolder();
  // The kind of file another application is told it gets.
  static std::string typeIdentifierFor(const std::string& path);

  static constexpr int kWebViewTag = 10;
  static constexpr int kPickLimit = 3;
  // A stored video's download fails when it has not completed in this time.
  static constexpr std::chrono::seconds kRemoteVideoTimeLimit{60};

 private:
  void didClickSelectedColorBtn(ui::Button& button) override;
  void scrollViewWillBeginDragging(ui::ScrollView&) override;
  void loadPage();
  void startReading();
  void showReading(FileReading r);
  void addSendButtonView();
  void startDoodle();
  void endDoodle();
  // Composes the picture with the canvas and saves it in Documents: the new file's name.
  std::optional<std::string> saveDoodle();
  void setEditTitle(const std::string& key);
  bool barsShown() const;
  void setBarsShown(bool shown);

  std::string filePath_;
  bool noMenu_ = false, editPhoto_ = false, isUsingPad_ = false, barStatus_ = false;
  fileViewDelegate* delegate_ = nullptr;
  ViewedKind kind_ = ViewedKind::Nothing;
  std::shared_ptr<ui::WebView> webView_;
  std::shared_ptr<ui::Label> summaryLabel_;
  std::shared_ptr<ui::View> buttonView_, addContactBoard_;
  // The user picker: presented in its own navigation controller (phone) or slid in as a child (tablet).
  std::weak_ptr<ui::ViewController> presentedPicker_, slidInPicker_;
  std::shared_ptr<ui::Button> btn_, button1_, button2_;
  std::string rightButtonName_;
  std::shared_ptr<quartView> qur_;
  DoodleBars bars_;
  std::optional<FileReading> reading_;
  void downloadRemoteVideo();
  // Takes the user picker off the screen, however it was shown.
  void closePicker();
  void readVideo(const std::filesystem::path& file);
  std::filesystem::path previewFile_, lastSaved_, downloadedVideo_;
  std::string remoteVideoUrl_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Registers "page DQFileViewer <path>" (and "page DQFileViewer --edit-photo <picture>"); the path
// may hold spaces.
void registerFileViewerPages();
