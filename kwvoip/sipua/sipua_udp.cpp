// The UDP transport: socket, reading, sending with NAPTR/SRV destinations, keep-alives, and the
// public address learned from answers.
#include "kwvoip/sipua/sipua.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwvoip/sipua/sipua_internal.h"

namespace {

// Datagrams up to the largest UDP payload are accepted whole (our own SDP can pass 4000 bytes).
constexpr size_t kMaxDatagram = 65535;

// Zero in `socket` stands for "not open", so the functions here test for a value above 0. An empty
// `masquerade_host` means no public address is advertised; `masquerade_port` is kept as text
// because it is copied straight into Contact URIs.
struct UdpState {
  int socket;
  struct sockaddr_storage local;
  char masquerade_host[64];
  char masquerade_port[10];
};
UdpState g_udp;

// Ports are at most 65535; a value that would not fit the 9-character text leaves it unchanged.
void set_port_text(int port) {
  // "65535" has 5 characters, so 6 bytes are copied with the terminator; text of 10 characters or
  // more would leave no room for it and is dropped.
  std::string text = std::to_string(port);
  if (text.size() < sizeof g_udp.masquerade_port) memcpy(g_udp.masquerade_port, text.c_str(), text.size() + 1);
}

// Only clears the state, which also marks the socket as closed. The socket itself is made by
// udp_open.
int udp_init() {
  memset(&g_udp, 0, sizeof g_udp);
  return 0;
}

// Closes the socket, then puts port, family and interface back to the values in the sipua_udp
// table, so a later udp_open does not inherit the previous settings.
int udp_release() {
  if (g_udp.socket > 0) close(g_udp.socket);
  memset(&g_udp, 0, sizeof g_udp);
  sipua_udp.port = 5060;
  sipua_udp.family = AF_INET;
  snprintf(sipua_udp.interface, sizeof sipua_udp.interface, "%s", "0.0.0.0");
  return 0;
}

// Binds the first usable address from the resolver's list and returns 0, or -1 if none works. It
// also runs from udp_read_messages to replace a socket after a read error, so it must work from
// the settings already in sipua_udp.
int udp_open() {
  // A negative port selects the SIP default, while 0 is kept: it lets the system choose a port,
  // which is read back after binding.
  if (sipua_udp.port < 0) sipua_udp.port = 5060;
  struct addrinfo *ai = nullptr;
  if (sipua_get_addrinfo(&ai, sipua_udp.interface, sipua_udp.port, IPPROTO_UDP) != 0) return -1;
  AddrinfoPtr owner(ai);
  int sock = -1;
  for (struct addrinfo *cur = ai; cur != nullptr; cur = cur->ai_next) {
    // Protocol 0 means "unspecified" and is accepted along with UDP.
    if (cur->ai_protocol != 0 && cur->ai_protocol != IPPROTO_UDP) {
      SIPUA_TRACE(SIPUA_TRACE_INFO3, "sipua: Skipping protocol %d\n", cur->ai_protocol);
      continue;
    }
    sock = socket(cur->ai_family, cur->ai_socktype, cur->ai_protocol);
    if (sock < 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Cannot create socket %s!\n", strerror(errno));
      continue;
    }
    // Without this option an IPv6 socket may also claim the IPv4 side of the port, depending on
    // system settings.
    if (cur->ai_family == AF_INET6 && sipua_socket_set_ipv6_only(sock) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Cannot set socket option %s!\n", strerror(errno));
      close(sock);
      // `sock` has to be negative again after each failed candidate, because the check after the
      // loop takes a non-negative value as a bound socket.
      sock = -1;
      continue;
    }
    if (bind(sock, cur->ai_addr, cur->ai_addrlen) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Cannot bind socket node:%s family:%d %s\n", sipua_udp.interface,
                  cur->ai_family, strerror(errno));
      close(sock);
      sock = -1;
      continue;
    }
    socklen_t len = sizeof g_udp.local;
    // Asks for the address really bound, since the port is not known beforehand when 0 was
    // requested.
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&g_udp.local), &len) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Cannot get socket name (%s)\n", strerror(errno));
      memcpy(&g_udp.local, cur->ai_addr, cur->ai_addrlen);
    }
    break;
  }
  if (sock < 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Cannot bind on port: %i\n", sipua_udp.port);
    return -1;
  }
  g_udp.socket = sock;
  // DSCP fills the upper six bits of the TOS or traffic class byte, hence the mask and shift: 46
  // becomes 184. The setsockopt result is not checked, so a refusal costs only the marking and the
  // socket is still used.
  int tos = (sipua_ctx.dscp & 0x3F) << 2;
  if (sipua_udp.family == AF_INET6) setsockopt(sock, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
  else setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  // The system's choice is written back, so the rest of the stack sees the real port and a
  // reopening after an error asks for the same one again.
  if (sipua_udp.port == 0) {
    sipua_udp.port = g_udp.local.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<struct sockaddr_in6 *>(&g_udp.local)->sin6_port)
                         : ntohs(reinterpret_cast<struct sockaddr_in *>(&g_udp.local)->sin_port);
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "sipua: Binding on port %i!\n", sipua_udp.port);
  }
  // Each opening sets the advertised port to the local one, replacing a port set or learned
  // earlier. The masquerade host is left as it is.
  set_port_text(sipua_udp.port);
  return 0;
}

