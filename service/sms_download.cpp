// DQSmsParse: attachment downloads of received messages, their in-progress list and the group
// service calls of the JSON commands.
#include <thread>

#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "service/dq_service.h"
#include "service/sms_language.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"
#include "store/msg_db.h"
#include "store/preference.h"
#include "utils/network_state.h"

namespace {

constexpr const char* kTag = "DQSmsParse";

// Brings a host to one comparable form, lower case with a port. With attachment port 8080, "HostA"
// becomes "hosta:8080" and "HostA:81" becomes "hosta:81"; without a configured port 80 is used.
std::string normalizedHost(std::string host, const std::string& port) {
  for (auto& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (host.find(':') == std::string::npos) host += ":" + (port.empty() ? std::string("80") : port);
  return host;
}

std::optional<std::string> urlHost(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
  size_t end = url.find('/', kScheme.size());
  if (end == std::string::npos) return std::nullopt;
  std::string host = url.substr(kScheme.size(), end - kScheme.size());
  if (host.empty() || host.find('@') != std::string::npos) return std::nullopt;
  return host;
}

}  // namespace

// Compares whole normalized hosts, so letter case and a left-out port make no difference, but a
// subdomain of a listed host does not match. The list is rebuilt from the current configuration
// and preferences at each call.
bool DQSmsParse::attachmentHostAllowed(const std::string& hostPort) {
  auto config = platform::Config::current();
  const std::string port = config->attachmentPort();
  const std::string wanted = normalizedHost(hostPort, port);
  std::vector<std::string> allowed = {MyServers::getMainPhpServerAddress(),
                                      Preference::readStringWithDefault("myLocalPhpServer", "")};
  for (auto& h : smslang::split(config->attachmentHosts(), ",")) {
    size_t a = h.find_first_not_of(" \t"), b = h.find_last_not_of(" \t");
    if (a != std::string::npos) allowed.push_back(h.substr(a, b - a + 1));
  }
  for (const auto& h : allowed) {
    // An unset server address is skipped; normalized, it would turn into a bare port such as ":80"
    // and could match a URL without a host name.
    if (!h.empty() && normalizedHost(h, port) == wanted) return true;
  }
  return false;
}

// With |check| it claims a name: 0 if it is already listed, otherwise it is added and the answer
// is 2. With |remove| alone it releases the name and answers 1, listed or not. The list has no
// lock of its own, so the callers here run this inside downloadQueue_.sync, which makes the test
// and the change one step.
int DQSmsParse::downloadManagerDuplicateCheckRemove(const std::string& name, bool check,
                                                    bool remove) {
  auto it = std::find(inProgress_.begin(), inProgress_.end(), name);
  if (it != inProgress_.end()) {
    if (check) return 0;
    inProgress_.erase(it);
    return 1;
  }
  if (remove) {
    ZLOGD(kTag) << "didn't add object";
    return 1;
  }
  inProgress_.push_back(name);
  return 2;
}

bool DQSmsParse::updateAttachMsgDB(const DQMsg& m) {
  bool ok = DBManager::sharedService().msgDB_updateAttachStatus(m);
  if (ok) {
    ZLOGD(kTag) << "success updateAttachMsgDB " << m.attachment;
  } else {
    ZLOGE(kTag) << "error updateDB";
  }
  return ok;
}

bool DQSmsParse::downloadAttachAsFile(const std::string& url, const std::string& path) {
  return HttpTool::downloadSync(url, path).ok;
}

void DQSmsParse::startDownload(DQDownloadRequest request) { startThread(std::move(request), false); }

bool DQSmsParse::downloadUnlessPending(DQDownloadRequest request) {
  int status = 0;
  // The name is claimed on the calling thread, so two calls in a row for one file start a single
  // transfer. The thread is then started as marked, because a second check would find this very
  // mark and reject the download.
  downloadQueue_.sync([&] { status = downloadManagerDuplicateCheckRemove(request.asFile, true, false); });
  if (status == 0) return false;
  startThread(std::move(request), true);
  return true;
}

DQSmsParse::ProgressToken DQSmsParse::addProgressListener(std::string file, std::function<void(float)> done) {
  std::lock_guard lock(listenersMu_);
  const ProgressToken token = nextListener_++;
  listeners_.emplace_back(token, std::move(file), std::move(done));
  return token;
}

// A transfer that has already copied its listeners may still call this one after the removal.
void DQSmsParse::removeProgressListener(ProgressToken token) {
  std::lock_guard lock(listenersMu_);
  std::erase_if(listeners_, [token](const auto& l) { return std::get<0>(l) == token; });
}

// Shares its lock with addProgressListener. Add the listener first and ask here afterwards: a
// download that completes in between is then seen by one or the other.
bool DQSmsParse::downloadFinished(const std::string& file) {
  std::lock_guard lock(listenersMu_);
  return finished_.count(file) != 0;
}

size_t DQSmsParse::progressListenerCount() {
  std::lock_guard lock(listenersMu_);
  return listeners_.size();
}

void DQSmsParse::startThread(DQDownloadRequest request, bool marked) {
  {
    std::lock_guard lock(threadsMu_);
    // Raised before the thread exists, so waitForDownloads cannot miss a download that was just
    // started. The detached thread uses this object, which must therefore stay alive until the
    // count is back to 0.
    ++running_;
  }
  std::thread([this, marked, request = std::move(request)] {
    if (marked) downloadMarked(request);
    else downloadAttachThread(request);
    std::lock_guard lock(threadsMu_);
    --running_;
    threadsCv_.notify_all();
  }).detach();
}

void DQSmsParse::waitForDownloads() {
  std::unique_lock lock(threadsMu_);
  threadsCv_.wait(lock, [this] { return running_ == 0; });
}

void DQSmsParse::downloadAttachThreadCall(DQDownloadRequest request) {
  int status = 0;
  // Releases any mark left for this file, so that the new thread's own check does not reject it as
  // a duplicate.
  downloadQueue_.sync(
      [&] { status = downloadManagerDuplicateCheckRemove(request.asFile, false, true); });
  ZLOGD(kTag) << "downloadAttachThreadCall status " << status;
  startDownload(std::move(request));
}

void DQSmsParse::downloadAttachThread(const DQDownloadRequest& request) {
  ZLOGD(kTag) << "download start";
  int status = 0;
  downloadQueue_.sync(
      [&] { status = downloadManagerDuplicateCheckRemove(request.asFile, true, false); });
  ZLOGD(kTag) << "status for download manager " << status;
  if (status == 0) {
    ZLOGI(kTag) << "!!!!!!!!!!!!!REJECT DUPLICATE DOWNLOAD";
    return;
  }
  downloadMarked(request);
}

// Expects the name to be claimed already. A refused or failed download releases it so that it can
// be tried again; after a success the claim stays, and downloadUnlessPending answers false for
// that name until it is released.
void DQSmsParse::downloadMarked(const DQDownloadRequest& request) {
  auto clearMark = [&] {
    downloadQueue_.sync([&] { downloadManagerDuplicateCheckRemove(request.asFile, false, true); });
  };
  auto file = msgAttachmentFile(request.asFile);
  auto host = urlHost(request.remoteURL);
  if (!file || !host || !attachmentHostAllowed(*host)) {
    ZLOGW(kTag) << "download refused: not a plain file name or not an attachment server";
    clearMark();
    return;
  }
  ZLOGD(kTag) << "download continue 1";
  std::error_code ec;
  // The error is not looked at here: without the directory the file cannot be written, and the
  // download below reports the failure.
  std::filesystem::create_directories(file->parent_path(), ec);
  // Success is this transfer completing; a file left by an earlier message proves nothing.
  if (!downloadAttachAsFile(request.remoteURL, file->string())) {
    ZLOGW(kTag) << "attachment download failed";
    clearMark();
    ZLOGD(kTag) << "下载完成";
    return;
  }
  if (auto* d = delegate()) d->updataProgress(1);
  {
    // Copies: a listener may remove itself (or others) while it is told.
    std::vector<std::function<void(float)>> told;
    {
      // Recording the file and copying its listeners under one lock ensures that a listener is
      // either told here or was added after downloadFinished became true.
      std::lock_guard lock(listenersMu_);
      finished_.insert(request.asFile);
      for (const auto& [token, file, done] : listeners_)
        if (file == request.asFile) told.push_back(done);
    }
    // Called without the lock, since a listener that adds or removes listeners takes the same
    // mutex and would deadlock. This runs on the download thread.
    for (auto& done : told) done(1);
  }
  ZLOGI(kTag) << "file downloaded succesfuly";
  DQMsg m = request.msg;
  // The attachment value is converted in a copy, as the request is const, and then stored.
  m.attachment = downloadedAttachments(m.attachment);
  updateAttachMsgDB(m);
  if (applicationActive()) {
    ZLOGD(kTag) << "refresh";
    // Comes after the store update, so observers that reload the message find its new attachment
    // value.
    platform::NotificationCenter::defaultCenter().post("NOTI_REFRESH");
  }
  ZLOGD(kTag) << "下载完成";
}
