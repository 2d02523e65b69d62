// The connection machinery of the TCP and TLS transports: listening and accepting, outgoing
// connections, receiving and framing, bounded output, keep-alives, checks and closing.
//
// Thread: sends run under the UA lock; the worker's add_to_sets and read_messages take the same
// lock while they touch a table, and hand the framed messages on after letting it go.
#include "kwvoip/sipua/sipua_stream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kwvoip/sipua/sipua_internal.h"

// Both transports run through the same functions, which take the state as s and branch on s.tls.
// In the connection table a socket of 0 marks a free entry, a nonzero peer_addr_len marks an
// outgoing connect not yet confirmed, and a time field of 0 means that clock is not running.
sipua_stream_state sipua_tcp_state;
sipua_stream_state sipua_tls_state;

namespace {

// Replaces the monotonic clock when set; null means the system clock is used.
int64_t (*g_clock)() = nullptr;
// Set while a table is held when a TCP connection ended: the registrations refresh afterwards.
bool g_expire_registrations = false;

const char *p(const sipua_stream_state &s) { return s.tls ? "sipua: " : ""; }

// Holds the UA lock for one scope. held_ remembers whether the lock existed at construction, so
// the destructor releases only what was taken.
class TableLock {
 public:
  TableLock() : held_(sipua_ctx.lock != nullptr) {
    if (held_) sipua_context_lock();
  }
  ~TableLock() {
    if (held_) sipua_context_unlock();
  }
  TableLock(const TableLock &) = delete;
  TableLock &operator=(const TableLock &) = delete;

 private:
  bool held_;
};

// Writes the port as text. A text that does not fit with its terminator is dropped and the old one
// stays.
void set_port_text(sipua_stream_state &s, int port) {
  std::string text = std::to_string(port);
  if (text.size() < sizeof s.masquerade_port) memcpy(s.masquerade_port, text.c_str(), text.size() + 1);
}

int default_port(const sipua_stream_state &s) { return s.tls ? 5181 : 5060; }

void set_tos(int sock, int family) {
  // The six DSCP bits sit above the two low bits of the TOS byte: a dscp of 46 becomes 184. The
  // results of setsockopt are ignored, so a refused marking does not stop the connection.
  int tos = (sipua_ctx.dscp & 0x3F) << 2;
  if (family == AF_INET6) setsockopt(sock, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
  else setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

bool set_nonblocking(int sock) {
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(sock, F_SETFL, flags | O_NONBLOCK) >= 0;
}

// Gives the address as digits without a name lookup, and an empty text when the conversion fails.
// A null port pointer skips the port; otherwise it is returned in host byte order.
void numeric_host(const struct sockaddr *sa, socklen_t len, char *out, size_t size, int *port) {
  out[0] = '\0';
  if (getnameinfo(sa, len, out, static_cast<socklen_t>(size), nullptr, 0, NI_NUMERICHOST) != 0) out[0] = '\0';
  if (port != nullptr) {
    *port = sa->sa_family == AF_INET6 ? ntohs(reinterpret_cast<const struct sockaddr_in6 *>(sa)->sin6_port)
                                      : ntohs(reinterpret_cast<const struct sockaddr_in *>(sa)->sin_port);
  }
}

// Copies a text cut to the buffer.
void copy_cut(char *dst, size_t size, const char *src) {
  // At most size - 1 bytes are taken, which leaves room for the terminator; size must therefore be
  // at least 1.
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Grows a buffer by doubling from 4000: a need of 9000 on an empty buffer gives 16000.
bool reserve(char *&buf, size_t &cap, size_t need) {
  if (need <= cap) return true;
  size_t next = cap == 0 ? 4000 : cap;
  while (next < need) next *= 2;
  char *grown = static_cast<char *>(realloc(buf, next));
  // buf still points to the old block here, so a failed realloc loses no queued bytes and the
  // later close can free it.
  if (grown == nullptr) return false;
  buf = grown;
  cap = next;
  return true;
}

// Writes queued TCP output; -1 when the connection failed.
int tcp_flush(sipua_stream_connection *c) {
  size_t done = 0;
  while (done < c->out_length) {
    // MSG_DONTWAIT keeps a slow peer from blocking the thread that holds the lock, and
    // MSG_NOSIGNAL turns a broken connection into an error return instead of SIGPIPE.
    ssize_t n = send(c->socket, c->out + done, c->out_length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "TCP error: %s\n", strerror(errno));
      // Bytes counted in done stay in the queue on this path; the callers of flush close the entry
      // on -1, so they cannot be sent twice.
      return -1;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) < c->out_length - done) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "TCP partial write: wrote %i instead of %i\n", static_cast<int>(n),
                  static_cast<int>(c->out_length - done));
    }
    done += static_cast<size_t>(n);
  }
  if (done > 0) {
    // Moves the unsent rest to the front: with 10000 queued and 6000 sent, 4000 remain at offset
    // 0. Any progress restarts the stall clock, so only a peer that takes nothing at all runs into
    // the limit.
    memmove(c->out, c->out + done, c->out_length - done);
    c->out_length -= done;
    c->out_stall_since_ms = c->out_length > 0 ? sipua_stream_now_ms() : 0;
  }
  return 0;
}

// A result of 0 does not mean the queue is empty: output stays queued while the connect or the TLS
// handshake is unfinished, or when the socket takes no more. Only -1 calls for closing, which is
// left to the caller.
int flush(sipua_stream_state &s, sipua_stream_connection *c) {
  if (c->out_length == 0 || c->peer_addr_len != 0) return 0;
  if (!s.tls) return tcp_flush(c);
  if (c->state != SIPUA_TLS_STATE_ESTABLISHED) return 0;
  return sipua_tls_flush(c);
}

// An outgoing connect confirmed: a TLS connection goes on to its handshake.
void confirm(sipua_stream_state &s, sipua_stream_connection *c) {
  // Clearing the length ends the unconfirmed state. TCP output that waited is not sent here; from
  // now on add_to_sets watches the socket for writing because of the queue, and the worker flushes
  // it.
  c->peer_addr_len = 0;
  c->connect_since_ms = 0;
  if (s.tls) sipua_stream_start_handshake(c);
}

