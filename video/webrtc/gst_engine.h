// The "gst" WebRTC back end: GStreamer's webrtcbin. A local video track is a camera stand-in
// (the media engine's stamped pattern, 640 × 480 or 1280 × 720 in HD, the back camera's stamp
// bit), shown on its own until a peer connection sends it, then fed through appsrc into the
// encoder of the codec the answer chose (VP9 or VP8, offered in the order of the setting
// "webrtc.video.codecs"; an answer follows the offer's order) on a sendrecv transceiver; a peer
// connection without one asks for video on a recvonly transceiver. Received video is decoded to I420 and handed to the remote track's renderers.
// STUN and TURN servers come from the configuration (TURN as
// turn://user:pass@host:port[?transport=tcp]); ICE gathers on the addresses of the setting
// "webrtc.ice.addresses" when it names any.
#pragma once

#include "video/webrtc/rtc_peer_connection.h"

class GstRTCEngine : public RTCEngine {
 public:
  GstRTCEngine();
  // None, with the -3 error naming the element, when a GStreamer element is missing.
  std::shared_ptr<RTCPeerConnection> makePeerConnection(const RTCConfiguration& configuration,
                                                        const RTCMediaConstraints& constraints,
                                                        std::weak_ptr<RTCPeerConnectionDelegate> delegate,
                                                        RTCError* error) override;
  // A camera track's pictures while no peer connection sends its source: the camera stand-in (or
  // the capture window) at 30 pictures a second, the size of the source's HD mode when the track
  // is made.
  std::shared_ptr<void> startLocalPictures(RTCVideoTrack& track) override;
  // Gives a webrtcbin made elsewhere (a bench's bare peer) the back end's ICE agent settings: no
  // UPnP, the addresses of "webrtc.ice.addresses".
  static void configureIceAgentOf(void* webrtcbin);
  // The first element of the back end that GStreamer does not have ("" when all are there).
  static std::string missingElement();
};
