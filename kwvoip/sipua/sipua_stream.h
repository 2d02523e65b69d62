// The machinery that SIP over TCP and SIP over TLS share: message framing on a byte stream, the
// connection table, connecting, accepting, bounded output buffers, keep-alives and closing.
// Only the user agent's own files include this header.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kwvoip/sipua/sipua.h"

struct ssl_st;
struct ssl_ctx_st;

// ---- Framing ----

// The largest SIP message taken from a stream; a receive buffer never grows past it.
constexpr size_t kSipuaStreamMaxMessage = 65535;

enum {
  SIPUA_FRAME_OK = 0,
  SIPUA_FRAME_TOO_LARGE = -1,   // over the bound, or headers without end within it
  SIPUA_FRAME_BAD_LENGTH = -2,  // a Content-Length that is negative or not a number
};

struct sipua_frame {
  size_t offset;
  size_t length;
};

// Cuts the complete messages from the front of buf: keep-alives (CRLFCRLF) and bare CRLFs before a
// start line are skipped, every message is appended to frames (offset and length in buf), and
// *consumed is the number of bytes used from the front. host and port only label the log lines.
// An error result means the stream cannot be framed any more: the connection must be closed.
int sipua_stream_frame(const char *buf, size_t len, const char *host, int port, std::vector<sipua_frame> *frames,
                       size_t *consumed);

// The position of the first occurrence of text's bytes wholly inside buf, or nullptr.
const char *sipua_find_bytes(const char *buf, size_t len, const char *text);

// ---- Connections ----

constexpr int kSipuaStreamConnections = 200;
// Unsent bytes a connection may hold; past it, or after kSipuaStreamStallMs without any byte
// leaving, the connection is closed and its sends fail.
constexpr size_t kSipuaStreamMaxOutput = 256 * 1024;
constexpr int64_t kSipuaStreamStallMs = 10000;
// A connection holding a partial message (or a handshake) this long is closed.
constexpr int64_t kSipuaStreamPartialMs = 32000;
// An outgoing connect not confirmed within this time is given up.
constexpr int64_t kSipuaStreamConnectMs = 5000;

enum {
  SIPUA_TLS_STATE_CONNECTING = 0,
  SIPUA_TLS_STATE_HANDSHAKE = 1,
  SIPUA_TLS_STATE_SERVER_HANDSHAKE = 2,
  SIPUA_TLS_STATE_ESTABLISHED = 3,
};

// One connection entry; all zero when free, in use while socket is not 0.
struct sipua_stream_connection {
  int socket;
  struct sockaddr_storage peer_addr;
  socklen_t peer_addr_len;  // non-zero while an outgoing connect is unconfirmed
  int64_t connect_since_ms;  // when that connect began
  char requested_host[256];
  char host[65];
  int port;
  struct ssl_st *session;
  struct ssl_ctx_st *session_ctx;
  int state;  // TLS only (see above); TCP entries stay 0
  char *buffer;
  size_t capacity;
  size_t length;
  char *out;  // unsent output (TLS: plain text not yet taken by the session)
  size_t out_length;
  size_t out_capacity;
  int out_wants_read;  // TLS: the session must read before it can write again
  int64_t partial_since_ms;
  int64_t out_stall_since_ms;
  int invalid;
  int inbound;  // accepted on our listening socket
  // Transactions whose message waits in out for the connect or the handshake: it leaves as soon
  // as the connection is ready, and their later sends on this connection do not repeat it.
  int queued_tids[8];
  int queued_count;
};
using sipua_tcp_connection = sipua_stream_connection;
using sipua_tls_connection = sipua_stream_connection;

