// SIP address operations of the core: the signalling layer's address functions under the core's
// names.
#include "kwvoip/core/address.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Gives the signalling layer's address functions the core's names and adds a comparison of two
// addresses. The wrappers forward their arguments unchanged and make no checks of their own, so
// null handling and parsing rules are those of the layer below. An address obtained by parsing or
// cloning is released with the destroy function here.
SipAddress* tovo_voip_address_new(const char* text) { return sig_address_parse(text); }
SipAddress* tovo_voip_address_clone(const SipAddress* addr) { return sig_address_clone(addr); }
const char* tovo_voip_address_get_display_name(const SipAddress* addr) { return sig_address_get_display_name(addr); }
const char* tovo_voip_address_get_username(const SipAddress* addr) { return sig_address_get_username(addr); }
const char* tovo_voip_address_get_domain(const SipAddress* addr) { return sig_address_get_host(addr); }
const char* tovo_voip_address_get_port(const SipAddress* addr) { return sig_address_get_port_text(addr); }
int tovo_voip_address_get_port_number(const SipAddress* addr) { return sig_address_get_port(addr); }
void tovo_voip_address_set_display_name(SipAddress* addr, const char* name) { sig_address_set_display_name(addr, name); }
void tovo_voip_address_set_username(SipAddress* addr, const char* user) { sig_address_set_username(addr, user); }
void tovo_voip_address_set_domain(SipAddress* addr, const char* host) { sig_address_set_host(addr, host); }
void tovo_voip_address_set_port_number(SipAddress* addr, int port) { sig_address_set_port(addr, port); }
void tovo_voip_address_strip_params(SipAddress* addr) { sig_address_clean(addr); }
char* tovo_voip_address_as_string(const SipAddress* addr) { return sig_address_to_string(addr); }
char* tovo_voip_address_uri_as_string(const SipAddress* addr) { return sig_address_uri_to_string(addr); }
void tovo_voip_address_destroy(SipAddress* addr) { sig_address_free(addr); }

namespace {

// With a null on either side the pointers themselves are compared, which is true only when both
// are null and keeps null away from strcmp. The comparison is case-sensitive, so "Example.org" and
// "example.org" differ.
bool same(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

}  // namespace

// A null address matches nothing, not even another null, unlike absent parts within two real
// addresses. Display names and parameters play no part, so two entries for the same user, host and
// port match whatever they are called.
bool tovo_voip_address_matches(const SipAddress* a, const SipAddress* b) {
  if (a == nullptr || b == nullptr) return false;
  return same(sig_address_get_username(a), sig_address_get_username(b)) &&
         same(sig_address_get_host(a), sig_address_get_host(b)) && sig_address_get_port(a) == sig_address_get_port(b);
}
