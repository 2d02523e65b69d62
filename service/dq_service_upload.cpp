// Attachment uploads of sent messages: the multipart upload of the file, the completion of the
// message with the stored name (a 200 text or an 850 dictionary), and the 15 s send check that
// starts the pending sender.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "http/files.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "service/sms_language.h"
#include "store/db_manager.h"
#include "store/preference.h"

namespace {

// Attachments go from the Documents directory to the upload scripts, and the message hooks run
// once the server has named the stored file. A send stores its row and appends an entry to
// sendingQueue_, which sendingMu_ guards; from then on the steps pass only the upload id around.
// uploadAttachedMessage starts an entry once, copying the file on a worker when the kind needs it,
// and startUploadRequest posts it. Whichever outcome comes first removes the entry through
// takeUpload, so a message is completed or failed, not both. Completion calls the hook and arms
// the send check; failure records a reason, marks the row and posts a notification.
constexpr const char* kTag = "DQService";
constexpr const char* kVoice = "uploadvmemo_zuna.php";
constexpr const char* kVoiceMp3 = "uploadvmemo_mp3.php";
constexpr const char* kImage = "uploadimage_zuna.php";
constexpr const char* kFiles = "uploadfiles_zuna.php";

// Up while a send check is waiting to start the pending sender (process-wide).
std::atomic<bool> gSendCheckArmed{false};

// compare cuts the count to the length of s, so a text shorter than the prefix is simply unequal
// and needs no size test.
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The size test must come first: without it the unsigned subtraction would wrap for a text shorter
// than the suffix.
bool endsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The cast prints a negative value as its 32-bit pattern, so -1 gives ffffffff. Eight digits and
// the terminator fit the buffer.
std::string hex(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<uint32_t>(v));
  return buf;
}

std::string lastPathComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A stored name the message language can carry: a plain base name without the language's marks
// or control characters.
bool acceptableStoredName(const std::string& name) {
  auto plain = httpPlainFileName(name);
  // A name that httpPlainFileName would change is refused, not replaced by the changed form: the
  // name goes to the receiver and must match what the server reported.
  if (!plain || *plain != name) return false;
  if (name.find(smslang::kSeparator) != std::string::npos || name.find("/`") != std::string::npos)
    return false;
  // Read as unsigned so that the bytes of UTF-8 letters, 0x80 and up, are not negative and do not
  // count as control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The leading decimal digits of the third "_"-piece of a reply ("Done=<a>_<b>_<peer>...").
std::optional<int64_t> peerOfReply(const std::string& reply) {
  // "Done=5_20_1234.jpg" gives 1234: the first two underscores are skipped and the digits end at
  // the dot. Twelve digits at most keep the sum far inside int64_t. A missing underscore or a
  // third piece that starts with no digit gives nullopt.
  size_t first = reply.find('_');
  if (first == std::string::npos) return std::nullopt;
  size_t second = reply.find('_', first + 1);
  if (second == std::string::npos) return std::nullopt;
  size_t i = second + 1;
  int64_t v = 0;
  size_t digits = 0;
  while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9' && digits < 12) {
    v = v * 10 + (reply[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return v;
}

// Errors of the first two steps are not looked at, since copy_file then fails and reports them.
// The target is removed first because copy_file without options refuses an existing file; this is
// also how the empty file that sendFileCopy creates gives way to the real one.
bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  std::filesystem::remove(to, ec);
  return std::filesystem::copy_file(from, to, ec) && !ec;
}

// The settings key of the failure reasons of sent rows: [{"row": id, "why": reason}], the newest
// 200.
constexpr const char* kFailuresKey = "SendFailures";
constexpr size_t kFailuresKept = 200;

// There is no step between bytes and MB: 1048575 prints as "1048575 bytes", 1572864 as "1.5 MB".
std::string sizeText(uint64_t bytes) {
  char b[32];
  if (bytes >= (uint64_t(1) << 30))
    std::snprintf(b, sizeof b, "%.1f GB", double(bytes) / double(uint64_t(1) << 30));
  else if (bytes >= (uint64_t(1) << 20))
    std::snprintf(b, sizeof b, "%.1f MB", double(bytes) / double(uint64_t(1) << 20));
  else
    std::snprintf(b, sizeof b, "%llu bytes", static_cast<unsigned long long>(bytes));
  return b;
}

// Why a file of |size| bytes is not sent, when the attachment server's limit is known and the
// file passes it.
std::optional<std::string> tooLargeForServer(uint64_t size) {
  const uint64_t limit = platform::Config::current()->attachmentMaxBytes();
  // A limit of 0 stands for no known limit, and a file of exactly the limit still passes.
  if (limit == 0 || size <= limit) return std::nullopt;
  return "the file is " + sizeText(size) + "; the server takes at most " + sizeText(limit);
}

// A positive status means that the server answered, so the HTTP code is the reason; otherwise the
// client's own message is used, if there is one.
std::string uploadErrorReason(int status, const std::string& message) {
  if (status == 413) return "the server refused the file as too large (HTTP 413)";
  if (status > 0) return "the server refused the upload (HTTP " + std::to_string(status) + ")";
  return "the upload failed" + (message.empty() ? std::string() : ": " + message);
}

// An earlier reason for the same row is left out before the new one is appended, so a row has one
// entry and moves to the newest end. Entries that are not objects are dropped on the way. With 200
// other rows kept, the new one makes 201 and the first is erased.
void keepFailureReason(int32_t row, const std::string& reason) {
  nlohmann::json all = Preference::readArray(kFailuresKey).value_or(nlohmann::json::array());
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& e : all) {
    if (e.is_object() && e.value("row", int64_t(0)) != row) kept.push_back(e);
  }
  kept.push_back({{"row", row}, {"why", reason}});
  // The oldest go first.
  while (kept.size() > kFailuresKept) kept.erase(kept.begin());
  Preference::writeArrayWithVal(kFailuresKey, kept);
}

}  // namespace

