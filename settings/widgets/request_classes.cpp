// XDNSURLSession and SystemPost on HttpTool.
#include "settings/widgets/request_classes.h"

#include <ctime>
#include <memory>
#include <string_view>

#include "platform/clock.h"
#include "platform/log.h"

// Sends web requests through HttpTool and hands the replies back as JSON, text or raw bytes. The
// XDNSURLSession calls turn a JSON object into a query or form and finish in sendForJson; the text
// calls of SystemPost finish in sendForText, which uses the UTF-8 check here, and its upload
// handles its own result. On all these paths a reply with an HTTP error status counts as a reply,
// and only other errors reach the error side.
bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0, least = 0;
    // The lead byte gives the number of following bytes n, the first bits of the code point, and
    // the least value that needs this length.
    if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The lead byte and its n followers must all be there: a three-byte form with two bytes left
    // gives 2 <= 2 and fails, so the loop below cannot read past the end.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each follower adds six bits: E4 BD A0 goes from 0x4 to 0x13D to 0x4F60.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the Unicode range, and
    // surrogates, which UTF-8 may not hold.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

namespace {

// The body and the Content-Type header must name the same boundary, or the receiver cannot split
// the parts.
constexpr const char* kBoundary = "com.mq";

HttpParams fieldsOf(const nlohmann::json& parameters) {
  HttpParams out;
  if (!parameters.is_object()) return out;
  // nlohmann::json keeps object keys sorted, so the fields come out in key order, not in the order
  // they were added.
  for (const auto& [k, v] : parameters.items()) out.emplace_back(k, XDNSURLSession::valueText(v));
  return out;
}

std::optional<nlohmann::json> jsonOf(const std::string& body) {
  // Parsing with exceptions off marks bad input as discarded. An empty body therefore gives no
  // value, while the body "null" gives a JSON null.
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded()) return std::nullopt;
  return reply;
}

// Logs the completion and hands the JSON (or none) to |success|, the error to |failure|.
void sendForJson(HttpRequest request, XDNSURLSession::Success success, XDNSURLSession::Failure failure) {
  HttpTool::send(
      request,
      [success](const HttpResult& r) {
        ZLOGI("XDNSURLSession") << "从服务器获取到数据";
        if (success) success(jsonOf(r.body));
      },
      [success, failure = std::move(failure)](const HttpError& e) {
        ZLOGI("XDNSURLSession") << "从服务器获取到数据";
        // The success block gets only the JSON, so a caller cannot tell from it that the status
        // was an error.
        if (e.isHttpStatus()) {
          if (success) success(jsonOf(e.body));
        } else if (failure) {
          failure(e);
        }
      });
}


// A reply with an HTTP error status is still a reply: its body goes to the reply block, as the
// platform's URL session gives it; only transport errors are errors.
void sendForText(HttpRequest request, SystemPost::TextCallback text, SystemPost::ErrorCallback error) {
  HttpTool::send(
      request,
      [text](const HttpResult& r) {
        // Bytes that are not UTF-8 reach the text block as an absent value, not as an error.
        if (text) text(isValidUtf8(r.body) ? std::optional<std::string>(r.body) : std::nullopt);
      },
      [text, error = std::move(error)](const HttpError& e) {
        if (e.isHttpStatus()) {
          if (text) text(isValidUtf8(e.body) ? std::optional<std::string>(e.body) : std::nullopt);
        } else if (error) {
          error(e);
        }
      });
}

}  // namespace

std::string XDNSURLSession::valueText(const nlohmann::json& value) {
  // Strings go out without quotes; other values as JSON text, so 5 gives "5", true gives "true"
  // and null gives "null".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string XDNSURLSession::parseParams(const nlohmann::json& parameters) {
  std::string out;
  if (!parameters.is_object()) return out;
  // Nothing is escaped and the last "&" stays: {"a":1,"b":"x"} gives "a=1&b=x&".
  for (const auto& [k, v] : parameters.items()) out += k + "=" + valueText(v) + "&";
  return out;
}

void XDNSURLSession::getWithUrlStringParametersSuccessFailure(const std::string& urlString,
                                                              const nlohmann::json& parameters, Success success,
                                                              Failure failure) {
  HttpRequest request;
  request.url = urlString;
  // Parameters that are not an object leave the URL as it is. {"a":1,"b":"x"} appends "?a=1&b=x",
  // so urlString should carry no query of its own.
  if (parameters.is_object()) {
    // "?" and the pairs, less the last character: the final "&", or the "?" alone.
    std::string query = "?";
    for (const auto& [k, v] : fieldsOf(parameters)) query += HttpTool::percentEscape(k) + "=" + HttpTool::percentEscape(v) + "&";
    query.pop_back();
    request.url += query;
  }
  sendForJson(std::move(request), std::move(success), std::move(failure));
}

void XDNSURLSession::postWithUrlStringParametersSuccessFailure(const std::string& urlString,
                                                               const nlohmann::json& parameters, Success success,
                                                               Failure failure) {
  HttpRequest request;
  request.url = urlString;
  // Encoded, so a value holding "&" or "=" stays one value.
  request.body = HttpTool::encodeForm(fieldsOf(parameters));
  sendForJson(std::move(request), std::move(success), std::move(failure));
}

std::string SystemPost::uploadFileName() {
  const std::time_t t = std::chrono::system_clock::to_time_t(platform::Clock::current().now());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  // Local time down to the second makes 14 digits for a four-digit year, well within the buffer.
  // Two calls in the same second give the same name.
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return std::string(buf) + ".png";
}

std::string SystemPost::multipartBody(const std::string& fileName, const std::string& data) {
  std::string body;
  body += "--" + std::string(kBoundary) + "\r\n";
  body += "Content-Disposition: form-data; name=ufile; filename=" + fileName + "\r\n";
  // The empty line ends the part's headers; the data follows byte for byte, so it must not contain
  // the boundary line itself.
  body += "Content-Type:image/jpeg\r\n\r\n";
  body += data;
  body += "\r\n--" + std::string(kBoundary) + "\r\n";
  body += "--" + std::string(kBoundary) + "--\r\n";
  return body;
}

void SystemPost::postParamsDataCallBack(const std::string& url, const std::string&, const std::string& data,
                                        Callback callBack) {
  HttpRequest request;
  request.url = url;
  request.body = multipartBody(uploadFileName(), data);
  request.contentType = "multipart/form-data; boundary=" + std::string(kBoundary);
  // Both result blocks need the callback, so they share one moved object instead of holding a copy
  // each.
  auto shared = std::make_shared<Callback>(std::move(callBack));
  HttpTool::send(
      request,
      [shared](const HttpResult& r) {
        if (*shared) (*shared)(r.body, r.status, std::nullopt);
      },
      [shared](const HttpError& e) {
        if (!*shared) return;
        // The callback gets either a body with its status and no error, or no body, status 0 and
        // the error.
        if (e.isHttpStatus()) (*shared)(e.body, e.status, std::nullopt);
        else (*shared)(std::nullopt, 0, e);
      });
}

void SystemPost::postUrlStrDataStrCallBackStrError(const std::string& url, const std::string& dataStr,
                                                   TextCallback callBackStr, ErrorCallback error) {
  HttpRequest request;
  request.url = url;
  // The string is sent as given, so any form encoding is the caller's job.
  request.body = dataStr;
  sendForText(std::move(request), std::move(callBackStr), std::move(error));
}

void SystemPost::getUrlStrCallBackStrError(const std::string& url, TextCallback callBackStr, ErrorCallback error) {
  HttpRequest request;
  request.url = url;
  sendForText(std::move(request), std::move(callBackStr), std::move(error));
}
