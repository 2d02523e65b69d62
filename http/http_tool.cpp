// HttpTool on one libcurl multi handle driven by a worker thread of its own.
#include "http/http_tool.h"

#include "platform/log.h"
#include "platform/run_loop.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Runs HTTP requests on one libcurl multi handle driven by a single worker thread. A public call
// builds a Transfer on the calling thread, sets its done callback and submits it to Engine, after
// which the caller no longer touches it. The worker collects reply bytes through onBody, turns the
// ended transfer into an HttpResult in finish and calls done. That callback either posts the
// caller's success or failure to the main run loop or fulfils the promise a blocking call waits
// on. The threads share the options, the incoming queue and the stop flag, all accessed under a
// mutex.
constexpr const char* kTag = "HttpTool";
// A failed download keeps this much of the error body for the failure callback.
constexpr size_t kMaxErrorBodyInDownload = 64 * 1024;

// Guards optionsSlot(), which hands out a bare reference; go through HttpTool::options() and
// setOptions(), which take this lock.
std::mutex g_options_mu;
HttpToolOptions& optionsSlot() {
  static HttpToolOptions options;
  return options;
}

// One request from set-up to completion. Lives on the worker thread once submitted.
struct Transfer {
  using Done = std::function<void(HttpResult)>;

  // The easy handle goes first because it still refers to the mime tree and the header list. A
  // non-empty tmpPath means the download was not moved into place, so its partial file is deleted
  // on whichever path the transfer ends.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
    if (fd >= 0) close(fd);
    if (!tmpPath.empty()) {
      std::error_code ec;
      std::filesystem::remove(tmpPath, ec);
    }
  }

  CURL* easy = nullptr;
  curl_mime* mime = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  // libcurl keeps only a pointer to this body, so it has to stay unchanged here until the transfer
  // ends.
  std::string postBody;
  std::string body;
  // The most reply bytes accepted, in memory or, for a download, in the file; prepareDownload
  // replaces the value makeTransfer set.
  size_t cap = 0;
  bool overflow = false;
  bool writeFailed = false;
  // Downloads only.
  std::filesystem::path destination;
  std::filesystem::path tmpPath;
  // 0 or above marks a download, which is how onBody and finish tell the two kinds apart.
  int fd = -1;
  size_t written = 0;
  Done done;
  char errbuf[CURL_ERROR_SIZE] = {};
};

long statusOf(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool is2xx(long status) { return status >= 200 && status <= 299; }

// Called by libcurl on the worker thread for each piece of the body. Returning less than len
// aborts the transfer with a write error, and the overflow and writeFailed flags let finish report
// the real cause.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // The status is known before the body arrives, so an error page never reaches the file; it goes
  // to the memory body instead.
  const bool toFile = t->fd >= 0 && is2xx(statusOf(t->easy));
  if (toFile) {
    if (t->written + len > t->cap) {
      t->overflow = true;
      return 0;
    }
    size_t off = 0;
    // write may take only part of the piece, so the loop goes on from off until all of it is
    // stored.
    while (off < len) {
      ssize_t w = write(t->fd, data + off, len - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        t->writeFailed = true;
        return 0;
      }
      off += static_cast<size_t>(w);
    }
    t->written += len;
    return len;
  }
  // For a download, cap is the file's limit, far too large for an error page held in memory, so
  // the smaller constant applies.
  const size_t cap = t->fd >= 0 ? kMaxErrorBodyInDownload : t->cap;
  if (t->body.size() + len > cap) {
    if (t->fd >= 0) {
      // The error page of a download: keep its start, drop the rest.
      t->body.append(data, cap - t->body.size());
      return len;
    }
    t->overflow = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// Sorts the ended transfer into a transport error, a status outside 200..299, a storage failure or
// success. The URL and content type are copied because their text belongs to the easy handle,
// which is cleaned up soon after.
HttpResult finish(Transfer& t, CURLcode rc) {
  HttpResult r;
  r.status = statusOf(t.easy);
  char* text = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text) r.finalUrl = text;
  text = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text) r.contentType = text;
  if (rc != CURLE_OK) {
    r.error.curlCode = rc;
    if (t.overflow) {
      r.error.message = "reply too large";
    } else if (t.writeFailed) {
      r.error.message = "cannot write the downloaded file";
    } else {
      r.error.message = t.errbuf[0] ? t.errbuf : curl_easy_strerror(rc);
    }
    // A status may already have arrived when the transfer broke off, for example 200 before an
    // oversized body; zero marks this as a transport error.
    r.status = 0;
    return r;
  }
  if (!is2xx(r.status)) {
    r.error.status = r.status;
    r.error.message = "HTTP status " + std::to_string(r.status);
    r.error.body = std::move(t.body);
    return r;
  }
  if (t.fd >= 0) {
    // The data is synced and closed before the rename, so the destination is replaced only by a
    // completely stored file.
    bool ok = fsync(t.fd) == 0;
    ok = close(t.fd) == 0 && ok;
    // Keeps the destructor from closing the same descriptor number a second time.
    t.fd = -1;
    std::error_code ec;
    if (ok) std::filesystem::rename(t.tmpPath, t.destination, ec);
    if (!ok || ec) {
      r.error.message = "cannot store the downloaded file";
      return r;
    }
    // The temporary name no longer exists after the rename; clearing it leaves the destructor
    // nothing to remove.
    t.tmpPath.clear();
  } else {
    r.body = std::move(t.body);
  }
  r.ok = true;
  return r;
}

