// The signalling layer object: start and stop of the user agent, listening, options, the trace
// bridge, the operation lists and the search of an event's operation.
#include "kwvoip/core/sig_layer.h"

#include <netinet/in.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_port.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/sig_address.h"
#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

// Sets up the user agent for the core and finds the operation an event belongs to. sig_layer_new
// starts the user agent's context, callbacks and settings follow, and sig_layer_listen applies the
// options and TLS settings and opens a transport. The layer's lists hold plain pointers to ops it
// does not own, so an op must be taken off them with sig_layer_forget_op before it is freed. The
// user agent's context and the trace handler are not tied to one layer: a change made through one
// affects the whole process. Trace texts of osip pass through a bridge into the common log.
bool g_trace_installed = false;
// The live layers: an op names its layer by pointer, and its release only touches a layer that
// still exists.
std::vector<sip_signalling_layer*> g_layers;

// Lower trace levels are more severe: 0 is fatal, 1 and 2 are errors, 3 is a warning, 4 to 7 are
// messages. The bridge is installed up to level 7, so the debug case is for callers that pass a
// higher level themselves.
int trace_level_to_log(int level) {
  if (level <= 0) return SIPUA_LOG_FATAL;
  if (level <= 2) return SIPUA_LOG_ERROR;
  if (level == 3) return SIPUA_LOG_WARNING;
  if (level <= 7) return SIPUA_LOG_MESSAGE;
  return SIPUA_LOG_DEBUG;
}

void osip_trace_bridge(const char* fi, int li, osip_trace_level_t level, const char* chfr, va_list ap) {
  char text[2048];
  vsnprintf(text, sizeof text, chfr, ap);
  sig_trace_to_log(fi, li, static_cast<int>(level), text);
}

void remove_from(std::vector<SigOp*>& list, SigOp* op) { list.erase(std::remove(list.begin(), list.end(), op), list.end()); }

// The pointer to member lets one search serve cid, rid, sid and nid. New ops start with -1 in
// these fields, so a search for a positive id skips those not yet assigned.
SigOp* find_by(std::vector<SigOp*>& list, int SigOp::*field, int id) {
  for (SigOp* op : list) {
    if (op->*field == id) return op;
  }
  return nullptr;
}

}  // namespace

void sig_noop() {}

void sig_trace_to_log(const char* file, int line, int level, const char* text) {
  int log_level = trace_level_to_log(level);
  // The mask is tested before any copying, so a level that is switched off costs almost nothing.
  if ((sipua_rtp_log_mask() & log_level) == 0 || text == nullptr) return;
  char copy[2048];
  snprintf(copy, sizeof copy, "%s", text);
  size_t n = strlen(copy);
  // The line feed is removed before the carriage return, so a text ending in both loses both. Only
  // one line end is taken off; earlier ones stay.
  if (n > 0 && copy[n - 1] == '\n') copy[--n] = 0;
  if (n > 0 && copy[n - 1] == '\r') copy[--n] = 0;
  // Only the part after the last slash is logged, so src/a/b.c appears as b.c; a null file name
  // becomes an empty one.
  const char* base = file != nullptr ? strrchr(file, '/') : nullptr;
  sipua_rtp_log(log_level, "|%s:%d| %s", base != nullptr ? base + 1 : (file != nullptr ? file : ""), line, copy);
}

void sig_log_debug(const char* fmt, ...) {
  if ((sipua_rtp_log_mask() & SIPUA_LOG_DEBUG) == 0) return;
  va_list ap;
  va_start(ap, fmt);
  sipua_rtp_logv(SIPUA_LOG_DEBUG, fmt, ap);
  va_end(ap);
}

