// The call engine's side of the ICE glue for the test call harness: the hooks that route a
// transport's events into a rtptest::FakeCall and its RTP sessions, a transport per call made
// as the engine makes it, the SDP offer/answer with our ICE lines, and the teardown order
// (transport destroyed before the sessions it delivers into are freed).
//
// Usage (one process-wide set of hooks; one CallHarness at a time):
//   rtptest::CallHarness h;
//   FakeCall& a = h.newCall();  FakeCall& b = h.newCall();
//   icetest::AttachIce(a, CallIceOptions::caller());  ...(b, CallIceOptions::callee());
//   ... h.makeStreamSession(a, ...) (after AttachIce: the session takes the call's transport)
//   icetest::StartIce(b, icetest::CallSdp(a), true);  icetest::StartIce(a, icetest::CallSdp(b), false);
//   icetest::WaitIceStatus(a, 4, 10s);
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/rtp/testing/call_harness.h"

namespace icetest {

// Installs the hooks: rx → the RTP stack (ice_rtp_deliver), status → call.last_ice_status,
// local description → a clone in call.local_ice_desc.
void InstallFakeCallIceHooks();

struct CallIceOptions {
  std::string local_addr = "127.0.0.1";
  std::string stun_server;
  bool incoming = false;
  int comp1_port = 0;
  int other_port = 0;
  // The offering side (controlling) and the answering side (controlled), on loopback.
  static CallIceOptions caller() { return CallIceOptions{}; }
  static CallIceOptions callee() {
    CallIceOptions o;
    o.incoming = true;
    return o;
  }
};

// Creates the call's transport as the engine does (NewICEConfig with 2 components and the
// incoming flag, CreateICETransport with the call and the two ports), marks the call as using
// ICE and sets its releaseIce. True when gathering handed over a local description.
bool AttachIce(rtptest::FakeCall& call, const CallIceOptions& options);

// Destroys the call's transport: clears the sessions' references, DestroyICETransport (its
// threads joined), frees the descriptions. What the harness runs before freeing sessions.
void ReleaseIce(rtptest::FakeCall& call);

// A whole SDP body: session, audio and video lines on the host candidates, then the ICE lines
// of |desc|. Empty without a description.
std::string SdpWithIceLines(const ICEDesc* desc);
std::string CallSdp(rtptest::FakeCall& call);

// Reads the peer's SDP (ParseSdp, SetRemInfo), sets the callee flag and starts the checks: the
// StartICE result, or -100 when the SDP has no readable ICE lines.
int StartIce(rtptest::FakeCall& call, const std::string& remote_sdp, bool callee);

// Waits until the call's last ICE status is |code|.
bool WaitIceStatus(rtptest::FakeCall& call, int code, std::chrono::milliseconds timeout);
int LastIceStatus(rtptest::FakeCall& call);

// Packets the hooks received for a call whose sessions were already being freed: must stay 0.
extern std::atomic<int> g_rx_after_release;

}  // namespace icetest
