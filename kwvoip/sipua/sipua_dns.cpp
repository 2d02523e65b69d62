// Local address discovery, name resolution and the DNS procedures for SIP servers (NAPTR, SRV).
#include "kwvoip/sipua/sipua.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/sipua/sipua_internal.h"

// Finds the agent's own addresses and the servers its messages go to. A message's target host
// becomes a NAPTR record through naptr_for, which fills it by queries on the calling thread or
// hands the work to a detached thread whose answer sipua_naptr_poll later copies in; plain host
// names take a similar road through name_lookup. Each answer map and the resolver state has its
// own mutex, while the record cache g_cache has none, so calls that reach it must be serialised by
// the caller. Local addresses come from a routing probe, remembered for a second, with a walk of
// the interfaces as fallback.
void AddrinfoDeleter::operator()(struct addrinfo *a) const {
  if (a != nullptr) freeaddrinfo(a);
}

namespace {

// Created on first use by naptr_for and holds at most ten records, which it owns. Callers receive
// the same pointers, so a cached record must not be used after sipua_dns_cache_clear.
std::vector<sipua_naptr_record *> *g_cache = nullptr;
// When set, it replaces the resolver in dns_query. Its negative return is recorded as NO_DATA, so
// a NAPTR look-up ends as NOT_SUPPORTED rather than RETRY_LATER.
sipua_dns_query_fn g_query_hook = nullptr;
struct __res_state g_res;
bool g_res_ready = false;
// The resolver state is shared: one query at a time (the look-up threads and the callers that
// wait for their answer).
std::mutex g_query_mutex;
// Read after dns_query has released its mutex. Being per thread, it cannot hold the error of
// another thread's query by then.
thread_local int g_last_h_errno = 0;

// Loads the system's resolver settings once, then shortens the timeout and retry count so that a
// silent server is given up on sooner. sipua_dns_set_server also calls it first; otherwise the
// later initialisation would overwrite the server it had set.
void resolver_ready() {
  if (g_res_ready) return;
  memset(&g_res, 0, sizeof g_res);
  res_ninit(&g_res);
  g_res.retrans = 1;
  g_res.retry = 2;
  g_res_ready = true;
}

// One DNS query (class IN); the answer length or -1.
int dns_query(const char *name, int type, unsigned char *answer, int anslen) {
  std::lock_guard<std::mutex> lock(g_query_mutex);
  g_last_h_errno = 0;
  if (g_query_hook != nullptr) {
    int n = g_query_hook(name, type, answer, anslen);
    if (n < 0) g_last_h_errno = NO_DATA;
    return n;
  }
  resolver_ready();
  int n = res_nquery(&g_res, name, ns_c_in, type, answer, anslen);
  if (n < 0) g_last_h_errno = g_res.res_h_errno;
  return n;
}

// DNS integers are big-endian and may sit at odd addresses, so they are built byte by byte: 0x13
// 0xC4 gives 19 * 256 + 196 = 5060. The caller makes sure that two bytes are there.
uint16_t get16(const unsigned char *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Skips the question section; false on a malformed name.
bool skip_questions(const unsigned char *answer, const unsigned char *end, const unsigned char *&p, int count) {
  char name[257];
  for (int i = 0; i < count && p < end; ++i) {
    int n = dn_expand(answer, end, p, name, sizeof name);
    if (n < 0) return false;
    // dn_expand returns the bytes the name takes in the message, which for a compressed name is
    // fewer than its text. The 4 more are the question's type and class.
    p += n + 4;
  }
  return true;
}

// Reads a character-string (one length byte, then the text) within the answer.
bool read_cstring(const unsigned char *&p, const unsigned char *end, char *out, size_t size) {
  if (p >= end) return false;
  size_t len = *p++;
  if (p + len > end) return false;
  // The text is cut to the buffer but p moves by the full length, so the next field is read from
  // its right place. A length byte is at most 255, so the 256-byte buffers of the NAPTR look-up
  // hold any string whole.
  size_t n = len < size - 1 ? len : size - 1;
  memcpy(out, p, n);
  out[n] = '\0';
  p += len;
  return true;
}

// Walks to the next answer record of the wanted type: 1 with its data, 0 at the end or at a
// record that does not fit in the answer, -1 on an owner name that cannot be expanded.
int next_record(const unsigned char *answer, const unsigned char *end, const unsigned char *&p, int &remaining,
                int wanted, const unsigned char *&rdata, int &rdlen) {
  char name[257];
  while (remaining > 0 && p < end) {
    --remaining;
    int n = dn_expand(answer, end, p, name, sizeof name);
    if (n < 0) return -1;
    p += n;
    // After the owner name come 10 fixed bytes: type (2), class (2), TTL (4) and data length (2),
    // which is why the length is read at offset 8.
    if (p + 10 > end) return 0;
    int type = get16(p);
    rdlen = get16(p + 8);
    p += 10;
    if (p + rdlen > end) return 0;
    rdata = p;
    // Moved past the data before the type is tested, so records of other types, such as a CNAME
    // ahead of the answer, are skipped and the next call resumes at the following record however
    // much of rdata the caller decoded.
    p += rdlen;
    if (type == wanted) return 1;
  }
  return 0;
}

}  // namespace

void sipua_dns_set_query_hook(sipua_dns_query_fn fn) { g_query_hook = fn; }

// Makes one IPv4 server the sole one asked, dropping those from the system's settings. The address
// is parsed into a local first, so a text that is not IPv4 leaves the previous servers in force.
int sipua_dns_set_server(const char *ipv4, int port) {
  resolver_ready();
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ipv4, &sa.sin_addr) != 1) return SIPUA_BADPARAMETER;
  g_res.nscount = 1;
  g_res.nsaddr_list[0] = sa;
  return SIPUA_OK;
}