sip_signalling_layer* sig_layer_new() {
  if (!g_trace_installed) {
    // The user agent's start re-installs its own bridge to the same handler at the same levels.
    osip_trace_initialize_func(static_cast<osip_trace_level_t>(7), osip_trace_bridge);
    g_trace_installed = true;
  }
  auto* layer = new sip_signalling_layer{};
  layer->keep_alive_period = 30;
  layer->contact_check = 1;
  SigCallbacks empty{};
  // Passing an empty table through the setter fills the slots with sig_noop, so the layer can take
  // events before the core has set its own callbacks.
  sig_layer_set_callbacks(layer, &empty);
  sipua_context_init();
  g_layers.push_back(layer);
  return layer;
}

void sig_layer_destroy(sip_signalling_layer* layer) {
  if (layer == nullptr) return;
  // Taken off first: from here on sig_layer_forget_op returns without touching this layer.
  g_layers.erase(std::remove(g_layers.begin(), g_layers.end(), layer), g_layers.end());
  sipua_context_quit();
  // Ops still listed belong to the core; they no longer point to this layer.
  for (auto* list : {&layer->calls, &layer->registrations, &layer->out_subscriptions, &layer->in_subscriptions,
                     &layer->pending_auths, &layer->others}) {
    // An op may stand in several lists and is then simply cleared more than once. Code that runs
    // on an op after this must expect a null layer.
    for (SigOp* op : *list) op->layer = nullptr;
  }
  free(layer->root_ca);
  delete layer;
}

void sig_layer_set_callbacks(sip_signalling_layer* layer, const SigCallbacks* table) {
  layer->callbacks = *table;
  // Every slot is a function pointer; the empty ones get sig_noop, slot 12 stays empty.
  using Fn = void (*)();
  // The table is walked as an array, which works only while every member is a plain function
  // pointer. The assertion stops the build when a slot is added or removed, but does not notice a
  // changed order.
  constexpr size_t kSlots = sizeof(SigCallbacks) / sizeof(Fn);
  static_assert(kSlots == 22, "22 slots");
  auto* slots = reinterpret_cast<Fn*>(&layer->callbacks);
  for (size_t i = 0; i < kSlots; ++i) {
    // Slot 12 is on_picture_update_request. It stays null when the core gives none, so it must be
    // tested before it is called; moving members in SigCallbacks would shift this exception to
    // another callback.
    if (i != 12 && slots[i] == nullptr) slots[i] = sig_noop;
  }
}

// The table is copied, so the caller's may go away. Entries may stay null; those who use a hook
// test it first.
void sig_layer_set_hooks(sip_signalling_layer* layer, const SigCoreHooks* hooks) { layer->hooks = *hooks; }
void sig_layer_set_user_pointer(sip_signalling_layer* layer, void* core) { layer->user_pointer = core; }
void* sig_layer_get_user_pointer(const sip_signalling_layer* layer) { return layer->user_pointer; }

void sig_layer_apply_tls(sip_signalling_layer* layer) {
  sipua_context_lock();
  if (layer->root_ca != nullptr) {
    auto ctx = std::make_unique<sipua_tls_context>();
    std::memset(ctx.get(), 0, sizeof *ctx);
    // The strict comparison leaves room for the terminating zero: a field of n bytes takes a path
    // of at most n - 1 characters.
    if (std::strlen(layer->root_ca) < sizeof ctx->root_ca) {
      std::memcpy(ctx->root_ca, layer->root_ca, std::strlen(layer->root_ca) + 1);
      sipua_tls_set_context(ctx.get());
    } else {
      // A path that does not fit is never cut into another one.
      sipua_rtp_log(SIPUA_LOG_WARNING, "root CA path too long for the TLS settings; not applied");
    }
  }
  // Both verification switches are applied even when there is no root CA path or it did not fit.
  sipua_tls_set_verify(layer->verify_certs);
  sipua_tls_set_verify_host(layer->verify_cn);
  sipua_context_unlock();
}

