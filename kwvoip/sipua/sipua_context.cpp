// The user agent's context: start-up, listening, options, the UA lock, wake-up pipes, the worker
// thread and its cycle, keep-alives and the identifier pass.
#include "kwvoip/sipua/sipua.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

// Keeps the agent's one shared context, sipua_ctx, and runs it from start to shutdown.
// sipua_context_init must come first, because it creates the lock, engine and pipes;
// sipua_transport_listen then opens one transport and starts the worker. The worker repeats
// sipua_worker_step: it works out how long to wait, reads the network without holding the lock,
// then runs the transaction state machines and release passes under it. Other threads cut the wait
// short by writing to worker_pipe. sipua_context_quit joins the worker before it frees what the
// worker uses.
sipua_context sipua_ctx;

namespace {

int g_ipv6_enabled = 0;
// The next id to hand out. Calls, subscriptions, notifications and dialogs all draw on this one
// counter through next_id.
int g_ids_counter = 1;
// When the next keep-alive round is due, in wall-clock time. Zero means not scheduled yet: the
// first tick then sets it one full period ahead instead of sending at once.
struct timeval g_keepalive_due = {0, 0};

const char kDefaultIpv6Probe[] = "2001:4860:4860::8888";

// Clears and fills a fixed 256 bytes, so field must be at least that large. Copying at most 255
// characters leaves the last zero in place; longer text is cut, and a null or empty value just
// clears the field. log_fmt must hold exactly one %s.
void copy_option_text(char *field, const void *value, const char *log_fmt) {
  memset(field, 0, 256);
  const char *text = static_cast<const char *>(value);
  if (text != nullptr && text[0] != '\0') {
    strncpy(field, text, 255);
  }
  SIPUA_TRACE(SIPUA_TRACE_INFO2, log_fmt, field);
}

// The entry is both input and output. With ip filled, the host is added or updated; with ip empty,
// the cached address is written back into entry->ip, or the host is resolved, written back and
// then cached.
int dns_cache_option(sipua_dns_cache_entry *entry) {
  if (entry == nullptr || entry->host[0] == '\0') return SIPUA_BADPARAMETER;
  for (auto &e : sipua_ctx.dns_entries) {
    // An empty host marks a free slot, here and in the loop further down. Host names are compared
    // without regard to case.
    if (e.host[0] == '\0' || strcasecmp(e.host, entry->host) != 0) continue;
    if (entry->ip[0] != '\0') {
      snprintf(e.ip, sizeof e.ip, "%s", entry->ip);
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua option set: dns cache updated:%s -> %s\n", e.host, e.ip);
    } else {
      snprintf(entry->ip, sizeof entry->ip, "%s", e.ip);
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua option set: dns cache returned:%s ->%s\n", e.host, e.ip);
    }
    return SIPUA_OK;
  }
  if (entry->ip[0] == '\0') {
    // Only the first address of the result is used. The port merely completes the lookup call; it
    // is not stored in the cache.
    struct addrinfo *ai = nullptr;
    if (sipua_get_addrinfo(&ai, entry->host, 5060, IPPROTO_UDP) != 0) return SIPUA_BADPARAMETER;
    AddrinfoPtr owner(ai);
    char text[256] = {0};
    if (ai->ai_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(ai->ai_addr)->sin_addr, text, sizeof text);
    } else if (ai->ai_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6 *>(ai->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      return SIPUA_BADPARAMETER;
    }
    if (strcasecmp(text, entry->host) == 0) return SIPUA_OK;  // a numeric address: nothing to cache
    snprintf(entry->ip, sizeof entry->ip, "%s", text);
  }
  // Takes the first free slot. When the table is full the call reports an error, though a freshly
  // resolved address has by then already been written to entry->ip.
  for (auto &e : sipua_ctx.dns_entries) {
    if (e.host[0] != '\0') continue;
    snprintf(e.host, sizeof e.host, "%s", entry->host);
    snprintf(e.ip, sizeof e.ip, "%s", entry->ip);
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua option set: dns cache added:%s -> %s\n", e.host, e.ip);
    return SIPUA_OK;
  }
  return SIPUA_UNDEFINED_ERROR;
}

int dns_cache_delete_option(const char *host) {
  if (host == nullptr || host[0] == '\0') return SIPUA_BADPARAMETER;
  for (auto &e : sipua_ctx.dns_entries) {
    if (e.host[0] != '\0' && strcasecmp(e.host, host) == 0) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua option set: dns cache deleted :%s\n", host);
      // Zeroing the slot also empties its host, which is what makes it free for the next entry.
      memset(&e, 0, sizeof e);
      return SIPUA_OK;
    }
  }
  return SIPUA_UNDEFINED_ERROR;
}

