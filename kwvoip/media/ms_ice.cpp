// MSIce: answers the peer's connectivity checks, runs its own from the check list, nominates a
// pair, moves the session's remote RTP address to it and keeps it alive.
#include "kwvoip/media/ms_ice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_event.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/stun.h"

const char kMsIceSoftware[20] = "Zuna media 1.0 ICE";

namespace {

// Type preference 110 and local preference 65535, placed as in the ICE priority formula.
// prflx_priority fills the low byte, so component 1 gives 0x6EFFFFFF and component 2 gives
// 0x6EFFFFFE.
constexpr uint64_t kPrflxPriorityBase = (110u << 24) | (255u << 16) | (255u << 8);
constexpr int kMaxRetransmissions = 8;
constexpr uint64_t kKeepAliveMs = 15000;

// The queue belongs to the filter from init to uninit. The session and the check list belong to
// the caller: they are held as plain pointers, modified in place and not freed here.
struct IceData {
  rtp_session* session = nullptr;
  rtp_event_queue* queue = nullptr;
  MSIceCheckList* cl = nullptr;
  int rate = 8000;
};

IceData* ice(MSFilter* f) {
  return static_cast<IceData*>(f->data);
}

uint32_t prflx_priority(int component_id) {
  return static_cast<uint32_t>(kPrflxPriorityBase | static_cast<uint32_t>(256 - component_id));
}

void draw_tie_breaker(MSIceCheckList* cl) {
  // Zero means not drawn yet. Both schedule and ms_ice_handle_packet call this because either may
  // be the first to need the value. Once drawn it stays fixed, since role conflicts are settled by
  // comparing it.
  if (cl->tie_breaker != 0) return;
  // 64 bits from the kernel's generator: the peer must not be able to guess it and win or lose
  // every role conflict at will.
  uint64_t v = 0;
  while (v == 0) v = (static_cast<uint64_t>(stun_random()) << 32) | stun_random();
  cl->tie_breaker = v;
}

// An empty remote address marks a free slot. Some loops stop at the first free slot, so the used
// pairs must stay packed from slot 0.
bool used(const MSIcePair& p) {
  return p.remote_candidate.conn_addr[0] != '\0';
}

// An answer belongs to a pair only when the pair has a check out with that transaction id: a
// pair that never sent one (its id all zeros) is not matched by a forged all-zero answer.
bool answers(const MSIcePair& p, const uint8_t tid[12]) {
  static const uint8_t zero[12] = {};
  return used(p) && memcmp(p.tid, zero, 12) != 0 && memcmp(p.tid, tid, 12) == 0;
}

void recompute_priorities(MSIceCheckList* cl) {
  for (MSIcePair& p : cl->cand_pairs)
    if (used(p)) p.pair_priority = ms_ice_pair_priority(&p, cl->rem_controlling);
}

// Clearing the transaction ids makes late answers to checks sent under the old role match nothing.
// Pruned pairs stay out.
void reset_pairs_to_waiting(MSIceCheckList* cl) {
  for (MSIcePair& p : cl->cand_pairs) {
    if (!used(p) || p.state == ICE_PRUNED) continue;
    p.state = ICE_WAITING;
    memset(p.tid, 0, sizeof(p.tid));
    p.retransmission_time = 0;
    p.retransmission_number = 0;
  }
}

// The new role is stored first because the pair priorities depend on which side controls. Pairs
// that are not pruned are then checked again from the start.
void switch_role(MSIceCheckList* cl, int rem_controlling) {
  cl->rem_controlling = rem_controlling;
  recompute_priorities(cl);
  reset_pairs_to_waiting(cl);
}

void copy_text(char* dst, size_t cap, const char* src) {
  snprintf(dst, cap, "%s", src);
}

// Inserts |pair| before the first of slots 0 to 8 whose priority is lower; returns the slot or -1.
int insert_pair(MSIceCheckList* cl, const MSIcePair& pair) {
  for (int i = 0; i < MS_ICE_MAX_PAIRS - 1; ++i) {
    MSIcePair& slot = cl->cand_pairs[i];
    // A tie goes behind the pairs already there, so equal priorities keep their order of arrival.
    if (used(slot) && slot.pair_priority >= pair.pair_priority) continue;
    // Moves this slot and those after it up by one and overwrites the last, so a full list loses
    // its last pair. References into cand_pairs may name a different pair afterwards.
    memmove(&cl->cand_pairs[i + 1], &cl->cand_pairs[i],
            sizeof(MSIcePair) * (MS_ICE_MAX_PAIRS - 1 - i));
    cl->cand_pairs[i] = pair;
    // The index follows its pair: nominated in slot 2, an insert at slot 1 makes it 3. If the pair
    // falls off the end the index becomes -1, and schedule may nominate again.
    if (cl->nominated_pair_index >= i) {
      cl->nominated_pair_index++;
      if (cl->nominated_pair_index >= MS_ICE_MAX_PAIRS) cl->nominated_pair_index = -1;
    }
    return i;
  }
  return -1;
}

bool addr_of(const char* text, int port, uint32_t* addr, uint16_t* out_port) {
  in_addr a{};
  // Takes only numeric IPv4 text and ports 1 to 65535 and returns both in host byte order. A
  // candidate that fails here gets no check and no keep-alive.
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, text, &a) != 1) return false;
  *addr = ntohl(a.s_addr);
  *out_port = static_cast<uint16_t>(port);
  return true;
}

