// TovoService's JSON conversions for the bodies of signalling commands 800 and 850.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Class-level operations; thread-safe. (The UPnP port operations live in tovo_upnp.cpp.)
class TovoService {
 public:
  // Maps the media ports on the home gateway and stores them as "UPNP_audio_port" and
  // "UPNP_video_port" (0 and 0 without a usable local address). Blocks for several UPnP
  // discoveries: the signalling channel runs it on a worker thread after each login. With
  // "upnp.media.ports = off" in the configuration it searches for no gateway and stores 0 and 0.
  static void setUpnpcPorts();
  // Removes the mappings of the two stored ports (nothing when the mapping is off).
  static void releaseUpnpcPorts();

  // Pretty-printed JSON text in UTF-8, keys in the order the dictionary holds them. Text that is
  // not valid UTF-8 is written with U+FFFD in place of the bad bytes (it never throws).
  static std::string convertDictionaryToString(const nlohmann::ordered_json& dictionary);
  // The parsed JSON (a top-level fragment such as a bare number is allowed), or nothing on a
  // parse error, including text that is not UTF-8.
  static std::optional<nlohmann::ordered_json> jsonToDictionary(const std::string& text);
  // The text after the |n|-th occurrence of |separator| (n = 0: the whole text), or nothing when
  // the text holds fewer than n separators.
  static std::optional<std::string> substringOfStringFromOccuranceOfVarriable(
      const std::string& text, int n, const std::string& separator);
};
