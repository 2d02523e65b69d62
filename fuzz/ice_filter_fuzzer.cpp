// MSIce's handling of received STUN packets: whatever arrives from the peer (requests,
// answers, indications, broken lengths) is answered or dropped without a fault, and the check
// list stays in bounds. The first byte picks the role (bit 0) and whether the rest, when it
// parses, is re-signed with the local password (bit 1) so the checks past MESSAGE-INTEGRITY
// (roles, triggered and peer-reflexive pairs) are reached; the next two give the source port.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_ice.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/stun.h"

namespace {

constexpr const char* kPwd = "fuzz-local-password";

struct State {
  payload_profile* profile = nullptr;
  rtp_session* session = nullptr;
  MSFilter* filter = nullptr;
  MSIceCheckList cl{};
};

State& state() {
  static State* s = [] {
    rtp_set_log_handler(nullptr);
    auto* st = new State();
    st->profile = payload_profile_new("fuzz");
    st->session = rtpsess_new(RTP_SESSION_SENDRECV, false, st->profile);
    rtpsess_bind_local(st->session, "127.0.0.1", 0);
    st->filter = ms_filter_new_from_desc(&ms_ice_desc);
    ms_filter_call_method(st->filter, MS_ICE_SET_SESSION, st->session);
    return st;
  }();
  return *s;
}

void fill(MSIceCandidate* c, const char* type, const char* addr, int port, int prio) {
  *c = MSIceCandidate{};
  snprintf(c->cand_type, sizeof(c->cand_type), "%s", type);
  snprintf(c->conn_addr, sizeof(c->conn_addr), "%s", addr);
  c->conn_port = port;
  c->priority = prio;
  c->component_id = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  State& st = state();
  const int flags = data[0];
  const uint16_t port = static_cast<uint16_t>((data[1] << 8) | data[2]);
  data += 3;
  size -= 3;
  MSIceCheckList& cl = st.cl;
  cl = MSIceCheckList{};
  snprintf(cl.loc_ice_ufrag, sizeof(cl.loc_ice_ufrag), "L");
  snprintf(cl.loc_ice_pwd, sizeof(cl.loc_ice_pwd), "%s", kPwd);
  snprintf(cl.rem_ice_ufrag, sizeof(cl.rem_ice_ufrag), "R");
  snprintf(cl.rem_ice_pwd, sizeof(cl.rem_ice_pwd), "remote-password");
  cl.rem_controlling = flags & 1;
  cl.tie_breaker = 0x8000000000000000ULL;
  // A full list, so a peer-reflexive pair must push one out or be refused.
  for (int i = 0; i < MS_ICE_MAX_PAIRS; ++i) {
    fill(&cl.cand_pairs[i].local_candidate, i % 3 == 1 ? "srflx" : "host", "127.0.0.1", 5000 + i,
         1000 - i);
    snprintf(cl.cand_pairs[i].local_candidate.rel_addr, 64, "127.0.0.1");
    fill(&cl.cand_pairs[i].remote_candidate, "host", "127.0.0.1", 6000 + i * 2, 900 - i);
    cl.cand_pairs[i].pair_priority = ms_ice_pair_priority(&cl.cand_pairs[i], cl.rem_controlling);
    cl.cand_pairs[i].state = (i + flags) % 5;
  }
  ms_filter_call_method(st.filter, MS_ICE_SET_CANDIDATEPAIRS, &cl);

  uint8_t signed_msg[kStunMaxMessageSize];
  const uint8_t* packet = data;
  size_t packet_size = size;
  if (flags & 2) {
    stun_msg m;
    if (stun_msg_parse(data, size, &m)) {
      m.has_message_integrity = true;
      m.has_fingerprint = true;
      m.has_realm = false;
      if (!m.has_username) {
        m.has_username = true;
        snprintf(m.username.value, sizeof(m.username.value), "L:R");
        m.username.size = 3;
      }
      stun_text key{};
      snprintf(key.value, sizeof(key.value), "%s", kPwd);
      key.size = static_cast<uint16_t>(strlen(kPwd));
      const size_t n = stun_msg_encode(&m, signed_msg, sizeof(signed_msg), &key);
      if (n > 0) {
        packet = signed_msg;
        packet_size = n;
      }
    }
  }
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  from.sin_port = htons(port);
  ms_ice_handle_packet(st.filter, packet, static_cast<int>(packet_size),
                       reinterpret_cast<const sockaddr*>(&from), sizeof(from), 100);
  // The list keeps its shape: used slots first, a nominated index inside it.
  if (cl.nominated_pair_index >= MS_ICE_MAX_PAIRS) __builtin_trap();
  return 0;
}
