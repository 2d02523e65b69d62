#include "paidcalls/paid_call_flow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "http/http_tool.h"
#include "paidcalls/dq_currency.h"
#include "paidcalls/dq_rate.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"
#include "utils/network_state.h"

namespace {
constexpr const char* kFlowTag = "PaidCall";
}  // namespace

PaidCallHooks& PaidCallHooks::get() {
  static PaidCallHooks hooks;
  return hooks;
}

PaidCallRefusal paidCallRefusal() {
  if (Preference::readBool("ForceUpdate")) return PaidCallRefusal::ForceUpdate;
  if (!DQNetInfo::InternetAvailable()) return PaidCallRefusal::NoNetwork;
  if (creditTooLow(Preference::readFloat("Credit"))) return PaidCallRefusal::NotEnoughCredit;
  return PaidCallRefusal::None;
}

std::string refusalMessageKey(PaidCallRefusal refusal) {
  switch (refusal) {
    case PaidCallRefusal::ForceUpdate: return "ForceUpdateMsg";
    case PaidCallRefusal::NoNetwork: return "NoNetwork";
    case PaidCallRefusal::NotEnoughCredit: return "NotEnoughCredit";
    case PaidCallRefusal::None: break;
  }
  return {};
}

bool startPaidCall(const PaidCallRequest& request) {
  auto& hooks = PaidCallHooks::get();
  DQService::sharedService().storePreviousCredit();
  if (!hooks.placeCall) return false;
  return hooks.placeCall(request);
}

std::string fillFormat(const std::string& format, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out.push_back(format[i]);
      continue;
    }
    if (format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    if (format[i + 1] == '@') {
      if (next < args.size()) {
        if (const auto* s = std::get_if<std::string>(&args[next])) out += *s;
        ++next;
      }
      ++i;
      continue;
    }
    // A numeric conversion: flags, width, precision, length, then f/d.
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos) ++j;
    std::string directive = format.substr(i, j - i);
    while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;
    if (j >= format.size()) {
      out += format.substr(i);
      break;
    }
    const char conv = format[j];
    double value = 0;
    if (next < args.size()) {
      if (const auto* d = std::get_if<double>(&args[next])) value = *d;
      ++next;
    }
    char buf[128];
    if (conv == 'f' || conv == 'F' || conv == 'g' || conv == 'e') {
      directive.push_back(conv);
      std::snprintf(buf, sizeof buf, directive.c_str(), value);
    } else if (conv == 'd' || conv == 'i') {
      directive += "lld";
      std::snprintf(buf, sizeof buf, directive.c_str(), static_cast<long long>(value));
    } else {
      out += format.substr(i, j - i + 1);
      i = j;
      continue;
    }
    out += buf;
    i = j;
  }
  return out;
}

void sendRateQuery(const std::string& number, std::function<void(bool ok, const std::string& reply)> done) {
  const int64_t plan = Preference::readIntWithDefault("ClassSelection", 0);
  HttpTool::postParamsSuccessFailure(
      DQService::apiUrl("queryrate.php"), {{"num", number}, {"callplan", std::to_string(plan)}},
      [done](const std::string& body) {
        if (done) done(true, body);
      },
      [done](const HttpError& error) {
        ZLOGW(kFlowTag) << "queryrate.php failed: " << error.status << " " << error.message;
        if (done) done(false, error.body);
      });
}

std::vector<std::string> rateReplyFields(const std::string& reply) {
  std::string text;
  for (char c : reply) {
    if (c != '\n') text.push_back(c);
  }
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

bool rateOfReply(const std::string& reply, double& rate) {
  const auto fields = rateReplyFields(reply);
  if (fields.size() < 2 || fields[1].empty()) return false;
  char* end = nullptr;
  const float value = std::strtof(fields[1].c_str(), &end);
  if (end == fields[1].c_str() || !std::isfinite(value) || value < 0) return false;
  rate = static_cast<double>(value);
  return true;
}

std::string simpleRateText(double rate) {
  const SecondCurrency second = secondCurrencyOf(static_cast<float>(rate));
  return fillFormat(ui::localizedText("PreciseRateSimple"),
                    {ui::localizedText("USD"), rate, second.code, second.symbol, second.amount, std::string(), std::string()});
}
