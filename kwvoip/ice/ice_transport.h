// The ICE transport object: gathers candidates, negotiates, carries RTP on two components.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <netinet/in.h>

#include "kwvoip/ice/ice_desc.h"

// Configuration of one transport (NewICEConfig sets the first fields; defaults in brackets).
struct ICEConfig {
  int32_t role = 2;              // 1 controlled, 2 controlling
  std::string stun_server;       // "host" or "host:port"; empty: no STUN
  std::string turn_server;       // same form; empty: no TURN
  std::string turn_user;
  std::string turn_password;
  bool turn_tcp = false;
  int32_t max_host_cands = 1;    // -1: every local address
  int32_t comp_cnt = 1;
  bool regular_nomination = false;
  // The local IPv4 address to gather host candidates on; empty picks the first
  // non-loopback IPv4 address of the machine.
  std::string local_addr;
  // Connectivity-check and STUN retransmissions: first timeout and count.
  int32_t stun_initial_timeout_ms = 100;
  int32_t stun_max_retransmissions = 7;
};

// Receive: (component id, data, size, known-source flag, user), on the transport's poll thread.
using ICERxDataCallback = void (*)(unsigned* comp_id, void* data, size_t* size,
                                   uint16_t* known_source, void* user);
// Status: 1 gathered and session ready, 4 negotiated, 5 failed.
using ICEStatusCallback = void (*)(int code, void* user);
// Local description, once, when gathering finished; the receiver copies what it needs.
using ICELocalDescCallback = void (*)(ICEDesc* desc, void* user);

// The operations of a transport, in slot order. Deleted through its concrete type.
class ICETransport {
 public:
  virtual int Initialize(const ICEConfig& config) = 0;
  virtual int Uninitialize() = 0;
  virtual int SetRemoteInfo(const ICEDesc& remote) = 0;
  virtual int StartNegotiation() = 0;
  virtual int StopSession() = 0;
  virtual int SendData(int comp_id, const void* data, size_t len) = 0;
  virtual void SetRxDataCallback(ICERxDataCallback cb) = 0;
  virtual void SetStatusCallback(ICEStatusCallback cb) = 0;
  virtual void SetLocalDescCallback(ICELocalDescCallback cb) = 0;
  virtual int HandleEvents(unsigned max_ms) = 0;
  virtual int GetState() = 0;

 protected:
  ~ICETransport() = default;
};

enum { ICE_SEND_ITEM_SIZE = 1500 };

struct ICESendItem {
  uint8_t data[ICE_SEND_ITEM_SIZE];
  int32_t len;
  int32_t comp;
};

struct ICETransportState;  // libnice handles, kept out of this header

// ICETransport on one libnice agent with its own GMainContext.
// Threads: the owner's thread (the call engine's) creates, initialises, negotiates and
// destroys; media threads call SendData and GetState; after gathering the poll thread runs
// every libnice callback and the send thread sends. Before the worker threads start, the
// callbacks run on the thread that calls Initialize or HandleEvents. Destruction joins both
// workers, so no callback runs after it returns.
class ICETransportImplement final : public ICETransport {
 public:
  explicit ICETransportImplement(void* user);
  ~ICETransportImplement();
  ICETransportImplement(const ICETransportImplement&) = delete;
  ICETransportImplement& operator=(const ICETransportImplement&) = delete;

  int Initialize(const ICEConfig& config) override;
  int Uninitialize() override;
  int SetRemoteInfo(const ICEDesc& remote) override;
  int StartNegotiation() override;
  int StopSession() override;
  // 0 queued; -1 worker threads not running or |len| above one send item.
  int SendData(int comp_id, const void* data, size_t len) override;
  void SetRxDataCallback(ICERxDataCallback cb) override { rx_cb_ = cb; }
  void SetStatusCallback(ICEStatusCallback cb) override { status_cb_ = cb; }
  void SetLocalDescCallback(ICELocalDescCallback cb) override { local_desc_cb_ = cb; }
  int HandleEvents(unsigned max_ms) override;
  int GetState() override;

  // Holds the receive callback: once HoldReceive returns, no packet is being handed over and
  // none is until as many ReleaseReceive calls followed; what arrives meanwhile is dropped.
  // Whoever frees or replaces what the callback delivers into holds it meanwhile.
  void HoldReceive();
  void ReleaseReceive();

  bool IsLocalDescReady() const { return local_desc_ready_.load(); }
  ICEDesc& LocalDesc() { return local_desc_; }
  bool IsCallee() const { return callee_; }
  void SetCallee(bool callee) { callee_ = callee; }
  void SetBindPorts(int comp1_port, int other_port);
  void SetPeerAddr(const sockaddr_in& addr, uint32_t tag);
  const sockaddr_in& PeerAddr() const { return peer_addr_; }
  uint32_t PeerTag() const { return peer_tag_; }
  void GetRemotePorts(bool video, uint16_t* port1, uint16_t* port2) const;
  ICERemoteInfo& RemoteInfo() { return remote_info_; }
  bool ThreadsRunning() const { return running_.load(); }
  int LastCompletionStatus() const { return last_status_.load(); }
  // "local-type>remote-type" of the component's selected pair, empty before one is chosen.
  std::string SelectedPairText(unsigned comp_id);

  // Called by the libnice signal handlers.
  void OnGatheringDone();
  void OnComponentState(unsigned comp_id, unsigned state);
  void OnSelectedPair(unsigned comp_id, const void* remote_candidate);
  void OnRemoteCandidatesChanged();
  void OnReceive(unsigned comp_id, void* data, size_t len);

 private:
  int CreateStreamTransport();
  void DestroyStreamTransport();
  int InitSession();
  int BuildLocalDesc();
  void AddLocalCandidate(const void* nice_candidate);
  void StartThreads();
  void StopThreads();
  void PollLoop();
  void SendLoop();
  int SendNow(int comp_id, const void* data, size_t len);
  void Complete(int op, int status);
  uint16_t KnownSource(unsigned comp_id);
  void RefreshKnownSources();

  sockaddr_in peer_addr_{};
  uint32_t peer_tag_ = 0;
  uint16_t remote_ports_[4] = {0, 0, 0, 0};
  ICEStatusCallback status_cb_ = nullptr;
  ICELocalDescCallback local_desc_cb_ = nullptr;
  ICERxDataCallback rx_cb_ = nullptr;
  std::atomic<bool> local_desc_ready_{false};
  ICEDesc local_desc_;
  ICEDesc remote_desc_;
  ICERemoteInfo remote_info_{};
  void* user_;
  std::mutex rx_mutex_;  // held while a packet is handed to rx_cb_, and by holds and the stop
  int rx_holds_ = 0;
  bool callee_ = false;
  ICEConfig config_;
  int bind_ports_[2] = {0, 0};

  std::unique_ptr<ICETransportState> nice_;
  std::atomic<bool> stream_alive_{false};   // the stream transport exists
  std::atomic<bool> session_{false};        // the ICE session exists (after gathering)
  std::atomic<int> phase_{0};               // 0 idle, 1 negotiating, 2 running
  std::atomic<int> last_status_{0};

  std::mutex mutex_;  // guards the send queue and the semaphore's count
  std::condition_variable sem_;
  bool sem_posted_ = false;
  std::deque<std::unique_ptr<ICESendItem>> queue_;
  std::atomic<bool> running_{false};
  std::thread poll_thread_;
  std::thread send_thread_;
};

ICETransportImplement* NewICETransportImplement(void* user);
