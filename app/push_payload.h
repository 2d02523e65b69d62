// Readers of what the platform hands the application: the remote-notification payload and the
// web-call link. Pure functions on values; no state.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A remote-notification payload as the delegate reads it.
struct PushPayload {
  std::string alertName;  // "aps" → "alert" → "loc-args"[0], or empty
  int64_t sender = 0;     // "acme1"[0]
  int64_t command = 0;    // "acme1"[1]: 700 call, 200 stored messages
  int64_t time = 0;       // "acme1"[2]
  size_t elements = 0;    // how many elements "acme1" holds
  std::optional<std::string> conference;  // "acme1"[3] on conference pushes
};
// An element read as an integer from a number or decimal text; nothing for anything else.
std::optional<int64_t> pushInteger(const nlohmann::json& v);
// Nothing when the payload is not a dictionary or "acme1" is not an array of at least two
// readable integers.
std::optional<PushPayload> readPushPayload(const nlohmann::json& payload);

// RFC 4648 URL-safe Base64 ("-" and "_"; "=" padding optional); nothing for any other character.
std::optional<std::string> decodeBase64Url(std::string_view text);

// The fields of a deciphered web-call link: "<marker><number>/<sip or index>/<name>/<unused>/
// <SIP account>/<return page>".
struct WebCallLink {
  std::string number;  // field 0 without its marker character
  bool sip = false;    // field 1 is "sip"
  int32_t index = 0;   // field 1 as a decimal user index otherwise
  std::string name;
  std::string sipAccount;
  std::string returnPage;
};
// Nothing for a text shorter than 10 characters or with fewer than six fields, an index case
// whose field 1 is not a decimal user index, or a number that is not a plain base name (it names
// "Documents/<number>.png").
std::optional<WebCallLink> readWebCallLink(const std::string& text);
