// The chat pages' sending road: what the user produces becomes a stored message, a row of the
// page and a send through the service.
#include "messaging/chat_sending_road.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "http/files.h"
#include "messaging/mq_album_table_view_controller.h"
#include "messaging/video_export.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "service/sms_language.h"
#include "service/sound_manager.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "utils/string_util.h"

namespace {

// Tag for this road's log lines.
constexpr const char* kRoadTag = "MsgPageBoard";
// Measured in UTF-8 bytes, while the cut below counts UTF-16 units. A unit takes at most 3 bytes,
// so 416 units hold at most 1248 bytes: a text over this limit is always longer than the cut, and
// the ellipsis always stands for something removed.
constexpr size_t kLongTextBytes = 1250;
constexpr size_t kCutUnits = 416;
constexpr double kPictureSide = 1920;

// Texts stored and waiting for the sending worker, oldest first. One worker at a time drains
// them (started when the first is queued, ending when none is left), so a burst of texts goes
// out in the order typed without a thread started for each.
std::mutex g_roadSendMu;
std::deque<DQMsg> g_roadSendQueue;
bool g_roadSenderRunning = false;

// Appends the text and starts a worker only when none is draining. The running flag is read and
// set under the queue's mutex, so two callers cannot both start one.
void roadQueueForSending(DQMsg m) {
  {
    std::lock_guard lock(g_roadSendMu);
    g_roadSendQueue.push_back(std::move(m));
    if (g_roadSenderRunning) return;
    g_roadSenderRunning = true;
  }
  // Started after the lock is released, as the worker takes the same mutex for its first text.
  DQService::sharedService().spawnWorker("sendingThread", [](std::stop_token) {
    for (;;) {
      DQMsg next;
      {
        std::lock_guard lock(g_roadSendMu);
        // The empty test and the clearing of the flag share one hold of the lock. Apart, a text
        // queued between them would see a running sender and wait with nobody left to drain it.
        if (g_roadSendQueue.empty()) {
          g_roadSenderRunning = false;
          return;
        }
        next = std::move(g_roadSendQueue.front());
        g_roadSendQueue.pop_front();
      }
      // Sent with the mutex free, so the main thread can go on queueing while a send takes its
      // time.
      ChatSendingRoad::sendingThread(next);
    }
  });
}

// Fractions are kept because the recorder's start is set half a second ahead.
double roadSecondsNow() {
  return std::chrono::duration<double>(platform::Clock::current().now().time_since_epoch()).count();
}

bool roadEndsWith(const std::string& s, const std::string& e) {
  // The size test comes first: without it the subtraction would wrap for a name shorter than the
  // ending.
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// The byte length of the UTF-8 character starting with |c| (1 for a stray byte).
size_t roadCharLength(unsigned char c) {
  // The lead byte's top bits give the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
  // continuation byte such as 0x80 matches none and gives 1, so a caller stepping through bad text
  // still moves forward.
  return c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
}

// A plain name under Documents (no folder, no "..").
bool roadPlainName(const std::string& name) {
  // The name passes only if httpPlainFileName returns it unchanged; one it rejects or would alter
  // is refused.
  auto plain = httpPlainFileName(name);
  return plain && *plain == name;
}

// What comes back to the page from workers and timers: the page while it lives.
struct RoadRef {
  std::weak_ptr<bool> alive;
  ChatSendingRoad* road;
  // Gives a plain pointer and does not keep the page alive. Use it on the main loop only, where
  // the page cannot be destroyed between this check and the call that follows.
  ChatSendingRoad* lock() const { return alive.expired() ? nullptr : road; }
};

}  // namespace

ChatSendingRoad::ChatSendingRoad() = default;

ChatSendingRoad::~ChatSendingRoad() {
  if (check230Timer_) check230Timer_->cancel();
}

void ChatSendingRoad::showAlert(const std::string& text) {
  lastAlert_ = text;
  ZLOGI(kRoadTag) << "alert: " << text;
}

// ---- texts

std::string ChatSendingRoad::cutForSending(const std::string& text) {
  if (text.size() <= kLongTextBytes) return text;
  size_t units = 0, at = 0;
  while (at < text.size()) {
    // Clamped to the bytes left, so a character broken off at the end of the text cannot carry the
    // position past it.
    const size_t len = std::min(roadCharLength(static_cast<unsigned char>(text[at])), text.size() - at);
    const size_t u = len == 4 ? 2 : 1;  // a 4-byte character is a surrogate pair
    // Tested before adding, so a character is taken whole or not at all: at 415 units a surrogate
    // pair would make 417, and the cut falls before it.
    if (units + u > kCutUnits) break;
    units += u;
    at += len;
  }
  return text.substr(0, at) + "\u2026";
}

void ChatSendingRoad::sendTextAction(const std::string& given) {
  // A copy, so the text outlives the clearing of inputText further down even when the caller
  // passed that very string.
  std::string text = given.empty() ? inputText : given;
  if (text.empty()) return;
  // The whole text is judged before it is cut, so a forbidden mark beyond the cut also refuses it.
  if (!DQService::textAllowed(text)) {
    inputText = text;
    showAlert(smslang::userTextAllowed(text)
                  ? "This text cannot be sent: it is not valid text."
                  : "This text cannot be sent: it holds <Z>, <U> or /` or starts with `[.");
    return;
  }
  // A failed store returns before the input bar is cleared, and addItemToListAndStoreInDB has
  // already set the alert.
  auto m = addItemToListAndStoreInDB(cutForSending(text), 0, std::nullopt);
  if (!m) return;
  inputText.clear();
  lastAlert_.clear();
  // Each text restarts the wait, so texts sent at 0 s, 2 s and 4 s lead to one check, at 10 s.
  if (check230Timer_) check230Timer_->cancel();
  const RoadRef weak{alive_, this};
  check230Timer_ = platform::RunLoop::main().postAfter(std::chrono::milliseconds(6000), [weak] {
    if (auto page = weak.lock()) page->checkMsgResponse();
  });
  // The message is stored and on the page by now; without a service it is just not queued here.
  if (DQService::exists()) {
    roadQueueForSending(*m);
  }
}

void ChatSendingRoad::sendingThread(const DQMsg& m) {
  // Asked again because this runs later on a worker, not at the moment the text was queued.
  if (!DQService::exists()) return;
  DQService::sharedService().sendStoredText(m);
  playSendSound();
}

void ChatSendingRoad::playSendSound() {
  if (Preference::readBool("EnableRinging")) SoundManager::playSendMsg();
}

void ChatSendingRoad::checkMsgResponse() {
  // Dropped first, so check230TimerRunning is false once the check has begun.
  check230Timer_.reset();
  if (DQService::exists()) DQService::sharedService().sendPendingMessageThreadCall();
}

std::optional<DQMsg> ChatSendingRoad::addItemToListAndStoreInDB(const std::string& content, int32_t kind,
                                                             const std::optional<std::string>& path) {
  // Attachments reach the store without passing sendTextAction, so the content is checked here for
  // every kind. A conversation index of 0 or less means no one to send to.
  if (!smslang::userTextAllowed(content) || currentUserIdx_ <= 0) {
    showAlert("This message cannot be sent.");
    return std::nullopt;
  }
  DQMsg m = dqmsg::outgoing(currentUserIdx_, content, kind, path, mGroupID_,
                            platform::Clock::current().now() + std::chrono::seconds(5));
  const auto row = static_cast<int32_t>(DBManager::sharedService().msgDB_insertDQMsg(m));
  if (row <= 0) {
    ZLOGE(kRoadTag) << "the message was not stored (kind " << kind << ")";
    showAlert("The message could not be stored.");
    return std::nullopt;
  }
  // The row id goes in before messageStored, so the page's row and the copy handed to the service
  // both name the stored record.
  m._id = row;
  messageStored(m);
  return m;
}

// ---- voice memo

void ChatSendingRoad::openRecorder() {
  recorderOpen_ = true;
  startTime_ = roadSecondsNow() + 0.5;
}

void ChatSendingRoad::finishRecording(const std::string& file) {
  // The recorder counts as closed even when the file is then refused.
  recorderOpen_ = false;
  if (!roadPlainName(file)) {
    showAlert("The recording cannot be sent.");
    return;
  }
  char content[32];
  // The cast drops the fraction: a recording finished 7.9 s after opening is 7.4 s past startTime_
  // and becomes "(Vm)7". Anything under 1.5 s after opening gives 0, including the negative values
  // of the first half second.
  std::snprintf(content, sizeof content, "(Vm)%d", static_cast<int>(roadSecondsNow() - startTime_));
  sendAttachment(content, dqmsg::kVoice, file, true);
}

void ChatSendingRoad::clickCancel() { recorderOpen_ = false; }

// ---- pictures

std::optional<std::string> ChatSendingRoad::reserveMicrosecondName(const std::string& ending) {
  const auto docs = platform::Paths::documents();
  std::error_code ec;
  std::filesystem::create_directories(docs, ec);
  // The name is parsed to a number so that a clash can be resolved by counting up: with 5000.jpg
  // taken, 5001.jpg is tried next.
  long long micros = std::atoll(StringUtil::randomFilename().c_str());
  // Two saves in one microsecond (or on a stopped clock) take the next free microsecond.
  for (int tries = 0; tries < 1000; ++tries, ++micros) {
    const std::string name = std::to_string(micros) + ending;
    // Mode "x" fails if the file exists, which makes the test and the creation one step: two
    // workers can never both get the same name.
    if (FILE* f = std::fopen((docs / name).c_str(), "wx")) {
      std::fclose(f);
      return name;
    }
    // The open failed though no such file exists, so the trouble is the folder and not a clash;
    // other names would fare no better.
    if (!std::filesystem::exists(docs / name, ec)) return std::nullopt;
  }
  return std::nullopt;
}

void ChatSendingRoad::sendPhotos(const std::vector<DQImage>& pictures) {
  // The vector is captured by value because the worker goes on after this call has returned.
  sendPictures(pictures.size(), [pictures](size_t i) { return pictures[i]; });
}

void ChatSendingRoad::sendPhotoFiles(const std::vector<std::filesystem::path>& files) {
  // Each file is read inside the callback, so on the worker and one at a time, not all at once on
  // the main thread.
  sendPictures(files.size(), [files](size_t i) { return DQImage::imageWithContentsOfFile(files[i]); });
}

void ChatSendingRoad::sendPictures(size_t count, std::function<DQImage(size_t)> picture) {
  if (!DQService::exists() || count == 0) return;
  const RoadRef weak{alive_, this};
  DQService::sharedService().spawnWorker("sendPhotos", [weak, count, picture = std::move(picture)](std::stop_token stop) {
    for (size_t i = 0; i < count; ++i) {
      // A stop takes effect between pictures; those already saved keep their pending send.
      if (stop.stop_requested()) return;
      const DQImage image = picture(i);
      // No name is reserved for a picture that could not be read, so there is no empty file to
      // clean up in that case.
      auto name = image ? reserveMicrosecondName(".jpg") : std::nullopt;
      const bool saved = name && DQImageUtil::saveInSizeToFile(image, kPictureSide,
                                                               platform::Paths::documents() / *name);
      if (!saved) {
        std::error_code ec;
        // The reservation left an empty file under this name, which must go when the save fails.
        if (name) std::filesystem::remove(platform::Paths::documents() / *name, ec);
        ZLOGW(kRoadTag) << "a picture could not be saved";
        platform::RunLoop::main().post([weak] {
          if (auto page = weak.lock()) page->showAlert("A picture could not be read.");
        });
        // One bad picture does not end the batch.
        continue;
      }
      // The delay counts from this picture's own save and does not hold up the worker, which goes
      // on to the next one. The message is made on the main loop, as it touches the page.
      platform::RunLoop::main().postAfter(std::chrono::milliseconds(1000), [weak, n = *name] {
        if (auto page = weak.lock()) page->sendImageMessage(n);
      });
    }
  });
}

std::shared_ptr<MQAlbumTableViewController> ChatSendingRoad::openAlbumList(ui::ViewController& page) {
  auto list = std::make_shared<MQAlbumTableViewController>();
  const RoadRef road{alive_, this};
  // The delegate holds both the page and the road weakly, so an open list does not keep a closed
  // chat alive.
  const std::weak_ptr<ui::ViewController> weakPage = page.self();
  list->setDelegate([road, weakPage](const std::vector<std::filesystem::path>& pictures) {
    auto shown = weakPage.lock();
    auto* self = road.lock();
    if (!shown || !self) return;
    // This only starts a worker, so the navigation goes back without waiting for the pictures.
    self->sendPhotoFiles(pictures);
    // Back to the chat page, over which the list and its picker were opened.
    if (auto* nav = shown->navigationController()) {
      nav->popToViewController(shown.get(), true);
    } else if (shown->presentedViewController()) {
      shown->dismiss(true);
    }
  });
  if (auto* nav = page.navigationController()) {
    nav->pushViewController(list, true);
  } else {
    page.present(std::make_shared<ui::NavigationController>(list), true);
  }
  // Held weakly: the navigation owns the list, and albumList() turns null once it is released.
  albumList_ = list;
  ZLOGI(kRoadTag) << "open MQAlbumTableViewController";
  return list;
}

std::optional<std::string> ChatSendingRoad::reserveVideoName() {
  const auto docs = platform::Paths::documents();
  std::error_code ec;
  std::filesystem::create_directories(docs, ec);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
      platform::Clock::current().now().time_since_epoch()).count();
  char stem[32];
  // For example 1700000000 seconds gives IMG_6553F100.mp4, and a second video in that second gets
  // IMG_6553F100_2.mp4.
  std::snprintf(stem, sizeof stem, "IMG_%08X", static_cast<unsigned>(secs));
  for (int n = 1; n <= 1000; ++n) {
    std::string name = stem;
    if (n > 1) {
      name += '_';
      name += std::to_string(n);
    }
    name += ".mp4";
    // Exclusive creation as in reserveMicrosecondName: an existing file leads to the next suffix,
    // any other failure ends the search.
    if (FILE* f = std::fopen((docs / name).c_str(), "wx")) {
      std::fclose(f);
      return name;
    }
    if (!std::filesystem::exists(docs / name, ec)) return std::nullopt;
  }
  return std::nullopt;
}