// Takes ownership of fd: it is either stored in a free entry or closed. The checks come before the
// entry is touched, so a refused connection leaves the table as it was.
void accept_one(sipua_stream_state &s, int fd, const struct sockaddr_storage &sa, socklen_t len) {
  char host[NI_MAXHOST];
  int port = 0;
  numeric_host(reinterpret_cast<const struct sockaddr *>(&sa), len, host, sizeof host, &port);
  // An fd_set has room only for descriptors below FD_SETSIZE; FD_SET on a larger one would write
  // outside the set.
  if (fd >= FD_SETSIZE) {  // the worker's wait could not watch it
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "%sno descriptor left: refusing connection from %s:%i\n", p(s), host, port);
    close(fd);
    return;
  }
  sipua_stream_connection *c = nullptr;
  for (auto &e : s.conns) {
    if (e.socket == 0) {
      c = &e;
      break;
    }
  }
  if (c == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "%s%s_socket_tab is full - refusing connection from %s:%i\n", p(s),
                s.tls ? "tls" : "tcp", host, port);
    close(fd);
    return;
  }
  // Without a certificate the handshake could not succeed, so the connection is refused before it
  // occupies an entry.
  if (s.tls && !sipua_tls_server_ready()) {
    SIPUA_TRACE(SIPUA_TRACE_WARNING, "sipua: no server certificate: refusing TLS connection from %s:%i\n", host, port);
    close(fd);
    return;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Overwriting without freeing works because a free entry owns no buffers: sipua_stream_close
  // frees them and zeroes the entry. The zeroed peer_addr_len also makes an accepted connection
  // count as connected.
  memset(c, 0, sizeof *c);
  c->socket = fd;
  // Keeps sipua_stream_close_failed from recording this peer as a failed outgoing target.
  c->inbound = 1;
  copy_cut(c->host, sizeof c->host, host);
  c->port = port;
  if (s.tls) {
    c->session_ctx = sipua_tls_server_context();
    c->state = SIPUA_TLS_STATE_SERVER_HANDSHAKE;
    c->partial_since_ms = sipua_stream_now_ms();  // a handshake is bounded like a partial message
    // The first handshake step runs right away. A positive result means more bytes are needed, and
    // sipua_stream_receive continues from the SERVER_HANDSHAKE state.
    if (c->session_ctx == nullptr || sipua_tls_accept_step(c) < 0) {
      sipua_stream_close(s, c);
      return;
    }
  }
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "%sIncoming connection from %s:%i, socket %d [pos=%d]\n", p(s), host, port, fd,
              sipua_stream_index(s, c));
}

void accept_all(sipua_stream_state &s) {
  // A bounded number per pass: a flood of connections cannot hold the worker.
  for (int n = 0; n < 16; ++n) {
    struct sockaddr_storage sa;
    socklen_t len = sizeof sa;
    // The accepted socket does not inherit the listener's non-blocking mode on Linux, so it is
    // requested here, together with close-on-exec, in one call.
    int fd = accept4(s.socket, reinterpret_cast<struct sockaddr *>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "%saccept failed: %s\n", p(s), strerror(errno));
      }
      // Connections still waiting after an error, or after the sixteenth accept, are reported
      // again by the next select, so leaving early loses none.
      return;
    }
    accept_one(s, fd, sa, len);
  }
}

}  // namespace

