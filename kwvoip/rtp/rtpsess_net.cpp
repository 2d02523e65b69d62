// RTP session sockets: local binding, the remote address, external transports, socket options.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_session.h"

namespace {

// Datagram addresses of any family for (address, port); NULL when it does not resolve.
struct addrinfo* resolve_dgram(const char* addr, int port) {
  // Room for any int: at most 11 characters and the terminator.
  char portstr[16];
  snprintf(portstr, sizeof(portstr), "%d", port);
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // The port is already a number, so no service name lookup is wanted.
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(addr, portstr, &hints, &res) != 0) return nullptr;
  return res;
}

// Tries each resolved address in turn until one can be opened, bound and, for a multicast group,
// joined. Returns the descriptor, which the caller must close, and its address family through
// |family|; returns -1 when none works.
int create_and_bind(const char* addr, int port, int* family, bool reuse) {
  struct addrinfo* res = resolve_dgram(addr, port);
  if (res == nullptr) {
    rtp_warning("cannot resolve %s:%d", addr != nullptr ? addr : "(null)", port);
    return -1;
  }
  int sock = -1;
  for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    sock = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (sock < 0) continue;
    // With address reuse, a bind can succeed on a UDP port that another socket already holds. The
    // random port search passes false so that a taken port fails and another is tried.
    if (reuse) {
      int on = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    if (bind(sock, ai->ai_addr, ai->ai_addrlen) != 0) {
      close(sock);
      sock = -1;
      continue;
    }
    *family = ai->ai_family;
    bool joined = true;
    bool multicast = false;
    if (ai->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<struct sockaddr_in*>(ai->ai_addr);
      // IN_MULTICAST expects host byte order, while the socket address holds network order.
      if (IN_MULTICAST(ntohl(sin->sin_addr.s_addr))) {
        multicast = true;
        struct ip_mreq mreq;
        mreq.imr_multiaddr = sin->sin_addr;
        // No particular interface: the system chooses the one to join on, as index 0 does for IPv6
        // below.
        mreq.imr_interface.s_addr = htonl(INADDR_ANY);
        joined = setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) == 0;
      }
    } else if (ai->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(ai->ai_addr);
      if (IN6_IS_ADDR_MULTICAST(&sin6->sin6_addr)) {
        multicast = true;
        struct ipv6_mreq mreq;
        mreq.ipv6mr_multiaddr = sin6->sin6_addr;
        mreq.ipv6mr_interface = 0;
        joined = setsockopt(sock, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq, sizeof(mreq)) == 0;
      }
    }
    // A socket bound to a group it could not join would receive nothing from it, so it is given up
    // and the next address is tried.
    if (!joined) {
      close(sock);
      sock = -1;
      continue;
    }
    if (!multicast) break;
    break;  // a joined multicast socket also ends the search
  }
  freeaddrinfo(res);
  // The connected branch of the receive loop calls recv with no flags and relies on this to return
  // instead of blocking when the socket is empty.
  if (sock >= 0) rtp_socket_set_nonblocking(sock);
  return sock;
}

// Sizes of zero or less leave the system's default buffers in place.
void set_buffers(rtp_session* s, int sock) {
  if (s->sndbuf_size > 0) setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &s->sndbuf_size, sizeof(s->sndbuf_size));
  if (s->rcvbuf_size > 0) setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &s->rcvbuf_size, sizeof(s->rcvbuf_size));
}

// Clearing the lowest bit makes the port even, which leaves the odd port above it for RTCP. The
// results run from 5000 to 64998, so port + 1 is still a valid number.
int pick_random_port() {
  int p;
  do {
    p = static_cast<int>((rtp_random32() % 60000u + 5000u) & 0xFFFEu);
  } while (p < 5000);
  return p;
}

}  // namespace

