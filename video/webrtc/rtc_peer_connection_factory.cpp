// The peer connection factory and the choice of back end.
#include "platform/config.h"
#include "platform/log.h"
#include "video/webrtc/fake_engine.h"
#include "video/webrtc/gst_engine.h"
#include "video/webrtc/rtc_peer_connection.h"

namespace {

// A back end this build does not carry: every peer connection fails with the -3 error naming it.
class MissingEngine : public RTCEngine {
 public:
  explicit MissingEngine(std::string name) : name_(std::move(name)) {}
  std::shared_ptr<RTCPeerConnection> makePeerConnection(const RTCConfiguration&, const RTCMediaConstraints&,
                                                        std::weak_ptr<RTCPeerConnectionDelegate>, RTCError* error) override {
    if (error) *error = RTCError{"RTCPeerConnectionFactory", -3, "WebRTC back end \"" + name_ + "\" is not available"};
    return nullptr;
  }

 private:
  std::string name_;
};

std::shared_ptr<RTCEngine> engineOfSetting() {
  const std::string& name = platform::Config::current()->webrtcEngine();
  if (name == "fake") return std::make_shared<FakeRTCEngine>();
  if (name == "gst") return std::make_shared<GstRTCEngine>();
  return std::make_shared<MissingEngine>(name);
}

}  // namespace

RTCPeerConnectionFactory::RTCPeerConnectionFactory() : engine_(engineOfSetting()) {}

std::shared_ptr<RTCPeerConnection> RTCPeerConnectionFactory::peerConnectionWithConfiguration(
    const RTCConfiguration& configuration, const RTCMediaConstraints& constraints,
    std::weak_ptr<RTCPeerConnectionDelegate> delegate, RTCError* error) {
  RTCError e;
  auto pc = engine_->makePeerConnection(configuration, constraints, std::move(delegate), &e);
  if (!pc) {
    ZLOGE("webrtc") << "no peer connection: " << e.description;
    if (error) *error = e;
  }
  return pc;
}

std::shared_ptr<RTCMediaStream> RTCPeerConnectionFactory::mediaStreamWithStreamId(const std::string& streamId) {
  return std::make_shared<RTCMediaStream>(streamId);
}

std::shared_ptr<RTCAVFoundationVideoSource> RTCPeerConnectionFactory::avFoundationVideoSourceWithConstraints(
    const RTCMediaConstraints& c) {
  return std::make_shared<RTCAVFoundationVideoSource>(c);
}

std::shared_ptr<RTCVideoTrack> RTCPeerConnectionFactory::videoTrackWithSourceTrackId(
    std::shared_ptr<RTCAVFoundationVideoSource> source, const std::string& trackId) {
  auto track = std::make_shared<RTCVideoTrack>(trackId, std::move(source));
  if (track->source()) track->keepLocalPictures(engine_->startLocalPictures(*track));
  return track;
}
