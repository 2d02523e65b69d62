// The SDP ICE line reader: fills an ICERemoteInfo from the peer's SDP text, within bounds.
#include <nice/agent.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "kwvoip/ice/pj_helper.h"

namespace {

constexpr const char* kSender = "PJHelper";

// Space, tab, vertical tab or form feed. The range 9..12 holds line feed too, which never occurs
// inside a line (lines are split at it), so one comparison covers the three control characters.
inline bool IsSpace(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= 3; }

// Takes the next whitespace-separated word off the front of |s|; empty at the end.
inline std::string_view NextWord(std::string_view& s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end && IsSpace(*p)) ++p;
  const char* const word = p;
  while (p < end && !IsSpace(*p)) ++p;
  s = std::string_view(p, static_cast<size_t>(end - p));
  return std::string_view(word, static_cast<size_t>(p - word));
}

// The whole word as a decimal number (an optional sign as scanf's %d takes it).
bool ParseNumber(std::string_view w, long long* out) {
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty()) return false;
  long long v = 0;
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || p != w.data() + w.size()) return false;
  *out = v;
  return true;
}

// atoi-like: the leading digits of the word, 0 when there are none.
long long LeadingNumber(std::string_view w) {
  long long v = 0;
  std::from_chars(w.data(), w.data() + w.size(), v);
  return v;
}

bool CopyCredential(std::string_view value, char* dst, size_t dst_size, const char* name) {
  if (value.size() > dst_size - 1) {
    PJHelper::Log(1, kSender, "Error: %s longer than %d characters", name,
                  static_cast<int>(dst_size - 1));
    return false;
  }
  std::memcpy(dst, value.data(), value.size());
  dst[value.size()] = '\0';
  return true;
}

// Reads one candidate value into the next slot. Returns false when the whole read fails.
bool ReadCandidate(std::string_view value, ICERemoteInfo* info) {
  std::string_view rest = value;
  std::string_view foundation = NextWord(rest);
  std::string_view comp_w = NextWord(rest);
  std::string_view transport = NextWord(rest);
  std::string_view prio_w = NextWord(rest);
  std::string_view address = NextWord(rest);
  std::string_view port_w = NextWord(rest);
  std::string_view typ = NextWord(rest);
  std::string_view type = NextWord(rest);
  long long comp = 0, prio = 0, port = 0;
  if (foundation.empty() || transport.empty() || address.empty() || typ != "typ" ||
      type.empty() || !ParseNumber(comp_w, &comp) || !ParseNumber(prio_w, &prio) ||
      !ParseNumber(port_w, &port) || prio < 0 || prio > 0xFFFFFFFFLL || port < 0 ||
      port > 0xFFFF || foundation.size() > ICE_MAX_FOUNDATION_LEN) {
    PJHelper::Log(1, kSender, "error: Invalid ICE candidate line");
    return false;
  }
  int lib_type;
  if (type == "host") {
    lib_type = NICE_CANDIDATE_TYPE_HOST;
  } else if (type == "srflx") {
    lib_type = NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
  } else if (type == "relay") {
    // The peer's TURN address: when both sides sit behind NATs that map per destination, the
    // checks toward it are the only ones that get through.
    lib_type = NICE_CANDIDATE_TYPE_RELAYED;
  } else if (type == "prflx") {
    // A peer-reflexive address is learned by the checks, never started from: taking it
    // here would make the transport refuse the whole remote description.
    PJHelper::Log(3, kSender, "prflx candidate skipped");
    return true;
  } else {
    PJHelper::Log(1, kSender, "Error: invalid candidate type '%.*s'",
                  static_cast<int>(std::min<size_t>(type.size(), 32)), type.data());
    return false;
  }
  if (info->cand_cnt >= ICE_MAX_REMOTE_CANDS) {
    PJHelper::Log(3, kSender, "candidate ignored, %d already read", ICE_MAX_REMOTE_CANDS);
    return true;
  }
  ICERemoteCand& c = info->cand[info->cand_cnt];
  std::memset(&c, 0, sizeof(c));
  c.type = lib_type;
  c.comp_id = static_cast<uint8_t>(comp & 0xFF);
  std::memcpy(c.foundation, foundation.data(), foundation.size());
  c.prio = static_cast<uint32_t>(prio);
  if (address.size() > 79 ||
      !ice_sockaddr_from_text(std::string(address), static_cast<uint16_t>(port), &c.addr)) {
    PJHelper::Log(1, kSender, "Error: invalid IP address '%.*s'",
                  static_cast<int>(std::min<size_t>(address.size(), 79)), address.data());
    return false;
  }
  ++info->cand_cnt;
  if (c.comp_id > info->comp_cnt) info->comp_cnt = c.comp_id;
  return true;
}

}  // namespace