// The proxy is the key and nat_ip selects the action: filled, it adds or updates the entry; empty,
// it deletes it. An empty nat_ip for an unknown proxy is a bad parameter, and a full table gives
// SIPUA_UNDEFINED_ERROR.
int account_option(const sipua_account_info *info) {
  if (info == nullptr || info->proxy[0] == '\0') return SIPUA_BADPARAMETER;
  for (auto &e : sipua_ctx.account_entries) {
    if (e.proxy[0] == '\0' || strcasecmp(e.proxy, info->proxy) != 0) continue;
    if (info->nat_ip[0] != '\0') {
      snprintf(e.nat_ip, sizeof e.nat_ip, "%s", info->nat_ip);
      e.nat_port = info->nat_port;
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua option set: account info updated:%s -> %s:%i\n", e.proxy, e.nat_ip,
                  e.nat_port);
    } else {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua option set: account info deleted :%s\n", e.proxy);
      memset(&e, 0, sizeof e);
    }
    return SIPUA_OK;
  }
  if (info->nat_ip[0] == '\0') return SIPUA_BADPARAMETER;
  for (auto &e : sipua_ctx.account_entries) {
    if (e.proxy[0] != '\0') continue;
    snprintf(e.proxy, sizeof e.proxy, "%s", info->proxy);
    snprintf(e.nat_ip, sizeof e.nat_ip, "%s", info->nat_ip);
    e.nat_port = info->nat_port;
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua option set: account info added:%s -> %s:%i\n", e.proxy, e.nat_ip,
                e.nat_port);
    return SIPUA_OK;
  }
  return SIPUA_UNDEFINED_ERROR;
}

// Unlinks and frees every record of a context list.
template <typename T>
void free_all(T *&head, void (*free_fn)(T *)) {
  // The record leaves the list before it is freed, so head does not point at freed memory. The
  // loop ends because each unlink moves head on.
  while (head != nullptr) {
    T *rec = head;
    sipua_list_unlink(head, rec);
    free_fn(rec);
  }
}

// True on the worker's thread. A wake-up asked there sets g_worker_woke_itself: the worker's next
// wait does not wait (worker thread only).
thread_local bool t_on_worker = false;
bool g_worker_woke_itself = false;

// Marks the thread before its first cycle, so sipua_worker_wakeup can tell the worker from other
// threads. stop is tested only between cycles, which is why sipua_context_quit also has to end the
// current wait. After a fatal network result the thread ends, but its handle stays in
// sipua_ctx.worker to be joined.
void *worker_run(void *) {
  t_on_worker = true;
  while (sipua_ctx.stop == 0) {
    if (sipua_worker_step() == SIPUA_NETWORK_FATAL) break;
  }
  return nullptr;
}

// What hangs on the transaction goes first, since it can't be reached once osip_transaction_free
// has run. The record pointer is cleared after its release, and the index entry is removed so that
// no lookup returns a freed transaction.
void free_transaction_fully(osip_transaction_t *tr) {
  if (sipua_transaction_terminated(tr)) SIPUA_TRACE(SIPUA_TRACE_INFO1, "Release a terminated transaction\n");
  sipua_link_free(tr);
  sipua_naptr_free(sipua_transaction_naptr(tr));
  sipua_transaction_set_naptr(tr, nullptr);
  sipua_txindex_remove(tr);
  osip_transaction_free(tr);
}

}  // namespace

int sipua_ids_counter() { return g_ids_counter; }
void sipua_ids_counter_set(int value) { g_ids_counter = value; }
void sipua_ipv6_enable(int flag) { g_ipv6_enabled = flag; }
int sipua_ipv6_enabled() { return g_ipv6_enabled; }

namespace {
// Seconds added to the system time by sipua_now. Repeated advances add up. The keep-alive schedule
// reads gettimeofday directly and so does not follow this offset.
int g_clock_offset = 0;
}  // namespace

void sipua_clock_advance_for_testing(int seconds) { g_clock_offset += seconds; }

time_t sipua_now() { return osip_getsystemtime(nullptr) + g_clock_offset; }

// Copies the whole text or nothing: text that does not fit leaves dst empty and returns false.
// With size 8, seven characters fit and eight are refused, as the final zero needs a place. A null
// src counts as empty text and succeeds.
bool sipua_copy_text(char *dst, size_t size, const char *src) {
  if (size == 0) return false;
  dst[0] = '\0';
  if (src == nullptr) return true;
  size_t n = strlen(src);
  if (n >= size) return false;
  memcpy(dst, src, n + 1);
  return true;
}