// Owns the multi handle and the worker thread that drives it. Created on first use; the
// destructor (at exit) stops the worker and drops unfinished transfers without callbacks.
class Engine {
 public:
  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { loop(); });
  }
  ~Engine() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    // The worker must have ended before running_ and the multi handle are touched, since it uses
    // both without a lock.
    worker_.join();
    for (auto& [easy, t] : running_) curl_multi_remove_handle(multi_, easy);
    running_.clear();
    incoming_.clear();
    curl_multi_cleanup(multi_);
  }

  // Callable from any thread. The wake-up ends the worker's poll at once; without it a new request
  // could wait up to a second.
  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  // Each round takes over new transfers, lets libcurl work, completes what has ended and then
  // sleeps until there is activity. Only this thread drives the multi handle, so running_ needs no
  // lock.
  void loop() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        while (!incoming_.empty()) {
          auto t = std::move(incoming_.front());
          incoming_.pop_front();
          CURL* easy = t->easy;
          curl_multi_add_handle(multi_, easy);
          running_.emplace_back(easy, std::move(t));
        }
      }
      int still = 0;
      curl_multi_perform(multi_, &still);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        CURL* easy = m->easy_handle;
        // Both fields are copied out first, because removing the handle from the multi handle
        // invalidates the message m points to.
        CURLcode rc = m->data.result;
        curl_multi_remove_handle(multi_, easy);
        for (auto it = running_.begin(); it != running_.end(); ++it) {
          if (it->first != easy) continue;
          std::unique_ptr<Transfer> t = std::move(it->second);
          running_.erase(it);
          HttpResult r = finish(*t, rc);
          auto done = std::move(t->done);
          t.reset();  // removes a temporary file before anyone hears of the result
          // Runs on the worker thread with mu_ released. A callback that blocks here stalls all
          // other transfers, so done should only hand the result on.
          done(std::move(r));
          break;
        }
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  bool stopping_ = false;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::pair<CURL*, std::unique_ptr<Transfer>>> running_;
  std::thread worker_;
};

Engine& engine() {
  static Engine e;
  return e;
}

// Builds the settings common to all requests. The options are copied once, so a later setOptions
// affects only transfers made after it. The Transfer stays at one heap address, which the error
// buffer and the write callback's user pointer rely on.
std::unique_ptr<Transfer> makeTransfer(const std::string& url, size_t cap) {
  engine();  // libcurl's global set-up runs first, once
  auto t = std::make_unique<Transfer>();
  const HttpToolOptions opts = HttpTool::options();
  t->url = url;
  t->cap = cap;
  t->easy = curl_easy_init();
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  // Stops libcurl from using signals for time-outs, which would not work properly with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  // Only web schemes, also after a redirect (a server cannot send us to file:// or elsewhere),
  // and a request made over TLS never continues in the clear.
  const bool tls = url.rfind("https://", 0) == 0 || url.rfind("HTTPS://", 0) == 0;
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, tls ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(opts.idleTimeout.count()));
  // Together with the next option this sets the idle limit: a transfer slower than one byte per
  // second for idleTimeout seconds is aborted.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.idleTimeout.count()));
  // Peer and host name checks stay at libcurl's defaults (on); only the trusted CAs may change.
  if (!opts.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opts.caFile.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  return t;
}