// Adds the socket to the read set only; the write set is not used. `max_fd` is only ever raised,
// so other descriptors can be added before or after this one.
int udp_add_to_sets(fd_set *rd, fd_set *, int *max_fd) {
  if (g_udp.socket <= 0) return -1;
  FD_SET(g_udp.socket, rd);
  if (g_udp.socket > *max_fd) *max_fd = g_udp.socket;
  return 0;
}

int udp_read_messages(fd_set *rd, fd_set *) {
  if (g_udp.socket <= 0) return -1;
  if (!FD_ISSET(g_udp.socket, rd)) return 0;
  // One receive buffer, kept: only the worker reads, and the message is parsed before the next read.
  // A fresh 64 KiB allocation per datagram showed in profiles (heap growth and trim each time).
  static char *buf = static_cast<char *>(osip_malloc(kMaxDatagram + 1));
  if (buf == nullptr) return SIPUA_NOMEM;
  struct sockaddr_storage sa;
  // The length starts as the room offered for the sender's address and comes back as the size
  // filled in, which getnameinfo needs below.
  socklen_t slen = sipua_udp.family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
  ssize_t n = sipua_recvfrom(g_udp.socket, buf, kMaxDatagram, 0, reinterpret_cast<struct sockaddr *>(&sa), &slen);
  if (n < 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Could not read socket\n");
    // The senders use the socket under the UA lock: replace it under the same lock.
    sipua_context_lock();
    close(g_udp.socket);
    // Cleared before reopening: if udp_open fails, senders then find no socket and return -1
    // instead of using a closed descriptor.
    g_udp.socket = 0;
    udp_open();
    sipua_context_unlock();
  } else if (n <= 5) {
    // Datagrams of 0 to 5 bytes are too short to be SIP and are dropped unparsed. A keep-alive of
    // the 4-byte kind sent by udp_keep_alive falls in this range.
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "Dummy SIP message received\n");
  } else {
    // `n` is at most kMaxDatagram, so the terminator lands at worst in the one extra byte
    // allocated for it.
    buf[n] = '\0';
    char host[NI_MAXHOST] = {0};
    int port = sa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<struct sockaddr_in6 *>(&sa)->sin6_port)
                                        : ntohs(reinterpret_cast<struct sockaddr_in *>(&sa)->sin_port);
    // NI_NUMERICHOST gives the address as digits without a reverse DNS query, which could stall
    // the reading thread.
    if (getnameinfo(reinterpret_cast<struct sockaddr *>(&sa), slen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
        0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Message received from: NULL:%i getnameinfo failure\n", port);
      // The message is still handled when the address cannot be printed; this text then takes the
      // sender's place.
      snprintf(host, sizeof host, "%s", "127.0.0.1");
    }
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "Message received from: %s:%i\n", host, port);
    _sipua_handle_incoming_message(buf, static_cast<size_t>(n), g_udp.socket, host, port);
  }
  return 0;
}