int sipua_context_init() {
  // Also wipes the stop value of -1 left by sipua_context_quit, so the agent can be started again
  // after a shutdown.
  memset(&sipua_ctx, 0, sizeof sipua_ctx);
  // Comes ahead of the first osip allocation here; its counterpart sipua_blocks_release is the
  // last call of sipua_context_quit, after everything has been freed.
  sipua_blocks_install();
  sipua_trace_bridge_install();
  sipua_ctx.dscp = 26;
  snprintf(sipua_ctx.ipv6_for_gateway, sizeof sipua_ctx.ipv6_for_gateway, "%s", kDefaultIpv6Probe);
  snprintf(sipua_ctx.event_package, sizeof sipua_ctx.event_package, "%s", "dialog");
  sipua_ctx.user_agent = osip_strdup("sipua/1.0");
  if (sipua_ctx.user_agent == nullptr) return SIPUA_NOMEM;
  osip_list_init(&sipua_ctx.unrelated);
  sipua_ctx.stop = 0;

  sipua_ctx.condition = static_cast<pthread_cond_t *>(osip_malloc(sizeof(pthread_cond_t)));
  if (sipua_ctx.condition == nullptr || pthread_cond_init(sipua_ctx.condition, nullptr) != 0) {
    osip_free(sipua_ctx.condition);
    sipua_ctx.condition = nullptr;
    osip_free(sipua_ctx.user_agent);
    sipua_ctx.user_agent = nullptr;
    return SIPUA_NOMEM;
  }
  sipua_ctx.lock = static_cast<pthread_mutex_t *>(osip_malloc(sizeof(pthread_mutex_t)));
  if (sipua_ctx.lock == nullptr || pthread_mutex_init(sipua_ctx.lock, nullptr) != 0) {
    osip_free(sipua_ctx.lock);
    sipua_ctx.lock = nullptr;
    osip_free(sipua_ctx.user_agent);
    sipua_ctx.user_agent = nullptr;
    pthread_cond_destroy(sipua_ctx.condition);
    osip_free(sipua_ctx.condition);
    sipua_ctx.condition = nullptr;
    return SIPUA_NOMEM;
  }
  int i = osip_init(&sipua_ctx.engine);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Cannot initialize osip!\n");
    return i;
  }
  osip_set_application_context(sipua_ctx.engine, &sipua_ctx);
  sipua_callbacks_install(sipua_ctx.engine);

  sipua_ctx.worker_pipe = sipua_pipe_new();
  if (sipua_ctx.worker_pipe == nullptr) return SIPUA_UNDEFINED_ERROR;
  sipua_ctx.event_pipe = sipua_pipe_new();
  if (sipua_ctx.event_pipe == nullptr) return SIPUA_UNDEFINED_ERROR;

  sipua_ctx.events = static_cast<osip_fifo_t *>(osip_malloc(sizeof(osip_fifo_t)));
  if (sipua_ctx.events == nullptr) return SIPUA_NOMEM;
  osip_fifo_init(sipua_ctx.events);

  sipua_ctx.use_rport = 1;
  sipua_ctx.dns_capabilities = 2;
  // In milliseconds: sipua_keepalive_tick splits it into 17 seconds and no remainder.
  sipua_ctx.keepalive_period = 17000;
  g_keepalive_due = {0, 0};
  sipua_udp.init();
  sipua_tcp.init();
  sipua_tls.init();
  return SIPUA_OK;
}

// Only one transport can be active per context. UDP combined with secure is refused; TCP picks the
// plain or the TLS transport by that flag. The address, port and family are stored in the
// transport object beforehand because open() takes no arguments.
int sipua_transport_listen(int protocol, const char *addr, int port, int family, int secure) {
  if (sipua_ctx.transport != nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: already listening somewhere\n");
    return SIPUA_WRONG_STATE;
  }
  sipua_transport *t = nullptr;
  if (protocol == IPPROTO_UDP && secure == 0) t = &sipua_udp;
  else if (protocol == IPPROTO_TCP && secure == 0) t = &sipua_tcp;
  else if (protocol == IPPROTO_TCP && secure != 0) t = &sipua_tls;
  else return SIPUA_BADPARAMETER;

  // An interface text that does not fit is refused rather than cut to another address.
  if (addr != nullptr && strlen(addr) >= sizeof t->interface) return SIPUA_BADPARAMETER;
  t->family = family;
  t->port = port;
  if (addr != nullptr) snprintf(t->interface, sizeof t->interface, "%s", addr);
  else if (family == AF_INET6) snprintf(t->interface, sizeof t->interface, "%s", "::0");

  int i = t->open();
  if (i != 0) return i;
  // Set only after open() has succeeded, so a failed attempt does not block a later one with the
  // already-listening error.
  sipua_ctx.transport = t;
  snprintf(sipua_ctx.transport_name, sizeof sipua_ctx.transport_name, "%s", t->name);

  // The worker is started after the transport is in place, since its first cycle already reads the
  // network.
  if (sipua_ctx.worker == nullptr) {
    // The default stack size: DNS lookups and TLS run on this thread.
    auto *th = static_cast<pthread_t *>(osip_malloc(sizeof(pthread_t)));
    if (th == nullptr || pthread_create(th, nullptr, worker_run, nullptr) != 0) {
      osip_free(th);
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Cannot start thread!\n");
      return SIPUA_UNDEFINED_ERROR;
    }
    sipua_ctx.worker = th;
  }
  return SIPUA_OK;
}

