// IcePeer: a test side of a call over the ICE transport.
#include "kwvoip/ice/tests/harness/ice_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "kwvoip/ice/ice_rtp_glue.h"
#include "kwvoip/ice/testing/ice_call.h"

namespace icetest {

// Runs one ICE transport for a test and records what it reports. The constructor passes the object
// as the transport's user pointer, and the static callbacks cast it back to store the local
// description, append status codes and count packets. Statuses and packet counts change under one
// mutex, and one condition variable wakes the waiting calls. The other side's SDP goes into Start,
// after which a test waits for a status and then for packets.
void IcePeer::InstallHooks() {
  static const ice_call_hooks hooks = {&IcePeer::OnRx, &IcePeer::OnStatus, &IcePeer::OnLocalDesc};
  ice_set_call_hooks(&hooks);
}

IcePeer::IcePeer(const PeerOptions& o) {
  InstallHooks();
  ICEConfig* cfg = NewICEConfig(o.stun_server.c_str(), 2, o.incoming ? 1 : 0);
  cfg->local_addr = o.local_addr;
  cfg->turn_server = o.turn_server;
  cfg->turn_user = o.turn_user;
  cfg->turn_password = o.turn_password;
  cfg->stun_max_retransmissions = o.stun_max_retransmissions;
  transport_ = CreateICETransport(cfg, this, o.comp1_port, o.other_port);
}

IcePeer::~IcePeer() {
  // The transport goes first, because its callbacks write into this object and the descriptions
  // are freed next.
  Destroy();
  if (local_desc_ != nullptr) delete local_desc_;
  if (remote_desc_ != nullptr) DeleteICEDesc(remote_desc_);
}

void IcePeer::Destroy() {
  if (transport_ == nullptr) return;
  DestroyICETransport(transport_);
  transport_ = nullptr;
  // Set only once the destroy call has returned, so after_destroy counts packets delivered later
  // than that, not those during teardown.
  destroyed.store(true);
}

std::string IcePeer::LocalSdp() { return SdpWithIceLines(local_desc_); }

int IcePeer::Start(const std::string& remote_sdp, bool callee) {
  if (remote_desc_ != nullptr) DeleteICEDesc(remote_desc_);
  // ParseSdp leaves its output untouched on failure, so without this reset the destructor would
  // free the old description again.
  remote_desc_ = nullptr;
  if (!ParseSdp(remote_sdp.c_str(), &remote_desc_)) return -100;
  SetRemInfo(transport_, remote_desc_);
  SetICECallee(transport_, callee ? 1 : 0);
  return StartICE(transport_, remote_desc_);
}

bool IcePeer::WaitStatus(int code, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    // Searches the whole history, so a status that arrived before the call matches at once.
    for (int s : statuses_)
      if (s == code) return true;
    return false;
  });
}

bool IcePeer::WaitReceived(unsigned comp, int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return received[comp].load() >= count; });
}

std::vector<int> IcePeer::statuses() {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

void IcePeer::OnRx(unsigned* comp, void* data, size_t* size, uint16_t* known, void* user) {
  auto* self = static_cast<IcePeer*>(user);
  if (self->destroyed.load()) self->after_destroy.fetch_add(1);
  if (*comp < 1 || *comp > 2) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (*size < 1 || bytes[0] != *comp) self->bad_payload.fetch_add(1);
  self->known_source[*comp].store(*known);
  self->bytes.fetch_add(static_cast<long long>(*size));
  {
    // The count is atomic, yet it changes under the mutex: otherwise a waiter that had just
    // checked its condition could miss the notify and sleep on.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->received[*comp].fetch_add(1);
  }
  self->cv_.notify_all();
}

void IcePeer::OnStatus(int code, void* user) {
  auto* self = static_cast<IcePeer*>(user);
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->statuses_.push_back(code);
  }
  self->cv_.notify_all();
}

void IcePeer::OnLocalDesc(ICEDesc* desc, void* user) {
  auto* self = static_cast<IcePeer*>(user);
  ICEDesc* copy = nullptr;
  CloneICEDesc(desc, &copy);
  self->local_desc_ = copy;
}

int BindLoopbackUdp(int* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

std::vector<uint8_t> TestPacket(unsigned comp, uint32_t seq, size_t size) {
  // At least 8 bytes, since the sequence number fills bytes 4 to 7: a size of 3 gives 8.
  std::vector<uint8_t> p(size < 8 ? 8 : size, 0x5A);
  p[0] = static_cast<uint8_t>(comp);
  std::memcpy(p.data() + 4, &seq, 4);
  return p;
}

}  // namespace icetest
