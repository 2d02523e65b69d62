// SIP address utilities on libosip2's From-header record.
#include "kwvoip/core/sig_address.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_port.h>

#include <cstdlib>
#include <cstring>

#include "kwvoip/core/sig_data.h"

namespace {

// Lets the getters report an empty part in the same way as an absent one.
const char* non_empty(const char* s) { return s != nullptr && s[0] != '\0' ? s : nullptr; }

// Uses libosip2's allocator on both sides because the library frees these texts with the record.
// |text| must not be the slot's current text, which is freed before the copy is made.
void replace_osip_text(char** slot, const char* text) {
  osip_free(*slot);
  *slot = text == nullptr ? nullptr : osip_strdup(text);
}

// The text handed out is a plain heap copy, whatever allocator libosip2 was given.
char* plain_copy(char* osip_text) {
  if (osip_text == nullptr) return nullptr;
  char* copy = strdup(osip_text);
  osip_free(osip_text);
  return copy;
}

}  // namespace

SipAddress* sig_address_parse(const char* text) {
  if (text == nullptr) return nullptr;
  osip_from_t* from = nullptr;
  if (osip_from_init(&from) != 0) return nullptr;
  if (osip_from_parse(from, text) != 0) {
    osip_from_free(from);
    return nullptr;
  }
  // libosip2 leaves the quotes on the name. One that starts with a quote loses its first and last
  // characters: "Bob" with quotes has n = 5, three characters move down and the terminator lands
  // at index 3. A lone quote becomes an empty name.
  char* name = from->displayname;
  if (name != nullptr && name[0] == '"') {
    size_t n = strlen(name);
    if (n >= 2) {
      memmove(name, name + 1, n - 2);
      name[n - 2] = '\0';
    } else {
      name[0] = '\0';
    }
  }
  return from;
}

SipAddress* sig_address_clone(const SipAddress* addr) {
  osip_from_t* copy = nullptr;
  if (addr == nullptr || osip_from_clone(addr, &copy) != 0) return nullptr;
  return copy;
}

void sig_address_free(SipAddress* addr) {
  if (addr != nullptr) osip_from_free(addr);
}

// Swaps a quoted name into the record while libosip2 writes it out, despite the const parameter,
// so no other thread may use the address during the call.
char* sig_address_to_string(const SipAddress* addr) {
  if (addr == nullptr) return nullptr;
  auto* a = const_cast<osip_from_t*>(addr);
  char* saved = a->displayname;
  char* quoted = nullptr;
  if (saved != nullptr && saved[0] != '"') {
    quoted = osip_enquote(saved);
    a->displayname = quoted;
  }
  char* out = nullptr;
  int rc = osip_from_to_str(a, &out);
  // Restored before the quoted copy is freed and on failure too, so the record never keeps a
  // pointer to freed text.
  a->displayname = saved;
  osip_free(quoted);
  return rc == 0 ? plain_copy(out) : nullptr;
}

char* sig_address_uri_to_string(const SipAddress* addr) {
  if (addr == nullptr || addr->url == nullptr) return nullptr;
  char* out = nullptr;
  if (osip_uri_to_str(addr->url, &out) != 0) return nullptr;
  return plain_copy(out);
}

const char* sig_address_get_display_name(const SipAddress* addr) { return non_empty(addr->displayname); }

const char* sig_address_get_username(const SipAddress* addr) {
  return addr->url == nullptr ? nullptr : non_empty(addr->url->username);
}

const char* sig_address_get_host(const SipAddress* addr) {
  return addr->url == nullptr ? nullptr : non_empty(addr->url->host);
}

const char* sig_address_get_port_text(const SipAddress* addr) {
  return addr->url == nullptr ? nullptr : non_empty(addr->url->port);
}

// Port text that does not start with a number reads as 0, not as 5060.
int sig_address_get_port(const SipAddress* addr) {
  const char* p = sig_address_get_port_text(addr);
  return p == nullptr ? 5060 : atoi(p);
}

const char* sig_address_get_scheme(const SipAddress* addr) {
  return addr->url == nullptr ? nullptr : non_empty(addr->url->scheme);
}

void sig_address_set_display_name(SipAddress* addr, const char* name) {
  replace_osip_text(&addr->displayname, non_empty(name));
}

// Unlike the display name, an empty user name is stored as it is, though the getter still reports
// none. Without a URI the call does nothing.
void sig_address_set_username(SipAddress* addr, const char* user) {
  if (addr->url != nullptr) replace_osip_text(&addr->url->username, user);
}

void sig_address_set_host(SipAddress* addr, const char* host) {
  if (addr->url != nullptr) replace_osip_text(&addr->url->host, host);
}

void sig_address_set_port_text(SipAddress* addr, const char* port) {
  if (addr->url != nullptr) replace_osip_text(&addr->url->port, port);
}

// The default port is left out of the text, and sig_address_get_port still answers 5060 for it.
void sig_address_set_port(SipAddress* addr, int port) {
  if (port == 5060) {
    sig_address_set_port_text(addr, nullptr);
    return;
  }
  char text[16];
  snprintf(text, sizeof text, "%i", port);
  sig_address_set_port_text(addr, text);
}

// The lists are emptied but stay usable, so sig_address_set_param can add to them afterwards.
void sig_address_clean(SipAddress* addr) {
  osip_generic_param_freelist(&addr->gen_params);
  if (addr->url != nullptr) osip_uri_param_freelist(&addr->url->url_params);
}

void sig_address_set_param(SipAddress* addr, const char* name, const char* value) {
  if (addr->url == nullptr || name == nullptr) return;
  osip_uri_param_t* param = nullptr;
  osip_uri_param_get_byname(&addr->url->url_params, const_cast<char*>(name), &param);
  // A parameter already present keeps its place and name; a null value leaves the bare name, as in
  // ";lr".
  if (param != nullptr) {
    replace_osip_text(&param->gvalue, value);
    return;
  }
  // The list takes over both copies and frees them with the URI, hence osip_strdup.
  osip_uri_param_add(&addr->url->url_params, osip_strdup(name), value == nullptr ? nullptr : osip_strdup(value));
}

// A missing parameter and one without a value both reach the conversion as null.
int sig_address_get_transport(const SipAddress* addr) {
  if (addr->url == nullptr) return SigTransportUDP;
  osip_uri_param_t* param = nullptr;
  osip_uri_param_get_byname(const_cast<osip_list_t*>(&addr->url->url_params), const_cast<char*>("transport"),
                            &param);
  return sig_transport_from_string(param != nullptr ? param->gvalue : nullptr);
}

// A transport number without a text leaves the address unchanged.
void sig_address_set_transport(SipAddress* addr, int transport) {
  const char* text = sig_transport_to_string(transport);
  if (text != nullptr) sig_address_set_param(addr, "transport", text);
}