// nullopt also covers a row whose entry has been pushed out by newer ones, or whose "why" is not a
// text.
std::optional<std::string> DQService::sendFailureReason(int32_t row) {
  auto all = Preference::readArray(kFailuresKey);
  if (!all) return std::nullopt;
  for (const auto& e : *all) {
    if (e.is_object() && e.value("row", int64_t(0)) == row && e.contains("why") && e["why"].is_string())
      return e["why"].get<std::string>();
  }
  return std::nullopt;
}

// Expects an upload already taken from the queue, so it runs once for each. The file in Documents
// is deleted only if sendFileCopy made it; one named by the caller of sendAttachmentMessage stays.
// The reason is kept before the status changes and the notification goes out, so a listener can
// already read it.
void DQService::endFailedUpload(const Upload& u, const std::string& reason) {
  std::error_code ec;
  if (!u.scratch.empty()) std::filesystem::remove(u.scratch, ec);
  if (u.ownsDocumentsCopy && u.msg.attachPath)
    std::filesystem::remove(platform::Paths::documents() / *u.msg.attachPath, ec);
  ZLOGW(kTag) << "row " << u.msg._id << " failed: " << reason;
  keepFailureReason(u.msg._id, reason);
  // Status 2 marks the row as failed. The message keeps its own date; the present time is used
  // only if it has none.
  DBManager::sharedService().msgDB_updateStatusWithValAndDate(
      u.msg._id, 2, u.msg.date.value_or(std::chrono::system_clock::now()));
  platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 1);
}

// For idx 77, "Done=12_3_77.jpg" gives "12_3_77.jpg"; the same reply for idx 78 gives nullopt, so
// another message's file is not attached to this one. The files script is exempt from the peer
// test, and its names only have to be acceptable.
std::optional<std::string> DQService::uploadReplyName(const std::string& script,
                                                      const std::string& reply, int32_t idx) {
  if (!startsWith(reply, "Done=")) return std::nullopt;
  // The voice and picture scripts name the peer in the stored name: it must be this message's.
  if (script != kFiles) {
    auto peer = peerOfReply(reply);
    if (!peer || *peer != idx) return std::nullopt;
  }
  std::string name = reply.substr(5);
  if (!acceptableStoredName(name)) return std::nullopt;
  return name;
}

// An empty result means that the kind cannot be uploaded, and the callers refuse on it. The mp3
// test is case-sensitive: "a.mp3" goes to the mp3 script, "a.MP3" to the other voice script.
std::string DQService::uploadScript(int kind, const std::string& attachPath) {
  switch (kind) {
    case 1: return endsWith(attachPath, "mp3") ? kVoiceMp3 : kVoice;
    case 2: return kImage;
    case 4: return kVoice;
    case 8: return kFiles;
    default: return {};
  }
}