namespace {

// How long a look-up's answer serves: a found one 60 s, a failure 5 s.
constexpr auto kNameAnswerLife = std::chrono::seconds(60);
constexpr auto kNameFailureLife = std::chrono::seconds(5);

// NAPTR and SRV look-ups away from the UA lock: one look-up per domain runs on a thread of its
// own and leaves its answer (a whole record) here; a record waiting for it (QUERYING) takes it
// when polled. Answers serve other records for a while, as the name answers do.
struct NaptrAnswer {
  // True from the launch of the look-up thread until it stores its answer. While it is set no
  // second thread starts for the domain, and sipua_dns_cache_clear leaves the entry alone.
  bool pending = false;
  sipua_naptr_record record;
  // When the last look-up ended; a zero time means that none has ended yet.
  std::chrono::steady_clock::time_point at;
};
std::mutex g_naptr_mutex;
// Reached from look-up threads that may outlive the context: never freed.
auto *g_naptr_answers = new std::map<std::string, NaptrAnswer>();

// DNS names ignore case, so "Example.COM" and "example.com" must share one entry and one look-up.
// The domain must not be null.
std::string domain_key(const char *domain) {
  std::string key = domain;
  for (char &ch : key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return key;
}

// Tells whether no query is left to run for the record. A NAPTR look-up that found names stops at
// NAPTR_DONE, which is not final: the SRV queries still have to follow.
bool final_state(const sipua_naptr_record &rec) {
  return rec.naptr_state != SIPUA_NAPTR_QUERYING && rec.naptr_state != SIPUA_NAPTR_NAPTR_DONE &&
         rec.naptr_state != SIPUA_NAPTR_SRV_QUERYING;
}

// Body of the look-up thread. The queries fill a private record with g_naptr_mutex free, so polls
// and new requests do not wait for the name server; the lock is taken just to publish the result.
// The strings come by value because the thread is detached and outlives its starter's variables.
void naptr_look_up(std::string key, std::string domain) {
  auto rec = std::make_unique<sipua_naptr_record>();
  memset(rec.get(), 0, sizeof *rec);
  if (sipua_dnsutils_naptr_lookup(rec.get(), domain.c_str()) >= 0 && !final_state(*rec)) {
    sipua_naptr_resolve_srv(rec.get());
  }
  std::lock_guard<std::mutex> lock(g_naptr_mutex);
  NaptrAnswer &a = (*g_naptr_answers)[key];
  a.record = *rec;
  a.pending = false;
  a.at = std::chrono::steady_clock::now();
}

// Copies a finished answer of the record's domain into it (keeping its cache mark).
void take_answer(sipua_naptr_record *rec, const NaptrAnswer &a) {
  // This mark decides who frees the record. The look-up thread's record is zeroed, so copying its
  // 0 over a cached record's 1 would let sipua_naptr_free release memory that g_cache still points
  // to.
  int keep = rec->keep_in_cache;
  *rec = a.record;
  rec->keep_in_cache = keep;
}

// The record waits (QUERYING) for the look-up of its domain, started unless one runs; a fresh
// answer is taken at once.
void naptr_start(sipua_naptr_record *rec, const char *domain) {
  // Set before the checks, so that a null or overlong domain leaves the record in a definite state
  // instead of waiting for a look-up that was not started.
  rec->naptr_state = SIPUA_NAPTR_RETRY_LATER;
  if (domain == nullptr || strlen(domain) > sizeof rec->domain - 1) return;
  snprintf(rec->domain, sizeof rec->domain, "%s", domain);
  rec->naptr_state = SIPUA_NAPTR_QUERYING;
  std::string key = domain_key(domain);
  std::lock_guard<std::mutex> lock(g_naptr_mutex);
  NaptrAnswer &a = (*g_naptr_answers)[key];
  if (a.pending) return;
  // A definite "no NAPTR here" counts as found and serves for 60 s, while RETRY_LATER serves for 5
  // s. With answers 30 s old, a NOT_SUPPORTED one is taken as it is and a RETRY_LATER one starts a
  // new look-up.
  bool found = a.record.naptr_state == SIPUA_NAPTR_SRV_DONE || a.record.naptr_state == SIPUA_NAPTR_NOT_SUPPORTED;
  auto age = std::chrono::steady_clock::now() - a.at;
  // The zero time is tested apart from the age, because a steady clock that has just begun
  // counting would make an entry without an answer look fresh.
  if (a.at.time_since_epoch().count() != 0 && age < (found ? kNameAnswerLife : kNameFailureLife)) {
    take_answer(rec, a);
    return;
  }
  // Set under the lock and before the thread starts, so a second record asking for the same domain
  // finds the look-up running and simply stays QUERYING.
  a.pending = true;
  SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua_dnsutils_naptr: looking up '%s' away from the lock\n", domain);
  std::thread(naptr_look_up, key, std::string(domain)).detach();
}

sipua_naptr_record *naptr_for(const char *domain, int cache_mode, bool wait);

}  // namespace

void sipua_dns_cache_clear() {
  {
    // Entries still pending stay, because their threads will write to them; erasing one would let
    // naptr_start launch a second look-up for the same domain. The finished ones go, so the next
    // request asks the name server again.
    std::lock_guard<std::mutex> lock(g_naptr_mutex);
    for (auto it = g_naptr_answers->begin(); it != g_naptr_answers->end();) {
      it = it->second.pending ? std::next(it) : g_naptr_answers->erase(it);
    }
  }
  if (g_cache == nullptr) return;
  for (auto *rec : *g_cache) osip_free(rec);
  delete g_cache;
  g_cache = nullptr;
}

ssize_t sipua_sendto(int s, const void *buf, size_t len, int flags, const struct sockaddr *to, socklen_t tolen) {
  return sendto(s, buf, len, flags, to, tolen);
}

ssize_t sipua_recvfrom(int s, void *buf, size_t len, int flags, struct sockaddr *from, socklen_t *fromlen) {
  return recvfrom(s, buf, len, flags, from, fromlen);
}

int sipua_select(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, struct timeval *tv) {
  return select(nfds, rd, wr, ex, tv);
}

int get_output_if(char *buf, int size) {
  struct sockaddr_in remote;
  memset(&remote, 0, sizeof remote);
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = inet_addr(sipua_ctx.ipv4_for_gateway);  // empty or invalid: 255.255.255.255
  remote.sin_port = htons(11111);
  auto fail = [&](int sock) {
    if (sock >= 0) close(sock);
    snprintf(buf, static_cast<size_t>(size), "%s", "127.0.0.1");
    return SIPUA_NO_NETWORK;
  };
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return fail(sock);
  int on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    perror("DEBUG: [get_output_if] setsockopt(SOL_SOCKET, SO_BROADCAST");
    return fail(sock);
  }
  if (connect(sock, reinterpret_cast<struct sockaddr *>(&remote), sizeof remote) != 0) {
    perror("DEBUG: [get_output_if] connect");
    return fail(sock);
  }
  struct sockaddr_in local;
  socklen_t len = sizeof local;
  if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&local), &len) != 0) {
    perror("DEBUG: [get_output_if] getsockname");
    return fail(sock);
  }
  close(sock);
  // An all-zero source means that no address was chosen. The socket is closed already, so -1 keeps
  // fail from closing the descriptor a second time.
  if (local.sin_addr.s_addr == 0) return fail(-1);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  snprintf(buf, static_cast<size_t>(size), "%s", text);
  return SIPUA_OK;
}

