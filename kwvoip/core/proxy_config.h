// SIP accounts of the call core: the registrar/proxy, the identity, the REGISTER they send from
// the core's update pass, their registration states and the dialled-number normalisation.
// Core's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct KWVoip;
struct SigOp;
struct tovo_account_setup_ctx;
struct MSList;

struct ProxyConfig {
  KWVoip* core;
  char* reg_proxy;  // server address, URI-only form
  char* reg_identity;
  char* reg_route;
  char* realm;  // domain of the identity
  int expires;
  SigOp* op;
  char* setup_name;
  tovo_account_setup_ctx* setup_ctx;
  char* dial_prefix;
  int state;
  SigOp* publish_op;
  uint8_t commit;
  uint8_t reg_sendregister;
  uint8_t registered;
  uint8_t publish;
  uint8_t dial_escape_plus;
  time_t deletion_date;
  int error;  // 0 none, 1 no response, 2 credentials refused
  char* contact_params;
};

// Registration states and their texts.
enum { TOVO_REG_NONE = 0, TOVO_REG_PROGRESS = 1, TOVO_REG_OK = 2, TOVO_REG_CLEARED = 3, TOVO_REG_FAILED = 4 };

ProxyConfig* tovo_voip_proxy_config_new();
void tovo_voip_proxy_config_destroy(ProxyConfig* cfg);
int tovo_voip_proxy_config_set_server_addr(ProxyConfig* cfg, const char* server_addr);
const char* tovo_voip_proxy_config_get_server_addr(const ProxyConfig* cfg);
int tovo_voip_proxy_config_set_identity(ProxyConfig* cfg, const char* identity);
const char* tovo_voip_proxy_config_get_identity(const ProxyConfig* cfg);
const char* tovo_voip_proxy_config_get_domain(const ProxyConfig* cfg);
const char* tovo_voip_proxy_config_get_route(const ProxyConfig* cfg);
void tovo_voip_proxy_config_enable_register(ProxyConfig* cfg, uint8_t on);
bool tovo_voip_proxy_config_register_enabled(const ProxyConfig* cfg);
bool tovo_voip_proxy_config_is_registered(const ProxyConfig* cfg);
void tovo_voip_proxy_config_set_dial_escape_plus(ProxyConfig* cfg, uint8_t on);
void tovo_voip_proxy_config_set_dial_prefix(ProxyConfig* cfg, const char* prefix);
void tovo_voip_proxy_config_set_expires(ProxyConfig* cfg, int expires);
void tovo_voip_proxy_config_set_contact_params(ProxyConfig* cfg, const char* params);
void tovo_voip_proxy_config_set_setup_name(ProxyConfig* cfg, const char* name);
// Always 0; writes the normalised number into |result| (always terminated).
int tovo_voip_proxy_config_normalize_number(ProxyConfig* cfg, const char* number, char* result, size_t size);
int tovo_voip_proxy_config_get_error(const ProxyConfig* cfg);
void tovo_voip_proxy_config_set_error(ProxyConfig* cfg, int error);
KWVoip* tovo_voip_proxy_config_get_core(const ProxyConfig* cfg);
int tovo_voip_proxy_config_get_state(const ProxyConfig* cfg);
// True with a server address and an identity; otherwise one warning on slot 11 and false.
bool tovo_voip_proxy_config_check(KWVoip* core, ProxyConfig* cfg);
int tovo_voip_proxy_config_done(ProxyConfig* cfg);
int tovo_voip_proxy_config_register(ProxyConfig* cfg);
void tovo_voip_proxy_config_unregister(ProxyConfig* cfg);
void tovo_voip_proxy_config_set_state(ProxyConfig* cfg, int state, const char* text);
void tovo_voip_proxy_config_update(ProxyConfig* cfg);
void tovo_voip_proxy_config_activate_setup(ProxyConfig* cfg);
// The contact of a REGISTER ("<uri>" or "<uri;params>"; free with free()), or NULL.
char* tovo_voip_proxy_config_build_contact(ProxyConfig* cfg);

int tovo_voip_core_add_proxy_config(KWVoip* core, ProxyConfig* cfg);
void tovo_voip_core_remove_proxy_config(KWVoip* core, ProxyConfig* cfg);
void tovo_voip_core_clear_proxy_configs(KWVoip* core);
const MSList* tovo_voip_core_get_proxy_config_list(const KWVoip* core);
void tovo_voip_core_set_default_proxy(KWVoip* core, ProxyConfig* cfg);
void tovo_voip_core_set_default_proxy_index(KWVoip* core, int index);
int tovo_voip_core_get_default_proxy(KWVoip* core, ProxyConfig** cfg);
