// The file manager board: the user's files in Documents, one row each with a picture, the file's
// date and its name. A tapped file opens an action menu (view, send to the chat, mail, save to
// the photo library), or in browsing mode the file viewer at once; rows can be deleted. In a
// call's share window it tells the call screen or the video call view when it closes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "home/mail_composer.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "ui/board.h"
#include "ui/table_view.h"

// Receives the file chosen with Send (its name relative to Documents).
class DQSendFileDelegate {
 public:
  virtual ~DQSendFileDelegate() = default;
  virtual void onChooseFile(const std::string& name) = 0;
};

// Main thread only; the still frames of videos are made on a worker.
class FileManagerBoard : public ui::Board, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  enum class FileKind { Picture, Video, Pdf, Sound, Office, Slides, Other };
  struct Attachment {
    std::string fileName;
    std::string contentType;
  };

  // Opens the file viewer on |path| from |from| (noMenu: the viewer gets the option too). The
  // program installs the application's path; unset, nothing opens.
  using ViewerOpener = std::function<void(ui::ViewController& from, const std::filesystem::path& path, bool noMenu)>;
  static void setViewerOpener(ViewerOpener opener);

  ~FileManagerBoard() override;
  // Set by the opener before showing. Names with "/" or that are "." or ".." are left out.
  void setShareArray(const std::vector<std::string>& names);
  const std::vector<std::string>& ShareArray() const { return ShareArray_; }
  // Held by the board (the chat page's sender); none: Send only closes the board.
  void setSendFileDelegate(std::shared_ptr<DQSendFileDelegate> d) { sendFileDelegate_ = std::move(d); }
  // False leaves Send out of the action menu, for an opener that takes no file (the Me tab).
  void setOffersSend(bool v) { offersSend_ = v; }
  bool offersSend() const { return offersSend_; }
  void setNoMenu(bool v) { noMenu_ = v; }
  bool noMenu() const { return noMenu_; }
  bool Editting() const { return Editting_; }
  int64_t photoNumber() const { return photoNumber_; }
  std::string kind() const override { return "FileManagerBoard"; }

  void viewDidLoad() override;
  void load();
  void unload();
  void handleUISignal();
  void didLeftBarButtonTouched();
  void didRightBarButtonTouched();
  void reloadTableView();
  void popFileNotification();
  void alertViewClickedButtonAtIndex(int index);
  void sendfile(const std::string& name);
  std::shared_ptr<ui::TableView> tableView() const { return tableView_; }
  std::shared_ptr<MailComposer> mailComposer() const { return composer_; }

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  bool tableViewCommitsEditingStyles(ui::TableView&) override { return true; }
  void tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView&, ui::TableViewCellEditingStyle, ui::IndexPath) override;

  static FileKind kindOf(const std::string& name);
  // The row picture of a kind without a picture of its own.
  static std::string typePicture(FileKind kind);
  // The action menu's buttons after Cancel; |withSend| false leaves Send out.
  static std::vector<std::string> menuButtons(const std::string& name, bool withSend = true);
  // The attachment's name (before the first ".") and content type (the part after it).
  static Attachment attachmentOf(const std::string& name);
  // The name shown: "PicFrom" with the nickname of a known sender of an "img_<index>_…" picture,
  // else the name, with its percent escapes decoded.
  static std::string shownName(const std::string& name);
  // The file's creation date, in seconds since 1970 (none when it cannot be read).
  static std::optional<double> FileDate(const std::filesystem::path& path);
  // Where a video's still frame or a picture's thumbnail is cached: Library/inbox/<name>.jpg.
  static std::filesystem::path stillPath(const std::string& name);

 private:
  std::filesystem::path fullPath(const std::string& name) const;
  ui::Image rowPicture(const std::string& name, int row);
  void makeStill(const std::string& name);
  void stillMade(const std::string& name, bool ok, const std::string& error);
  void mail(const std::string& name);
  void localSave(const std::string& name);
  void close();

  std::vector<std::string> ShareArray_;
  std::shared_ptr<DQSendFileDelegate> sendFileDelegate_;
  bool noMenu_ = false, Editting_ = false, isUsingPad_ = false, offersSend_ = true;
  int64_t photoNumber_ = -1;
  std::optional<ui::IndexPath> selectedPath_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<MailComposer> composer_;
  // Videos whose still frame a worker is making now.
  std::set<std::string> stillsPending_;
  std::set<std::string> stillsFailed_;  // not tried again while the board is open
  platform::ScopedObserver reloadObserver_, popObserver_;
  platform::Liveness alive_;
};
