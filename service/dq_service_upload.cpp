// Attachment uploads of sent messages: the multipart upload of the file, the completion of the
// message with the stored name (a 200 text or an 850 dictionary), and the 15 s send check that
// starts the pending sender.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "http/files.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "service/sms_language.h"
#include "store/db_manager.h"
#include "store/preference.h"

namespace {

constexpr const char* kTag = "DQService";
constexpr const char* kVoice = "uploadvmemo_zuna.php";
constexpr const char* kVoiceMp3 = "uploadvmemo_mp3.php";
constexpr const char* kImage = "uploadimage_zuna.php";
constexpr const char* kFiles = "uploadfiles_zuna.php";

// Up while a send check is waiting to start the pending sender (process-wide).
std::atomic<bool> gSendCheckArmed{false};

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

bool endsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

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
  if (!plain || *plain != name) return false;
  if (name.find(smslang::kSeparator) != std::string::npos || name.find("/`") != std::string::npos)
    return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The leading decimal digits of the third "_"-piece of a reply ("Done=<a>_<b>_<peer>...").
std::optional<int64_t> peerOfReply(const std::string& reply) {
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

bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  std::filesystem::remove(to, ec);
  return std::filesystem::copy_file(from, to, ec) && !ec;
}

}  // namespace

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

std::string DQService::uploadScript(int kind, const std::string& attachPath) {
  switch (kind) {
    case 1: return endsWith(attachPath, "mp3") ? kVoiceMp3 : kVoice;
    case 2: return kImage;
    case 4: return kVoice;
    case 8: return kFiles;
    default: return {};
  }
}

std::string DQService::attachmentUrl(const std::string& path) {
  std::string host = Preference::readStringWithDefault("myLocalPhpServer", "");
  const std::string port = platform::Config::current()->attachmentPort();
  if (!host.empty() && host.find(':') == std::string::npos && !port.empty() && port != "80")
    host += ":" + port;
  return "http://" + host + "/onair/" + path;
}

std::string DQService::attachedText(const std::string& content, int kind, const std::string& name,
                                    const std::string& serverHex, int32_t rowId) {
  const std::string z(smslang::kSeparator);
  const std::string k = std::to_string(kind);
  if (kind == 1 || kind == 4 || kind == 8)
    return content + z + k + z + name + z + z + serverHex + z + "/`" + hex(rowId);
  if (kind == 2) return content + z + k + z + z + name + z + serverHex + z + "/`" + hex(rowId);
  return content;
}

int32_t DQService::sendAttachmentMessage(int32_t idx, int kind, const std::string& attachPath,
                                         const std::string& content) {
  auto plain = httpPlainFileName(attachPath);
  std::error_code ec;
  if (idx <= 0 || uploadScript(kind, attachPath).empty() || !plain || *plain != attachPath ||
      !std::filesystem::is_regular_file(platform::Paths::documents() / attachPath, ec) ||
      (!content.empty() && !smslang::userTextAllowed(content))) {
    ZLOGI(kTag) << "attachment send refused: kind " << kind << " to " << idx;
    return 0;
  }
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
    return 0;
  }
  m._id = row;
  ZLOGI(kTag) << "send row " << row << ": kind " << kind << " to " << idx;
  sendAttachedMessage(m);
  return row;
}

void DQService::sendAttachedMessage(const DQMsg& m) {
  if (!m.attachPath) return;
  uint64_t id = 0;
  {
    std::lock_guard lock(sendingMu_);
    id = ++uploadSeq_;
    Upload u;
    u.id = id;
    u.msg = m;
    u.script = uploadScript(m.attachment, *m.attachPath);
    sendingQueue_.push_back(std::move(u));
  }
  // Never inline: the caller may be a page in the middle of its own work.
  platform::RunLoop::main().post([this, id, alive = alive_] {
    if (*alive) uploadAttachedMessage(id);
  });
}