// Sends from the RTP socket, so a check uses the same local port, and the same NAT mapping, as the
// media it is testing for. A message that does not encode is dropped.
void send_msg(IceData* d, const stun_msg& m, const stun_text* key, uint32_t addr, uint16_t port) {
  uint8_t buf[kStunMaxMessageSize];
  const size_t n = stun_msg_encode(&m, buf, sizeof(buf), key);
  if (n == 0) return;
  if (!stun_send_udp(rtpsess_get_rtp_socket(d->session), buf, n, addr, port))
    rtp_debug("MSIce: send failed");
}

stun_text text_of(const char* s) {
  stun_text t{};
  // Longer text is cut to 255 bytes, which leaves room for the terminator.
  const size_t n = strnlen(s, 255);
  memcpy(t.value, s, n);
  t.value[n] = '\0';
  t.size = static_cast<uint16_t>(n);
  return t;
}

void send_error(IceData* d, const stun_msg& req, int code, const char* reason, uint32_t addr,
                uint16_t port) {
  stun_msg r{};
  r.header.msg_type = STUN_BINDING_ERROR;
  r.header.magic_cookie = req.header.magic_cookie;
  memcpy(r.header.tr_id, req.header.tr_id, 12);
  r.has_error_code = true;
  // 487 travels as class 4 and number 87, the form handle_error tests for.
  r.error_code.err_class = static_cast<uint8_t>(code / 100);
  r.error_code.number = static_cast<uint8_t>(code % 100);
  const size_t n = strnlen(reason, sizeof(r.error_code.reason) - 1);
  memcpy(r.error_code.reason, reason, n);
  r.error_code.reason_size = static_cast<uint16_t>(n);
  send_msg(d, r, nullptr, addr, port);
}

// The MESSAGE-INTEGRITY check: HMAC-SHA1 under |key| over the message up to that attribute, the
// header's length covering the attribute itself (RFC 5389 15.4). The attribute is found by
// walking the raw bytes; every length is checked against the message.
bool integrity_ok(const uint8_t* data, size_t len, const char* key, const uint8_t mi[20]) {
  size_t pos = 20;
  while (pos + 4 <= len) {
    const uint16_t type = static_cast<uint16_t>((data[pos] << 8) | data[pos + 1]);
    const size_t alen = static_cast<size_t>((data[pos + 2] << 8) | data[pos + 3]);
    if (type == 0x0008) {
      if (alen != 20 || pos + 24 > len) return false;
      uint8_t copy[kStunMaxMessageSize];
      if (pos > sizeof(copy)) return false;
      memcpy(copy, data, pos);
      // With the attribute at offset 60 the length field becomes 64, as if the message ended right
      // after it, while the HMAC runs over the first 60 bytes. Attributes that follow, such as
      // FINGERPRINT, are left out this way. The edit is made in a copy because the received data
      // is const.
      const size_t covered = pos - 20 + 24;
      copy[2] = static_cast<uint8_t>(covered >> 8);
      copy[3] = static_cast<uint8_t>(covered);
      uint8_t out[20];
      stun_compute_hmac(reinterpret_cast<const uint8_t*>(key), strlen(key), copy, pos, out);
      return memcmp(out, mi, 20) == 0;
    }
    // Values are padded to a multiple of 4: a 5-byte value advances by 4 + 8 = 12.
    pos += 4 + ((alen + 3) & ~static_cast<size_t>(3));
  }
  return false;
}

