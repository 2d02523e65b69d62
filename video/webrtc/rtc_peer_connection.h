// The WebRTC facade the video rooms are written on: peer connection factory, peer connections,
// media streams, video tracks and sources. The machinery behind it is a back end chosen by the
// setting "webrtc.engine": "fake" (scripted descriptions, candidates and ICE states, for logic
// tests) or "gst" (GStreamer's webrtcbin).
//
// Back ends call delegates and completion handlers on a thread of their own (the framework's
// signalling thread); users move to the main queue before acting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "video/webrtc/rtc_types.h"

enum class RTCIceConnectionState { New = 0, Checking = 1, Connected = 2, Completed = 3, Failed = 4, Disconnected = 5, Closed = 6 };
enum class RTCIceGatheringState { New = 0, Gathering = 1, Complete = 2 };
enum class RTCSignalingState { Stable = 0, HaveLocalOffer = 1, HaveLocalPrAnswer = 2, HaveRemoteOffer = 3, HaveRemotePrAnswer = 4, Closed = 5 };

// A platform error: domain, code and description.
struct RTCError {
  std::string domain;
  int code = 0;
  std::string description;
};

struct RTCConfiguration {
  std::vector<RTCIceServer> iceServers;
};

// The camera source, with the three controls of the framework build in use: HD capture (1280 × 720
// instead of 640 × 480), the back camera, and capture of a window's picture in place of the camera.
class RTCAVFoundationVideoSource {
 public:
  explicit RTCAVFoundationVideoSource(RTCMediaConstraints constraints) : constraints_(std::move(constraints)) {}
  const RTCMediaConstraints& constraints() const { return constraints_; }
  // Read by a running camera at every picture.
  std::atomic<bool> useBackCamera{false};
  bool hdMode = false;
  // The window whose picture is sent instead of the camera's: the media engine's share-window hook
  // (an MSShareWindow, see video/screen/window_capture.h) that outlives the peer connections;
  // null for none. Read by a running camera at every picture.
  std::atomic<void*> captureWindow{nullptr};
  // What hands pictures to the local track's renderers: the running camera of one of the peer
  // connections sending this source, else, for the moment of each picture, the track's own local
  // pictures; none in between.
  std::atomic<const void*> previewCamera{nullptr};

 private:
  RTCMediaConstraints constraints_;
};

// One decoded picture: I420, planes packed without padding.
struct RTCVideoFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> i420;
};

class RTCVideoTrack {
 public:
  RTCVideoTrack(std::string trackId, std::shared_ptr<RTCAVFoundationVideoSource> source)
      : trackId_(std::move(trackId)), source_(std::move(source)) {}
  const std::string& trackId() const { return trackId_; }
  // The local source; none for a received track.
  const std::shared_ptr<RTCAVFoundationVideoSource>& source() const { return source_; }
  bool isEnabled = true;

  // Renderers get every received picture, on the back end's thread. Thread-safe.
  using Renderer = std::function<void(const RTCVideoFrame&)>;
  void addRenderer(Renderer renderer) {
    std::lock_guard<std::mutex> g(renderMu_);
    renderers_.push_back(std::move(renderer));
  }
  // A back end's received picture.
  void deliverFrame(const RTCVideoFrame& frame) {
    std::vector<Renderer> renderers;
    {
      std::lock_guard<std::mutex> g(renderMu_);
      renderers = renderers_;
    }
    for (auto& r : renderers) r(frame);
  }
  bool hasRenderers() {
    std::lock_guard<std::mutex> g(renderMu_);
    return !renderers_.empty();
  }
  // What makes a local track's pictures while no peer connection sends its source (a back end's
  // camera preview); kept for the track's life and dropped first when it goes.
  void keepLocalPictures(std::shared_ptr<void> pictures) { localPictures_ = std::move(pictures); }

 private:
  std::mutex renderMu_;
  std::vector<Renderer> renderers_;
  std::string trackId_;
  std::shared_ptr<RTCAVFoundationVideoSource> source_;
  // Last: stopped before the renderers and the source it reads are destroyed.
  std::shared_ptr<void> localPictures_;
};

class RTCMediaStream {
 public:
  explicit RTCMediaStream(std::string streamId) : streamId_(std::move(streamId)) {}
  const std::string& streamId() const { return streamId_; }
  void addVideoTrack(std::shared_ptr<RTCVideoTrack> track) { videoTracks.push_back(std::move(track)); }
  std::vector<std::shared_ptr<RTCVideoTrack>> videoTracks;
  size_t audioTrackCount = 0;  // the rooms send and show no audio

