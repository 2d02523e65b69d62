// JSON forms of the WebRTC facade's value types.
#include "video/convert/ard_utilities.h"
#include "video/webrtc/rtc_types.h"

namespace {

// Converts ICE candidates, session descriptions, ICE servers and media constraints from JSON
// objects, and the first two back to JSON. The readers check each member's type before using it,
// so a wrong type leads to no value, a default or a skipped item and not to an exception. Single
// candidates are the building block for lists in both directions, and the text forms are written
// by ARDUtilities::writeJSON.
std::string textOr(const nlohmann::json& d, const char* name, const std::string& fallback = "") {
  auto it = d.find(name);
  return it != d.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::optional<RTCIceCandidate> RTCIceCandidate::candidateFromJSONDictionary(const nlohmann::json& d) {
  if (!d.is_object()) return std::nullopt;
  auto line = d.find("candidate");
  if (line == d.end() || !line->is_string()) return std::nullopt;
  auto label = d.find("label");
  int index = label == d.end() ? 0 : ARDUtilities::intValue(*label);
  // Stays unset when "id" is absent or not a text, which keeps it apart from an empty id;
  // JSONDictionary then leaves "id" out again.
  std::optional<std::string> mid;
  auto id = d.find("id");
  if (id != d.end() && id->is_string()) mid = id->get<std::string>();
  return RTCIceCandidate(line->get<std::string>(), index, mid);
}

std::vector<RTCIceCandidate> RTCIceCandidate::candidatesFromJSONDictionary(const nlohmann::json& d) {
  std::vector<RTCIceCandidate> out;
  if (!d.is_object()) return out;
  auto list = d.find("candidates");
  if (list == d.end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    // An item that is not a valid candidate is skipped and the others keep their order, so the
    // result can be shorter than the list.
    if (auto c = candidateFromJSONDictionary(item)) out.push_back(*c);
  }
  return out;
}

nlohmann::json RTCIceCandidate::JSONDictionary() const {
  nlohmann::json j = {{"label", sdpMLineIndex}, {"candidate", sdp}};
  if (sdpMid) j["id"] = *sdpMid;
  return j;
}

std::optional<std::string> RTCIceCandidate::JSONData() const {
  nlohmann::json j = JSONDictionary();
  // Added here and not in JSONDictionary, because the entries of a candidate list carry no type of
  // their own.
  j["type"] = "candidate";
  return ARDUtilities::writeJSON(j, true);
}

std::optional<std::string> RTCIceCandidate::JSONDataForIceCandidatesWithType(const std::vector<RTCIceCandidate>& candidates,
                                                                            const std::string& type) {
  // Made as an array from the start, so that no candidates are written as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : candidates) list.push_back(c.JSONDictionary());
  return ARDUtilities::writeJSON({{"type", type}, {"candidates", list}}, true);
}

std::string RTCSessionDescription::stringForType(RTCSdpType type) {
  switch (type) {
    case RTCSdpType::Offer:
      return "offer";
    case RTCSdpType::PrAnswer:
      return "pranswer";
    case RTCSdpType::Answer:
      return "answer";
  }
  return "offer";
}

std::optional<RTCSdpType> RTCSessionDescription::typeForString(const std::string& text) {
  // The match is exact, so "Offer" or an empty text gives no type.
  if (text == "offer") return RTCSdpType::Offer;
  if (text == "pranswer") return RTCSdpType::PrAnswer;
  if (text == "answer") return RTCSdpType::Answer;
  return std::nullopt;
}

std::optional<RTCSessionDescription> RTCSessionDescription::descriptionFromJSONDictionary(const nlohmann::json& d) {
  if (!d.is_object()) return std::nullopt;
  // A missing or non-text "type" becomes an empty text, which typeForString refuses, so the one
  // test below covers that case too.
  auto type = typeForString(textOr(d, "type"));
  auto sdp = d.find("sdp");
  if (!type || sdp == d.end() || !sdp->is_string()) return std::nullopt;
  return RTCSessionDescription(*type, sdp->get<std::string>());
}

std::string RTCSessionDescription::JSONData() const {
  return ARDUtilities::writeJSON({{"type", stringForType(type)}, {"sdp", sdp}}, false);
}

RTCIceServer RTCIceServer::serverFromJSONDictionary(const nlohmann::json& d) {
  std::vector<std::string> urls;
  if (d.is_object()) {
    auto u = d.find("urls");
    // "urls" may be a single text or a list of them, and list items that are not text are skipped.
    // A server is returned in every case, possibly with no URLs, so the caller has to check for
    // that.
    if (u != d.end() && u->is_string()) urls.push_back(u->get<std::string>());
    if (u != d.end() && u->is_array())
      for (const auto& item : *u)
        if (item.is_string()) urls.push_back(item.get<std::string>());
  }
  return RTCIceServer(urls, d.is_object() ? textOr(d, "username") : "", d.is_object() ? textOr(d, "credential") : "");
}

std::optional<RTCIceServer> RTCIceServer::serverFromCEODJSONDictionary(const nlohmann::json& d) {
  if (!d.is_object()) return std::nullopt;
  auto u = d.find("uris");
  if (u == d.end() || !u->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& item : *u)
    if (item.is_string()) urls.push_back(item.get<std::string>());
  // Unlike the reader above, this one gives no server when no URL is left. It also takes the
  // credential from "password".
  if (urls.empty()) return std::nullopt;
  return RTCIceServer(urls, textOr(d, "username"), textOr(d, "password"));
}

RTCMediaConstraints RTCMediaConstraints::constraintsFromJSONDictionary(const nlohmann::json& d) {
  RTCMediaConstraints c;
  if (!d.is_object()) return c;
  auto m = d.find("mandatory");
  if (m == d.end() || !m->is_object()) return c;
  // Only text values are taken over: {"mandatory": {"a": "1", "b": 2}} gives just a. With no
  // usable "mandatory" object the constraints stay as first made.
  for (const auto& [name, value] : m->items())
    if (value.is_string()) c.mandatory[name] = value.get<std::string>();
  return c;
}