// The configured port is added only to a host that names none, and port 80 is left out as the HTTP
// default. An empty host is not caught here; uploadAttachedMessage tests for it before it starts a
// request.
std::string DQService::attachmentUrl(const std::string& path) {
  std::string host = Preference::readStringWithDefault("myLocalPhpServer", "");
  const std::string port = platform::Config::current()->attachmentPort();
  if (!host.empty() && host.find(':') == std::string::npos && !port.empty() && port != "80")
    host += ":" + port;
  return "http://" + host + "/onair/" + path;
}

// The position of the name depends on the kind. Writing the separator as "|", content "hi", server
// "ab" and row 31: kind 1 gives "hi|1|n.mp3||ab|/`1f", while kind 2 gives "hi|2||n.jpg|ab|/`1f",
// with the name one field later. The number of fields is the same in both.
std::string DQService::attachedText(const std::string& content, int kind, const std::string& name,
                                    const std::string& serverHex, int32_t rowId) {
  const std::string z(smslang::kSeparator);
  const std::string k = std::to_string(kind);
  if (kind == 1 || kind == 4 || kind == 8)
    return content + z + k + z + name + z + z + serverHex + z + "/`" + hex(rowId);
  if (kind == 2) return content + z + k + z + z + name + z + serverHex + z + "/`" + hex(rowId);
  return content;
}

// Writes the row with status 0 before anything is uploaded, because the later steps report through
// its id. An insert that yields no positive id returns an empty message, which the callers detect
// by _id.
DQMsg DQService::storeSentAttachment(int32_t idx, int kind, const std::string& attachPath,
                                    const std::string& content) {
  // An idx above kGroupBase addresses a group: kGroupBase + 7 is stored with groupid 7. Completion
  // later chooses between the single and the group path by that groupid.
  const bool group = idx > smslang::kGroupBase;
  DQMsg m;
  m.idx = idx;
  m.type = 2;
  m.status = 0;
  m.read = 1;
  m.pending = 0;
  m.groupid = group ? idx - smslang::kGroupBase : 0;
  m.attachment = kind;
  m.attachPath = attachPath;
  m.content = content;
  m.date = std::chrono::system_clock::now();
  m.localDate = m.date;
  const auto row = static_cast<int32_t>(DBManager::sharedService().msgDB_insertDQMsg(m));
  if (row <= 0) {
    ZLOGE(kTag) << "attachment send: the row was not stored (kind " << kind << " to " << idx << ")";
    return {};
  }
  m._id = row;
  ZLOGI(kTag) << "send row " << row << ": kind " << kind << " to " << idx;
  return m;
}

// Sends a file that already lies in Documents under attachPath. Returns the row id, or 0 if
// nothing was stored; an upload that fails later shows up as a failed row, not in this result.
int32_t DQService::sendAttachmentMessage(int32_t idx, int kind, const std::string& attachPath,
                                         const std::string& content) {
  auto plain = httpPlainFileName(attachPath);
  std::error_code ec;
  // The order matters: the name is proved plain before it is joined to Documents, so a name with
  // directories in it is never looked up on disk.
  if (idx <= 0 || uploadScript(kind, attachPath).empty() || !plain || *plain != attachPath ||
      !std::filesystem::is_regular_file(platform::Paths::documents() / attachPath, ec) ||
      (!content.empty() && !smslang::userTextAllowed(content))) {
    ZLOGI(kTag) << "attachment send refused: kind " << kind << " to " << idx;
    return 0;
  }
  DQMsg m = storeSentAttachment(idx, kind, attachPath, content);
  if (m._id <= 0) return 0;
  sendAttachedMessage(m);
  return m._id;
}