// What value points to depends on the option: an int, a text, a struct or raw bytes. For the int
// options a null pointer means 0. An unknown number is a bad parameter and changes nothing.
int sipua_option_set(int option, const void *value) {
  auto int_value = [&]() { return value != nullptr ? *static_cast<const int *>(value) : 0; };
  switch (option) {
    case 1: sipua_ctx.keepalive_period = int_value(); return SIPUA_OK;
    case 2: sipua_ctx.learn_port = int_value(); return SIPUA_OK;
    case 3:
      sipua_ctx.http_port = int_value();
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua option set: http_port:%i!\n", sipua_ctx.http_port);
      return SIPUA_OK;
    case 4: copy_option_text(sipua_ctx.http_proxy, value, "sipua option set: http_proxy:%s!\n"); return SIPUA_OK;
    case 5:
      copy_option_text(sipua_ctx.http_outbound_proxy, value, "sipua option set: http_outbound_proxy:%s!\n");
      return SIPUA_OK;
    case 6: sipua_ctx.dont_send_101 = int_value(); return SIPUA_OK;
    case 7: sipua_ctx.use_rport = int_value(); return SIPUA_OK;
    case 8:
      copy_option_text(sipua_ctx.ipv4_for_gateway, value, "sipua option set: ipv4_for_gateway:%s!\n");
      return SIPUA_OK;
    case 9:
      // The const is cast away because this option can answer through its argument: with an empty
      // ip the address found is written into the caller's entry, which must therefore be writable.
      return dns_cache_option(static_cast<sipua_dns_cache_entry *>(const_cast<void *>(value)));
    case 10: return dns_cache_delete_option(static_cast<const char *>(value));
    case 11:
      copy_option_text(sipua_ctx.event_package, value, "sipua option set: event_package:%s!\n");
      return SIPUA_OK;
    case 12:
      copy_option_text(sipua_ctx.ipv6_for_gateway, value, "sipua option set: ipv6_for_gateway:%s!\n");
      return SIPUA_OK;
    case 13: return account_option(static_cast<const sipua_account_info *>(value));
    case 14: sipua_ctx.dns_capabilities = int_value(); return SIPUA_OK;
    case 15: sipua_ctx.dscp = int_value(); return SIPUA_OK;
    case 16:
      // The operator value OP of AKA: 16 bytes, or none to unset it (AKA is then refused).
      if (value == nullptr) {
        memset(sipua_ctx.aka_op, 0, sizeof sipua_ctx.aka_op);
        sipua_ctx.aka_op_set = 0;
      } else {
        memcpy(sipua_ctx.aka_op, value, sizeof sipua_ctx.aka_op);
        sipua_ctx.aka_op_set = 1;
      }
      return SIPUA_OK;
    case 2000: sipua_ctx.register_with_date = int_value(); return SIPUA_OK;
    default: return SIPUA_BADPARAMETER;
  }
}

// Usable only between sipua_context_init and sipua_context_quit. The mutex has default attributes
// and is not recursive, so a thread that already holds it must not lock it again.
int sipua_context_lock() { return pthread_mutex_lock(sipua_ctx.lock); }
int sipua_context_unlock() { return pthread_mutex_unlock(sipua_ctx.lock); }
int sipua_context_trylock() { return pthread_mutex_trylock(sipua_ctx.lock); }


// Returns 1 on success by either route: the flag on the worker's own thread, or one byte written
// from another. The write end is non-blocking, so a full pipe makes the write fail instead of
// stalling the caller; the bytes already waiting still wake the worker.
int sipua_worker_wakeup() {
  if (sipua_ctx.worker_pipe == nullptr) return SIPUA_BADPARAMETER;
  // The worker asking for its own next cycle needs no byte through its pipe (a write, then a
  // wait that returns at once and a read): the flag makes that wait return at once.
  if (t_on_worker) {
    g_worker_woke_itself = true;
    return 1;
  }
  return sipua_pipe_write(sipua_ctx.worker_pipe, "w", 1);
}

int sipua_event_wakeup() {
  if (sipua_ctx.event_pipe == nullptr) return SIPUA_BADPARAMETER;
  return sipua_pipe_write(sipua_ctx.event_pipe, "w", 1);
}

// The read end of the event pipe, which an application can poll: each sipua_event_wakeup puts a
// byte there. Gives -1 while there is no event pipe.
int sipua_event_fd() { return sipua_ctx.event_pipe != nullptr ? sipua_pipe_read_fd(sipua_ctx.event_pipe) : -1; }

// Keeps its own copy. The old string is freed before the new one is copied, so text must not point
// into the present user agent string.
void sipua_user_agent_set(const char *text) {
  osip_free(sipua_ctx.user_agent);
  sipua_ctx.user_agent = osip_strdup(text);
}

int sipua_local_ip_guess(int family, char *buf, int size) { return sipua_local_ip_find(family, buf, size); }

// Keeps an IPv6 socket from also taking IPv4 traffic. It has to be set before the socket is bound.
int sipua_socket_set_ipv6_only(int sock) {
  int on = 1;
  return setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
}

// Creates the transaction, enters it in the index and attaches a DNS record if the lookup yields
// one. A failed lookup is not an error; the transaction then simply has no record. Free such a
// transaction with sipua_transaction_release, so that its index entry and record go with it.
int sipua_transaction_init(osip_transaction_t **out, osip_fsm_type_t kind, osip_t *engine, osip_message_t *sip) {
  int i = osip_transaction_init(out, kind, engine, sip);
  if (i != 0) return i;
  sipua_txindex_add(*out);
  sipua_naptr_record *rec = nullptr;
  if (sipua_dns_lookup_for_message(sip, &rec) == 0 && rec != nullptr) sipua_transaction_set_naptr(*out, rec);
  return SIPUA_OK;
}