void DQService::uploadAttachedMessage(uint64_t upload) {
  DQMsg m;
  std::string script;
  {
    std::lock_guard lock(sendingMu_);
    auto it = std::find_if(sendingQueue_.begin(), sendingQueue_.end(),
                           [&](const Upload& u) { return u.id == upload; });
    if (it == sendingQueue_.end()) return;
    m = it->msg;
    script = it->script;
  }
  const std::string attachPath = m.attachPath.value_or("");
  auto plain = httpPlainFileName(attachPath);
  const auto source = platform::Paths::documents() / attachPath;
  std::error_code ec;
  if (script.empty() || !plain || *plain != attachPath ||
      !std::filesystem::is_regular_file(source, ec) ||
      Preference::readStringWithDefault("myLocalPhpServer", "").empty()) {
    ZLOGW(kTag) << "upload of row " << m._id << " not started (kind " << m.attachment
                << ", script " << (script.empty() ? "none" : script) << ")";
    handleRequest(upload, std::nullopt);
    return;
  }
  HttpFilePart part;
  part.name = "ufile";
  if (m.attachment == 2) {
    part.fileName = attachPath;
    part.path = source;
    part.contentType = "image/jpeg";
  } else {
    // Each upload sends a private copy of its own, so two uploads never share a scratch file.
    const auto scratch =
        platform::Paths::caches() / "uploads" / ("ufile-" + std::to_string(upload));
    if (!copyFile(source, scratch)) {
      ZLOGW(kTag) << "upload of row " << m._id << ": the scratch copy failed";
      handleRequest(upload, std::nullopt);
      return;
    }
    {
      std::lock_guard lock(sendingMu_);
      for (auto& u : sendingQueue_) {
        if (u.id == upload) u.scratch = scratch;
      }
    }
    part.fileName = "ufile";
    part.path = scratch;
  }
  const HttpParams form = {{"to", std::to_string(m.idx)},
                           {"fn", attachPath},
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
        ZLOGW(kTag) << "Error: " << script << " status " << e.status << " " << e.message;
        if (!*alive) return;
        ++handled_;
        handleRequest(upload, std::nullopt);
      });
}

void DQService::handleRequest(uint64_t upload, const std::optional<std::string>& reply) {
  Upload u;
  {
    std::lock_guard lock(sendingMu_);
    auto it = std::find_if(sendingQueue_.begin(), sendingQueue_.end(),
                           [&](const Upload& q) { return q.id == upload; });
    if (it == sendingQueue_.end()) return;
    u = std::move(*it);
    sendingQueue_.erase(it);
  }
  if (!u.scratch.empty()) {
    std::error_code ec;
    std::filesystem::remove(u.scratch, ec);
  }
  if (!reply) return;  // the row stays without its remote name: the pending sender fails it
  auto name = uploadReplyName(u.script, *reply, u.msg.idx);
  if (!name) {
    ZLOGW(kTag) << "upload of row " << u.msg._id << ": " << u.script
                << " answered no plain stored name for this message";
    return;
  }
  storeAndTriggerWithResponse(std::move(u.msg), *name);
}

void DQService::storeAndTriggerWithResponse(DQMsg m, const std::string& name) {
  if (m.groupid > 0) {
    storeAndTriggerGroupWithResponse(std::move(m), name);
    return;
  }
  ZLOGI(kTag) << "storeAndTrigger " << name;
  const std::string serverHex = Preference::readStringWithDefault("myLocalPhpServerHex", "");
  const std::string t = m.content.value_or("");
  m.remote = name;
  if (m.attachment != 4) {
    if (m.attachment == 8) m.content = t + "\n" + lastPathComponent(m.attachPath.value_or(""));
    DBManager::sharedService().msgDB_updateMsg(m);
  }
  const std::string text = attachedText(t, m.attachment, name, serverHex, m._id);
  if (auto& h = hooks(); h.sendMessage200) h.sendMessage200(m.idx, text);
  armSendCheck();
}

void DQService::storeAndTriggerGroupWithResponse(DQMsg m, const std::string& name) {
  ZLOGI(kTag) << "storeAndTriggerGroup " << name;
  const std::string t = m.content.value_or("");
  m.remote = name;
  if (m.attachment != 4) {
    const char* folder = m.attachment == 1 ? "vmemo/" : m.attachment == 2 ? "mms/"
                         : m.attachment == 8 ? "ulfiles/" : nullptr;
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
    gSendCheckArmed.store(false);
    checkSendTimer_.reset();
    sendPendingMessageThreadCall();
  });
}

bool DQService::sendCheckArmed() const { return gSendCheckArmed.load(); }

void DQService::releaseSendCheck() {
  if (checkSendTimer_) checkSendTimer_->cancel();
  checkSendTimer_.reset();
  gSendCheckArmed.store(false);
}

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

std::vector<DQMsg> DQService::sendingQueue() const {
  std::lock_guard lock(sendingMu_);
  std::vector<DQMsg> out;
  out.reserve(sendingQueue_.size());
  for (const auto& u : sendingQueue_) out.push_back(u.msg);
  return out;
}
