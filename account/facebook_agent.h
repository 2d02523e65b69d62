// FacebookAgent: the go-between of the application and a Facebook login; Graph requests for the
// profile and the friend list go over HTTPS to the configured Graph host. FacebookLogin is what
// the agent uses of a login library, with a stand-in (token, expiry, cancel and failure switches).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "service/dq_service.h"

struct FacebookLoginResult {
  enum class Kind { Success, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string token;
  platform::WallTime expiry{};
};

// Main loop only; the completion runs on the main loop.
class FacebookLogin {
 public:
  using Done = std::function<void(const FacebookLoginResult&)>;
  virtual ~FacebookLogin() = default;
  virtual void authorize(const std::vector<std::string>& permissions, Done done) = 0;
  static std::shared_ptr<FacebookLogin> shared();
  static void setShared(std::shared_ptr<FacebookLogin> login);
};

class FakeFacebookLogin : public FacebookLogin {
 public:
  void authorize(const std::vector<std::string>& permissions, Done done) override;
  std::string token = "fake-facebook-token";
  platform::WallTime expiry = platform::WallTime{} + std::chrono::hours(24 * 365 * 60);
  bool cancel = false;
  bool fail = false;
  std::vector<std::string> lastPermissions;
  int logins = 0;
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

  // Graph results (public for tests of the readers).
  void handleProfile(const nlohmann::json& result);
  void handleFriends(const nlohmann::json& result);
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
  void finishProfile(const std::string& id, const nlohmann::json& result);

  int type_ = 0;
  int requestType_ = 0;
  int sent_ = 0, answered_ = 0;
  std::shared_ptr<DQFacebookRegisterDelegate> registerDelegate_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