int sipua_transaction_find(int tid, osip_transaction_t **out) {
  // By the index, not a walk: the list holds every parked transaction (thousands on a busy agent).
  *out = sipua_txindex_parked(tid);
  return *out != nullptr ? SIPUA_OK : SIPUA_NOTFOUND;
}

namespace {

// Wraps before use: after handing out 32766 the counter stands at 32767, and the next call resets
// it and returns 1. From its starting value, ids therefore run from 1 to 32766.
int next_id() {
  if (g_ids_counter == 32767) g_ids_counter = 1;
  return g_ids_counter++;
}

// A record that already has an id of 1 or more keeps it, so the pass can be repeated freely. Its
// dialogs are numbered from the same counter.
template <class Record>
void ids_of_record(Record *r) {
  if (r == nullptr) return;
  if (r->id < 1) r->id = next_id();
  for (sipua_dialog *d = r->dialogs; d != nullptr; d = d->next) sipua_ids_update(d);
}

}  // namespace

void sipua_ids_update(sipua_dialog *dialog) {
  if (dialog == nullptr) return;
  // Without an osip dialog the id is forced to -1. Since -1 is below 1, the entry gets a new id on
  // the first pass after an osip dialog is attached.
  if (dialog->dialog == nullptr) dialog->id = -1;
  else if (dialog->id < 1) dialog->id = next_id();
}

void sipua_ids_update(sipua_call *call) { ids_of_record(call); }
void sipua_ids_update(sipua_subscription *sub) { ids_of_record(sub); }
void sipua_ids_update(sipua_notification *notif) { ids_of_record(notif); }

// Walks the three lists without taking the lock, so the caller must make sure they do not change
// meanwhile.
void sipua_ids_update() {
  for (sipua_call *c = sipua_ctx.calls; c != nullptr; c = c->next) sipua_ids_update(c);
  for (sipua_subscription *s = sipua_ctx.subscriptions; s != nullptr; s = s->next) sipua_ids_update(s);
  for (sipua_notification *n = sipua_ctx.insubscriptions; n != nullptr; n = n->next) sipua_ids_update(n);
}

// Empties the list from the front. Each transaction is taken out before it is freed, so the list
// holds no pointer to freed memory.
void sipua_transaction_list_kill(osip_list_t *list) {
  if (!osip_list_eol(list, 0)) {
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "module sfp: _osip_kill_transaction transaction should be released by modules!\n");
  }
  while (!osip_list_eol(list, 0)) {
    auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, 0));
    osip_list_remove(list, 0);
    free_transaction_fully(tr);
  }
}

