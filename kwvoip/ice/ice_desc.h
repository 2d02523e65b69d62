// The ICE parameters of one side of a call and their SDP attribute lines.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

// Candidate types of ICECandidate.
enum { ICE_CAND_NONE = 0, ICE_CAND_HOST = 1, ICE_CAND_SRFLX = 2, ICE_CAND_PRFLX = 3, ICE_CAND_RELAY = 4 };

// One candidate of a description. A new candidate has empty texts and zero numbers.
struct ICECandidate {
  std::string foundation;
  uint32_t component = 0;  // 1 audio, 2 video
  int32_t transport = 0;   // 1 UDP
  uint32_t priority = 0;
  std::string address;  // numeric IPv4 or IPv6, no port
  uint16_t port = 0;
  int32_t type = ICE_CAND_NONE;
  std::string rel_addr;
  int32_t rel_port = 0;
};

// A socket address of either family (the port in network order, as in sockaddr_in).
union ICESockAddr {
  sockaddr addr;
  sockaddr_in ipv4;
  sockaddr_in6 ipv6;
};

enum { ICE_MAX_REMOTE_CANDS = 8, ICE_MAX_CRED_LEN = 79, ICE_MAX_FOUNDATION_LEN = 32 };

// One remote candidate in the form negotiation starts from. |type| is the ICE library's
// numbering (0 host, 1 srflx, 2 prflx, 3 relay).
struct ICERemoteCand {
  uint8_t comp_id;
  int type;
  char foundation[ICE_MAX_FOUNDATION_LEN + 1];
  uint32_t prio;
  ICESockAddr addr;
  ICESockAddr rel_addr;
};

// The fixed block that the SDP reader fills; zeroed before every fill.
struct ICERemoteInfo {
  char ufrag[80];
  char pwd[80];
  uint32_t comp_cnt;
  ICESockAddr def_addr[4];
  uint32_t cand_cnt;
  ICERemoteCand cand[ICE_MAX_REMOTE_CANDS];
};

// ICE credentials, candidates and, for the local side, the host and srflx port of each
// component. Not thread-safe: owned by one call and used on its thread (or copied).
class ICEDesc {
 public:
  ICEDesc();

  bool IsEmpty() const { return comp_cnt == 0; }
  // Copies credentials, component count and candidates (recording ports); not the remote info.
  void Assign(const ICEDesc& other);
  // True when |sdp| carried complete ICE information; the description then holds it, with the
  // ports of its candidates recorded as Assign records them.
  bool FromSdp(const char* sdp);
  void LoadRemoteInfo(const ICERemoteInfo& info);
  // Writes the SDP ICE lines with their zero; the length written, or 0 (empty, too small).
  int ToSdp(char* buf, unsigned size);
  std::string ToText() const;
  bool SetSrflxAddr(const char* addr);
  // Writes the component-1 srflx address (with its zero, at most |buf_size| bytes).
  bool GetSrflxAddr(char* buf, size_t buf_size, uint16_t* port1, uint16_t* port2) const;
  void GetLocalPorts(bool video, uint16_t* host_port, uint16_t* srflx_port) const;

  std::string ufrag;
  std::string pwd;
  std::vector<ICECandidate> candidates;
  int32_t comp_cnt = 0;
  ICERemoteInfo remote_info;
  // Component 1 host, component 1 srflx, component 2 host, component 2 srflx.
  uint16_t ports[4] = {0, 0, 0, 0};

 private:
  void RecordPort(const ICECandidate& c);
};

// Prints |a| as numeric text without port ("" for an unset address).
std::string ice_sockaddr_text(const ICESockAddr& a);
// Converts numeric text (IPv6 when it holds ':', else IPv4) with |port| (host order).
bool ice_sockaddr_from_text(const std::string& text, uint16_t port, ICESockAddr* out);
uint16_t ice_sockaddr_port(const ICESockAddr& a);