int get_output_if_v6(char *buf, int size) {
  // Written first so that the early returns below leave the loopback address in buf, as the IPv4
  // variant does through its fail helper.
  snprintf(buf, static_cast<size_t>(size), "%s", "::1");
  struct sockaddr_in6 remote;
  memset(&remote, 0, sizeof remote);
  remote.sin6_family = AF_INET6;
  inet_pton(AF_INET6, sipua_ctx.ipv6_for_gateway, &remote.sin6_addr);
  remote.sin6_port = htons(11111);
  int sock = socket(AF_INET6, SOCK_DGRAM, 0);
  if (sock < 0) return SIPUA_NO_NETWORK;
  int on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    perror("DEBUG: [get_output_if] setsockopt(SOL_SOCKET, SO_BROADCAST");
    close(sock);
    return SIPUA_NO_NETWORK;
  }
  if (connect(sock, reinterpret_cast<struct sockaddr *>(&remote), sizeof remote) != 0) {
    perror("DEBUG: [get_output_if] connect");
    close(sock);
    return SIPUA_NO_NETWORK;
  }
  struct sockaddr_in6 local;
  socklen_t len = sizeof local;
  if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&local), &len) != 0) {
    perror("DEBUG: [get_output_if] getsockname");
    close(sock);
    return SIPUA_NO_NETWORK;
  }
  close(sock);
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &local.sin6_addr, text, sizeof text);
  snprintf(buf, static_cast<size_t>(size), "%s", text);
  return SIPUA_OK;
}

// Takes the first running, non-loopback interface that has an address of the family. When none
// fits, buf may still hold the text of a skipped address, so it counts only with SIPUA_OK.
int _sipua_default_gateway_with_getifaddrs(int family, char *buf, int size) {
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return SIPUA_NO_NETWORK;
  int result = SIPUA_UNDEFINED_ERROR;
  for (struct ifaddrs *ifp = list; ifp != nullptr; ifp = ifp->ifa_next) {
    if (ifp->ifa_addr == nullptr || ifp->ifa_addr->sa_family != family) continue;
    if ((ifp->ifa_flags & IFF_RUNNING) == 0 || (ifp->ifa_flags & IFF_LOOPBACK) != 0) continue;
    socklen_t alen = family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
    getnameinfo(ifp->ifa_addr, alen, buf, static_cast<socklen_t>(size), nullptr, 0, NI_NUMERICHOST);
    // A '%' introduces a scope id, as in "fe80::1%eth0". Such a link-local address means nothing
    // to a peer on another network, so the search goes on.
    if (strchr(buf, '%') != nullptr) continue;
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "_sipua_default_gateway_with_getifaddrs(): found %s\n", buf);
    result = SIPUA_OK;
    break;
  }
  freeifaddrs(list);
  return result;
}