namespace {

constexpr int kBatch = 32;
constexpr long long kReleaseMs = 50;
long long g_last_release_ms = 0;
// True when the last cycle skipped the release passes. It caps the next wait, so finished records
// are not left until the next packet or timer.
bool g_release_pending = false;

// Not affected by changes to the wall clock. For example, 2 s and 345678901 ns give 2345.
long long monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Asks without blocking. No UDP socket means false, which ends the batch loop at once. The POLLIN
// test matters because poll also returns a positive count for error conditions.
bool udp_readable_now() {
  int fd = sipua_udp_socket();
  if (fd <= 0) return false;
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace

// One worker cycle. It returns SIPUA_NETWORK_FATAL only when a network read does, and worker_run
// then ends the thread.
int sipua_worker_step() {
  struct timeval lower = {0, 0};
  osip_timers_gettimeout(sipua_ctx.engine, &lower);
  sipua_txindex_retired_timeout(&lower);
  // Near timers get a margin of 10 to 20 ms, so the wait ends just after a timer is due rather
  // than just before it. A wait of 0.500 s becomes 0.510 s; 0.995 s becomes 1.010 s, because the
  // microseconds are set, not carried over.
  if (lower.tv_sec <= 10) {
    if (lower.tv_usec < 990000) {
      lower.tv_usec += 10000;
    } else {
      lower.tv_usec = 10000;
      lower.tv_sec += 1;
    }
    SIPUA_TRACE(SIPUA_TRACE_INFO4, "sipua: timer sec:%i usec:%i!\n", static_cast<int>(lower.tv_sec),
                static_cast<int>(lower.tv_usec));
  } else {
    sipua_context_lock();
    // With no timer near, the wait is 10 s, or 1 s once a registration has used more than nine
    // tenths of its period. For a period of 3600 s that is more than 3240 s after its last
    // transaction began.
    lower.tv_sec = 10;
    lower.tv_usec = 0;
    time_t now = sipua_now();
    for (sipua_registration *r = sipua_ctx.registrations; r != nullptr; r = r->next) {
      if (r->id >= 1 && r->last_transaction != nullptr && r->period != 0 &&
          now - r->last_transaction->birth_time > r->period - r->period / 10) {
        lower.tv_sec = 1;
      }
    }
    sipua_context_unlock();
    SIPUA_TRACE(SIPUA_TRACE_INFO4, lower.tv_sec == 1 ? "sipua: Reseting timer to 1s before waking up!\n"
                                                     : "sipua: Reseting timer to 10s before waking up!\n");
  }
  // A release pass put off by the last cycle runs within kReleaseMs even when nothing arrives.
  if (g_release_pending && (lower.tv_sec > 0 || lower.tv_usec > kReleaseMs * 1000)) {
    lower.tv_sec = 0;
    lower.tv_usec = kReleaseMs * 1000;
  }
  // Cleared before the wait, so a wake-up asked for later in this cycle still counts for the next
  // one. A plain bool is enough because only the worker touches it.
  if (g_worker_woke_itself) {
    g_worker_woke_itself = false;
    lower.tv_sec = 0;
    lower.tv_usec = 0;
  }
  if (sipua_network_read(1, static_cast<int>(lower.tv_sec), static_cast<int>(lower.tv_usec)) == SIPUA_NETWORK_FATAL) {
    return SIPUA_NETWORK_FATAL;
  }
  // A bounded batch: the datagrams already waiting on the UDP socket are read in the same cycle
  // (up to kBatch), so the passes below, which walk every transaction, run once for all of them.
  for (int n = 1; n < kBatch && udp_readable_now(); ++n) {
    // The zero timeout keeps this from blocking. Counting the read above, a cycle makes at most 32
    // reads, so a steady stream of datagrams can't hold off the timers and state machines below.
    if (sipua_network_read(1, 0, 0) == SIPUA_NETWORK_FATAL) return SIPUA_NETWORK_FATAL;
  }
  sipua_context_lock();
  // Timers come first: they queue timeout events on the transactions, and the execute calls below
  // then process them in the same cycle.
  osip_timers_ict_execute(sipua_ctx.engine);
  osip_timers_nict_execute(sipua_ctx.engine);
  osip_timers_ist_execute(sipua_ctx.engine);
  osip_timers_nist_execute(sipua_ctx.engine);
  // Non-INVITE servers before INVITE servers: the 200 to a CANCEL leaves before the 487 to its INVITE.
  osip_ict_execute(sipua_ctx.engine);
  osip_nict_execute(sipua_ctx.engine);
  osip_nist_execute(sipua_ctx.engine);
  osip_ist_execute(sipua_ctx.engine);
  sipua_txindex_retire_pending();
  sipua_txindex_expire_retired();
  // The release passes walk every record: under load they run every kReleaseMs, not per datagram.
  long long now_ms = monotonic_ms();
  g_release_pending = true;
  // With the last pass at 1000 ms, a cycle at 1030 leaves the work pending and one at 1050 does
  // it. The second test runs the pass should the clock ever read lower than the stored time.
  if (now_ms - g_last_release_ms >= kReleaseMs || now_ms < g_last_release_ms) {
    g_last_release_ms = now_ms;
    g_release_pending = false;
    sipua_release_terminated_calls();
    sipua_release_terminated_registrations();
    sipua_release_terminated_publications();
    sipua_release_terminated_subscriptions();
    sipua_release_terminated_insubscriptions();
  }
  sipua_context_unlock();
  // Called after the unlock because it takes the same non-recursive lock itself.
  sipua_keepalive_tick();
  return SIPUA_OK;
}

void sipua_keepalive_tick() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Adds the period to the present time and carries full seconds. With a period of 1500 ms and
  // 700000 us on the clock, the sum of 1200000 us becomes one more second and 200000 us.
  auto due_from_now = [&]() {
    g_keepalive_due = now;
    g_keepalive_due.tv_sec += sipua_ctx.keepalive_period / 1000;
    g_keepalive_due.tv_usec += (sipua_ctx.keepalive_period % 1000) * 1000;
    if (g_keepalive_due.tv_usec >= 1000000) {
      g_keepalive_due.tv_sec += 1;
      g_keepalive_due.tv_usec -= 1000000;
    }
  };
  if (g_keepalive_due.tv_sec == 0 && g_keepalive_due.tv_usec == 0) due_from_now();
  if (timercmp(&now, &g_keepalive_due, <)) return;
  SIPUA_TRACE(SIPUA_TRACE_INFO4, "keep alive: %i\n", static_cast<int>(now.tv_sec - g_keepalive_due.tv_sec));
  // Counted from now and not from the missed due time, so a late tick sends one round instead of
  // several in a row to catch up.
  due_from_now();
  // The registrations the keep-alives go to are changed by the API thread: read them locked.
  sipua_context_lock();
  sipua_udp.keep_alive();
  sipua_tcp.keep_alive();
  sipua_tls.keep_alive();
  sipua_context_unlock();
}

// Must not run on the worker's thread, since it joins that thread. A second call after a finished
// shutdown only logs and returns.
void sipua_context_quit() {
  if (sipua_ctx.stop == -1) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: already stopped!\n");
    return;
  }
  // Set before the wake-ups, so the worker finds it when its wait ends. The pipes, lists and lock
  // are released only after the join, as the worker uses them until then.
  sipua_ctx.stop = 1;
  if (sipua_ctx.worker_pipe != nullptr) sipua_worker_wakeup();
  if (sipua_ctx.event_pipe != nullptr) sipua_event_wakeup();
  if (sipua_ctx.worker != nullptr) {
    if (pthread_join(*sipua_ctx.worker, nullptr) != 0) SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: can't terminate thread!\n");
    osip_free(sipua_ctx.worker);
    sipua_ctx.worker = nullptr;
  }
  sipua_pipe_close(sipua_ctx.worker_pipe);
  sipua_pipe_close(sipua_ctx.event_pipe);
  sipua_ctx.worker_pipe = nullptr;
  sipua_ctx.event_pipe = nullptr;
  osip_free(sipua_ctx.user_agent);
  sipua_ctx.user_agent = nullptr;

