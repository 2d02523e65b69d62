// Where the ICE transport meets the RTP stack and the call: the three callbacks that
// CreateICETransport installs, and the operations the RTP send path calls on a transport.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kwvoip/ice/ice_transport.h"

struct rtp_session;

// The receivers of a call's ICE events, installed once by the layer that owns the call record
// (the call engine, or a test's call). Without them a transport's events reach nobody.
//   rx:         hands the packet to the RTP stack's rtpsess_ice_rx (component 1 audio, 2 video;
//               user = the call)
//   status:     stores the code in the call's ICE status
//   local_desc: keeps a copy (CloneICEDesc) of the local description in the call
struct ice_call_hooks {
  ICERxDataCallback rx;
  ICEStatusCallback status;
  ICELocalDescCallback local_desc;
};
void ice_set_call_hooks(const ice_call_hooks* hooks);  // NULL removes them

extern "C" {
// The callbacks CreateICETransport installs; each forwards to the hooks, nothing without a call.
void ice_call_rx(unsigned* comp_id, void* data, size_t* size, uint16_t* known_source, void* call);
void rtpsess_ice_status(int code, void* call);
void rtpsess_ice_local_desc(ICEDesc* desc, void* call);

// The receive callback a call engine installs as its hooks' rx: hands the packet to the RTP
// stack (rtpsess_ice_rx) with the known-source flag as its from-peer flag; |call| is the
// tovoCall. Runs on the transport's poll thread.
void ice_rtp_deliver(unsigned* comp_id, void* data, size_t* size, uint16_t* known_source, void* call);

// Copies the transport's remote ports (GetICERemotePorts) into the session's remote port pair:
// audio (video 0) the second and the first remote candidate's port, video the fourth and third.
void rtpsess_fetch_ice_remote_ports(ICETransport* ice, rtp_session* s, int video);
// At a stream's start: the remote ports as above, and this side's host and server-reflexive
// ports of the stream's component (GetICELocalPorts; 0 when the transport has no local
// description yet).
void rtpsess_take_ice_ports(ICETransport* ice, rtp_session* s, int video);

// The operations the RTP send path uses (the RTP stack's ICE operations table): the state,
// sending on component 1 (audio) or 2 (video): the bytes handed to the transport, 0 when it
// is not negotiated (nothing sent), negative when refused; and the probe.
int ice_rtp_get_state(ICETransport* ice);
int ice_rtp_send_data(ICETransport* ice, int component, const uint8_t* data, int len);
int ice_rtp_send_probe(ICETransport* ice, const char* data, int len);
}