void set_session_remote(IceData* d, const char* addr, int port) {
  rtp_session* s = d->session;
  // Falls back to the next port up, 5001 for RTP on 5000, unless the session already has an IPv4
  // RTCP address, whose port is then kept.
  int rtcp_port = port + 1;
  if (s->rtcp_remote_addr_len != 0 && s->rtcp_remote_addr.ss_family == AF_INET)
    rtcp_port = ntohs(reinterpret_cast<const sockaddr_in*>(&s->rtcp_remote_addr)->sin_port);
  rtp_message("MSIce: remote RTP address is now %s:%d", addr, port);
  rtpsess_set_remote(s, addr, port, rtcp_port);
}

void handle_request(IceData* d, const stun_msg& req, const uint8_t* data, size_t len,
                    const char* src, uint32_t addr, uint16_t port) {
  MSIceCheckList* cl = d->cl;
  // The tests run in order and the first failure is answered with an error and ends the handling.
  // The check list is not changed until the integrity test has passed, so steps that modify it
  // must stay below that test.
  if (!req.has_username) {
    send_error(d, req, 432, "Missing USERNAME attribute", addr, port);
    return;
  }
  if (!req.has_message_integrity) {
    send_error(d, req, 401, "Missing MESSAGEINTEGRITY attribute", addr, port);
    return;
  }
  if (!integrity_ok(data, len, cl->loc_ice_pwd, req.message_integrity)) {
    send_error(d, req, 401, "Wrong MESSAGEINTEGRITY attribute", addr, port);
    return;
  }
  if (!req.has_ice_controlling && !req.has_ice_controlled) {
    send_error(d, req, 487, "Missing either ICE-CONTROLLING or ICE-CONTROLLED attribute", addr,
               port);
    return;
  }
  // Both sides claim the same role, and the higher tie-breaker ends up controlling. When both
  // claim to control, ours at 9 against 5 sends a 487 so that the peer switches; ours at 5 against
  // 9 makes this side switch. Equal values count as a win for this side.
  if (cl->rem_controlling == 0 && req.has_ice_controlling) {
    if (cl->tie_breaker >= req.ice_controlling) {
      send_error(d, req, 487, "Role Conflict", addr, port);
      return;
    }
    switch_role(cl, 1);
  } else if (cl->rem_controlling == 1 && req.has_ice_controlled) {
    if (cl->tie_breaker < req.ice_controlled) {
      send_error(d, req, 487, "Role Conflict", addr, port);
      return;
    }
    switch_role(cl, 0);
  }
  const bool nominate = req.has_use_candidate && cl->rem_controlling == 0;
  MSIcePair* found = nullptr;
  for (MSIcePair& p : cl->cand_pairs) {
    if (!used(p)) break;
    if (strcasecmp(p.remote_candidate.conn_addr, src) == 0 &&
        p.remote_candidate.conn_port == port) {
      found = &p;
      break;
    }
  }
  if (found != nullptr) {
    // A request from this address shows that the peer can reach us, so even a failed pair gets
    // another try, sent by schedule. A pair in another state keeps that state.
    if (found->state == ICE_FROZEN || found->state == ICE_IN_PROGRESS ||
        found->state == ICE_FAILED) {
      found->state = ICE_WAITING;  // a triggered check
      if (nominate) found->nominated_pair = 1;
    } else if (found->state == ICE_SUCCEEDED && nominate) {
      found->nominated_pair = 1;
      set_session_remote(d, src, port);
    }
  } else if (used(cl->cand_pairs[0])) {
    // The source is no known remote candidate, so it becomes a peer-reflexive one. It borrows the
    // local candidate and the component id of slot 0, hence the test that slot 0 is used; with an
    // empty list the request is still answered below.
    MSIcePair p{};
    p.local_candidate = cl->cand_pairs[0].local_candidate;
    MSIceCandidate& r = p.remote_candidate;
    r.foundation = 6;
    r.component_id = cl->cand_pairs[0].remote_candidate.component_id;
    copy_text(r.conn_addr, sizeof(r.conn_addr), src);
    r.conn_port = port;
    copy_text(r.cand_type, sizeof(r.cand_type), "prflx");
    copy_text(r.transport, sizeof(r.transport), "UDP");
    // The value may turn negative when stored as int; ms_ice_pair_priority casts it back to
    // unsigned 32 bits.
    r.priority = req.priority != 0 ? static_cast<int>(req.priority)
                                   : static_cast<int>(prflx_priority(r.component_id));
    p.state = ICE_WAITING;
    p.nominated_pair = nominate ? 1 : 0;
    p.pair_priority = ms_ice_pair_priority(&p, cl->rem_controlling);
    insert_pair(cl, p);
  }
  stun_msg r{};
  r.header.msg_type = STUN_BINDING_SUCCESS;
  r.header.magic_cookie = req.header.magic_cookie;
  memcpy(r.header.tr_id, req.header.tr_id, 12);
  r.has_xor_mapped_addr = true;
  r.xor_mapped_addr.family = 1;
  // The port is combined with the upper half of the magic cookie, 0x2112: port 5060 (0x13C4)
  // becomes 0x32D6.
  r.xor_mapped_addr.port = static_cast<uint16_t>(port ^ (kStunMagicCookie >> 16));
  r.xor_mapped_addr.addr = addr ^ kStunMagicCookie;
  r.has_username = true;
  r.username = req.username;
  r.has_message_integrity = true;
  r.has_software = true;
  r.software = text_of(kMsIceSoftware);
  r.has_fingerprint = true;
  // Answers are signed with the local password, the one the request was verified against. Our own
  // checks use the remote password instead.
  const stun_text key = text_of(cl->loc_ice_pwd);
  send_msg(d, r, &key, addr, port);
}

