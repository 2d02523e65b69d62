// The call and RTP hooks of the ICE transport.
#include "kwvoip/ice/ice_rtp_glue.h"

#include <atomic>
#include <climits>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/rtp/rtp_session.h"

namespace {
// Links the ICE transport with the call layer and the RTP session code. The transport's callbacks
// look up the current hook at each event, so hooks can be set or cleared while transports exist;
// an event without a hook or a call is dropped. ice_rtp_deliver passes received packets on to RTP,
// and the ice_rtp functions carry state queries and sends back to the transport.
std::atomic<ICERxDataCallback> g_rx{nullptr};
std::atomic<ICEStatusCallback> g_status{nullptr};
std::atomic<ICELocalDescCallback> g_local_desc{nullptr};
}  // namespace

// Null hooks clear all three pointers; each one is swapped on its own.
void ice_set_call_hooks(const ice_call_hooks* hooks) {
  g_rx.store(hooks != nullptr ? hooks->rx : nullptr);
  g_status.store(hooks != nullptr ? hooks->status : nullptr);
  g_local_desc.store(hooks != nullptr ? hooks->local_desc : nullptr);
}

extern "C" {

void ice_call_rx(unsigned* comp_id, void* data, size_t* size, uint16_t* known_source, void* call) {
  if (call == nullptr || size == nullptr || *size == 0) return;
  // The hook is loaded once, so the pointer tested is the one called even if it is cleared in
  // between.
  if (ICERxDataCallback rx = g_rx.load()) rx(comp_id, data, size, known_source, call);
}

void rtpsess_ice_status(int code, void* call) {
  if (call == nullptr) return;
  if (ICEStatusCallback status = g_status.load()) status(code, call);
}

void rtpsess_ice_local_desc(ICEDesc* desc, void* call) {
  if (call == nullptr) return;
  if (ICELocalDescCallback local_desc = g_local_desc.load()) local_desc(desc, call);
}

void ice_rtp_deliver(unsigned* comp_id, void* data, size_t* size, uint16_t* known_source, void* call) {
  // RTP takes the length as int, so a size above INT_MAX is dropped before the cast could change
  // it.
  if (comp_id == nullptr || data == nullptr || size == nullptr || *size == 0 || *size > INT_MAX) return;
  // Only a value of exactly 1 marks the packet as coming from the peer; null or any other value
  // gives 0.
  const int from_peer = known_source != nullptr && *known_source == 1 ? 1 : 0;
  rtpsess_ice_rx(static_cast<int>(*comp_id), static_cast<const uint8_t*>(data), static_cast<int>(*size),
                 from_peer, static_cast<tovoCall*>(call));
}

void rtpsess_fetch_ice_remote_ports(ICETransport* ice, rtp_session* s, int video) {
  if (ice == nullptr || s == nullptr) return;
  // Zeros are preset, so ports the transport does not fill in are stored as 0.
  uint16_t first = 0, second = 0;
  GetICERemotePorts(ice, video, &first, &second);
  s->ice_remote_ports[0].store(first);
  s->ice_remote_ports[1].store(second);
}

void rtpsess_take_ice_ports(ICETransport* ice, rtp_session* s, int video) {
  if (ice == nullptr || s == nullptr) return;
  rtpsess_fetch_ice_remote_ports(ice, s, video);
  uint16_t host = 0, srflx = 0;  // left alone by a transport without a local description
  GetICELocalPorts(ice, &host, &srflx, video);
  rtpsess_set_ice_local_ports(s, host, srflx);
}

int ice_rtp_get_state(ICETransport* ice) { return GetICEState(ice); }

int ice_rtp_send_data(ICETransport* ice, int component, const uint8_t* data, int len) {
  if (ice == nullptr) return -1;
  // SendICEData also answers 0 outside state 4, so the state is checked first to keep that apart
  // from a completed send.
  if (GetICEState(ice) != 4) return 0;
  const int r = SendICEData(ice, component, data, len);
  // A result of 0 becomes the packet length, as a send function would report: 200 bytes give 200.
  // Other results pass unchanged.
  return r == 0 ? len : r;
}

int ice_rtp_send_probe(ICETransport* ice, const char* data, int len) {
  return SendICEProbe(ice, data, len);
}
}
