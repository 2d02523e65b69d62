// MsgPageBoard: the chat page of one conversation. This file holds its sending road: texts,
// stickers, voice memos, pictures and files become stored messages, show at once as rows of the
// page and go out through the service's send path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "photos/image_util.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "settings/placeholder_page.h"
#include "store/dqmsg.h"
#include "ui/view_controller.h"

class BubbleRows;

// What the platform's camera or library picker hands over.
struct DQPickedMedia {
  std::string mediaType;         // "public.image" or "public.movie"
  DQImage image;                 // the picture, for "public.image"
  std::filesystem::path movie;   // the movie file, for "public.movie"
};

// Main thread only, except sendingThread (a worker of the service) and the picture saves of
// sendPhotos (workers too). Work handed to other threads carries a weak reference and does
// nothing once the page is gone.
class MsgPageBoard : public InstanceBoard<MsgPageBoard, ui::ViewController> {
 public:
  MsgPageBoard();
  ~MsgPageBoard() override;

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
  void sendTextAction(const std::string& text);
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
  // The camera or library picker's answer: a picture opens the preview; a movie is exported.
  void imagePickerControllerDidFinishPickingMediaWithInfo(const DQPickedMedia& info);
  void imagePickerControllerDidCancel() {}
  // The preview's answers: the picture unchanged, or the edited copy {"editPhoto": <name>}.
  bool previewOpen() const { return previewOpen_; }
  const std::string& zhijieSend() const { return zhijieSend_; }
  void zhijieSendPhoto();
  void jianjieSendPhoto(const nlohmann::json& dic);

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

  int32_t currentUserIdx_ = 0;
  int32_t mGroupID_ = 0;
  std::vector<DQMsg> bubbleData_;
  platform::TimerPtr check230Timer_;
  bool recorderOpen_ = false;
  double startTime_ = 0;
  bool previewOpen_ = false;
  std::string zhijieSend_;
  std::string lastAlert_;
  platform::ScopedObserver stateObserver_;
  std::unique_ptr<BubbleRows> bubbles_;
};