// Milliseconds on a clock that does not jump when the wall time is set, which keeps the timeouts
// computed from it meaningful. For example, 12 s and 345678901 ns give 12345.
int64_t sipua_stream_now_ms() {
  if (g_clock != nullptr) return g_clock();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sipua_stream_set_clock(int64_t (*now_ms)()) { g_clock = now_ms; }

// Only changes the state; the handshake itself advances in tls_connect, called by the code that
// follows in sipua_stream_connect and sipua_stream_receive. A partial_since_ms that is already
// running is kept, so the limit is not extended.
void sipua_stream_start_handshake(sipua_stream_connection *c) {
  c->peer_addr_len = 0;
  c->connect_since_ms = 0;
  c->state = SIPUA_TLS_STATE_HANDSHAKE;
  // A handshake is bounded like a partial message.
  if (c->partial_since_ms == 0) c->partial_since_ms = sipua_stream_now_ms();
}

// The difference of two pointers, so c must point into s.conns of the same state.
int sipua_stream_index(sipua_stream_state &s, sipua_stream_connection *c) { return static_cast<int>(c - s.conns); }

// Overwrites sockets and buffer pointers without closing or freeing anything, so it is for a state
// that holds none; sipua_stream_release is the one that gives resources back. The tls flag and the
// record pointer are left alone.
void sipua_stream_init(sipua_stream_state &s) {
  s.socket = 0;
  memset(&s.local, 0, sizeof s.local);
  memset(s.masquerade_host, 0, sizeof s.masquerade_host);
  memset(s.masquerade_port, 0, sizeof s.masquerade_port);
  memset(s.failed_host, 0, sizeof s.failed_host);
  s.failed_port = 0;
  memset(s.conns, 0, sizeof s.conns);
}

void sipua_stream_release(sipua_stream_state &s) {
  memset(s.masquerade_host, 0, sizeof s.masquerade_host);
  memset(s.masquerade_port, 0, sizeof s.masquerade_port);
  memset(&s.local, 0, sizeof s.local);
  if (s.socket > 0) close(s.socket);
  s.socket = 0;
  for (auto &c : s.conns) {
    // Closing each entry frees its session and buffers; this has to come before the table is
    // zeroed, which would lose the pointers.
    if (c.socket > 0) sipua_stream_close(s, &c);
  }
  memset(s.conns, 0, sizeof s.conns);
  // Puts the transport record back to its defaults, so a later sipua_stream_open starts from them
  // and not from the port and interface of the last run.
  s.record->port = default_port(s);
  s.record->family = AF_INET;
  snprintf(s.record->interface, sizeof s.record->interface, "%s", "0.0.0.0");
}

// Binds the listener to the first resolved address that works and returns 0, or -1 when none does.
// A negative port selects the default; port 0 lets the system choose, and the chosen port is
// written back to the record.
int sipua_stream_open(sipua_stream_state &s) {
  sipua_transport *t = s.record;
  if (t->port < 0) t->port = default_port(s);
  struct addrinfo *ai = nullptr;
  if (sipua_get_addrinfo(&ai, t->interface, t->port, IPPROTO_TCP) != 0) return -1;
  AddrinfoPtr owner(ai);
  int sock = -1;
  for (struct addrinfo *cur = ai; cur != nullptr; cur = cur->ai_next) {
    if (cur->ai_protocol != 0 && cur->ai_protocol != IPPROTO_TCP) {
      SIPUA_TRACE(SIPUA_TRACE_INFO3, "%sSkipping protocol %d\n", p(s), cur->ai_protocol);
      continue;
    }
    sock = socket(cur->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "%sCannot create socket %s!\n", p(s), strerror(errno));
      continue;
    }
    // An IPv6 socket restricted to IPv6 does not also claim the IPv4 side of the same port.
    if (cur->ai_family == AF_INET6 && sipua_socket_set_ipv6_only(sock) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "%sCannot set socket option %s!\n", p(s), strerror(errno));
      close(sock);
      // Resetting sock on each failed attempt matters: the check after the loop takes any
      // nonnegative value for a bound listener.
      sock = -1;
      continue;
    }
    int one = 1;
    // Lets the port be bound again while connections of an earlier listener linger in TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The listener must be non-blocking: accept_all calls accept until nothing is left, and a
    // blocking call would then hold the worker together with the UA lock.
    if (bind(sock, cur->ai_addr, cur->ai_addrlen) != 0 || listen(sock, SOMAXCONN) != 0 || !set_nonblocking(sock)) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "%sCannot bind socket node:%s family:%d %s\n", p(s), t->interface,
                  cur->ai_family, strerror(errno));
      close(sock);
      sock = -1;
      continue;
    }
    socklen_t len = sizeof s.local;
    // Asks the system for the bound address, since with port 0 the resolved address does not
    // contain the real port. The resolved address is only the fallback.
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&s.local), &len) != 0) {
      memcpy(&s.local, cur->ai_addr, cur->ai_addrlen);
    }
    break;
  }
  if (sock < 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "%sCannot bind on port: %i\n", p(s), t->port);
    return -1;
  }
  if (!s.tls) {
    int tos = (sipua_ctx.dscp & 0x3F) << 2;
    int r = t->family == AF_INET6 ? setsockopt(sock, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos)
                                  : setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    // A refused marking is logged and the listener is kept.
    if (r != 0) SIPUA_TRACE(SIPUA_TRACE_WARNING, "Setting tos on server socket failed: %s\n", strerror(errno));
  }
  s.socket = sock;
  // Must run before the port text is set below, otherwise the text would say 0 instead of the port
  // the system chose.
  if (t->port == 0) {
    t->port = s.local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<struct sockaddr_in6 *>(&s.local)->sin6_port)
                                            : ntohs(reinterpret_cast<struct sockaddr_in *>(&s.local)->sin_port);
  }
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "%sBinding on port %i!\n", p(s), t->port);
  set_port_text(s, t->port);
  // Not an error: outgoing TLS still works, and accept_one refuses inbound connections as long as
  // the certificate is absent.
  if (s.tls && !sipua_tls_server_ready()) {
    SIPUA_TRACE(SIPUA_TRACE_WARNING, "sipua: no server certificate in the TLS settings: no inbound TLS\n");
  }
  return 0;
}

// Prepares the worker's select and also enforces the three time limits: incomplete input, stalled
// output and unfinished connects. Closing zeroes an entry in place, so the walk over the table can
// go on.
int sipua_stream_add_to_sets(sipua_stream_state &s, fd_set *rd, fd_set *wr, int *max_fd) {
  TableLock lock;
  int64_t now = sipua_stream_now_ms();
  if (s.socket > 0) {
    FD_SET(s.socket, rd);
    if (s.socket > *max_fd) *max_fd = s.socket;
  }
  for (auto &c : s.conns) {
    if (c.socket <= 0) continue;
    // The same clock covers an unfinished handshake and a partly received message; 0 means neither
    // is pending.
    if (c.partial_since_ms != 0 && now - c.partial_since_ms > kSipuaStreamPartialMs) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "%ssocket %s:%i: incomplete message held for %d s: closing\n", p(s), c.host,
                  c.port, static_cast<int>(kSipuaStreamPartialMs / 1000));
      sipua_stream_close(s, &c);
      continue;
    }
    if (c.out_length > 0 && c.out_stall_since_ms != 0 && now - c.out_stall_since_ms > kSipuaStreamStallMs) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "%ssocket %s:%i: %u bytes unsent for %d s: closing\n", p(s), c.host, c.port,
                  static_cast<unsigned>(c.out_length), static_cast<int>(kSipuaStreamStallMs / 1000));
      sipua_stream_close(s, &c);
      continue;
    }
    if (c.peer_addr_len != 0 && c.connect_since_ms != 0 && now - c.connect_since_ms > kSipuaStreamConnectMs) {
      SIPUA_TRACE(SIPUA_TRACE_WARNING, "%ssocket %s:%i: not connected within %d s: closing\n", p(s), c.host, c.port,
                  static_cast<int>(kSipuaStreamConnectMs / 1000));
      // Unlike the two closes above, this one records host and port, so that
      // sipua_stream_take_failure can report the failed connect.
      sipua_stream_close_failed(s, &c);
      continue;
    }
    FD_SET(c.socket, rd);
    // A connect in progress is watched for writing: its end wakes the worker.
    bool connecting = c.peer_addr_len != 0 && (!s.tls || c.state == SIPUA_TLS_STATE_CONNECTING);
    // A connected socket is writable nearly all the time, so watching it without queued output
    // would wake the worker over and over. A connection whose flush waits for input is left to its
    // read event.
    if (wr != nullptr && (connecting || (c.out_length > 0 && c.out_wants_read == 0))) {
      FD_SET(c.socket, wr);
    }
    if (c.socket > *max_fd) *max_fd = c.socket;
  }
  return 0;
}