// The state of one stream transport (TCP or TLS).
struct sipua_stream_state {
  bool tls;
  sipua_transport *record;
  int socket;  // the listening socket; 0 or below: none
  struct sockaddr_storage local;
  char masquerade_host[64];
  char masquerade_port[10];
  // The last outgoing connection that failed to connect or to finish its handshake while no send
  // was on it: the next send to that destination reports the failure (then it is forgotten).
  char failed_host[65];
  int failed_port;
  sipua_stream_connection conns[kSipuaStreamConnections];
};
extern sipua_stream_state sipua_tcp_state;
extern sipua_stream_state sipua_tls_state;

// Monotonic milliseconds; tests may swap the clock (nullptr restores the real one).
int64_t sipua_stream_now_ms();
void sipua_stream_set_clock(int64_t (*now_ms)());

void sipua_stream_init(sipua_stream_state &s);
void sipua_stream_release(sipua_stream_state &s);
int sipua_stream_open(sipua_stream_state &s);
int sipua_stream_add_to_sets(sipua_stream_state &s, fd_set *rd, fd_set *wr, int *max_fd);
int sipua_stream_read_messages(sipua_stream_state &s, fd_set *rd, fd_set *wr);
int sipua_stream_send_message(sipua_stream_state &s, osip_transaction_t *tr, osip_message_t *sip, const char *host,
                              int port, int out_socket);
// True while a connection cannot carry bytes yet (connect unconfirmed, or TLS handshake running).
bool sipua_stream_not_ready(const sipua_stream_state &s, const sipua_stream_connection *c);
int sipua_stream_keep_alive(sipua_stream_state &s);
int sipua_stream_set_masquerade(sipua_stream_state &s, const char *host, int port);
int sipua_stream_get_masquerade(sipua_stream_state &s, char *host, int hsize, char *port, int psize);
int sipua_stream_invalidate(sipua_stream_state &s);

// The connection's position, -1 on failure, or kSipuaStreamLookUpPending while the host's name is
// being looked up (on a thread of its own: the caller hears "not yet" and sends again).
constexpr int kSipuaStreamLookUpPending = -2;
int sipua_stream_connect(sipua_stream_state &s, const char *host, int port, const char *requested_host);
int sipua_stream_find_connection(sipua_stream_state &s, const char *host, int port);
sipua_stream_connection *sipua_stream_entry_by_socket(sipua_stream_state &s, int sock);
int sipua_stream_wait_connected(int sock, int ms);
// Nothing in the connection machinery waits on a socket while the UA lock is held: a connect and
// a client handshake advance a step whenever their socket is ready (the worker watches it) or a
// send comes, and report "not yet" (1) meanwhile.
int sipua_stream_check_connected(sipua_stream_state &s);
// A client connection whose connect is confirmed enters its handshake (bounded like a partial message).
void sipua_stream_start_handshake(sipua_stream_connection *c);
// Queues bytes on a connection and writes what the socket takes now: 0, or -1 when the connection
// failed or its output bound was passed (the connection is then closed).
int sipua_stream_write(sipua_stream_state &s, sipua_stream_connection *c, const char *bytes, size_t len);
void sipua_stream_close(sipua_stream_state &s, sipua_stream_connection *c);
// Appends bytes to a connection's queue without writing: 0, or -1 without memory.
int sipua_stream_queue(sipua_stream_state &s, sipua_stream_connection *c, const char *bytes, size_t len);
// Closes an outgoing connection that failed before it could carry messages, noting the failure
// for the next send to its destination.
void sipua_stream_close_failed(sipua_stream_state &s, sipua_stream_connection *c);
// True (and forgotten) when the last such failure was on host:port.
bool sipua_stream_take_failure(sipua_stream_state &s, const char *host, int port);
// Receives once on a connection and frames what it holds: 0, -1 (connection gone), -4 (memory).
// Complete messages are appended to out (copied), to be handed on once the table is let go.
struct sipua_stream_message {
  std::string bytes;
  int socket;
  std::string host;
  int port;
};
int sipua_stream_receive(sipua_stream_state &s, sipua_stream_connection *c, std::vector<sipua_stream_message> *out);
// Frames the connection's buffer: the number of bytes consumed; a framing error closes it.
size_t sipua_stream_frame_messages(sipua_stream_state &s, sipua_stream_connection *c,
                                   std::vector<sipua_stream_message> *out);
