// Account set-ups: the process-wide list of set-ups that manage a proxy configuration, their
// contexts, and the built-in "SipLogin".
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/core/address.h"
#include "kwvoip/core/auth_info.h"
#include "kwvoip/core/core_internal.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/proxy_config.h"

// Keeps a process-wide list of account set-ups, each a record of callbacks, and calls them through
// a context that ties one set-up to one proxy configuration. The built-in one is registered first,
// then a caller looks a set-up up by name, creates a context, logs in or out through it and frees
// it. Login leaves the domain and user name in the context, and the proxy query falls back on that
// domain. The built-in set-up works by changing the configuration's identity and its registration
// switch.
struct tovo_account_setup {
  const char* name;
  unsigned capabilities;  // 0x10 account creation, 0x20 login
  // Set by the first successful look-up and cleared by uninit, so that init and exit run in pairs.
  bool initialized;
  void (*init)();
  void (*exit)();
  // Callbacks may be null: the instance hooks are then skipped, and login, get_proxy and logout
  // report -1.
  void (*instance_init)(tovo_account_setup_ctx* ctx);
  void (*instance_free)(tovo_account_setup_ctx* ctx);
  int (*login)(tovo_account_setup_ctx* ctx, const char* uri, const char* password);
  int (*get_proxy)(tovo_account_setup_ctx* ctx, const char* domain, char* out, size_t size);
  int (*logout)(tovo_account_setup_ctx* ctx);
};

namespace {

std::vector<tovo_account_setup*> g_setups;

// A configuration without a core just keeps its changed fields; there is nothing to hand them to
// yet.
void apply(ProxyConfig* cfg) {
  if (cfg->core != nullptr) tovo_voip_proxy_config_done(cfg);
}

// Registration stays off from the creation of the context until a login supplies an identity.
void sip_login_instance_init(tovo_account_setup_ctx* ctx) { tovo_voip_proxy_config_enable_register(ctx->cfg, 0); }

// "john.smith" → "John Smith"; a second '.' ends the name.
std::string display_name_of(const char* user) {
  std::string out;
  bool upper = true;
  int dots = 0;
  for (const char* p = user; *p != '\0'; ++p) {
    if (*p == '.') {
      // Leaves before the space is added, so "a.b.c" gives "A B" with no trailing blank.
      if (++dots == 2) break;
      out += ' ';
      upper = true;
      continue;
    }
    // The cast matters because toupper is undefined for negative values, which bytes above 127 can
    // be as plain char. Later letters keep their case: "john.SMITH" gives "John SMITH".
    out += upper ? static_cast<char>(toupper(static_cast<unsigned char>(*p))) : *p;
    upper = false;
  }
  return out;
}

int sip_login_login(tovo_account_setup_ctx* ctx, const char* uri, const char* password) {
  SipAddress* addr = tovo_voip_address_new(uri);
  if (addr == nullptr) return -1;
  const char* user = tovo_voip_address_get_username(addr);
  if (tovo_voip_address_get_display_name(addr) != nullptr && user != nullptr)
    tovo_voip_address_set_display_name(addr, display_name_of(user).c_str());
  char* identity = tovo_voip_address_as_string(addr);
  tovo_voip_proxy_config_set_identity(ctx->cfg, identity);
  free(identity);
  // Credentials are added to the core, so without one, or without a password, the login goes on
  // with the identity alone. The user name was obtained from addr, which is therefore destroyed
  // only after this block.
  if (password != nullptr && ctx->cfg->core != nullptr) {
    AuthInfo* ai = tovo_voip_auth_info_new(user, nullptr, password, nullptr, nullptr);
    tovo_voip_core_add_auth_info(ctx->cfg->core, ai);
    tovo_voip_auth_info_destroy(ai);
  }
  tovo_voip_address_destroy(addr);
  // Switched on after the identity is set and before apply, so the core sees both changes
  // together.
  tovo_voip_proxy_config_enable_register(ctx->cfg, 1);
  apply(ctx->cfg);
  return 0;
}

int sip_login_logout(tovo_account_setup_ctx* ctx) {
  // Only registration is withdrawn here; the identity and any credentials added at login are left
  // in place.
  tovo_voip_proxy_config_enable_register(ctx->cfg, 0);
  apply(ctx->cfg);
  return 0;
}

tovo_account_setup g_sip_login = {"SipLogin", 0x20,    false, nullptr, nullptr, sip_login_instance_init, nullptr,
                                  sip_login_login, nullptr, sip_login_logout};

}  // namespace