// Copies a file from elsewhere into Documents and sends it. A refusal returns row 0 and the
// reason; success returns the row with an empty reason while the copy is still to come, so a copy
// error reaches the user through failUpload.
DQService::FileSend DQService::sendFileCopy(int32_t idx, int kind, const std::filesystem::path& source,
                                            const std::string& name, const std::string& content) {
  auto plain = httpPlainFileName(name);
  std::error_code ec;
  if (idx <= 0 || uploadScript(kind, name).empty() || !plain || *plain != name ||
      (!content.empty() && !smslang::userTextAllowed(content))) {
    return {0, "this file cannot be sent"};
  }
  if (!std::filesystem::is_regular_file(source, ec)) return {0, "not a file"};
  const uint64_t size = std::filesystem::file_size(source, ec);
  if (ec) return {0, "its size cannot be read"};
  if (auto refused = tooLargeForServer(size)) return {0, *refused};
  // The name is taken now (an empty file), so that a second send meanwhile picks another.
  const auto target = platform::Paths::documents() / name;
  std::filesystem::create_directories(target.parent_path(), ec);
  // The "x" mode makes fopen fail if the file exists, so testing for the name and claiming it are
  // one step. An existing file is neither opened nor emptied.
  if (FILE* f = std::fopen(target.c_str(), "wx")) {
    std::fclose(f);
  } else {
    return {0, std::filesystem::exists(target, ec) ? "a file of that name is already in Documents"
                                                   : "Documents cannot be written"};
  }
  DQMsg m = storeSentAttachment(idx, kind, name, content);
  if (m._id <= 0) {
    // No upload entry exists yet to clean up after this send, so the placeholder is removed here
    // and the name is free again.
    std::filesystem::remove(target, ec);
    return {0, "the message could not be stored"};
  }
  // Queued at once, so that the pending sender leaves the row alone while the file is copied.
  const uint64_t upload = queueUpload(m, true);
  // The worker gets the paths by value and touches no queue entry. Its result goes through onMain,
  // where the upload is either started or failed.
  spawnTask("copyFileForUpload", [this, upload, source, target](std::stop_token) {
    if (auto& gate = hooks().fileCopyGate) gate();
    const bool copied = copyFile(source, target);
    onMain([this, upload, copied] {
      if (copied) {
        uploadAttachedMessage(upload);
      } else {
        failUpload(upload, "the file could not be copied into Documents");
      }
    });
  });
  return {m._id, {}};
}

// The script is fixed at queueing time, so checkIfStillUploading can sort entries by it before
// they start. The id is read for the return while the lock is still held, so a parallel call
// cannot change it.
uint64_t DQService::queueUpload(const DQMsg& m, bool ownsDocumentsCopy) {
  std::lock_guard lock(sendingMu_);
  Upload u;
  u.id = ++uploadSeq_;
  u.msg = m;
  u.script = uploadScript(m.attachment, m.attachPath.value_or(""));
  u.ownsDocumentsCopy = ownsDocumentsCopy;
  sendingQueue_.push_back(std::move(u));
  return uploadSeq_;
}

// The upload does not own the Documents file, so a failure leaves it in place. The posted task
// tests the captured alive flag before it touches the service.
void DQService::sendAttachedMessage(const DQMsg& m) {
  if (!m.attachPath) return;
  const uint64_t id = queueUpload(m, false);
  // Never inline: the caller may be a page in the middle of its own work.
  platform::RunLoop::main().post([this, id, alive = alive_] {
    if (*alive) uploadAttachedMessage(id);
  });
}

// The message and script are copied out under the lock, because the entry may be taken from the
// queue as soon as the lock is released.
void DQService::uploadAttachedMessage(uint64_t upload) {
  DQMsg m;
  std::string script;
  {
    std::lock_guard lock(sendingMu_);
    auto it = std::find_if(sendingQueue_.begin(), sendingQueue_.end(),
                           [&](const Upload& u) { return u.id == upload; });
    // An entry that is gone or already started is left alone, so a second call for the same id
    // does not upload twice.
    if (it == sendingQueue_.end() || it->started) return;
    it->started = true;
    m = it->msg;
    script = it->script;
  }
  const std::string attachPath = m.attachPath.value_or("");
  auto plain = httpPlainFileName(attachPath);
  const auto source = platform::Paths::documents() / attachPath;
  std::error_code ec;
  // Checked again although the senders checked: the file may have gone, or the server setting been
  // emptied, since the message was queued.
  if (script.empty() || !plain || *plain != attachPath ||
      !std::filesystem::is_regular_file(source, ec) ||
      Preference::readStringWithDefault("myLocalPhpServer", "").empty()) {
    ZLOGW(kTag) << "upload of row " << m._id << " not started (kind " << m.attachment
                << ", script " << (script.empty() ? "none" : script) << ")";
    failUpload(upload, "the file cannot be uploaded");
    return;
  }
  // This is the only size test for files sent through sendAttachmentMessage; sendFileCopy has
  // already made one before its copy.
  if (auto refused = tooLargeForServer(std::filesystem::file_size(source, ec))) {
    ZLOGW(kTag) << "upload of row " << m._id << " not started: larger than the server takes";
    failUpload(upload, *refused);
    return;
  }
  HttpFilePart part;
  part.name = "ufile";
  // Pictures are read straight from Documents under their own name. The other kinds go out as
  // "ufile" from a scratch copy, and their real name travels in the "fn" field.
  if (m.attachment == 2) {
    part.fileName = attachPath;
    part.path = source;
    part.contentType = "image/jpeg";
    startUploadRequest(upload, m, script, part);
    return;
  }
  // Each upload sends a private copy of its own, so two uploads never share a scratch file. The
  // copy is made on a worker: a large file never holds up the main loop.
  const auto scratch = platform::Paths::caches() / "uploads" / ("ufile-" + std::to_string(upload));
  {
    // The path is noted in the entry before the copy begins, so a failed copy has its partial file
    // removed by endFailedUpload.
    std::lock_guard lock(sendingMu_);
    for (auto& u : sendingQueue_) {
      if (u.id == upload) u.scratch = scratch;
    }
  }
  part.fileName = "ufile";
  part.path = scratch;
  spawnTask("uploadScratchCopy", [this, upload, m, script, part, source](std::stop_token) {
    if (auto& gate = hooks().fileCopyGate) gate();
    const bool copied = copyFile(source, part.path);
    onMain([this, upload, m, script, part, copied] {
      if (!copied) {
        ZLOGW(kTag) << "upload of row " << m._id << ": the scratch copy failed";
        failUpload(upload, "the file could not be prepared for the upload");
        return;
      }
      startUploadRequest(upload, m, script, part);
    });
  });
}