void ChatSendingRoad::convertVideo(const std::filesystem::path& movie) {
  if (!DQService::exists()) return;
  const RoadRef weak{alive_, this};
  DQService::sharedService().spawnWorker("convertVideo", [weak, movie](std::stop_token) {
    // showAlert writes the page's lastAlert_, so the worker posts it to the main loop.
    auto alert = [weak](std::string text) {
      platform::RunLoop::main().post([weak, text] {
        if (auto page = weak.lock()) page->showAlert(text);
      });
    };
    // Each export writes a temporary file of its own.
    static std::atomic<uint64_t> exports{0};
    const auto folder = platform::Paths::caches() / "exports";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The process id separates processes sharing the folder, the counter separates exports within
    // one.
    const auto temp = folder / ("export-" + std::to_string(::getpid()) + "-" + std::to_string(++exports) + ".mp4");
    // Exported outside Documents first, so a failed or half-written export never appears there
    // under a video name.
    const auto result = DQVideoExport::exportLowQuality(movie, temp);
    if (!result.ok) {
      ZLOGW(kRoadTag) << "error " << result.error;
      alert("The video cannot be sent: " + result.error + ".");
      return;
    }
    auto name = reserveVideoName();
    const auto target = name ? platform::Paths::documents() / *name : std::filesystem::path();
    // Replaces the empty file reserveVideoName created, and sets ec afresh, so an earlier folder
    // error does not count below.
    if (name) std::filesystem::rename(temp, target, ec);
    if (!name || ec) {
      ZLOGW(kRoadTag) << "error: the video could not be written to Documents";
      // The export and the reserved name are both removed, so a failed move leaves neither behind.
      std::filesystem::remove(temp, ec);
      if (name) std::filesystem::remove(target, ec);
      alert("The video could not be stored.");
      return;
    }
    // Whole kilobytes, rounded down: 2500000 bytes give 2441 and the content "(fl)2441KB".
    const uint64_t kb = std::filesystem::file_size(target, ec) / 1024;
    // The still frame the video's row shows.
    (void)DQVideoExport::writeThumbnail(target, platform::Paths::documents() / (*name + ".jpg"));
    char content[48];
    std::snprintf(content, sizeof content, "(fl)%lluKB", static_cast<unsigned long long>(kb));
    platform::RunLoop::main().post([weak, n = *name, c = std::string(content)] {
      if (auto page = weak.lock()) {
        page->sendAttachment(c, dqmsg::kFile, n, false);
        return;
      }
      // The page went meanwhile: the export is nobody's.
      std::error_code gone;
      std::filesystem::remove(platform::Paths::documents() / n, gone);
      std::filesystem::remove(platform::Paths::documents() / (n + ".jpg"), gone);
    });
  });
}