 private:
  std::string streamId_;
};

class RTCPeerConnection;

class RTCPeerConnectionDelegate {
 public:
  virtual ~RTCPeerConnectionDelegate() = default;
  virtual void peerConnectionDidChangeSignalingState(RTCPeerConnection&, RTCSignalingState) {}
  virtual void peerConnectionDidAddStream(RTCPeerConnection&, std::shared_ptr<RTCMediaStream>) {}
  virtual void peerConnectionDidRemoveStream(RTCPeerConnection&, std::shared_ptr<RTCMediaStream>) {}
  virtual void peerConnectionShouldNegotiate(RTCPeerConnection&) {}
  virtual void peerConnectionDidChangeIceConnectionState(RTCPeerConnection&, RTCIceConnectionState) {}
  virtual void peerConnectionDidChangeIceGatheringState(RTCPeerConnection&, RTCIceGatheringState) {}
  virtual void peerConnectionDidGenerateIceCandidate(RTCPeerConnection&, const RTCIceCandidate&) {}
  virtual void peerConnectionDidRemoveIceCandidates(RTCPeerConnection&, const std::vector<RTCIceCandidate>&) {}
};

using RTCDescriptionHandler = std::function<void(std::optional<RTCSessionDescription>, std::optional<RTCError>)>;
using RTCErrorHandler = std::function<void(std::optional<RTCError>)>;

// One peer connection. Its delegate is held weakly: a delegate gone before a callback is not called.
class RTCPeerConnection {
 public:
  virtual ~RTCPeerConnection() = default;
  virtual void addStream(std::shared_ptr<RTCMediaStream> stream) = 0;
  virtual void offerForConstraints(const RTCMediaConstraints& constraints, RTCDescriptionHandler handler) = 0;
  virtual void answerForConstraints(const RTCMediaConstraints& constraints, RTCDescriptionHandler handler) = 0;
  virtual void setLocalDescription(const RTCSessionDescription& description, RTCErrorHandler handler) = 0;
  virtual void setRemoteDescription(const RTCSessionDescription& description, RTCErrorHandler handler) = 0;
  virtual void addIceCandidate(const RTCIceCandidate& candidate) = 0;
  virtual void close() = 0;
  virtual std::optional<RTCSessionDescription> localDescription() const = 0;
  virtual std::optional<RTCSessionDescription> remoteDescription() const = 0;
};

// A back end: makes the peer connections of a factory.
class RTCEngine {
 public:
  virtual ~RTCEngine() = default;
  // None (with |error| set) when the back end cannot make one (a missing element, for instance).
  virtual std::shared_ptr<RTCPeerConnection> makePeerConnection(const RTCConfiguration& configuration,
                                                                const RTCMediaConstraints& constraints,
                                                                std::weak_ptr<RTCPeerConnectionDelegate> delegate,
                                                                RTCError* error) = 0;
  // Starts the local pictures of a new camera track (|track| outlives what is returned, which
  // stops them when dropped); none where the back end shows none.
  virtual std::shared_ptr<void> startLocalPictures(RTCVideoTrack& /*track*/) { return nullptr; }
};

class RTCPeerConnectionFactory {
 public:
  // The back end of the setting "webrtc.engine".
  RTCPeerConnectionFactory();
  explicit RTCPeerConnectionFactory(std::shared_ptr<RTCEngine> engine) : engine_(std::move(engine)) {}

  // None when the back end cannot make one (logged, with the reason in |error| when given).
  std::shared_ptr<RTCPeerConnection> peerConnectionWithConfiguration(const RTCConfiguration& configuration,
                                                                     const RTCMediaConstraints& constraints,
                                                                     std::weak_ptr<RTCPeerConnectionDelegate> delegate,
                                                                     RTCError* error = nullptr);
  std::shared_ptr<RTCMediaStream> mediaStreamWithStreamId(const std::string& streamId);
  std::shared_ptr<RTCAVFoundationVideoSource> avFoundationVideoSourceWithConstraints(const RTCMediaConstraints& c);
  std::shared_ptr<RTCVideoTrack> videoTrackWithSourceTrackId(std::shared_ptr<RTCAVFoundationVideoSource> source,
                                                             const std::string& trackId);
  const std::shared_ptr<RTCEngine>& engine() const { return engine_; }

 private:
  std::shared_ptr<RTCEngine> engine_;
};