namespace {

// The outgoing interface found for a family and probe address. Finding it takes a socket, a
// connect and a close, and every answer and request built asks for it: a found address serves for
// a second (a route that changes is seen within that second).
struct LocalIpMemo {
  // The gateway text the address was found with. It is compared on each use, so changing the
  // gateway setting makes the remembered address stale at once.
  std::string probe;
  std::string ip;
  std::chrono::steady_clock::time_point found;
  bool set = false;
};
constexpr auto kLocalIpFresh = std::chrono::seconds(1);
std::mutex g_local_ip_mutex;
LocalIpMemo g_local_ip[2];  // AF_INET, AF_INET6; guarded by g_local_ip_mutex

}  // namespace

int sipua_local_ip_find(int family, char *buf, int size) {
  LocalIpMemo &memo = g_local_ip[family == AF_INET6 ? 1 : 0];
  const char *probe = family == AF_INET6 ? sipua_ctx.ipv6_for_gateway : sipua_ctx.ipv4_for_gateway;
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(g_local_ip_mutex);
    // The remembered address is used only if it fits in buf with its terminator; otherwise the
    // search below runs and writes to buf itself.
    if (memo.set && now - memo.found < kLocalIpFresh && memo.probe == probe && size > 0 &&
        memo.ip.size() < static_cast<size_t>(size)) {
      memcpy(buf, memo.ip.c_str(), memo.ip.size() + 1);
      return SIPUA_OK;
    }
  }
  // The probe runs without the mutex, so two threads may search at the same time; each gets its
  // own result and the later one to store it wins.
  int i = family == AF_INET6 ? get_output_if_v6(buf, size) : get_output_if(buf, size);
  if (i == SIPUA_OK) {
    std::lock_guard<std::mutex> lock(g_local_ip_mutex);
    memo.probe = probe;
    memo.ip = buf;
    memo.found = now;
    memo.set = true;
    return i;
  }
  // The fallback's result is not remembered, so the routing probe is tried again on the next call
  // and takes over as soon as a route exists.
  i = _sipua_default_gateway_with_getifaddrs(family, buf, size);
  return i;
}

// Resolves on the calling thread, so a real name may block on the name server. On success the
// caller owns the list in *out and must free it with freeaddrinfo; every failure leaves *out null.
int sipua_get_addrinfo(struct addrinfo **out, const char *host, int port, int protocol) {
  *out = nullptr;
  if (host == nullptr) return SIPUA_BADPARAMETER;
  // A host text that does not fit is refused, never cut to another name. A port suffix
  // ("host:5060", "[v6]:5060") is dropped; a bare IPv6 literal keeps its colons.
  char copy[48];
  const char *start = host;
  size_t len = strlen(host);
  if (host[0] == '[') {
    const char *close = strchr(host, ']');
    if (close == nullptr) return SIPUA_BADPARAMETER;
    start = host + 1;
    len = static_cast<size_t>(close - start);
  } else {
    const char *colon = strchr(host, ':');
    // Exactly one colon means a port suffix, two or more a bare IPv6 literal: "pbx:5060" is cut to
    // 3 characters, while "2001:db8::1" keeps all 11.
    if (colon != nullptr && strchr(colon + 1, ':') == nullptr) len = static_cast<size_t>(colon - host);
  }
  if (len >= sizeof copy) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua_get_addrinfo: host text too long\n");
    return SIPUA_BADPARAMETER;
  }
  memcpy(copy, start, len);
  copy[len] = '\0';
  if (port == -1) {
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "sipua_get_addrinfo: obsolete code?\n");
    return SIPUA_UNDEFINED_ERROR;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = sipua_ipv6_enabled() ? AF_INET6 : AF_INET;
  hints.ai_socktype = protocol == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_protocol = protocol;
  char portbuf[16];
  snprintf(portbuf, sizeof portbuf, "%i", port);
  if (strcasecmp(copy, "0.0.0.0") != 0) SIPUA_TRACE(SIPUA_TRACE_INFO2, "DNS resolution with %s:%i\n", copy, port);
  int err = getaddrinfo(copy, portbuf, &hints, out);
  if (err != 0 || *out == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "getaddrinfo failure. %s:%s (%d)\n", copy, portbuf, err);
    if (*out != nullptr) freeaddrinfo(*out);
    *out = nullptr;
    return SIPUA_UNKNOWN_HOST;
  }
  SIPUA_TRACE(SIPUA_TRACE_INFO2, "getaddrinfo returned the following addresses:\n");
  for (struct addrinfo *ai = *out; ai != nullptr; ai = ai->ai_next) {
    char h[47] = {0};
    char s[11] = {0};
    getnameinfo(ai->ai_addr, ai->ai_addrlen, h, sizeof h, s, sizeof s, NI_NUMERICHOST | NI_NUMERICSERV);
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "%s port %s\n", h, s);
  }
  return SIPUA_OK;
}

