// The signalling messages of the WebRTC client (ICE candidate, candidate removal, offer or
// answer, bye) and their JSON forms.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/webrtc/rtc_types.h"

enum ARDSignalingMessageType : int32_t {
  kARDSignalingMessageTypeCandidate = 0,
  kARDSignalingMessageTypeCandidateRemoval = 1,
  kARDSignalingMessageTypeOffer = 2,
  kARDSignalingMessageTypeAnswer = 3,
  kARDSignalingMessageTypeBye = 4,
};

class ARDSignalingMessage {
 public:
  explicit ARDSignalingMessage(ARDSignalingMessageType type) : type_(type) {}
  virtual ~ARDSignalingMessage() = default;

  ARDSignalingMessageType type() const { return type_; }
  // The JSON form as UTF-8 bytes; none for the base class (and when writing fails).
  virtual std::optional<std::string> JSONData() const { return std::nullopt; }
  // The same bytes as text ("" when there are none).
  std::string description() const { return JSONData().value_or(""); }

  // The message of the right kind for |text|, or none (logged) when the text is not a JSON
  // object, its type is unknown or its payload does not read.
  static std::unique_ptr<ARDSignalingMessage> messageFromJSONString(const std::string& text);

 private:
  ARDSignalingMessageType type_;
};

class ARDICECandidateMessage : public ARDSignalingMessage {
 public:
  explicit ARDICECandidateMessage(RTCIceCandidate candidate)
      : ARDSignalingMessage(kARDSignalingMessageTypeCandidate), candidate_(std::move(candidate)) {}
  const RTCIceCandidate& candidate() const { return candidate_; }
  std::optional<std::string> JSONData() const override { return candidate_.JSONData(); }

 private:
  RTCIceCandidate candidate_;
};

class ARDICECandidateRemovalMessage : public ARDSignalingMessage {
 public:
  explicit ARDICECandidateRemovalMessage(std::vector<RTCIceCandidate> candidates)
      : ARDSignalingMessage(kARDSignalingMessageTypeCandidateRemoval), candidates_(std::move(candidates)) {}
  const std::vector<RTCIceCandidate>& candidates() const { return candidates_; }
  std::optional<std::string> JSONData() const override {
    return RTCIceCandidate::JSONDataForIceCandidatesWithType(candidates_, "remove-candidates");
  }

 private:
  std::vector<RTCIceCandidate> candidates_;
};

class ARDSessionDescriptionMessage : public ARDSignalingMessage {
 public:
  // An answer gives type 3; an offer or a provisional answer type 2.
  explicit ARDSessionDescriptionMessage(RTCSessionDescription description)
      : ARDSignalingMessage(description.type == RTCSdpType::Answer ? kARDSignalingMessageTypeAnswer
                                                                   : kARDSignalingMessageTypeOffer),
        sessionDescription_(std::move(description)) {}
  const RTCSessionDescription& sessionDescription() const { return sessionDescription_; }
  std::optional<std::string> JSONData() const override { return sessionDescription_.JSONData(); }

 private:
  RTCSessionDescription sessionDescription_;
};

class ARDByeMessage : public ARDSignalingMessage {
 public:
  ARDByeMessage() : ARDSignalingMessage(kARDSignalingMessageTypeBye) {}
  std::optional<std::string> JSONData() const override;
};
