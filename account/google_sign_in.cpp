// The Google sign-in stand-in and the Google sign-up flow.
#include "account/google_sign_in.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <mutex>

#include "account/derived_credential.h"
#include "account/sign_up_exchange.h"
#include "account/xd_login_view_controller.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"
#include "utils/string_util.h"

namespace {
constexpr const char* kTag = "google";
// The pause between an accepted first step and the register request.
constexpr auto kSecondStepDelay = std::chrono::milliseconds(1500);

// Guards g_shared, both its creation on first use and its replacement.
std::mutex g_mu;
std::shared_ptr<GoogleSignIn> g_shared;

bool allDigits(const std::string& s) {
  // An empty text has to be refused explicitly, since the loop would let it through as all digits.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// For log lines only: 80 bytes stay whole, 81 become the first 80 and "...".
std::string shortReply(const std::string& r) { return r.size() > 80 ? r.substr(0, 80) + "..." : r; }
}  // namespace

std::optional<std::string> googleAccountName(const std::string& userID) {
  // The id is checked and limited to 40 digits before conversion. It is handed on as text, not as
  // an integer. Id 255 becomes "ggff".
  if (!allDigits(userID) || userID.size() > 40) return std::nullopt;
  std::string hex = StringUtil::googleIDToHex(userID);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "gg" + hex;
}

// ---- the stand-in

std::shared_ptr<GoogleSignIn> GoogleSignIn::shared() {
  std::lock_guard lock(g_mu);
  if (!g_shared) {
    auto fake = std::make_shared<FakeGoogleSignIn>();
    fake->setUser(FakeGoogleSignIn::parseUser(platform::Config::current()->googleFakeUser()));
    g_shared = fake;
  }
  return g_shared;
}

void GoogleSignIn::setShared(std::shared_ptr<GoogleSignIn> s) {
  std::lock_guard lock(g_mu);
  g_shared = std::move(s);
}

std::optional<GoogleUser> FakeGoogleSignIn::parseUser(const std::string& text) {
  // Split at the first comma, so later commas stay in the e-mail: "123,ann" gives id "123" and
  // e-mail "ann". Without a comma the whole text is the id and the e-mail stays empty.
  auto comma = text.find(',');
  GoogleUser u;
  u.userID = text.substr(0, comma);
  if (comma != std::string::npos) u.email = text.substr(comma + 1);
  if (!allDigits(u.userID)) return std::nullopt;
  return u;
}

bool FakeGoogleSignIn::handleURL(const std::string& url, const std::string& sourceApplication) {
  // Recorded before the answer is decided, so refused URLs are listed too.
  handledURLs_.emplace_back(url, sourceApplication);
  ZLOGI(kTag) << "callback URL from " << sourceApplication << (takesURLs_ ? ": taken" : ": refused");
  return takesURLs_;
}

void FakeGoogleSignIn::signIn(Completion done) {
  ++signIns_;
  // User and error are copied now, so a later setUser or setError does not change this sign-in.
  // When both are set, the error wins.
  std::optional<GoogleUser> user = user_;
  std::optional<std::string> error = error_;
  if (!error && !user) error = "no Google user is set up on this device";
  // Posted, not called directly, so the completion does not run before signIn has returned.
  platform::RunLoop::main().post([done = std::move(done), user, error] {
    if (error) {
      done(std::nullopt, error);
    } else {
      done(user, std::nullopt);
    }
  });
}

// ---- the flow

void GoogleSignUpFlow::didSignIn(const std::optional<GoogleUser>& user, const std::optional<std::string>& error) {
  if (error || !user) {
    ZLOGI(kTag) << "sign-in error: " << error.value_or("no user");
    return;
  }
  ZLOGI(kTag) << "signed in";
  auto account = googleAccountName(user->userID);
  if (!account) {
    ZLOGW(kTag) << "the Google user id is not decimal digits; ignored";
    return;
  }
  // The password is derived from the account name, not asked for. verifyTakeover relies on this:
  // it offers the same password to an account that already exists.
  auto password = derived_credential::passwordFor(*account);
  if (!password) {
    ZLOGW(kTag) << "no signin.secret configured: Google sign-up refused";
    if (screen_.alert) screen_.alert(ui::localizedText("SignInNotSetUp"));
    return;
  }
  if (screen_.fields) screen_.fields(*account, *password, user->email);
  // All three settings must be written before startRegistering, which reads them back instead of
  // taking arguments. That is also how the Facebook board can enter at startRegistering with
  // values stored elsewhere.
  Preference::writeStringWithVal("myUsername", *account);
  Preference::writeStringWithVal("myPassword", *password);  // to the credential store
  Preference::writeStringWithVal("myEmail", user->email);
  startRegistering();
}

void GoogleSignUpFlow::startRegistering() {
  SignUpForm form;
  form.account = Preference::readStringWithDefault("myUsername", "");
  form.password = Preference::readStringWithDefault("myPassword", "");
  form.email = Preference::readStringWithDefault("myEmail", "");
  // The form is a snapshot that the callbacks capture by value, so both steps and the takeover use
  // the same account even if the settings change in between.
  form.nickname = nickname_;
  if (screen_.fields) screen_.fields(form.account, form.password, form.email);
  ++steps_;
  const HttpParams params = {{"id", form.account},          {"password", form.password},
                             {"email", form.email},         {"eula", "1"},
                             {"pcode", SignUpExchange::productCode()}, {"sms", "0"},
                             {"nickname", form.nickname},   {"imei", DQService::getDeviceID()},
                             {"acct", "0"}};
  // The callbacks hold the flag themselves, since the flow may be destroyed while a request runs.
  // Each must test it before touching a member, even the counter.
  auto alive = alive_;
  HttpTool::postParamsSuccessFailure(
      DQService::secretApiUrl("preregister_zuna.php"), params,
      [this, alive, form](const std::string& reply) {
        if (!*alive) return;
        ++answered_;
        ZLOGI(kTag) << "preregister  responseStr" << shortReply(reply);
        // The comma is part of the test: "ok,1" goes on to step 2, a bare "ok" does not.
        if (reply.rfind("ok,", 0) == 0) {
          platform::RunLoop::main().postAfter(kSecondStepDelay, [this, alive, form] {
            // Tested again because the flow may have gone during the pause.
            if (!*alive) return;
            ++steps_;
            SignUpExchange::sendRegister(form, [this, alive](const SignUpStepResult& r) {
              if (!*alive) return;
              ++answered_;
              if (r.accepted()) {
                finishRegistering();
              } else if (screen_.alert) {
                screen_.alert(r.message);
              }
            });
          });
        } else if (reply == "fail,accountexists") {
          // Reached only by this exact text, not by a prefix. The account exists, so step 2 is
          // skipped and a login decides.
          verifyTakeover(form.account, form.password);
        } else if (screen_.stopped) {
          screen_.stopped();
        }
        // "pending,waitforsms" and the other refusals: the screen stays as it is.
      },
      [this, alive](const HttpError& e) {
        if (!*alive) return;
        ++answered_;
        ZLOGW(kTag) << "preregitser error:status " << e.status << " curl " << e.curlCode;
        if (screen_.alert) screen_.alert(ui::localizedText("NoNetwork"));
      });
}

void GoogleSignUpFlow::verifyTakeover(const std::string& account, const std::string& password) {
  // The existing account is taken over only when it accepts the derived credential.
  ++steps_;
  auto alive = alive_;
  HttpTool::postParamsSuccessFailure(
      XDLoginViewController::loginUrl(), {{"id", account}, {"password", password}, {"format", "json"}},
      [this, alive](const std::string& body) {
        if (!*alive) return;
        ++answered_;
        auto reply = nlohmann::json::parse(body, nullptr, false);
        std::string code;
        // A body that is not an object, or has no text under "code", leaves code empty. It then
        // fails the test below and is reported as an existing account, not as a success.
        if (reply.is_object() && reply.contains("code") && reply["code"].is_string()) code = reply["code"].get<std::string>();
        if (code.rfind("ok", 0) == 0) {
          ZLOGI(kTag) << "existing account taken over";
          finishRegistering();
        } else if (screen_.alert) {
          screen_.alert(ui::localizedText("AccountExists"));
        }
      },
      [this, alive](const HttpError&) {
        if (!*alive) return;
        ++answered_;
        // A login that got no answer says nothing about the password, so the message differs from
        // the refusal above.
        if (screen_.alert) screen_.alert(ui::localizedText("NoNetwork"));
      });
}

void GoogleSignUpFlow::finishRegistering() {
  // Written before finish runs, because the flow may no longer exist afterwards.
  Preference::writeBoolWithVal("Registered", true);
  // The screen may go (and this flow with it) while it finishes.
  auto finish = screen_.finish;
  // Called through the local copy, since destroying screen_ would destroy the function while it
  // runs. No member may be used after this call.
  if (finish) finish();
}