// Resolves the destination of a message; the address goes into addr/addrlen.
int udp_choose_destination(osip_transaction_t *tr, osip_message_t *sip, const char *&host, int &port,
                           sipua_naptr_record *&naptr, struct sockaddr_storage &addr, socklen_t &addrlen) {
  // Without an explicit host the request URI decides, with 5060 when it names no port. The
  // function returns 0 with an address, 1 when a lookup is still pending, and -1 on failure.
  if (host == nullptr) {
    if (sip->req_uri == nullptr) return -1;
    host = sip->req_uri->host;
    port = sip->req_uri->port != nullptr ? osip_atoi(sip->req_uri->port) : 5060;
  }
  naptr = nullptr;
  sipua_srv_entry *entry = nullptr;
  // Without a transaction there is no retransmission to wait for, so an unfinished NAPTR or SRV
  // lookup does not end the send here: `entry` stays null and the plain host is looked up instead.
  if (tr == nullptr) {
    sipua_naptr_record *rec = nullptr;
    if (sipua_dns_lookup_for_message(sip, &rec) == 0 && rec != nullptr) {
      sipua_naptr_poll(rec, 1);
      // NAPTR and SRV are successive steps; the second poll lets the SRV step advance within this
      // same call.
      if (rec->naptr_state == SIPUA_NAPTR_NAPTR_DONE || rec->naptr_state == SIPUA_NAPTR_SRV_QUERYING) {
        sipua_naptr_poll(rec, 1);
      }
      // An SRV result counts only if it has a name and the current entry has a target. Otherwise
      // the host and port given above are used.
      if (rec->naptr_state == SIPUA_NAPTR_SRV_DONE && rec->sipudp.name[0] != '\0' &&
          rec->sipudp.entries[rec->sipudp.index].target[0] != '\0') {
        entry = &rec->sipudp.entries[rec->sipudp.index];
      }
      // A cached record must not be freed here. An uncached one is freed at once if it gave no
      // entry, or else handed to the caller, because `entry` points into it.
      if (rec->keep_in_cache > 0) naptr = rec;
      else if (entry == nullptr) sipua_naptr_free(rec);
      else naptr = rec;  // freed below once the entry has been used
    }
  } else {
    sipua_naptr_record *rec = sipua_transaction_naptr(tr);
    if (rec != nullptr) {
      // The transaction keeps its record between sends, so each retransmission continues the
      // lookup where the last one left it.
      sipua_naptr_poll(rec, 0);
      if (rec->naptr_state == SIPUA_NAPTR_NAPTR_DONE || rec->naptr_state == SIPUA_NAPTR_SRV_QUERYING) {
        sipua_naptr_poll(rec, 0);
      }
      switch (rec->naptr_state) {
        case SIPUA_NAPTR_QUERYING:
        case SIPUA_NAPTR_NAPTR_DONE:
        case SIPUA_NAPTR_SRV_QUERYING:
          // Nothing has been sent yet; the caller gets "not yet" and the next retransmission polls
          // again.
          return 1;
        case SIPUA_NAPTR_SRV_DONE:
          naptr = rec;
          if (rec->sipudp.name[0] != '\0' && rec->sipudp.entries[rec->sipudp.index].target[0] != '\0') {
            entry = &rec->sipudp.entries[rec->sipudp.index];
          }
          break;
        case SIPUA_NAPTR_NONE:
        case SIPUA_NAPTR_RETRY_LATER:
        case SIPUA_NAPTR_NOT_SUPPORTED:
          // DNS gave nothing usable. The transaction's pointer is cleared together with the
          // record, or the next send would poll freed memory. From then on this transaction goes
          // straight to the address lookup.
          sipua_naptr_free(rec);
          sipua_transaction_set_naptr(tr, nullptr);
          break;
        default:
          naptr = rec;
          break;
      }
    }
  }
  // Names are looked up off this thread: while the first answer is awaited the send is "not yet"
  // (1) and the message leaves with the transaction's next retransmission.
  struct addrinfo *ai = nullptr;
  if (entry != nullptr) {
    int r = sipua_get_addrinfo_nowait(&ai, entry->target, entry->port, IPPROTO_UDP);
    if (r == 1) {
      // On a non-zero return udp_send_message has not yet built its guard, so a record made for
      // this send has to be freed here.
      if (tr == nullptr && naptr->keep_in_cache <= 0) sipua_naptr_free(naptr);
      return 1;
    }
    if (r != 0) {
      // Moves on to another SRV entry, so that a later attempt with this record does not repeat
      // the target that failed to resolve.
      sipua_srv_rotate(&naptr->sipudp);
      if (tr == nullptr && naptr->keep_in_cache <= 0) sipua_naptr_free(naptr);
      return -1;
    }
    host = entry->target;  // only for the failover log below; the record outlives the send
    port = entry->port;
  } else {
    // No record needs freeing on this path: without an entry, `naptr` is null, cached, or held by
    // the transaction.
    int r = sipua_get_addrinfo_nowait(&ai, host, port, IPPROTO_UDP);
    if (r != 0) return r == 1 ? 1 : -1;
  }
  AddrinfoPtr owner(ai);
  // Only the first address is used. It is copied out because the list belongs to `owner`, which
  // ends with this function.
  memcpy(&addr, ai->ai_addr, ai->ai_addrlen);
  addrlen = ai->ai_addrlen;
  return 0;
}

