// The TLS transport: the TCP machinery with a session on each connection, the client handshake,
// the server handshake of accepted connections, and encrypted reading and writing.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstring>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_stream.h"

namespace {

// Puts an OpenSSL session on each connection of the shared stream code and offers the result as
// the function table sipua_tls and as named entry points. An outgoing connection is stepped by
// tls_connect and an accepted one by sipua_tls_accept_step; both return 0 once established, 1
// while the handshake needs more, and -1 on failure. After that sipua_tls_read and sipua_tls_flush
// move bytes between the session and the connection's buffers, until sipua_tls_session_free ends
// it. Init and release both reset the TLS settings, so settings have to be given after init.
constexpr int kPiece = 500;

int tls_init() {
  sipua_tls_state.tls = true;
  sipua_tls_state.record = &sipua_tls;
  sipua_stream_init(sipua_tls_state);
  sipua_tls_settings_reset();
  return 0;
}

int tls_release() {
  // Both fields are set again so that the shared release works on a TLS state even without an
  // earlier tls_init.
  sipua_tls_state.tls = true;
  sipua_tls_state.record = &sipua_tls;
  sipua_stream_release(sipua_tls_state);
  sipua_tls_settings_reset();
  return 0;
}

int tls_open() {
  // Calls after the first do nothing, so opening again is fine.
  OPENSSL_init_ssl(0, nullptr);
  return sipua_stream_open(sipua_tls_state);
}
int tls_add_to_sets(fd_set *rd, fd_set *wr, int *max_fd) {
  return sipua_stream_add_to_sets(sipua_tls_state, rd, wr, max_fd);
}
int tls_read_messages(fd_set *rd, fd_set *wr) { return sipua_stream_read_messages(sipua_tls_state, rd, wr); }
int tls_send_message(osip_transaction_t *tr, osip_message_t *sip, const char *host, int port, int out_socket) {
  return sipua_stream_send_message(sipua_tls_state, tr, sip, host, port, out_socket);
}
int tls_keep_alive() { return sipua_stream_keep_alive(sipua_tls_state); }
int tls_set_socket(int sock) {
  sipua_tls_state.socket = sock;
  return 0;
}
int tls_set_masquerade(const char *host, int port) { return sipua_stream_set_masquerade(sipua_tls_state, host, port); }
int tls_get_masquerade(char *host, int hsize, char *port, int psize) {
  return sipua_stream_get_masquerade(sipua_tls_state, host, hsize, port, psize);
}
int tls_invalidate_connections() { return sipua_stream_invalidate(sipua_tls_state); }

bool is_address(const char *host) {
  // Sixteen bytes hold the larger of the two results, an IPv6 address; the bytes are discarded,
  // only whether the text parses counts.
  unsigned char buf[16];
  return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// Writes of the socket BIO without SIGPIPE: a peer that went away is an error, not a signal.
int bio_write_nosignal(BIO *b, const char *data, int len) {
  int fd = -1;
  BIO_get_fd(b, &fd);
  // SSL_get_error reads these flags. A retry flag left from an earlier full socket would make a
  // real failure look like a mere wait.
  BIO_clear_retry_flags(b);
  ssize_t n;
  // A signal that interrupts send before any byte went out is no error; the same write is tried
  // again.
  do {
    n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // Makes SSL_get_error report SSL_ERROR_WANT_WRITE. Without the flag a full socket would count as
  // a failed connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

// Builds the method table once, on first use, and keeps it for the life of the process. Only the
// write differs from OpenSSL's socket BIO; the other functions are taken from it, so descriptor
// handling and reads behave as usual.
const BIO_METHOD *socket_method() {
  static BIO_METHOD *method = [] {
    const BIO_METHOD *base = BIO_s_socket();
    BIO_METHOD *m = BIO_meth_new(BIO_TYPE_SOCKET, "sipua socket");
    BIO_meth_set_write(m, bio_write_nosignal);
    BIO_meth_set_read(m, BIO_meth_get_read(base));
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

// A socket BIO that leaves the socket open when freed.
BIO *new_socket_bio(int fd) {
  BIO *bio = BIO_new(socket_method());
  if (bio != nullptr) BIO_set_fd(bio, fd, BIO_NOCLOSE);
  return bio;
}

}  // namespace

sipua_transport sipua_tls = {
    1, 5181, "TLS", "0.0.0.0", IPPROTO_TCP, AF_INET, 0, 0, tls_init, tls_release, tls_open, tls_add_to_sets,
    tls_read_messages, tls_send_message, tls_keep_alive, tls_set_socket, tls_set_masquerade, tls_get_masquerade,
    tls_invalidate_connections,
};

// Traces the result of SSL_get_error. Waits and an orderly shutdown are logged as information, the
// rest as errors.
void sipua_tls_log_error(int code) {
  switch (code) {
    case SSL_ERROR_NONE: SIPUA_TRACE(SIPUA_TRACE_INFO2, "SSL ERROR NONE - OK\n"); break;
    case SSL_ERROR_SSL: {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "SSL ERROR\n");
      char reason[256];
      // Peeks at the newest queued error without removing it; the queue is emptied at the end of
      // the function.
      ERR_error_string_n(ERR_peek_last_error(), reason, sizeof reason);
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "SSL library: %s\n", reason);
      break;
    }
    case SSL_ERROR_WANT_READ: SIPUA_TRACE(SIPUA_TRACE_INFO2, "SSL want read\n"); break;
    case SSL_ERROR_WANT_WRITE: SIPUA_TRACE(SIPUA_TRACE_INFO2, "SSL want write\n"); break;
    case SSL_ERROR_SYSCALL: SIPUA_TRACE(SIPUA_TRACE_ERROR, "SSL ERROR SYSCALL: %s\n", strerror(errno)); break;
    case SSL_ERROR_ZERO_RETURN: SIPUA_TRACE(SIPUA_TRACE_INFO2, "SSL ERROR ZERO RETURN - SHUTDOWN\n"); break;
    default: SIPUA_TRACE(SIPUA_TRACE_ERROR, "SSL problem\n"); break;
  }
  // The error queue belongs to the thread, not to one session. An entry left here could make
  // SSL_get_error blame the next connection for it.
  ERR_clear_error();
}

// The first call builds the context (unless the connection already has one), the session and its
// BIO; later calls find the session and only take the next handshake step.
int tls_connect(sipua_tls_connection *c) {
  if (c->session == nullptr) {
    const sipua_tls_context &st = sipua_tls_settings();
    if (c->session_ctx == nullptr) {
      c->session_ctx = sipua_tls_client_context(st.client_key, st.client_cert, st.client_passwd);
      if (c->session_ctx == nullptr) return -1;
    }
    c->session = SSL_new(c->session_ctx);
    if (c->session == nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "SSL_new error\n");
      return -1;
    }
    BIO *bio = new_socket_bio(c->socket);
    if (bio == nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "BIO_new_socket error\n");
      return -1;
    }
    // One BIO serves both directions and the session now owns it, so SSL_free releases it and it
    // must not be freed separately.
    SSL_set_bio(c->session, bio, bio);
    SSL_set_connect_state(c->session);
    if (c->requested_host[0] != '\0' && !is_address(c->requested_host)) {
      SSL_set_tlsext_host_name(c->session, c->requested_host);
    }
  }
  SIPUA_TRACE(SIPUA_TRACE_INFO4, SSL_is_init_finished(c->session) ? "SSL_is_init_finished already done\n"
                                                                  : "SSL_is_init_finished not already done\n");
  // One step, never a wait: the peer's next bytes wake the worker, which steps again (the lock
  // is not held across a round trip).
  int r = SSL_connect(c->session);
  if (r == 1) {
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "SSL_connect succeeded\n");
  } else {
    int err = SSL_get_error(c->session, r);
    // With a non-blocking socket these two are the normal course of a handshake: the caller gets 1
    // and calls again later.
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      sipua_tls_log_error(err);
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "SSL_connect error\n");
      return -1;
    }
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "SSL_connect in progress (waiting for the peer)\n");
    return 1;
  }
  bool done = SSL_is_init_finished(c->session);
  SIPUA_TRACE(SIPUA_TRACE_INFO2, done ? "SSL_is_init_finished done\n" : "SSL_is_init_finished failed\n");
  if (!done) return 1;
  // Checked before the state changes: sipua_tls_read returns nothing until the state is
  // ESTABLISHED, so no data is taken from a peer whose certificate was refused.
  if (sipua_tls_check_peer(c) != 0) return -1;
  c->state = SIPUA_TLS_STATE_ESTABLISHED;
  c->partial_since_ms = 0;
  return 0;
}

