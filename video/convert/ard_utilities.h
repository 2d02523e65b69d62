// JSON text readers of the WebRTC client and its logger's lines.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ARDUtilities {

// The JSON object in |text| (UTF-8) or |data|; none (logged as "Error parsing JSON: ...") when
// it does not parse or is not an object.
std::optional<nlohmann::json> dictionaryWithJSONString(std::string_view text);
std::optional<nlohmann::json> dictionaryWithJSONData(std::string_view data);

// |value| as JSON text: pretty-printed (two-space indent) or compact; invalid UTF-8 is replaced.
std::string writeJSON(const nlohmann::json& value, bool pretty);

// The integer value of a number, or of the decimal text at the start of a text (leading blanks
// and a sign allowed, clamped to the int range); 0 for anything else.
int intValue(const nlohmann::json& value);

// The value at |path| (member names, each step inside an object), or null when a step is missing
// or not an object; nothing is thrown.
const nlohmann::json& valueForKeyPath(const nlohmann::json& value, std::initializer_list<std::string_view> path);
// The text at |path|, or "" when it is absent or not a text.
std::string textForKeyPath(const nlohmann::json& value, std::initializer_list<std::string_view> path);

// A line of the WebRTC logger: "<file>:<line> <function>: <message>".
void logLine(bool error, const char* file, int line, const char* function, const std::string& message);

}  // namespace ARDUtilities

#define RTCLogInfo(msg) ::ARDUtilities::logLine(false, __FILE__, __LINE__, __func__, (msg))
#define RTCLogError(msg) ::ARDUtilities::logLine(true, __FILE__, __LINE__, __func__, (msg))
