// The TCP and TLS transport records. Their connection handling is not part of this build yet:
// opening fails, so a listen on TCP or TLS reports the failure and the context keeps no transport.
#include "kwvoip/sipua/sipua.h"

#include <netinet/in.h>

namespace {

int none() { return 0; }
int open_unavailable() { return -1; }
int no_sets(fd_set *, fd_set *, int *) { return -1; }
int no_read(fd_set *, fd_set *) { return 0; }
int no_send(osip_transaction_t *, osip_message_t *, const char *, int, int) { return -1; }
int no_keep_alive() { return -1; }
int no_socket(int) { return 0; }
int no_masquerade(const char *, int) { return 0; }
int empty_masquerade(char *host, int hsize, char *port, int psize) {
  if (hsize > 0) host[0] = '\0';
  if (psize > 0) port[0] = '\0';
  return 0;
}

}  // namespace

sipua_transport sipua_tcp = {
    1, 5060, "TCP", "0.0.0.0", IPPROTO_TCP, AF_INET, 0, 0, none, none, open_unavailable, no_sets, no_read, no_send,
    no_keep_alive, no_socket, no_masquerade, empty_masquerade, none,
};

sipua_transport sipua_tls = {
    1, 5181, "TLS", "0.0.0.0", IPPROTO_TCP, AF_INET, 0, 0, none, none, open_unavailable, no_sets, no_read, no_send,
    no_keep_alive, no_socket, no_masquerade, empty_masquerade, none,
};