void handle_success(IceData* d, const stun_msg& resp, const char* src, uint16_t port) {
  MSIceCheckList* cl = d->cl;
  if (!resp.has_xor_mapped_addr) return;
  // The codec has already taken the XOR off (the answer is built XOR-ed for the encoder).
  const uint16_t mport = resp.xor_mapped_addr.port;
  in_addr ma{};
  ma.s_addr = htonl(resp.xor_mapped_addr.addr);
  char mapped[64];
  if (inet_ntop(AF_INET, &ma, mapped, sizeof(mapped)) == nullptr) return;
  int idx = -1;
  for (int i = 0; i < MS_ICE_MAX_PAIRS; ++i) {
    if (answers(cl->cand_pairs[i], resp.header.tr_id)) {
      idx = i;
      break;
    }
  }
  if (idx < 0) return;
  MSIcePair& pair = cl->cand_pairs[idx];
  // A repeated answer to a finished check changes nothing.
  if (pair.state == ICE_SUCCEEDED) return;
  // The answer must come from the very address and port the check was sent to; otherwise the path
  // is not symmetric and the pair fails.
  if (strcasecmp(pair.remote_candidate.conn_addr, src) != 0 ||
      pair.remote_candidate.conn_port != port) {
    pair.state = ICE_FAILED;
    return;
  }
  // The answer to a nominated pair's check is what moves the media. It happens before the mapped
  // address is compared, so it does not depend on the outcome of that comparison.
  if (pair.nominated_pair) set_session_remote(d, src, port);
  // Provisional: the pair succeeds only if the mapped address is its own local candidate. Behind a
  // NAT it stays failed and a pair with the mapped address takes over below.
  pair.state = ICE_FAILED;
  if (strcasecmp(pair.local_candidate.conn_addr, mapped) == 0 &&
      pair.local_candidate.conn_port == mport) {
    pair.state = ICE_SUCCEEDED;
    return;
  }
  // A peer-reflexive local address.
  for (MSIcePair& p : cl->cand_pairs) {
    if (!used(p)) break;
    if (strcasecmp(p.local_candidate.conn_addr, mapped) == 0 &&
        p.local_candidate.conn_port == mport &&
        strcasecmp(p.remote_candidate.conn_addr, pair.remote_candidate.conn_addr) == 0 &&
        p.remote_candidate.conn_port == pair.remote_candidate.conn_port) {
      // The mapped address already has a pair with this remote, so that one is revived instead of
      // adding a duplicate. A waiting or succeeded pair needs no new check.
      if (p.state != ICE_WAITING && p.state != ICE_SUCCEEDED) p.state = ICE_WAITING;
      return;
    }
  }
  // The new pair's local address is the mapped one, so when its own check reports the same mapping
  // it passes the comparison above and succeeds. The related address keeps the local candidate it
  // was derived from.
  MSIcePair np{};
  MSIceCandidate& l = np.local_candidate;
  l.foundation = 6;
  l.component_id = pair.local_candidate.component_id;
  copy_text(l.conn_addr, sizeof(l.conn_addr), mapped);
  l.conn_port = mport;
  copy_text(l.rel_addr, sizeof(l.rel_addr), pair.local_candidate.conn_addr);
  l.rel_port = pair.local_candidate.conn_port;
  l.priority = static_cast<int>(prflx_priority(l.component_id));
  copy_text(l.cand_type, sizeof(l.cand_type), "prflx");
  copy_text(l.transport, sizeof(l.transport), "UDP");
  np.remote_candidate = pair.remote_candidate;
  np.state = ICE_WAITING;
  np.pair_priority = ms_ice_pair_priority(&np, cl->rem_controlling);
  insert_pair(cl, np);
}

