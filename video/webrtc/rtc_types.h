// The value types of the WebRTC facade: ICE candidates, session descriptions, ICE servers and
// media constraints, with their JSON forms (video/convert/).
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

enum class RTCSdpType { Offer, PrAnswer, Answer };

// One ICE candidate: its line, media line index and media stream identification.
class RTCIceCandidate {
 public:
  RTCIceCandidate(std::string sdp, int sdpMLineIndex, std::optional<std::string> sdpMid)
      : sdp(std::move(sdp)), sdpMLineIndex(sdpMLineIndex), sdpMid(std::move(sdpMid)) {}

  std::string sdp;
  int sdpMLineIndex = 0;
  std::optional<std::string> sdpMid;

  // From {candidate, label, id}: |label| is a number or decimal text (absent reads as 0); none
  // when |candidate| is not a text.
  static std::optional<RTCIceCandidate> candidateFromJSONDictionary(const nlohmann::json& dictionary);
  // One candidate per element of |candidates| that reads.
  static std::vector<RTCIceCandidate> candidatesFromJSONDictionary(const nlohmann::json& dictionary);
  // {type, candidates: [...]} as pretty-printed UTF-8.
  static std::optional<std::string> JSONDataForIceCandidatesWithType(const std::vector<RTCIceCandidate>& candidates,
                                                                     const std::string& type);
  // {type: "candidate", label, id, candidate}, pretty-printed.
  std::optional<std::string> JSONData() const;
  // {label, id, candidate}.
  nlohmann::json JSONDictionary() const;

  bool operator==(const RTCIceCandidate&) const = default;
};

class RTCSessionDescription {
 public:
  RTCSessionDescription(RTCSdpType type, std::string sdp) : type(type), sdp(std::move(sdp)) {}

  RTCSdpType type;
  std::string sdp;

  // The platform's text of a type ("offer", "pranswer", "answer") and back (none when unknown).
  static std::string stringForType(RTCSdpType type);
  static std::optional<RTCSdpType> typeForString(const std::string& text);

  // From {type, sdp}; none when the type is unknown or |sdp| is not a text.
  static std::optional<RTCSessionDescription> descriptionFromJSONDictionary(const nlohmann::json& dictionary);
  // {type, sdp}, compact.
  std::string JSONData() const;

  bool operator==(const RTCSessionDescription&) const = default;
};

class RTCIceServer {
 public:
  RTCIceServer(std::vector<std::string> urlStrings, std::string username, std::string credential)
      : urlStrings(std::move(urlStrings)), username(std::move(username)), credential(std::move(credential)) {}

  std::vector<std::string> urlStrings;
  std::string username;
  std::string credential;  // a secret: never logged

  // From {urls, username, credential}, each absent text read as empty.
  static RTCIceServer serverFromJSONDictionary(const nlohmann::json& dictionary);
  // From a TURN service's answer {uris: [...], username, password}; none without any URL.
  static std::optional<RTCIceServer> serverFromCEODJSONDictionary(const nlohmann::json& dictionary);

  bool operator==(const RTCIceServer&) const = default;
};

class RTCMediaConstraints {
 public:
  RTCMediaConstraints() = default;
  RTCMediaConstraints(std::map<std::string, std::string> mandatory, std::map<std::string, std::string> optional)
      : mandatory(std::move(mandatory)), optional(std::move(optional)) {}

  std::map<std::string, std::string> mandatory;
  std::map<std::string, std::string> optional;

  // Mandatory part from |mandatory| (its text values), no optional part.
  static RTCMediaConstraints constraintsFromJSONDictionary(const nlohmann::json& dictionary);

  bool operator==(const RTCMediaConstraints&) const = default;
};