int sig_layer_listen(sip_signalling_layer* layer, const char* address, int port, int transport, int secure) {
  // TLS also listens on TCP. Whether the socket is encrypted is decided by the secure argument
  // alone, so the caller must pass it along with SigTransportTLS.
  int proto = transport == SigTransportUDP ? IPPROTO_UDP : IPPROTO_TCP;
  // The combinations that cannot be served are refused before any option is changed.
  if (transport == SigTransportUDP && secure) return -1;
  if (transport == SigTransportDTLS) return -1;
  sipua_context_lock();
  sipua_option_set(1, &layer->keep_alive_period);
  sipua_context_unlock();
  if (transport == SigTransportTCP || transport == SigTransportTLS) sig_layer_apply_tls(layer);
  // A colon marks an IPv6 address, since a port is passed separately. A null address selects IPv4.
  bool v6 = address != nullptr && strchr(address, ':') != nullptr;
  sipua_ipv6_enable(v6 ? 1 : 0);
  int rc = sipua_transport_listen(proto, address, port, v6 ? AF_INET6 : AF_INET, secure);
  sipua_context_lock();
  sipua_option_set(1, &layer->keep_alive_period);
  sipua_context_unlock();
  // Set even when listening failed, so that sig_layer_reset_transports then still restarts the
  // context.
  layer->transports_started = 1;
  return rc;
}

int sig_layer_reset_transports(sip_signalling_layer* layer) {
  // Transports are closed by restarting the whole user agent context. Before the first listen
  // there is nothing to close; afterwards sig_layer_listen must be called again to receive
  // anything.
  if (layer->transports_started) {
    sipua_context_quit();
    sipua_context_init();
    layer->transports_started = 0;
  }
  return 0;
}

void sig_layer_set_user_agent(sip_signalling_layer* layer, const char* text) {
  (void)layer;
  sipua_context_lock();
  sipua_user_agent_set(text);
  sipua_context_unlock();
}

void sig_layer_set_keep_alive(sip_signalling_layer* layer, int period) {
  // Remembered as well as applied, because sig_layer_listen sets the stored period again, for
  // instance after a reset.
  layer->keep_alive_period = period;
  sipua_context_lock();
  sipua_option_set(1, &period);
  sipua_context_unlock();
}

void sig_layer_set_root_ca(sip_signalling_layer* layer, const char* path) {
  free(layer->root_ca);
  // The layer keeps its own copy and frees it when it is replaced or the layer is destroyed.
  layer->root_ca = path != nullptr ? strdup(path) : nullptr;
  sig_layer_apply_tls(layer);
}

void sig_layer_set_verify_certs(sip_signalling_layer* layer, uint8_t on) {
  layer->verify_certs = on;
  sig_layer_apply_tls(layer);
}

void sig_layer_set_verify_cn(sip_signalling_layer* layer, uint8_t on) {
  layer->verify_cn = on;
  sig_layer_apply_tls(layer);
}

// Read when an answer is negotiated in sig_call_compute_final_media, so a change does not affect
// answers already prepared.
void sig_layer_set_one_codec_answer(sip_signalling_layer* layer, uint8_t on) { layer->one_codec_answer = on; }
void sig_layer_set_contact_check(sip_signalling_layer* layer, uint8_t on) { layer->contact_check = on; }
void sig_layer_set_expire_old_contacts(sip_signalling_layer* layer, uint8_t on) { layer->expire_old_contacts = on; }

int sig_layer_get_local_address(int family, char* buf, int size) {
  sipua_context_lock();
  int rc = sipua_local_ip_guess(family, buf, size);
  sipua_context_unlock();
  return rc;
}

payload_profile* sig_layer_profile(sip_signalling_layer* layer) {
  if (layer->hooks.get_profile != nullptr) return layer->hooks.get_profile(layer->user_pointer);
  // Without the hook, the user pointer is taken to be a KWVoip. A core that stores another type
  // there must supply get_profile, since the cast is not checked.
  if (layer->user_pointer != nullptr) return static_cast<KWVoip*>(layer->user_pointer)->profile;
  return nullptr;
}