// Returns 0 when sent, 1 when the message should go out with a later retransmission, and -1 on
// failure. Contacts are corrected first because the text is built from them further down.
int udp_send_message(osip_transaction_t *tr, osip_message_t *sip, const char *host_in, int port, int) {
  if (g_udp.socket <= 0) return -1;
  sipua_udp_fix_contacts(sip);
  const char *host = host_in;
  sipua_naptr_record *naptr = nullptr;
  struct sockaddr_storage addr;
  socklen_t addrlen = 0;
  int i = udp_choose_destination(tr, sip, host, port, naptr, addr, addrlen);
  if (i != 0) return i;
  // A record made for this send only (no transaction, not cached) is freed on return.
  struct NaptrGuard {
    sipua_naptr_record *rec;
    bool own;
    ~NaptrGuard() {
      if (own) sipua_naptr_free(rec);
    }
  } guard{naptr, tr == nullptr && naptr != nullptr && naptr->keep_in_cache <= 0};
  char old_host[512];
  snprintf(old_host, sizeof old_host, "%s", host != nullptr ? host : "");
  // Saved for the failover trace, because `port` is overwritten with the resolved port below.
  int old_port = port;

  char *text = nullptr;
  size_t length = 0;
  osip_generic_param_t *tag = nullptr;
  if (sip->to != nullptr) osip_to_get_tag(sip->to, &tag);
  osip_route_t *route = static_cast<osip_route_t *>(osip_list_get(&sip->routes, 0));
  // Without a To tag the request is outside a dialog, and its first Route is left out of the text.
  // It is put back at position 0 even if serialising failed, so the message object keeps its full
  // route set for retransmissions.
  if (tag == nullptr && route != nullptr && route->url != nullptr) {
    osip_list_remove(&sip->routes, 0);
    i = osip_message_to_str(sip, &text, &length);
    osip_list_add(&sip->routes, route, 0);
  } else {
    i = osip_message_to_str(sip, &text, &length);
  }
  OsipTextPtr text_owner(text);
  if (i != 0 || length == 0) return -1;

  char numeric[INET6_ADDRSTRLEN] = "(unknown)";
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&addr)->sin_addr, numeric, sizeof numeric);
    port = ntohs(reinterpret_cast<struct sockaddr_in *>(&addr)->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6 *>(&addr)->sin6_addr, numeric, sizeof numeric);
    port = ntohs(reinterpret_cast<struct sockaddr_in6 *>(&addr)->sin6_port);
  }
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "Message sent: (to dest=%s:%i)\n", numeric, port);
  // The check avoids building the redacted copy of the message when debug tracing is off.
  if (sipua_trace_enabled(SIPUA_TRACE_DEBUG)) {
    SIPUA_TRACE(SIPUA_TRACE_DEBUG, "Message sent: (to dest=%s:%i)\n%s\n", numeric, port,
                sipua_redact_message(text, length).c_str());
  }

  bool is_register = MSG_IS_REQUEST(sip) && sip->sip_method != nullptr && strcmp(sip->sip_method, "REGISTER") == 0;
  // Only a REGISTER sent to a name records the name and address pair. If the host was already
  // numeric, both strings are equal and there is nothing to store.
  if (host != nullptr && strcasecmp(host, numeric) != 0 && is_register) {
    sipua_dns_cache_entry entry;
    memset(&entry, 0, sizeof entry);
    snprintf(entry.host, sizeof entry.host, "%s", host);
    snprintf(entry.ip, sizeof entry.ip, "%s", numeric);
    sipua_option_set(9, &entry);
  }
  if (tr != nullptr) {
    // osip keeps the pointer it is given, so it needs a heap copy; `numeric` lives on this stack
    // frame.
    if (tr->ict_context != nullptr) osip_ict_set_destination(tr->ict_context, osip_strdup(numeric), port);
    if (tr->nict_context != nullptr) osip_nict_set_destination(tr->nict_context, osip_strdup(numeric), port);
  }
  ssize_t sent = sipua_sendto(g_udp.socket, text, length, 0, reinterpret_cast<struct sockaddr *>(&addr), addrlen);
  if (sent < 0) {
    // If there is another SRV entry to turn to, the failure is reported as "not yet" and the next
    // retransmission tries that entry.
    if (naptr != nullptr && sipua_srv_rotate(&naptr->sipudp) > 0) return 1;
    return -1;
  }
  // Final answers of non-INVITE server transactions are noted with their exact bytes and
  // destination: a 200 is, a 100 is not.
  if (tr != nullptr && tr->ctx_type == NIST && MSG_IS_RESPONSE(sip) && sip->status_code >= 200)
    sipua_txindex_note_answer(tr, text, length, &addr, addrlen);
  if (sipua_ctx.keepalive_period > 0 && is_register) {
    sipua_registration *reg = nullptr;
    if (sipua_registration_find_by_transaction(&reg, tr) == 0 && reg != nullptr) {
      // udp_keep_alive sends to this stored address, so keep-alives follow the path the REGISTER
      // really took, including after a failover.
      memcpy(&reg->dest_addr, &addr, addrlen);
      reg->dest_addr_len = static_cast<int>(addrlen);
    }
  }
  // A REGISTER still unanswered after 11 or 12 whole seconds switches to another SRV entry. With
  // the standard SIP timers, retransmissions leave at about 0.5, 1.5, 3.5, 7.5, 11.5 and 15.5
  // seconds, so one normally falls in this window and the entry is rotated once, not on each later
  // send.
  if (naptr != nullptr && tr != nullptr && is_register && tr->last_response == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "not yet answered\n");
    time_t age = sipua_now() - tr->birth_time;
    if (age > 10 && age < 13 && sipua_srv_rotate(&naptr->sipudp) > 0) {
      sipua_srv_entry &next = naptr->sipudp.entries[naptr->sipudp.index];
      SIPUA_TRACE(SIPUA_TRACE_INFO1, "Doing failover: %s:%i->%s:%i\n", old_host, old_port, next.target, next.port);
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Sends stored bytes as they are: no destination lookup, no Contact correction and no new
// serialising, so the peer gets an identical copy.
void sipua_udp_send_again(const std::string &bytes, const struct sockaddr_storage &to, unsigned to_len) {
  if (g_udp.socket <= 0) return;
  if (sipua_sendto(g_udp.socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const struct sockaddr *>(&to),
                   static_cast<socklen_t>(to_len)) > 0) {
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "Answer sent again\n");
  }
}

