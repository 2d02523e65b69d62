// The "fake" WebRTC back end: descriptions from SDP templates, scripted candidates and ICE
// states, failures on demand. It calls back on a thread of its own, as a real framework does, and
// records what its users asked of it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/threads.h"
#include "video/webrtc/rtc_peer_connection.h"

struct FakeRTCScript {
  // The video codecs of the templates, in the engine's order ({} gives an SDP without video).
  std::vector<std::string> videoCodecs = {"VP8", "VP9"};
  // When set, the whole SDP of every offer or answer (the templates are not used).
  std::optional<std::string> sdp;
  bool failOffer = false;
  bool failAnswer = false;
  // Sent after the local description is set, in order.
  std::vector<RTCIceCandidate> candidates = {
      RTCIceCandidate("candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host", 0, "0")};
  // Reported once both descriptions are set, in order.
  std::vector<RTCIceConnectionState> iceStates = {RTCIceConnectionState::Checking, RTCIceConnectionState::Connected};
  // A remote stream with this many video tracks is added once the remote description is set
  // (-1: none).
  int remoteVideoTracks = 1;
};

class FakeRTCPeerConnection;

class FakeRTCEngine : public RTCEngine, public std::enable_shared_from_this<FakeRTCEngine> {
 public:
  explicit FakeRTCEngine(FakeRTCScript script = {});
  std::shared_ptr<RTCPeerConnection> makePeerConnection(const RTCConfiguration& configuration,
                                                        const RTCMediaConstraints& constraints,
                                                        std::weak_ptr<RTCPeerConnectionDelegate> delegate,
                                                        RTCError* error) override;
  FakeRTCScript script;
  // Fails every peer connection with this error (none: they are made).
  std::optional<RTCError> failCreate;
  // The connections made so far.
  std::vector<std::shared_ptr<FakeRTCPeerConnection>> connections();
  // The SDP of a template description.
  static std::string templateSdp(const std::vector<std::string>& videoCodecs, bool offer, bool sendVideo);
  // Waits until every callback queued so far has run (tests).
  void flush();

 private:
  friend class FakeRTCPeerConnection;
  platform::SerialQueue thread_{"fake WebRTC signalling"};
  std::mutex mu_;
  std::vector<std::shared_ptr<FakeRTCPeerConnection>> connections_;
};

class FakeRTCPeerConnection : public RTCPeerConnection, public std::enable_shared_from_this<FakeRTCPeerConnection> {
 public:
  FakeRTCPeerConnection(std::shared_ptr<FakeRTCEngine> engine, RTCConfiguration configuration,
                        RTCMediaConstraints constraints, std::weak_ptr<RTCPeerConnectionDelegate> delegate);
  void addStream(std::shared_ptr<RTCMediaStream> stream) override;
  void offerForConstraints(const RTCMediaConstraints& constraints, RTCDescriptionHandler handler) override;
  void answerForConstraints(const RTCMediaConstraints& constraints, RTCDescriptionHandler handler) override;
  void setLocalDescription(const RTCSessionDescription& description, RTCErrorHandler handler) override;
  void setRemoteDescription(const RTCSessionDescription& description, RTCErrorHandler handler) override;
  void addIceCandidate(const RTCIceCandidate& candidate) override;
  void close() override;
  std::optional<RTCSessionDescription> localDescription() const override;
  std::optional<RTCSessionDescription> remoteDescription() const override;

  // What the user asked for.
  struct Record {
    RTCConfiguration configuration;
    RTCMediaConstraints constraints;
    std::vector<std::shared_ptr<RTCMediaStream>> streams;
    std::vector<RTCMediaConstraints> offerConstraints;
    std::vector<RTCMediaConstraints> answerConstraints;
    std::vector<RTCSessionDescription> remoteDescriptions;
    std::vector<RTCIceCandidate> remoteCandidates;
    bool closed = false;
  };
  Record record() const;

 private:
  void create(bool offer, const RTCMediaConstraints& constraints, RTCDescriptionHandler handler);
  void afterDescriptions();
  template <typename Fn>
  void later(Fn fn);

  std::shared_ptr<FakeRTCEngine> engine_;
  std::weak_ptr<RTCPeerConnectionDelegate> delegate_;
  mutable std::mutex mu_;
  Record record_;
  std::optional<RTCSessionDescription> local_;
  std::optional<RTCSessionDescription> remote_;
  bool reported_ = false;
};
