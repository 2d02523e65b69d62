// STUN Binding requests, the random source, server texts and the UDP send.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/stun.h"

// Prepares Binding requests, resolves server texts to IPv4 addresses and sends finished messages
// over UDP. stun_build_binding_request only fills a record, drawing its transaction id from
// stun_random; the record must pass through stun_msg_encode before stun_send_udp can take the
// bytes. Addresses and ports cross these functions in host order and are swapped only at the
// socket calls.
uint32_t stun_random() {
  // Transaction ids and tie-breakers must not be guessable by an off-path peer: the kernel's
  // generator every time, never a seeded pseudo-random sequence.
  return rtp_random32();
}

void stun_build_binding_request(stun_msg* msg, const stun_text* username, bool change_port,
                                bool change_ip, uint8_t id) {
  memset(msg, 0, sizeof(*msg));
  msg->header.msg_type = STUN_BINDING_REQUEST;
  // The header field holds the cookie as it is on the wire, and the encoder copies it without
  // swapping.
  const uint32_t cookie = htonl(kStunMagicCookie);
  memcpy(&msg->header.magic_cookie, &cookie, 4);
  for (int i = 0; i < 3; ++i) {
    const uint32_t r = stun_random();
    for (int b = 0; b < 4; ++b) msg->header.tr_id[4 * i + b] = static_cast<uint8_t>(r >> (8 * b));
  }
  // Must follow the random fill, which would overwrite it. The other 11 bytes stay random.
  if (id != 0) msg->header.tr_id[0] = id;
  if (change_port || change_ip) {
    msg->has_change_request = true;
    // Asking for both changes gives 2 | 4 = 6.
    msg->change_request = (change_port ? STUN_CHANGE_PORT : 0u) | (change_ip ? STUN_CHANGE_IP : 0u);
  }
  // An empty or oversized username is left out, and the request is built without it.
  if (username != nullptr && username->size != 0 && username->size <= 255) {
    msg->has_username = true;
    msg->username = *username;
    msg->username.value[msg->username.size] = '\0';
  }
}

bool stun_parse_host_port(const char* text, uint32_t* addr, uint16_t* port, uint16_t default_port) {
  if (text == nullptr || addr == nullptr || port == nullptr) return false;
  char host[512];
  strncpy(host, text, sizeof(host) - 1);
  host[sizeof(host) - 1] = '\0';
  unsigned long p = default_port;
  if (char* colon = strchr(host, ':')) {
    *colon = '\0';
    const char* digits = colon + 1;
    bool plain = *digits != '\0';
    unsigned long v = 0;
    for (const char* c = digits; *c != '\0' && plain; ++c) {
      if (*c < '0' || *c > '9') {
        plain = false;
      } else if (v < 100000) {  // stays far above 65535 without overflowing
        // Growth stops once v reaches 100000: "9999999" ends at 999999, which the range check
        // below still rejects.
        v = v * 10 + static_cast<unsigned long>(*c - '0');
      }
    }
    // "host:5060x" keeps the default port, while "host:80" is plain and fails the range check.
    if (plain) p = v;
  }
  // The default port has to pass this range as well.
  if (p < 1024 || p >= 65535) return false;
  if (host[0] == '\0') return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  bool found = false;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      *addr = ntohl(sin->sin_addr.s_addr);
      *port = static_cast<uint16_t>(p);
      found = true;
      break;
    }
  }
  freeaddrinfo(res);
  return found;
}

bool stun_parse_server_addr(const char* text, uint32_t* addr, uint16_t* port) {
  if (stun_parse_host_port(text, addr, port, kStunDefaultPort)) return true;
  // The parser also fails on a null port, hence the test.
  if (port != nullptr) *port = 0xffff;
  return false;
}

bool stun_send_udp(int fd, const uint8_t* bytes, size_t size, uint32_t addr, uint16_t port) {
  if (fd == -1 || bytes == nullptr) return false;
  ssize_t sent = 0;
  if (port != 0) {
    if (addr == 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(addr);
    sent = sendto(fd, bytes, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  } else {
    sent = send(fd, bytes, size, 0);
  }
  // The sign is tested first, because -1 cast to size_t would be a huge number.
  return sent >= 0 && static_cast<size_t>(sent) == size;
}