// The whole request fails after |limit| (none when 0).
void limitTotalTime(Transfer& t, std::chrono::seconds limit) {
  if (limit.count() > 0) curl_easy_setopt(t.easy, CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
}

// Hands the result to the callbacks on the loop captured when the request was made.
Transfer::Done deliverOn(platform::RunLoop& loop, HttpTool::Success success, HttpTool::Failure failure) {
  // The callbacks are moved out when this runs, so the returned function works for one result
  // only. It merely posts, and with a single worker the posts keep the order of completion.
  return [poster = loop.poster(), success = std::move(success), failure = std::move(failure)](
             HttpResult r) mutable {
    poster->post([r = std::move(r), success = std::move(success), failure = std::move(failure)] {
      if (r.ok) {
        if (success) success(r.body);
      } else {
        ZLOGI(kTag) << "request failed: " << r.error.message;
        if (failure) failure(r.error);
      }
    });
  };
}

// Fails a request that could not even be set up, still through the main loop.
void failEarly(platform::RunLoop& loop, HttpTool::Failure failure, std::string message) {
  loop.post([failure = std::move(failure), message = std::move(message)] {
    ZLOGW(kTag) << message;
    if (failure) failure(HttpError{0, CURLE_FAILED_INIT, message, {}});
  });
}

// Turns a transfer into a download by giving it a file. For "/d/photo.jpg" the pattern is
// "/d/.photo.jpg.part-XXXXXX"; staying in the same directory lets the later rename replace the
// destination in one step. On failure the transfer is unchanged and |why| holds the reason.
bool prepareDownload(Transfer& t, const std::filesystem::path& destination, std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(destination.parent_path(), ec);
  std::string name = ".";
  name.append(destination.filename().string()).append(".part-XXXXXX");
  std::string tmpl = (destination.parent_path() / name).string();
  // Replaces the X characters in place, so tmpl holds the real file name afterwards.
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot create a file beside " + destination.string();
    return false;
  }
  t.fd = fd;
  t.tmpPath = tmpl;
  t.destination = destination;
  t.cap = HttpTool::options().maxDownloadBytes;
  return true;
}

// Blocks the calling thread until the worker has finished the transfer. Calling it from a done
// callback would deadlock, as the worker would be waiting for itself.
HttpResult waitFor(std::unique_ptr<Transfer> t) {
  // std::function requires a copyable callable and a promise can only be moved, hence the shared
  // pointer.
  auto promise = std::make_shared<std::promise<HttpResult>>();
  auto future = promise->get_future();
  t->done = [promise](HttpResult r) { promise->set_value(std::move(r)); };
  engine().submit(std::move(t));
  return future.get();
}

}  // namespace

std::string HttpTool::percentEscape(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: bytes from 0x80 up could be negative as plain char and index
  // outside the digit table. The byte 0xC3 gives digits 12 and 3, so "%C3".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Order and duplicates are kept, and an empty value still gets its "=". The pairs ("a", "b c") and
// ("d", "") give "a=b%20c&d=".
std::string HttpTool::encodeForm(const HttpParams& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += percentEscape(k);
    out += '=';
    out += percentEscape(v);
  }
  return out;
}

void HttpTool::getParamsSuccessFailure(const std::string& url, const HttpParams& params,
                                       Success success, Failure failure) {
  std::string full = url;
  if (!params.empty()) {
    // A URL that already has a query is extended: "/x?a=1" with b=2 becomes "/x?a=1&b=2".
    full += url.find('?') == std::string::npos ? '?' : '&';
    full += encodeForm(params);
  }
  auto t = makeTransfer(full, options().maxReplyBytes);
  t->done = deliverOn(platform::RunLoop::main(), std::move(success), std::move(failure));
  engine().submit(std::move(t));
}

void HttpTool::postParamsSuccessFailure(const std::string& url, const HttpParams& params,
                                        Success success, Failure failure) {
  auto t = makeTransfer(url, options().maxReplyBytes);
  t->postBody = encodeForm(params);
  curl_easy_setopt(t->easy, CURLOPT_POSTFIELDS, t->postBody.c_str());
  // With an explicit size libcurl does not measure the body as a C string.
  curl_easy_setopt(t->easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(t->postBody.size()));
  t->done = deliverOn(platform::RunLoop::main(), std::move(success), std::move(failure));
  engine().submit(std::move(t));
}

