// The Facebook agent and the login stand-in.
#include "account/facebook_agent.h"

#include <mutex>

#include "account/derived_credential.h"
#include "http/files.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/threads.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"

namespace {
// Logs in to Facebook and turns the outcome into a share dialog, a list of friend ids or the saved
// settings of a new account. loginFB stores the token, then type_ picks the next step; Graph
// requests read the token back from the preferences, so it must be stored first. A profile reply
// leads to a photo fetch on a worker and then back to the main loop, where the settings are
// written and the register delegate is told. Callbacks test alive_ before touching the agent,
// because it can be reset while requests are under way.
constexpr const char* kTag = "FacebookAgent";
// Guards g_login only; g_agent is used without a lock and relies on staying on the main loop.
std::mutex g_mu;
std::shared_ptr<FacebookLogin> g_login;
std::unique_ptr<FacebookAgent> g_agent;

// Tells the service as its register delegate.
class ServiceReceiver : public DQFacebookRegisterDelegate {
 public:
  void facebookRequestFinished() override {
    // A result that arrives while no service exists is dropped.
    if (DQService::exists()) DQService::sharedService().facebookRequestFinished();
  }
  void facebookRequestGetFriendsIDs(const std::string& ids) override {
    if (DQService::exists()) DQService::sharedService().facebookRequestGetFriendsIDs(ids);
  }
};

// The feed dialog's outcome: logged only.
class DialogLogger : public FacebookDialogDelegate {
 public:
  void dialogDidComplete() override { ZLOGI(kTag) << "FB-Complete"; }
  void dialogCompleteWithUrl(const std::string&) override { ZLOGI(kTag) << "FB-CompleteWithUrl"; }
  void dialogDidNotCompleteWithUrl(const std::string&) override { ZLOGI(kTag) << "FB-NotCompleteWithUrl"; }
  void dialogDidNotComplete() override { ZLOGI(kTag) << "FB-NotComplete"; }
  void dialogDidFailWithError(const std::string&) override { ZLOGI(kTag) << "FB-Fail"; }
  bool dialogShouldOpenURLInExternalBrowser(const std::string&) override {
    ZLOGI(kTag) << "FB-OpenUrlInExternalBrowser";
    return false;
  }
};

// The picture of a new account: the Graph's large picture, else the profile's own address.
// Bytes that are no picture count as none. Blocking; worker threads only.
std::optional<std::string> fetchPhoto(const std::string& large, const std::string& fallback) {
  // The large picture is tried first. An empty address, a failed request or a body that is no
  // picture each move on to the next one, and nothing is returned once both have failed.
  for (const std::string& url : {large, fallback}) {
    if (url.empty()) continue;
    HttpResult r = HttpTool::fetchSync(url);
    if (!r.ok) {
      ZLOGW(kTag) << "picture fetch failed: status " << r.status;
      continue;
    }
    if (auto photo = facebook_graph::profilePhoto(r.body)) return photo;
    ZLOGW(kTag) << "picture reply is no picture; ignored";
  }
  return std::nullopt;
}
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

void FakeFacebookLogin::authorize(const std::string& appId, const std::vector<std::string>& permissions, Done done) {
  ++logins;
  lastAppId = appId;
  lastPermissions = permissions;
  FacebookLoginResult r;
  // When both switches are set, cancel wins over fail.
  r.kind = cancel ? FacebookLoginResult::Kind::Cancelled : fail ? FacebookLoginResult::Kind::Failed
                                                                : FacebookLoginResult::Kind::Success;
  // Token and expiry are filled in even for a cancelled or failed login, so receivers must look at
  // the kind first.
  r.token = token;
  r.expiry = expiry;
  platform::RunLoop::main().post([done = std::move(done), r] { done(r); });
}

void FakeFacebookLogin::dialog(const std::string& action, const FacebookParams& params,
                               std::shared_ptr<FacebookDialogDelegate> delegate) {
  ++dialogs;
  lastDialog = action;
  lastDialogParams = params;
  std::string link;
  for (const auto& [k, v] : params)
    if (k == "link") link = v;
  // self keeps this object alive until the task runs, even if another login is set meanwhile; it
  // requires the object to be owned by a shared_ptr. The switches are read when the task runs, not
  // when the dialog is opened.
  platform::RunLoop::main().post([self = shared_from_this(), this, delegate = std::move(delegate), link] {
    if (dialogOpensLink) externalBrowserAllowed = delegate->dialogShouldOpenURLInExternalBrowser(link);
    switch (dialogOutcome) {
      case DialogOutcome::Complete: delegate->dialogDidComplete(); break;
      case DialogOutcome::CompleteWithUrl: delegate->dialogCompleteWithUrl("fbconnect://success?post_id=1"); break;
      case DialogOutcome::NotCompleteWithUrl: delegate->dialogDidNotCompleteWithUrl("fbconnect://success"); break;
      case DialogOutcome::NotComplete: delegate->dialogDidNotComplete(); break;
      case DialogOutcome::Fail: delegate->dialogDidFailWithError("dialog failed"); break;
    }
    // Raised after the delegate call, so once it equals dialogs each outcome has been delivered.
    ++dialogsEnded;
  });
}

// ---- agent

FacebookAgent& FacebookAgent::instance() {
  if (!g_agent) g_agent = std::make_unique<FacebookAgent>();
  return *g_agent;
}

void FacebookAgent::resetForTesting() {
  // Callbacks still queued share this flag and return early; it has to be cleared while the agent
  // is still there to reach it through.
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
  // Only sharing asks for the publishing permission; the profile and friend list logins both ask
  // for the same two reading permissions.
  std::vector<std::string> permissions =
      type == 1 ? std::vector<std::string>{"publish_actions"} : std::vector<std::string>{"email", "read_friendlists"};
  FacebookLogin::shared()->authorize(platform::Config::current()->facebookAppId(), permissions, [this, alive = alive_](const FacebookLoginResult& r) {
    if (!*alive) return;
    if (r.kind != FacebookLoginResult::Kind::Success) {
      ZLOGI(kTag) << "FB-NotLogin";
      return;
    }
    ZLOGI(kTag) << "FB-LoginSuccess";
    // Stored before the branch below, since the profile and friend requests take the token from
    // the preferences and not from r.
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

// The service argument is not kept: the receiver looks up the shared service at each result, so no
// pointer to it can go stale.
void FacebookAgent::setRegisterDelegate(DQService*) { registerDelegate_ = std::make_shared<ServiceReceiver>(); }

void FacebookAgent::shareMessage() {
  if (!dialogDelegate_) dialogDelegate_ = std::make_shared<DialogLogger>();
  const auto config = platform::Config::current();
  FacebookLogin::shared()->dialog("feed",
                                  {{"name", ui::localizedText("Invite_title")},
                                   {"description", ui::localizedText("Invite_msg")},
                                   {"link", config->productSiteUrl()},
                                   {"picture", config->productLogoUrl()}},
                                  dialogDelegate_);
}

// Adds the stored token to the parameters and sends the request. done runs only on success; a
// failure is counted and logged, and the caller hears nothing of it.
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
        // Counted before done runs, because the handler may start more work. A new account's
        // profile goes from 1 sent and 1 answered to 2 sent and 1 answered here, then to 2 and 2
        // after the photo.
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
  get("me", {{"fields", "name, email, picture, gender"}, {"type", "large"}},
      [this](const std::string& body) { handleProfile(body); });
}

void FacebookAgent::readFriendList() {
  requestType_ = 1;
  get("me/friends", {{"fields", "name, picture, location"}}, [this](const std::string& body) { handleFriends(body); });
}

void FacebookAgent::handleFriends(const std::string& body) {
  const std::string ids = facebook_graph::readFriendIds(body);
  // An empty list, whether from a reply without friends or one that gave no ids, is not passed on.
  if (!ids.empty() && registerDelegate_) registerDelegate_->facebookRequestGetFriendsIDs(ids);
}

void FacebookAgent::handleProfile(const std::string& body) {
  auto profile = facebook_graph::readProfile(body);
  if (!profile) {
    ZLOGW(kTag) << "Graph profile without an id; ignored";
    return;
  }
  // An account that is already registered only gains the Facebook id; its user name, password and
  // other settings stay as they are, and no picture is fetched.
  if (Preference::readBool("Registered")) {
    Preference::writeStringWithVal("myFacebookid", profile->id);
    if (registerDelegate_) registerDelegate_->facebookRequestFinished();
    return;
  }
  // The picture is fetched, checked and cropped on a worker, written at once in its final form;
  // the settings and then the receiver follow on the main loop.
  const auto file = platform::Paths::inbox() / "myPhoto.jpg";
  // The token is put into the address by hand here, so it needs escaping.
  const std::string large =
      graphUrl(profile->id + "/picture?type=large&access_token=" +
               HttpTool::percentEscape(Preference::readStringWithDefault("FBAccessTokenKey", "")));
  // This fetch does not go through get, so it keeps the two counters itself.
  ++sent_;
  // The worker gets copies of all it needs and only passes alive along; the flag is a plain bool
  // and is read on the main loop alone.
  platform::WorkerPool::global().async([this, alive = alive_, profile = *profile, large, file] {
    if (auto photo = fetchPhoto(large, profile.pictureUrl)) {
      std::error_code ec;
      std::filesystem::create_directories(file.parent_path(), ec);
      if (!httpWriteFileAtomically(file, *photo)) ZLOGW(kTag) << "profile photo not written";
    }
    // Posted whether or not a photo was found or written: a missing picture does not stop the
    // sign-up.
    platform::RunLoop::main().post([this, alive, profile] {
      if (!*alive) return;
      ++answered_;
      finishProfile(profile);
    });
  });
}

void FacebookAgent::finishProfile(const facebook_graph::Profile& profile) {
  // Derived before anything is written, so a refusal leaves the stored settings untouched. The
  // delegate is not told in that case.
  auto password = derived_credential::passwordFor(profile.account);
  if (!password) {
    ZLOGW(kTag) << "no signin.secret configured: Facebook sign-up refused";
    return;
  }
  Preference::writeStringWithVal("myUsername", profile.account);
  Preference::writeStringWithVal("myPassword", *password);  // to the credential store
  Preference::writeStringWithVal("myEmail", profile.email);
  Preference::writeStringWithVal("myNickname", profile.name);
  Preference::writeStringWithVal("Gender", profile.gender);
  Preference::writeStringWithVal("myFacebookid", profile.id);
  // Comes last, so that the receiver finds all six settings in place.
  if (registerDelegate_) registerDelegate_->facebookRequestFinished();
}