// The server side of the handshake, one step per call. Unlike tls_connect it makes no context:
// session_ctx must already be set when the first step runs.
int sipua_tls_accept_step(sipua_tls_connection *c) {
  if (c->session == nullptr) {
    c->session = SSL_new(c->session_ctx);
    if (c->session == nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "SSL_new error\n");
      return -1;
    }
    BIO *bio = new_socket_bio(c->socket);
    if (bio == nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "BIO_new_socket error\n");
      return -1;
    }
    SSL_set_bio(c->session, bio, bio);
    SSL_set_accept_state(c->session);
  }
  int r = SSL_accept(c->session);
  if (r == 1) {
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "SSL_accept succeeded from %s:%i\n", c->host, c->port);
    c->state = SIPUA_TLS_STATE_ESTABLISHED;
    return 0;
  }
  int err = SSL_get_error(c->session, r);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return 1;
  sipua_tls_log_error(err);
  SIPUA_TRACE(SIPUA_TRACE_ERROR, "SSL_accept error from %s:%i\n", c->host, c->port);
  return -1;
}

// Reads behind the bytes already buffered: with capacity 4000 and length 1000, at most 3000 bytes
// land at offset 1000. The caller must add the returned count to length, which is not changed
// here. 0 means nothing for now, -1 that the session was closed by the peer or failed.
int sipua_tls_read(sipua_tls_connection *c) {
  if (c->session == nullptr || c->state != SIPUA_TLS_STATE_ESTABLISHED) return 0;
  int room = static_cast<int>(c->capacity - c->length);
  int n = SSL_read(c->session, c->buffer + c->length, room);
  if (n > 0) return n;
  int err = SSL_get_error(c->session, n);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return 0;
  sipua_tls_log_error(err);
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "*** SSL_read returned %i, bufsize=%i\n", n, room);
  return -1;
}

