// ChatSendingRoad: how a chat page sends. What the user produces (a text or sticker from the input
// bar, a voice memo, pictures, a movie, a file from the file manager) becomes a stored sent message,
// shows at once as the page's newest row (messageStored) and goes out through the service's send
// path: texts through one sending worker and the pending sender's check, attachments through the
// service's upload. Both chat pages (MsgPageBoard, XDMsgPageViewController) send this way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "messaging/face_tool_bar.h"
#include "photos/image_util.h"
#include "platform/run_loop.h"
#include "store/dqmsg.h"

class MQAlbumTableViewController;
namespace ui {
class ViewController;
}

// What the platform's camera or library picker hands over.
struct DQPickedMedia {
  std::string mediaType;         // "public.image" or "public.movie"
  DQImage image;                 // the picture, for "public.image"
  std::filesystem::path movie;   // the movie file, for "public.movie"
};

// Main thread only, except sendingThread (a worker of the service) and the picture saves and movie
// exports (workers too). Work handed to other threads comes back on the main loop and does nothing
// once the page is gone.
class ChatSendingRoad : public FaceToolBarDelegate {
 public:
  ChatSendingRoad();
  ~ChatSendingRoad() override;
  ChatSendingRoad(const ChatSendingRoad&) = delete;
  ChatSendingRoad& operator=(const ChatSendingRoad&) = delete;

  // The conversation: a peer's user index, or 100000000 + group id; and the group (0: none).
  int32_t currentUserIdx() const { return currentUserIdx_; }
  int32_t mGroupID() const { return mGroupID_; }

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
  // The same for picture files, each read on the worker; one that cannot be read is left out
  // and the shared alert says so.
  void sendPhotoFiles(const std::vector<std::filesystem::path>& files);
  // The media sheet's album choice: the photo album list pushed over |page| (in a navigation of its
  // own, presented, when |page| has none) with this road as its delegate. The pictures chosen in
  // its picker are sent by sendPhotoFiles and the navigation goes back to |page|.
  std::shared_ptr<MQAlbumTableViewController> openAlbumList(ui::ViewController& page);
  // The album list opened last, while it lives.
  std::shared_ptr<MQAlbumTableViewController> albumList() const { return albumList_.lock(); }
  // The camera or library picker's answer: a picture opens the preview; a movie is exported.
  void imagePickerControllerDidFinishPickingMediaWithInfo(const DQPickedMedia& info);
  void imagePickerControllerDidCancel() {}
  // The preview's answers: the picture unchanged, or the edited copy {"editPhoto": <name>}. A page
  // that shows the preview (openPreview) may say when it is no longer open.
  virtual bool previewOpen() const { return previewOpen_; }
  const std::string& zhijieSend() const { return zhijieSend_; }
  virtual void zhijieSendPhoto();
  virtual void jianjieSendPhoto(const nlohmann::json& dic);

  // ---- files
  // The file manager's answer: a file under Documents sent by its ending.
  void onChooseFile(const std::string& name);

  // The input bar's text (until the input bar lands, the console's stand-in writes it).
  std::string inputText;
  // The shared alert's last text (why a send was refused); empty when none.
  const std::string& lastAlert() const { return lastAlert_; }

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

 protected:
  // The page shows the message it has just stored as its newest row.
  virtual void messageStored(const DQMsg& m) = 0;
  // The picture |name| (in Documents) waits for the preview's answer; the page may show it.
  virtual void openPreview(const std::string& name) { (void)name; }
  void showAlert(const std::string& text);
  void sendAttachment(const std::string& content, int32_t kind, const std::string& name, bool beep);

  int32_t currentUserIdx_ = 0;
  int32_t mGroupID_ = 0;
  std::string lastAlert_;

 private:
  void sendImageMessage(const std::string& name);
  void sendOneImageMessage(const std::string& name);
  void originalPhotoSend();
  void editPhotoSend(const nlohmann::json& dic);
  void convertVideo(const std::filesystem::path& movie);
  // Saves picture(0…count-1) at 1920 px on a worker, each stored 1.0 s after its save.
  void sendPictures(size_t count, std::function<DQImage(size_t)> picture);

  // Gone with the page: what comes back from workers and timers checks it first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::TimerPtr check230Timer_;
  bool recorderOpen_ = false;
  double startTime_ = 0;
  bool previewOpen_ = false;
  std::string zhijieSend_;
  std::weak_ptr<MQAlbumTableViewController> albumList_;
};