void handle_error(IceData* d, const stun_msg& resp) {
  MSIceCheckList* cl = d->cl;
  for (MSIcePair& p : cl->cand_pairs) {
    if (!answers(p, resp.header.tr_id)) continue;
    p.state = ICE_FAILED;
    if (resp.has_error_code && resp.error_code.err_class == 4 && resp.error_code.number == 87) {
      // Takes the opposite of the role this check was sent with, not of the list's present role.
      // If the role has changed since, the error does not flip it back.
      switch_role(cl, p.rem_controlling == 1 ? 0 : 1);
      return;  // every pair was reset
    }
  }
}

void send_check(IceData* d, MSIcePair* p) {
  MSIceCheckList* cl = d->cl;
  uint32_t addr = 0;
  uint16_t port = 0;
  // Nothing is sent for an unusable address. The pair stays in progress until schedule runs out of
  // retransmissions and fails it.
  if (!addr_of(p->remote_candidate.conn_addr, p->remote_candidate.conn_port, &addr, &port)) return;
  char user[512];
  // The peer's fragment comes first, then ours, and the check is signed with the peer's password:
  // the peer verifies it just as handle_request verifies incoming checks with the local one.
  snprintf(user, sizeof(user), "%s:%s", cl->rem_ice_ufrag, cl->loc_ice_ufrag);
  const stun_text username = text_of(user);
  stun_msg m{};
  stun_build_binding_request(&m, &username, false, false, 0);
  m.has_priority = true;
  m.priority = prflx_priority(p->remote_candidate.component_id);
  if (p->nominated_pair) m.has_use_candidate = true;
  // Uses the role recorded in the pair when its check was scheduled, which handle_error later
  // reads to resolve a conflict.
  if (p->rem_controlling != 1) {
    m.has_ice_controlling = true;
    m.ice_controlling = cl->tie_breaker;
  } else {
    m.has_ice_controlled = true;
    m.ice_controlled = cl->tie_breaker;
  }
  m.has_message_integrity = true;
  m.has_fingerprint = true;
  // A pair remembers one id only, that of its latest check. It is copied before sending so that
  // the answer can be matched by answers().
  memcpy(p->tid, m.header.tr_id, 12);
  const stun_text key = text_of(cl->rem_ice_pwd);
  send_msg(d, m, &key, addr, port);
}