// Writes the pending output in pieces of at most kPiece bytes. With 1200 bytes pending the pieces
// are 500, 500 and 200; if the socket is full at the third, the last 200 move to the front and
// out_length becomes 200. The result is 0 in that case too, so out_length, not the result, tells
// whether output is left.
int sipua_tls_flush(sipua_tls_connection *c) {
  size_t done = 0;
  // Holds only for the latest attempt: set again below when the session must first receive
  // something before it can write.
  c->out_wants_read = 0;
  int result = 0;
  while (done < c->out_length) {
    size_t left = c->out_length - done;
    int piece = left < static_cast<size_t>(kPiece) ? static_cast<int>(left) : kPiece;
    // A write that had to wait is repeated with the same bytes, though memmove may have shifted
    // them meanwhile. OpenSSL accepts the new address only because the contexts set
    // SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER.
    int n = SSL_write(c->session, c->out + done, piece);
    if (n > 0) {
      SIPUA_TRACE(SIPUA_TRACE_DEBUG, "TLS piece of %d bytes written\n", n);
      done += static_cast<size_t>(n);
      continue;
    }
    int err = SSL_get_error(c->session, n);
    if (err == SSL_ERROR_WANT_WRITE) break;
    if (err == SSL_ERROR_WANT_READ) {
      c->out_wants_read = 1;
      break;
    }
    sipua_tls_log_error(err);
    result = -1;
    break;
  }
  // Runs after a failure too, so bytes already handed to the session are not sent twice.
  if (done > 0) {
    memmove(c->out, c->out + done, c->out_length - done);
    c->out_length -= done;
    // Progress restarts the stall clock and an empty buffer stops it. When nothing was written the
    // old time stays, so a stalled peer's wait keeps growing.
    c->out_stall_since_ms = c->out_length > 0 ? sipua_stream_now_ms() : 0;
  }
  return result;
}

void sipua_tls_session_free(sipua_tls_connection *c) {
  if (c->session != nullptr) {
    // Non-blocking: one close_notify goes out if the socket takes it; nothing waits for the peer's.
    SSL_shutdown(c->session);
    SSL_shutdown(c->session);
    SSL_free(c->session);
    c->session = nullptr;
  }
  // Drops one reference to the context, so the connection must own the one it holds.
  if (c->session_ctx != nullptr) {
    SSL_CTX_free(c->session_ctx);
    c->session_ctx = nullptr;
  }
  // Shutting down an unfinished or broken session can queue errors, which would otherwise be seen
  // by the next session on this thread.
  ERR_clear_error();
}

int _tls_tl_connect_socket(const char *host, int port, const char *requested_host) {
  return sipua_stream_connect(sipua_tls_state, host, port, requested_host);
}
int _tls_tl_check_connected() { return sipua_stream_check_connected(sipua_tls_state); }
int sipua_tls_find_connection(const char *host, int port) {
  return sipua_stream_find_connection(sipua_tls_state, host, port);
}
int sipua_tls_connection_status(int sock) { return sipua_stream_wait_connected(sock, 50); }
int sipua_tls_wait_connected(int sock, int ms) { return sipua_stream_wait_connected(sock, ms); }
int sipua_tls_receive(sipua_tls_connection *c, std::vector<sipua_stream_message> *out) {
  return sipua_stream_receive(sipua_tls_state, c, out);
}
size_t sipua_tls_frame_messages(sipua_tls_connection *c, std::vector<sipua_stream_message> *out) {
  return sipua_stream_frame_messages(sipua_tls_state, c, out);
}
void sipua_tls_close_connection(sipua_tls_connection *c) { sipua_stream_close(sipua_tls_state, c); }
