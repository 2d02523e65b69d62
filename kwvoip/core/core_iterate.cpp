// The core's periodic step, the automatic network check, reachability and keep-alive.
#include <sys/socket.h>

#include <cstring>

#include "kwvoip/core/call.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/local_ip.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/media/ms_event_queue.h"

namespace {

// Process-wide: a later core starts from the previous core's last result.
time_t g_last_check = 0;
// Starting from false, a first check that finds a usable address counts as a change and is
// reported, while a first check without one reports nothing.
bool g_last_result = false;

}  // namespace

// With the time back at 0 the next check runs at once, and a usable address is again reported as a
// change.
void tovo_voip_network_check_reset() {
  g_last_check = 0;
  g_last_result = false;
}

void tovo_voip_core_network_check(KWVoip* core, time_t now) {
  // Zero stands for "never checked". After a check at second 100 the next one runs at 105 at the
  // earliest.
  if (g_last_check != 0 && now - g_last_check < 5) return;
  char local[64];
  tovo_voip_probe_local_ip(core->sip_conf.ipv6_enabled ? AF_INET6 : AF_INET, nullptr, local);
  // A loopback address in either family counts as having no network.
  bool usable = strcmp(local, "::1") != 0 && strcmp(local, "127.0.0.1") != 0;
  g_last_check = now;
  // Only a change is passed on, so accounts are not marked for commit again at every check.
  if (usable != g_last_result) {
    tovo_voip_core_set_network_reachable_internal(core, usable, now);
    g_last_result = usable;
  }
}

void tovo_voip_core_set_network_reachable_internal(KWVoip* core, bool reachable, time_t now) {
  for (MSList* e = core->sip_conf.proxies; e != nullptr; e = e->next) {
    auto* cfg = static_cast<ProxyConfig*>(e->data);
    if (!cfg->reg_sendregister) continue;
    // The flag only marks the account. When the change comes from the periodic step, the proxy
    // update later in that same step sees it.
    if (reachable) cfg->commit = 1;
    else cfg->registered = 0;
  }
  core->network_up_time = now;
  core->network_reachable = reachable;
}

void tovo_voip_core_set_network_reachable(KWVoip* core, bool reachable) {
  // Without this the next automatic check could overwrite the state the application has just set.
  core->sip_conf.auto_net_check = false;
  tovo_voip_core_set_network_reachable_internal(core, reachable, tovo_voip_core_now(core));
}

void tovo_voip_core_enable_keep_alive(KWVoip* core, bool on) {
  // A period of 0 is what turns keep-alive off.
  sig_layer_set_keep_alive(core->sig, on ? core->sip_conf.keep_alive_period : 0);
}

void tovo_voip_core_update_proxies(KWVoip* core) {
  for (MSList* e = core->sip_conf.proxies; e != nullptr; e = e->next)
    tovo_voip_proxy_config_update(static_cast<ProxyConfig*>(e->data));
  time_t now = tovo_voip_core_now(core);
  for (MSList* e = core->sip_conf.deleted_proxies; e != nullptr;) {
    auto* cfg = static_cast<ProxyConfig*>(e->data);
    // The successor is read first, because the link may be removed below.
    MSList* next = e->next;
    // Deleted accounts linger for more than five seconds: one deleted at second 100 is destroyed
    // from 106 on.
    if (now - cfg->deletion_date > 5) {
      core->sip_conf.deleted_proxies = ms_list_remove_link(core->sip_conf.deleted_proxies, e);
      tovo_voip_proxy_config_destroy(cfg);
    }
    e = next;
  }
}

// Must be called regularly from the core's own thread. One time value serves the whole step, and
// the network check comes before the proxy update so that accounts it marks are handled in the
// same round.
void tovo_voip_core_iterate(KWVoip* core) {
  time_t now = tovo_voip_core_now(core);
  sig_pump_events(core->sig);
  if (core->msevq != nullptr) ms_event_queue_pump(core->msevq);
  // Results of the core's workers (STUN tests, ENUM look-ups) come back on this thread.
  tovo_voip_core_drain_results(core);
  if (core->sip_conf.auto_net_check) tovo_voip_core_network_check(core, now);
  tovo_voip_core_update_proxies(core);
  tovo_voip_core_calls_iterate(core);
  // Friends get their first update once per core, more than three seconds after the network stamp:
  // a stamp of 100 lets it run from 104.
  if (!core->initial_subscribes_sent && core->network_up_time != 0 && now - core->network_up_time > 3) {
    tovo_voip_core_update_friends(core);
    core->initial_subscribes_sent = true;
  }
}