// Runs once per tick and sends at most one check, tried in this order: the first waiting pair, a
// nomination, a retransmission. Keep-alives go out only on a tick with no check to send. Slots are
// scanned from 0, so lower slots are served first.
void schedule(IceData* d, uint64_t now) {
  MSIceCheckList* cl = d->cl;
  draw_tie_breaker(cl);
  bool any = false;
  for (const MSIcePair& p : cl->cand_pairs)
    if (used(p) &&
        (p.state == ICE_WAITING || p.state == ICE_IN_PROGRESS || p.state == ICE_SUCCEEDED))
      any = true;
  if (!any) return;
  MSIcePair* chosen = nullptr;
  bool waiting = false;
  for (MSIcePair& p : cl->cand_pairs) {
    if (used(p) && p.state == ICE_WAITING) {
      waiting = true;
      p.state = ICE_IN_PROGRESS;
      p.retransmission_number = 0;
      p.retransmission_time = now + static_cast<uint64_t>(cl->RTO);
      p.rem_controlling = cl->rem_controlling;
      chosen = &p;
      break;
    }
  }
  // Nomination waits until no pair is left in the waiting state and happens only while no index is
  // set.
  if (!waiting && cl->nominated_pair_index < 0) {
    for (int i = 0; i < MS_ICE_MAX_PAIRS; ++i) {
      MSIcePair& p = cl->cand_pairs[i];
      if (!used(p) || p.state != ICE_SUCCEEDED) continue;
      bool busy_before = false;
      for (int j = 0; j < i; ++j) {
        const int s = cl->cand_pairs[j].state;
        if (used(cl->cand_pairs[j]) && (s == ICE_IN_PROGRESS || s == ICE_WAITING))
          busy_before = true;
      }
      // Only the first succeeded pair is considered, since the loop ends after this test either
      // way. A host remote candidate is taken at once; another type waits while a lower slot still
      // has a check under way.
      if (strcmp(p.remote_candidate.cand_type, "host") == 0 || !busy_before) {
        cl->nominated_pair_index = i;
        p.nominated_pair = 1;
        // The pair goes back in progress for a second check, this time with USE-CANDIDATE.
        // handle_success moves the session when that check is answered.
        p.state = ICE_IN_PROGRESS;
        p.retransmission_number = 0;
        p.retransmission_time = now + static_cast<uint64_t>(cl->RTO);
        p.rem_controlling = cl->rem_controlling;
        cl->keepalive_time = now + kKeepAliveMs;
        chosen = &p;
      }
      break;
    }
  }
  if (chosen == nullptr) {
    for (MSIcePair& p : cl->cand_pairs) {
      if (!used(p) || p.state != ICE_IN_PROGRESS || p.retransmission_time >= now) continue;
      // The first send is followed by up to 8 retransmissions, and the ninth timeout fails the
      // pair. At the minimum RTO of 200 ms that is about 1.8 s after the first check.
      if (p.retransmission_number >= kMaxRetransmissions) {
        p.state = ICE_FAILED;
        continue;
      }
      p.retransmission_number++;
      p.retransmission_time = now + static_cast<uint64_t>(cl->RTO);
      chosen = &p;
      break;
    }
  }
  if (chosen != nullptr) {
    send_check(d, chosen);
    return;
  }
  // Each succeeded pair gets a keep-alive, not just the nominated one, at intervals of at least 15
  // s of ticker time.
  if (cl->nominated_pair_index >= 0 && now > cl->keepalive_time) {
    cl->keepalive_time = now + kKeepAliveMs;
    for (const MSIcePair& p : cl->cand_pairs) {
      if (!used(p) || p.state != ICE_SUCCEEDED) continue;
      uint32_t addr = 0;
      uint16_t port = 0;
      if (!addr_of(p.remote_candidate.conn_addr, p.remote_candidate.conn_port, &addr, &port))
        continue;
      stun_msg m{};
      stun_build_binding_request(&m, nullptr, false, false, 0);
      // Class bit 0x0010 plus the Binding method 1. An indication asks for no answer, so no
      // transaction id is recorded and no retransmission follows.
      m.header.msg_type = 0x0011;  // Binding indication
      send_msg(d, m, nullptr, addr, port);
    }
  }
}

