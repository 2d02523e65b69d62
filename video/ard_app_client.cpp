// The peer connection client.
#include "video/ard_app_client.h"

#include <algorithm>

#include "platform/config.h"
#include "platform/log.h"
#include "video/ard_sdp_utils.h"
#include "video/convert/ard_utilities.h"

namespace {
// Takes one peer connection through the offer and answer exchange. An initiator creates an offer
// at once; an answering client first applies the offer from its options and creates its answer
// when that has been set. Local descriptions and candidates leave through the delegate, and
// handleAnswer and handleCandidate bring in those of the remote side. Framework callbacks pass
// through Observer to the run loop before they reach the client. After disconnect the null
// peerConnection_ tells description and candidate steps still in the queue to do nothing.
constexpr const char* kClientTag = "ARDAppClient";
constexpr const char* kPreferredCodec = "VP9";

// "host" alone gets port 3478; "host:port" and "[v6]:port" keep theirs.
std::string withPort(const std::string& host) {
  size_t colons = std::count(host.begin(), host.end(), ':');
  // A single colon parts host and port, but an IPv6 address has at least two, so there the port is
  // recognised by the bracket form, as in "[::1]:5000".
  bool hasPort = (colons == 1) || (!host.empty() && host[0] == '[' && host.find("]:") != std::string::npos);
  if (hasPort) return host;
  // A bare "::1" becomes "[::1]:3478"; without the brackets the port would read as part of the
  // address.
  if (colons > 1) return "[" + host + "]:3478";
  return host + ":3478";
}
}  // namespace

// The peer connection's delegate: called on the framework's thread, it moves to the main queue.
class ARDAppClient::Observer : public RTCPeerConnectionDelegate {
 public:
  // Holds a plain pointer to the client and a wrapper from its liveness object; the pointer may be
  // followed only inside that wrapper.
  Observer(ARDAppClient* client, platform::RunLoop& loop, const platform::Liveness& liveness)
      : client_(client), loop_(loop), ifAlive_(liveness.wrap([](const std::function<void()>& fn) { fn(); })) {}
  void peerConnectionDidAddStream(RTCPeerConnection&, std::shared_ptr<RTCMediaStream> stream) override {
    post([stream](ARDAppClient& c) { c.onRemoteStream(stream); });
  }
  void peerConnectionDidRemoveStream(RTCPeerConnection&, std::shared_ptr<RTCMediaStream>) override {
    ZLOGI(kClientTag) << "Stream was removed.";
  }
  void peerConnectionShouldNegotiate(RTCPeerConnection&) override {
    ZLOGW(kClientTag) << "WARNING: Renegotiation needed but unimplemented.";
  }
  void peerConnectionDidChangeIceConnectionState(RTCPeerConnection&, RTCIceConnectionState s) override {
    post([s](ARDAppClient& c) { c.onIceState(s); });
  }
  void peerConnectionDidChangeIceGatheringState(RTCPeerConnection&, RTCIceGatheringState s) override {
    ZLOGI(kClientTag) << "ICE gathering state changed: " << static_cast<int>(s);
  }
  // The candidate is copied into the closure, because the closure runs after this callback has
  // returned.
  void peerConnectionDidGenerateIceCandidate(RTCPeerConnection&, const RTCIceCandidate& candidate) override {
    post([candidate](ARDAppClient& c) { c.onCandidate(candidate); });
  }
  // Runs |fn| on the main queue if the client still exists then.
  void post(std::function<void(ARDAppClient&)> fn) {
    ARDAppClient* client = client_;
    // The closure copies the wrapper and the pointer instead of capturing this, so it can still
    // run when the observer has been released.
    loop_.post([ifAlive = ifAlive_, client, fn = std::move(fn)]() mutable { ifAlive([&] { fn(*client); }); });
  }

 private:
  ARDAppClient* client_;
  platform::RunLoop& loop_;
  // Runs a function only while the client lives (checked on the main queue).
  std::function<void(const std::function<void()>&)> ifAlive_;
};

ARDAppClient::ARDAppClient(ARDAppClientDelegate* delegate, platform::RunLoop& loop) : ARDAppClient(delegate, true, loop) {}

ARDAppClient::ARDAppClient(ARDAppClientDelegate* delegate, bool useVideo, platform::RunLoop& loop)
    : delegate_(delegate), loop_(loop), useVideo_(useVideo) {
  configure();
}

// A client destroyed while connecting or connected still reports the disconnected state from here,
// so the delegate must outlive the client.
ARDAppClient::~ARDAppClient() { disconnect(); }

void ARDAppClient::channelDidReceiveMessage(std::shared_ptr<ARDSignalingMessage> message) {
  if (!message) return;
  switch (message->type()) {
    case kARDSignalingMessageTypeOffer:
    case kARDSignalingMessageTypeAnswer:
      hasReceivedSdp_ = true;
      // A description overtakes the candidates that came before it, since a candidate can be
      // applied only once the remote description is known.
      messageQueue_.insert(messageQueue_.begin(), std::move(message));
      break;
    case kARDSignalingMessageTypeCandidate:
      messageQueue_.push_back(std::move(message));
      break;
    default:
      break;
  }
}

