// Reading and writing the signalling messages.
#include "video/ard_signaling_message.h"

#include "video/convert/ard_utilities.h"

std::unique_ptr<ARDSignalingMessage> ARDSignalingMessage::messageFromJSONString(const std::string& text) {
  auto values = ARDUtilities::dictionaryWithJSONString(text);
  if (!values) {
    RTCLogError("Error parsing signaling message JSON.");
    return nullptr;
  }
  // A missing type, or one that is not a string, is read as "" and matches none of the branches,
  // so it ends at the log line below. The is_string check comes first because get<std::string>()
  // throws on other JSON kinds.
  auto t = values->find("type");
  std::string type = t != values->end() && t->is_string() ? t->get<std::string>() : "";
  if (type == "candidate") {
    auto candidate = RTCIceCandidate::candidateFromJSONDictionary(*values);
    if (!candidate) {
      RTCLogError("Candidate message without a candidate line.");
      return nullptr;
    }
    return std::make_unique<ARDICECandidateMessage>(*candidate);
  }
  if (type == "remove-candidates") {
    RTCLogInfo("Received remove-candidates message");
    return std::make_unique<ARDICECandidateRemovalMessage>(RTCIceCandidate::candidatesFromJSONDictionary(*values));
  }
  // Both kinds share one message class; its constructor picks the offer or answer type from the
  // description that was read, not from this string.
  if (type == "offer" || type == "answer") {
    auto description = RTCSessionDescription::descriptionFromJSONDictionary(*values);
    if (!description) {
      RTCLogError("Session description message without an SDP text.");
      return nullptr;
    }
    return std::make_unique<ARDSessionDescriptionMessage>(*description);
  }
  if (type == "bye") return std::make_unique<ARDByeMessage>();
  // The type comes from a peer: logged by length, clipped, never whole.
  RTCLogError("Unexpected type: " + (t == values->end() ? std::string("(none)") : ARDUtilities::writeJSON(*t, false).substr(0, 40)));
  return nullptr;
}

// A bye carries nothing but its type, which is all messageFromJSONString needs to build the
// message again.
std::optional<std::string> ARDByeMessage::JSONData() const {
  return ARDUtilities::writeJSON({{"type", "bye"}}, true);
}
