// Starts the development HTTP API server as a child process and drives its /_dev/ controls.
#include "devserver/http/onair_server_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace devserver {

namespace {

// Reads until a newline arrives, the deadline passes or the pipe ends, and returns what it has,
// perhaps an unfinished line; the constructor's parse decides whether that is a READY line.
std::string readReadyLine(int fd, std::chrono::seconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // again, so signals cannot stretch the deadline.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero means the write end is closed, so a server that exits early ends the wait at once.
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line;
}

// libcurl calls this for each piece of a reply, so it appends; returning a count other than the
// one received would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Turns a JSON list of two-element lists into pairs, keeping the order and repeated names. at()
// throws on a shorter element.
std::vector<std::pair<std::string, std::string>> pairs(const nlohmann::json& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : list) out.emplace_back(p.at(0).get<std::string>(), p.at(1).get<std::string>());
  return out;
}

// Bodies travel to the controls as Base64, so any bytes (not UTF-8, NUL) reach the server unchanged.
std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += abc[(v >> k) & 63];
  }
  // One or two bytes left over are filled up with zero bits and "=": "Ma" gives 0x4D6100, whose
  // first three six-bit groups are 19, 22 and 4, so "TWE="; "M" alone gives "TQ==".
  if (size_t rest = bytes.size() - i) {
    uint32_t v = (s[i] << 16) | (rest == 2 ? s[i + 1] << 8 : 0);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += rest == 2 ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string OnAirRequest::field(const std::string& name) const {
  // An empty form value is returned as it is and does not fall back to the query.
  for (const auto& [k, v] : form)
    if (k == name) return v;
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return {};
}

std::vector<std::string> OnAirRequest::formNames() const {
  std::vector<std::string> out;
  for (const auto& p : form) out.push_back(p.first);
  return out;
}

OnAirServerProcess::OnAirServerProcess() : OnAirServerProcess(Options{}) {}

OnAirServerProcess::OnAirServerProcess(Options options) {
  // Set before the spawn so that the child inherits them too, in both spellings, since programs
  // differ in which one they read.
  setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
  char tmpl[] = "/tmp/onair-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("onair server: cannot make a temporary folder");
  dir_ = tmpl;

  std::vector<std::string> args = {"python3", ZUNA_ONAIR_SERVER_SCRIPT, "--watch-stdin",
                                   "--files", (dir_ / "files").string(),
                                   "--db", userTable().string()};
  if (options.tls) {
    // The test CA is made on first use and shared by the servers of one user for a day, so each
    // test does not pay for five key generations.
    const char* tmp = getenv("TMPDIR");
    args.push_back("--tls-dir");
    args.push_back((std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                    ("zuna-onair-tls-" + std::to_string(getuid())))
                       .string());
    if (!options.tlsSan.empty()) {
      args.push_back("--tls-san");
      args.push_back(options.tlsSan);
    }
  }
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not grow or change from here until the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the child; a stray copy of the write end of its
  // stdin would keep the server from ever seeing the end of input. The copies that dup2 makes on 0
  // and 1 stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("onair server: pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends. If it kept the write end of stdout, readReadyLine would not
  // see the pipe end when the server exits and would wait out its full time.
  close(in[0]);
  close(out[1]);
  stdinFd_ = in[1];
  if (rc != 0) {
    close(out[0]);
    // After a failed spawn the pid is unspecified, and stop() must not wait on or signal it.
    // stop() still closes the stdin pipe and removes the folder, as no destructor runs after this
    // throw.
    pid_ = -1;
    stop();
    throw std::runtime_error(std::string("onair server: cannot start python3: ") + strerror(rc));
  }
  std::string line = readReadyLine(out[0], std::chrono::seconds(30));
  close(out[0]);
  char ca[1024] = {};
  // All three fields are required, with or without TLS; the width 1023 leaves room for the closing
  // NUL in ca.
  if (sscanf(line.c_str(), "READY http=%d https=%d ca=%1023s", &httpPort_, &httpsPort_, ca) != 3) {
    stop();
    throw std::runtime_error("onair server did not start; it said: " + line);
  }
  caFile_ = ca;
}

OnAirServerProcess::~OnAirServerProcess() { stop(); }

// Runs from a failed constructor, shutDown() and the destructor, so each part first checks whether
// it has work left. It also removes the folder, and with it the stored files and the user table.
void OnAirServerProcess::stop() {
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
  if (pid_ > 0) {
    // Closing stdin asks it to leave; a server stuck in a reply is ended by a signal.
    int status = 0;
    // Polls every 10 ms up to 200 times, about two seconds: the first is for a voluntary exit,
    // then SIGTERM is sent and another second allowed.
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      if (i == 100) kill(pid_, SIGTERM);
      usleep(10 * 1000);
    }
    // If the loop has already reaped the child, waitpid gives -1 here, not 0, so no signal goes to
    // a pid that may be in use again. The wait after SIGKILL keeps a zombie from staying behind.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string OnAirServerProcess::httpHost() const { return "127.0.0.1:" + std::to_string(httpPort_); }
std::string OnAirServerProcess::httpsHost() const { return "127.0.0.1:" + std::to_string(httpsPort_); }

// Makes one blocking request on the plain listener; a method other than POST goes out as libcurl's
// default GET, without the body. A transfer error or a status other than 200 throws with the reply
// text, so a refused control shows up where it was called.
std::string OnAirServerProcess::control(const std::string& method, const std::string& path,
                                        const std::string& body) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string url = "http://" + httpHost() + path;
  std::string reply;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  if (method == "POST") {
    // libcurl keeps this pointer and makes no copy, so body must outlive the transfer. The
    // explicit size lets it hold NUL bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  CURLcode rc = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status != 200)
    throw std::runtime_error("onair control " + path + " failed: " + curl_easy_strerror(rc) +
                             " status " + std::to_string(status) + " " + reply);
  return reply;
}

std::string OnAirServerProcess::postScript(const std::string& script,
                                           const std::vector<std::pair<std::string, std::string>>& form) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string body, reply;
  for (const auto& [k, v] : form) {
    char* e = curl_easy_escape(curl.get(), v.c_str(), static_cast<int>(v.size()));
    // Only values are escaped, so names must need no escaping: ("to", "a b") and ("n", "1") give
    // "to=a%20b&n=1". The escaped text is libcurl's memory and goes back through curl_free.
    body += (body.empty() ? "" : "&") + k + "=" + e;
    curl_free(e);
  }
  const std::string url = "http://" + httpHost() + "/onair/" + script;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  // Unlike in control(), the HTTP status is not looked at, so an error page is returned like any
  // other reply; a part received before a failed transfer is dropped.
  if (curl_easy_perform(curl.get()) != CURLE_OK) reply.clear();
  return reply;
}

void OnAirServerProcess::setHome(const nlohmann::json& owner) { control("POST", "/_dev/home", owner.dump()); }

nlohmann::json OnAirServerProcess::home(int32_t owner) {
  return nlohmann::json::parse(control("GET", "/_dev/home?owner=" + std::to_string(owner), ""));
}

void OnAirServerProcess::script(const ScriptedReply& r) {
  nlohmann::json j = {{"path", r.path},   {"status", r.status},      {"content_type", r.contentType},
                      {"times", r.times}, {"drop", r.drop},          {"body_b64", base64(r.body)},
                      {"truncate", r.truncate},   {"headers", r.headers}};
  // Sent only when set, so a plain script carries no condition to wait for.
  if (!r.after.empty()) j["after"] = r.after;
  control("POST", "/_dev/script", j.dump());
}

void OnAirServerProcess::addUsers(const nlohmann::json& users) { control("POST", "/_dev/users", users.dump()); }

void OnAirServerProcess::setGroups(const nlohmann::json& groups) { control("POST", "/_dev/groups", groups.dump()); }

void OnAirServerProcess::setFacebookUser(const std::string& token, const nlohmann::json& me,
                                         const nlohmann::json& friends, const std::string& picture) {
  nlohmann::json body{{"token", token}, {"me", me}, {"friends", friends}};
  if (!picture.empty()) body["picture_b64"] = base64(picture);
  control("POST", "/_dev/facebook", body.dump());
}

void OnAirServerProcess::putFile(const std::string& folder, const std::string& name, const std::string& bytes) {
  control("POST", "/_dev/file",
          nlohmann::json{{"folder", folder}, {"name", name}, {"data_b64", base64(bytes)}}.dump());
}

std::vector<OnAirRequest> OnAirServerProcess::requests() {
  auto list = nlohmann::json::parse(control("GET", "/_dev/requests", ""));
  std::vector<OnAirRequest> out;
  for (const auto& r : list) {
    OnAirRequest q;
    q.method = r.at("method");
    q.scheme = r.at("scheme");
    q.path = r.at("path");
    q.query = pairs(r.at("query"));
    q.form = pairs(r.at("form"));
    q.contentType = r.at("content_type");
    for (const auto& f : r.at("files")) {
      // The values fill File by position, so their order must follow the order of its fields.
      q.files.push_back({f.at("name"), f.at("filename"), f.at("content_type"), f.at("size"), f.at("sha256")});
    }
    out.push_back(std::move(q));
  }
  return out;
}

void OnAirServerProcess::exchange(const nlohmann::json& answer) { control("POST", "/_dev/exchange", answer.dump()); }

void OnAirServerProcess::reset() { control("POST", "/_dev/reset", ""); }

nlohmann::json OnAirServerProcess::uploads() {
  return nlohmann::json::parse(control("GET", "/_dev/uploads", ""));
}

nlohmann::json OnAirServerProcess::timeline() {
  return nlohmann::json::parse(control("GET", "/_dev/timeline", ""));
}

void OnAirServerProcess::hold(const std::string& path, int times) {
  control("POST", "/_dev/hold", nlohmann::json{{"path", path}, {"times", times}}.dump());
}

void OnAirServerProcess::release(const std::string& path) {
  control("POST", "/_dev/release", nlohmann::json{{"path", path}}.dump());
}

std::vector<std::string> OnAirServerProcess::held() {
  return nlohmann::json::parse(control("GET", "/_dev/held", "")).get<std::vector<std::string>>();
}

std::string OnAirServerProcess::smsCode(const std::string& number) {
  std::string q;
  // A raw "+" in a query is commonly read as a space, so "+12" goes out as "%2B12"; other
  // characters pass unchanged.
  for (char c : number) q += c == '+' ? std::string("%2B") : std::string(1, c);
  return control("GET", "/_dev/sms?phone=" + q, "");
}

void OnAirServerProcess::advanceSmsClock(int seconds) {
  control("POST", "/_dev/clock", "{\"advance\": " + std::to_string(seconds) + "}");
}

}  // namespace devserver