bool ice_interface_set_remote_candidate(const char* sdp, int len, ICERemoteInfo* info) {
  if (info == nullptr) return false;
  std::memset(info, 0, sizeof(*info));
  if (sdp == nullptr || len <= 0) {
    PJHelper::Log(1, kSender, "[ice_interface_set_remote_candidate] Error: not enough info");
    return false;
  }
  std::string_view text(sdp, strnlen(sdp, static_cast<size_t>(len)));
  std::string comp1_addr;
  std::string last_conn_addr;
  long long comp1_port = 0;
  int media_lines = 0;

  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    if (pos >= text.size()) break;
    // The line ends at the first carriage return or line feed.
    const char* from = text.data() + pos;
    const size_t left = text.size() - pos;
    const void* lf = std::memchr(from, '\n', left);
    const size_t line_len = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - from) : left;
    const void* cr = std::memchr(from, '\r', line_len);
    const size_t end = pos + (cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - from) : line_len);
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
    if (line.empty()) break;  // a line of only white space ends the reading

    if (line.front() == 'm') {
      ++media_lines;
      if (media_lines >= 3) {
        PJHelper::Log(3, kSender, "Media line ignored");
        continue;
      }
      std::string_view rest = line.size() >= 2 ? line.substr(2) : std::string_view();
      NextWord(rest);  // media name
      const long long port = LeadingNumber(NextWord(rest));
      if (media_lines == 1) {
        comp1_port = port;
      } else if (!ice_sockaddr_from_text(last_conn_addr, static_cast<uint16_t>(port),
                                         &info->def_addr[1])) {
        PJHelper::Log(1, kSender, "Invalid IP address");
        return false;
      }
    } else if (line.front() == 'c') {
      std::string_view rest = line.size() >= 2 ? line.substr(2) : std::string_view();
      NextWord(rest);
      std::string_view addr_type = NextWord(rest);
      std::string_view addr = NextWord(rest);
      if (addr_type.empty() || addr.empty()) {
        PJHelper::Log(1, kSender, "Error parsing connection line");
        return false;
      }
      // Longer than any numeric address: it cannot convert, so keep only what can.
      last_conn_addr.assign(addr.substr(0, 80));
      comp1_addr = last_conn_addr;
    } else if (line.front() == 'a') {
      std::string_view attr = line.size() >= 2 ? line.substr(2) : std::string_view();
      const size_t colon = attr.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = attr.substr(0, colon);
      std::string_view value = attr.substr(colon + 1);
      if (name == "ice-ufrag") {
        if (!CopyCredential(value, info->ufrag, sizeof(info->ufrag), "ice-ufrag")) return false;
      } else if (name == "ice-pwd") {
        if (!CopyCredential(value, info->pwd, sizeof(info->pwd), "ice-pwd")) return false;
      } else if (name == "candidate") {
        if (!ReadCandidate(value, info)) return false;
      }
    }
  }

  if (info->cand_cnt == 0 || info->ufrag[0] == '\0' || info->pwd[0] == '\0' ||
      info->comp_cnt == 0) {
    PJHelper::Log(1, kSender, "[ice_interface_set_remote_candidate] Error: not enough info");
    return false;
  }
  if (comp1_port == 0 || comp1_addr.empty()) {
    PJHelper::Log(1, kSender, "Error: default address for component 0 not found");
    return false;
  }
  if (!ice_sockaddr_from_text(comp1_addr, static_cast<uint16_t>(comp1_port), &info->def_addr[0])) {
    PJHelper::Log(1, kSender, "Invalid IP address in c= line");
    return false;
  }
  PJHelper::Log(3, kSender, "Session Description Session Convert Successed!!!  %d remote candidate(s)",
                static_cast<int>(info->cand_cnt));
  return true;
}