namespace {

// Names looked up away from the UA lock: each look-up runs on a thread of its own and leaves its
// answer here, so a name server that never answers holds up neither the worker nor the API.
struct NameAnswer {
  bool pending = false;
  // Stays true when a later refresh fails, so the address known before goes on serving.
  bool found = false;
  std::string address;  // the first address of the answer, numeric
  std::chrono::steady_clock::time_point at;
};
std::mutex g_names_mutex;
// Reached from look-up threads that may outlive the context: never freed.
auto *g_names = new std::map<std::string, NameAnswer>();

void name_lookup(std::string key, std::string name, int family) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo *ai = nullptr;
  int err = getaddrinfo(name.c_str(), nullptr, &hints, &ai);
  char text[INET6_ADDRSTRLEN] = "";
  bool found = err == 0 && ai != nullptr &&
               getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0;
  if (ai != nullptr) freeaddrinfo(ai);
  std::lock_guard<std::mutex> lock(g_names_mutex);
  NameAnswer &a = (*g_names)[key];
  a.pending = false;
  // A failed refresh keeps the answer the name had.
  if (found || !a.found) {
    a.found = found;
    a.address = found ? text : "";
  }
  // Stamped after failures too. A name that kept its old address through a failed refresh still
  // counts as found, so its next refresh comes after 60 s rather than 5.
  a.at = std::chrono::steady_clock::now();
}

bool numeric_host(const char *host) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

}  // namespace

// Returns 1 while the first look-up of a name is under way; the caller has to ask again later. A
// name that has an address is answered at once, and a recent failure gives SIPUA_UNKNOWN_HOST
// without a new query.
int sipua_get_addrinfo_nowait(struct addrinfo **out, const char *host, int port, int protocol) {
  *out = nullptr;
  if (host == nullptr) return SIPUA_BADPARAMETER;
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name.find(':') != std::string::npos || numeric_host(name.c_str())) {
    return sipua_get_addrinfo(out, host, port, protocol);
  }
  int family = sipua_ipv6_enabled() ? AF_INET6 : AF_INET;
  // The family is part of the key, so an IPv4 answer is not handed out once IPv6 is enabled. The
  // newline keeps the suffix from running into the name: "pbx.example" becomes "pbx.example",
  // newline, "4".
  std::string key = name + (family == AF_INET6 ? "\n6" : "\n4");
  std::string address;
  {
    std::lock_guard<std::mutex> lock(g_names_mutex);
    NameAnswer &a = (*g_names)[key];
    auto age = std::chrono::steady_clock::now() - a.at;
    // A failure 3 s old is returned as it stands; one 6 s old starts a new look-up. The time of a
    // new entry is zero, which the next test catches whatever its age appears to be.
    bool fresh = a.found ? age < kNameAnswerLife : age < kNameFailureLife;
    if (!a.pending && (a.at.time_since_epoch().count() == 0 || !fresh)) {
      a.pending = true;
      std::thread(name_lookup, key, name, family).detach();
    }
    // An old answer serves while its refresh runs.
    if (!a.found) {
      if (a.pending) {
        SIPUA_TRACE(SIPUA_TRACE_INFO2, "DNS resolution of %s under way\n", name.c_str());
        return 1;
      }
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "getaddrinfo failure. %s\n", name.c_str());
      return SIPUA_UNKNOWN_HOST;
    }
    // Copied under the lock, as the refresh thread may rewrite the entry. It is numeric, so the
    // getaddrinfo call below needs no name server.
    address = a.address;
  }
  return sipua_get_addrinfo(out, address.c_str(), port, protocol);
}

// Chooses the host a message goes to and gets its NAPTR record without waiting. SIPUA_OK can come
// with a null *out, when naptr_for has no record to give; SIPUA_UNDEFINED_ERROR means that the
// procedure does not apply.
int sipua_dns_lookup_for_message(osip_message_t *sip, sipua_naptr_record **out) {
  *out = nullptr;
  osip_via_t *via = static_cast<osip_via_t *>(osip_list_get(&sip->vias, 0));
  if (via == nullptr || via->protocol == nullptr) return SIPUA_BADPARAMETER;
  const char *host = nullptr;
  bool explicit_port = false;
  if (MSG_IS_REQUEST(sip)) {
    if (sip->sip_method == nullptr) return SIPUA_BADPARAMETER;
    osip_uri_t *uri = sip->req_uri;
    osip_route_t *route = static_cast<osip_route_t *>(osip_list_get(&sip->routes, 0));
    if (route != nullptr && route->url != nullptr) {
      osip_uri_param_t *lr = nullptr;
      osip_uri_uparam_get_byname(route->url, const_cast<char *>("lr"), &lr);
      // A top Route replaces the request URI as the target only if it has the lr parameter, the
      // mark of a loose router.
      if (lr != nullptr) uri = route->url;
    }
    if (uri == nullptr) return SIPUA_UNKNOWN_HOST;
    osip_uri_param_t *maddr = nullptr;
    osip_uri_uparam_get_byname(uri, const_cast<char *>("maddr"), &maddr);
    host = (maddr != nullptr && maddr->gvalue != nullptr) ? maddr->gvalue : uri->host;
    explicit_port = uri->port != nullptr && uri->port[0] != '\0';
  } else {
    osip_generic_param_t *p = nullptr;
    osip_via_param_get_byname(via, const_cast<char *>("maddr"), &p);
    // An answer goes back by its top Via: maddr first, then the received address the request
    // really came from, then the host the sender wrote there.
    if (p == nullptr || p->gvalue == nullptr) osip_via_param_get_byname(via, const_cast<char *>("received"), &p);
    host = (p != nullptr && p->gvalue != nullptr) ? p->gvalue : via->host;
    explicit_port = via->port != nullptr && via->port[0] != '\0';
  }
  if (host == nullptr) return SIPUA_UNKNOWN_HOST;
  struct in_addr a4;
  // An address literal needs no look-up, and an explicit port rules out SRV, whose records would
  // supply a port of their own.
  if (strchr(host, ':') != nullptr || inet_pton(AF_INET, host, &a4) == 1 || explicit_port) {
    return SIPUA_UNDEFINED_ERROR;
  }
  int cache_mode = 0;
  osip_generic_param_t *tag = nullptr;
  if (sip->to != nullptr) osip_to_get_tag(sip->to, &tag);
  // Inside a dialog (-1) just the cache is consulted and no query starts. A REGISTER (1) puts its
  // record in the cache for later requests, and anything else (0) may use a cached record but gets
  // an uncached one when there is none.
  if (tag != nullptr) cache_mode = -1;
  else if (MSG_IS_REQUEST(sip) && strcmp(sip->sip_method, "REGISTER") == 0) cache_mode = 1;
  *out = naptr_for(host, cache_mode, false);
  return SIPUA_OK;
}

