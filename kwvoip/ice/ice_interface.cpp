// The ICE transport's C interface over ICETransportImplement and ICEDesc.
#include "kwvoip/ice/ice_interface.h"

#include <arpa/inet.h>

#include <cstring>

#include "kwvoip/ice/ice_rtp_glue.h"
#include "kwvoip/ice/pj_helper.h"
#include "kwvoip/rtp/rtp_hooks.h"

namespace {

// Offers the transport and description objects as C functions that mostly check for null and
// forward. InitICELibrary also gives the RTP send path its function table, and ShutdownICELibrary
// withdraws it. A transport goes from NewICEConfig through CreateICETransport and StartICE, which
// takes the remote description, to DestroyICETransport. Packets, status codes and the local
// description travel the other way, through the callbacks installed at creation.
constexpr const char* kSender = "ICEInterface";

void IgnoreLog(int, const char*, int) {}

// The cast is unchecked; it holds because CreateICETransportUntil builds each transport as an
// ICETransportImplement.
ICETransportImplement* Impl(ICETransport* t) { return static_cast<ICETransportImplement*>(t); }

}  // namespace

extern "C" {

void InitICELibrary(void*) {
  pjhelper_set_log_callback(&IgnoreLog);
  pjhelper_init(3);
  // From here on the RTP send path reaches the call's transport through these.
  static const rtp_ice_ops ops = {ice_rtp_get_state, ice_rtp_send_data, ice_rtp_send_probe};
  // The table is static so that the pointer handed over stays valid after this function returns.
  rtp_set_ice_ops(&ops);
}

int ShutdownICELibrary(void) {
  // The table is withdrawn before the helper stops, so the send path is not left pointing at a
  // library that is shutting down.
  rtp_set_ice_ops(nullptr);
  pjhelper_shutdown();
  return 0;
}

ICEConfig* NewICEConfig(const char* stun_server, int comp_cnt, int incoming) {
  auto* cfg = new ICEConfig();
  cfg->stun_server = stun_server != nullptr ? stun_server : "";
  cfg->comp_cnt = comp_cnt;
  cfg->max_host_cands = 1;
  // Any non-zero incoming gives role 1, an outgoing call role 2.
  cfg->role = incoming ? 1 : 2;
  return cfg;
}

ICETransport* CreateICETransport(ICEConfig* config, void* user, int comp1_port, int other_port) {
  return CreateICETransportUntil(config, user, comp1_port, other_port, nullptr);
}

ICETransport* CreateICETransportUntil(ICEConfig* config, void* user, int comp1_port, int other_port,
                                      const int* stop) {
  if (config == nullptr) return nullptr;
  ICETransportImplement* t = NewICETransportImplement(user);
  // Callbacks and ports are set before Initialize, so events raised while gathering already find
  // them.
  t->SetRxDataCallback(&ice_call_rx);
  t->SetStatusCallback(&rtpsess_ice_status);
  t->SetLocalDescCallback(&rtpsess_ice_local_desc);
  t->SetBindPorts(comp1_port, other_port);
  t->Initialize(*config);
  // A null stop means the wait cannot be cut short. The flag is read atomically because another
  // thread may set it meanwhile.
  auto stopped = [stop] { return stop != nullptr && __atomic_load_n(stop, __ATOMIC_ACQUIRE) != 0; };
  // The wait adds up to about 2,500 ms. Running out of turns or being stopped is no failure: the
  // transport is still returned, perhaps without a ready local description.
  for (int turn = 0; turn < 50 && !t->IsLocalDescReady() && !stopped(); ++turn) t->HandleEvents(50);
  delete config;
  return t;
}

void DestroyICETransport(ICETransport* t) {
  if (t == nullptr) return;
  Impl(t)->Uninitialize();
  delete Impl(t);
}

int GetICEState(ICETransport* t) { return t == nullptr ? 0 : t->GetState(); }

int SendICEData(ICETransport* t, int comp_id, const void* data, int len) {
  if (t == nullptr) return -1;
  // The state is tested before the length, so outside state 4 even a negative length gives 0.
  if (t->GetState() != 4) return 0;
  // A negative length cast to size_t would turn into a huge size.
  if (len < 0) return -1;
  return t->SendData(comp_id, data, static_cast<size_t>(len));
}

int SendICEProbe(ICETransport*, const void*, int) { return 0; }

// Negotiation needs a remote description with exactly two components; one with a single component
// is refused with -1. The remote side is stored first because StartNegotiation receives no
// description itself.
int StartICE(ICETransport* t, ICEDesc* remote) {
  if (t == nullptr || remote == nullptr) return -1;
  if (remote->comp_cnt != 2) {
    PJHelper::Log(1, kSender, "StartICE, Some Error Definitely happened\n");
    return -1;
  }
  t->SetRemoteInfo(*remote);
  return t->StartNegotiation();
}

int SetICECallee(ICETransport* t, int flag) {
  if (t == nullptr) return 0;
  Impl(t)->SetCallee(flag != 0);
  return 1;
}

int IsICECallee(ICETransport* t) { return t == nullptr ? 0 : (Impl(t)->IsCallee() ? 1 : 0); }

int SetICEPeerAddr(ICETransport* t, const char* ipv4, int port, int tag) {
  if (t == nullptr) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Null or unreadable text becomes the zero address; the port and tag are still passed on and the
  // result is still 1.
  if (ipv4 == nullptr || inet_pton(AF_INET, ipv4, &a.sin_addr) != 1) a.sin_addr.s_addr = 0;
  a.sin_port = htons(static_cast<uint16_t>(port));
  Impl(t)->SetPeerAddr(a, static_cast<uint32_t>(tag));
  return 1;
}

int SetRemInfo(ICETransport* t, ICEDesc* remote) {
  if (t != nullptr && remote != nullptr) {
    // Only the first default address is taken over; credentials and candidates reach the transport
    // through StartICE.
    Impl(t)->RemoteInfo().def_addr[0] = remote->remote_info.def_addr[0];
    PJHelper::Log(1, kSender, "SetRemInfo in.........");
  }
  return 1;
}

ICETransport* FinishRemInfo(ICETransport* t) { return t; }

void SetICELocalDesc(ICETransport* t, ICEDesc* desc) {
  if (t == nullptr || desc == nullptr) return;
  Impl(t)->LocalDesc().Assign(*desc);
}

void GetICELocalPorts(ICETransport* t, uint16_t* host_port, uint16_t* srflx_port, int video) {
  if (t == nullptr) return;
  ICEDesc& d = Impl(t)->LocalDesc();
  // Without one or two components the outputs are not written, so callers should preset them.
  if (d.comp_cnt != 1 && d.comp_cnt != 2) return;
  d.GetLocalPorts(video != 0, host_port, srflx_port);
}

void GetICERemotePorts(ICETransport* t, int video, uint16_t* port1, uint16_t* port2) {
  if (t == nullptr) return;
  Impl(t)->GetRemotePorts(video != 0, port1, port2);
}

void HoldICEReceive(ICETransport* t) {
  if (t != nullptr) Impl(t)->HoldReceive();
}

void ReleaseICEReceive(ICETransport* t) {
  if (t != nullptr) Impl(t)->ReleaseReceive();
}

// *out is written only on success, and the caller then owns the description.
bool ParseSdp(const char* sdp, ICEDesc** out) {
  if (sdp == nullptr || out == nullptr) return false;
  auto* desc = new ICEDesc();
  if (!desc->FromSdp(sdp)) {
    delete desc;
    return false;
  }
  *out = desc;
  PJHelper::Log(1, kSender, "ParseSdp in.........new ice");
  return true;
}

int CloneICEDesc(ICEDesc* desc, ICEDesc** out) {
  if (desc == nullptr || out == nullptr) return 0;
  auto* copy = new ICEDesc();
  copy->Assign(*desc);
  // Assign leaves remote_info out, so a full clone has to copy it separately.
  copy->remote_info = desc->remote_info;
  *out = copy;
  return 1;
}

void DeleteICEDesc(ICEDesc* desc) {
  if (desc == nullptr) return;
  // Every description handed out is freed here, an empty one too (it would leak otherwise).
  if (desc->comp_cnt == 1 || desc->comp_cnt == 2)
    PJHelper::Log(1, kSender, "DeleteICEDesc in.........free");
  delete desc;
}

bool IsICEDescEmpty(ICEDesc* desc) { return desc == nullptr || desc->IsEmpty(); }

int ICEDescToSdp(ICEDesc* desc, char* buf, unsigned size) {
  return desc == nullptr ? 0 : desc->ToSdp(buf, size);
}

int ICEDescToText(ICEDesc* desc, char* buf, size_t size) {
  if (desc == nullptr || buf == nullptr) return 0;
  const std::string text = desc->ToText();
  // A text that does not fit with its zero is not cut; the buffer stays untouched and the result
  // is 0.
  if (text.size() + 1 > size) return 0;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

bool GetICESrflxAddr(ICEDesc* desc, char* buf, size_t buf_size, uint16_t* port1, uint16_t* port2) {
  return desc != nullptr && desc->GetSrflxAddr(buf, buf_size, port1, port2);
}

bool SetICESrflxAddr(ICEDesc* desc, const char* addr) {
  return desc != nullptr && desc->SetSrflxAddr(addr);
}

}  // extern "C"