void ice_init(MSFilter* f) {
  auto* d = new IceData();
  d->queue = rtp_event_queue_new();
  f->data = d;
}

void ice_uninit(MSFilter* f) {
  IceData* d = ice(f);
  rtp_event_queue_free(d->queue);
  delete d;
}

// The session delivers events to this queue only between preprocess and postprocess. The session
// must be set before the ticker attaches the filter; one set later is not hooked up until the next
// preprocess.
void ice_preprocess(MSFilter* f) {
  IceData* d = ice(f);
  if (d->session != nullptr && d->queue != nullptr) rtpsess_add_event_queue(d->session, d->queue);
}

void ice_postprocess(MSFilter* f) {
  IceData* d = ice(f);
  if (d->session != nullptr && d->queue != nullptr)
    rtpsess_remove_event_queue(d->session, d->queue);
}

uint64_t ticker_now(MSFilter* f) {
  return f->ticker != nullptr ? f->ticker->time : 0;
}

void ice_process(MSFilter* f) {
  IceData* d = ice(f);
  if (d->session == nullptr) return;
  const uint64_t now = ticker_now(f);
  while (rtp_event* ev = rtp_event_queue_get(d->queue)) {
    if (rtp_event_type(ev) == RTP_EVENT_STUN_PACKET_RECEIVED) {
      rtp_event_data* ed = rtp_event_data_of(ev);
      if (ed->packet != nullptr && ed->ep != nullptr) {
        msgb* m = ed->packet;
        // The STUN parser reads flat bytes, so a chained message is joined into one block first.
        if (m->b_cont != nullptr) msgb_pullup(m, -1);
        ms_ice_handle_packet(f, m->b_rptr, msgb_len(m),
                             reinterpret_cast<const sockaddr*>(&ed->ep->addr),
                             static_cast<int>(ed->ep->addrlen), now);
      }
    }
    rtp_event_free(ev);
  }
  // Runs after the received packets have been handled, so a check triggered by a request can go
  // out on the same tick.
  if (d->cl != nullptr) schedule(d, now);
}

int ice_set_session(MSFilter* f, void* arg) {
  IceData* d = ice(f);
  d->session = static_cast<rtp_session*>(arg);
  d->rate = 8000;
  if (d->session != nullptr) {
    payload_desc* pt = payload_profile_get(rtpsess_get_profile(d->session),
                                           rtpsess_get_recv_payload_type(d->session));
    if (pt != nullptr && pt->mime_type != nullptr && strcasecmp(pt->mime_type, "g722") != 0)
      d->rate = pt->clock_rate;
  }
  return 0;
}

int ice_set_pairs(MSFilter* f, void* arg) {
  IceData* d = ice(f);
  // The list is used in place, not copied, so it must stay valid while set here. Null turns
  // connectivity checks off, though process still drains the event queue.
  d->cl = static_cast<MSIceCheckList*>(arg);
  if (d->cl != nullptr) ms_ice_checklist_init(d->cl);
  return 0;
}

MSFilterMethod ice_methods[] = {
    {MS_ICE_SET_SESSION, ice_set_session},
    {MS_ICE_SET_CANDIDATEPAIRS, ice_set_pairs},
    {0, nullptr},
};

}  // namespace

uint64_t ms_ice_pair_priority(const MSIcePair* pair, int rem_controlling) {
  // Going through uint32_t keeps a priority with its top bit set from being sign-extended to 64
  // bits.
  const uint64_t local = static_cast<uint32_t>(pair->local_candidate.priority);
  const uint64_t remote = static_cast<uint32_t>(pair->remote_candidate.priority);
  const uint64_t g = rem_controlling ? remote : local;
  const uint64_t dd = rem_controlling ? local : remote;
  const uint64_t lo = g < dd ? g : dd;
  const uint64_t hi = g < dd ? dd : g;
  // The ICE formula: 2^32 times the smaller priority, plus twice the larger, plus 1 if the
  // controlling side's is larger. Controlling with local 10 and remote 7 gives (7 << 32) + 21. The
  // peer swaps local and remote as well as the role, so both ends compute the same value.
  return (lo << 32) + 2 * hi + (g > dd ? 1 : 0);
}