sipua_naptr_record *sipua_dnsutils_naptr(const char *domain, const char *, const char *, int cache_mode) {
  return naptr_for(domain, cache_mode, true);
}

namespace {

// The record of a domain by the cache rules; |wait|: the NAPTR and SRV queries run here, else on
// a thread of their own (the record is QUERYING until sipua_naptr_poll finds the answer in).
sipua_naptr_record *naptr_for(const char *domain, int cache_mode, bool wait) {
  if (g_cache == nullptr) g_cache = new std::vector<sipua_naptr_record *>();
  size_t limit = g_cache->size() < 10 ? g_cache->size() : 10;
  if (cache_mode < 0) {
    if (domain == nullptr) return nullptr;
    for (size_t i = 0; i < limit; ++i) {
      sipua_naptr_record *r = (*g_cache)[i];
      if (strcasecmp(r->domain, domain) == 0) {
        // A failed or NAPTR-less domain gives null, the same as an unknown one, so the caller has
        // a single case to handle. A record that is still QUERYING is returned.
        if (r->naptr_state != SIPUA_NAPTR_RETRY_LATER && r->naptr_state != SIPUA_NAPTR_NOT_SUPPORTED) return r;
        return nullptr;
      }
    }
    return nullptr;
  }
  // Finishes cached records left between the NAPTR and SRV steps, whichever domain was asked for.
  // It comes before the null test, so a call with a null domain and a mode of 0 or more does this
  // work alone.
  for (size_t i = 0; i < limit; ++i) {
    sipua_naptr_record *r = (*g_cache)[i];
    if (r->naptr_state == SIPUA_NAPTR_NAPTR_DONE || r->naptr_state == SIPUA_NAPTR_SRV_QUERYING) {
      sipua_naptr_resolve_srv(r);
    }
  }
  if (domain == nullptr) return nullptr;
  sipua_naptr_record *rec = nullptr;
  bool is_new = false;
  for (size_t i = 0; i < limit; ++i) {
    sipua_naptr_record *r = (*g_cache)[i];
    if (strcasecmp(r->domain, domain) != 0) continue;
    if (r->naptr_state != SIPUA_NAPTR_RETRY_LATER) {
      if (r->naptr_state == SIPUA_NAPTR_NAPTR_DONE || r->naptr_state == SIPUA_NAPTR_SRV_QUERYING) {
        sipua_naptr_resolve_srv(r);
      }
      return r;
    }
    // Reset in place, since g_cache already holds this pointer; is_new stays false, so it is not
    // added twice. Zeroing also drops old SRV targets, which would make sipua_srv_query skip its
    // query.
    memset(r, 0, sizeof *r);
    r->keep_in_cache = 1;
    rec = r;
    break;
  }
  if (rec == nullptr) {
    rec = static_cast<sipua_naptr_record *>(osip_malloc(sizeof(sipua_naptr_record)));
    if (rec == nullptr) return nullptr;
    memset(rec, 0, sizeof *rec);
    if (g_cache->size() >= 10 && cache_mode > 0) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2,
                  "sipua_dnsutils_naptr: Time will tell how much you go there (%s) - it's wrong code path, fix it\n",
                  domain);
      // With ten records cached, an eleventh domain still gets its record, but the mark 0 makes it
      // the caller's to release through sipua_naptr_free.
      rec->keep_in_cache = 0;
    } else {
      rec->keep_in_cache = cache_mode;
      is_new = true;
    }
  }
  if (!wait) {
    naptr_start(rec, domain);
  } else if (sipua_dnsutils_naptr_lookup(rec, domain) >= 0 &&
             (rec->naptr_state == SIPUA_NAPTR_NAPTR_DONE || rec->naptr_state == SIPUA_NAPTR_SRV_QUERYING)) {
    sipua_naptr_resolve_srv(rec);
  }
  if (cache_mode > 0 && is_new) g_cache->push_back(rec);
  return rec;
}

}  // namespace

