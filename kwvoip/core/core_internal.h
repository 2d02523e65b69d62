// What the core's sources share beyond the public headers: the runtime record of worker threads
// and results, the account set-ups and the challenge answer.
#pragma once

#include <cstddef>
#include <ctime>

struct KWVoip;
struct SigOp;
struct ProxyConfig;

// Answers a challenge of |op| by the credential rules. |from_challenge|: called by slot 8 (the
// hand-out limit applies, slot 3 is asked when nothing is usable and the op fails when slot 3
// brought nothing); otherwise serving an op that waits (after credentials were added).
void tovo_voip_core_answer_challenge(KWVoip* core, SigOp* op, const char* realm, const char* username,
                                     bool from_challenge);
// The op's requests go to an account's registrar or outbound proxy of this core.
bool tovo_voip_core_op_goes_to_own_server(KWVoip* core, const SigOp* op);
// Installs the 22 signalling handlers of the core into |core->sig|.
void tovo_voip_core_install_sig_handlers(KWVoip* core);
// The core's SIP listening point could not be opened: registrations fail at once.
bool tovo_voip_core_sip_unavailable(const KWVoip* core);

// ---- Account set-ups ----
struct tovo_account_setup;
struct tovo_account_setup_ctx {
  tovo_account_setup* setup;
  ProxyConfig* cfg;
  char domain[128];
  char username[128];
};
// Registers the built-in "SipLogin" (once per process).
void tovo_voip_account_setups_init();
// Case-insensitive; the first look-up runs the set-up's init. NULL when unknown.
tovo_account_setup* tovo_voip_account_setup_lookup(const char* name);
unsigned tovo_voip_account_setup_capabilities(const tovo_account_setup* setup);
tovo_account_setup_ctx* tovo_voip_account_setup_ctx_new(tovo_account_setup* setup, ProxyConfig* cfg);
void tovo_voip_account_setup_ctx_free(tovo_account_setup_ctx* ctx);
int tovo_voip_account_setup_login(tovo_account_setup_ctx* ctx, const char* uri, const char* password);
int tovo_voip_account_setup_get_proxy(tovo_account_setup_ctx* ctx, const char* domain, char* out, size_t size);
int tovo_voip_account_setup_logout(tovo_account_setup_ctx* ctx);
// Runs the exit function of every initialised set-up (shut-down).
void tovo_voip_account_setups_uninit();
