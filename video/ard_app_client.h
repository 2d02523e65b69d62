// The peer connection client: one peer connection to one remote member of a room.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "video/ard_signaling_message.h"
#include "video/webrtc/rtc_peer_connection.h"

class ARDAppClient;

enum ARDAppClientState : int { kARDAppClientStateDisconnected = 0, kARDAppClientStateConnecting = 1, kARDAppClientStateConnected = 2 };

// The room controller's side. The client calls localFactory, getSource, didChangeState,
// didChangeConnectionState, didReceiveRemoteVideoTrack, didError and handleServerMessage; the
// others belong to the protocol and are never called. All calls come on the main queue.
class ARDAppClientDelegate {
 public:
  virtual ~ARDAppClientDelegate() = default;
  virtual void localStreamInitialized() {}
  virtual void setStreamInitialized() {}
  virtual std::shared_ptr<RTCPeerConnectionFactory> localFactory() { return nullptr; }
  virtual void appClientDidReceiveLocalFactory(ARDAppClient&, std::shared_ptr<RTCPeerConnectionFactory>) {}
  virtual std::shared_ptr<RTCMediaStream> getSource() { return nullptr; }
  virtual void appClientDidReceiveLocalSource(ARDAppClient&, std::shared_ptr<RTCMediaStream>) {}
  virtual void appClientDidChangeState(ARDAppClient&, ARDAppClientState) {}
  virtual void appClientDidChangeConnectionState(ARDAppClient&, RTCIceConnectionState) {}
  virtual void appClientDidReceiveLocalVideoTrack(ARDAppClient&, std::shared_ptr<RTCVideoTrack>) {}
  virtual void appClientDidReceiveRemoteVideoTrack(ARDAppClient&, std::shared_ptr<RTCVideoTrack>) {}
  virtual void appClientDidError(ARDAppClient&, const RTCError&) {}
  virtual void handleServerMessageMessageData(ARDAppClient&, const std::string& message, const nlohmann::json& data) {
    (void)message;
    (void)data;
  }
};

// Made, used and destroyed on the main thread; every callback of the peer connection moves to
// the main queue before it touches the client, and is dropped when the client is gone.
class ARDAppClient {
 public:
  static constexpr const char* kErrorDomain = "ARDAppClient";
  static constexpr int kErrorCreateSDP = -3;

  // initWithDelegate: (video on) and initWithDelegate:useVideo:.
  explicit ARDAppClient(ARDAppClientDelegate* delegate, platform::RunLoop& loop = platform::RunLoop::main());
  ARDAppClient(ARDAppClientDelegate* delegate, bool useVideo, platform::RunLoop& loop = platform::RunLoop::main());
  ~ARDAppClient();
  ARDAppClient(const ARDAppClient&) = delete;
  ARDAppClient& operator=(const ARDAppClient&) = delete;

  // Starts signalling. |roomId| is not used (the creator sets idxString); an answering client
  // passes the received offer {type, sdp} as |options|.
  void connectToRoomWithIdInitiatorOptions(const std::string& roomId, bool initiator, const nlohmann::json& options);
  void handleAnswer(const nlohmann::json& payload);
  void handleCandidate(const nlohmann::json& payload);
  void disconnect();

  // The ICE servers of the settings: TURN over TCP, TURN, STUN (port 3478).
  static std::vector<RTCIceServer> defaultIceServers();
  static RTCMediaConstraints defaultPeerConnectionConstraints();
  RTCMediaConstraints defaultOfferConstraints() const;
  RTCMediaConstraints defaultAnswerConstraints() const { return defaultOfferConstraints(); }

  ARDAppClientDelegate* delegate() const { return delegate_; }
  ARDAppClientState state() const { return state_; }
  const std::string& idxString() const { return idxString_; }
  void setIdxString(std::string s) { idxString_ = std::move(s); }
  bool isInitiator() const { return isInitiator_; }
  bool useVideo() const { return useVideo_; }
  const std::shared_ptr<RTCPeerConnectionFactory>& factory() const { return factory_; }
  const std::shared_ptr<RTCPeerConnection>& peerConnection() const { return peerConnection_; }
  const std::vector<RTCIceServer>& iceServers() const { return iceServers_; }
  const std::string& clientId() const { return clientId_; }
  bool isTurnComplete() const { return isTurnComplete_; }
  bool hasReceivedSdp() const { return hasReceivedSdp_; }
  const std::vector<std::shared_ptr<ARDSignalingMessage>>& messageQueue() const { return messageQueue_; }
  const std::string& roomId() const { return roomId_; }

  // The room-server flavour's signalling channel (no channel exists in the program): an offer or
  // answer goes to the front of the message queue and marks the description received, a candidate
  // to its end, others are dropped; channel states 0 (closed) and 3 (error) disconnect.
  void channelDidReceiveMessage(std::shared_ptr<ARDSignalingMessage> message);
  void channelDidChangeState(int state);
  bool hasJoinedRoomServerRoom() const { return !clientId_.empty(); }

 private:
  class Observer;
  void configure();
  void setState(ARDAppClientState s);
  void didCreateSessionDescription(std::optional<RTCSessionDescription> sdp, std::optional<RTCError> error);
  void didSetSessionDescription();
  void onRemoteStream(const std::shared_ptr<RTCMediaStream>& stream);
  void onIceState(RTCIceConnectionState s);
  void onCandidate(const RTCIceCandidate& c);
  RTCDescriptionHandler descriptionHandler();
  RTCErrorHandler setHandler();

  ARDAppClientDelegate* delegate_;
  platform::RunLoop& loop_;
  bool useVideo_ = true;
  ARDAppClientState state_ = kARDAppClientStateDisconnected;
  std::string idxString_;
  bool isInitiator_ = false;
  std::shared_ptr<RTCPeerConnectionFactory> factory_;
  std::shared_ptr<RTCPeerConnection> peerConnection_;
  std::vector<RTCIceServer> iceServers_;
  std::string clientId_;
  bool isTurnComplete_ = false;
  bool hasReceivedSdp_ = false;
  std::vector<std::shared_ptr<ARDSignalingMessage>> messageQueue_;
  std::string roomId_;
  std::shared_ptr<Observer> observer_;
  platform::Liveness liveness_;
};