int sipua_dnsutils_naptr_lookup(sipua_naptr_record *rec, const char *domain) {
  rec->naptr_state = SIPUA_NAPTR_RETRY_LATER;
  if (domain == nullptr || strlen(domain) > 512 - 1) return SIPUA_BADPARAMETER;
  snprintf(rec->domain, sizeof rec->domain, "%s", domain);
  rec->naptr_state = SIPUA_NAPTR_QUERYING;
  unsigned char answer[1024];
  int len = dns_query(domain, ns_t_naptr, answer, sizeof answer);
  SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua_dnsutils_naptr_lookup: About to ask for '%s NAPTR'\n", domain);
  // 12 bytes is the size of a DNS header, so this catches both failed queries and answers too
  // short to read.
  if (len < 12) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua_dnsutils_naptr_lookup: res_query failed ('%s NAPTR')\n", domain);
    // "No such name" and "no such data" are definite, so the domain is settled as having no NAPTR.
    // Anything else, such as a timeout, may pass and is worth another try.
    rec->naptr_state = (g_last_h_errno == HOST_NOT_FOUND || g_last_h_errno == NO_DATA) ? SIPUA_NAPTR_NOT_SUPPORTED
                                                                                        : SIPUA_NAPTR_RETRY_LATER;
    return SIPUA_UNDEFINED_ERROR;
  }
  // The resolver may report the full length of an answer that did not fit in the buffer; without
  // the clamp, end would lie beyond the array.
  if (len > static_cast<int>(sizeof answer)) len = sizeof answer;
  const unsigned char *end = answer + len;
  int qd = get16(answer + 4);
  int an = get16(answer + 6);
  const unsigned char *p = answer + 12;
  if (!skip_questions(answer, end, p, qd)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Invalid NAPTR answer for '%s': bad format\n", domain);
    rec->naptr_state = SIPUA_NAPTR_RETRY_LATER;
    return SIPUA_UNDEFINED_ERROR;
  }
  int read_count = 0;
  const unsigned char *rdata = nullptr;
  int rdlen = 0;
  int r = 0;
  while ((r = next_record(answer, end, p, an, ns_t_naptr, rdata, rdlen)) == 1) {
    const unsigned char *next = rdata + rdlen;
    // Order and preference take these 4 bytes. A malformed record ends the loop with r still 1, so
    // the services read before it are kept and the answer is not rejected as a whole.
    if (rdlen < 4) break;
    int order = get16(rdata);
    int pref = get16(rdata + 2);
    const unsigned char *q = rdata + 4;
    char flags[256], service[256], regexp[256];
    if (!read_cstring(q, next, flags, sizeof flags) || !read_cstring(q, next, service, sizeof service) ||
        !read_cstring(q, next, regexp, sizeof regexp)) {
      break;
    }
    char replacement[1024];
    if (dn_expand(answer, end, q, replacement, sizeof replacement) < 0) break;
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "NAPTR %s ->%i/%i/%s/%s/%s/%s\n", domain, order, pref, flags, service, regexp,
                replacement);
    struct {
      const char *service;
      sipua_srv_record *srv;
    } slots[] = {{"SIP+D2U", &rec->sipudp},
                 {"SIP+D2T", &rec->siptcp},
                 {"SIPS+D2U", &rec->sipdtls},
                 {"SIPS+D2T", &rec->siptls},
                 {"SIP+D2S", &rec->sipsctp}};
    for (auto &slot : slots) {
      if (strcasecmp(service, slot.service) == 0) {
        // A replacement longer than the name field is a name we cannot query: skip it.
        if (!sipua_copy_text(slot.srv->name, sizeof slot.srv->name, replacement)) break;
        rec->naptr_state = SIPUA_NAPTR_NAPTR_DONE;
        break;
      }
    }
    ++read_count;
  }
  if (r < 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Invalid NAPTR answer for '%s': bad format\n", domain);
    rec->naptr_state = SIPUA_NAPTR_RETRY_LATER;
    return SIPUA_UNDEFINED_ERROR;
  }
  if (read_count == 0) SIPUA_TRACE(SIPUA_TRACE_INFO2, "No NAPTR for SIP for domain %s\n", domain);
  // The server answered but named no service from the table, which is a final result and not an
  // error.
  if (rec->naptr_state != SIPUA_NAPTR_NAPTR_DONE) rec->naptr_state = SIPUA_NAPTR_NOT_SUPPORTED;
  return SIPUA_OK;
}

int sipua_naptr_resolve_srv(sipua_naptr_record *rec) {
  if (rec->naptr_state == SIPUA_NAPTR_SRV_DONE) return SIPUA_OK;
  sipua_srv_record *all[] = {&rec->sipudp, &rec->siptcp, &rec->siptls, &rec->sipdtls, &rec->sipsctp};
  // Back to 4 for each transport; sipua_srv_query sets 3 once it stores an entry. The results of
  // the queries are not checked, because one transport with a target is enough for SRV_DONE.
  for (auto *s : all) s->srv_state = 4;
  sipua_srv_query(&rec->sipudp);
  sipua_srv_query(&rec->siptcp);
  sipua_srv_query(&rec->siptls);
  sipua_srv_query(&rec->sipdtls);
  bool any = false;
  for (auto *s : all) any = any || s->srv_state == 3;
  rec->naptr_state = any ? SIPUA_NAPTR_SRV_DONE : SIPUA_NAPTR_RETRY_LATER;
  return SIPUA_OK;
}

