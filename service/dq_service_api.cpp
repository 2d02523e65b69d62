// DQService's HTTP API calls: the account and device calls, credit, server addresses, SIP
// accounts and offline messages.
#include "service/dq_service.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/app_settings.h"
#include "http/reply_readers.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/annouce_db.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "store/paypal_history_db.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"
#include "utils/network_state.h"
#include "utils/string_util.h"

namespace {

constexpr const char* kTag = "DQService";
// Used as the local version in checkVersionUpdate when the appVersion hook is not set.
constexpr const char* kAppVersion = "1.0";

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Cuts at each separator and keeps empty pieces, so n separators give n + 1 parts: "a//b" with "/"
// gives "a", "" and "b", and an empty text gives one empty part. Callers rely on this when they
// check parts.size() before indexing. The separator must not be empty, because find would then
// match at the same place without end.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

// A text read as an integer the way the server's texts are read: leading blanks, a sign and the
// digits that follow; 0 when there are none.
int64_t intValue(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  // The sign is consumed once, and i moves past it only when one is there; "-42" sets neg and
  // leaves "42" for the loop.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Stops before v * 10 + 9 could pass INT64_MAX. For a longer run of digits the result is the
    // leading digits read so far, not a clamped maximum.
    if (v > (INT64_MAX - 9) / 10) break;
    v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

// The leading decimal number of |s| ("12.5abc" → 12.5), or nothing when it starts with none.
std::optional<double> decimalValue(const std::string& s) {
  std::istringstream in(s);
  // The classic locale fixes "." as the decimal point. Under a user locale with a decimal comma,
  // "12.5" could otherwise be read as 12 or be grouped differently.
  in.imbue(std::locale::classic());
  double v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

// Lower-case digits with no prefix or padding: 26 gives "1a" and 0 gives "0". The "210/" messages
// carry their sender and time in this form.
std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::current().now().time_since_epoch()).count();
}

std::optional<std::string> setting(const char* key) { return Preference::readString(key); }

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // An empty search text matches at every position, so the loop below would never end.
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues after the inserted text, so a replacement that contains the search text is not
    // replaced again.
    pos += to.size();
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conventions

HttpParams DQService::buildForm(const std::vector<std::pair<std::optional<std::string>, std::string>>& pairs) {
  // The order of the pairs matters: the form ends at the first missing value, and the pairs after
  // it are dropped even when they have one. With {"7", idx}, {none, iso}, {"en", lang} only idx is
  // sent. Callers therefore put values that may be missing after those that must go, and use an
  // empty string for a field that should be sent blank.
  HttpParams form;
  for (const auto& [value, name] : pairs) {
    if (!value) break;
    form.emplace_back(name, *value);
  }
  return form;
}

std::string DQService::apiUrl(const std::string& script) {
  return "http://" + MyServers::getMainPhpServerAddress() + "/onair/" + script;
}

// Address for calls whose form carries a password, token or receipt. It is https unless the
// configuration asks for plain http, and each use of that exception leaves a warning in the log.
std::string DQService::secretApiUrl(const std::string& script) {
  auto config = platform::Config::current();
  if (config->httpApiPlainSecrets()) {
    ZLOGW(kTag) << script << " goes over plain http (http.api.plain.secrets is on)";
    return apiUrl(script);
  }
  return "https://" + tlsHostFor(MyServers::getMainPhpServerAddress()) + "/onair/" + script;
}

// Derives the host for https from the API address by dropping its port, because that port belongs
// to the plain http service. A host set in the configuration wins over the derived one.
std::string DQService::tlsHostFor(std::string apiHost) {
  const std::string& configured = platform::Config::current()->httpApiTlsHost();
  if (!configured.empty()) return configured;
  if (!apiHost.empty() && apiHost.front() == '[') {
    // Bracketed IPv6: everything up to and including "]" is kept, so "[::1]:8080" becomes "[::1]".
    // The colons inside the brackets must not be taken for a port separator.
    apiHost = apiHost.substr(0, apiHost.find(']') + 1);
  } else if (auto colon = apiHost.find(':');
             colon != std::string::npos && apiHost.find(':', colon + 1) == std::string::npos) {
    // Reached only when there is exactly one colon, as in "host:8080", which becomes "host". A
    // bare IPv6 text such as "::1" has more than one and is left whole.
    apiHost.resize(colon);
  }
  return apiHost;
}

// Common path for most calls here. Either callback may be empty. issued_ goes up before the
// request starts and handled_ only after the callback has returned, so a request that a callback
// issues is counted before its parent is counted as handled.
void DQService::post(const std::string& url, const std::string& script, const HttpParams& form,
                     std::function<void(const std::string&)> onReply, std::function<void()> onFailure) {
  ++issued_;
  HttpTool::postParamsSuccessFailure(
      url, form,
      [this, alive = alive_, onReply = std::move(onReply)](const std::string& body) {
        // The callbacks hold their own copy of the alive flag, because a reply can arrive after
        // the service is gone. The flag must be tested before any member is touched, handled_
        // included.
        if (!*alive) return;
        if (onReply) onReply(body);
        ++handled_;
      },
      [this, alive = alive_, script, onFailure = std::move(onFailure)](const HttpError& error) {
        // The error alone: never the form or the body, which may carry credentials.
        ZLOGW(kTag) << "Error: " << script << " status " << error.status << " curl " << error.curlCode << " "
                    << error.message;
        if (!*alive) return;
        if (onFailure) onFailure();
        ++handled_;
      });
}

// Rereads the stored id and caches it in myIDX_. Callers use the returned value while building a
// form, so a changed account is picked up on the next request.
int32_t DQService::refreshMyIDX() {
  myIDX_ = static_cast<int32_t>(Preference::readInt("myIDX"));
  return myIDX_;
}

std::string DQService::lang() const {
  auto& h = hooks();
  std::string l = h.preferredLanguage ? h.preferredLanguage() : std::string();
  // A missing hook and an empty answer both end up as "en", so the language field is never blank.
  return l.empty() ? "en" : l;
}

std::string DQService::getDeviceID() {
  // The machine's identifier, as the system-information service hands it to applications.
  std::ifstream in("/etc/machine-id");
  std::string id;
  // The stream read takes the first word only, which drops the trailing newline. A file that is
  // missing or empty falls through to the fixed text below.
  if (in >> id && !id.empty()) return id;
  return "unknown-device";
}

// Text from the server is placed inside "210/" messages, where these sequences are structure.
// Callers clean each piece before joining it, since afterwards the text could not be told from the
// separators.
std::string DQService::pasteSafe(std::string text) {
  // The message language's part and row-id separators; a plain "/" is ordinary text.
  text = replaceAll(std::move(text), "<Z>", "");
  return replaceAll(std::move(text), "/`", "");
}

// Returns -1, 0 or 1, or nothing when either text is not a plain dotted number. Parts are compared
// as numbers, so "1.10" is newer than "1.9".
std::optional<int> DQService::compareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) -> std::optional<std::vector<long>> {
    if (v.empty()) return std::nullopt;
    std::vector<long> out;
    for (const auto& p : split(v, ".")) {
      // Nine digits at most fit a 32-bit long, so std::stol cannot throw here. An empty part, as
      // in "1..2" or "1.", makes the whole version unreadable.
      if (p.empty() || p.size() > 9 || p.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      out.push_back(std::stol(p));
    }
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  if (!pa || !pb) return std::nullopt;
  size_t n = std::max(pa->size(), pb->size());
  for (size_t i = 0; i < n; ++i) {
    // The shorter version is padded with zeros, so "1.0" and "1.0.0" are equal and "1.0.1" is
    // newer than "1.0".
    long x = i < pa->size() ? (*pa)[i] : 0, y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Account and device

void DQService::updateProfileData() {
  ZLOGI(kTag) << "updateProfileData";
  // An absent value leaves its field out; the fields after it still go (a profile without a
  // gender still sends its e-mail and mood, or the server kept an old mood that friends then read
  // back over the one they were sent).
  HttpParams form;
  for (const auto& [value, name] : std::vector<std::pair<std::optional<std::string>, const char*>>{
           {setting("myNickname"), "nickname"},
           {setting("myUsername"), "id"},
           {setting("Gender"), "gender"},
           {Preference::readStringWithDefault("myFacebookid", ""), "facebook"},
           {std::string(), "weibo"},
           {Preference::readStringWithDefault("myEmail", ""), "email"},
           {Preference::readStringWithDefault("myMood", ""), "mood"}}) {
    if (value) form.emplace_back(name, *value);
  }
  // Only a confirmed update sets ProfileComplete. A rejected e-mail shows an alert and leaves the
  // flag as it was; other replies change nothing.
  post(apiUrl("updateprofile_zuna_ios.php"), "updateprofile_zuna_ios.php", form, [](const std::string& reply) {
    if (startsWith(reply, "Done,updated")) {
      Preference::writeBoolWithVal("ProfileComplete", true);
    } else if (startsWith(reply, "fail,emailinvalid")) {
      // Runs before the shared alert is set up again, since the same alert object serves every
      // message shown through it here.
      GRAlertView::CheckLastAlertView();
      auto alert = GRAlertView::SharedAlertView();
      alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
          ui::localizedText("Zuna3S"), ui::localizedText("EmailError"), nullptr, ui::localizedText("Ignore"), {});
      alert->setStyle(3);
      alert->show();
    }
  });
}

void DQService::shouldUpdateProfile() {
  // Blocks the calling thread until updateProfileData has returned on the main thread, so the
  // caller must not hold anything the main thread is waiting for.
  platform::RunLoop::main().runOnMainAndWait([this] { updateProfileData(); });
}

void DQService::uploadProfilePhoto() {
  // Ids up to 50 do not upload a photo; appPush uses the same limit.
  if (refreshMyIDX() <= 50) return;
  ZLOGI(kTag) << "uploadProfilePhoto";
  const auto path = platform::Paths::library() / "inbox" / "myPhoto.jpg";
  HttpFilePart part;
  part.name = "ufile";
  part.fileName = "myPhoto.jpg";
  part.contentType = "image/jpeg";
  std::error_code ec;
  // The error_code overload does not throw: a missing or unreadable file counts as "not a regular
  // file" and part.path stays unset.
  if (std::filesystem::is_regular_file(path, ec)) {
    part.path = path;
  }  // else: the form goes without file bytes
  // The reply comes to this request's own handler.
  ++issued_;
  HttpTool::postMultipart(
      apiUrl("uploadphoto_zuna.php"), {{"id", std::to_string(myIDX_.load())}}, {part},
      [this, alive = alive_](const std::string& reply) {
        if (!*alive) return;
        if (startsWith(reply, "Done=")) {
          // The flag is cleared only on a "Done=" reply. After a failure it keeps its value, and
          // friends are not told about a photo the server does not have.
          Preference::writeBoolWithVal("ProfilePhotoUpdated", false);
          tellFriendsAboutNewPhoto();
        }
        ++handled_;
      },
      [this, alive = alive_](const HttpError& e) {
        ZLOGW(kTag) << "Error: uploadphoto_zuna.php status " << e.status << " " << e.message;
        if (*alive) ++handled_;
      });
}

void DQService::updateToken() {
  ZLOGI(kTag) << "updateToken";
  auto fresh = setting("myNewToken");
  if (!fresh) return;
  auto sent = setting("myToken");
  // myToken holds the last token the server accepted and myNewToken the current one. Equal values
  // mean there is nothing to send. Since myToken is written only on "Done", a failed upload leaves
  // them different and the next call tries again.
  if (sent && *sent == *fresh) return;
  auto form = buildForm({{std::to_string(refreshMyIDX()), "id"}, {fresh, "token"}});
  // The token itself is not logged.
  ZLOGI(kTag) << "Uploading Token... (" << fresh->size() << " characters)";
  post(secretApiUrl("updatetoken_new.php"), "updatetoken_new.php", form, [](const std::string& reply) {
    if (startsWith(reply, "Done")) Preference::writeStringWithVal("myToken", Preference::readString("myNewToken"));
  });
}

HttpParams DQService::appPushParams(int32_t idx, int32_t sender, int cmd, const std::string& message) {
  return {{"idx", std::to_string(idx)}, {"sender", std::to_string(sender)}, {"cmd", std::to_string(cmd)}, {"msg", message}};
}

void DQService::appPush(int32_t idx, int cmd, const std::string& message) {
  // Reads the id from the preferences without touching the cached myIDX_, and passes it on, so the
  // check and the sender field use the same value.
  const auto myIdx = static_cast<int32_t>(Preference::readInt("myIDX"));
  if (myIdx <= 50) return;
  // A push carries only what the receiver reads: no message text. A conference invitation's
  // control text stays (the receiver logs it); anything else goes out empty.
  if (cmd == 200 && message.rfind(":-) Call u? :-)", 0) != 0) {
    appPushAs(idx, cmd, std::string(), myIdx);
    return;
  }
  appPushAs(idx, cmd, message, myIdx);
}

void DQService::appPushAs(int32_t idx, int cmd, const std::string& message, int32_t myIdx) {
  // The message is a user's text: its length is logged, not the text.
  ZLOGI(kTag) << "cmd " << cmd << ", message (" << message.size() << " bytes) idx: " << idx << " myidx: " << myIdx;
  // Sent directly instead of through post: the callbacks only log and use no member, so they need
  // no alive check, and pushes are not counted in issued_ or handled_.
  HttpTool::postParamsSuccessFailure(
      apiUrl("apns.php"), appPushParams(idx, myIdx, cmd, message),
      [](const std::string& body) { ZLOGI(kTag) << "apns.php " << body.substr(0, 200); },
      [](const HttpError& error) { ZLOGW(kTag) << "Error: apns.php " << error.status << " " << error.message; });
}

void DQService::updateClassInServer() {
  // The class is the last field, so buildForm sends it only when both the user name and the
  // password are stored.
  ZLOGI(kTag) << "updateClassInServer";
  // The server checks the account's password before it changes the class: over TLS only.
  auto form = buildForm({{std::to_string(refreshMyIDX()), "idx"},
                         {setting("myUsername"), "id"},
                         {setting("myPassword"), "password"},
                         {std::to_string(Preference::readIntWithDefault("ClassSelection", 0)), "class"}});
  post(secretApiUrl("selectclass.php"), "selectclass.php", form, nullptr);
}

void DQService::checkVersionUpdate() {
  ZLOGI(kTag) << "checkVersionUpdate";
  post(apiUrl("checkversion_zuna3s.php"), "checkversion_zuna3s.php", {{"detail", "1"}}, [this](const std::string& reply) {
    if (!startsWith(reply, "version=")) return;
    auto parts = split(reply, ";");
    if (parts.size() < 2) return;
    // Drops the 8 characters of "version=", so "version=1.2;..." gives "1.2".
    const std::string remote = parts[0].substr(8);
    auto& h = hooks();
    const std::string local = h.appVersion ? h.appVersion() : kAppVersion;
    auto order = compareVersions(remote, local);
    // With an unreadable version ForceUpdate keeps its earlier value; treating it as equal would
    // clear a forced update because of a garbled reply.
    if (!order) {
      ZLOGW(kTag) << "checkVersionUpdate: unreadable version, nothing written";
      return;
    }
    if (*order > 0) {
      std::string text = replaceAll(ui::localizedText("NewVersionFound"), "%@", pasteSafe(remote));
      popupSuedoMessageFromSupport(text);
      // The number in the third part starts after its first 13 characters. The size check
      // guarantees at least one character to read; a missing or shorter part counts as 0, which
      // means the update is not forced.
      const int64_t force = parts.size() > 2 && parts[2].size() > 13 ? intValue(parts[2].substr(13)) : 0;
      if (force != 0) {
        ZLOGI(kTag) << "force upgrade " << force;
        Preference::writeBoolWithVal("ForceUpdate", true);
      } else {
        ZLOGI(kTag) << "don't force upgrade " << force;
        Preference::writeBoolWithVal("ForceUpdate", false);
      }
    } else {
      // The local version is current or newer, so a force flag left from before an upgrade is
      // cleared here.
      Preference::writeBoolWithVal("ForceUpdate", false);
    }
  });
}

void DQService::getAnnouceMessage() {
  if (DBManager::sharedService().evdbm_isBlocked(4)) return;
  ZLOGI(kTag) << "getAnnouceMessage";
  auto form = buildForm({{std::to_string(refreshMyIDX()), "idx"},
                         {setting("iso"), "iso"},
                         {setting("latitude"), "lat"},
                         {setting("longitude"), "lon"},
                         {Preference::readStringWithDefault("gender", "male"), "gender"},
                         {lang(), "lang"}});
  post(apiUrl("aspm.php"), "aspm.php", form, [this](const std::string& reply) { handleAnnouncement(reply); });
}

// Handles one announcement, split at "/": 1 is the id, 2 the sender, 4 the attachment type, 5 the
// address, 6 the text and 7 an optional last text. It passes the stored-already check, then the
// in-flight check, then an optional picture download, and ends in finish, which records and shows
// it.
void DQService::handleAnnouncement(std::string reply) {
  if (!startsWith(reply, "Done")) return;
  auto parts = split(reply, "/");
  if (parts.size() < 7) return;
  const auto id = static_cast<int32_t>(intValue(parts[1]));
  const auto sender = static_cast<int32_t>(intValue(parts[2]));
  int type = static_cast<int>(intValue(parts[4]));
  // Decoding has to come after the split: an encoded "%2F" in an address or text would otherwise
  // turn into a "/" and shift the fields behind it.
  const std::string address = StringUtil::urldecode(parts[5]);
  const std::string text = pasteSafe(StringUtil::urldecode(parts[6]));
  std::optional<std::string> last;
  if (parts.size() > 7) last = pasteSafe(StringUtil::urldecode(parts[7]));

  // Starts as true, so an announcement counts as already seen unless the store has said otherwise.
  bool known = true;
  DBManager::sharedService().runStoreCycle([&] {
    known = AnnouceDB::getDB().existsAlreadyFrom(id, sender);
    AnnouceDB::close();
  });
  if (known) return;
  // A second reply for the same announcement while the first one's picture is still on its way
  // would fetch and show it again.
  if (!announcementsInFlight_.emplace(id, sender).second) return;

  char name[64];
  // Sender in decimal and id in upper-case hex: sender 26 and id 255 give "img_26_FF.jpg". The
  // name depends only on these two, so a repeated download writes to the same file.
  std::snprintf(name, sizeof name, "img_%d_%X.jpg", sender, static_cast<unsigned>(id));
  const std::string fileName = name;
  // The attachment is fetched on a worker (4 tries, 1 s apart); the record and the message
  // follow on the main thread.
  auto finish = [this, id, sender, fileName, text, last](int attachment) {
    announcementsInFlight_.erase({id, sender});
    DBManager::sharedService().runStoreCycle([&] {
      AnnouceDB::getDB().insertFrom(id, sender);
      AnnouceDB::close();
    });
    // Casting the sender to 32 bits first keeps a negative id at 8 hex digits instead of 16.
    // Sender 26 at time 1700000000 starts the message with "210/1a/6553f100/".
    std::string msg = "210/" + hex(static_cast<uint32_t>(sender)) + "/" + hex(static_cast<uint64_t>(nowSeconds())) +
                      "/<Z>" + text + "<Z>" + std::to_string(attachment) + "<Z><Z>" + fileName + "<Z>";
    if (last) msg += *last + "<Z>";
    auto& h = hooks();
    if (h.parseMessage) h.parseMessage(msg);
    else notBuilt("DQSmsParse::parse");
  };
  if (type < 1) {
    // No attachment is announced, so no worker is needed and the message is delivered at once.
    finish(0);
    return;
  }
  const bool webAddress = startsWith(address, "http://") || startsWith(address, "https://");
  spawnTask("announcementPicture", [this, address, webAddress, fileName, type, finish](std::stop_token stop) {
    const auto target = platform::Paths::documents() / fileName;
    bool ok = false;
    // An address that is not http or https skips the loop and counts as not downloaded. The pause
    // comes before each retry, not after the last try, so four failures wait 3 seconds in total.
    for (int attempt = 0; attempt < 4 && webAddress && !stop.stop_requested(); ++attempt) {
      if (attempt > 0) sleep(stop, 1);
      ok = HttpTool::downloadSync(address, target).ok;
      if (ok) break;
    }
    if (!ok) ZLOGW(kTag) << "announcement attachment not downloaded";
    // On shutdown the announcement is neither recorded nor shown, so it is not lost: it still
    // counts as new when it arrives again.
    if (stop.stop_requested()) return;
    platform::RunLoop::main().post([finish, ok, type, alive = alive_] {
      // A failed download still delivers the text, with attachment 0.
      if (*alive) finish(ok ? type : 0);
    });
  });
}

void DQService::popupSuedoMessageFromSupport(const std::string& text) {
  // Built locally in the same "210/" form as an announcement, with sender 2, and handed to the
  // same parser, so it shows up like a received message.
  const std::string msg = "210/2/" + hex(static_cast<uint64_t>(nowSeconds())) + "/<Z>" + text;
  auto& h = hooks();
  if (h.parseMessage) h.parseMessage(msg);
  else notBuilt("DQSmsParse::parse");
}

// ---------------------------------------------------------------------------------------------
// Credit, servers, SIP accounts, offline messages

void DQService::getZunaCallCredit() {
  ZLOGI(kTag) << "getZunaCallCredit";
  // Requests are numbered so that the reply can tell whether it was asked before or after the last
  // refreshZunaCallCredit.
  const uint64_t request = ++creditRequests_;
  auto form = buildForm({{setting("myUsername"), "id"},
                         {setting("myPassword"), "password"},
                         {getDeviceID(), "imei"},
                         {setting("iso"), "iso"}});
  post(secretApiUrl("getsipcredit.php"), "getsipcredit.php", form, [this, request](const std::string& reply) {
    auto at = reply.find("Done=");
    if (at == std::string::npos) return;
    auto credit = decimalValue(reply.substr(at + 5));
    // Without a readable number nothing is written, so the stored credit and a waiting history row
    // stay as they are.
    if (!credit) return;
    Preference::writeFloatWithVal("Credit", static_cast<float>(*credit));
    ZLOGI(kTag) << "getsipcredit.php replied: credit read";
    auto& h = hooks();
    if (h.creditPageUpdate) h.creditPageUpdate();
    const int32_t row = ZunaCallHistoryRowId_.load();
    // Only a request issued after refreshZunaCallCredit knows the credit after the call.
    if (row >= 0 && request > costAfterRequest_.load()) {
      // Credit before the call minus credit now: 10.00 stored by storePreviousCredit and 9.75 in
      // the reply give a cost of 0.25.
      const double cost = static_cast<double>(previousCredit_.load()) - *credit;
      DBManager::sharedService().runStoreCycle([&] {
        CallingHistoryDB::getDB().updateCostRowid(cost, row);
        CallingHistoryDB::close();
      });
      // -1 means no row is waiting. Without this reset, every later credit reply would overwrite
      // the cost of the same call.
      ZunaCallHistoryRowId_ = -1;
    }
  });
}

void DQService::refreshZunaCallCredit(int32_t row) {
  // The threshold is set before the row, so a reply handled between the two lines cannot see the
  // new row with the old threshold. If request 5 is still open, 5 is stored here; its reply
  // updates the credit but not the row, and request 6, issued below, fills in the cost.
  costAfterRequest_ = creditRequests_.load();
  ZunaCallHistoryRowId_ = row;
  platform::RunLoop::main().post([this, alive = alive_] {
    if (*alive) getZunaCallCredit();
  });
}

// Reports each pending payment again, one at a time. The reports are built first from the stored
// rows, then a chain sends report i and moves to i + 1 from its reply or failure handler.
void DQService::resendPendingPayment() {
  std::vector<PaypalHistoryRecord> pending;
  DBManager::sharedService().runStoreCycle([&] {
    pending = PaypalHistoryDB::getDB().fetchPendingPayment();
    PaypalHistoryDB::close();
  });
  struct Report {
    std::string script;
    HttpParams form;
    int32_t rowid;
  };
  auto reports = std::make_shared<std::vector<Report>>();
  // Newest first from the store: reported oldest first, one after the other.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    const PaypalHistoryRecord& row = *it;
    const std::string paymentId = row.payment_id.value_or("");
    const std::string r1 = row.r1.value_or("");
    const std::string r2 = row.r2.value_or("");
    // Built directly instead of with buildForm: a missing value goes out as an empty field and
    // does not cut off the fields after it.
    HttpParams form = {{"idx", std::to_string(refreshMyIDX())},
                       {"id", setting("myUsername").value_or("")},
                       {"password", setting("myPassword").value_or("")},
                       {"imei", getDeviceID()},
                       {"amount", row.amount.value_or("")}};
    std::string script;
    // The order of these tests decides the script: a purchase with a receipt comes first, because
    // its id may also be longer than 10 characters and would then match the next test.
    if (paymentId.rfind("IAP-", 0) == 0 && !r2.empty()) {
      // A store purchase: its receipt goes to the purchase report, checked by the server.
      script = "iapPurchase_New.php";
      form.insert(form.begin(), {{"receipt-data", r2}, {"sandbox", "0"}});
      form.push_back({"payment_id", paymentId});
    } else if (paymentId.size() > 10) {
      script = ".paypal/paybycard.php";
      form.push_back({"payment_id", paymentId});
    } else if (r1.size() >= 11) {
      script = ".paypal/paybypaypal.php";
      form.push_back({"pay_key", r1});
      form.push_back({"app_id", r2});
    } else {
      // Nothing identifies the payment, so no report is made and the row's status is left alone.
      continue;
    }
    reports->push_back({script, std::move(form), static_cast<int32_t>(row._id.value_or(0))});
  }
  auto next = std::make_shared<std::function<void(size_t)>>();
  *next = [this, reports, weakNext = std::weak_ptr<std::function<void(size_t)>>(next)](size_t i) {
    if (i >= reports->size()) return;
    const Report& r = (*reports)[i];
    // "Done" confirms the row and asks for the credit; then the next report goes.
    auto confirm = [this, rowid = r.rowid, weakNext, i](const std::string& reply) {
      // A reply without "Done" leaves the row pending for a later call, but the chain still moves
      // on, so one refused payment does not hold up the others.
      if (reply.find("Done") != std::string::npos) {
        DBManager::sharedService().runStoreCycle([rowid] {
          PaypalHistoryDB::getDB().updateStatus(1, rowid);
          PaypalHistoryDB::close();
        });
        getZunaCallCredit();
      }
      if (auto n = weakNext.lock()) (*n)(i + 1);
    };
    auto goOn = [weakNext, i] {
      if (auto n = weakNext.lock()) (*n)(i + 1);
    };
    post(secretApiUrl(r.script), r.script, r.form, [this, script = r.script, form = r.form, confirm, goOn](const std::string& reply) {
      // Matches a reply that begins with "Invalid" and ends with "21007", such as "Invalid 21007".
      if (script == "iapPurchase_New.php" && reply.rfind("Invalid", 0) == 0 && reply.size() >= 5 &&
          reply.compare(reply.size() - 5, 5, "21007") == 0) {
        // A test-environment receipt: the same report for the sandbox.
        HttpParams again = form;
        for (auto& field : again) {
          if (field.first == "sandbox") field.second = "1";
        }
        // The second reply goes straight to confirm, not back through this test, so a receipt is
        // sent at most twice.
        post(secretApiUrl(script), script, again, confirm, goOn);
        return;
      }
      confirm(reply);
    }, goOn);
  };
  // The chain keeps itself while reports are on their way.
  auto keep = next;
  (*next)(0);
  // Keeps the function alive after this method returns, as the handlers hold it only weakly. A
  // later call replaces it, and an older chain then stops after the report it has under way.
  if (!reports->empty()) resendChain_ = keep;
}

// Has to run before a reply with the new credit arrives, because getZunaCallCredit overwrites
// "Credit" and the old amount is needed for the cost of the call.
void DQService::storePreviousCredit() { previousCredit_ = Preference::readFloat("Credit"); }

void DQService::getZunaCallFreeCredit() {
  ZLOGI(kTag) << "getZunaCallFreeCredit";
  auto form = buildForm({{setting("myUsername"), "id"},
                         {setting("myPassword"), "password"},
                         {getDeviceID(), "imei"},
                         {setting("iso"), "iso"}});
  post(secretApiUrl("getfreetrialcredit.php"), "getfreetrialcredit.php", form,
       [](const std::string& reply) { ZLOGI(kTag) << "getfreetrialcredit.php replied (" << reply.size() << " bytes)"; });
}

namespace {
// Shared form of the server address calls. The coordinates come last, so without a stored position
// idx, iso and lang are still sent.
HttpParams placeForm(int32_t idx, const std::string& lang) {
  return DQService::buildForm({{std::to_string(idx), "idx"},
                               {setting("iso"), "iso"},
                               {lang, "lang"},
                               {setting("latitude"), "lat"},
                               {setting("longitude"), "lon"}});
}
}  // namespace

void DQService::getFreeSwitchServerAddress() {
  ZLOGI(kTag) << "getFreeSwitchServerAddress";
  post(apiUrl("getfreeswitchservice.php"), "getfreeswitchservice.php", placeForm(refreshMyIDX(), lang()),
       [](const std::string& reply) {
         // The address is what follows "Done="; with other replies the earlier address stays in
         // use.
         if (startsWith(reply, "Done=")) Preference::writeStringWithVal("myFreeswitchAddress", reply.substr(5));
       });
}

void DQService::getChatroomServerAddress() {
  ZLOGI(kTag) << "getChatroomServerAddress";
  post(apiUrl("getconferenceservice.php"), "getconferenceservice.php", placeForm(refreshMyIDX(), lang()),
       [](const std::string& reply) {
         if (!startsWith(reply, "Done=")) return;
         Preference::writeStringWithVal("myConferenceServerAddress", reply.substr(5));
         ZLOGI(kTag) << "Preference readString:@myConferenceServerAddress: "
                     << Preference::readStringWithDefault("myConferenceServerAddress", "");
       });
}

void DQService::getMutiCallServer() {
  ZLOGI(kTag) << "getMutiCallServerAddress";
  post(apiUrl("getrtcservice.php"), "getrtcservice.php", placeForm(refreshMyIDX(), lang()), [](const std::string& reply) {
    // Guarantees that the seven characters compared below are there.
    if (reply.size() < 7) return;
    auto config = platform::Config::current();
    const std::string head = reply.substr(0, 7);
    // The reply only selects between two configured hosts and does not supply an address itself.
    // Other codes leave newServer unchanged.
    if (head == "Done=ww") Preference::writeStringWithVal("newServer", config->videoSignallingHostFirst() + ":8443");
    else if (head == "Done=bc") Preference::writeStringWithVal("newServer", config->videoSignallingHostSecond() + ":8443");
  });
}

void DQService::getRWTServerIP() {
  ZLOGI(kTag) << "getRWTServerIP";
  auto form = buildForm({{std::to_string(refreshMyIDX()), "idx"}, {setting("iso"), "iso"}, {lang(), "lang"}});
  post(apiUrl("getrwtservice.php"), "getrwtservice.php", form, [](const std::string& reply) {
    // The size check keeps substr(5) in range for a bare "Done". The character after "Done" is
    // skipped without being checked: "Done=host:5000" gives "host" and port 5000.
    if (!startsWith(reply, "Done") || reply.size() < 5) return;
    auto parts = split(reply.substr(5), ":");
    // Checked before either value is written, so host and port are replaced together or not at
    // all.
    if (parts.size() < 2) return;
    Preference::writeStringWithVal("RWTServerIP", parts[0]);
    Preference::writeIntWithVal("RWTServerPort", intValue(parts[1]));
  });
}

void DQService::getSipCallAccount() {
  ZLOGI(kTag) << "getSipCallAccount";
  auto form = buildForm({{setting("myUsername"), "id"}, {setting("myPassword"), "password"}});
  post(secretApiUrl("getsipaccount_ios.php"), "getsipaccount_ios.php", form, [](const std::string& reply) {
    ZLOGI(kTag) << "getsipaccount_ios.php";
    // The reader stores each account; its password goes to the credential store.
    DQXMLAgent agent(appReplySettings());
    agent.initXMLParser(reply);
    (void)agent.parse();
  });
}

void DQService::getOfflineMessages() {
  auto& h = hooks();
  // Not asked for while the call engine is running; a missing hook counts as not running.
  if (h.voipRunning && h.voipRunning()) return;
  ZLOGI(kTag) << "getOfflineMessages";
  auto form = buildForm({{setting("myUsername"), "id"}, {setting("myPassword"), "password"}});
  const std::string url = secretApiUrl("olm_new.php");
  post(url, "olm_new.php", form, [this](const std::string& reply) {
    if (!startsWith(reply, "MSG")) return;
    // Parsing runs on a worker, so a long list does not hold up the thread that delivers replies.
    // The reply is copied because the reference ends with this callback.
    spawnTask("parseOfflineMsgThread", [this, reply](std::stop_token) { parseOfflineMsgThread(reply); });
  });
  ZLOGI(kTag) << "offlineCall url " << url;
}

void DQService::delOfflineMessages(const std::vector<int64_t>& ids) {
  // May be called from a worker: the ids are copied and the work moves to the main thread, where
  // the alive flag and the call state are checked just before the request.
  platform::RunLoop::main().post([this, ids, alive = alive_] {
    if (*alive) delOfflineMessagesMainThread(ids);
  });
}

void DQService::delOfflineMessagesMainThread(const std::vector<int64_t>& ids) {
  auto& h = hooks();
  if (h.voipRunning && h.voipRunning()) return;
  ZLOGI(kTag) << "delOfflineMessages";
  // Stays unset for an empty list, so buildForm leaves msgList out altogether; the request is
  // still sent. Ids 3 and 5 give "3,5".
  std::optional<std::string> list;
  if (!ids.empty()) {
    std::string joined;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i) joined += ',';
      joined += std::to_string(ids[i]);
    }
    list = joined;
  }
  ZLOGI(kTag) << "msgList " << list.value_or("");
  const std::string url = secretApiUrl("olm_del.php");
  ZLOGI(kTag) << "delCall url " << url;
  auto form = buildForm({{setting("myUsername"), "id"}, {setting("myPassword"), "password"}, {list, "msgList"}});
  post(url, "olm_del.php", form, nullptr);
}