void ARDAppClient::channelDidChangeState(int state) {
  if (state == 0 || state == 3) disconnect();
}

void ARDAppClient::configure() {
  // The delegate may return null; connecting then creates a factory.
  if (delegate_) factory_ = delegate_->localFactory();
  messageQueue_.clear();
  iceServers_ = defaultIceServers();
}

std::vector<RTCIceServer> ARDAppClient::defaultIceServers() {
  auto config = platform::Config::current();
  std::string turn = withPort(config->turnHost());
  // A TURN host "relay" gives "turn:relay:3478?transport=tcp" and "turn:relay:3478", each with its
  // own user and credential; the STUN entry has neither.
  return {RTCIceServer({"turn:" + turn + "?transport=tcp"}, config->turnTcpUser(), config->turnTcpCredential()),
          RTCIceServer({"turn:" + turn}, config->turnUdpUser(), config->turnUdpCredential()),
          RTCIceServer({"stun:" + withPort(config->stunHost())}, "", "")};
}

RTCMediaConstraints ARDAppClient::defaultPeerConnectionConstraints() {
  return RTCMediaConstraints({}, {{"DtlsSrtpKeyAgreement", "true"}});
}

RTCMediaConstraints ARDAppClient::defaultOfferConstraints() const {
  if (!useVideo_) return RTCMediaConstraints();
  // Asks for video and declines audio. Answers use the same constraints, and a client without
  // video sends none.
  return RTCMediaConstraints({{"OfferToReceiveAudio", "false"}, {"OfferToReceiveVideo", "true"}}, {});
}

void ARDAppClient::setState(ARDAppClientState s) {
  // Repeating a state is silent, so a second disconnect tells the delegate nothing. The new state
  // is stored before the call, so a delegate that reads state() sees it.
  if (state_ == s) return;
  state_ = s;
  if (delegate_) delegate_->appClientDidChangeState(*this, s);
}

RTCDescriptionHandler ARDAppClient::descriptionHandler() {
  // The handler owns a reference to the observer, because disconnect may reset observer_ before
  // the framework answers. observer_ must be set before a handler is made.
  auto observer = observer_;
  return [observer](std::optional<RTCSessionDescription> sdp, std::optional<RTCError> error) {
    observer->post([sdp, error](ARDAppClient& c) { c.didCreateSessionDescription(sdp, error); });
  };
}

RTCErrorHandler ARDAppClient::setHandler() {
  auto observer = observer_;
  // One handler serves local and remote descriptions alike; didSetSessionDescription works out
  // from the client's state what comes next.
  return [observer](std::optional<RTCError>) { observer->post([](ARDAppClient& c) { c.didSetSessionDescription(); }); };
}

void ARDAppClient::connectToRoomWithIdInitiatorOptions(const std::string&, bool initiator, const nlohmann::json& options) {
  setState(kARDAppClientStateConnecting);
  clientId_ = "1";
  isInitiator_ = initiator;
  isTurnComplete_ = true;
  if (!factory_) factory_ = std::make_shared<RTCPeerConnectionFactory>();
  // The observer comes first: the peer connection takes it as its delegate and the description
  // handlers copy it.
  observer_ = std::make_shared<Observer>(this, loop_, liveness_);
  RTCConfiguration configuration{iceServers_};
  RTCError error;
  peerConnection_ = factory_->peerConnectionWithConfiguration(configuration, defaultPeerConnectionConstraints(),
                                                              observer_, &error);
  if (!peerConnection_) {
    // The back end could not make a peer connection (a missing element): the session
    // description error, naming the reason in the log.
    ZLOGE(kClientTag) << "Failed to create session description. Error: " << error.description;
    // Cleaning up first means that the delegate finds the client disconnected, with no peer
    // connection, when the error arrives.
    disconnect();
    if (delegate_)
      delegate_->appClientDidError(*this, RTCError{kErrorDomain, kErrorCreateSDP, "Failed to create session description."});
    return;
  }
  if (delegate_) {
    // The local stream is added before an offer or answer is created, so that the description can
    // cover it.
    if (auto stream = delegate_->getSource()) peerConnection_->addStream(stream);
  }
  if (isInitiator_) {
    // For an initiator this state means that signalling has begun, not that media flows; the
    // delegate hears of the connection itself through the ICE state.
    setState(kARDAppClientStateConnected);
    peerConnection_->offerForConstraints(defaultOfferConstraints(), descriptionHandler());
    return;
  }
  setState(kARDAppClientStateConnecting);
  auto type = RTCSessionDescription::typeForString(options.is_object() ? options.value("type", "") : "");
  // Options that are no object, or whose sdp is missing or not text, give an empty description
  // text.
  std::string sdp = options.is_object() && options.contains("sdp") && options["sdp"].is_string() ? options["sdp"].get<std::string>() : "";
  if (!type) {
    ZLOGW(kClientTag) << "offer without a known description type; nothing applied";
    return;
  }
  // The codec preference is applied to descriptions in both directions: here, to a received answer
  // and to those created locally.
  auto preferred = ARDSDPUtils::descriptionForDescriptionPreferredVideoCodec(RTCSessionDescription(*type, sdp), kPreferredCodec);
  // The answer is not created here but in didSetSessionDescription, once this offer has been set.
  peerConnection_->setRemoteDescription(preferred, setHandler());
}