void ChatSendingRoad::sendImageMessage(const std::string& name) {
  sendAttachment(std::string(dqmsg::kPictureMarker), dqmsg::kPicture, name, true);
}

void ChatSendingRoad::imagePickerControllerDidFinishPickingMediaWithInfo(const DQPickedMedia& info) {
  if (info.mediaType == "public.movie") {
    // Returns at once; the message follows from the worker when the export is done.
    convertVideo(info.movie);
    return;
  }
  // Unlike the album's pictures, this one is saved right here on the calling thread, because the
  // preview needs the file next.
  auto name = reserveMicrosecondName(".jpg");
  if (!name || !info.image ||
      !DQImageUtil::saveInSizeToFile(info.image, kPictureSide, platform::Paths::documents() / *name)) {
    std::error_code ec;
    if (name) std::filesystem::remove(platform::Paths::documents() / *name, ec);
    showAlert("The picture could not be read.");
    return;
  }
  sendOneImageMessage(*name);
}

void ChatSendingRoad::sendOneImageMessage(const std::string& name) {
  // Set before openPreview, so a page that answers from within that call already finds the name.
  zhijieSend_ = name;
  previewOpen_ = true;
  openPreview(name);
}

void ChatSendingRoad::zhijieSendPhoto() { originalPhotoSend(); }
void ChatSendingRoad::jianjieSendPhoto(const nlohmann::json& dic) { editPhotoSend(dic); }

