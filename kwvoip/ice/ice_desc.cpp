// ICEDesc: copying, SDP writing, plain-text form and srflx address handling.
#include "kwvoip/ice/ice_desc.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "kwvoip/ice/pj_helper.h"

// Holds one side's ICE credentials and candidates and converts them between SDP text and fields.
// FromSdp has a helper fill remote_info, LoadRemoteInfo copies that block into the strings and the
// candidate list, and ToSdp prints from these copies. The ports table is a cache beside the list:
// RecordPort fills it while candidates are copied, parsed or printed, and GetLocalPorts reads
// nothing else. The constructor zeroes remote_info because that plain block has no initialisers.
ICEDesc::ICEDesc() { std::memset(&remote_info, 0, sizeof(remote_info)); }

// The slot is two per component plus one for srflx, so component 2 srflx goes to ports[3]. Types
// other than srflx share the host slot, and the last candidate recorded for a slot wins.
void ICEDesc::RecordPort(const ICECandidate& c) {
  if (c.component != 1 && c.component != 2) return;
  const int base = c.component == 1 ? 0 : 2;
  if (c.type == ICE_CAND_SRFLX)
    ports[base + 1] = c.port;
  else
    ports[base] = c.port;
}

void ICEDesc::Assign(const ICEDesc& other) {
  // Without this check clear() would empty the very list that is about to be copied.
  if (&other == this) return;
  ufrag = other.ufrag;
  pwd = other.pwd;
  comp_cnt = other.comp_cnt;
  candidates.clear();
  for (const ICECandidate& c : other.candidates) {
    RecordPort(c);
    candidates.push_back(c);
  }
}

// A failed parse may touch remote_info but leaves credentials, candidates and ports as they were.
bool ICEDesc::FromSdp(const char* sdp) {
  if (sdp == nullptr) return false;
  if (!ice_interface_set_remote_candidate(sdp, static_cast<int>(std::strlen(sdp)), &remote_info))
    return false;
  LoadRemoteInfo(remote_info);
  for (const ICECandidate& c : candidates) RecordPort(c);
  return true;
}

void ICEDesc::LoadRemoteInfo(const ICERemoteInfo& info) {
  // strnlen keeps the read inside the array even when the text fills it without a closing zero.
  ufrag.assign(info.ufrag, strnlen(info.ufrag, sizeof(info.ufrag)));
  pwd.assign(info.pwd, strnlen(info.pwd, sizeof(info.pwd)));
  // The count is capped at the array size, so a cand_cnt of 11 loads 8 entries.
  const uint32_t n = std::min<uint32_t>(info.cand_cnt, ICE_MAX_REMOTE_CANDS);
  // Entries are appended, so candidates already in the description stay in front of the new ones.
  candidates.reserve(candidates.size() + n);
  for (uint32_t i = 0; i < n; ++i) {
    const ICERemoteCand& rc = info.cand[i];
    ICECandidate c;
    c.component = rc.comp_id;
    // The library numbers host as 0, which means no type in ICECandidate, so the value has to be
    // translated, not copied.
    c.type = PJHelper::CandTypeFromLib(rc.type);
    c.address = ice_sockaddr_text(rc.addr);
    c.port = ice_sockaddr_port(rc.addr);
    c.transport = 1;
    c.foundation.assign(rc.foundation, strnlen(rc.foundation, sizeof(rc.foundation)));
    c.priority = rc.prio;
    candidates.push_back(std::move(c));
  }
  comp_cnt = static_cast<int32_t>(info.comp_cnt);
}

namespace {

// Writes texts at |out| when it is set; counts their length in every case.
class LineWriter {
 public:
  explicit LineWriter(char* out) : out_(out) {}
  void Text(std::string_view s) {
    if (out_ != nullptr) std::memcpy(out_ + length_, s.data(), s.size());
    length_ += s.size();
  }
  void Number(uint64_t v) {
    // A 64-bit value has at most 20 digits, so to_chars always fits; it writes no zero, hence the
    // view with an explicit length.
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof(digits), v);
    Text(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
  }
  size_t Length() const { return length_; }

 private:
  char* out_;
  size_t length_ = 0;
};

// ToSdp runs this twice, once to measure and once to write, so its output must depend on the
// description alone. The related address is not printed.
void WriteIceLines(const ICEDesc& d, LineWriter& w) {
  w.Text("a=ice-ufrag:");
  w.Text(d.ufrag);
  w.Text("\r\na=ice-pwd:");
  w.Text(d.pwd);
  w.Text("\r\n");
  for (const ICECandidate& c : d.candidates) {
    w.Text("a=candidate:");
    w.Text(c.foundation);
    w.Text(" ");
    w.Number(c.component);
    w.Text(c.transport == 1 ? " UDP " : " NONE ");
    w.Number(c.priority);
    w.Text(" ");
    w.Text(c.address);
    w.Text(" ");
    w.Number(c.port);
    w.Text(" typ ");
    w.Text(PJHelper::CandTypeName(c.type));
    w.Text("\r\n");
  }
}

}  // namespace