  free_all(sipua_ctx.calls, sipua_call_free);
  free_all(sipua_ctx.subscriptions, sipua_subscription_free);
  free_all(sipua_ctx.insubscriptions, sipua_notification_free);
  if (sipua_ctx.lock != nullptr) {
    pthread_mutex_destroy(sipua_ctx.lock);
    osip_free(sipua_ctx.lock);
    sipua_ctx.lock = nullptr;
  }
  if (sipua_ctx.condition != nullptr) {
    pthread_cond_destroy(sipua_ctx.condition);
    osip_free(sipua_ctx.condition);
    sipua_ctx.condition = nullptr;
  }
  free_all(sipua_ctx.registrations, sipua_registration_free);
  free_all(sipua_ctx.publications, sipua_publication_free);
  while (!osip_list_eol(&sipua_ctx.unrelated, 0)) {
    auto *tr = static_cast<osip_transaction_t *>(osip_list_get(&sipua_ctx.unrelated, 0));
    osip_list_remove(&sipua_ctx.unrelated, 0);
    free_transaction_fully(tr);
  }
  sipua_txindex_forget_answers();
  if (sipua_ctx.engine != nullptr) {
    // Leftover transactions are freed while the engine still exists, because osip_transaction_free
    // works through the engine they were created with.
    sipua_transaction_list_kill(&sipua_ctx.engine->osip_ict_transactions);
    sipua_transaction_list_kill(&sipua_ctx.engine->osip_ist_transactions);
    sipua_transaction_list_kill(&sipua_ctx.engine->osip_nict_transactions);
    sipua_transaction_list_kill(&sipua_ctx.engine->osip_nist_transactions);
    osip_release(sipua_ctx.engine);
    sipua_ctx.engine = nullptr;
  }
  if (sipua_ctx.events != nullptr) {
    // Events nobody fetched are freed one by one, as freeing the queue does not free what it
    // holds.
    void *e;
    while ((e = osip_fifo_tryget(sipua_ctx.events)) != nullptr) sipua_event_free(static_cast<sipua_event *>(e));
    osip_fifo_free(sipua_ctx.events);
    sipua_ctx.events = nullptr;
  }
  for (auto &c : sipua_ctx.challenges) {
    if (c.call_id[0] != '\0' && c.challenge != nullptr) osip_www_authenticate_free(c.challenge);
  }
  sipua_auth_info_clear();
  sipua_udp.release();
  sipua_tcp.release();
  sipua_tls.release();
  memset(&sipua_ctx, 0, sizeof sipua_ctx);
  // Has to follow the memset, which would otherwise clear the mark that tells a later call the
  // context is already stopped.
  sipua_ctx.stop = -1;
  sipua_blocks_release();
}

// Only the write end is made non-blocking, so that a wake-up can't stall its caller; the read end
// still blocks. If that setting fails it is logged and the pipe is used all the same.
sipua_pipe *sipua_pipe_new() {
  auto *p = static_cast<sipua_pipe *>(osip_malloc(sizeof(sipua_pipe)));
  if (p == nullptr) return nullptr;
  if (pipe(p->pipes) != 0) {
    osip_free(p);
    return nullptr;
  }
  if (fcntl(p->pipes[1], F_SETFL, O_NONBLOCK) < 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "cannot set O_NONBLOCK to the pipe[1]!\n");
  }
  return p;
}

// Frees p as well, so the caller must drop its pointer, as sipua_context_quit does.
int sipua_pipe_close(sipua_pipe *p) {
  if (p == nullptr) return SIPUA_BADPARAMETER;
  close(p->pipes[0]);
  close(p->pipes[1]);
  osip_free(p);
  return SIPUA_OK;
}

int sipua_pipe_write(sipua_pipe *p, const void *buf, int len) {
  if (p == nullptr) return SIPUA_BADPARAMETER;
  return static_cast<int>(write(p->pipes[1], buf, static_cast<size_t>(len)));
}

// Blocks while the pipe is empty, so call it once the read end is known to be readable.
int sipua_pipe_read(sipua_pipe *p, void *buf, int size) {
  if (p == nullptr) return SIPUA_BADPARAMETER;
  return static_cast<int>(read(p->pipes[0], buf, static_cast<size_t>(size)));
}