void ChatSendingRoad::originalPhotoSend() {
  previewOpen_ = false;
  // Empty until a picture has been offered for preview, so an answer without one sends nothing.
  if (zhijieSend_.empty()) return;
  sendAttachment(std::string(dqmsg::kPictureMarker), dqmsg::kPicture, zhijieSend_, true);
}

void ChatSendingRoad::editPhotoSend(const nlohmann::json& dic) {
  previewOpen_ = false;
  // Only the shape of the answer is checked here; whether the name is plain and the file exists is
  // left to sendAttachment.
  if (!dic.is_object() || !dic.contains("editPhoto") || !dic["editPhoto"].is_string()) return;
  sendAttachment(std::string(dqmsg::kPictureMarker), dqmsg::kPicture, dic["editPhoto"].get<std::string>(), true);
}

// ---- files

ChatSendingRoad::FileMessage ChatSendingRoad::fileMessageFor(const std::string& f, uint64_t bytes) {
  struct Row {
    std::vector<const char*> endings;
    const char* format;
    int32_t kind;
    bool beep;
  };
  // Each format takes exactly one double, the size in KB. Kind 2 marks the picture row, which also
  // goes without the beep; the others are kind 8.
  static const Row kRows[] = {
      {{".jpg", ".JPG", ".png", ".PNG", ".gif", ".GIF"}, "(fl) %.2fKB ", 2, false},
      {{".pdf", ".PDF"}, "(PDF) %.2fKB  ", 8, true},
      {{".mp3", ".MP3", ".amr", ".m4r"}, "(MP3) %.2fKB ", 8, true},
      {{".doc", ".DOC"}, "(WORD) %.2fKB ", 8, true},
      {{".ppt", ".pptx", ".PPT", ".PPTX"}, "(PPT) %.2fKB ", 8, true},
  };
  // The division is done on integers, so 1536 bytes become 1 and are shown as "1.00KB".
  const double kb = static_cast<double>(bytes / 1024);
  auto fill = [kb](const char* format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, kb);
    return std::string(buf);
  };
  // Endings match exactly as spelled in the table: a.JPG takes the picture row, while a.Jpg falls
  // through to the general "(fl)" line with kind 8.
  for (const auto& row : kRows) {
    for (const char* e : row.endings) {
      if (roadEndsWith(f, e)) return {fill(row.format), row.kind, row.beep};
    }
  }
  return {fill("(fl) %.2fKB "), 8, true};
}

