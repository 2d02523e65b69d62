// The one entry through which the application calls the HTTP API: GET, form POST, multipart
// upload and download to a file, on libcurl, with callbacks on the main run loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Form or query fields, sent in the order given (the server scripts read them by position too).
using HttpParams = std::vector<std::pair<std::string, std::string>>;

// Why a request failed: a transport error (status 0, curl's code and text) or an HTTP status
// outside 200..299 (with the reply body, as far as it was read).
struct HttpError {
  long status = 0;
  int curlCode = 0;
  std::string message;
  std::string body;
  bool isHttpStatus() const { return status != 0; }
};

// One file part of a multipart form: the bytes of |path|, or |data| when |path| is empty.
struct HttpFilePart {
  std::string name;         // the form field name ("ufile")
  std::string fileName;     // the file name the part carries
  std::filesystem::path path;
  std::string data;
  std::string contentType = "application/octet-stream";
};

// The outcome of a blocking fetch (see HttpTool::fetchSync).
struct HttpResult {
  bool ok = false;
  long status = 0;
  std::string body;
  HttpError error;
  // Where the reply came from after redirects, and its "Content-Type" ("" when none).
  std::string finalUrl;
  std::string contentType;
};

// One request with limits of its own (web pages, raw bodies); see HttpTool::send.
struct HttpRequest {
  std::string url;
  // A POST with this body when set, else a GET.
  std::optional<std::string> body;
  // The body's "Content-Type" ("" for libcurl's form type).
  std::string contentType;
  // Replies beyond this size fail with "reply too large" (0: the options' maxReplyBytes).
  size_t maxReplyBytes = 0;
  // The whole request fails after this long (0: only the options' idle time-out).
  std::chrono::seconds totalTimeout{0};
};

// Limits and trust settings. Every field has a safe default; tests and the program's
// configuration change them through HttpTool::setOptions.
struct HttpToolOptions {
  // The CA certificates (PEM bundle) trusted instead of the system's; empty for the system's.
  // Certificate and host name checks are always on, whatever this holds.
  std::filesystem::path caFile;
  // A request fails when no byte moved for this long, or when connecting takes longer
  // (the platform HTTP client's default request time-out).
  std::chrono::seconds idleTimeout{60};
  // Replies held in memory are cut at this size: the request fails with "reply too large".
  size_t maxReplyBytes = 32 * 1024 * 1024;
  // Downloads to a file stop (and leave no file) beyond this size.
  size_t maxDownloadBytes = 512 * 1024 * 1024;
};

// Class-level operations only; thread-safe. Each call makes one request of its own: no shared
// base URL, no retry, no cache, no queue. Transfers run on a worker thread of this module, never
// on the main thread. Success and failure callbacks run on platform::RunLoop::main(), in the order
// the transfers complete; a null callback is not called. A 2xx status is success whatever the
// content type; any other status or a transport error is failure.
class HttpTool {
 public:
  using Success = std::function<void(const std::string& body)>;
  using Failure = std::function<void(const HttpError& error)>;

  // GET; the parameters are URL-encoded into the query string (after any query the URL holds).
  static void getParamsSuccessFailure(const std::string& url, const HttpParams& params,
                                      Success success, Failure failure);
  // POST; the parameters are form-encoded ("application/x-www-form-urlencoded") in the body.
  static void postParamsSuccessFailure(const std::string& url, const HttpParams& params,
                                       Success success, Failure failure);
  // POST as "multipart/form-data": the text fields in order, then the file parts in order.
  // A file part whose path cannot be read fails the request before anything is sent.
  static void postMultipart(const std::string& url, const HttpParams& params,
                            std::vector<HttpFilePart> files, Success success, Failure failure);
  // GET into |destination|: written to a temporary file beside it and renamed over it only
  // after a complete 2xx reply, so the destination holds either the old or the whole new file.
  // Success receives an empty body. A |totalTimeout| above 0 fails the download when it has not
  // completed in that time (the options' idle time-out applies either way).
  static void download(const std::string& url, const std::filesystem::path& destination,
                       Success success, Failure failure, std::chrono::seconds totalTimeout = {});

  // |request| with its own limits; success gets the whole result (body, final URL, content
  // type), failure the error. Callbacks on the main run loop, as for the others.
  static void send(const HttpRequest& request, std::function<void(const HttpResult&)> success, Failure failure);
  // The same, blocking, for worker threads (asserted off the main loop's thread).
  static HttpResult sendSync(const HttpRequest& request);

  // Blocking GET for worker threads (photo and attachment downloads block their caller).
  // Never call it on the main loop's thread: it would stall every screen (asserted).
  static HttpResult fetchSync(const std::string& url);
  static HttpResult downloadSync(const std::string& url, const std::filesystem::path& destination);

  static void setOptions(const HttpToolOptions& options);
  static HttpToolOptions options();

  // "k=v&k2=v2" with RFC 3986 escaping of everything but unreserved characters.
  static std::string encodeForm(const HttpParams& params);
  // Percent-escapes every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~).
  static std::string percentEscape(const std::string& text);
};
