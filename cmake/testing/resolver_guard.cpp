// Linked into every test binary: name look-ups are refused unless the name is a numeric address or
// a loopback name, and DNS queries unless they go to a server on loopback, so no test can send a
// DNS query (or then traffic) off the machine. A refused
// look-up fails as an unknown name does and says so on stderr, naming the test's culprit.
//
// The programs the tests start (zuna, zuna-core, the call harnesses, the signalling server, the
// fuzz replays) link the same guard built without ZUNA_RESOLVER_GUARD_ALWAYS: it acts only when
// ZUNA_RESOLVER_GUARD=1 is in their environment, which a test binary sets for everything it
// starts (and CTest for the tests that are scripts). Run by a person, they resolve as usual.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <strings.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace {

constexpr const char* kGuardVariable = "ZUNA_RESOLVER_GUARD";

#ifdef ZUNA_RESOLVER_GUARD_ALWAYS
bool guardOn() { return true; }
// Programs this test binary starts inherit the guard.
[[maybe_unused]] const bool kInherited = setenv(kGuardVariable, "1", 1) == 0;
#else
bool guardOn() {
  const char* v = std::getenv(kGuardVariable);
  return v != nullptr && std::strcmp(v, "1") == 0;
}
#endif

bool isOwnName(const char* name) {
  if (name == nullptr) return true;  // a service-only look-up
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1) return true;
  for (const char* own : {"localhost", "localhost.localdomain", "ip6-localhost", "ip6-loopback"}) {
    if (strcasecmp(name, own) == 0) return true;
  }
  const size_t n = strlen(name);
  const char* suffix = ".localhost";  // RFC 6761: always loopback
  const size_t s = strlen(suffix);
  return n > s && strcasecmp(name + n - s, suffix) == 0;
}

// A name server that never answers, for tests of code that must not wait on one: while a test
// holds them, look-ups of names under "unanswered.invalid" wait (then fail as unknown names).
constexpr const char* kUnansweredSuffix = ".unanswered.invalid";
std::mutex g_unanswered_mutex;
std::condition_variable g_unanswered_released;
bool g_unanswered_held = false;
int g_unanswered_waiting = 0;

bool isUnanswered(const char* name) {
  if (name == nullptr) return false;
  const size_t n = strlen(name);
  const size_t s = strlen(kUnansweredSuffix);
  return n > s && strcasecmp(name + n - s, kUnansweredSuffix) == 0;
}

void waitWhileUnanswered() {
  std::unique_lock<std::mutex> lock(g_unanswered_mutex);
  ++g_unanswered_waiting;
  g_unanswered_released.wait(lock, [] { return !g_unanswered_held; });
  --g_unanswered_waiting;
}

void refused(const char* what, const char* name) {
  std::fprintf(stderr, "resolver guard: %s of \"%s\" refused (tests resolve only loopback names)\n", what,
               name);
}

template <typename Fn>
Fn next(const char* symbol) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

// True when every name server of |statp| is on loopback (a test's own DNS server).
bool loopbackServers(res_state statp) {
  if (statp == nullptr || statp->nscount <= 0) return false;
  for (int i = 0; i < statp->nscount && i < MAXNS; ++i) {
    // As the resolver picks them: an IPv4 entry unless it is empty and an IPv6 one exists.
    const sockaddr_in6* six = statp->_u._ext.nsaddrs[i];
    if (statp->nsaddr_list[i].sin_family == 0 && six != nullptr) {
      if (six->sin6_family != AF_INET6 || !IN6_IS_ADDR_LOOPBACK(&six->sin6_addr)) return false;
      continue;
    }
    const sockaddr_in& four = statp->nsaddr_list[i];
    if (four.sin_family != AF_INET || (ntohl(four.sin_addr.s_addr) >> 24) != 127) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Test seam: while |hold| is set, look-ups of names under "unanswered.invalid" get no answer.
void resolver_guard_hold_unanswered(int hold) {
  {
    std::lock_guard<std::mutex> lock(g_unanswered_mutex);
    g_unanswered_held = hold != 0;
  }
  g_unanswered_released.notify_all();
}

// How many look-ups are waiting for an answer that does not come.
int resolver_guard_unanswered_waiting() {
  std::lock_guard<std::mutex> lock(g_unanswered_mutex);
  return g_unanswered_waiting;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  if (guardOn() && isUnanswered(node)) {
    waitWhileUnanswered();
    refused("getaddrinfo", node);
    return EAI_NONAME;
  }
  if (guardOn() && !isOwnName(node)) {
    refused("getaddrinfo", node);
    return EAI_NONAME;
  }
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Fn real = next<Fn>("getaddrinfo");
  return real(node, service, hints, res);
}

// Record queries (NAPTR, SRV, A...) go to the DNS server whatever the name: only a server on
// loopback (one the test started) may get them.
int res_nquery(res_state statp, const char* dname, int cls, int type, unsigned char* answer,
               int anslen) noexcept {
  if (!guardOn() || loopbackServers(statp)) {
    using Fn = int (*)(res_state, const char*, int, int, unsigned char*, int);
    static const Fn real = next<Fn>("res_nquery");
    return real(statp, dname, cls, type, answer, anslen);
  }
  refused("DNS query", dname);
  if (statp != nullptr) statp->res_h_errno = HOST_NOT_FOUND;
  h_errno = HOST_NOT_FOUND;
  return -1;
}

int res_nsearch(res_state statp, const char* dname, int cls, int type, unsigned char* answer,
                int anslen) noexcept {
  if (!guardOn() || loopbackServers(statp)) {
    using Fn = int (*)(res_state, const char*, int, int, unsigned char*, int);
    static const Fn real = next<Fn>("res_nsearch");
    return real(statp, dname, cls, type, answer, anslen);
  }
  refused("DNS search", dname);
  if (statp != nullptr) statp->res_h_errno = HOST_NOT_FOUND;
  h_errno = HOST_NOT_FOUND;
  return -1;
}

int res_query(const char* dname, int cls, int type, unsigned char* answer, int anslen) noexcept {
  if (!guardOn()) {
    using Fn = int (*)(const char*, int, int, unsigned char*, int);
    static const Fn real = next<Fn>("res_query");
    return real(dname, cls, type, answer, anslen);
  }
  refused("DNS query", dname);
  h_errno = HOST_NOT_FOUND;
  return -1;
}

int res_search(const char* dname, int cls, int type, unsigned char* answer, int anslen) noexcept {
  if (!guardOn()) {
    using Fn = int (*)(const char*, int, int, unsigned char*, int);
    static const Fn real = next<Fn>("res_search");
    return real(dname, cls, type, answer, anslen);
  }
  refused("DNS search", dname);
  h_errno = HOST_NOT_FOUND;
  return -1;
}

}  // extern "C"