namespace {

int udp_keep_alive() {
  if (sipua_ctx.keepalive_period <= 0) return 0;
  if (g_udp.socket <= 0) return -1;
  // `sizeof kData` is 4, so the terminating zero byte is sent too.
  static const char kData[4] = {'j', 'a', 'K', '\0'};
  for (sipua_registration *r = sipua_ctx.registrations; r != nullptr; r = r->next) {
    // The length stays 0 until a REGISTER has been sent with keep-alives enabled, so there is no
    // address to use yet.
    if (r->dest_addr_len <= 0) continue;
    if (sipua_sendto(g_udp.socket, kData, sizeof kData, 0, reinterpret_cast<struct sockaddr *>(&r->dest_addr),
                     static_cast<socklen_t>(r->dest_addr_len)) > 0) {
      SIPUA_TRACE(SIPUA_TRACE_INFO1, "sipua: Keep Alive sent on UDP!\n");
    }
  }
  return 0;
}

// Adopts a descriptor made elsewhere, without binding it or updating the local address and port.
// From then on udp_release and the read error path will close it.
int udp_set_socket(int sock) {
  g_udp.socket = sock;
  return 0;
}

// An empty host turns masquerading off and returns the advertised port to the local one. With a
// host, a port of 0 or less leaves the present port text in place.
int udp_set_masquerade(const char *host, int port) {
  if (host == nullptr || host[0] == '\0') {
    memset(g_udp.masquerade_host, 0, sizeof g_udp.masquerade_host);
    memset(g_udp.masquerade_port, 0, sizeof g_udp.masquerade_port);
    if (sipua_udp.port > 0) set_port_text(sipua_udp.port);
    return 0;
  }
  snprintf(g_udp.masquerade_host, sizeof g_udp.masquerade_host, "%s", host);
  if (port > 0) set_port_text(port);
  return 0;
}

int udp_get_masquerade(char *host, int hsize, char *port, int psize) {
  // Both outputs are cleared first, so a value that is not set comes back as an empty string.
  memset(host, 0, static_cast<size_t>(hsize));
  memset(port, 0, static_cast<size_t>(psize));
  if (g_udp.masquerade_host[0] != '\0') snprintf(host, static_cast<size_t>(hsize), "%s", g_udp.masquerade_host);
  if (g_udp.masquerade_port[0] != '\0') snprintf(port, static_cast<size_t>(psize), "%s", g_udp.masquerade_port);
  return 0;
}

}  // namespace

