// ICETransportImplement on libnice: agent, gathering, checks, poll and send threads.
#include "kwvoip/ice/ice_transport.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <glib.h>
#include <netdb.h>
#include <nice/agent.h>
#include <nice/interfaces.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "kwvoip/ice/pj_helper.h"

namespace {

constexpr const char* kSender = "ZunaTalkICE";
constexpr int kPending = 70002;  // the completion status while an operation runs
constexpr int kOpInit = 0;
constexpr int kOpNegotiation = 1;
// 24 MiB (24 * 1024 * 1024), requested for the receive and for the send buffer of each component's
// selected socket once negotiation succeeds.
constexpr int kSocketBuffer = 25165824;

#define ICE_LOG(level, ...) PJHelper::Log(level, kSender, __VA_ARGS__)

// Splits "host[:port]" and resolves the host to one IPv4 address.
bool ResolveServer(const std::string& text, std::string* ip, unsigned* port) {
  // |port| is written even when resolving fails, while |ip| is written only on success, so a
  // caller can tell from an empty |ip| that the lookup failed. "host:5000" gives port 5000, and a
  // bare "host" gives 3478.
  std::string host = text;
  *port = 3478;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    *port = static_cast<unsigned>(std::atoi(text.c_str() + colon + 1));
  }
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the sockaddr_in cast of the result below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
    return false;
  char buf[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof(buf));
  freeaddrinfo(res);
  *ip = buf;
  return true;
}

// The text carries the address without its port, which callers read separately with
// nice_address_get_port.
std::string NiceAddrText(const NiceAddress& a) {
  char buf[NICE_ADDRESS_STRING_LEN] = {0};
  nice_address_to_string(&a, buf);
  return buf;
}

}  // namespace

// libnice handles of one transport.
struct ICETransportState {
  // Private main context on which the packet callback and the timers run, in whichever thread
  // iterates it: HandleEvents' caller at first, PollLoop once the threads run, and
  // DestroyStreamTransport at the end.
  GMainContext* ctx = nullptr;
  NiceAgent* agent = nullptr;
  guint stream_id = 0;
  // Guards selected_remote and has_selected. The known flags are atomic, so the receive path can
  // read them without taking this lock.
  std::mutex known_mutex;
  // Sized 3 so that the component id is the index; slot 0 stays unused.
  NiceAddress selected_remote[3];  // by component (1, 2)
  bool has_selected[3] = {false, false, false};
  std::atomic<int> known[3] = {-1, -1, -1};  // -1 unknown yet
  // Last state libnice reported for each component. It is recorded in every phase, so a state that
  // arrives before negotiation starts still counts when the components are compared later.
  unsigned comp_state[3] = {0, 0, 0};
};

namespace {

// These plain functions adapt libnice's C callbacks to member calls. |self| is the transport
// passed when the signal or receive function was attached, so both must be detached before the
// transport goes away; DestroyStreamTransport does that.
void OnGatheringDoneSignal(NiceAgent*, guint, gpointer self) {
  static_cast<ICETransportImplement*>(self)->OnGatheringDone();
}
void OnComponentStateSignal(NiceAgent*, guint, guint comp, guint state, gpointer self) {
  static_cast<ICETransportImplement*>(self)->OnComponentState(comp, state);
}
void OnSelectedPairSignal(NiceAgent*, guint, guint comp, NiceCandidate*, NiceCandidate* remote,
                          gpointer self) {
  static_cast<ICETransportImplement*>(self)->OnSelectedPair(comp, remote);
}
void OnNewRemoteCandidateSignal(NiceAgent*, NiceCandidate*, gpointer self) {
  static_cast<ICETransportImplement*>(self)->OnRemoteCandidatesChanged();
}
void OnRecv(NiceAgent*, guint, guint comp, guint len, gchar* buf, gpointer self) {
  static_cast<ICETransportImplement*>(self)->OnReceive(comp, buf, len);
}

}  // namespace

ICETransportImplement* NewICETransportImplement(void* user) { return new ICETransportImplement(user); }

ICETransportImplement::ICETransportImplement(void* user) : user_(user) {
  PJHelper::GetPoolFactory();
  PJHelper::CheckRegisterExternalThead();
  std::memset(&remote_info_, 0, sizeof(remote_info_));
  peer_addr_.sin_family = AF_INET;
}

// Uninitialize covers a transport whose threads run. The two calls after it cover one that never
// got that far, and find nothing left to do otherwise: finished threads are no longer joinable and
// nice_ is null. The threads have to end before nice_ is released, because both loops use it
// without a lock.
ICETransportImplement::~ICETransportImplement() {
  if (running_.load()) Uninitialize();
  StopThreads();
  DestroyStreamTransport();
}

// Has to be called before Initialize, which reads the ports while it sets up the stream. A value
// outside 1..65535 sets no port range, so the system picks the port.
void ICETransportImplement::SetBindPorts(int comp1_port, int other_port) {
  bind_ports_[0] = comp1_port;
  bind_ports_[1] = other_port;
}