int ICEDesc::ToSdp(char* buf, unsigned size) {
  if (IsEmpty()) return 0;
  for (const ICECandidate& c : candidates) RecordPort(c);
  // Measured first, so that a buffer too small is left as it was.
  LineWriter measure(nullptr);
  WriteIceLines(*this, measure);
  const size_t n = measure.Length();
  // The extra byte is for the closing zero: 200 characters need a size of at least 201.
  if (buf == nullptr || n + 1 > size) return 0;
  LineWriter write(buf);
  WriteIceLines(*this, write);
  buf[n] = '\0';
  return static_cast<int>(n);
}

std::string ICEDesc::ToText() const {
  std::string text = "ufrag=" + ufrag + "\n" + "pwd=" + pwd + "\n" +
                     "comp_cnt=" + std::to_string(comp_cnt) + "\n";
  for (const ICECandidate& c : candidates) {
    // Transport and type are printed as numbers, and an empty rel_addr leaves two spaces in a row.
    text += "candidate:" + c.foundation + " " + std::to_string(c.component) + " " +
            std::to_string(c.transport) + " " + std::to_string(c.priority) + " " + c.address +
            " " + std::to_string(c.port) + " " + std::to_string(c.type) + " " + c.rel_addr + " " +
            std::to_string(c.rel_port) + "\n";
  }
  return text;
}

// Gives the srflx candidates a new address together with the host port of their component. With
// host ports 4000 and 4002, a component-1 srflx port of 61000 becomes 4000. The ports table keeps
// its old values until candidates are recorded again, for example by ToSdp.
bool ICEDesc::SetSrflxAddr(const char* addr) {
  if (addr == nullptr) return false;
  uint16_t host1 = 0, host2 = 0;
  for (const ICECandidate& c : candidates) {
    if (c.type != ICE_CAND_HOST) continue;
    (c.component == 1 ? host1 : host2) = c.port;
  }
  bool changed = false;
  for (ICECandidate& c : candidates) {
    // A candidate that already has this address keeps its port too, so repeating the call returns
    // false.
    if (c.type != ICE_CAND_SRFLX || c.address == addr) continue;
    c.address = addr;
    c.port = c.component == 1 ? host1 : host2;
    changed = true;
  }
  return changed;
}

// The result depends on component 1 alone; port2 may be written even when it is false. Outputs
// without a matching candidate are left untouched, and a long address is cut to fit.
bool ICEDesc::GetSrflxAddr(char* buf, size_t buf_size, uint16_t* port1, uint16_t* port2) const {
  if (IsEmpty()) return false;
  bool found = false;
  for (const ICECandidate& c : candidates) {
    if (c.type != ICE_CAND_SRFLX) continue;
    if (c.component == 1) {
      if (port1 != nullptr) *port1 = c.port;
      if (buf != nullptr && buf_size > 0) {
        const size_t n = std::min(c.address.size(), buf_size - 1);
        std::memcpy(buf, c.address.data(), n);
        buf[n] = '\0';
      }
      found = true;
    } else if (port2 != nullptr) {
      *port2 = c.port;
    }
  }
  return found;
}

void ICEDesc::GetLocalPorts(bool video, uint16_t* host_port, uint16_t* srflx_port) const {
  if (host_port != nullptr) *host_port = ports[video ? 2 : 0];
  if (srflx_port != nullptr) *srflx_port = ports[video ? 3 : 1];
}

std::string ice_sockaddr_text(const ICESockAddr& a) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (a.addr.sa_family == AF_INET) {
    // The four decimal bytes as inet_ntop writes them, without its formatted printing.
    const auto* b = reinterpret_cast<const unsigned char*>(&a.ipv4.sin_addr);
    size_t n = 0;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) text[n++] = '.';
      const unsigned v = b[i];
      if (v >= 100) text[n++] = static_cast<char>('0' + v / 100);
      // The remainder keeps only the tens digit: 105 gives 1, then 10 % 10 = 0, then 5. The test
      // is on the whole value, so that middle zero is still printed.
      if (v >= 10) text[n++] = static_cast<char>('0' + v / 10 % 10);
      text[n++] = static_cast<char>('0' + v % 10);
    }
    return std::string(text, n);
  }
  if (a.addr.sa_family == AF_INET6)
    inet_ntop(AF_INET6, &a.ipv6.sin6_addr, text, sizeof(text));
  return text;
}

// Works on a local copy, so *out changes only when the text parses.
bool ice_sockaddr_from_text(const std::string& text, uint16_t port, ICESockAddr* out) {
  ICESockAddr a;
  std::memset(&a, 0, sizeof(a));
  if (text.find(':') != std::string::npos) {
    if (inet_pton(AF_INET6, text.c_str(), &a.ipv6.sin6_addr) != 1) return false;
    a.ipv6.sin6_family = AF_INET6;
    a.ipv6.sin6_port = htons(port);
  } else {
    if (inet_pton(AF_INET, text.c_str(), &a.ipv4.sin_addr) != 1) return false;
    a.ipv4.sin_family = AF_INET;
    a.ipv4.sin_port = htons(port);
  }
  *out = a;
  return true;
}

uint16_t ice_sockaddr_port(const ICESockAddr& a) {
  if (a.addr.sa_family == AF_INET) return ntohs(a.ipv4.sin_port);
  if (a.addr.sa_family == AF_INET6) return ntohs(a.ipv6.sin6_port);
  return 0;
}