// Collects the complete messages of all connections under the lock and handles them after
// releasing it, so the message handler is not entered with the lock taken here. The sets must be
// the ones that add_to_sets filled and select reduced.
int sipua_stream_read_messages(sipua_stream_state &s, fd_set *rd, fd_set *wr) {
  std::vector<sipua_stream_message> messages;
  bool expire = false;
  {
    TableLock lock;
    if (s.socket > 0 && FD_ISSET(s.socket, rd)) accept_all(s);
    for (auto &c : s.conns) {
      if (c.socket <= 0) continue;
      // The number is kept because sipua_stream_receive can close the entry, which sets its socket
      // to 0; the comparison below tells whether it is still the same connection.
      int sock = c.socket;
      bool readable = FD_ISSET(sock, rd);
      if (wr != nullptr && FD_ISSET(sock, wr) && c.peer_addr_len != 0 &&
          (!s.tls || c.state == SIPUA_TLS_STATE_CONNECTING)) {
        // The connect ended: the receive step below confirms it (or closes it) and starts a handshake.
        readable = true;
      }
      // For a connect that has just ended flush does nothing yet, because peer_addr_len is still
      // set; the queued output leaves in the receive step.
      if (wr != nullptr && FD_ISSET(sock, wr) && c.out_length > 0 && flush(s, &c) < 0) {
        sipua_stream_close(s, &c);
        continue;
      }
      if (readable) {
        sipua_stream_receive(s, &c, &messages);
        // Output that was waiting for input from the peer is retried now that input has been
        // processed, provided the entry is still open.
        if (c.socket == sock && c.out_length > 0 && c.out_wants_read != 0 && flush(s, &c) < 0) {
          sipua_stream_close(s, &c);
        }
      }
    }
    // Taken and cleared under the lock in one go, so one lost connection, or several in the same
    // pass, cause a single refresh.
    expire = g_expire_registrations;
    g_expire_registrations = false;
  }
  if (expire) {
    // A lost connection took the registrations' binding with it: refresh them now.
    TableLock lock;
    sipua_registrations_expire_all();
  }
  // Messages are handled in the order they were framed. A connection can be closed in the same
  // pass after its messages were collected, so m.socket may name a socket that is no longer open.
  for (auto &m : messages) {
    _sipua_handle_incoming_message(m.bytes.data(), m.bytes.size(), m.socket, m.host.c_str(), m.port);
  }
  return 0;
}

// Cuts the complete messages out of the receive buffer, appends them to out and returns the bytes
// used up. The entry may be closed on return, so callers that go on using it must compare its
// socket.
size_t sipua_stream_frame_messages(sipua_stream_state &s, sipua_stream_connection *c,
                                   std::vector<sipua_stream_message> *out) {
  std::vector<sipua_frame> frames;
  size_t consumed = 0;
  int r = sipua_stream_frame(c->buffer, c->length, c->host, c->port, &frames, &consumed);
  // The bytes are copied because the buffer is shifted or freed below. This runs before the result
  // is checked, so complete messages ahead of a framing error are still delivered.
  for (auto &f : frames) out->push_back({std::string(c->buffer + f.offset, f.length), c->socket, c->host, c->port});
  if (r != SIPUA_FRAME_OK) {
    sipua_stream_close(s, c);
    return consumed;
  }
  if (consumed > 0) {
    // With 1500 bytes held and 1000 consumed, the last 500 move to the front and length becomes
    // 500. The regions can overlap, hence memmove.
    if (consumed < c->length) memmove(c->buffer, c->buffer + consumed, c->length - consumed);
    c->length -= consumed;
  }
  // An empty buffer stops the clock. With a rest left, it restarts whenever something was
  // consumed, but a message that merely grows keeps its first time, so sending it in tiny pieces
  // does not extend the limit.
  if (c->length == 0) c->partial_since_ms = 0;
  else if (c->partial_since_ms == 0 || consumed > 0) c->partial_since_ms = sipua_stream_now_ms();
  return consumed;
}

// Makes room in the receive buffer: 4000 bytes at first, 1000 more when full, back to 4000 when
// empty, never past the message bound. 0, -4 on memory, -1 when full at the bound.
static int prepare_buffer(sipua_stream_connection *c) {
  if (c->buffer == nullptr) {
    c->buffer = static_cast<char *>(malloc(4000));
    if (c->buffer == nullptr) return SIPUA_NOMEM;
    c->capacity = 4000;
    c->length = 0;
  }
  // Gives back the memory of a large message once it is processed. The new block is allocated
  // first, so on failure the entry keeps its old, valid buffer.
  if (c->length == 0 && c->capacity > 4000) {
    char *fresh = static_cast<char *>(malloc(4000));
    if (fresh == nullptr) return SIPUA_NOMEM;
    free(c->buffer);
    c->buffer = fresh;
    c->capacity = 4000;
  }
  if (c->length == c->capacity) {
    // The buffer is full and the framing has still found no complete message to remove, so the
    // message exceeds the bound.
    if (c->capacity >= kSipuaStreamMaxMessage) return -1;
    // Growth goes 4000, 5000, 6000 and so on, with the last step cut to the bound.
    size_t next = c->capacity + 1000;
    if (next > kSipuaStreamMaxMessage) next = kSipuaStreamMaxMessage;
    char *grown = static_cast<char *>(realloc(c->buffer, next));
    if (grown == nullptr) return SIPUA_NOMEM;
    c->buffer = grown;
    c->capacity = next;
  }
  return 0;
}

