// The call tab's conference start: room, invitation text, hooks.
#include "paidcalls/conference_start.h"

#include <arpa/inet.h>

#include <cstdio>

std::string conferenceRoom(int64_t host) {
  char buf[32];
  // Seven is a minimum width: host 42 gives "10070000042", while a longer index is printed whole.
  std::snprintf(buf, sizeof buf, "1007%07lld", static_cast<long long>(host));
  return buf;
}

std::optional<std::string> conferenceServerField(const std::string& address) {
  std::string host = address;
  if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  in_addr a{};
  // inet_pton takes only the four dotted decimal octets.
  if (host.empty() || inet_pton(AF_INET, host.c_str(), &a) != 1) return std::nullopt;
  // s_addr is in network byte order, so o[0] is the first octet on any machine.
  const auto* o = reinterpret_cast<const unsigned char*>(&a.s_addr);
  char buf[16];
  // The leading number is unpadded: octets 10, 0, 0, 5 give "500000a", seven digits rather than
  // eight.
  std::snprintf(buf, sizeof buf, "%x%02x%02x%02x", o[3], o[2], o[1], o[0]);
  return std::string(buf);
}

std::string callTabInvitation(const std::string& serverField, int64_t host, const std::string& newServer) {
  char hostHex[24];
  std::snprintf(hostHex, sizeof hostHex, "%x", static_cast<unsigned>(host));
  return ":-) Call u? :-)\n\n" + serverField + "\n\n" + hostHex + "\n\n" + newServer + "/`0";
}

ConferenceStartHooks& ConferenceStartHooks::get() {
  // Built on the first call; whoever installs the hooks and whoever runs them share this one
  // object.
  static ConferenceStartHooks hooks;
  return hooks;
}