// Opens the RTP socket on |port| and tries RTCP on the next one. A port of zero or less means a
// random even port, with up to 100 attempts. Sockets that are already open are closed first, which
// also detaches any transports, so transports have to be set after binding.
int rtpsess_bind_local(rtp_session* s, const char* addr, int port) {
  if (s->rtp_socket >= 0) rtpsess_close_sockets(s);
  int family = AF_INET;
  int sock = -1;
  if (port > 0) {
    sock = create_and_bind(addr, port, &family, true);
  } else {
    for (int attempt = 0; attempt < 100 && sock < 0; ++attempt) {
      int p = pick_random_port();
      sock = create_and_bind(addr, p, &family, false);
      // Kept because the RTCP port and the reported local port are both derived from it.
      if (sock >= 0) port = p;
    }
  }
  if (sock < 0) {
    rtp_warning("rtpsess_bind_local: cannot bind %s:%d: %s", addr, port, strerror(errno));
    return -1;
  }
  set_buffers(s, sock);
  s->rtp_socket = sock;
  s->rtp_family = family;
  s->local_port = port;
  int rtcp_family = family;
  // RTCP is optional: when its port is taken, the session goes on with rtcp_socket at -1 and the
  // bind still succeeds.
  int rtcp = create_and_bind(addr, port + 1, &rtcp_family, true);
  if (rtcp >= 0) {
    s->rtcp_socket = rtcp;
    s->rtcp_family = rtcp_family;
  } else {
    rtp_message("rtpsess_bind_local: no RTCP socket on port %d", port + 1);
  }
  // The setters store their values even while no socket exists; these calls apply the stored
  // values to the new sockets.
  rtpsess_set_dscp(s, s->dscp);
  rtpsess_set_multicast_ttl(s, s->multicast_ttl);
  rtpsess_set_multicast_loopback(s, s->multicast_loopback);
  return 0;
}

int rtpsess_get_local_port(const rtp_session* s) { return s->rtp_socket >= 0 ? s->local_port : -1; }

void rtpsess_set_remote_rtp_port(rtp_session* s, int port) { s->remote_rtp_port.store(port); }
int rtpsess_get_remote_rtp_port(const rtp_session* s) { return s->remote_rtp_port.load(); }

void rtpsess_set_ice_local_ports(rtp_session* s, uint16_t host_port, uint16_t srflx_port) {
  s->ice_local_host_port.store(host_port);
  s->ice_local_srflx_port.store(srflx_port);
}

void rtpsess_set_playback_filter(rtp_session* s, MSFilter* f) { s->playback_filter.store(f); }
MSFilter* rtpsess_get_playback_filter(const rtp_session* s) { return s->playback_filter.load(); }

// Returns 0 with the first address of |family| copied out, -1 when the name does not resolve and
// -2 when it resolves without a match. AF_UNSPEC skips the search: such a call only tests the name
// and reports the family of the first result, and ends with -2.
static int resolve_for_family(const char* addr, int port, int family, struct sockaddr_storage* out,
                              socklen_t* outlen, int* first_family) {
  struct addrinfo* res = resolve_dgram(addr, port);
  if (res == nullptr) return -1;
  if (first_family != nullptr) *first_family = res->ai_family;
  int rc = -2;  // resolved, but no result of the family
  if (family != AF_UNSPEC) {
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family == family && ai->ai_addrlen <= sizeof(*out)) {
        memcpy(out, ai->ai_addr, ai->ai_addrlen);
        *outlen = ai->ai_addrlen;
        rc = 0;
        break;
      }
    }
  }
  freeaddrinfo(res);
  return rc;
}