// "to" carries the peer whose number uploadReplyName expects back from the voice and picture
// scripts. The callbacks hold the upload id instead of the entry, so an answer for an entry
// already taken does nothing. While the service lives, each issued_ is matched by a handled_ when
// the answer or the error arrives.
void DQService::startUploadRequest(uint64_t upload, const DQMsg& m, const std::string& script,
                                   const HttpFilePart& part) {
  const HttpParams form = {{"to", std::to_string(m.idx)},
                           {"fn", m.attachPath.value_or("")},
                           {"id", std::to_string(refreshMyIDX())}};
  ZLOGI(kTag) << "upload row " << m._id << " to " << script;
  ++issued_;
  HttpTool::postMultipart(
      attachmentUrl(script), form, {part},
      [this, upload, alive = alive_](const std::string& reply) {
        if (!*alive) return;
        ++handled_;
        handleRequest(upload, reply);
      },
      [this, upload, script, alive = alive_](const HttpError& e) {
        // Logged before the alive test because it uses only captured values, not the service.
        ZLOGW(kTag) << "Error: " << script << " status " << e.status << " " << e.message;
        if (!*alive) return;
        ++handled_;
        failUpload(upload, uploadErrorReason(e.status, e.message));
      });
}

// Finding and erasing happen under one lock, so just one caller gets a given entry; the others get
// nullopt and must do nothing more.
std::optional<DQService::Upload> DQService::takeUpload(uint64_t upload) {
  std::lock_guard lock(sendingMu_);
  auto it = std::find_if(sendingQueue_.begin(), sendingQueue_.end(),
                         [&](const Upload& q) { return q.id == upload; });
  if (it == sendingQueue_.end()) return std::nullopt;
  Upload u = std::move(*it);
  sendingQueue_.erase(it);
  return u;
}

// Ends an upload that got an answer. The entry leaves the queue first, so checkIfStillUploading no
// longer counts it when the row is updated and the hook runs.
void DQService::handleRequest(uint64_t upload, const std::optional<std::string>& reply) {
  auto taken = takeUpload(upload);
  if (!taken) return;
  Upload& u = *taken;
  if (!u.scratch.empty()) {
    std::error_code ec;
    std::filesystem::remove(u.scratch, ec);
  }
  // An answer without an acceptable name counts as a failure even though the HTTP request
  // succeeded.
  auto name = reply ? uploadReplyName(u.script, *reply, u.msg.idx) : std::nullopt;
  if (!name) {
    if (reply) {
      ZLOGW(kTag) << "upload of row " << u.msg._id << ": " << u.script
                  << " answered no plain stored name for this message";
    }
    endFailedUpload(u, reply ? "the server did not store the file" : "the upload failed");
    return;
  }
  storeAndTriggerWithResponse(std::move(u.msg), *name);
}

// Does nothing for an upload that has already ended.
void DQService::failUpload(uint64_t upload, const std::string& reason) {
  if (auto u = takeUpload(upload)) endFailedUpload(*u, reason);
}