void ICETransportImplement::SetPeerAddr(const sockaddr_in& addr, uint32_t tag) {
  peer_addr_ = addr;
  peer_tag_ = tag;
}

// The index is the position in the peer's candidate list as SetRemoteInfo stored it, not a
// component id. With candidate ports 5000, 5001, 5002, 5003 in that order, audio yields 5001 and
// 5000, video 5003 and 5002.
void ICETransportImplement::GetRemotePorts(bool video, uint16_t* port1, uint16_t* port2) const {
  if (port1 != nullptr) *port1 = remote_ports_[video ? 3 : 1];
  if (port2 != nullptr) *port2 = remote_ports_[video ? 2 : 0];
}

int ICETransportImplement::Initialize(const ICEConfig& config) {
  ICE_LOG(3, "New Session in ICE Transport");
  config_ = config;
  // Components are numbered 1 and 2 throughout, and the per-component arrays and bind_ports_ have
  // room for no more, so the count is forced into that range before anything uses it.
  if (config_.comp_cnt < 1) config_.comp_cnt = 1;
  if (config_.comp_cnt > 2) config_.comp_cnt = 2;
  ICE_LOG(3, "ICETransport::Initialize stun srv = %s, turn srv = %s", config_.stun_server.c_str(),
          config_.turn_server.c_str());
  CreateStreamTransport();
  return 0;
}

