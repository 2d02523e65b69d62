// FacebookAgent: the go-between of the application and a Facebook login; Graph requests for the
// profile and the friend list go over HTTPS to the configured Graph host. FacebookLogin is what
// the agent uses of a login library, with a stand-in (token, expiry, cancel and failure switches).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/facebook_graph.h"
#include "platform/clock.h"
#include "service/dq_service.h"

struct FacebookLoginResult {
  enum class Kind { Success, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string token;
  platform::WallTime expiry{};
};

// What a dialog of the login library tells its delegate. Main loop only.
class FacebookDialogDelegate {
 public:
  virtual ~FacebookDialogDelegate() = default;
  virtual void dialogDidComplete() = 0;
  virtual void dialogCompleteWithUrl(const std::string& url) = 0;
  virtual void dialogDidNotCompleteWithUrl(const std::string& url) = 0;
  virtual void dialogDidNotComplete() = 0;
  virtual void dialogDidFailWithError(const std::string& error) = 0;
  // Asked before the dialog leaves for the external browser with |url|.
  virtual bool dialogShouldOpenURLInExternalBrowser(const std::string& url) = 0;
};

using FacebookParams = std::vector<std::pair<std::string, std::string>>;

// Main loop only; the completion runs on the main loop.
class FacebookLogin {
 public:
  using Done = std::function<void(const FacebookLoginResult&)>;
  virtual ~FacebookLogin() = default;
  // A new login with the product's application id.
  virtual void authorize(const std::string& appId, const std::vector<std::string>& permissions, Done done) = 0;
  // Opens the dialog |action| ("feed") with |params|; its outcome goes to |delegate|.
  virtual void dialog(const std::string& action, const FacebookParams& params,
                      std::shared_ptr<FacebookDialogDelegate> delegate) = 0;
  static std::shared_ptr<FacebookLogin> shared();
  static void setShared(std::shared_ptr<FacebookLogin> login);
};

// The stand-in: logins end with the token and expiry set here, or are cancelled or fail; a
// dialog is recorded and ends as |dialogOutcome| says (after asking about the external browser
// when |dialogOpensLink| is set).
class FakeFacebookLogin : public FacebookLogin, public std::enable_shared_from_this<FakeFacebookLogin> {
 public:
  enum class DialogOutcome { Complete, CompleteWithUrl, NotCompleteWithUrl, NotComplete, Fail };
  void authorize(const std::string& appId, const std::vector<std::string>& permissions, Done done) override;
  void dialog(const std::string& action, const FacebookParams& params,
              std::shared_ptr<FacebookDialogDelegate> delegate) override;
  std::string token = "fake-facebook-token";
  platform::WallTime expiry = platform::WallTime{} + std::chrono::hours(24 * 365 * 60);
  bool cancel = false;
  bool fail = false;
  std::string lastAppId;
  std::vector<std::string> lastPermissions;
  int logins = 0;

  DialogOutcome dialogOutcome = DialogOutcome::Complete;
  bool dialogOpensLink = false;
  std::string lastDialog;
  FacebookParams lastDialogParams;
  int dialogs = 0;
  int dialogsEnded = 0;
  std::optional<bool> externalBrowserAllowed;  // the delegate's answer, when asked
};

// The receiver of the agent's results.
class DQFacebookRegisterDelegate {
 public:
  virtual ~DQFacebookRegisterDelegate() = default;
  virtual void facebookRequestFinished() {}
  virtual void facebookRequestGetFriendsIDs(const std::string& /*ids*/) {}
};

// One per process. Main loop only.
class FacebookAgent : public DQFacebookAgentLink {
 public:
  static FacebookAgent& instance();
  // Logs in for |type| (0 profile, 1 share, other: friend list).
  void loginFB(int type);
  void setRegisterDelegate(std::shared_ptr<DQFacebookRegisterDelegate> d) { registerDelegate_ = std::move(d); }
  std::shared_ptr<DQFacebookRegisterDelegate> registerDelegate() const { return registerDelegate_; }
  void getMyInfoFromFB();
  void shareMessage();

  // DQFacebookAgentLink (the service's friend search)
  void setRegisterDelegate(DQService* service) override;
  void readFriendList() override;
  void loginFB(DQService*, int type) override { loginFB(type); }

  // Graph replies.
  void handleProfile(const std::string& body);
  void handleFriends(const std::string& body);
  // "https://<graph host>/<path>".
  static std::string graphUrl(const std::string& path);
  int type() const { return type_; }
  int requestType() const { return requestType_; }
  // Requests sent and answered (tests pace on them).
  int sent() const { return sent_; }
  int answered() const { return answered_; }
  // Tests: a fresh agent state.
  static void resetForTesting();

 private:
  void get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params,
           std::function<void(const std::string&)> done);
  void finishProfile(const facebook_graph::Profile& profile);

  int type_ = 0;
  int requestType_ = 0;
  int sent_ = 0, answered_ = 0;
  std::shared_ptr<DQFacebookRegisterDelegate> registerDelegate_;
  std::shared_ptr<FacebookDialogDelegate> dialogDelegate_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