int sipua_stream_index(sipua_stream_state &s, sipua_stream_connection *c);

// ---- TLS pieces used by the shared machinery (sipua_tls.cpp, sipua_tls_settings.cpp) ----

// Runs the client handshake of a connection: 0 established, 1 still running, -1 failed.
int tls_connect(sipua_tls_connection *c);
// One step of a server handshake on an accepted connection: 0 established, 1 running, -1 failed.
int sipua_tls_accept_step(sipua_tls_connection *c);
// True when the settings hold a server certificate (inbound TLS possible).
bool sipua_tls_server_ready();
// A new server context from the settings, or nullptr.
struct ssl_ctx_st *sipua_tls_server_context();
// Moves queued plain text into the session in pieces of at most 500 bytes: 0 (all or part taken,
// or the session must wait), -1 failure.
int sipua_tls_flush(sipua_tls_connection *c);
// Reads decrypted bytes into the free part of the buffer: >0 bytes, 0 wait, -1 closed or failed.
int sipua_tls_read(sipua_tls_connection *c);
void sipua_tls_session_free(sipua_tls_connection *c);
void sipua_tls_log_error(int code);
// The peer checks after a client handshake (chain verdict, host name): 0 accepted, -1 refused.
int sipua_tls_check_peer(sipua_tls_connection *c);
void sipua_tls_settings_reset();

// ---- TLS settings and verification (sipua_tls_settings.cpp) ----
struct x509_st;
struct x509_store_ctx_st;
const sipua_tls_context &sipua_tls_settings();
struct ssl_ctx_st *sipua_tls_client_context(const char *key, const char *cert, const char *password);
int sipua_tls_password_callback(char *buf, int size, int rwflag, void *userdata);
int sipua_tls_verify_callback(int ok, struct x509_store_ctx_st *store);
void sipua_tls_log_certificate(const char *prefix, struct x509_st *cert);
const char *sipua_tls_verify_error_text(long code);
// 0 the host is named, 1 names present but none fits, 2 no subjectAltName, 3 a DNS name with an
// embedded NUL (malformed).
int sipua_tls_check_alt_names(const char *host, struct x509_st *cert);
bool sipua_tls_host_matches(const char *host, struct x509_st *cert);

// ---- The named operations of the two transports ----
int tcp_tl_keepalive();
int sipua_tcp_connect(const char *host, int port);
int sipua_tcp_find_connection(const char *host, int port);
sipua_tcp_connection *sipua_tcp_entry_by_socket(int sock);
int sipua_tcp_connection_status(int sock);
int sipua_tcp_wait_connected(int sock, int ms);
int _tcp_tl_check_connected();
int sipua_tcp_send_on_socket(int sock, const char *bytes, size_t len);
int sipua_tcp_write_all(sipua_tcp_connection *c, const char *bytes, size_t len);
int sipua_tcp_receive(sipua_tcp_connection *c, std::vector<sipua_stream_message> *out);
size_t sipua_tcp_frame_messages(sipua_tcp_connection *c, std::vector<sipua_stream_message> *out);
void sipua_tcp_close_connection(sipua_tcp_connection *c);

int _tls_tl_connect_socket(const char *host, int port, const char *requested_host);
int _tls_tl_check_connected();
int sipua_tls_find_connection(const char *host, int port);
int sipua_tls_connection_status(int sock);
int sipua_tls_wait_connected(int sock, int ms);
int sipua_tls_receive(sipua_tls_connection *c, std::vector<sipua_stream_message> *out);
size_t sipua_tls_frame_messages(sipua_tls_connection *c, std::vector<sipua_stream_message> *out);
void sipua_tls_close_connection(sipua_tls_connection *c);
