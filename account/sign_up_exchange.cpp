// The sign-up exchange.
#include "account/sign_up_exchange.h"

#include "http/http_tool.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"
#include "utils/ns_strings.h"

namespace {

// Performs the sign-up as two requests, preregister and then register, the second sent only if the
// first was accepted. Each reply is plain text that starts with a status word, and a reader for
// each step turns it into a SignUpStepResult. Transport errors and replies that can't be
// recognised show the same no-network message and differ only in their kind. No state is kept
// between the steps: the form and the callback travel inside the closures.
constexpr const char* kTag = "signup";
constexpr const char* kBuildProductCode = "ZUNA3S";

// The reply for the log: its refusal reason or acceptance words only (the index is not secret,
// but an unknown reply is cut short).
std::string forLog(const std::string& reply) { return reply.size() > 80 ? reply.substr(0, 80) + "…" : reply; }

SignUpStepResult failure(SignUpStepResult::Kind kind) {
  SignUpStepResult r;
  r.kind = kind;
  r.message = ui::localizedText("NoNetwork");
  return r;
}

}  // namespace

// A "pcode" stored in the preferences takes precedence over the built-in code.
std::string SignUpExchange::productCode() { return Preference::readStringWithDefault("pcode", kBuildProductCode); }

// The reply must start with "fail,", which both readers check first; on a text shorter than five
// characters the substr at the end would throw.
std::string SignUpExchange::refusalMessage(const std::string& reply) {
  struct Row {
    const char* prefix;
    const char* key;
  };
  // Matched by prefix, so text after the reason doesn't matter. No prefix here begins another, so
  // the order of the rows is free; keep that in mind when adding a shorter one.
  static const Row table[] = {
      {"fail,accountexists", "AccountExists"},   {"fail,invalid_email", "EmailError"},
      {"fail,invalid_phone", "PhoneNumberError"}, {"fail,invalid_username", "UsernameError"},
      {"fail,wrong_username", "UsernameError"},   {"fail,pwderror", "PasswordError"},
  };
  for (const auto& row : table) {
    if (nsstr::hasPrefix(reply, row.prefix)) return ui::localizedText(row.key);
  }
  // A reason not in the table is shown as the server sent it: "fail,busy" gives "busy".
  return reply.substr(std::string("fail,").size());
}

// Sorts the first reply by its prefix. A request to wait for an SMS counts as accepted, so run
// goes on to the second step. The comma is part of the test: a bare "ok" is unrecognised.
SignUpStepResult SignUpExchange::readPreregisterReply(const std::string& reply) {
  SignUpStepResult r;
  // Comes before the prefix tests, so an oversized refusal can't end up as the message on screen.
  if (reply.size() > kMaxReply) return failure(SignUpStepResult::Kind::Unrecognised);
  if (nsstr::hasPrefix(reply, "ok,") || nsstr::hasPrefix(reply, "pending,waitforsms")) {
    r.kind = SignUpStepResult::Kind::Accepted;
  } else if (nsstr::hasPrefix(reply, "fail,")) {
    r.kind = SignUpStepResult::Kind::Refused;
    r.message = refusalMessage(reply);
  } else {
    return failure(SignUpStepResult::Kind::Unrecognised);
  }
  return r;
}

// Works like the first reader, but "pending" isn't accepted here, and an accepted reply may carry
// the new index.
SignUpStepResult SignUpExchange::readRegisterReply(const std::string& reply) {
  SignUpStepResult r;
  if (reply.size() > kMaxReply) return failure(SignUpStepResult::Kind::Unrecognised);
  if (nsstr::hasPrefix(reply, "ok,")) {
    r.kind = SignUpStepResult::Kind::Accepted;
    auto fields = nsstr::componentsSeparatedBy(reply, ",");
    // The index is the third field: "ok,x,1234" gives 1234. With fewer fields, or a value that
    // isn't above zero, the step is still accepted and idx keeps its default.
    if (fields.size() >= 3) {
      const int64_t idx = nsstr::longLongValue(fields[2]);
      if (idx > 0) r.idx = idx;
    }
  } else if (nsstr::hasPrefix(reply, "fail,")) {
    r.kind = SignUpStepResult::Kind::Refused;
    r.message = refusalMessage(reply);
  } else {
    return failure(SignUpStepResult::Kind::Unrecognised);
  }
  return r;
}

// Sends the complete form. The callback gets a result on both paths, so a caller needs no separate
// error handling.
void SignUpExchange::sendPreregister(const SignUpForm& form, Done done) {
  const HttpParams params = {{"id", form.account},         {"password", form.password},
                             {"email", form.email},        {"eula", "1"},
                             {"pcode", productCode()},     {"sms", "0"},
                             {"nickname", form.nickname},  {"imei", DQService::getDeviceID()},
                             {"acct", "0"}};
  HttpTool::postParamsSuccessFailure(
      DQService::secretApiUrl("preregister_zuna.php"), params,
      [done](const std::string& body) {
        ZLOGI(kTag) << "preregister  responseStr" << forLog(body);
        done(readPreregisterReply(body));
      },
      [done](const HttpError& e) {
        ZLOGW(kTag) << "preregitser error:status " << e.status << " curl " << e.curlCode << " " << e.message;
        done(failure(SignUpStepResult::Kind::NoNetwork));
      });
}

// Sends just the account and password; the e-mail and nickname went with the first step.
void SignUpExchange::sendRegister(const SignUpForm& form, Done done) {
  HttpTool::postParamsSuccessFailure(
      DQService::secretApiUrl("register_zuna.php"), {{"id", form.account}, {"password", form.password}},
      [done](const std::string& body) {
        ZLOGI(kTag) << "preregister  responseStr" << forLog(body);
        done(readRegisterReply(body));
      },
      [done](const HttpError& e) {
        ZLOGW(kTag) << "register error:status " << e.status << " curl " << e.curlCode << " " << e.message;
        done(failure(SignUpStepResult::Kind::NoNetwork));
      });
}

// Reports the outcome with the number of the step that ended the exchange: 1 if the first was not
// accepted, otherwise 2. An accepted first step is not reported by itself. The form is captured by
// value because the caller's object may be gone when the first reply arrives.
void SignUpExchange::run(const SignUpForm& form, std::function<void(int, const SignUpStepResult&)> done) {
  sendPreregister(form, [form, done](const SignUpStepResult& first) {
    if (!first.accepted()) {
      done(1, first);
      return;
    }
    sendRegister(form, [done](const SignUpStepResult& second) { done(2, second); });
  });
}