SigOp* sig_find_op_for_event(sip_signalling_layer* layer, const sipua_event* ev) {
  // The first positive identifier decides alone: when its list has no match the result is null,
  // and the later ones are not tried. Only an event without any of them is matched by the Call-ID
  // of its response.
  if (ev->cid > 0) return find_by(layer->calls, &SigOp::cid, ev->cid);
  if (ev->reg_id > 0) return find_by(layer->registrations, &SigOp::rid, ev->reg_id);
  if (ev->sub_id > 0) return find_by(layer->out_subscriptions, &SigOp::sid, ev->sub_id);
  if (ev->insub_id > 0) return find_by(layer->in_subscriptions, &SigOp::nid, ev->insub_id);
  if (ev->response != nullptr && ev->response->call_id != nullptr) {
    char* cid = nullptr;
    if (osip_call_id_to_str(ev->response->call_id, &cid) != 0 || cid == nullptr) return nullptr;
    SigOp* found = nullptr;
    for (SigOp* op : layer->others) {
      if (op->call_id != nullptr && strcmp(op->call_id, cid) == 0) {
        found = op;
        break;
      }
    }
    // This text comes from osip's allocator, and it is released after the search whether or not an
    // op was found.
    osip_free(cid);
    return found;
  }
  return nullptr;
}

void sig_add_other_op(sip_signalling_layer* layer, SigOp* op, osip_message_t* request) {
  char* cid = nullptr;
  if (request != nullptr && request->call_id != nullptr) osip_call_id_to_str(request->call_id, &cid);
  free(op->call_id);
  // Copied with strdup because the op's texts are released with free. A request without a Call-ID
  // leaves the field null, and such an op is never matched. A second request on the same op
  // replaces the first one's Call-ID.
  op->call_id = cid != nullptr ? strdup(cid) : nullptr;
  if (cid != nullptr) osip_free(cid);
  if (std::find(layer->others.begin(), layer->others.end(), op) == layer->others.end()) layer->others.push_back(op);
}

void sig_layer_forget_op(sip_signalling_layer* layer, SigOp* op) {
  // The pointer is only compared until it is found among the live layers; a destroyed layer is
  // therefore never read, even if an op is released after it.
  if (std::find(g_layers.begin(), g_layers.end(), layer) == g_layers.end()) return;
  remove_from(layer->calls, op);
  remove_from(layer->registrations, op);
  remove_from(layer->out_subscriptions, op);
  remove_from(layer->in_subscriptions, op);
  remove_from(layer->pending_auths, op);
  remove_from(layer->others, op);
  // Otherwise a REFER accepted inside the refer slot would leave the layer pointing to a freed op.
  if (layer->refer_notify_op == op) layer->refer_notify_op = nullptr;
}

void sig_op_normalize_route(SigOp* op) {
  if (op->route == nullptr) return;
  SipAddress* addr = sig_address_parse(op->route);
  if (addr == nullptr) {
    // A route that does not parse is dropped, so the call goes out without one rather than with a
    // damaged one.
    sig_op_set_route(op, nullptr);
    return;
  }
  osip_uri_param_t* lr = nullptr;
  osip_uri_uparam_get_byname(addr->url, const_cast<char*>("lr"), &lr);
  if (lr == nullptr) {
    // The lr parameter marks the proxy as a loose router, which leaves the request URI as the
    // final destination: sip:proxy becomes sip:proxy;lr. A route that already has it keeps its
    // text unchanged.
    osip_uri_uparam_add(addr->url, osip_strdup("lr"), nullptr);
    char* text = sig_address_to_string(addr);
    sig_op_set_route(op, text);
    free(text);
  }
  sig_address_free(addr);
}

// Has to be set before sig_call, which reads it to decide whether the header part of the
// destination is removed.
void sig_op_set_destination_untrusted(SigOp* op, uint8_t untrusted) { op->dest_untrusted = untrusted; }
void sig_refer_refuse(sip_signalling_layer* layer) { layer->refer_refused = 1; }
