// MSIce: ICE connectivity checks (STUN Binding requests, answers and keep-alive indications) on
// the RTP socket of one RTP session, from a check list of candidate pairs that the caller owns.
// No pins: it works on the session's socket and event queue, driven by its ticker.
//
// Threads: everything runs on the ticker thread; the two methods are called before the filter
// is attached. The check list and the session outlive the filter.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"

struct rtp_session;
struct stun_msg;

extern MSFilterDesc ms_ice_desc;

constexpr uint32_t MS_ICE_SET_SESSION = 0x360008;
constexpr uint32_t MS_ICE_SET_CANDIDATEPAIRS = 0x360108;

constexpr int MS_ICE_MAX_PAIRS = 10;

enum MSIceCheckState {
  ICE_PRUNED = -1,
  ICE_FROZEN = 0,
  ICE_WAITING = 1,
  ICE_IN_PROGRESS = 2,
  ICE_SUCCEEDED = 3,
  ICE_FAILED = 4,
};

struct MSIceCandidate {
  int foundation;
  int component_id;
  char transport[20];
  int priority;
  char conn_addr[64];  // numeric
  int conn_port;
  char cand_type[20];  // "host", "srflx", "prflx", "relay"
  char rel_addr[64];
  int rel_port;
  char extension_attr[512];
};

struct MSIcePair {
  MSIceCandidate local_candidate;
  MSIceCandidate remote_candidate;
  uint64_t pair_priority;
  int rem_controlling;  // the role when the check was scheduled
  uint8_t tid[12];
  int state;
  int retransmission_number;
  uint64_t retransmission_time;  // ticker ms
  int nominated_pair;
};

struct MSIceCheckList {
  MSIcePair cand_pairs[MS_ICE_MAX_PAIRS];
  int nominated_pair_index;  // -1 when none
  char loc_ice_ufrag[256];
  char loc_ice_pwd[256];
  char rem_ice_ufrag[256];
  char rem_ice_pwd[256];
  int rem_controlling;  // 1: the peer controls (this agent is controlled)
  uint64_t tie_breaker;
  int state;                // not used by the filter
  int RTO;                  // ms between retransmissions of one check
  int Ta;                   // ms
  uint64_t keepalive_time;  // ticker ms of the next keep-alive pass
};

// The pair priority for the current roles (2^32 × min(G, D) + 2 × max(G, D) + (G > D)).
uint64_t ms_ice_pair_priority(const MSIcePair* pair, int rem_controlling);
// The check list's start: pruning, waiting pairs, Ta and RTO (method 0x360108 does this).
void ms_ice_checklist_init(MSIceCheckList* cl);
// Handles one received STUN packet from |from| (an IPv4 or IPv6 socket address) as the filter
// does, answering on the session's socket; for tests and the fuzz target.
void ms_ice_handle_packet(MSFilter* f, const uint8_t* data, int len, const struct sockaddr* from,
                          int fromlen, uint64_t now);
// The SOFTWARE text of answers (19 characters and the terminating zero).
extern const char kMsIceSoftware[20];