// The initialiser is positional and must follow the field order of sipua_transport. Port,
// interface and family are only starting values: they change at run time and udp_release restores
// them.
sipua_transport sipua_udp = {
    1, 5060, "UDP", "0.0.0.0", IPPROTO_UDP, AF_INET, 0, 0, udp_init, udp_release, udp_open, udp_add_to_sets,
    udp_read_messages, udp_send_message, udp_keep_alive, udp_set_socket, udp_set_masquerade, udp_get_masquerade,
    nullptr,
};

// Turns the internal "not open" value 0 into -1, as 0 is itself a valid descriptor number.
int sipua_udp_socket() { return g_udp.socket > 0 ? g_udp.socket : -1; }

int sipua_udp_learn_port_from_via(osip_message_t *sip) {
  if (sipua_ctx.learn_port < 1 || sip == nullptr) return 0;
  // In an answer the topmost Via is the one this side put on the request, and the server has added
  // to it what it saw.
  osip_via_t *via = static_cast<osip_via_t *>(osip_list_get(&sip->vias, 0));
  if (via == nullptr || via->protocol == nullptr) return 0;
  if (osip_strcasecmp(via->protocol, "udp") != 0 && osip_strcasecmp(via->protocol, "dtls-udp") != 0) return 0;
  osip_generic_param_t *rport = nullptr;
  osip_via_param_get_byname(via, const_cast<char *>("rport"), &rport);
  // `rport` without a value is only the request for the port; nothing was reported, so the known
  // port stays.
  if (rport == nullptr || rport->gvalue == nullptr) return 0;
  // Through a NAT this is the outside port, for example 40112 for a local 5060.
  // sipua_udp_fix_contacts uses it when no account matches.
  snprintf(g_udp.masquerade_port, sizeof g_udp.masquerade_port, "%s", rport->gvalue);
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "SIP port modified from rport in SIP answer\r\n");
  osip_generic_param_t *received = nullptr;
  osip_via_param_get_byname(via, const_cast<char *>("received"), &received);
  // `received` carries the source address the server saw. It is stored with the port under the
  // From host, so that different domains can have different public addresses.
  if (received != nullptr && received->gvalue != nullptr && sip->from != nullptr && sip->from->url != nullptr &&
      sip->from->url->host != nullptr) {
    sipua_account_info info;
    memset(&info, 0, sizeof info);
    snprintf(info.proxy, sizeof info.proxy, "%s", sip->from->url->host);
    snprintf(info.nat_ip, sizeof info.nat_ip, "%s", received->gvalue);
    info.nat_port = atoi(g_udp.masquerade_port);
    sipua_option_set(13, &info);
  }
  return 0;
}