// Resolves in two steps: first to learn which family the name has, so that an unbound session can
// open a matching socket, then again for an address of the family the socket really uses. An IPv6
// socket with an IPv4-only name therefore ends with -1.
int rtpsess_set_remote(rtp_session* s, const char* addr, int rtp_port, int rtcp_port) {
  struct sockaddr_storage tmp;
  socklen_t tmplen = 0;
  int first_family = AF_INET;
  // Only -1 is a failure here; -2 is the normal result of an AF_UNSPEC call.
  if (resolve_for_family(addr, rtp_port, AF_UNSPEC, &tmp, &tmplen, &first_family) == -1) {
    rtp_warning("rtpsess_set_remote: cannot resolve %s", addr != nullptr ? addr : "(null)");
    return -1;
  }
  if (s->rtp_socket < 0) {
    // Port 0 asks for a random port, on the wildcard address of the peer's family.
    if (rtpsess_bind_local(s, first_family == AF_INET6 ? "::" : "0.0.0.0", 0) < 0) return -1;
  }
  struct sockaddr_storage ra;
  socklen_t ralen = 0;
  if (resolve_for_family(addr, rtp_port, s->rtp_family, &ra, &ralen, nullptr) != 0) {
    rtp_warning("rtpsess_set_remote: %s has no address of the socket's family", addr);
    return -1;
  }
  memcpy(&s->remote_addr, &ra, ralen);
  s->remote_addr_len = ralen;
  // Kept so that a failed send can restore the destination (see the send path).
  memcpy(s->saved_remote_addr, &ra, sizeof(s->saved_remote_addr));
  struct sockaddr_storage rca;
  socklen_t rcalen = 0;
  if (resolve_for_family(addr, rtcp_port, s->rtp_family, &rca, &rcalen, nullptr) != 0) return -1;
  memcpy(&s->rtcp_remote_addr, &rca, rcalen);
  s->rtcp_remote_addr_len = rcalen;

  // A connected UDP socket receives from this one peer only. A symmetric session is left
  // unconnected here, because take_datagram connects it to the source of the first datagram it
  // reads.
  if (s->connect_sockets && !s->symmetric) {
    if (connect(s->rtp_socket, reinterpret_cast<struct sockaddr*>(&s->remote_addr), s->remote_addr_len) == 0)
      s->flags.fetch_or(RTP_SOCKET_CONNECTED);
    if (s->rtcp_socket >= 0 &&
        connect(s->rtcp_socket, reinterpret_cast<struct sockaddr*>(&s->rtcp_remote_addr), s->rtcp_remote_addr_len) == 0)
      s->flags.fetch_or(RTCP_SOCKET_CONNECTED);
  } else if (s->flags.load() & RTP_SOCKET_CONNECTED) {
    // Connecting a UDP socket to an AF_UNSPEC address dissolves its association, so it accepts
    // datagrams from other sources again.
    struct sockaddr unspec;
    memset(&unspec, 0, sizeof(unspec));
    unspec.sa_family = AF_UNSPEC;
    connect(s->rtp_socket, &unspec, sizeof(unspec));
    if (s->rtcp_socket >= 0) connect(s->rtcp_socket, &unspec, sizeof(unspec));
    s->flags.fetch_and(~static_cast<uint32_t>(RTP_SOCKET_CONNECTED | RTCP_SOCKET_CONNECTED));
  }
  return 0;
}

// The flag is set when either transport exists, so users of the flag must still test the pointer
// they need. Passing null for both returns the session to its own sockets. The back pointer tells
// a transport which session it serves.
void rtpsess_set_transports(rtp_session* s, rtp_transport* rtptr, rtp_transport* rtcptr) {
  s->rtp_tr = rtptr;
  s->rtcp_tr = rtcptr;
  if (rtptr != nullptr) rtptr->session = s;
  if (rtcptr != nullptr) rtcptr->session = s;
  if (rtptr != nullptr || rtcptr != nullptr)
    s->flags.fetch_or(RTP_SESSION_USING_TRANSPORT);
  else
    s->flags.fetch_and(~static_cast<uint32_t>(RTP_SESSION_USING_TRANSPORT));
}