// Moves one connection as far as it can go without waiting: confirm the connect, advance the
// handshake, read and frame. Some paths that close the entry return 0, so the caller has to look
// at c->socket to know whether it is still open.
int sipua_stream_receive(sipua_stream_state &s, sipua_stream_connection *c, std::vector<sipua_stream_message> *out) {
  int i = prepare_buffer(c);
  // The connection stays open when memory is short; the unread bytes remain in the socket for a
  // later pass.
  if (i == SIPUA_NOMEM) return SIPUA_NOMEM;
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "%ssocket %s:%i: message over %u bytes: closing\n", p(s), c->host, c->port,
                static_cast<unsigned>(kSipuaStreamMaxMessage));
    sipua_stream_close(s, c);
    return -1;
  }
  int pos = sipua_stream_index(s, c);
  if (!s.tls && c->peer_addr_len != 0) {
    // A wait of 0 ms only polls: 1 means still connecting, so the entry is left alone, and a
    // negative result means the connect failed.
    int st = sipua_stream_wait_connected(c->socket, 0);
    if (st == 1) return 0;
    if (st < 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "socket node:%s, socket %d [pos=%d], socket error\n", c->host, c->socket, pos);
      sipua_stream_close_failed(s, c);
      return -1;
    }
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket node:%s , socket %d [pos=%d], connected\n", c->host, c->socket, pos);
    c->peer_addr_len = 0;
    c->connect_since_ms = 0;
    // Messages that waited for the connect leave now.
    if (c->out_length > 0 && flush(s, c) < 0) {
      sipua_stream_close(s, c);
      return -1;
    }
  }
  if (s.tls) {
    if (c->state == SIPUA_TLS_STATE_CONNECTING) {
      int st = sipua_stream_wait_connected(c->socket, 0);
      if (st == 1) return 0;
      if (st < 0) {
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "socket node:%s, socket %d [pos=%d], socket error\n", c->host, c->socket, pos);
        sipua_stream_close_failed(s, c);
        return 0;
      }
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket node:%s , socket %d [pos=%d], connected\n", c->host, c->socket, pos);
      // Sets the HANDSHAKE state, so the next block takes the first handshake step within the same
      // call.
      sipua_stream_start_handshake(c);
    }
    if (c->state == SIPUA_TLS_STATE_HANDSHAKE) {
      // Negative is a failure and positive means the handshake needs another pass; only 0 goes on
      // to flushing and reading.
      int r = tls_connect(c);
      if (r < 0) {
        sipua_stream_close_failed(s, c);
        return -1;
      }
      if (r > 0) return 0;
      // Messages that waited for the handshake leave now.
      if (c->out_length > 0 && flush(s, c) < 0) {
        sipua_stream_close(s, c);
        return -1;
      }
    }
    if (c->state == SIPUA_TLS_STATE_SERVER_HANDSHAKE) {
      int r = sipua_tls_accept_step(c);
      if (r < 0) {
        sipua_stream_close(s, c);
        return -1;
      }
      if (r > 0) return 0;
      // The handshake is over, so its time limit ends; from here on the field times an incomplete
      // message.
      c->partial_since_ms = 0;
    }
    // Read what the session holds: decrypted bytes can wait inside it with the socket quiet.
    for (;;) {
      // Checked on each round, because the previous read may have filled the buffer; without new
      // room the next read would have no space to write to.
      if ((i = prepare_buffer(c)) != 0) {
        if (i == SIPUA_NOMEM) return i;
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: socket %s:%i: message over %u bytes: closing\n", c->host, c->port,
                    static_cast<unsigned>(kSipuaStreamMaxMessage));
        sipua_stream_close(s, c);
        return -1;
      }
      int n = sipua_tls_read(c);
      // Nothing more to read for now: this is the normal way out of the loop.
      if (n == 0) return 0;
      if (n < 0) {
        SIPUA_TRACE(SIPUA_TRACE_INFO1, "TLS closed\n");
        sipua_stream_close(s, c);
        return -1;
      }
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket %s:%i: read %d bytes\n", c->host, c->port, n);
      c->length += static_cast<size_t>(n);
      // Framing can close the entry and zero it. Without this check the loop would go on reading
      // from a connection that no longer exists.
      int sock = c->socket;
      sipua_stream_frame_messages(s, c, out);
      if (c->socket != sock) return -1;
    }
  }
  // prepare_buffer guarantees at least one free byte. This matters because a recv of length 0
  // returns 0, which would look like the end of the connection. Bytes that do not fit are reported
  // again by the next select.
  ssize_t n = recv(c->socket, c->buffer + c->length, c->capacity - c->length, 0);
  if (n == 0) {
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "socket %s:%i: eof\n", c->host, c->port);
    sipua_stream_close(s, c);
    // Only a flag is set here, as the UA lock is held by the reading pass;
    // sipua_stream_read_messages refreshes the registrations afterwards.
    g_expire_registrations = true;
    return -1;
  }
  if (n < 0) {
    // No data after all, or an interrupted call: the connection is still good and the next pass
    // tries again.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    g_expire_registrations = true;
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "socket %s:%i: error %d\n", c->host, c->port, errno);
    sipua_stream_close(s, c);
    return -1;
  }
  SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket %s:%i: read %d bytes\n", c->host, c->port, static_cast<int>(n));
  c->length += static_cast<size_t>(n);
  sipua_stream_frame_messages(s, c, out);
  return 0;
}

// Finds an entry in use by host text and port, ignoring case, and returns its position or -1.
// Entries normally hold the numeric address, so a host name has to be resolved first, as
// sipua_stream_connect does. Accepted and still connecting entries match too.
int sipua_stream_find_connection(sipua_stream_state &s, const char *host, int port) {
  if (host == nullptr) return -1;
  for (int pos = 0; pos < kSipuaStreamConnections; ++pos) {
    const sipua_stream_connection &c = s.conns[pos];
    if (c.socket != 0 && c.port == port && strcasecmp(c.host, host) == 0) return pos;
  }
  return -1;
}

sipua_stream_connection *sipua_stream_entry_by_socket(sipua_stream_state &s, int sock) {
  // Free entries have socket 0, so a lookup of 0 would otherwise return a free one.
  if (sock <= 0) return nullptr;
  for (auto &c : s.conns) {
    if (c.socket == sock) return &c;
  }
  return nullptr;
}

// Returns 0 when connected, 1 when still in progress after ms milliseconds and -1 on failure. The
// socket must be below FD_SETSIZE.
int sipua_stream_wait_connected(int sock, int ms) {
  fd_set wr;
  FD_ZERO(&wr);
  FD_SET(sock, &wr);
  // Splits the time into seconds and microseconds: 1500 ms become 1 s and 500000 us.
  struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
  int i;
  do {
    i = select(sock + 1, nullptr, &wr, nullptr, &tv);
  } while (i < 0 && errno == EINTR);
  if (i < 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Cannot connect socket node / error in select %s[%d]\n", strerror(errno), errno);
    return -1;
  }
  if (i == 0) {
    SIPUA_TRACE(SIPUA_TRACE_INFO3, "Cannot connect socket node / select timeout (%d ms)\n", ms);
    return 1;
  }
  int err = 0;
  socklen_t len = sizeof err;
  // A socket also becomes writable when its connect fails, so only SO_ERROR tells the two apart.
  // Reading it clears the pending error, so a -1 has to be acted on now; a second query would not
  // see the error again.
  if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Cannot connect socket node / error in getsockopt %s[%d]\n", strerror(errno),
                errno);
    return -1;
  }
  if (err != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Cannot connect socket node / %s[%d]\n", strerror(err), err);
    return -1;
  }
  return 0;
}

