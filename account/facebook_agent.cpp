// The Facebook agent and the login stand-in.
#include "account/facebook_agent.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <mutex>

#include "account/derived_credential.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "utils/string_util.h"

namespace {
constexpr const char* kTag = "FacebookAgent";
std::mutex g_mu;
std::shared_ptr<FacebookLogin> g_login;
std::unique_ptr<FacebookAgent> g_agent;

bool digits(const std::string& s) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The Graph id: a string (or number) of decimal digits.
std::optional<std::string> idOf(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("id");
  if (it == j.end()) return std::nullopt;
  std::string id = it->is_string() ? it->get<std::string>() : it->is_number_unsigned() ? std::to_string(it->get<uint64_t>()) : "";
  if (!digits(id)) return std::nullopt;
  return id;
}

// The picture address a profile result holds ("picture" as text or picture.data.url), https only.
std::string pictureUrl(const nlohmann::json& j) {
  std::string url;
  auto it = j.find("picture");
  if (it != j.end()) {
    if (it->is_string()) {
      url = it->get<std::string>();
    } else if (it->is_object() && it->contains("data") && (*it)["data"].is_object()) {
      url = text((*it)["data"], "url");
    }
  }
  return url.rfind("https://", 0) == 0 ? url : std::string();
}

// Tells the service as its register delegate.
class ServiceReceiver : public DQFacebookRegisterDelegate {
 public:
  void facebookRequestFinished() override {
    if (DQService::exists()) DQService::sharedService().facebookRequestFinished();
  }
  void facebookRequestGetFriendsIDs(const std::string& ids) override {
    if (DQService::exists()) DQService::sharedService().facebookRequestGetFriendsIDs(ids);
  }
};
}  // namespace

// ---- login stand-in

std::shared_ptr<FacebookLogin> FacebookLogin::shared() {
  std::lock_guard lock(g_mu);
  if (!g_login) g_login = std::make_shared<FakeFacebookLogin>();
  return g_login;
}

void FacebookLogin::setShared(std::shared_ptr<FacebookLogin> login) {
  std::lock_guard lock(g_mu);
  g_login = std::move(login);
}

void FakeFacebookLogin::authorize(const std::vector<std::string>& permissions, Done done) {
  ++logins;
  lastPermissions = permissions;
  FacebookLoginResult r;
  r.kind = cancel ? FacebookLoginResult::Kind::Cancelled : fail ? FacebookLoginResult::Kind::Failed
                                                                : FacebookLoginResult::Kind::Success;
  r.token = token;
  r.expiry = expiry;
  platform::RunLoop::main().post([done = std::move(done), r] { done(r); });
}

// ---- agent

FacebookAgent& FacebookAgent::instance() {
  if (!g_agent) g_agent = std::make_unique<FacebookAgent>();
  return *g_agent;
}

void FacebookAgent::resetForTesting() {
  if (g_agent) *g_agent->alive_ = false;
  g_agent.reset();
}

std::string FacebookAgent::graphUrl(const std::string& path) {
  std::string host = platform::Config::current()->facebookGraphHost();
  if (host.empty()) host = platform::Config::current()->httpApiTlsHost();
  return "https://" + host + "/" + path;
}

void FacebookAgent::loginFB(int type) {
  type_ = type;
  std::vector<std::string> permissions =
      type == 1 ? std::vector<std::string>{"publish_actions"} : std::vector<std::string>{"email", "read_friendlists"};
  FacebookLogin::shared()->authorize(permissions, [this, alive = alive_](const FacebookLoginResult& r) {
    if (!*alive) return;
    if (r.kind != FacebookLoginResult::Kind::Success) {
      ZLOGI(kTag) << "FB-Login " << (r.kind == FacebookLoginResult::Kind::Cancelled ? "cancelled" : "failed");
      return;
    }
    ZLOGI(kTag) << "FB-LoginSuccess";
    Preference::writeStringWithVal("FBAccessTokenKey", r.token);  // to the credential store
    Preference::writeDateWithVal("FBExpirationDateKey", r.expiry);
    Preference::synchronize();
    if (type_ == 1) {
      shareMessage();
    } else if (type_ == 0) {
      getMyInfoFromFB();
    } else {
      readFriendList();
    }
  });
}

void FacebookAgent::setRegisterDelegate(DQService*) { registerDelegate_ = std::make_shared<ServiceReceiver>(); }

void FacebookAgent::shareMessage() { ZLOGI(kTag) << "feed dialog (no dialog on this platform)"; }

