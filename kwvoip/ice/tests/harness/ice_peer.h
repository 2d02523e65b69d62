// One side of a two-agent ICE test: a transport made through the C interface, its SDP, and
// counters of what arrived. Used by the in-process tests and by the namespace harness program.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kwvoip/ice/ice_interface.h"

namespace icetest {

struct PeerOptions {
  std::string local_addr;      // empty: the first non-loopback IPv4 address
  std::string stun_server;     // "ip[:port]"
  std::string turn_server;
  std::string turn_user;
  std::string turn_password;
  bool incoming = false;       // controlled role when set
  int comp1_port = 0;
  int other_port = 0;
  int stun_max_retransmissions = 7;
};

class IcePeer {
 public:
  explicit IcePeer(const PeerOptions& options);
  ~IcePeer();
  IcePeer(const IcePeer&) = delete;
  IcePeer& operator=(const IcePeer&) = delete;

  ICETransport* transport() const { return transport_; }
  // The local description the transport handed over (a clone), or null.
  ICEDesc* local_desc() const { return local_desc_; }
  // A whole SDP body: session, two media lines and the ICE lines.
  std::string LocalSdp();
  // Parses the peer's SDP and starts the checks; the StartICE result (or -100 on parse failure).
  int Start(const std::string& remote_sdp, bool callee);
  bool WaitStatus(int code, std::chrono::milliseconds timeout);
  bool WaitReceived(unsigned comp, int count, std::chrono::milliseconds timeout);
  void Destroy();

  std::vector<int> statuses();
  std::atomic<int> received[3] = {0, 0, 0};
  std::atomic<int> known_source[3] = {-1, -1, -1};
  std::atomic<int> bad_payload{0};
  std::atomic<long long> bytes{0};
  std::atomic<bool> destroyed{false};
  std::atomic<int> after_destroy{0};

  static void InstallHooks();

 private:
  static void OnRx(unsigned* comp, void* data, size_t* size, uint16_t* known, void* user);
  static void OnStatus(int code, void* user);
  static void OnLocalDesc(ICEDesc* desc, void* user);

  ICETransport* transport_ = nullptr;
  ICEDesc* local_desc_ = nullptr;
  ICEDesc* remote_desc_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> statuses_;
};

// A UDP socket bound on 127.0.0.1 to a port the system chooses (stored in |port|).
int BindLoopbackUdp(int* port);

// A packet for component |comp| with sequence |seq|: its first byte names the component.
std::vector<uint8_t> TestPacket(unsigned comp, uint32_t seq, size_t size);

}  // namespace icetest