// Returns the position of a reused or new entry, kSipuaStreamLookUpPending while the name is being
// resolved, or -1. A returned position does not mean connected: sipua_stream_not_ready tells
// whether bytes can be sent yet.
int sipua_stream_connect(sipua_stream_state &s, const char *host, int port, const char *requested_host) {
  if (s.tls) {
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "_tls_tl_connect_socket with %s %s port %i\n", host,
                requested_host != nullptr ? requested_host : "", port);
  }
  int pos = -1;
  for (int k = 0; k < kSipuaStreamConnections; ++k) {
    if (s.conns[k].socket == 0) {
      pos = k;
      break;
    }
  }
  if (pos < 0) {
    if (!s.tls) SIPUA_TRACE(SIPUA_TRACE_ERROR, "tcp_socket_tab is full - cannot create new socket!\n");
    return -1;
  }
  // A name is looked up away from the UA lock: until its first answer is in, "pending".
  struct addrinfo *ai = nullptr;
  int found_name = sipua_get_addrinfo_nowait(&ai, host, port, IPPROTO_TCP);
  if (found_name == 1) return kSipuaStreamLookUpPending;
  if (found_name != 0) return -1;
  AddrinfoPtr owner(ai);
  for (struct addrinfo *cur = ai; cur != nullptr; cur = cur->ai_next) {
    if (cur->ai_protocol != 0 && cur->ai_protocol != IPPROTO_TCP) continue;
    char text[NI_MAXHOST];
    numeric_host(cur->ai_addr, cur->ai_addrlen, text, sizeof text, nullptr);
    // A connection to one of the resolved addresses is reused, so several names for the same
    // address and port share one connection.
    int found = sipua_stream_find_connection(s, text, port);
    if (found >= 0) return found;
  }
  int sock = -1;
  const int state = SIPUA_TLS_STATE_CONNECTING;
  struct addrinfo *used = nullptr;
  bool confirmed = false;
  // Takes the first address whose connect succeeds or is under way; the next address is tried only
  // when the current one fails at once.
  for (struct addrinfo *cur = ai; cur != nullptr && sock < 0; cur = cur->ai_next) {
    if (cur->ai_protocol != 0 && cur->ai_protocol != IPPROTO_TCP) {
      SIPUA_TRACE(SIPUA_TRACE_INFO3, "%sSkipping protocol %d\n", p(s), cur->ai_protocol);
      continue;
    }
    char text[NI_MAXHOST];
    numeric_host(cur->ai_addr, cur->ai_addrlen, text, sizeof text, nullptr);
    if (s.tls) SIPUA_TRACE(SIPUA_TRACE_INFO2, "New binding with %s\n", text);
    else SIPUA_TRACE(SIPUA_TRACE_INFO2, "New binding with %s:%i\n", text, port);
    sock = socket(cur->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "%sCannot create socket %s!\n", p(s), strerror(errno));
      continue;
    }
    if (cur->ai_family == AF_INET6 && sipua_socket_set_ipv6_only(sock) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "%sCannot set socket option %s!\n", p(s), strerror(errno));
      close(sock);
      sock = -1;
      continue;
    }
    // The range is tested first, since the select in sipua_stream_wait_connected and the worker's
    // sets could not hold a larger descriptor.
    if (sock >= FD_SETSIZE || !set_nonblocking(sock)) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Cannot set socket flag!\n");
      close(sock);
      sock = -1;
      continue;
    }
    SIPUA_TRACE(SIPUA_TRACE_INFO4, "%ssocket node:%s , socket %d, family:%d set to non blocking mode\n", p(s), host,
                sock, cur->ai_family);
    int one = 1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Error setting TCP_NODELAY: %s\n", strerror(errno));
    } else {
      SIPUA_TRACE(SIPUA_TRACE_INFO4, "socket node:%s , socket %d, family:%d set to TCP_NODELAY\n", host, sock,
                  cur->ai_family);
    }
    // Set before connect, so the packets that open the connection already carry the marking.
    set_tos(sock, s.tls ? s.record->family : cur->ai_family);
    if (connect(sock, cur->ai_addr, cur->ai_addrlen) == 0) {
      used = cur;
      confirmed = true;
      break;
    }
    if (errno == EINPROGRESS) {
      // Not waited for here: the entry stays unconfirmed until its socket tells, within
      // kSipuaStreamConnectMs, while the lock is free for everything else. On loopback the
      // answer is often there at once.
      int st = sipua_stream_wait_connected(sock, 0);
      if (st < 0) {
        close(sock);
        sock = -1;
        continue;
      }
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket node:%s , socket %d [pos=%d], family:%d, %s\n", host, sock, pos,
                  cur->ai_family, st == 0 ? "connected" : "connecting");
      used = cur;
      confirmed = st == 0;
      break;
    }
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Cannot connect socket node:%s family:%d %s[%d]\n", host, cur->ai_family,
                strerror(errno), errno);
    close(sock);
    sock = -1;
  }
  if (sock < 0 || used == nullptr) return -1;
  sipua_stream_connection *c = &s.conns[pos];
  // The entry is filled only once a socket exists, so the failures above leave it free.
  memset(c, 0, sizeof *c);
  c->socket = sock;
  memcpy(&c->peer_addr, used->ai_addr, used->ai_addrlen);
  // A nonzero length marks the connect as unfinished, and the stored address lets
  // sipua_stream_check_connected repeat the connect call. The time limit starts only in that case.
  c->peer_addr_len = confirmed ? 0 : used->ai_addrlen;
  c->connect_since_ms = confirmed ? 0 : sipua_stream_now_ms();
  char text[NI_MAXHOST];
  numeric_host(used->ai_addr, used->ai_addrlen, text, sizeof text, nullptr);
  // The numeric address is stored so that sipua_stream_find_connection matches it on the next
  // request; the given host is used only if the conversion failed.
  copy_cut(c->host, sizeof c->host, text[0] != '\0' ? text : host);
  c->port = port;
  if (s.tls) {
    // Keeps the name the caller asked for, because c->host holds the resolved address.
    copy_cut(c->requested_host, sizeof c->requested_host, requested_host != nullptr ? requested_host : host);
    c->state = state;
    if (confirmed) {
      sipua_stream_start_handshake(c);
      // In TLS the client speaks first, so the socket would not become readable by itself; taking
      // the first step here starts the exchange. A positive result is fine and continues in
      // sipua_stream_receive.
      if (tls_connect(c) < 0) {
        sipua_stream_close(s, c);
        return -1;
      }
    }
  }
  return pos;
}