// Builds the agent and starts gathering. Addresses, stream, relay data, ports, receive function
// and signals are all in place before gathering begins, because gathering uses them and can report
// its end at once. Success here means only that gathering started; its outcome arrives through
// OnGatheringDone.
int ICETransportImplement::CreateStreamTransport() {
  if (nice_ != nullptr) {
    ICE_LOG(3, "ICE instance already created, destroy it first");
    return -1;
  }
  // Holds InitSession off with -3 until Complete stores 0 for a finished gathering.
  last_status_.store(kPending);
  nice_ = std::make_unique<ICETransportState>();
  ICETransportState& n = *nice_;
  n.ctx = g_main_context_new();
  const auto flags = config_.regular_nomination ? NICE_AGENT_OPTION_REGULAR_NOMINATION
                                                : NICE_AGENT_OPTION_NONE;
  n.agent = nice_agent_new_full(n.ctx, NICE_COMPATIBILITY_RFC5245, flags);
  // Role 2 makes this side the controlling one; any other value makes it controlled. With ICE-TCP
  // off, the candidates are UDP ones. The final nullptr ends the property list.
  g_object_set(n.agent, "controlling-mode", config_.role == 2 ? TRUE : FALSE, "ice-tcp", FALSE,
               "ice-udp", TRUE, "upnp", FALSE, "stun-initial-timeout",
               static_cast<guint>(config_.stun_initial_timeout_ms), "stun-max-retransmissions",
               static_cast<guint>(config_.stun_max_retransmissions), "keepalive-conncheck", FALSE,
               nullptr);

  // A TURN allocation reports the server-reflexive address too. libnice hands every packet
  // from the TURN server's address to the allocation, so a separate binding to that same
  // address would never complete: the STUN server is then left to the allocation.
  std::string turn_ip;
  unsigned turn_port = 0;
  const bool turn = !config_.turn_server.empty() && ResolveServer(config_.turn_server, &turn_ip, &turn_port);
  if (!config_.turn_server.empty() && !turn) ICE_LOG(1, "   error: %s: %s", "turn server", "host does not resolve");
  if (!config_.stun_server.empty()) {
    std::string ip;
    unsigned port = 0;
    // Compares the resolved address and port, not the configured text, so "host" and "host:3478"
    // count as the same server. If the address matches but the port differs, the STUN server is
    // set as usual; an empty |ip| means that its host did not resolve.
    if (ResolveServer(config_.stun_server, &ip, &port) && turn && ip == turn_ip && port == turn_port) {
      ICE_LOG(3, "stun srv is the turn srv: srflx from the allocation");
    } else if (!ip.empty()) {
      g_object_set(n.agent, "stun-server", ip.c_str(), "stun-server-port", port, nullptr);
    } else {
      ICE_LOG(1, "   error: %s: %s", "stun server", "host does not resolve");
    }
  }

  // Host candidates: the configured count of local IPv4 addresses.
  if (config_.max_host_cands != -1) {
    // With the limit at -1 this block is skipped, no address is added, and libnice enumerates the
    // local interfaces itself.
    std::vector<std::string> addrs;
    if (!config_.local_addr.empty()) {
      addrs.push_back(config_.local_addr);
    } else {
      GList* ips = nice_interfaces_get_local_ips(FALSE);
      for (GList* i = ips; i != nullptr; i = i->next) {
        const char* ip = static_cast<const char*>(i->data);
        // A colon marks an IPv6 address, which is left out.
        if (std::strchr(ip, ':') == nullptr) addrs.emplace_back(ip);
      }
      g_list_free_full(ips, g_free);
      // Without an address in the list none would be added, and libnice would fall back to its own
      // enumeration, so loopback stands in.
      if (addrs.empty()) addrs.emplace_back("127.0.0.1");
    }
    int added = 0;
    for (const std::string& a : addrs) {
      // Only addresses libnice accepted count toward the limit. With a limit of 2 and three
      // addresses of which the first is refused, the second and third are used.
      if (added >= config_.max_host_cands) break;
      NiceAddress addr;
      nice_address_init(&addr);
      if (nice_address_set_from_string(&addr, a.c_str()) && nice_agent_add_local_address(n.agent, &addr))
        ++added;
    }
  }

  n.stream_id = nice_agent_add_stream(n.agent, static_cast<guint>(config_.comp_cnt));
  if (n.stream_id == 0) {
    ICE_LOG(3, "   error: %s: %s", "error creating ice", "no stream");
    // Frees the agent and context and resets nice_, so a later attempt is not turned away by the
    // "already created" check.
    DestroyStreamTransport();
    ICE_LOG(1, "Error: No ICE instance, create it first");
    return -1;
  }
  if (turn) {
    for (int c = 1; c <= config_.comp_cnt; ++c)
      nice_agent_set_relay_info(n.agent, n.stream_id, static_cast<guint>(c), turn_ip.c_str(), turn_port,
                                config_.turn_user.c_str(), config_.turn_password.c_str(),
                                config_.turn_tcp ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP);
  }
  for (int c = 1; c <= config_.comp_cnt; ++c) {
    // Component 1 takes the first configured port and component 2 the other. Passing the port as
    // both ends of the range asks for exactly that one: 40000 becomes the range 40000 to 40000.
    const int port = c == 1 ? bind_ports_[0] : bind_ports_[1];
    if (port > 0 && port < 65536)
      nice_agent_set_port_range(n.agent, n.stream_id, static_cast<guint>(c), static_cast<guint>(port),
                                static_cast<guint>(port));
    // Besides delivering media to OnRecv, this attachment is what lets libnice read incoming STUN
    // messages while |ctx| is iterated; without it the connectivity checks would get no answers.
    nice_agent_attach_recv(n.agent, n.stream_id, static_cast<guint>(c), n.ctx, OnRecv, this);
  }
  g_signal_connect(n.agent, "candidate-gathering-done", G_CALLBACK(OnGatheringDoneSignal), this);
  g_signal_connect(n.agent, "component-state-changed", G_CALLBACK(OnComponentStateSignal), this);
  g_signal_connect(n.agent, "new-selected-pair-full", G_CALLBACK(OnSelectedPairSignal), this);
  g_signal_connect(n.agent, "new-remote-candidate-full", G_CALLBACK(OnNewRemoteCandidateSignal), this);

  // Set before gathering starts, because OnGatheringDone ignores the signal while this is false
  // and libnice may emit it from inside the gather call when no server has to be asked.
  stream_alive_.store(true);
  gboolean ok = nice_agent_gather_candidates(n.agent, n.stream_id);
  if (!ok && (bind_ports_[0] > 0 || bind_ports_[1] > 0)) {
    // A given port that cannot be bound: the system chooses instead.
    for (int c = 1; c <= config_.comp_cnt; ++c)
      nice_agent_set_port_range(n.agent, n.stream_id, static_cast<guint>(c), 0, 0);
    ok = nice_agent_gather_candidates(n.agent, n.stream_id);
  }
  if (!ok) {
    ICE_LOG(3, "   error: %s: %s", "error creating ice", "gathering could not start");
    // The agent and context stay allocated until DestroyStreamTransport; with this flag down, the
    // other methods treat the stream as gone.
    stream_alive_.store(false);
    return -1;
  }
  ICE_LOG(3, "ICE instance successfully created");
  return 0;
}

// Iterates the context itself, so the poll thread must already have been joined. A second call
// returns early because nice_ is null by then.
void ICETransportImplement::DestroyStreamTransport() {
  stream_alive_.store(false);
  session_.store(false);
  if (nice_ == nullptr) return;
  if (nice_->agent != nullptr && !config_.turn_server.empty()) {
    // Give the TURN allocations back (bounded: a server that does not answer costs 500 ms).
    bool closed = false;
    nice_agent_close_async(
        nice_->agent, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
        &closed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!closed && std::chrono::steady_clock::now() < end) {
      // The one-shot timer makes the blocking iteration return within about 50 ms even when no
      // event arrives, so the 500 ms deadline is checked again in time.
      GSource* wake = g_timeout_source_new(50);
      g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(wake, nice_->ctx);
      g_main_context_iteration(nice_->ctx, TRUE);
      g_source_destroy(wake);
      g_source_unref(wake);
    }
  }
  if (nice_->agent != nullptr) {
    // Signals and receive functions are detached before the stream is removed, so nothing that
    // happens during removal calls back into this transport. The agent is released before the
    // context it runs on.
    g_signal_handlers_disconnect_by_data(nice_->agent, this);
    if (nice_->stream_id != 0) {
      for (int c = 1; c <= config_.comp_cnt; ++c)
        nice_agent_attach_recv(nice_->agent, nice_->stream_id, static_cast<guint>(c), nice_->ctx,
                               nullptr, nullptr);
      nice_agent_remove_stream(nice_->agent, nice_->stream_id);
    }
    g_object_unref(nice_->agent);
  }
  // Let the context release what the agent left behind.
  if (nice_->ctx != nullptr) {
    while (g_main_context_iteration(nice_->ctx, FALSE)) {
    }
    g_main_context_unref(nice_->ctx);
  }
  nice_.reset();
}

