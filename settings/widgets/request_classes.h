// Two small request classes of class operations for plain HTTP requests, on HttpTool:
// XDNSURLSession (query or form fields, JSON replies) and SystemPost (a picture upload, text
// bodies). Nothing in the application calls them yet.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http_tool.h"

// Whether |s| is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view s);

// Completions run on the main run loop (HttpTool's).
class XDNSURLSession {
 public:
  // The parsed JSON reply, or none when the body is no JSON.
  using Success = std::function<void(const std::optional<nlohmann::json>& reply)>;
  using Failure = std::function<void(const HttpError& error)>;

  // GET |urlString| with the entries of |parameters| (an object; anything else adds nothing)
  // appended as "?k=v&k=v", keys and values percent-encoded.
  static void getWithUrlStringParametersSuccessFailure(const std::string& urlString, const nlohmann::json& parameters,
                                                       Success success, Failure failure);
  // POST |urlString| with the entries as a form body "k=v&k=v" (percent-encoded).
  static void postWithUrlStringParametersSuccessFailure(const std::string& urlString, const nlohmann::json& parameters,
                                                        Success success, Failure failure);
  // The "k=v&" pairs of all entries as they are, the final "&" kept.
  static std::string parseParams(const nlohmann::json& parameters);
  // The text of one value: strings as they are, other values in JSON.
  static std::string valueText(const nlohmann::json& value);
};

class SystemPost {
 public:
  // The reply body (none on an error), the HTTP status (0 on a transport error) and the error.
  using Callback = std::function<void(const std::optional<std::string>& data, long status,
                                      const std::optional<HttpError>& error)>;
  // Uploads |data| as a multipart form (boundary "com.mq") in the field "ufile", named
  // "<local time as yyyyMMddHHmmss>.png" and typed "image/jpeg". |params| is not sent.
  static void postParamsDataCallBack(const std::string& url, const std::string& params, const std::string& data,
                                     Callback callBack);
  // The multipart body of such an upload for the file name |fileName|.
  static std::string multipartBody(const std::string& fileName, const std::string& data);
  // The upload's file name for the local time now.
  static std::string uploadFileName();

  // The reply as UTF-8 text (none when it is not valid UTF-8).
  using TextCallback = std::function<void(const std::optional<std::string>& reply)>;
  using ErrorCallback = std::function<void(const HttpError& error)>;
  // POST |dataStr| as the body; completion on the main loop.
  static void postUrlStrDataStrCallBackStrError(const std::string& url, const std::string& dataStr,
                                                TextCallback callBackStr, ErrorCallback error);
  // GET |url|; completion on the main loop.
  static void getUrlStrCallBackStrError(const std::string& url, TextCallback callBackStr, ErrorCallback error);
};