void tovo_voip_account_setups_init() {
  // Makes repeated calls harmless: the built-in set-up is never listed twice.
  for (auto* s : g_setups) {
    if (s == &g_sip_login) return;
  }
  g_setups.push_back(&g_sip_login);
}

// Matching ignores case, so "siplogin" finds "SipLogin". A set-up's init is put off until it is
// first looked up; a null or unknown name gives nullptr.
tovo_account_setup* tovo_voip_account_setup_lookup(const char* name) {
  if (name == nullptr) return nullptr;
  for (auto* s : g_setups) {
    if (strcasecmp(s->name, name) == 0) {
      if (!s->initialized) {
        if (s->init != nullptr) s->init();
        s->initialized = true;
      }
      return s;
    }
  }
  return nullptr;
}

unsigned tovo_voip_account_setup_capabilities(const tovo_account_setup* setup) { return setup->capabilities; }

tovo_account_setup_ctx* tovo_voip_account_setup_ctx_new(tovo_account_setup* setup, ProxyConfig* cfg) {
  // Zeroed memory makes domain and username empty strings, so a proxy query before any login
  // passes "" rather than garbage.
  auto* ctx = static_cast<tovo_account_setup_ctx*>(calloc(1, sizeof(tovo_account_setup_ctx)));
  ctx->setup = setup;
  ctx->cfg = cfg;
  if (setup->instance_init != nullptr) setup->instance_init(ctx);
  return ctx;
}

void tovo_voip_account_setup_ctx_free(tovo_account_setup_ctx* ctx) {
  if (ctx == nullptr) return;
  // Must come before free, since the callback still receives the context. The proxy configuration
  // is not released here.
  if (ctx->setup->instance_free != nullptr) ctx->setup->instance_free(ctx);
  free(ctx);
}

int tovo_voip_account_setup_login(tovo_account_setup_ctx* ctx, const char* uri, const char* password) {
  SipAddress* addr = tovo_voip_address_new(uri);
  if (addr == nullptr) return -1;
  // Parts too long for the context are cut and still terminated. An absent part becomes "",
  // because printing a null string with %s is undefined.
  snprintf(ctx->domain, sizeof ctx->domain, "%s",
           tovo_voip_address_get_domain(addr) != nullptr ? tovo_voip_address_get_domain(addr) : "");
  snprintf(ctx->username, sizeof ctx->username, "%s",
           tovo_voip_address_get_username(addr) != nullptr ? tovo_voip_address_get_username(addr) : "");
  tovo_voip_address_destroy(addr);
  // Checked only now, so domain and username are filled in even when the set-up offers no login.
  if (ctx->setup->login == nullptr) return -1;
  return ctx->setup->login(ctx, uri, password);
}

int tovo_voip_account_setup_get_proxy(tovo_account_setup_ctx* ctx, const char* domain, char* out, size_t size) {
  if (ctx->setup->get_proxy == nullptr) return -1;
  return ctx->setup->get_proxy(ctx, domain != nullptr ? domain : ctx->domain, out, size);
}

int tovo_voip_account_setup_logout(tovo_account_setup_ctx* ctx) {
  if (ctx->setup->logout == nullptr) return -1;
  return ctx->setup->logout(ctx);
}

// Entries stay in the list with their flag cleared, so a later look-up runs init again.
void tovo_voip_account_setups_uninit() {
  for (auto* s : g_setups) {
    if (s->initialized && s->exit != nullptr) s->exit();
    s->initialized = false;
  }
}