// Both operations end here. Listeners are told 1 when gathering succeeded, 4 when negotiation did
// and 5 when either failed. It runs inside a libnice callback, so a status listener must not
// destroy the transport from here: on the poll thread that would mean joining itself.
void ICETransportImplement::Complete(int op, int status) {
  const char* name = op == kOpInit ? "initialization" : op == kOpNegotiation ? "negotiation" : "unknown_op";
  last_status_.store(status);
  if (status != 0) {
    // The stream transport is gone from here on; libnice objects are freed at Uninitialize,
    // off the callback that reported the failure. The state reads 0 before the failure is
    // reported, so whoever hears of it finds the transport dead.
    stream_alive_.store(false);
    session_.store(false);
    phase_.store(0);
    if (status_cb_ != nullptr) status_cb_(5, user_);
    ICE_LOG(1, "ICE %s failed: %s", name, op == kOpInit ? "no candidates" : "all checks failed");
    return;
  }
  ICE_LOG(3, "ICE %s successful", name);
  if (op == kOpNegotiation) {
    // Bigger socket buffers on the sockets the media now use.
    for (int c = 1; c <= config_.comp_cnt; ++c) {
      // The returned socket carries a reference that the unref below gives back. It is null when
      // the selected local candidate is a relayed one, and that component then keeps its default
      // buffers.
      GSocket* s = nice_agent_get_selected_socket(nice_->agent, nice_->stream_id, static_cast<guint>(c));
      if (s == nullptr) continue;
      const int fd = g_socket_get_fd(s);
      int size = kSocketBuffer;
      // The FORCE variant may exceed the system's limit but needs CAP_NET_ADMIN. Without that
      // privilege the plain option is used, and the kernel caps it at the limit. The send buffer
      // below is handled the same way.
      if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
      if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
      g_object_unref(s);
    }
    if (status_cb_ != nullptr) status_cb_(4, user_);
    return;
  }
  if (op == kOpInit) {
    // Depends on last_status_ already being 0, since BuildLocalDesc opens the session through
    // InitSession. local_desc_ready_ is raised after the callback returns, so whoever sees the
    // flag knows that the description has been handed over.
    if (BuildLocalDesc() == 0 && local_desc_cb_ != nullptr) {
      local_desc_cb_(&local_desc_, user_);
      local_desc_ready_.store(true);
    }
    if (status_cb_ != nullptr) status_cb_(1, user_);
    // From here the poll thread takes over iterating the context. A HandleEvents call in progress
    // sees running_ and ends its loop.
    StartThreads();
  }
}

void ICETransportImplement::OnGatheringDone() {
  // Drops a signal for a dead stream and a repeated one, which would otherwise append the
  // candidates to local_desc_ a second time.
  if (!stream_alive_.load() || local_desc_ready_.load() || session_.load()) return;
  // libnice ends gathering even when a server did not answer; a stream without any local
  // candidate is the failure.
  GSList* cands = nice_agent_get_local_candidates(nice_->agent, nice_->stream_id, 1);
  // Component 1 alone decides here. BuildLocalDesc checks afterwards that each configured
  // component has a default candidate.
  const bool any = cands != nullptr;
  g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  Complete(kOpInit, any ? 0 : 1);
}

// With two components, component 1 becoming connected while 2 is still checking changes nothing
// yet. When 2 connects, phase_ goes from 1 to 2 and status 4 is reported. A later change to ready
// finds phase_ at 2 and returns, so success is reported once.
void ICETransportImplement::OnComponentState(unsigned comp_id, unsigned state) {
  if (nice_ == nullptr || comp_id == 0 || comp_id > 2) return;
  nice_->comp_state[comp_id] = state;
  if (phase_.load() != 1) return;
  // One failed component fails the whole negotiation. Complete resets phase_ to 0, so a failure of
  // the other component is not reported again.
  if (state == NICE_COMPONENT_STATE_FAILED) {
    Complete(kOpNegotiation, 1);
    return;
  }
  // Negotiated once every component has a nominated pair (libnice: connected); the checks of
  // pairs that can never work may go on behind it until they time out (ready).
  for (int c = 1; c <= config_.comp_cnt; ++c)
    if (nice_->comp_state[c] != NICE_COMPONENT_STATE_CONNECTED &&
        nice_->comp_state[c] != NICE_COMPONENT_STATE_READY)
      return;
  // Stored before the report, so a listener that hears of success already reads state 4, and
  // SendNow accepts its packets.
  phase_.store(2);
  Complete(kOpNegotiation, 0);
}