// Throws away what is waiting, so that old packets do not reach the next reader. Nothing is parsed
// or counted.
void rtpsess_drain_sockets(rtp_session* s) {
  uint8_t buf[4096];
  bool transports = (s->flags.load() & RTP_SESSION_USING_TRANSPORT) != 0;
  for (int which = 0; which < 2; ++which) {
    rtp_transport* tr = which == 0 ? s->rtp_tr : s->rtcp_tr;
    int sock = which == 0 ? s->rtp_socket : s->rtcp_socket;
    if (transports && tr != nullptr) {
      msgb* m = msgb_alloc(4096, 0);
      // The bound ends the loop even if a transport keeps delivering.
      for (int i = 0; i < 100000; ++i) {
        struct sockaddr_storage from;
        socklen_t fl = sizeof(from);
        // Rewinds the one block, so each read overwrites the previous datagram instead of running
        // out of room.
        m->b_wptr = m->b_rptr;
        if (tr->t_recvfrom(tr, m, 0, reinterpret_cast<struct sockaddr*>(&from), &fl) <= 0) break;
      }
      msgb_free(m);
    } else if (sock >= 0) {
      while (recv(sock, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
      }
    }
  }
}

// Can be called again without harm, since the descriptors are reset to -1. The transports are only
// detached, not freed, and the flags that steer the receive loop towards them are cleared with
// them.
void rtpsess_close_sockets(rtp_session* s) {
  if (s->rtp_socket >= 0) rtp_socket_close(s->rtp_socket);
  if (s->rtcp_socket >= 0) rtp_socket_close(s->rtcp_socket);
  s->rtp_socket = -1;
  s->rtcp_socket = -1;
  s->rtp_tr = nullptr;
  s->rtcp_tr = nullptr;
  s->flags.fetch_and(~static_cast<uint32_t>(RTP_SOCKET_CONNECTED | RTCP_SOCKET_CONNECTED | RTP_SESSION_USING_TRANSPORT));
}

// A negative value keeps the stored one and only applies it again. Without a socket the value
// waits for rtpsess_bind_local.
int rtpsess_set_dscp(rtp_session* s, int dscp) {
  if (dscp >= 0) s->dscp = dscp;
  if (s->rtp_socket < 0) return 0;
  // The six DSCP bits are the upper bits of the traffic class byte: 46 becomes 184.
  int tos = (s->dscp & 0x3F) << 2;
  if (s->rtp_family == AF_INET) return setsockopt(s->rtp_socket, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
  if (s->rtp_family == AF_INET6) return setsockopt(s->rtp_socket, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof(tos));
  return -1;
}

// Values of zero or less keep the stored setting. The results are combined with |=, so a failure
// on either socket makes the whole call return nonzero.
int rtpsess_set_multicast_ttl(rtp_session* s, int ttl) {
  if (ttl > 0) s->multicast_ttl = ttl;
  int rc = 0;
  int socks[2] = {s->rtp_socket, s->rtcp_socket};
  for (int sock : socks) {
    if (sock < 0) continue;
    if (s->rtp_family == AF_INET)
      rc |= setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &s->multicast_ttl, sizeof(int));
    else if (s->rtp_family == AF_INET6)
      rc |= setsockopt(sock, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &s->multicast_ttl, sizeof(int));
  }
  return rc;
}

// A negative value keeps the stored setting; any other is reduced to 0 or 1.
int rtpsess_set_multicast_loopback(rtp_session* s, int yesno) {
  if (yesno >= 0) s->multicast_loopback = yesno ? 1 : 0;
  int rc = 0;
  int socks[2] = {s->rtp_socket, s->rtcp_socket};
  for (int sock : socks) {
    if (sock < 0) continue;
    if (s->rtp_family == AF_INET) {
      // The IPv4 option is passed as a single byte, while the IPv6 option below requires an int.
      unsigned char v = static_cast<unsigned char>(s->multicast_loopback);
      rc |= setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof(v));
    } else if (s->rtp_family == AF_INET6) {
      int v = s->multicast_loopback;
      rc |= setsockopt(sock, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &v, sizeof(v));
    }
  }
  return rc;
}