int sipua_udp_fix_contacts(osip_message_t *sip) {
  // The key is our own side of an outgoing message: From in a request, To in a response.
  osip_uri_t *key_uri = MSG_IS_REQUEST(sip) ? (sip->from != nullptr ? sip->from->url : nullptr)
                                            : (sip->to != nullptr ? sip->to->url : nullptr);
  const char *key = key_uri != nullptr ? key_uri->host : nullptr;
  sipua_account_info *account = nullptr;
  if (key != nullptr) {
    for (auto &e : sipua_ctx.account_entries) {
      // Entries without a proxy or public address are skipped. An empty proxy would also match
      // every key in the strstr test.
      if (e.proxy[0] == '\0' || e.nat_ip[0] == '\0') continue;
      // Either name may contain the other, so an account for "example.com" also serves
      // "sip.example.com" and the reverse. The first match wins.
      if (strstr(e.proxy, key) != nullptr || strstr(key, e.proxy) != nullptr) {
        account = &e;
        break;
      }
    }
  }
  // With no masquerade host, Contacts stay untouched even if an account matched.
  if (g_udp.masquerade_host[0] == '\0') return 0;
  for (int pos = 0; pos < osip_list_size(&sip->contacts); ++pos) {
    auto *contact = static_cast<osip_contact_t *>(osip_list_get(&sip->contacts, pos));
    if (contact == nullptr || contact->url == nullptr || contact->url->host == nullptr) continue;
    osip_uri_t *uri = contact->url;
    if (account != nullptr) {
      // A missing port means 5060, so it is left out when the public port is 5060. A Contact with
      // 5062 and a public port of 40112 is rewritten.
      bool change = (uri->port == nullptr && account->nat_port != 5060) ||
                    (uri->port != nullptr && osip_atoi(uri->port) != account->nat_port);
      if (change) {
        char *p = static_cast<char *>(osip_malloc(10));
        if (p == nullptr) return SIPUA_NOMEM;
        snprintf(p, 10, "%i", account->nat_port);
        osip_free(uri->port);
        uri->port = p;
      }
      // The copy is made before the old host is freed, so running out of memory leaves the Contact
      // with a valid host.
      char *h = osip_strdup(account->nat_ip);
      if (h == nullptr) return SIPUA_NOMEM;
      osip_free(uri->host);
      uri->host = h;
    } else {
      // Without a matching account only the port is corrected and the host stays as it was; 5060
      // is again treated as equal to no port.
      bool change = (uri->port == nullptr && strcmp(g_udp.masquerade_port, "5060") != 0) ||
                    (uri->port != nullptr && osip_strcasecmp(uri->port, g_udp.masquerade_port) != 0);
      if (change) {
        char *p = osip_strdup(g_udp.masquerade_port);
        if (p == nullptr) return SIPUA_NOMEM;
        osip_free(uri->port);
        uri->port = p;
      }
    }
  }
  // osip can keep the serialised text with the message; this marks it as outdated so that
  // osip_message_to_str builds it from the changed Contacts.
  osip_message_force_update(sip);
  return 0;
}