void ICETransportImplement::OnSelectedPair(unsigned comp_id, const void* remote_candidate) {
  if (nice_ == nullptr || comp_id == 0 || comp_id > 2 || remote_candidate == nullptr) return;
  {
    // The address is copied by value, so nothing depends on how long libnice keeps the candidate.
    // The scope ends before RefreshKnownSources, which locks the same non-recursive mutex and
    // would otherwise deadlock.
    std::lock_guard<std::mutex> lock(nice_->known_mutex);
    nice_->selected_remote[comp_id] = static_cast<const NiceCandidate*>(remote_candidate)->addr;
    nice_->has_selected[comp_id] = true;
  }
  RefreshKnownSources();
}

void ICETransportImplement::OnRemoteCandidatesChanged() { RefreshKnownSources(); }

// The known-source flag of a component: whether the address that its packets come from (the
// remote side of the selected pair) is one of the component-1 remote candidates, peer-reflexive
// ones included. libnice's receive callback carries no source address; with its checks
// done, it delivers a component's packets from the selected pair's remote address.
void ICETransportImplement::RefreshKnownSources() {
  if (nice_ == nullptr || !stream_alive_.load()) return;
  // Fetched before the lock is taken, so known_mutex is not held while calling into libnice. The
  // list is a copy and is freed at the end.
  GSList* cands = nice_agent_get_remote_candidates(nice_->agent, nice_->stream_id, 1);
  std::lock_guard<std::mutex> lock(nice_->known_mutex);
  for (int c = 1; c <= 2; ++c) {
    if (!nice_->has_selected[c]) continue;
    int known = 0;
    for (GSList* i = cands; i != nullptr; i = i->next) {
      const NiceCandidate* rc = static_cast<const NiceCandidate*>(i->data);
      // Ports are ignored: the same IP on port 5000 in the list and port 6000 in the selected pair
      // counts as known, which tolerates a NAT that changes the port.
      if (nice_address_equal_no_port(&rc->addr, &nice_->selected_remote[c])) {
        known = 1;
        break;
      }
    }
    nice_->known[c].store(known);
  }
  g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
}

uint16_t ICETransportImplement::KnownSource(unsigned comp_id) {
  if (comp_id == 0 || comp_id > 2) return 0;
  // -1 means that no selected pair has been evaluated yet. libnice is then asked directly, and
  // OnSelectedPair stores 0 or 1, so later packets take the short way. If there is still no pair,
  // the answer is 0.
  int known = nice_->known[comp_id].load();
  if (known < 0) {
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    if (nice_agent_get_selected_pair(nice_->agent, nice_->stream_id, comp_id, &local, &remote) &&
        remote != nullptr) {
      OnSelectedPair(comp_id, remote);
      known = nice_->known[comp_id].load();
    }
  }
  return known > 0 ? 1 : 0;
}

// Gives the local and remote candidate type names joined by ">", or an empty string while the
// component has no selected pair.
std::string ICETransportImplement::SelectedPairText(unsigned comp_id) {
  if (nice_ == nullptr || !stream_alive_.load()) return "";
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  if (!nice_agent_get_selected_pair(nice_->agent, nice_->stream_id, comp_id, &local, &remote) ||
      local == nullptr || remote == nullptr)
    return "";
  return std::string(PJHelper::CandTypeName(PJHelper::CandTypeFromLib(local->type))) + ">" +
         PJHelper::CandTypeName(PJHelper::CandTypeFromLib(remote->type));
}

void ICETransportImplement::OnReceive(unsigned comp_id, void* data, size_t len) {
  // A cheap early exit before the source lookup. The check is repeated under rx_mutex_, because
  // StopSession may clear the flag in between.
  if (!session_.load()) return;
  uint16_t known = KnownSource(comp_id);
  std::lock_guard<std::mutex> lock(rx_mutex_);
  if (rx_holds_ > 0 || !session_.load() || rx_cb_ == nullptr) return;
  // The callback takes pointers, so it gets local copies that it may change without effect here.
  // It runs with rx_mutex_ held and must therefore not call HoldReceive, ReleaseReceive or
  // StopSession, which lock the same mutex.
  unsigned comp = comp_id;
  size_t size = len;
  rx_cb_(&comp, data, &size, &known, user_);
}

// Taking the mutex waits for a packet being handed over, so after the return the callback is not
// running and will not be entered. Packets that arrive during a hold are dropped, not queued.
// Holds are counted: two of them need two releases.
void ICETransportImplement::HoldReceive() {
  std::lock_guard<std::mutex> lock(rx_mutex_);
  ++rx_holds_;
}

void ICETransportImplement::ReleaseReceive() {
  std::lock_guard<std::mutex> lock(rx_mutex_);
  // An extra release is ignored, so the count cannot go negative and cancel a later hold.
  if (rx_holds_ > 0) --rx_holds_;
}

