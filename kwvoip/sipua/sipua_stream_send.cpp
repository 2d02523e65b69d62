// Sending over TCP and TLS: the destination (request URI, DNS answers, the TLS port rule), the
// connection to use (the request's own, a live one to the address, or a new one), its checks and
// the handshake, then the bounded write.
#include <strings.h>

#include <cstring>
#include <string>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_stream.h"

namespace {

// Used only when the destination comes from the request URI and that URI gives no port; a caller
// that passes a host keeps its own port, apart from the TLS rule further down.
int default_port(const sipua_stream_state &s) { return s.tls ? 5181 : 5060; }

// With a transaction the record stays with the transaction for its next send. Without one the
// record was looked up for this call alone, so it is freed here unless the cache keeps it.
void free_naptr_if_own(osip_transaction_t *tr, sipua_naptr_record *rec) {
  if (tr == nullptr && rec != nullptr && rec->keep_in_cache <= 0) sipua_naptr_free(rec);
}

}  // namespace

// Returns 0 when the connection took the message, 1 for "not yet, send again", -1 on failure. A
// return of 1 leaves progress in the naptr record or the connection table, and the next call for
// the same transaction picks it up there. When host_in is NULL the port argument is ignored.
int sipua_stream_send_message(sipua_stream_state &s, osip_transaction_t *tr, osip_message_t *sip, const char *host_in,
                              int port, int out_socket) {
  bool is_register = MSG_IS_REQUEST(sip) && sip->sip_method != nullptr && strcmp(sip->sip_method, "REGISTER") == 0;
  std::string requested;
  if (s.tls) {
    if (MSG_IS_INVITE(sip)) SIPUA_TRACE(SIPUA_TRACE_INFO2, "%s\n", (std::string(72, '=') + "TLS Send INVITE ").c_str());
    auto *route = static_cast<osip_route_t *>(osip_list_get(&sip->routes, 0));
    // The name is taken before the DNS answer can replace host, so the TLS connect gets the name
    // that was asked for and not the SRV target.
    if (route != nullptr && route->url != nullptr && route->url->host != nullptr) requested = route->url->host;
    else if (sip->req_uri != nullptr && sip->req_uri->host != nullptr) requested = sip->req_uri->host;
    else if (host_in != nullptr) requested = host_in;
  }
  std::string host;
  if (host_in == nullptr) {
    if (sip->req_uri == nullptr || sip->req_uri->host == nullptr) return -1;
    host = sip->req_uri->host;
    port = sip->req_uri->port != nullptr ? osip_atoi(sip->req_uri->port) : default_port(s);
  } else {
    host = host_in;
  }
  // This runs before the SRV entry is applied: a caller's 5060 becomes 5181 over TLS, while a port
  // of 5060 from an SRV entry stays as it is.
  if (s.tls && port == 5060) port = 5181;

  // A DNS answer of this transport's SRV record names the destination directly.
  sipua_naptr_record *naptr = nullptr;
  auto srv = [&](sipua_naptr_record *rec) -> sipua_srv_record & { return s.tls ? rec->siptls : rec->siptcp; };
  auto use_entry = [&](sipua_naptr_record *rec) {
    sipua_srv_record &r = srv(rec);
    // An empty name or target leaves host and port as they were.
    if (r.name[0] != '\0' && r.entries[r.index].target[0] != '\0') {
      host = r.entries[r.index].target;
      port = r.entries[r.index].port;
    }
  };
  if (tr == nullptr) {
    sipua_naptr_record *rec = nullptr;
    if (sipua_dns_lookup_for_message(sip, &rec) == 0 && rec != nullptr) {
      sipua_naptr_poll(rec, 1);
      // The first poll may end with the NAPTR answer in and the SRV query still to go; the second
      // gives that query a step in the same call. If it is still unfinished, this send goes on
      // with the plain host, since no transaction exists to come back for the answer.
      if (rec->naptr_state == SIPUA_NAPTR_NAPTR_DONE || rec->naptr_state == SIPUA_NAPTR_SRV_QUERYING) {
        sipua_naptr_poll(rec, 1);
      }
      if (rec->naptr_state == SIPUA_NAPTR_SRV_DONE) use_entry(rec);
      naptr = rec;
    }
  } else {
    sipua_naptr_record *rec = sipua_transaction_naptr(tr);
    if (rec != nullptr) {
      sipua_naptr_poll(rec, 0);
      if (rec->naptr_state == SIPUA_NAPTR_NAPTR_DONE || rec->naptr_state == SIPUA_NAPTR_SRV_QUERYING) {
        sipua_naptr_poll(rec, 0);
      }
      switch (rec->naptr_state) {
        case SIPUA_NAPTR_QUERYING:
        case SIPUA_NAPTR_NAPTR_DONE:
        case SIPUA_NAPTR_SRV_QUERYING:
          // Nothing has been serialized or connected yet, so the transaction can simply repeat the
          // call.
          return 1;
        case SIPUA_NAPTR_SRV_DONE:
          naptr = rec;
          use_entry(rec);
          break;
        case SIPUA_NAPTR_NONE:
        case SIPUA_NAPTR_RETRY_LATER:
        case SIPUA_NAPTR_NOT_SUPPORTED:
          if (rec->keep_in_cache <= 0) sipua_naptr_free(rec);
          // The transaction must drop its pointer as the record may just have been freed. Later
          // sends then use the plain host and port.
          sipua_transaction_set_naptr(tr, nullptr);
          break;
        default:
          naptr = rec;
          break;
      }
    }
  }
  // Covers every return below, so none of them has to free the record itself.
  struct NaptrGuard {
    osip_transaction_t *tr;
    sipua_naptr_record *rec;
    ~NaptrGuard() { free_naptr_if_own(tr, rec); }
  } guard{tr, naptr};

  char *text = nullptr;
  size_t length = 0;
  int i;
  osip_generic_param_t *tag = nullptr;
  if (sip->to != nullptr) osip_to_get_tag(sip->to, &tag);
  auto *route = static_cast<osip_route_t *>(osip_list_get(&sip->routes, 0));
  // For a request whose To has no tag, the first Route is left out of the text only. It goes back
  // to position 0 afterwards, so a later send of the same message serializes the same way.
  if (tag == nullptr && route != nullptr && route->url != nullptr) {
    osip_list_remove(&sip->routes, 0);
    i = osip_message_to_str(sip, &text, &length);
    osip_list_add(&sip->routes, route, 0);
  } else {
    i = osip_message_to_str(sip, &text, &length);
  }
  OsipTextPtr text_owner(text);
  if (i != 0 || length == 0) return -1;

  // Pending connects and handshakes advance before an entry is picked, so the choice below sees
  // their present state.
  sipua_stream_check_connected(s);
  sipua_stream_connection *c = nullptr;
  // Only the host is compared, because a peer that connected to us has a source port of its own
  // choosing.
  if (out_socket > 0) {
    c = sipua_stream_entry_by_socket(s, out_socket);
    // A descriptor closed and taken again by a connection from elsewhere is not the one meant.
    if (c != nullptr && strcasecmp(c->host, host.c_str()) != 0) c = nullptr;
    if (c != nullptr) SIPUA_TRACE(SIPUA_TRACE_INFO2, "reusing REQUEST connection (to dest=%s:%i)\n", c->host, c->port);
  }
  if (c == nullptr) {
    int pos = sipua_stream_find_connection(s, host.c_str(), port);
    // The failure is asked for only when no connection exists, and asking forgets it: this send
    // fails once and the one after it connects anew.
    if (pos < 0 && sipua_stream_take_failure(s, host.c_str(), port)) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "%s:%i: the last connection failed before it carried the message\n",
                  host.c_str(), port);
      return -1;
    }
    if (pos >= 0) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "reusing connection (to dest=%s:%i)\n", host.c_str(), port);
    } else {
      pos = sipua_stream_connect(s, host.c_str(), port, requested.empty() ? nullptr : requested.c_str());
      if (pos == kSipuaStreamLookUpPending) {
        // The transaction's next send finds the answer in.
        SIPUA_TRACE(SIPUA_TRACE_INFO2, "%s:%i: name look-up under way: the message waits\n", host.c_str(), port);
        return 1;
      }
    }
    if (pos < 0) return -1;
    c = &s.conns[pos];
  }
  int pos = sipua_stream_index(s, c);
  // Id 0 stands for "no transaction"; such a message is never queued or matched.
  const int tid = tr != nullptr ? tr->transactionid : 0;
  bool queued = false;
  for (int k = 0; k < c->queued_count; ++k) queued = queued || (tid != 0 && c->queued_tids[k] == tid);
  if (queued && !sipua_stream_not_ready(s, c)) {
    // It left when the connection became ready: not repeated.
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket %s:%i: message of the transaction already left\n", c->host, c->port);
    return 0;
  }
  // A message of a transaction waits in the connection's queue while it cannot carry bytes; the
  // transaction hears "not yet" (its next send learns whether the connection failed).
  auto queue_while_not_ready = [&]() {
    if (queued || tid == 0 || c->queued_count >= static_cast<int>(sizeof c->queued_tids / sizeof c->queued_tids[0])) {
      return;
    }
    // Skipping here keeps the connection open, whereas a write past the bound would close it. With
    // 262000 bytes waiting, a 500-byte message would pass 262144, so it stays out and its
    // transaction tries again later.
    if (c->out_length + length > kSipuaStreamMaxOutput) return;
    if (sipua_stream_queue(s, c, text, length) != 0) return;
    // The id is noted only once the bytes are queued, so a match means the connection really took
    // the message.
    c->queued_tids[c->queued_count++] = tid;
    queued = true;
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket %s:%i: message waits for the connection\n", c->host, c->port);
  };

  // An outgoing connect not yet confirmed: check it without waiting.
  if (c->peer_addr_len != 0 && (!s.tls || c->state == SIPUA_TLS_STATE_CONNECTING)) {
    int st = sipua_stream_wait_connected(c->socket, 0);
    if (st == 1) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket node:%s, socket %d [pos=%d], in progress\n", c->host, c->socket, pos);
      if (tr == nullptr) return 1;
      queue_while_not_ready();
      time_t age = sipua_now() - tr->birth_time;
      // In whole seconds both forms select ages 11 and 12. At age 10 or 13 the send just reports
      // "not yet".
      bool window = s.tls ? (age > 10 && age < 13) : (age >= 11 && age <= 12);
      if (!window) return 1;
      // Rotating moves the SRV index, which the transaction's next send reads to reach the new
      // target. Other requests, or a REGISTER with no further entry, fail instead.
      if (naptr != nullptr && is_register && sipua_srv_rotate(&srv(naptr)) > 0) {
        sipua_srv_entry &next = srv(naptr).entries[srv(naptr).index];
        SIPUA_TRACE(SIPUA_TRACE_INFO1, s.tls ? "Doing TLS failover: %s:%i->%s:%i\n" : "Doing TCP failover: %s:%i->%s:%i\n",
                    host.c_str(), port, next.target, next.port);
        return 1;
      }
      return -1;
    }
    if (st < 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "socket node:%s, socket %d [pos=%d], socket error\n", c->host, c->socket, pos);
      sipua_stream_close(s, c);
      return -1;
    }
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket node:%s , socket %d [pos=%d], connected\n", c->host, c->socket, pos);
    // A zero length marks the connect as confirmed. Over TLS the call then goes on to the first
    // handshake step below.
    c->peer_addr_len = 0;
    c->connect_since_ms = 0;
    if (s.tls) sipua_stream_start_handshake(c);
    // Over TCP a message that waited is on its way now (the worker writes the queue).
    if (!s.tls && queued) return sipua_stream_write(s, c, nullptr, 0);
  }
  if (s.tls) {
    if (c->state == SIPUA_TLS_STATE_HANDSHAKE) {
      int r = tls_connect(c);
      if (r < 0) {
        sipua_stream_close(s, c);
        return -1;
      }
      if (r > 0) {
        SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket node:%s, socket %d [pos=%d], connected (ssl in progress)\n", c->host,
                    c->socket, pos);
        queue_while_not_ready();
        return 1;
      }
      if (queued) {
        // The handshake ended in this call: the waiting messages (this one among them) leave.
        return sipua_stream_write(s, c, nullptr, 0);
      }
    }
    // An accepted connection still in its handshake takes no queued message here; the caller has
    // to send again.
    if (c->state == SIPUA_TLS_STATE_SERVER_HANDSHAKE) return 1;
    if (c->session == nullptr) return -1;
  }
  SIPUA_TRACE(SIPUA_TRACE_INFO1, s.tls ? "Message sent[TLS]: (to dest=%s:%i) \n" : "Message sent: (to dest=%s:%i) \n",
              host.c_str(), port);
  // Checked first so that the redacted copy is built only when debug tracing is on.
  if (sipua_trace_enabled(SIPUA_TRACE_DEBUG)) {
    SIPUA_TRACE(SIPUA_TRACE_DEBUG,
                s.tls ? "Message sent[TLS]: (to dest=%s:%i) \n%s\n" : "Message sent: (to dest=%s:%i) \n%s\n",
                host.c_str(), port, sipua_redact_message(text, length).c_str());
  }
  // A failed write closes the connection, so c must not be used after it.
  return sipua_stream_write(s, c, text, length);
}
