// The test call harness over real ICE transports.
#include "kwvoip/ice/testing/ice_call.h"

#include <condition_variable>
#include <mutex>

#include "kwvoip/ice/ice_rtp_glue.h"

namespace icetest {

// Connects a call's ICE transport to the harness: packets from the transport go on to the RTP
// stack, while status codes and the local description are stored in the call under one mutex
// shared by all calls. AttachIce has to come first, since it installs the hooks and creates the
// transport; StartIce then takes the peer's SDP, and ReleaseIce undoes both.
std::atomic<int> g_rx_after_release{0};

namespace {

using rtptest::FakeCall;

std::mutex& statusMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& statusCv() {
  static std::condition_variable c;
  return c;
}

void onRx(unsigned* comp, void* data, size_t* size, uint16_t* known, void* user) {
  auto* call = static_cast<FakeCall*>(user);
  if (call->sessionsReleased.load()) g_rx_after_release.fetch_add(1);
  ice_rtp_deliver(comp, data, size, known, call->handle());
}

// Runs on a transport thread or inside creation; notify_all is needed because waiters for
// different calls share the one condition variable.
void onStatus(int code, void* user) {
  {
    std::lock_guard<std::mutex> lock(statusMutex());
    static_cast<FakeCall*>(user)->last_ice_status = code;
  }
  statusCv().notify_all();
}

void onLocalDesc(ICEDesc* desc, void* user) {
  auto* call = static_cast<FakeCall*>(user);
  ICEDesc* copy = nullptr;
  // The transport keeps ownership of its description, so the call gets a clone and frees it on
  // replacement or release.
  CloneICEDesc(desc, &copy);
  std::lock_guard<std::mutex> lock(statusMutex());
  delete static_cast<ICEDesc*>(call->local_ice_desc);
  call->local_ice_desc = copy;
}

ICEDesc* localDesc(FakeCall& call) {
  std::lock_guard<std::mutex> lock(statusMutex());
  return static_cast<ICEDesc*>(call.local_ice_desc);
}

}  // namespace

void InstallFakeCallIceHooks() {
  static const ice_call_hooks hooks = {&onRx, &onStatus, &onLocalDesc};
  ice_set_call_hooks(&hooks);
}

bool AttachIce(FakeCall& call, const CallIceOptions& o) {
  InstallFakeCallIceHooks();
  ICEConfig* cfg = NewICEConfig(o.stun_server.c_str(), 2, o.incoming ? 1 : 0);
  cfg->local_addr = o.local_addr;
  // Callbacks that fire during creation get the call through the user pointer, as call.ice is not
  // assigned until this returns.
  call.ice = CreateICETransport(cfg, &call, o.comp1_port, o.other_port);
  call.ice_in_use = 1;
  call.releaseIce = &ReleaseIce;
  for (rtp_session* s : {call.audio, call.video})
    if (s != nullptr) s->ice.store(call.ice);
  return localDesc(call) != nullptr;
}

void ReleaseIce(FakeCall& call) {
  // Sessions lose their pointer before the transport is destroyed, so none can pick up a dangling
  // one for sending.
  for (rtp_session* s : {call.audio, call.video})
    if (s != nullptr) s->ice.store(nullptr);
  ICETransport* t = call.ice;
  call.ice = nullptr;
  DestroyICETransport(t);  // joins the poll and send threads: no callback after this
  std::lock_guard<std::mutex> lock(statusMutex());
  delete static_cast<ICEDesc*>(call.local_ice_desc);
  delete static_cast<ICEDesc*>(call.remote_ice_desc);
  call.local_ice_desc = call.remote_ice_desc = nullptr;
}

std::string SdpWithIceLines(const ICEDesc* desc) {
  if (desc == nullptr) return "";
  char lines[4098];
  const int n = ICEDescToSdp(const_cast<ICEDesc*>(desc), lines, sizeof(lines));
  if (n <= 0) return "";
  std::string addr = "0.0.0.0";
  uint16_t port1 = 9, port2 = 9;
  for (const ICECandidate& c : desc->candidates) {
    if (c.type != ICE_CAND_HOST) continue;
    if (c.component == 1) {
      addr = c.address;
      port1 = c.port;
    } else {
      port2 = c.port;
    }
  }
  return "v=0\r\no=- 1 1 IN IP4 " + addr + "\r\ns=-\r\nc=IN IP4 " + addr + "\r\nt=0 0\r\n" +
         "m=audio " + std::to_string(port1) + " RTP/AVP 0\r\n" + "m=video " + std::to_string(port2) +
         " RTP/AVP 102\r\n" + std::string(lines, static_cast<size_t>(n));
}

std::string CallSdp(FakeCall& call) { return SdpWithIceLines(localDesc(call)); }

int StartIce(FakeCall& call, const std::string& remote_sdp, bool callee) {
  ICEDesc* remote = nullptr;
  if (!ParseSdp(remote_sdp.c_str(), &remote)) return -100;
  {
    std::lock_guard<std::mutex> lock(statusMutex());
    delete static_cast<ICEDesc*>(call.remote_ice_desc);
    // The call owns the parsed description from here on; a failed parse returned earlier and left
    // the previous one in place.
    call.remote_ice_desc = remote;
  }
  SetRemInfo(call.ice, remote);
  SetICECallee(call.ice, callee ? 1 : 0);
  return StartICE(call.ice, remote);
}

bool WaitIceStatus(FakeCall& call, int code, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(statusMutex());
  // Compares only the latest status: if 4 has already replaced 1, a wait for 1 runs into the
  // timeout.
  return statusCv().wait_for(lock, timeout, [&] { return call.last_ice_status == code; });
}

int LastIceStatus(FakeCall& call) {
  std::lock_guard<std::mutex> lock(statusMutex());
  return call.last_ice_status;
}

}  // namespace icetest