// Returns -3 while gathering is unfinished or after a failure, and -2 when a session is already
// open.
int ICETransportImplement::InitSession() {
  if (last_status_.load() != 0) {
    ICE_LOG(1, "ICE init session failed");
    return -3;
  }
  if (session_.load()) {
    ICE_LOG(1, "Error: Session already created");
    return -2;
  }
  session_.store(true);
  ICE_LOG(3, "ICE session created");
  return 0;
}

int ICETransportImplement::BuildLocalDesc() {
  if (nice_ == nullptr || !stream_alive_.load()) {
    ICE_LOG(1, "Create the session first to see more info");
    return -1;
  }
  // Opening the session here means GetState reads 2 by the time the description and status
  // callbacks run.
  InitSession();
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (nice_agent_get_local_credentials(nice_->agent, nice_->stream_id, &ufrag, &pwd)) {
    local_desc_.ufrag = ufrag;
    local_desc_.pwd = pwd;
  }
  g_free(ufrag);
  g_free(pwd);
  local_desc_.comp_cnt = config_.comp_cnt;
  for (int c = 1; c <= config_.comp_cnt; ++c) {
    // Fetched purely to test that the component has a default candidate. If one has none, the
    // whole description fails and is not passed to the callback.
    NiceCandidate* def = nice_agent_get_default_local_candidate(nice_->agent, nice_->stream_id,
                                                                static_cast<guint>(c));
    if (def == nullptr) return -1;
    nice_candidate_free(def);
    GSList* cands = nice_agent_get_local_candidates(nice_->agent, nice_->stream_id, static_cast<guint>(c));
    int taken = 0;
    // The limit applies per component, and a skipped peer-reflexive candidate uses up one of its
    // places too.
    for (GSList* i = cands; i != nullptr && taken < ICE_MAX_REMOTE_CANDS; i = i->next, ++taken)
      AddLocalCandidate(i->data);
    g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  }
  return 0;
}

void ICETransportImplement::AddLocalCandidate(const void* nice_candidate) {
  const NiceCandidate* nc = static_cast<const NiceCandidate*>(nice_candidate);
  if (nc->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) {
    ICE_LOG(3, "skip prflx cand!");
    return;
  }
  ICECandidate c;
  c.foundation = nc->foundation;
  c.component = nc->component_id;
  c.transport = 1;
  c.priority = nc->priority;
  c.address = NiceAddrText(nc->addr);
  c.port = static_cast<uint16_t>(nice_address_get_port(&nc->addr));
  c.type = PJHelper::CandTypeFromLib(nc->type);
  // A host candidate is its own base, so the related address is filled in for the other types
  // alone, where it tells the peer which local address lies behind the candidate.
  if (nice_address_is_valid(&nc->base_addr) && nc->type != NICE_CANDIDATE_TYPE_HOST) {
    c.rel_addr = NiceAddrText(nc->base_addr);
    c.rel_port = static_cast<int32_t>(nice_address_get_port(&nc->base_addr));
  }
  local_desc_.candidates.push_back(c);
}

// All or nothing as far as candidates go: an unsupported type or bad address zeroes remote_info_
// and returns -2, after which StartNegotiation refuses with -3. Surplus candidates are dropped
// without failing the call.
int ICETransportImplement::SetRemoteInfo(const ICEDesc& remote) {
  if (nice_ == nullptr || !stream_alive_.load()) {
    ICE_LOG(1, "Create the session first to see more info");
    return -1;
  }
  remote_desc_.Assign(remote);
  std::memset(&remote_info_, 0, sizeof(remote_info_));
  if (!remote.ufrag.empty())
    std::snprintf(remote_info_.ufrag, sizeof(remote_info_.ufrag), "%s", remote.ufrag.c_str());
  if (!remote.pwd.empty())
    std::snprintf(remote_info_.pwd, sizeof(remote_info_.pwd), "%s", remote.pwd.c_str());
  for (const ICECandidate& c : remote.candidates) {
    if (remote_info_.cand_cnt >= ICE_MAX_REMOTE_CANDS) {
      ICE_LOG(3, "remote candidate ignored, %d already added", ICE_MAX_REMOTE_CANDS);
      break;
    }
    // The slot is filled in place but counted only after every field has converted, so cand_cnt
    // never includes a half-read entry.
    ICERemoteCand& rc = remote_info_.cand[remote_info_.cand_cnt];
    std::memset(&rc, 0, sizeof(rc));
    switch (c.type) {
      case ICE_CAND_HOST: rc.type = NICE_CANDIDATE_TYPE_HOST; break;
      case ICE_CAND_SRFLX: rc.type = NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE; break;
      case ICE_CAND_RELAY: rc.type = NICE_CANDIDATE_TYPE_RELAYED; break;
      default:
        ICE_LOG(1, "Error: invalid candidate type '%d'", c.type);
        std::memset(&remote_info_, 0, sizeof(remote_info_));
        return -2;
    }
    rc.comp_id = static_cast<uint8_t>(c.component);
    std::snprintf(rc.foundation, sizeof(rc.foundation), "%s", c.foundation.c_str());
    rc.prio = c.priority;
    in_addr a4{};
    // Accepts numeric IPv4 only; a host name or an IPv6 address fails here.
    if (inet_pton(AF_INET, c.address.c_str(), &a4) != 1) {
      ICE_LOG(1, "Error: invalid IP address '%s'", c.address.c_str());
      std::memset(&remote_info_, 0, sizeof(remote_info_));
      return -2;
    }
    rc.addr.ipv4.sin_family = AF_INET;
    rc.addr.ipv4.sin_addr = a4;
    rc.addr.ipv4.sin_port = htons(c.port);
    if (!c.rel_addr.empty() && c.rel_port != 0)
      ice_sockaddr_from_text(c.rel_addr, static_cast<uint16_t>(c.rel_port), &rc.rel_addr);
    ++remote_info_.cand_cnt;
    // Keeps the highest component id seen: candidates for components 1, 1 and 2 give 2.
    if (rc.comp_id > remote_info_.comp_cnt) remote_info_.comp_cnt = rc.comp_id;
  }
  ICE_LOG(3, "Done, %d remote candidate(s) added", static_cast<int>(remote_info_.cand_cnt));
  for (uint32_t i = 0; i < remote_info_.cand_cnt && i < 4; ++i)
    remote_ports_[i] = ice_sockaddr_port(remote_info_.cand[i].addr);
  return 0;
}

