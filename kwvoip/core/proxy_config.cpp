// Proxy configurations: the account record, its REGISTER and states, the core's list and the
// dialled-number normalisation.
#include "kwvoip/core/proxy_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwvoip/core/address.h"
#include "kwvoip/core/core_internal.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/presence.h"
#include "kwvoip/core/sig_layer.h"

namespace {

// The old text is freed before the new one is copied, so |value| must not point into the text the
// field already holds. A null |value| leaves the field empty; an empty string is kept as an empty
// string.
void set_text(char** field, const char* value) {
  free(*field);
  *field = value != nullptr ? strdup(value) : nullptr;
}

// These characters decide whether normalisation treats the input as a phone number at all; apart
// from the digits and '+', they are dropped from the result afterwards.
bool is_phone_char(char c) {
  return (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == ')' || c == '(' || c == '/' || c == '+';
}

}  // namespace

// Zeroed memory supplies the other defaults: no texts, no operations, state TOVO_REG_NONE and
// registration off, so a new account sends no REGISTER until
// tovo_voip_proxy_config_enable_register turns it on.
ProxyConfig* tovo_voip_proxy_config_new() {
  auto* cfg = static_cast<ProxyConfig*>(calloc(1, sizeof(ProxyConfig)));
  cfg->expires = 300;
  return cfg;
}

// Frees the record with the texts, setup context and operations it owns. The core's lists and
// default proxy are not touched here, so a configuration they still point to must be taken out of
// them first.
void tovo_voip_proxy_config_destroy(ProxyConfig* cfg) {
  if (cfg == nullptr) return;
  free(cfg->reg_proxy);
  free(cfg->reg_identity);
  free(cfg->reg_route);
  free(cfg->realm);
  free(cfg->setup_name);
  free(cfg->dial_prefix);
  free(cfg->contact_params);
  if (cfg->setup_ctx != nullptr) tovo_voip_account_setup_ctx_free(cfg->setup_ctx);
  if (cfg->op != nullptr) sig_op_release(cfg->op);
  if (cfg->publish_op != nullptr) sig_op_release(cfg->publish_op);
  free(cfg);
}

// Clears the old address before parsing: null or empty input succeeds and leaves none, while input
// that does not parse returns -1 and also leaves none, which tovo_voip_proxy_config_check then
// reports. |server_addr| must not be the stored address itself, as that text is already freed when
// it is read.
int tovo_voip_proxy_config_set_server_addr(ProxyConfig* cfg, const char* server_addr) {
  free(cfg->reg_proxy);
  cfg->reg_proxy = nullptr;
  if (server_addr == nullptr || server_addr[0] == '\0') return 0;
  SipAddress* addr = nullptr;
  if (strstr(server_addr, "sip:") == nullptr) {
    std::string with_scheme = "sip:";
    with_scheme += server_addr;
    addr = tovo_voip_address_new(with_scheme.c_str());
  }
  // Reached with no address when the text already contains "sip:" or when the prefixed form did
  // not parse; the text is then tried as given. "example.net:5070" is first tried as
  // "sip:example.net:5070".
  if (addr == nullptr) addr = tovo_voip_address_new(server_addr);
  if (addr == nullptr) return -1;
  cfg->reg_proxy = tovo_voip_address_uri_as_string(addr);
  tovo_voip_address_destroy(addr);
  return cfg->reg_proxy != nullptr ? 0 : -1;
}

const char* tovo_voip_proxy_config_get_server_addr(const ProxyConfig* cfg) { return cfg->reg_proxy; }

// The checks come before any change, so a refused identity (empty, not parsable or without a user
// name) leaves the previous identity and realm in place. The identity is stored as given, and the
// realm follows its domain.
int tovo_voip_proxy_config_set_identity(ProxyConfig* cfg, const char* identity) {
  if (identity == nullptr || identity[0] == '\0') return -1;
  SipAddress* addr = tovo_voip_address_new(identity);
  if (addr == nullptr) return -1;
  if (tovo_voip_address_get_username(addr) == nullptr) {
    tovo_voip_address_destroy(addr);
    return -1;
  }
  set_text(&cfg->reg_identity, identity);
  set_text(&cfg->realm, tovo_voip_address_get_domain(addr));
  tovo_voip_address_destroy(addr);
  return 0;
}

const char* tovo_voip_proxy_config_get_identity(const ProxyConfig* cfg) { return cfg->reg_identity; }
const char* tovo_voip_proxy_config_get_domain(const ProxyConfig* cfg) { return cfg->realm; }
const char* tovo_voip_proxy_config_get_route(const ProxyConfig* cfg) { return cfg->reg_route; }
void tovo_voip_proxy_config_enable_register(ProxyConfig* cfg, uint8_t on) { cfg->reg_sendregister = on; }
bool tovo_voip_proxy_config_register_enabled(const ProxyConfig* cfg) { return cfg->reg_sendregister != 0; }
bool tovo_voip_proxy_config_is_registered(const ProxyConfig* cfg) { return cfg->registered != 0; }
void tovo_voip_proxy_config_set_dial_escape_plus(ProxyConfig* cfg, uint8_t on) { cfg->dial_escape_plus = on; }
void tovo_voip_proxy_config_set_dial_prefix(ProxyConfig* cfg, const char* prefix) { set_text(&cfg->dial_prefix, prefix); }
void tovo_voip_proxy_config_set_expires(ProxyConfig* cfg, int expires) { cfg->expires = expires; }
void tovo_voip_proxy_config_set_contact_params(ProxyConfig* cfg, const char* params) {
  set_text(&cfg->contact_params, params);
}
void tovo_voip_proxy_config_set_setup_name(ProxyConfig* cfg, const char* name) { set_text(&cfg->setup_name, name); }
int tovo_voip_proxy_config_get_error(const ProxyConfig* cfg) { return cfg->error; }
void tovo_voip_proxy_config_set_error(ProxyConfig* cfg, int error) { cfg->error = error; }
KWVoip* tovo_voip_proxy_config_get_core(const ProxyConfig* cfg) { return cfg->core; }
int tovo_voip_proxy_config_get_state(const ProxyConfig* cfg) { return cfg->state; }

// Input with any character outside the phone set, such as "alice", is copied unchanged. Otherwise
// the separators go, the dial prefix may be added, and a leading '+' may become "00". Output that
// does not fit is cut to size - 1 characters; with no buffer, nothing is written.
int tovo_voip_proxy_config_normalize_number(ProxyConfig* cfg, const char* number, char* result, size_t size) {
  if (result == nullptr || size == 0) return 0;
  if (number == nullptr) number = "";
  bool phone = true;
  for (const char* p = number; *p != '\0'; ++p) {
    if (!is_phone_char(*p)) {
      phone = false;
      break;
    }
  }
  if (!phone) {
    snprintf(result, size, "%s", number);
    return 0;
  }
  std::string flat;
  for (const char* p = number; *p != '\0'; ++p) {
    if ((*p >= '0' && *p <= '9') || *p == '+') flat += *p;
  }
  // Only numbers of at most ten digits without a leading '+' get the prefix, and a ten-digit one
  // loses its first digit. With prefix "+33", "01 23 45 67 89" becomes "0123456789", then
  // "123456789", then "+33123456789"; a nine-digit "123456789" gives the same result.
  if (flat.size() <= 10 && (flat.empty() || flat[0] != '+') && cfg->dial_prefix != nullptr &&
      cfg->dial_prefix[0] != '\0') {
    if (flat.size() == 10) flat.erase(0, 1);
    flat.insert(0, cfg->dial_prefix);
  }
  size_t out = 0;
  size_t in = 0;
  // Two zeros and the terminator need three bytes, hence size > 2; in a smaller buffer the '+' is
  // copied like any other character. "+33123456789" comes out as "0033123456789".
  if (cfg->dial_escape_plus && !flat.empty() && flat[0] == '+' && size > 2) {
    result[out++] = '0';
    result[out++] = '0';
    in = 1;
  }
  while (in < flat.size() && out < size - 1) result[out++] = flat[in++];
  result[out] = '\0';
  return 0;
}

bool tovo_voip_proxy_config_check(KWVoip* core, ProxyConfig* cfg) {
  if (cfg->reg_proxy == nullptr) {
    tovo_voip_core_display_warning(core,
                                   "The sip proxy address you entered is invalid, it must start with \"sip:\" "
                                   "followed by a hostname.");
    return false;
  }
  if (cfg->reg_identity == nullptr) {
    tovo_voip_core_display_warning(core,
                                   "The sip identity you entered is invalid.\nIt should look like "
                                   "sip:username@proxydomain, such as sip:alice@example.net");
    return false;
  }
  return true;
}

// Sends nothing itself: the commit mark makes the next tovo_voip_proxy_config_update register the
// account. A failed check leaves the mark as it was.
int tovo_voip_proxy_config_done(ProxyConfig* cfg) {
  if (!tovo_voip_proxy_config_check(cfg->core, cfg)) return -1;
  cfg->commit = 1;
  return 0;
}

// Starts from the identity, so its user name is kept, then replaces host and port with the core's
// own and drops the display name. The proxy's domain is only used to ask for the local address.
char* tovo_voip_proxy_config_build_contact(ProxyConfig* cfg) {
  KWVoip* core = cfg->core;
  SipAddress* proxy = cfg->reg_proxy != nullptr ? tovo_voip_address_new(cfg->reg_proxy) : nullptr;
  if (proxy == nullptr || tovo_voip_address_get_domain(proxy) == nullptr) {
    tovo_voip_address_destroy(proxy);
    return nullptr;
  }
  SipAddress* contact = tovo_voip_address_new(cfg->reg_identity);
  if (contact == nullptr) {
    tovo_voip_address_destroy(proxy);
    return nullptr;
  }
  char local[64];
  tovo_voip_core_get_local_ip(core, tovo_voip_address_get_domain(proxy), local);
  tovo_voip_address_destroy(proxy);
  tovo_voip_address_set_port_number(contact, tovo_voip_core_get_sip_port(core));
  tovo_voip_address_set_domain(contact, local);
  tovo_voip_address_set_display_name(contact, nullptr);
  const KWVoipSipTransports& tr = core->sip_conf.transports;
  // A transport parameter is added only when UDP has no port; TCP then wins over TLS if both have
  // one.
  if (tr.udp_port <= 0) {
    if (tr.tcp_port > 0) sig_address_set_param(contact, "transport", "tcp");
    else if (tr.tls_port > 0) sig_address_set_param(contact, "transport", "tls");
  }
  char* uri = tovo_voip_address_uri_as_string(contact);
  tovo_voip_address_destroy(contact);
  if (uri == nullptr) return nullptr;
  std::string text = "<";
  text += uri;
  // The parameters go inside the angle brackets, which makes them part of the URI and not of the
  // header: "a=1" gives "<uri;a=1>".
  if (cfg->contact_params != nullptr && cfg->contact_params[0] != '\0') {
    text += ';';
    text += cfg->contact_params;
  }
  text += ">";
  free(uri);
  return strdup(text.c_str());
}

// The state is stored before the callback runs, so a callback that asks for it sees the new one.
// The callback must not free |cfg|: tovo_voip_proxy_config_update goes on using it after
// registration returns.
void tovo_voip_proxy_config_set_state(ProxyConfig* cfg, int state, const char* text) {
  cfg->state = state;
  KWVoip* core = cfg->core;
  if (core != nullptr && core->vtable.registration_state_changed != nullptr)
    core->vtable.registration_state_changed(core, cfg, state, text);
}

int tovo_voip_proxy_config_register(ProxyConfig* cfg) {
  if (!cfg->reg_sendregister) return 0;
  KWVoip* core = cfg->core;
  // The previous operation goes first and the pointer is cleared at once, so the early returns
  // below cannot leave a released operation for tovo_voip_proxy_config_destroy to release again.
  if (cfg->op != nullptr) sig_op_release(cfg->op);
  cfg->op = nullptr;
  if (core == nullptr || core->sig == nullptr) return -1;
  if (tovo_voip_core_sip_unavailable(core)) {
    // No listening point: nothing could carry the REGISTER or its answer.
    cfg->error = 1;
    tovo_voip_proxy_config_set_state(cfg, TOVO_REG_FAILED, "Registration failed");
    return -1;
  }
  cfg->op = sig_op_new(core->sig);
  char* contact = tovo_voip_proxy_config_build_contact(cfg);
  sig_op_set_contact(cfg->op, contact);
  free(contact);
  sig_op_set_user_pointer(cfg->op, cfg);
  // On failure the new operation stays in |cfg|, to be released by the next registration or by
  // destroy. Success only means progress here; |registered| is not set in this function.
  if (sig_register(cfg->op, cfg->reg_proxy, cfg->reg_identity, cfg->expires) != 0) {
    tovo_voip_proxy_config_set_state(cfg, TOVO_REG_FAILED, "Registration failed");
    return -1;
  }
  tovo_voip_proxy_config_set_state(cfg, TOVO_REG_PROGRESS, "Registration in progress");
  return 0;
}

// The flag drops without waiting for an answer, so a second call sends nothing. The operation is
// kept.
void tovo_voip_proxy_config_unregister(ProxyConfig* cfg) {
  if (cfg->reg_sendregister && cfg->registered && cfg->op != nullptr) {
    sig_unregister(cfg->op);
    cfg->registered = 0;
  }
}

void tovo_voip_proxy_config_activate_setup(ProxyConfig* cfg) {
  tovo_account_setup* setup = tovo_voip_account_setup_lookup(cfg->setup_name);
  if (setup == nullptr) return;
  // Stored before the login, so tovo_voip_proxy_config_update does not activate the setup again
  // while the context exists, even if the login below fails.
  cfg->setup_ctx = tovo_voip_account_setup_ctx_new(setup, cfg);
  if (cfg->reg_identity == nullptr) return;
  unsigned caps = tovo_voip_account_setup_capabilities(setup);
  if (caps & 0x10) {
    if (tovo_voip_account_setup_login(cfg->setup_ctx, cfg->reg_identity, nullptr) != 0) {
      char text[512];
      snprintf(text, sizeof text, "Could not login as %s", cfg->reg_identity);
      tovo_voip_core_display_warning(cfg->core, text);
      return;
    }
  }
  // Comes after the login, whose failure returns early and leaves the server address untouched.
  if (caps & 0x01) {
    char proxy[256];
    if (tovo_voip_account_setup_get_proxy(cfg->setup_ctx, nullptr, proxy, sizeof proxy) == 0)
      tovo_voip_proxy_config_set_server_addr(cfg, proxy);
  }
}

// The setup runs first because it can supply the server address that the REGISTER uses. The mark
// is cleared whatever the registration returned, so a failed one is not repeated here until the
// account is committed again.
void tovo_voip_proxy_config_update(ProxyConfig* cfg) {
  if (cfg->commit) {
    if (cfg->setup_name != nullptr && cfg->setup_name[0] != '\0' && cfg->setup_ctx == nullptr)
      tovo_voip_proxy_config_activate_setup(cfg);
    tovo_voip_proxy_config_register(cfg);
    if (cfg->publish && cfg->publish_op == nullptr && cfg->core != nullptr)
      tovo_voip_proxy_config_send_publish(cfg, cfg->core->presence_mode);
    cfg->commit = 0;
  }
}

// The list keeps the pointer itself, not a copy. An account already listed returns 0 without being
// committed again; |core| must be stored before the final call, which reads it from |cfg|.
int tovo_voip_core_add_proxy_config(KWVoip* core, ProxyConfig* cfg) {
  if (!tovo_voip_proxy_config_check(core, cfg)) return -1;
  if (ms_list_find(core->sip_conf.proxies, cfg) != nullptr) return 0;
  core->sip_conf.proxies = ms_list_append(core->sip_conf.proxies, cfg);
  cfg->core = core;
  tovo_voip_proxy_config_done(cfg);
  return 0;
}

// The account is moved to the deleted list with its removal time and not freed, so the record and
// its operation outlive the unregistration started here. Clearing the default keeps it from naming
// an account outside the active list.
void tovo_voip_core_remove_proxy_config(KWVoip* core, ProxyConfig* cfg) {
  if (ms_list_find(core->sip_conf.proxies, cfg) == nullptr) return;
  core->sip_conf.proxies = ms_list_remove(core->sip_conf.proxies, cfg);
  core->sip_conf.deleted_proxies = ms_list_append(core->sip_conf.deleted_proxies, cfg);
  cfg->deletion_date = tovo_voip_core_now(core);
  tovo_voip_proxy_config_unregister(cfg);
  if (core->sip_conf.default_proxy == cfg) core->sip_conf.default_proxy = nullptr;
}

void tovo_voip_core_clear_proxy_configs(KWVoip* core) {
  // Removal unlinks entries from the core's list, so the walk goes over a copy.
  MSList* copy = ms_list_copy(core->sip_conf.proxies);
  for (MSList* e = copy; e != nullptr; e = e->next) tovo_voip_core_remove_proxy_config(core, static_cast<ProxyConfig*>(e->data));
  ms_list_free(copy);
}

const MSList* tovo_voip_core_get_proxy_config_list(const KWVoip* core) { return core->sip_conf.proxies; }

// An account that is not in the list clears the default; the previous one is not kept.
void tovo_voip_core_set_default_proxy(KWVoip* core, ProxyConfig* cfg) {
  core->sip_conf.default_proxy = cfg != nullptr && ms_list_find(core->sip_conf.proxies, cfg) != nullptr ? cfg : nullptr;
}

void tovo_voip_core_set_default_proxy_index(KWVoip* core, int index) {
  // The -1 that tovo_voip_core_get_default_proxy returns for no default can thus be handed back
  // here.
  if (index < 0) {
    core->sip_conf.default_proxy = nullptr;
    return;
  }
  tovo_voip_core_set_default_proxy(core, static_cast<ProxyConfig*>(ms_list_nth_data(core->sip_conf.proxies, index)));
}

// Returns the zero-based position, so the third account gives 2. |cfg|, when given, is written
// even if there is no default, and then receives null.
int tovo_voip_core_get_default_proxy(KWVoip* core, ProxyConfig** cfg) {
  ProxyConfig* def = core->sip_conf.default_proxy;
  if (cfg != nullptr) *cfg = def;
  if (def == nullptr) return -1;
  int pos = 0;
  for (MSList* e = core->sip_conf.proxies; e != nullptr; e = e->next, ++pos) {
    if (e->data == def) return pos;
  }
  return -1;
}