void ARDAppClient::didCreateSessionDescription(std::optional<RTCSessionDescription> sdp, std::optional<RTCError> error) {
  if (!peerConnection_) return;  // disconnected meanwhile
  if (error || !sdp) {
    ZLOGE(kClientTag) << "Failed to create session description. Error: " << (error ? error->description : "none");
    disconnect();
    if (delegate_)
      delegate_->appClientDidError(*this, RTCError{kErrorDomain, kErrorCreateSDP, "Failed to create session description."});
    return;
  }
  auto preferred = ARDSDPUtils::descriptionForDescriptionPreferredVideoCodec(*sdp, kPreferredCodec);
  // The same altered description is set locally and sent, so both sides work from one text.
  peerConnection_->setLocalDescription(preferred, setHandler());
  std::string type = RTCSessionDescription::stringForType(preferred.type);
  nlohmann::json payload = {{"type", type}, {"sdp", preferred.sdp}};
  ZLOGI(kClientTag) << "send sdp dic: " << type << ", " << preferred.sdp.size() << " bytes";
  // The description type, such as "offer", also serves as the message name.
  if (delegate_) delegate_->handleServerMessageMessageData(*this, type, payload);
}

void ARDAppClient::didSetSessionDescription() {
  if (!peerConnection_) return;
  // An answering client comes here twice. After the remote offer is set there is no local
  // description, so an answer is requested; after that answer is set there is one, and the
  // exchange stops. An initiator has made its offer already and does nothing.
  if (!isInitiator_ && !peerConnection_->localDescription())
    peerConnection_->answerForConstraints(defaultAnswerConstraints(), descriptionHandler());
}

void ARDAppClient::handleAnswer(const nlohmann::json& payload) {
  if (!peerConnection_) return;
  auto description = RTCSessionDescription::descriptionFromJSONDictionary(payload);
  if (!description) {
    ZLOGW(kClientTag) << "answer that does not read; ignored";
    return;
  }
  peerConnection_->setRemoteDescription(
      ARDSDPUtils::descriptionForDescriptionPreferredVideoCodec(*description, kPreferredCodec), setHandler());
}

void ARDAppClient::handleCandidate(const nlohmann::json& payload) {
  if (!peerConnection_) return;
  // The payload is turned back into text so that the parser for signalling messages can check it.
  // The type test that follows is what makes the static cast to a candidate message valid.
  auto message = ARDSignalingMessage::messageFromJSONString(ARDUtilities::writeJSON(payload, false));
  if (!message || message->type() != kARDSignalingMessageTypeCandidate) return;
  peerConnection_->addIceCandidate(static_cast<ARDICECandidateMessage&>(*message).candidate());
}

void ARDAppClient::onRemoteStream(const std::shared_ptr<RTCMediaStream>& stream) {
  ZLOGI(kClientTag) << "Received " << stream->videoTracks.size() << " video tracks and " << stream->audioTrackCount
              << " audio tracks";
  // Just the first video track is handed on, and a stream without video is logged but not
  // reported.
  if (!stream->videoTracks.empty() && delegate_) delegate_->appClientDidReceiveRemoteVideoTrack(*this, stream->videoTracks[0]);
}

// Unlike the candidate and description steps, this does not test peerConnection_, so a change
// queued before disconnect still reaches the delegate while the client lives.
void ARDAppClient::onIceState(RTCIceConnectionState s) {
  ZLOGI(kClientTag) << "ICE state changed: " << static_cast<int>(s) << " id " << idxString_;
  if (delegate_) delegate_->appClientDidChangeConnectionState(*this, s);
}

void ARDAppClient::onCandidate(const RTCIceCandidate& c) {
  if (!peerConnection_) return;
  // The line index travels as text, so 0 becomes "0", and a missing media id becomes an empty
  // string.
  nlohmann::json payload = {{"type", "candidate"},
                            {"label", std::to_string(c.sdpMLineIndex)},
                            {"id", c.sdpMid.value_or("")},
                            {"candidate", c.sdp}};
  ZLOGI(kClientTag) << "send candidate : candidate, " << c.sdp.size() << " bytes";
  if (delegate_) delegate_->handleServerMessageMessageData(*this, "candidate", payload);
}

// Closes the connection before letting go of it and of the observer, and reports the state last,
// so the delegate sees a cleared client, with idxString_ already empty. The factory and the ICE
// servers are kept for another connect. A second call finds nothing to close.
void ARDAppClient::disconnect() {
  idxString_.clear();
  clientId_.clear();
  roomId_.clear();
  isInitiator_ = false;
  hasReceivedSdp_ = false;
  messageQueue_.clear();
  if (peerConnection_) peerConnection_->close();
  peerConnection_.reset();
  observer_.reset();
  setState(kARDAppClientStateDisconnected);
}