// Sweeps the table: closes the entries that were marked invalid and asks for the outcome of
// connects still in progress, without waiting for any of them.
int sipua_stream_check_connected(sipua_stream_state &s) {
  const char *pre = s.tls ? "_tls_tl_check_connected: " : "_tcp_tl_check_connected: ";
  for (int pos = 0; pos < kSipuaStreamConnections; ++pos) {
    sipua_stream_connection *c = &s.conns[pos];
    if (c->socket == 0) continue;
    int family = c->peer_addr.ss_family;
    if (c->invalid) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "%sSocket node invalidated:%s:%i, socket %d [pos=%d], family:%d\n", pre, c->host,
                  c->port, c->socket, pos, family);
      sipua_stream_close(s, c);
      continue;
    }
    if (c->socket <= 0 || c->peer_addr_len == 0) continue;
    // Past CONNECTING the TCP connect is known to have ended, so only the leftover mark is removed
    // and the TLS state is kept.
    if (s.tls && c->state != SIPUA_TLS_STATE_CONNECTING) {
      c->peer_addr_len = 0;
      continue;
    }
    // Calling connect again on a non-blocking socket reports how the first call went: success or
    // EISCONN when connected, EALREADY while it is under way, another error when it failed.
    if (connect(c->socket, reinterpret_cast<struct sockaddr *>(&c->peer_addr), c->peer_addr_len) == 0) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "%ssocket node:%s:%i , socket %d [pos=%d], family:%d, connected (with connect)\n",
                  pre, c->host, c->port, c->socket, pos, family);
      confirm(s, c);
      continue;
    }
    if (errno == EISCONN) {
      confirm(s, c);
      continue;
    }
    if (errno == EINPROGRESS || errno == EALREADY) {
      int st = sipua_stream_wait_connected(c->socket, 0);
      if (st == 1) {
        SIPUA_TRACE(SIPUA_TRACE_INFO2, "%ssocket node:%s:%i, socket %d [pos=%d], family:%d, in progress\n", pre,
                    c->host, c->port, c->socket, pos, family);
      } else if (st == 0) {
        SIPUA_TRACE(SIPUA_TRACE_INFO2, "%ssocket node:%s:%i , socket %d [pos=%d], family:%d, connected\n", pre,
                    c->host, c->port, c->socket, pos, family);
        confirm(s, c);
      } else {
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "%ssocket node:%s:%i, socket %d [pos=%d], family:%d, error\n", pre, c->host,
                    c->port, c->socket, pos, family);
        sipua_stream_close(s, c);
      }
      continue;
    }
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "%sCannot connect socket node:%s:%i, socket %d [pos=%d], family:%d, %s[%d]\n", pre,
                c->host, c->port, c->socket, pos, family, strerror(errno), errno);
    sipua_stream_close(s, c);
  }
  return 0;
}

// For TLS the handshake must be finished as well, which also applies to accepted connections.
bool sipua_stream_not_ready(const sipua_stream_state &s, const sipua_stream_connection *c) {
  if (c->peer_addr_len != 0) return true;
  return s.tls && c->state != SIPUA_TLS_STATE_ESTABLISHED;
}

// Appends a copy of the bytes without sending them, so the caller keeps its own buffer. Returns
// -1, with the entry unchanged, when memory is short.
int sipua_stream_queue(sipua_stream_state &s, sipua_stream_connection *c, const char *bytes, size_t len) {
  (void)s;
  if (!reserve(c->out, c->out_capacity, c->out_length + len)) return -1;
  memcpy(c->out + c->out_length, bytes, len);
  // Tested before the length changes: the stall clock starts with the first queued byte and is not
  // pushed back by later ones.
  if (c->out_length == 0) c->out_stall_since_ms = sipua_stream_now_ms();
  c->out_length += len;
  return 0;
}

// Returns 0 when all bytes were sent or queued. On -1 the connection has been closed, or there was
// none, and the entry must not be used further.
int sipua_stream_write(sipua_stream_state &s, sipua_stream_connection *c, const char *bytes, size_t len) {
  if (c == nullptr || c->socket <= 0) return -1;
  // Checked before anything is sent, so no part of this message goes out when the bound is
  // exceeded. The queue of a peer that stops reading thus stays limited.
  if (c->out_length + len > kSipuaStreamMaxOutput) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "%ssocket %s:%i: %u bytes unsent, over the bound: closing\n", p(s), c->host,
                c->port, static_cast<unsigned>(c->out_length + len));
    sipua_stream_close(s, c);
    return -1;
  }
  size_t taken = 0;
  // Sending directly is allowed only with an empty queue; otherwise the new bytes would overtake
  // older ones and corrupt the stream. TLS output always goes through the queue.
  if (!s.tls && c->out_length == 0) {
    while (taken < len) {
      ssize_t n = send(c->socket, bytes + taken, len - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "TCP error: %s\n", strerror(errno));
        sipua_stream_close(s, c);
        return -1;
      }
      if (n == 0) break;
      if (static_cast<size_t>(n) < len - taken) {
        SIPUA_TRACE(SIPUA_TRACE_INFO2, "TCP partial write: wrote %i instead of %i\n", static_cast<int>(n),
                    static_cast<int>(len - taken));
      }
      taken += static_cast<size_t>(n);
    }
  }
  // Queues what the socket did not take: of 3000 bytes with 1000 sent, the last 2000 are kept.
  // Dropping them would leave the peer with a cut message in the stream.
  if (taken < len) {
    if (!reserve(c->out, c->out_capacity, c->out_length + (len - taken))) {
      sipua_stream_close(s, c);
      return -1;
    }
    memcpy(c->out + c->out_length, bytes + taken, len - taken);
    bool was_empty = c->out_length == 0;
    c->out_length += len - taken;
    if (was_empty) c->out_stall_since_ms = sipua_stream_now_ms();
  }
  if (s.tls && flush(s, c) < 0) {
    sipua_stream_close(s, c);
    return -1;
  }
  // The worker may be waiting in a select that does not watch this socket for writing; waking it
  // lets add_to_sets include it.
  if (c->out_length > 0) sipua_worker_wakeup();
  return 0;
}

