// The two-step sign-up exchange with the HTTP API (preregister, then register), shared by the
// phone sign-up screen and the tablet, Google and Facebook sign-ups, each of which spaces the
// two steps and shows the outcome its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct SignUpForm {
  std::string account;         // "id": the account name
  std::string password;        // sent only in the HTTPS form
  std::string email;
  std::string nickname = "0";  // the phone screen sends "0"
};

// What one step of the exchange came to.
struct SignUpStepResult {
  enum class Kind {
    Accepted,      // step 1: "ok," or "pending,waitforsms"; step 2: "ok,"
    Refused,       // "fail,<reason>": |message| is what to show
    Unrecognised,  // any other reply, or one longer than kMaxReply: |message| is "NoNetwork"'s text
    NoNetwork,     // transport failure: |message| is "NoNetwork"'s text
  };
  Kind kind = Kind::NoNetwork;
  std::string message;
  // Step 2 accepted: the new user's index, when the reply's third field carries one.
  std::optional<int64_t> idx;
  bool accepted() const { return kind == Kind::Accepted; }
};

// Main thread only: every callback runs on the main loop.
class SignUpExchange {
 public:
  using Done = std::function<void(const SignUpStepResult&)>;

  // Replies longer than this are refused unread (a sign-up reply is a short line).
  static constexpr size_t kMaxReply = 4096;

  // Step 1: "preregister_zuna.php" with id, password, email, eula, pcode, sms, nickname, imei, acct.
  static void sendPreregister(const SignUpForm& form, Done done);
  // Step 2: "register_zuna.php" with id and password.
  static void sendRegister(const SignUpForm& form, Done done);
  // Both steps, the second at once after an accepted first; |done| hears the first step's
  // refusal or failure, or the second step's outcome, with |step| 1 or 2.
  static void run(const SignUpForm& form, std::function<void(int step, const SignUpStepResult&)> done);

  // Readers of the replies (public for the boards that space the steps themselves).
  static SignUpStepResult readPreregisterReply(const std::string& reply);
  static SignUpStepResult readRegisterReply(const std::string& reply);
  // The message of a "fail," reply: the refusal table's localized text, else the reason.
  static std::string refusalMessage(const std::string& reply);
  // The product code sent as "pcode" (setting "pcode", else the build's own).
  static std::string productCode();
};