// Needs the session opened at the end of gathering and a successful SetRemoteInfo, in that order.
// Credentials go in first, then one candidate list per component. The result of the checks arrives
// later through OnComponentState.
int ICETransportImplement::StartNegotiation() {
  if (nice_ == nullptr || !stream_alive_.load()) {
    ICE_LOG(1, "Error: No ICE instance, create it first");
    return -1;
  }
  PJHelper::CheckRegisterExternalThead();
  if (!session_.load()) {
    ICE_LOG(1, "Error: No ICE session, initialize first");
    return -2;
  }
  if (remote_info_.cand_cnt == 0) {
    ICE_LOG(1, "Error: No remote info, input remote info first");
    return -3;
  }
  ICE_LOG(3, "Starting ICE negotiation..");
  // Set before libnice receives anything, because OnComponentState acts on state changes only in
  // phase 1 and one may be reported during the calls below.
  phase_.store(1);
  bool ok = nice_agent_set_remote_credentials(nice_->agent, nice_->stream_id, remote_info_.ufrag,
                                              remote_info_.pwd);
  for (int comp = 1; ok && comp <= config_.comp_cnt; ++comp) {
    GSList* list = nullptr;
    for (uint32_t i = 0; i < remote_info_.cand_cnt; ++i) {
      const ICERemoteCand& rc = remote_info_.cand[i];
      // libnice takes candidates one component at a time. Those for a component beyond comp_cnt
      // match no pass and are left out.
      if (rc.comp_id != comp) continue;
      NiceCandidate* nc = nice_candidate_new(static_cast<NiceCandidateType>(rc.type));
      nc->component_id = rc.comp_id;
      nc->stream_id = nice_->stream_id;
      nc->transport = NICE_CANDIDATE_TRANSPORT_UDP;
      nc->priority = rc.prio;
      g_strlcpy(nc->foundation, rc.foundation, sizeof(nc->foundation));
      nice_address_set_from_sockaddr(&nc->addr, &rc.addr.addr);
      // Family 0 is what the zeroed slot holds when the peer gave no usable related address.
      if (rc.rel_addr.addr.sa_family != 0)
        nice_address_set_from_sockaddr(&nc->base_addr, &rc.rel_addr.addr);
      list = g_slist_append(list, nc);
    }
    if (list != nullptr &&
        nice_agent_set_remote_candidates(nice_->agent, nice_->stream_id, static_cast<guint>(comp), list) < 0)
      ok = false;
    // libnice copies what it accepts, so the list and its candidates are still ours to free.
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  }
  if (!ok) {
    ICE_LOG(3, "   error: %s: %s", "Error starting ICE", "remote information refused");
    // Puts GetState back to 2, a session without negotiation.
    phase_.store(0);
  } else {
    ICE_LOG(3, "ICE negotiation started");
  }
  return 0;
}

// Ends delivery and sending but leaves the agent and threads in place. Must not be called from the
// receive callback, which already holds rx_mutex_.
int ICETransportImplement::StopSession() {
  if (nice_ == nullptr || !stream_alive_.load()) return 0;
  if (!session_.load()) {
    ICE_LOG(1, "Error: no create session, initialize first");
    return -2;
  }
  PJHelper::CheckRegisterExternalThead();
  {
    // Taken so that a packet being handed over finishes first: none is handed over after this.
    std::lock_guard<std::mutex> lock(rx_mutex_);
    session_.store(false);
  }
  phase_.store(0);
  ICE_LOG(3, "ICE session stopped");
  return 0;
}

// 0 means no live stream or no session, 2 a session that is not negotiating, 3 checks in progress
// and 4 negotiated.
int ICETransportImplement::GetState() {
  PJHelper::CheckRegisterExternalThead();
  if (!stream_alive_.load() || !session_.load()) return 0;
  switch (phase_.load()) {
    case 1: return 3;
    case 2: return 4;
    default: return 2;
  }
}