// Releases all that the entry owns and makes it free again. Calling it on a free entry does no
// harm, since there is no socket and the buffer pointers are null.
void sipua_stream_close(sipua_stream_state &s, sipua_stream_connection *c) {
  if (c->socket > 0) {
    // The session works on the socket, so it is ended while the descriptor is still open.
    if (s.tls) sipua_tls_session_free(c);
    close(c->socket);
  }
  free(c->buffer);
  free(c->out);
  // Sets socket to 0, which marks the entry free, and clears the pointers so that the buffers are
  // not freed twice.
  memset(c, 0, sizeof *c);
}

void sipua_stream_close_failed(sipua_stream_state &s, sipua_stream_connection *c) {
  if (!c->inbound) {
    // Copied before the close below, which zeroes the host and port. There is room for one failure
    // per transport, so a newer one replaces an older one that was not collected.
    copy_cut(s.failed_host, sizeof s.failed_host, c->host);
    s.failed_port = c->port;
  }
  sipua_stream_close(s, c);
}

// Reports a recorded connect failure once: a match on port and host, ignoring case, clears the
// record, so asking again returns false. The host has to be in the form stored in the entry,
// normally the numeric address.
bool sipua_stream_take_failure(sipua_stream_state &s, const char *host, int port) {
  if (s.failed_host[0] == '\0' || host == nullptr || port != s.failed_port || strcasecmp(s.failed_host, host) != 0) {
    return false;
  }
  s.failed_host[0] = '\0';
  s.failed_port = 0;
  return true;
}

// Sends four bytes, a double CRLF, on the connections that can take them, and returns -1 without a
// listening socket. A failed write closes its entry, which does not disturb the walk over the
// fixed table.
int sipua_stream_keep_alive(sipua_stream_state &s) {
  if (s.tls) {
    if (sipua_ctx.keepalive_period <= 0) return 0;
    if (s.socket <= 0) return -1;
    for (auto &c : s.conns) {
      // Entries still in their handshake are passed over, so no keep-alive bytes are queued ahead
      // of their first message.
      if (c.socket > 0 && c.state == SIPUA_TLS_STATE_ESTABLISHED) sipua_stream_write(s, &c, "\r\n\r\n", 4);
    }
    return 0;
  }
  if (s.socket <= 0) return -1;
  for (int pos = 0; pos < kSipuaStreamConnections; ++pos) {
    sipua_stream_connection *c = &s.conns[pos];
    if (c->socket <= 0) continue;
    // A confirmed connection is judged by its pending error at once: a full send buffer must not
    // cost 50 ms each under the lock.
    int st;
    if (c->peer_addr_len == 0) {
      int err = 0;
      socklen_t len = sizeof err;
      st = getsockopt(c->socket, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
    } else {
      st = sipua_stream_wait_connected(c->socket, 0);
    }
    if (st == 1) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "tcp_tl_keepalive socket node:%s:%i, socket %d [pos=%d], in progress\n", c->host,
                  c->port, c->socket, pos);
    } else if (st == 0) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "tcp_tl_keepalive socket node:%s:%i , socket %d [pos=%d], connected\n", c->host,
                  c->port, c->socket, pos);
      // For TCP only the sending depends on the period; the check for dead connections above runs
      // even when keep-alives are switched off.
      if (sipua_ctx.keepalive_period > 0) sipua_stream_write(s, c, "\r\n\r\n", 4);
    } else {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "tcp_tl_keepalive socket node:%s:%i, socket %d [pos=%d], socket error\n", c->host,
                  c->port, c->socket, pos);
      sipua_stream_close(s, c);
    }
  }
  return 0;
}

// Sets the host and port texts to present instead of the local ones. An empty or null host removes
// them and puts the transport's own port text back.
int sipua_stream_set_masquerade(sipua_stream_state &s, const char *host, int port) {
  if (host == nullptr || host[0] == '\0') {
    memset(s.masquerade_host, 0, sizeof s.masquerade_host);
    memset(s.masquerade_port, 0, sizeof s.masquerade_port);
    if (s.record->port > 0) set_port_text(s, s.record->port);
    return 0;
  }
  snprintf(s.masquerade_host, sizeof s.masquerade_host, "%s", host);
  // A port of 0 or below keeps the current port text, so a host can be set alone.
  if (port > 0) set_port_text(s, port);
  return 0;
}

// Both buffers must exist and have positive sizes, because they are zeroed first. A value that is
// not set comes back as an empty text, and one that is too long is cut.
int sipua_stream_get_masquerade(sipua_stream_state &s, char *host, int hsize, char *port, int psize) {
  memset(host, 0, static_cast<size_t>(hsize));
  memset(port, 0, static_cast<size_t>(psize));
  if (s.masquerade_host[0] != '\0') snprintf(host, static_cast<size_t>(hsize), "%s", s.masquerade_host);
  if (s.masquerade_port[0] != '\0') snprintf(port, static_cast<size_t>(psize), "%s", s.masquerade_port);
  return 0;
}

// Only marks the entries in use; the next sipua_stream_check_connected closes them.
int sipua_stream_invalidate(sipua_stream_state &s) {
  for (auto &c : s.conns) {
    if (c.socket != 0) c.invalid = 1;
  }
  return 0;
}