void ChatSendingRoad::onChooseFile(const std::string& name) {
  std::error_code ec;
  if (!roadPlainName(name) || !std::filesystem::is_regular_file(platform::Paths::documents() / name, ec)) {
    showAlert("This file cannot be sent.");
    return;
  }
  const uint64_t bytes = std::filesystem::file_size(platform::Paths::documents() / name, ec);
  // The file can vanish between the check above and the size query; the error code form reports
  // that without throwing.
  if (ec) {
    showAlert("This file cannot be read.");
    return;
  }
  const FileMessage fm = fileMessageFor(name, bytes);
  sendAttachment(fm.content, fm.kind, name, fm.beep);
}

void ChatSendingRoad::sendAttachment(const std::string& content, int32_t kind, const std::string& name,
                                  bool beep) {
  std::error_code ec;
  // Checked here for every attachment, since the name may come from a delayed save or a preview's
  // answer and the file may have gone in between.
  if (!roadPlainName(name) || !std::filesystem::is_regular_file(platform::Paths::documents() / name, ec)) {
    showAlert("This file cannot be sent.");
    return;
  }
  auto m = addItemToListAndStoreInDB(content, kind, name);
  if (!m) return;
  // The sound follows the store, so a refused message stays silent; it does not wait for the
  // upload, whereas a text beeps after its send.
  if (beep) playSendSound();
  if (DQService::exists()) DQService::sharedService().sendAttachedMessage(*m);
}