void FacebookAgent::get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params,
                        std::function<void(const std::string&)> done) {
  HttpParams q;
  for (auto& p : params) q.push_back(p);
  q.push_back({"access_token", Preference::readStringWithDefault("FBAccessTokenKey", "")});
  ++sent_;
  HttpTool::getParamsSuccessFailure(
      graphUrl(path), q,
      [this, alive = alive_, done = std::move(done)](const std::string& body) {
        if (!*alive) return;
        ++answered_;
        done(body);
      },
      [this, alive = alive_, path](const HttpError& e) {
        if (!*alive) return;
        ++answered_;
        ZLOGW(kTag) << "Graph " << path << " failed: status " << e.status;
      });
}

void FacebookAgent::getMyInfoFromFB() {
  requestType_ = 0;
  get("me", {{"fields", "name, email, picture, gender"}, {"type", "large"}}, [this](const std::string& body) {
    handleProfile(nlohmann::json::parse(body, nullptr, false));
  });
}

void FacebookAgent::readFriendList() {
  requestType_ = 1;
  get("me/friends", {{"fields", "name, picture, location"}}, [this](const std::string& body) {
    handleFriends(nlohmann::json::parse(body, nullptr, false));
  });
}

void FacebookAgent::handleFriends(const nlohmann::json& result) {
  if (!result.is_object() || !result.contains("data") || !result["data"].is_array()) return;
  std::string ids;
  for (const auto& f : result["data"]) {
    auto id = idOf(f);
    if (!id) continue;  // an element without an id adds nothing
    ids += " " + *id;
  }
  if (!ids.empty()) ids.erase(0, 1);
  if (!ids.empty() && registerDelegate_) registerDelegate_->facebookRequestGetFriendsIDs(ids);
}

void FacebookAgent::handleProfile(const nlohmann::json& result) {
  auto id = idOf(result);
  if (!id) {
    ZLOGW(kTag) << "Graph profile without an id; ignored";
    return;
  }
  if (Preference::readBool("Registered")) {
    Preference::writeStringWithVal("myFacebookid", *id);
    if (registerDelegate_) registerDelegate_->facebookRequestFinished();
    return;
  }
  // The picture comes first, off the main thread (the HTTP client's worker); the settings and
  // then the receiver follow on the main loop.
  const auto file = platform::Paths::inbox() / "myPhoto.jpg";
  auto fallback = pictureUrl(result);
  ++sent_;
  HttpTool::download(
      graphUrl(*id + "/picture?type=large&access_token=" +
               HttpTool::percentEscape(Preference::readStringWithDefault("FBAccessTokenKey", ""))),
      file,
      [this, alive = alive_, id = *id, result](const std::string&) {
        if (!*alive) return;
        ++answered_;
        finishProfile(id, result);
      },
      [this, alive = alive_, id = *id, result, fallback, file](const HttpError&) {
        if (!*alive) return;
        ++answered_;
        if (fallback.empty()) {
          finishProfile(id, result);
          return;
        }
        ++sent_;
        HttpTool::download(
            fallback, file,
            [this, alive, id, result](const std::string&) {
              if (!*alive) return;
              ++answered_;
              finishProfile(id, result);
            },
            [this, alive, id, result](const HttpError&) {
              if (!*alive) return;
              ++answered_;
              finishProfile(id, result);
            });
      });
}

void FacebookAgent::finishProfile(const std::string& id, const nlohmann::json& result) {
  int64_t number = 0;
  auto parsed = std::from_chars(id.data(), id.data() + id.size(), number);
  if (parsed.ec != std::errc() || parsed.ptr != id.data() + id.size()) {
    ZLOGW(kTag) << "Graph id out of range; ignored";
    return;
  }
  const std::string account = "fb" + StringUtil::LongLongToHex(number);
  auto password = derived_credential::passwordFor(account);
  if (!password) {
    ZLOGW(kTag) << "no signin.secret configured: Facebook sign-up refused";
    return;
  }
  Preference::writeStringWithVal("myUsername", account);
  Preference::writeStringWithVal("myPassword", *password);  // to the credential store
  Preference::writeStringWithVal("myEmail", text(result, "email"));
  Preference::writeStringWithVal("myNickname", text(result, "name"));
  Preference::writeStringWithVal("Gender", text(result, "gender"));
  Preference::writeStringWithVal("myFacebookid", id);
  if (registerDelegate_) registerDelegate_->facebookRequestFinished();
}