int sipua_pipe_read_fd(sipua_pipe *p) {
  if (p == nullptr) return SIPUA_BADPARAMETER;
  return p->pipes[0];
}

// ---- Transaction helpers shared by the other files ----

sipua_naptr_record *sipua_transaction_naptr(osip_transaction_t *tr) {
  return tr != nullptr ? static_cast<sipua_naptr_record *>(osip_transaction_get_reserved2(tr)) : nullptr;
}

// Does not free a record set earlier: release the old one first, or its pointer is lost.
void sipua_transaction_set_naptr(osip_transaction_t *tr, sipua_naptr_record *rec) {
  osip_transaction_set_reserved2(tr, rec);
}

sipua_link *sipua_transaction_link(osip_transaction_t *tr) {
  return tr != nullptr ? static_cast<sipua_link *>(osip_transaction_get_your_instance(tr)) : nullptr;
}

// The list and the index must be kept in step: sipua_transaction_find looks only in the index,
// while sipua_context_quit frees what is in the list.
void sipua_park_transaction(osip_transaction_t *tr) {
  if (tr == nullptr) return;
  osip_list_add(&sipua_ctx.unrelated, tr, 0);
  sipua_txindex_park(tr);
}

// Matches by pointer and only unlinks: the transaction itself stays alive and remains the caller's
// to release.
bool sipua_transaction_list_remove(osip_list_t *list, osip_transaction_t *tr) {
  if (list == nullptr) return false;
  osip_list_iterator_t it;
  for (void *e = osip_list_get_first(list, &it); osip_list_iterator_has_elem(it); e = osip_list_get_next(&it)) {
    if (e == tr) {
      osip_list_iterator_remove(&it);
      return true;
    }
  }
  return false;
}

// Leaves the parked list alone, so a parked transaction must first be taken out with
// sipua_transaction_list_remove, or the list would keep a pointer to freed memory.
void sipua_transaction_release(osip_transaction_t *tr) {
  sipua_link_free(tr);
  sipua_naptr_free(sipua_transaction_naptr(tr));
  sipua_transaction_set_naptr(tr, nullptr);
  sipua_txindex_remove(tr);
  osip_transaction_free(tr);
}

// Takes over sip: it is freed here if no event can be made, and otherwise travels with the event.
// Queuing does not send; the event waits for the worker's next cycle or for sipua_transaction_run.
void sipua_transaction_queue(osip_transaction_t *tr, osip_message_t *sip) {
  if (MSG_IS_RESPONSE(sip) && sip->status_code >= 200 && (tr->ctx_type == IST || tr->ctx_type == NIST)) {
    sipua_link *link = sipua_transaction_link(tr);
    // Noted at queuing time, so sipua_server_transaction_answered sees the answer before the state
    // machine has run. The first final status stays: a 487 queued after a 200 leaves 200 here.
    if (link != nullptr && link->final_status == 0) link->final_status = sip->status_code;
  }
  osip_event_t *evt = osip_new_outgoing_sipmessage(sip);
  if (evt == nullptr) {
    osip_message_free(sip);
    return;
  }
  evt->transactionid = tr->transactionid;
  osip_transaction_add_event(tr, evt);
}

// Processes the queued events now instead of at the worker's next cycle, including any added while
// it runs. The worker drains the same queues under the UA lock, so callers on other threads need
// to hold it.
void sipua_transaction_run(osip_transaction_t *tr) {
  if (tr == nullptr) return;
  while (auto *evt = static_cast<osip_event_t *>(osip_fifo_tryget(tr->transactionff))) osip_transaction_execute(tr, evt);
}

// Final answers only: a provisional response does not count. The status noted on the link covers
// an answer still in the queue; the state covers a transaction without a link or noted status.
// Client transactions give false.
bool sipua_server_transaction_answered(osip_transaction_t *tr) {
  if (tr == nullptr) return false;
  sipua_link *link = sipua_transaction_link(tr);
  if (link != nullptr && link->final_status != 0) return true;
  if (tr->ctx_type == IST) return tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED;
  if (tr->ctx_type == NIST) return tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED;
  return false;
}

bool sipua_transaction_terminated(osip_transaction_t *tr) {
  // The transaction type need not be checked, because osip numbers the states of its four state
  // machines in one enum without overlap.
  if (tr == nullptr) return false;
  return tr->state == ICT_TERMINATED || tr->state == IST_TERMINATED || tr->state == NICT_TERMINATED ||
         tr->state == NIST_TERMINATED;
}

// Reads the method from CSeq, which responses carry too: a 200 answering an INVITE also matches
// INVITE. A message without CSeq matches nothing.
bool sipua_message_is_method(osip_message_t *sip, const char *method) {
  return sip != nullptr && sip->cseq != nullptr && sip->cseq->method != nullptr &&
         osip_strcasecmp(sip->cseq->method, method) == 0;
}

bool sipua_transaction_is_method(osip_transaction_t *tr, const char *method) {
  return tr != nullptr && sipua_message_is_method(tr->orig_request, method);
}