// Drives the context on the caller's thread while no poll thread exists, which is how gathering
// gets to finish. It returns when the local description is ready, when the threads have started or
// when |max_ms| has passed. The return value is 0 in each case, so the caller has to look at the
// state or callbacks.
int ICETransportImplement::HandleEvents(unsigned max_ms) {
  if (running_.load() || nice_ == nullptr) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (!running_.load() && !local_desc_ready_.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Without a timer for the remaining time, the blocking iteration could outlast the deadline
    // when no event arrives.
    GSource* wake = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, nice_->ctx);
    g_main_context_iteration(nice_->ctx, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return 0;
}

// Returns 0 once the packet is queued, before it is sent; what SendNow later returns does not
// reach the caller. The bytes are copied, so the buffer can be reused at once. Before the threads
// run, or for data larger than one queue item, the result is -1.
int ICETransportImplement::SendData(int comp_id, const void* data, size_t len) {
  PJHelper::CheckRegisterExternalThead();
  if (!running_.load()) return -1;
  if (data == nullptr || len > ICE_SEND_ITEM_SIZE) return -1;
  auto item = std::make_unique<ICESendItem>();
  std::memcpy(item->data, data, len);
  item->len = static_cast<int32_t>(len);
  item->comp = comp_id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(item));
    sem_posted_ = true;
  }
  sem_.notify_one();
  return 0;
}

void ICETransportImplement::StartThreads() {
  if (running_.load()) return;
  // Set before the threads are created, since both loops exit as soon as they read false.
  running_.store(true);
  poll_thread_ = std::thread([this] { PollLoop(); });
  send_thread_ = std::thread([this] { SendLoop(); });
  ICE_LOG(3, "Start send/recv threads !");
}

// Lowers the flag, then wakes both loops from their waits and joins them. It must not run on
// either thread, because a thread cannot join itself. Packets still queued after the joins are
// discarded.
void ICETransportImplement::StopThreads() {
  running_.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sem_posted_ = true;
  }
  sem_.notify_one();
  if (nice_ != nullptr && nice_->ctx != nullptr) g_main_context_wakeup(nice_->ctx);
  if (poll_thread_.joinable()) poll_thread_.join();
  if (send_thread_.joinable()) send_thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
}

void ICETransportImplement::PollLoop() {
  pthread_setname_np(pthread_self(), "tovo_ice");
  PJHelper::CheckRegisterExternalThead();
  // Wakes the loop at least every 50 ms so a stop is seen even without traffic.
  GSource* tick = g_timeout_source_new(50);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, nice_->ctx);
  while (running_.load()) g_main_context_iteration(nice_->ctx, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
}

void ICETransportImplement::SendLoop() {
  pthread_setname_np(pthread_self(), "tovo_ice");
  PJHelper::CheckRegisterExternalThead();
  for (;;) {
    if (!running_.load()) return;
    for (;;) {
      std::unique_ptr<ICESendItem> item;
      {
        // The lock covers just the removal from the queue, so SendData is not held up while
        // libnice sends.
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) break;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      SendNow(item->comp, item->data, static_cast<size_t>(item->len));
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag remembers a post made while nobody was waiting, so a packet queued between the
    // empty check and this wait is not missed. One flag is enough for several posts: three packets
    // cause one wake-up, and the inner loop drains all three.
    sem_.wait(lock, [this] { return sem_posted_; });
    sem_posted_ = false;
  }
}

int ICETransportImplement::SendNow(int comp_id, const void* data, size_t len) {
  PJHelper::CheckRegisterExternalThead();
  if (nice_ == nullptr || !stream_alive_.load()) {
    ICE_LOG(1, "Error: No ICE instance, create it first");
    return -1;
  }
  if (!session_.load()) {
    ICE_LOG(1, "Error: No ICE session, initialize first");
    return -2;
  }
  // Media may leave only after negotiation succeeded; earlier packets are refused with -3 and not
  // kept for later.
  if (phase_.load() != 2) {
    ICE_LOG(1, "Error: ICE negotiation has not been started or is in progress");
    return -3;
  }
  if (comp_id <= 0 || comp_id > config_.comp_cnt) {
    ICE_LOG(1, "Error: invalid component ID");
    return -4;
  }
  const gint sent = nice_agent_send(nice_->agent, nice_->stream_id, static_cast<guint>(comp_id),
                                    static_cast<guint>(len), static_cast<const gchar*>(data));
  if (sent < 0) ICE_LOG(1, "Error sending data %d", sent);
  return 0;
}

// The order matters: stopping the session ends packet delivery, joining the threads ends their use
// of nice_, and only then are the libnice objects freed. Must not be called from a callback on the
// poll thread.
int ICETransportImplement::Uninitialize() {
  PJHelper::CheckRegisterExternalThead();
  if (running_.load()) StopSession();
  StopThreads();
  DestroyStreamTransport();
  return 0;
}
