// Linked into every test binary: name look-ups are refused unless the name is a numeric address or
// a loopback name, so no test can send a DNS query (or then traffic) off the machine. A refused
// look-up fails as an unknown name does and says so on stderr, naming the test's culprit.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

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

void refused(const char* what, const char* name) {
  std::fprintf(stderr, "resolver guard: %s of \"%s\" refused (tests resolve only loopback names)\n", what,
               name);
}

template <typename Fn>
Fn next(const char* symbol) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  if (!isOwnName(node)) {
    refused("getaddrinfo", node);
    return EAI_NONAME;
  }
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Fn real = next<Fn>("getaddrinfo");
  return real(node, service, hints, res);
}

// Record queries (NAPTR, SRV, A...) always go to the DNS server, whatever the name: refuse them.
int res_nquery(res_state statp, const char* dname, int, int, unsigned char*, int) noexcept {
  refused("DNS query", dname);
  if (statp != nullptr) statp->res_h_errno = HOST_NOT_FOUND;
  h_errno = HOST_NOT_FOUND;
  return -1;
}

int res_nsearch(res_state statp, const char* dname, int, int, unsigned char*, int) noexcept {
  refused("DNS search", dname);
  if (statp != nullptr) statp->res_h_errno = HOST_NOT_FOUND;
  h_errno = HOST_NOT_FOUND;
  return -1;
}

int res_query(const char* dname, int, int, unsigned char*, int) noexcept {
  refused("DNS query", dname);
  h_errno = HOST_NOT_FOUND;
  return -1;
}

int res_search(const char* dname, int, int, unsigned char*, int) noexcept {
  refused("DNS search", dname);
  h_errno = HOST_NOT_FOUND;
  return -1;
}

}  // extern "C"
