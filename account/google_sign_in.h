// What the application uses of a Google sign-in library, and the stand-in that plays it here:
// a user given by the test or the configuration ("google.fake.user"), or an error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct GoogleUser {
  std::string userID;  // decimal digits
  std::string email;   // may be empty
};

// Main loop only. The completion runs on the main loop.
class GoogleSignIn {
 public:
  using Completion = std::function<void(const std::optional<GoogleUser>& user, const std::optional<std::string>& error)>;
  virtual ~GoogleSignIn() = default;
  // Runs the account choice and reports the signed-in user or an error.
  virtual void signIn(Completion done) = 0;
  // A callback URL the system hands back to the application (the sign-in's redirect), with the
  // application that opened it. True when the sign-in took the URL.
  virtual bool handleURL(const std::string& url, const std::string& sourceApplication) = 0;

  // The process's sign-in (a FakeGoogleSignIn built from the configuration by default).
  static std::shared_ptr<GoogleSignIn> shared();
  static void setShared(std::shared_ptr<GoogleSignIn> s);
};

class FakeGoogleSignIn : public GoogleSignIn {
 public:
  // "<decimal id>,<e-mail>" (the configuration's form); nothing for a bad text.
  static std::optional<GoogleUser> parseUser(const std::string& text);
  void setUser(std::optional<GoogleUser> u) { user_ = std::move(u); }
  // The next sign-ins fail with this error (nothing: they succeed).
  void setError(std::optional<std::string> e) { error_ = std::move(e); }
  void signIn(Completion done) override;
  int signIns() const { return signIns_; }
  // Callback URLs are taken (true by default) and recorded with their source application.
  void setTakesURLs(bool v) { takesURLs_ = v; }
  bool handleURL(const std::string& url, const std::string& sourceApplication) override;
  const std::vector<std::pair<std::string, std::string>>& handledURLs() const { return handledURLs_; }

 private:
  bool takesURLs_ = true;
  std::vector<std::pair<std::string, std::string>> handledURLs_;
  std::optional<GoogleUser> user_;
  std::optional<std::string> error_;
  int signIns_ = 0;
};

// The Google sign-up of a screen (the phone's login screen or the tablet entry): builds the
// local account from the signed-in user and registers it (see the .cpp). Main loop only.
class GoogleSignUpFlow {
 public:
  struct Screen {
    // Shows a "Zuna3S" alert with this message text.
    std::function<void(const std::string& message)> alert;
    // The device is registered: open the profile board.
    std::function<void()> finish;
    // The exchange ended without an outcome to show (pending, other refusals of step 1).
    std::function<void()> stopped;
    // The screen's fields take the account (myUsername, myPassword, myEmail).
    std::function<void(const std::string&, const std::string&, const std::string&)> fields;
  };
  explicit GoogleSignUpFlow(Screen screen) : screen_(std::move(screen)) {}
  ~GoogleSignUpFlow() { *alive_ = false; }

  // The sign-in completion: builds "gg<hex id>", the derived password and the e-mail, writes
  // them to the settings and starts registering.
  void didSignIn(const std::optional<GoogleUser>& user, const std::optional<std::string>& error);
  // Reads the three settings back and runs the sign-up exchange.
  void startRegistering();
  // The nickname step 1 sends (empty for a Google account).
  void setNickname(std::string n) { nickname_ = std::move(n); }
  // "Registered" and the profile board.
  void finishRegistering();
  // Requests sent and requests answered (replies and failures); tests pace on them.
  int steps() const { return steps_; }
  int answered() const { return answered_; }

 private:
  void verifyTakeover(const std::string& account, const std::string& password);
  Screen screen_;
  int steps_ = 0;
  int answered_ = 0;
  std::string nickname_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The account-name form of a Google user id: "gg" and the id in lower-case hexadecimal (account
// names are lower case: the login lower-cases what is typed); nothing when the id is not decimal
// digits.
std::optional<std::string> googleAccountName(const std::string& userID);
