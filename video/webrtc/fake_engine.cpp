// The "fake" WebRTC back end.
// GCC 12 at -O3 reports a false -Wrestrict inside std::string's inlined copies (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "video/webrtc/fake_engine.h"

namespace {

// Payload numbers of the template codecs: each codec has its own and an rtx one after it.
int payloadOf(const std::string& codec) {
  // The rtx number is this one plus 1, so H264 takes 102 and 103. Any name not listed gets 110, so
  // two such codecs in one template would share their numbers.
  if (codec == "VP8") return 96;
  if (codec == "VP9") return 98;
  if (codec == "H264") return 102;
  return 110;
}

}  // namespace

FakeRTCEngine::FakeRTCEngine(FakeRTCScript s) : script(std::move(s)) {}

std::shared_ptr<RTCPeerConnection> FakeRTCEngine::makePeerConnection(const RTCConfiguration& configuration,
                                                                     const RTCMediaConstraints& constraints,
                                                                     std::weak_ptr<RTCPeerConnectionDelegate> delegate,
                                                                     RTCError* error) {
  // A scripted failure returns null and leaves connections() as it was; error may be null.
  if (failCreate) {
    if (error) *error = *failCreate;
    return nullptr;
  }
  // shared_from_this needs the engine to be owned by a shared_ptr already; the connection holds
  // that pointer and so keeps the engine and its thread alive.
  auto pc = std::make_shared<FakeRTCPeerConnection>(shared_from_this(), configuration, constraints, std::move(delegate));
  std::lock_guard<std::mutex> g(mu_);
  connections_.push_back(pc);
  return pc;
}

std::vector<std::shared_ptr<FakeRTCPeerConnection>> FakeRTCEngine::connections() {
  std::lock_guard<std::mutex> g(mu_);
  return connections_;
}

void FakeRTCEngine::flush() {
  // The queue is serial, so the empty task runs after all that was queued before it. Work that a
  // callback queues after that point is not waited for.
  thread_.sync([] {});
}

std::string FakeRTCEngine::templateSdp(const std::vector<std::string>& codecs, bool offer, bool sendVideo) {
  std::string sdp = "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  if (codecs.empty()) {
    return sdp + "a=msid-semantic: WMS\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n";
  }
  sdp += "a=group:BUNDLE 0\r\na=msid-semantic: WMS\r\nm=video 9 UDP/TLS/RTP/SAVPF";
  // Both numbers go on the m= line: VP8 and VP9 give 96 97 98 99, and the loop below ties 97 to 96
  // through apt.
  for (const auto& c : codecs) sdp += " " + std::to_string(payloadOf(c)) + " " + std::to_string(payloadOf(c) + 1);
  sdp += "\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:fake\r\na=ice-pwd:fakefakefakefakefakefake\r\n";
  sdp += std::string("a=setup:") + (offer ? "actpass" : "active") + "\r\na=mid:0\r\n";
  sdp += sendVideo ? "a=sendrecv\r\n" : "a=recvonly\r\n";
  sdp += "a=rtcp-mux\r\n";
  for (const auto& c : codecs) {
    int pt = payloadOf(c);
    sdp += "a=rtpmap:" + std::to_string(pt) + " " + c + "/90000\r\n";
    sdp += "a=rtpmap:" + std::to_string(pt + 1) + " rtx/90000\r\na=fmtp:" + std::to_string(pt + 1) +
           " apt=" + std::to_string(pt) + "\r\n";
  }
  return sdp;
}

FakeRTCPeerConnection::FakeRTCPeerConnection(std::shared_ptr<FakeRTCEngine> engine, RTCConfiguration configuration,
                                             RTCMediaConstraints constraints,
                                             std::weak_ptr<RTCPeerConnectionDelegate> delegate)
    : engine_(std::move(engine)), delegate_(std::move(delegate)) {
  record_.configuration = std::move(configuration);
  record_.constraints = std::move(constraints);
}

template <typename Fn>
void FakeRTCPeerConnection::later(Fn fn) {
  engine_->thread_.async(std::move(fn));
}

void FakeRTCPeerConnection::addStream(std::shared_ptr<RTCMediaStream> stream) {
  std::lock_guard<std::mutex> g(mu_);
  record_.streams.push_back(std::move(stream));
}