void DQService::storeAndTriggerWithResponse(DQMsg m, const std::string& name) {
  if (m.groupid > 0) {
    storeAndTriggerGroupWithResponse(std::move(m), name);
    return;
  }
  ZLOGI(kTag) << "storeAndTrigger row " << m._id;
  const std::string serverHex = Preference::readStringWithDefault("myLocalPhpServerHex", "");
  // Taken before the content changes: for kind 8, "hi" with a.pdf is stored as "hi", a line break
  // and "a.pdf", while the text sent still begins with "hi" alone.
  const std::string t = m.content.value_or("");
  m.remote = name;
  // The row of a kind 4 message is not rewritten, so its remote name is set only in this copy.
  if (m.attachment != 4) {
    if (m.attachment == 8) m.content = t + "\n" + lastPathComponent(m.attachPath.value_or(""));
    DBManager::sharedService().msgDB_updateMsg(m);
  }
  const std::string text = attachedText(t, m.attachment, name, serverHex, m._id);
  if (auto& h = hooks(); h.sendMessage200) h.sendMessage200(m.idx, text);
  armSendCheck();
}

// Groups get a download address in the row and a dictionary in place of the marked text. Unlike
// the single path, the dictionary takes the content after the change, so for kind 8 it includes
// the file name.
void DQService::storeAndTriggerGroupWithResponse(DQMsg m, const std::string& name) {
  ZLOGI(kTag) << "storeAndTriggerGroup row " << m._id;
  const std::string t = m.content.value_or("");
  m.remote = name;
  if (m.attachment != 4) {
    const char* folder = m.attachment == 1 ? "vmemo/" : m.attachment == 2 ? "mms/"
                         : m.attachment == 8 ? "ulfiles/" : nullptr;
    // The stored name is escaped for the address only; m.remote and the dictionary's name keep it
    // as the server gave it.
    if (folder) m.url = attachmentUrl(folder + HttpTool::percentEscape(name));
    if (m.attachment == 8) m.content = t + "\n" + lastPathComponent(m.attachPath.value_or(""));
    DBManager::sharedService().msgDB_updateMsg(m);
  }
  // A clip in a group has no download address: the dictionary carries an empty one.
  const std::string dict =
      dictionary850(m.content.value_or(""), m.url.value_or(""), m.attachment, "", name);
  if (auto& h = hooks(); h.sendMessage850) h.sendMessage850(m.groupid, m._id, dict);
  armSendCheck();
}

// Each call restarts this object's own timer: calls at 0 s and 10 s lead to one check at 25 s. If
// the process-wide flag is up but this object holds no timer, the check belongs to another service
// object and is left to run.
void DQService::armSendCheck() {
  if (checkSendTimer_) {
    checkSendTimer_->cancel();
    checkSendTimer_.reset();
    gSendCheckArmed.store(false);
  } else if (gSendCheckArmed.load()) {
    return;
  }
  gSendCheckArmed.store(true);
  checkSendTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(15), [this, alive = alive_] {
    if (!*alive) return;
    // Flag and timer are cleared before the pending sender is called, so the next armSendCheck
    // starts afresh instead of cancelling a timer that has already fired.
    gSendCheckArmed.store(false);
    checkSendTimer_.reset();
    sendPendingMessageThreadCall();
  });
}

bool DQService::sendCheckArmed() const { return gSendCheckArmed.load(); }

// The flag is lowered even if this object holds no timer.
void DQService::releaseSendCheck() {
  if (checkSendTimer_) checkSendTimer_->cancel();
  checkSendTimer_.reset();
  gSendCheckArmed.store(false);
}

// An entry counts from queueing until takeUpload, so the copying time is included. Kinds 1 and 4
// share an answer because both use the voice scripts; for an unlisted kind, one entry of whatever
// script is enough.
bool DQService::checkIfStillUploading(int kind) const {
  std::lock_guard lock(sendingMu_);
  for (const auto& u : sendingQueue_) {
    switch (kind) {
      case 1:
      case 4:
        if (u.script == kVoice || u.script == kVoiceMp3) return true;
        break;
      case 2:
        if (u.script == kImage) return true;
        break;
      case 8:
        if (u.script == kFiles) return true;
        break;
      default:
        return true;
    }
  }
  return false;
}

// Returns copies, so the caller can walk them without the lock while uploads come and go.
std::vector<DQMsg> DQService::sendingQueue() const {
  std::lock_guard lock(sendingMu_);
  std::vector<DQMsg> out;
  out.reserve(sendingQueue_.size());
  for (const auto& u : sendingQueue_) out.push_back(u.msg);
  return out;
}