void ms_ice_checklist_init(MSIceCheckList* cl) {
  for (int i = 0; i < MS_ICE_MAX_PAIRS; ++i) {
    MSIcePair& p = cl->cand_pairs[i];
    // Checks for a server-reflexive candidate leave from its base address, given in rel_addr. If a
    // lower slot already pairs that base with the same remote address, this pair would only repeat
    // the check.
    if (!used(p) || strcasecmp(p.local_candidate.cand_type, "srflx") != 0) continue;
    for (int j = 0; j < i; ++j) {
      const MSIcePair& e = cl->cand_pairs[j];
      if (strcasecmp(e.local_candidate.conn_addr, p.local_candidate.rel_addr) == 0 &&
          strcasecmp(e.remote_candidate.conn_addr, p.remote_candidate.conn_addr) == 0) {
        p.state = ICE_PRUNED;
        break;
      }
    }
  }
  cl->nominated_pair_index = -1;
  int n = 0;
  int w = 0;
  for (MSIcePair& p : cl->cand_pairs) {
    if (!used(p) || p.state == ICE_PRUNED) continue;
    if (p.state == ICE_FROZEN) p.state = ICE_WAITING;
    ++n;
    if (p.state == ICE_WAITING) ++w;
  }
  cl->Ta = 40;
  // Scales with the usable pairs and with those waiting: 3 pairs, all waiting, give 3 * 40 * 3 =
  // 360 ms, while 2 give 160 and are raised to 200.
  cl->RTO = n * cl->Ta * w;
  if (cl->RTO < 200) cl->RTO = 200;
}

void ms_ice_handle_packet(MSFilter* f, const uint8_t* data, int len, const sockaddr* from,
                          int fromlen, uint64_t) {
  IceData* d = ice(f);
  if (d->cl == nullptr || data == nullptr || len <= 0 || from == nullptr) return;
  // Only IPv4 sources are handled; the length test comes before the cast to sockaddr_in that reads
  // the address and port.
  if (from->sa_family != AF_INET || fromlen < static_cast<int>(sizeof(sockaddr_in))) return;
  stun_msg msg;
  if (!stun_msg_parse(data, static_cast<size_t>(len), &msg)) return;
  const auto* sin = reinterpret_cast<const sockaddr_in*>(from);
  char src[64];
  if (inet_ntop(AF_INET, &sin->sin_addr, src, sizeof(src)) == nullptr) return;
  const uint32_t addr = ntohl(sin->sin_addr.s_addr);
  const uint16_t port = ntohs(sin->sin_port);
  draw_tie_breaker(d->cl);
  // The class bits of the type: 0x0010 indication, 0x0100 success, 0x0110 error.
  switch (msg.header.msg_type & 0x0110) {
    case 0x0000:
      // Masking out the class bits leaves the method, so requests for methods other than Binding
      // are ignored without an answer.
      if ((msg.header.msg_type & ~0x0110) == STUN_BINDING_REQUEST)
        handle_request(d, msg, data, static_cast<size_t>(len), src, addr, port);
      break;
    case 0x0100:
      handle_success(d, msg, src, port);
      break;
    case 0x0110:
      handle_error(d, msg);
      break;
    default:
      break;  // indications
  }
}

// No input or output pins: packets arrive through the session's event queue and leave by its RTP
// socket, so the filter needs the ticker only to run process.
MSFilterDesc ms_ice_desc = {
    MS_ICE_ID, "MSIce",        "ICE filter", MS_FILTER_OTHER, nullptr,    0,           0,
    ice_init,  ice_preprocess, ice_process,  ice_postprocess, ice_uninit, ice_methods, 0};