// Common path of offers and answers. The constraints are recorded before the failure check, so a
// request scripted to fail is recorded too. The handler is not run inside the call but queued to
// the engine's thread.
void FakeRTCPeerConnection::create(bool offer, const RTCMediaConstraints& constraints, RTCDescriptionHandler handler) {
  bool sendVideo;
  {
    std::lock_guard<std::mutex> g(mu_);
    (offer ? record_.offerConstraints : record_.answerConstraints).push_back(constraints);
    sendVideo = false;
    // One video track in any stream added so far makes the template sendrecv; streams added later
    // do not alter this description.
    for (const auto& s : record_.streams) sendVideo = sendVideo || !s->videoTracks.empty();
  }
  const FakeRTCScript& s = engine_->script;
  if (offer ? s.failOffer : s.failAnswer) {
    later([handler] { handler(std::nullopt, RTCError{"FakeRTC", -1, "scripted failure"}); });
    return;
  }
  std::string sdp = s.sdp ? *s.sdp : FakeRTCEngine::templateSdp(s.videoCodecs, offer, sendVideo);
  RTCSessionDescription d(offer ? RTCSdpType::Offer : RTCSdpType::Answer, sdp);
  later([handler, d] { handler(d, std::nullopt); });
}

void FakeRTCPeerConnection::offerForConstraints(const RTCMediaConstraints& c, RTCDescriptionHandler h) { create(true, c, std::move(h)); }

void FakeRTCPeerConnection::answerForConstraints(const RTCMediaConstraints& c, RTCDescriptionHandler h) { create(false, c, std::move(h)); }

void FakeRTCPeerConnection::setLocalDescription(const RTCSessionDescription& d, RTCErrorHandler handler) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Stored before the task is queued, so localDescription() gives it as soon as this call
    // returns, without waiting for the handler.
    local_ = d;
  }
  auto self = shared_from_this();
  // The captured self keeps the connection alive until the task has run. The handler comes first,
  // then gathering, candidates, completion and, if the remote description is there, the ICE
  // states.
  later([self, handler] {
    handler(std::nullopt);
    auto delegate = self->delegate_.lock();
    if (!delegate) return;
    delegate->peerConnectionDidChangeIceGatheringState(*self, RTCIceGatheringState::Gathering);
    for (const auto& c : self->engine_->script.candidates) delegate->peerConnectionDidGenerateIceCandidate(*self, c);
    delegate->peerConnectionDidChangeIceGatheringState(*self, RTCIceGatheringState::Complete);
    self->afterDescriptions();
  });
}

void FakeRTCPeerConnection::setRemoteDescription(const RTCSessionDescription& d, RTCErrorHandler handler) {
  {
    std::lock_guard<std::mutex> g(mu_);
    remote_ = d;
    record_.remoteDescriptions.push_back(d);
  }
  auto self = shared_from_this();
  later([self, handler] {
    handler(std::nullopt);
    auto delegate = self->delegate_.lock();
    int tracks = self->engine_->script.remoteVideoTracks;
    // 0 tracks still adds a stream, an empty one; only a negative count adds none.
    if (delegate && tracks >= 0) {
      auto stream = std::make_shared<RTCMediaStream>("remote");
      for (int i = 0; i < tracks; ++i) stream->addVideoTrack(std::make_shared<RTCVideoTrack>("remote-video-" + std::to_string(i), nullptr));
      delegate->peerConnectionDidAddStream(*self, stream);
    }
    self->afterDescriptions();
  });
}

// Runs on the engine's thread.
void FakeRTCPeerConnection::afterDescriptions() {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Both setters lead here, and either task may find both descriptions stored. reported_ lets
    // the first such task through and stops later ones, so the ICE states come once per
    // connection, and not at all if it was closed before.
    if (reported_ || !local_ || !remote_ || record_.closed) return;
    reported_ = true;
  }
  // mu_ is released by now, so the delegate may call record() or close() from its callback without
  // locking the mutex twice.
  auto delegate = delegate_.lock();
  if (!delegate) return;
  for (auto state : engine_->script.iceStates) delegate->peerConnectionDidChangeIceConnectionState(*this, state);
}

void FakeRTCPeerConnection::addIceCandidate(const RTCIceCandidate& candidate) {
  std::lock_guard<std::mutex> g(mu_);
  record_.remoteCandidates.push_back(candidate);
}

void FakeRTCPeerConnection::close() {
  std::lock_guard<std::mutex> g(mu_);
  // Only marks the record: tasks already queued still run, and afterDescriptions reads the flag to
  // hold back the ICE states.
  record_.closed = true;
}

std::optional<RTCSessionDescription> FakeRTCPeerConnection::localDescription() const {
  std::lock_guard<std::mutex> g(mu_);
  return local_;
}

std::optional<RTCSessionDescription> FakeRTCPeerConnection::remoteDescription() const {
  std::lock_guard<std::mutex> g(mu_);
  return remote_;
}

FakeRTCPeerConnection::Record FakeRTCPeerConnection::record() const {
  // The copy is a snapshot, but its streams are shared pointers to the same stream objects.
  std::lock_guard<std::mutex> g(mu_);
  return record_;
}
