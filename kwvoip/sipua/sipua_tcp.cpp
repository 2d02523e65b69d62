// The TCP transport record and its named operations over the shared stream machinery.
#include "kwvoip/sipua/sipua_stream.h"

#include <netinet/in.h>

#include "kwvoip/sipua/sipua_internal.h"

namespace {

// Binds the shared stream code to one state object, sipua_tcp_state, so that TCP can be driven
// through the function table sipua_tcp or called directly by name. Nearly every function forwards
// its arguments with that state and returns the shared code's result unchanged. tcp_init marks the
// state as plain, not TLS, and links it to its table before handing it to the shared init.
int tcp_init() {
  sipua_tcp_state.tls = false;
  sipua_tcp_state.record = &sipua_tcp;
  sipua_stream_init(sipua_tcp_state);
  return 0;
}

int tcp_release() {
  // Linked again here, so the shared release gets a state tied to this table even when tcp_init
  // did not run first.
  sipua_tcp_state.record = &sipua_tcp;
  sipua_stream_release(sipua_tcp_state);
  return 0;
}

int tcp_open() { return sipua_stream_open(sipua_tcp_state); }
int tcp_add_to_sets(fd_set *rd, fd_set *wr, int *max_fd) {
  return sipua_stream_add_to_sets(sipua_tcp_state, rd, wr, max_fd);
}
int tcp_read_messages(fd_set *rd, fd_set *wr) { return sipua_stream_read_messages(sipua_tcp_state, rd, wr); }
int tcp_send_message(osip_transaction_t *tr, osip_message_t *sip, const char *host, int port, int out_socket) {
  return sipua_stream_send_message(sipua_tcp_state, tr, sip, host, port, out_socket);
}
int tcp_set_socket(int sock) {
  // Only stores the number; a descriptor stored before is overwritten, not closed.
  sipua_tcp_state.socket = sock;
  return 0;
}
int tcp_set_masquerade(const char *host, int port) { return sipua_stream_set_masquerade(sipua_tcp_state, host, port); }
int tcp_get_masquerade(char *host, int hsize, char *port, int psize) {
  return sipua_stream_get_masquerade(sipua_tcp_state, host, hsize, port, psize);
}
int tcp_invalidate_connections() { return sipua_stream_invalidate(sipua_tcp_state); }

}  // namespace

int tcp_tl_keepalive() { return sipua_stream_keep_alive(sipua_tcp_state); }

// The initializer goes by position. Several entries have the same signature (tcp_init, tcp_release
// and tcp_open, for example), so two swapped ones would still compile.
sipua_transport sipua_tcp = {
    1, 5060, "TCP", "0.0.0.0", IPPROTO_TCP, AF_INET, 0, 0, tcp_init, tcp_release, tcp_open, tcp_add_to_sets,
    tcp_read_messages, tcp_send_message, tcp_tl_keepalive, tcp_set_socket, tcp_set_masquerade, tcp_get_masquerade,
    tcp_invalidate_connections,
};

int sipua_tcp_connect(const char *host, int port) { return sipua_stream_connect(sipua_tcp_state, host, port, nullptr); }
int sipua_tcp_find_connection(const char *host, int port) {
  return sipua_stream_find_connection(sipua_tcp_state, host, port);
}
sipua_tcp_connection *sipua_tcp_entry_by_socket(int sock) { return sipua_stream_entry_by_socket(sipua_tcp_state, sock); }
// The same wait as sipua_tcp_wait_connected with ms fixed at 50, so a status query may take that
// long.
int sipua_tcp_connection_status(int sock) { return sipua_stream_wait_connected(sock, 50); }
int sipua_tcp_wait_connected(int sock, int ms) { return sipua_stream_wait_connected(sock, ms); }
int _tcp_tl_check_connected() { return sipua_stream_check_connected(sipua_tcp_state); }
// Finds the connection by its descriptor, then writes as sipua_tcp_write_all does. An unknown
// socket gives -1 and nothing is sent.
int sipua_tcp_send_on_socket(int sock, const char *bytes, size_t len) {
  sipua_tcp_connection *c = sipua_tcp_entry_by_socket(sock);
  if (c == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "could not find sockinfo for socket %d! dropping message\n", sock);
    return -1;
  }
  return sipua_stream_write(sipua_tcp_state, c, bytes, len);
}
int sipua_tcp_write_all(sipua_tcp_connection *c, const char *bytes, size_t len) {
  return sipua_stream_write(sipua_tcp_state, c, bytes, len);
}
int sipua_tcp_receive(sipua_tcp_connection *c, std::vector<sipua_stream_message> *out) {
  return sipua_stream_receive(sipua_tcp_state, c, out);
}
size_t sipua_tcp_frame_messages(sipua_tcp_connection *c, std::vector<sipua_stream_message> *out) {
  return sipua_stream_frame_messages(sipua_tcp_state, c, out);
}
void sipua_tcp_close_connection(sipua_tcp_connection *c) { sipua_stream_close(sipua_tcp_state, c); }