int sipua_srv_query(sipua_srv_record *srv) {
  // Skips a transport that NAPTR gave no name for, and one whose targets are already there.
  if (srv->name[0] == '\0' || srv->entries[0].target[0] != '\0') return SIPUA_OK;
  SIPUA_TRACE(SIPUA_TRACE_INFO2, "About to ask for '%s IN SRV'\n", srv->name);
  unsigned char answer[1024];
  int len = dns_query(srv->name, ns_t_srv, answer, sizeof answer);
  if (len < 12) return SIPUA_UNKNOWN_HOST;
  if (len > static_cast<int>(sizeof answer)) len = sizeof answer;
  const unsigned char *end = answer + len;
  int qd = get16(answer + 4);
  int an = get16(answer + 6);
  const unsigned char *p = answer + 12;
  if (!skip_questions(answer, end, p, qd)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Invalid SRV record answer for '%s': bad format\n", srv->name);
    return SIPUA_UNDEFINED_ERROR;
  }
  int stored = 0;
  const unsigned char *rdata = nullptr;
  int rdlen = 0;
  int r = 0;
  // The count is tested first, so a full table stops the walk before another record is read, and r
  // keeps the 1 of the last good one.
  while (stored < 10 && (r = next_record(answer, end, p, an, ns_t_srv, rdata, rdlen)) == 1) {
    if (rdlen < 6) break;
    sipua_srv_entry &e = srv->entries[stored];
    char target[257];
    // Expanded into a local before the entry is touched: a broken record leaves the slot as it
    // was, and in a zeroed record its empty target marks the end of the list.
    if (dn_expand(answer, end, rdata + 6, target, sizeof target) < 0) break;
    e.priority = get16(rdata);
    e.weight = get16(rdata + 2);
    e.port = get16(rdata + 4);
    snprintf(e.target, sizeof e.target, "%s", target);
    // A random draw that grows with the weight: weight 5 gives 1 to 50000, weight 0 gives 0. The
    // largest weight, 65535, gives at most 655350000, which fits in an int.
    e.weight_draw = e.weight != 0 ? 1 + static_cast<int>(osip_build_random_number() % (e.weight * 10000u)) : 0;
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "SRV record %s IN SRV -> %s:%i/%i/%i/%i\n", srv->name, e.target, e.port,
                e.priority, e.weight, e.weight_draw);
    srv->srv_state = 3;
    ++stored;
  }
  if (stored < 10 && r < 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Invalid SRV record answer for '%s': bad format\n", srv->name);
    return SIPUA_UNDEFINED_ERROR;
  }
  if (stored == 0) return SIPUA_UNKNOWN_HOST;
  sipua_srv_sort(srv, stored);
  return SIPUA_OK;
}

// Puts the lowest priority value first, as SRV wants it tried first. The strict comparison leaves
// equal priorities in the order of the answer: 20, 10a, 10b becomes 10a, 10b, 20.
void sipua_srv_sort(sipua_srv_record *srv, int count) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int i = 0; i + 1 < count; ++i) {
      if (srv->entries[i].priority > srv->entries[i + 1].priority) {
        sipua_srv_entry tmp = srv->entries[i];
        srv->entries[i] = srv->entries[i + 1];
        srv->entries[i + 1] = tmp;
        swapped = true;
      }
    }
  }
}

// Moves on to the next target, going back to the first after the last, and returns how many others
// there are. With 3 targets and index 2, slot 3 is empty, so index becomes 0 and the result is 2.
// The bound is tested before the slot is read, which matters when all ten are in use.
int sipua_srv_rotate(sipua_srv_record *srv) {
  if (srv->entries[0].target[0] == '\0') return SIPUA_UNDEFINED_ERROR;
  srv->index++;
  if (srv->index >= 10 || srv->entries[srv->index].target[0] == '\0') srv->index = 0;
  int count = 0;
  while (count < 10 && srv->entries[count].target[0] != '\0') ++count;
  return count - 1;
}

// Callers may pass any record they got: a cached one is left alone, as it belongs to g_cache until
// sipua_dns_cache_clear.
void sipua_naptr_free(sipua_naptr_record *rec) {
  if (rec == nullptr || rec->keep_in_cache > 0) return;
  osip_free(rec);
}

// Called repeatedly until the record leaves QUERYING. It does not wait for the look-up and returns
// SIPUA_OK whether or not the answer is in, so progress shows only in naptr_state.
int sipua_naptr_poll(sipua_naptr_record *rec, int) {
  if (rec == nullptr || rec->naptr_state != SIPUA_NAPTR_QUERYING) return SIPUA_OK;
  std::lock_guard<std::mutex> lock(g_naptr_mutex);
  auto it = g_naptr_answers->find(domain_key(rec->domain));
  if (it != g_naptr_answers->end() && !it->second.pending) take_answer(rec, it->second);
  return SIPUA_OK;
}