void HttpTool::postMultipart(const std::string& url, const HttpParams& params,
                             std::vector<HttpFilePart> files, Success success, Failure failure) {
  platform::RunLoop& loop = platform::RunLoop::main();
  auto t = makeTransfer(url, options().maxReplyBytes);
  t->mime = curl_mime_init(t->easy);
  for (const auto& [name, value] : params) {
    curl_mimepart* part = curl_mime_addpart(t->mime);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  for (const auto& f : files) {
    curl_mimepart* part = curl_mime_addpart(t->mime);
    curl_mime_name(part, f.name.c_str());
    if (!f.path.empty()) {
      // Checked before submission, so nothing has been sent when this fails. Returning destroys
      // the transfer, which frees the parts added so far.
      if (curl_mime_filedata(part, f.path.c_str()) != CURLE_OK || !std::filesystem::is_regular_file(f.path)) {
        failEarly(loop, std::move(failure), "cannot read the file to upload");
        return;
      }
    } else {
      curl_mime_data(part, f.data.data(), f.data.size());
    }
    // Must follow curl_mime_filedata, which sets the part's file name from the local path; this
    // replaces it with the name the caller chose.
    curl_mime_filename(part, f.fileName.c_str());
    curl_mime_type(part, f.contentType.c_str());
  }
  curl_easy_setopt(t->easy, CURLOPT_MIMEPOST, t->mime);
  t->done = deliverOn(loop, std::move(success), std::move(failure));
  engine().submit(std::move(t));
}

void HttpTool::download(const std::string& url, const std::filesystem::path& destination,
                        Success success, Failure failure, std::chrono::seconds totalTimeout) {
  platform::RunLoop& loop = platform::RunLoop::main();
  // The zero limit is only a placeholder until prepareDownload sets maxDownloadBytes.
  auto t = makeTransfer(url, 0);
  limitTotalTime(*t, totalTimeout);
  std::string why;
  if (!prepareDownload(*t, destination, &why)) {
    failEarly(loop, std::move(failure), why);
    return;
  }
  t->done = deliverOn(loop, std::move(success), std::move(failure));
  engine().submit(std::move(t));
}

namespace {

// Shared by send and sendSync, so both apply the same limits. A body that is set but empty still
// makes a POST; only an absent one leaves a GET.
std::unique_ptr<Transfer> makeRequest(const HttpRequest& request) {
  auto t = makeTransfer(request.url, request.maxReplyBytes ? request.maxReplyBytes : HttpTool::options().maxReplyBytes);
  limitTotalTime(*t, request.totalTimeout);
  if (request.body) {
    t->postBody = *request.body;
    curl_easy_setopt(t->easy, CURLOPT_POSTFIELDS, t->postBody.c_str());
    curl_easy_setopt(t->easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(t->postBody.size()));
    if (!request.contentType.empty()) {
      // A Content-Type in this list replaces libcurl's own. libcurl does not copy the list, so the
      // Transfer owns it until the easy handle is gone.
      t->headers = curl_slist_append(nullptr, ("Content-Type: " + request.contentType).c_str());
      curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, t->headers);
    }
  }
  return t;
}

}  // namespace

void HttpTool::send(const HttpRequest& request, std::function<void(const HttpResult&)> success, Failure failure) {
  platform::RunLoop& loop = platform::RunLoop::main();
  auto t = makeRequest(request);
  // Does what deliverOn does, except that success receives the whole HttpResult instead of just
  // the body.
  t->done = [poster = loop.poster(), success = std::move(success), failure = std::move(failure)](
                HttpResult r) mutable {
    poster->post([r = std::move(r), success = std::move(success), failure = std::move(failure)] {
      if (r.ok) {
        if (success) success(r);
      } else {
        ZLOGI(kTag) << "request failed: " << r.error.message;
        if (failure) failure(r.error);
      }
    });
  };
  engine().submit(std::move(t));
}

HttpResult HttpTool::sendSync(const HttpRequest& request) {
  assert(!platform::RunLoop::main().isLoopThread());
  return waitFor(makeRequest(request));
}

HttpResult HttpTool::fetchSync(const std::string& url) {
  return waitFor(makeTransfer(url, options().maxReplyBytes));
}

HttpResult HttpTool::downloadSync(const std::string& url, const std::filesystem::path& destination) {
  auto t = makeTransfer(url, 0);
  HttpResult r;
  // Without a temporary file nothing is submitted; the result has ok false, status 0 and the
  // reason in error.message.
  if (!prepareDownload(*t, destination, &r.error.message)) return r;
  return waitFor(std::move(t));
}

void HttpTool::setOptions(const HttpToolOptions& options) {
  std::lock_guard lock(g_options_mu);
  optionsSlot() = options;
}

// Returns a copy made under the lock, so the caller sees one consistent set of values even while
// another thread changes them.
HttpToolOptions HttpTool::options() {
  std::lock_guard lock(g_options_mu);
  return optionsSlot();
}
