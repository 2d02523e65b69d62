// The core object: start-up and shut-down, the settings, the SIP transports with their port draws,
// the primary contact, the local-address choice and the worker threads of the core.
#include "kwvoip/core/call.h"
#include "kwvoip/core/kwvoip.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "kwvoip/core/address.h"
#include "kwvoip/core/auth_info.h"
#include "kwvoip/core/codecs.h"
#include "kwvoip/core/config_store.h"
#include "kwvoip/core/core_internal.h"
#include "kwvoip/core/local_ip.h"
#include "kwvoip/sipua/sipua.h"
#include "kwvoip/core/presence.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_event_queue.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/media/ms_volume.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_scheduler.h"

// Builds and tears down the one core object on which the calls, accounts, media devices and
// signalling layer hang, and keeps its settings. Start-up runs in numbered steps, since later ones
// read what earlier ones stored; shut-down ends workers and calls first and frees memory last.
// Setters mostly just store a value, but the transport setters reopen the listening ports. Slow
// work runs on threads that queue their results in the runtime record below, and the core's own
// thread collects these in tovo_voip_core_drain_results.
struct KWVoipRuntime {
  // Null means the system time; tovo_voip_core_now makes that choice.
  time_t (*clock)() = nullptr;
  std::mutex lock;  // guards results
  struct Worker {
    std::thread thread;
    // Shared with the thread and kept on the heap, so the flag stays put when the vector grows and
    // moves its Worker entries.
    std::shared_ptr<std::atomic<bool>> finished;
  };
  // Not covered by the lock: starting, draining and destroying touch it unlocked, so these must
  // run on the same thread.
  std::vector<Worker> workers;
  struct Result {
    // Called with the core from a drain, but with a null core from tovo_voip_core_destroy, where
    // it may just release its argument.
    void (*done)(KWVoip*, void*);
    void* arg;
  };
  std::deque<Result> results;
  // Set after ten failed port draws at start-up and rewritten by each later change of transports
  // while the signalling layer exists.
  bool sip_unavailable = false;
};

namespace {

constexpr const char* kUserAgent = "TovoYou/1.0";
// Upper bound on port attempts at start-up, so a host where nothing can be opened still gets a
// running core.
constexpr int kPortDraws = 10;

// Replaces the random draw when set; it is shared by all cores of the process.
int (*g_port_source)() = nullptr;

void default_pause(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }
void (*g_pause)(int ms) = default_pause;

int default_port_draw() {
  static std::mutex lock;
  // One generator for the whole process, which is why each draw takes the lock beside it.
  static std::random_device rd;
  std::lock_guard<std::mutex> g(lock);
  // Both ends are included, so 10240 and 64999 can themselves be drawn.
  std::uniform_int_distribution<int> dist(10240, 64999);
  return dist(rd);
}

int draw_port() { return g_port_source != nullptr ? g_port_source() : default_port_draw(); }

char* dup_or_null(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

void replace(char** field, const char* value) {
  // The old text goes before the new one is copied, so the value passed in must not point into the
  // field being replaced. A null value leaves the field null.
  free(*field);
  *field = dup_or_null(value);
}

// A secret's old value is wiped before its memory goes back.
void replace_secret(char** field, const char* value) {
  // explicit_bzero is used because a plain memset just before free may be optimised away. The wipe
  // covers the text up to its terminating zero.
  if (*field != nullptr) explicit_bzero(*field, strlen(*field));
  replace(field, value);
}

char** names_of_sound_cards() {
  const MSList* cards = ms_sound_card_manager_get_list(ms_sound_card_manager_get());
  int n = ms_list_size(cards);
  // One slot more than there are cards; calloc leaves it null, and free_names stops at that null.
  // With 2 cards there are 3 slots, and with none the result is an empty list rather than a null
  // pointer.
  auto** names = static_cast<char**>(calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
  int i = 0;
  for (const MSList* e = cards; e != nullptr; e = e->next)
    names[i++] = strdup(ms_sound_card_get_string_id(static_cast<MSSoundCard*>(e->data)));
  return names;
}

char** names_of_cameras() {
  const MSList* cams = ms_web_cam_manager_get_list(ms_web_cam_manager_get());
  int n = ms_list_size(cams);
  // Same null-terminated layout as the sound card list, so free_names releases both.
  auto** names = static_cast<char**>(calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
  int i = 0;
  for (const MSList* e = cams; e != nullptr; e = e->next)
    names[i++] = strdup(ms_web_cam_get_string_id(static_cast<MSWebCam*>(e->data)));
  return names;
}

// Frees the copied names and then the array, so the list must end with a null entry. A null list
// is accepted.
void free_names(char** names) {
  if (names == nullptr) return;
  for (char** p = names; *p != nullptr; ++p) free(*p);
  free(names);
}

// Picks a card in falling order of preference: the named one if it has the capability, the
// manager's default, the first card with the capability, then the last card in the list. The
// result is null just when there are no cards. The manager keeps ownership.
MSSoundCard* choose_card(const char* name, unsigned int cap) {
  MSSoundCardManager* m = ms_sound_card_manager_get();
  MSSoundCard* card = name != nullptr ? ms_sound_card_manager_get_card(m, name) : nullptr;
  if (card != nullptr && (ms_sound_card_get_capabilities(card) & cap) != 0) return card;
  // The default card is taken without looking at its capabilities; the search below runs when
  // there is no default.
  card = ms_sound_card_manager_get_default_card(m);
  if (card != nullptr) return card;
  MSSoundCard* last = nullptr;
  for (const MSList* e = ms_sound_card_manager_get_list(m); e != nullptr; e = e->next) {
    last = static_cast<MSSoundCard*>(e->data);
    if ((ms_sound_card_get_capabilities(last) & cap) != 0) return last;
  }
  return last;
}

void transport_warning(KWVoip* core, const char* name, int port) {
  char text[256];
  snprintf(text, sizeof text, "Could not start %s transport on port %i, maybe this port is already used.", name, port);
  tovo_voip_core_display_warning(core, text);
}

// Opens the listening points of the transports record. |warn|: failures are reported on slot 11.
// Returns -1 when a listening point did not open.
int apply_transports(KWVoip* core, bool warn) {
  // A port of 0 or less means that transport is not wanted, so a record with no positive port
  // opens nothing and still returns 0.
  sip_signalling_layer* sig = core->sig;
  const KWVoipSipTransports& tr = core->sip_conf.transports;
  // The wildcard address of the chosen family, which is why switching IPv6 has to reopen the
  // ports.
  const char* any = core->sip_conf.ipv6_enabled ? "::0" : "0.0.0.0";
  // Comes before the listens, so that an attempt starts afresh instead of adding to the previous
  // one.
  sig_layer_reset_transports(sig);
  int rc = 0;
  if (tr.udp_port > 0 && sig_layer_listen(sig, any, tr.udp_port, SigTransportUDP, 0) != 0) {
    if (warn) transport_warning(core, "UDP", tr.udp_port);
    // A failed UDP port ends the attempt here, before TCP and TLS are tried. A failed TCP or TLS
    // port only marks the result and lets the rest go on.
    return -1;
  }
  if (tr.tcp_port > 0 && sig_layer_listen(sig, any, tr.tcp_port, SigTransportTCP, 0) != 0) {
    if (warn) transport_warning(core, "TCP", tr.tcp_port);
    rc = -1;
  }
  if (tr.tls_port > 0 && sig_layer_listen(sig, any, tr.tls_port, SigTransportTLS, 1) != 0) {
    if (warn) transport_warning(core, "tls", tr.tls_port);
    rc = -1;
  }
  sig_layer_set_user_agent(sig, kUserAgent);
  return rc;
}

// Draws the SIP port into the transport's slot; a port that does not open is drawn again.
void start_sip_transport(KWVoip* core, int transport) {
  // Transport 2 is TLS, 3 is TCP and every other value falls back to UDP. The other two slots are
  // still 0 from calloc, so apply_transports tries just this one.
  int* slot = transport == 2 ? &core->sip_conf.transports.tls_port
              : transport == 3 ? &core->sip_conf.transports.tcp_port
                               : &core->sip_conf.transports.udp_port;
  const char* name = transport == 2 ? "tls" : transport == 3 ? "TCP" : "UDP";
  int port = 0;
  for (int i = 0; i < kPortDraws; ++i) {
    // The port goes into the record first, because apply_transports reads it from there. If 20000
    // is taken and the next draw gives 31000, the slot ends up holding 31000.
    port = draw_port();
    *slot = port;
    // Warnings are off during the draws, so the application hears of a failure once, after the
    // last attempt.
    if (apply_transports(core, false) == 0) return;
    rtp_message("SIP port %i could not be opened for %s", port, name);
  }
  *slot = 0;
  // The slot is back at 0 by now, so tovo_voip_core_get_sip_port reports no port; the warning
  // below names the last port drawn.
  core->rt->sip_unavailable = true;
  transport_warning(core, name, port);
}

// These hooks let the signalling layer read core settings without knowing the core's type. The
// pointer handed to them must be the KWVoip itself, and the texts they return stay owned by the
// core.
const char* hook_nat(void* c) { return static_cast<KWVoip*>(c)->net_conf.nat_address; }
void hook_set_nat(void* c, const char* a) { tovo_voip_core_set_nat_address(static_cast<KWVoip*>(c), a); }
const char* hook_stun(void* c) { return static_cast<KWVoip*>(c)->net_conf.stun_server; }
int hook_tls_port(void* c) { return static_cast<KWVoip*>(c)->sip_conf.transports.tls_port; }
payload_profile* hook_profile(void* c) { return static_cast<KWVoip*>(c)->profile; }

void sip_config_init(KWVoip* core, const KWVoipInitParams* params) {
  core->sip_conf.use_info_for_dtmf = false;
  core->sip_conf.use_rfc2833_for_dtmf = false;
  core->sip_conf.ipv6_enabled = false;
  sig_layer_set_expire_old_contacts(
      core->sig, static_cast<uint8_t>(tovo_voip_config_get_int(core->config, "sip", "expire_old_registration_contacts", 0)));
  // The TLS settings are given to the layer before start_sip_transport opens the port, so they are
  // in place when the first connection is made.
  int transport = params->sip_transport;
  if (transport == 2) {
    // The configuration store wins over the path in the start parameters, which serves as the
    // default.
    sig_layer_set_root_ca(core->sig, tovo_voip_config_get_string(core->config, "sip", "root_ca", params->root_ca_path));
    // Defaults to 1, so certificate checking is on unless the store says otherwise; the name check
    // below works the same way.
    sig_layer_set_verify_certs(core->sig,
                               static_cast<uint8_t>(tovo_voip_config_get_int(core->config, "sip", "verify_server_certs", 1)));
    sig_layer_set_verify_cn(core->sig,
                            static_cast<uint8_t>(tovo_voip_config_get_int(core->config, "sip", "verify_server_cn", 1)));
  }
  start_sip_transport(core, transport);
  // Placeholder identity: with guess_hostname on, tovo_voip_core_get_primary_contact swaps the
  // host for the local address and adds the SIP port. It is a heap copy because replace and the
  // shut-down free it.
  core->sip_conf.contact = strdup("sip:toto@unknown-host");
  core->sip_conf.guess_hostname = true;
  core->sip_conf.default_proxy = nullptr;
  core->sip_conf.auto_net_check = true;
  core->sip_conf.keep_alive_period = 15000;
  sig_layer_set_keep_alive(core->sig, core->sip_conf.keep_alive_period);
  sig_layer_set_one_codec_answer(core->sig, 0);
  sig_layer_set_contact_check(core->sig, 0);
}

}  // namespace

void tovo_voip_set_log_handler(void (*handler)(int level, const char* fmt, va_list args)) {
  // Process-wide like the mask below, so it can be set before a core exists and applies to all
  // cores.
  rtp_set_log_handler(handler);
  rtp_set_log_mask(RTP_MESSAGE | RTP_WARNING | RTP_ERROR | RTP_FATAL);
}

// A null argument brings back the random draw.
void tovo_voip_set_port_source(int (*draw)()) { g_port_source = draw; }

// Replaces the waits of the shut-down; null restores the real sleep, so g_pause can be called
// without a check.
void tovo_voip_set_pause(void (*pause)(int ms)) { g_pause = pause != nullptr ? pause : default_pause; }

void tovo_voip_core_set_global_state(KWVoip* core, int state, const char* text) {
  // Stored before the callback runs, so a handler that looks at the core sees the new state.
  core->state = state;
  if (core->vtable.global_state_changed != nullptr) core->vtable.global_state_changed(core, state, text);
}

void tovo_voip_core_display_status(KWVoip* core, const char* text) {
  // Unlike the state change above, this accepts a null core and a missing callback, so callers
  // need no check of their own.
  if (core != nullptr && core->vtable.display_status != nullptr) core->vtable.display_status(core, text);
}

void tovo_voip_core_display_warning(KWVoip* core, const char* text) {
  if (core != nullptr && core->vtable.display_warning != nullptr) core->vtable.display_warning(core, text);
}

KWVoip* tovo_voip_core_new(const KWVoipInitParams* params) {
  // Zeroed memory matters here: replace frees the old value of a field, and a null one is harmless
  // on the first call.
  auto* core = static_cast<KWVoip*>(calloc(1, sizeof(KWVoip)));
  // Created before the other steps because the port draw, the clock and the workers keep their
  // state in it.
  core->rt = new KWVoipRuntime;
  // 1.
  core->data = params->user_data;
  core->video_level = params->video_level;
  core->reserved = params->reserved;
  // The callback table is copied, so the caller's struct need not outlive this call. Data and
  // callbacks are set before the first state change, whose handler may ask for the user data but
  // sees a core that has no configuration store or signalling layer yet.
  if (params->callbacks != nullptr) core->vtable = *params->callbacks;
  // 2.
  tovo_voip_core_set_global_state(core, KWVoipGlobalStartup, "Starting up");
  // 3.
  rtp_lib_init(0, &core->profile, &core->rtp_handle);
  // Zero for both media types, as no port mapping is known yet.
  tovo_voip_core_set_upnp_ports(core, 0, 0);
  tovo_voip_core_set_net_types(core, 2, 2);
  ms_video_hd_switch = params->hd_video;
  ms_video_hd_active = 0;
  // 4.
  core->own_service_codecs = params->own_service_codecs != nullptr ? "1" : nullptr;
  // Needs the profile that rtp_lib_init has just filled in.
  tovo_voip_register_builtin_payloads(core->profile, params->own_service_codecs != nullptr, params->video_level,
                                      params->video_receive_only != 0);
  // 5.
  ms_init();
  core->msevq = ms_event_queue_new();
  // Made global so that media objects created from here on can find the queue; the shut-down
  // clears it before destroying the queue.
  ms_set_global_event_queue(core->msevq);
  // 6.
  core->config = tovo_voip_config_new(nullptr);
  tovo_voip_resolver_init();
  // 7.
  core->sig = sig_layer_new();
  // The handlers get back from an operation to its core through this pointer, so it is set before
  // they are installed.
  sig_layer_set_user_pointer(core->sig, core);
  SigCoreHooks hooks{};
  hooks.get_nat_address = hook_nat;
  hooks.set_nat_address = hook_set_nat;
  hooks.get_stun_server = hook_stun;
  hooks.get_tls_port = hook_tls_port;
  hooks.get_profile = hook_profile;
  hooks.subscription_refreshed = tovo_voip_core_on_subscription_refreshed;
  sig_layer_set_hooks(core->sig, &hooks);
  tovo_voip_core_install_sig_handlers(core);
  // 8.
  ms_load_plugins("/usr/lib/zuna/media-plugins");
  tovo_voip_account_setups_init();
  // 9.
  core->sound_card_names = names_of_sound_cards();
  // A null name makes choose_card start at the default card.
  tovo_voip_core_set_ringer_device(core, nullptr);
  tovo_voip_core_set_playback_device(core, nullptr);
  tovo_voip_core_set_capture_device(core, nullptr);
  core->sound_conf.ec = true;
  core->sound_conf.ea = false;
  core->sound_conf.agc = false;
  core->sound_conf.playback_gain_db = 0;
  // 10.
  core->net_conf.download_bw = 0;
  core->net_conf.upload_bw = 0;
  // The server is kept only when the service's own codecs are in use; otherwise the field stays
  // null from calloc.
  if (params->own_service_codecs != nullptr) tovo_voip_core_set_stun_server(core, params->stun_server);
  core->net_conf.firewall_policy = 0;
  tovo_voip_core_set_mtu(core, 1480);
  core->net_conf.down_ptime = 0;
  // 11.
  core->rtp_conf.audio_rtp_port = 7076;
  core->rtp_conf.video_rtp_port = 9078;
  core->rtp_conf.audio_jitt_comp = 10;
  core->rtp_conf.nortp_timeout = 15;
  // 13 before 12: the codec lists read the video switches.
  core->video_conf.capture = true;
  core->video_conf.display = true;
  core->net_conf.download_bw = 0;
  // Replaces the 0 stored in step 10, and is in place before the codec lists are built.
  core->net_conf.upload_bw = 512;
  // 12.
  tovo_voip_core_codecs_config_init(core, params->own_service_codecs != nullptr ? 0 : 1);
  // 13.
  sip_config_init(core, params);
  // 14.
  core->video_devices = names_of_cameras();
  {
    const char* cam = tovo_voip_config_get_string(core->config, "video", "device", nullptr);
    MSWebCamManager* m = ms_web_cam_manager_get();
    // An empty name counts as unset, and a name that matches no camera ends at the default camera
    // too. The result may still be null on a device without cameras.
    core->video_conf.device = cam != nullptr && cam[0] != '\0' ? ms_web_cam_manager_get_cam(m, cam) : nullptr;
    if (core->video_conf.device == nullptr) core->video_conf.device = ms_web_cam_manager_get_default_cam(m);
  }
  core->video_conf.self_view = true;
  // 15.
  core->presence_mode = 1;
  // 16. Also without a SIP listening point (the warning said so; registrations then fail at once).
  tovo_voip_core_display_status(core, "Ready");
  core->sip_conf.auto_net_check = true;
  tovo_voip_core_set_global_state(core, KWVoipGlobalOn, "Ready");
  return core;
}

void tovo_voip_core_destroy(KWVoip* core) {
  if (core == nullptr) return;
  // Workers end within their own bounds (a gathering at its next turn); what they leave is only freed.
  for (MSList* e = core->calls; e != nullptr; e = e->next) sig_call_stop_ice_gathering(static_cast<tovoCall*>(e->data));
  // The threads use the runtime record, so they must have ended before it is deleted. This can
  // block until the slowest one returns.
  for (auto& w : core->rt->workers) w.thread.join();
  core->rt->workers.clear();
  // No lock is needed, since every worker has been joined and nobody else adds results. The null
  // core tells the callback to leave the core alone.
  for (auto& r : core->rt->results) r.done(nullptr, r.arg);
  core->rt->results.clear();
  // 1. One call at a time: its BYE or CANCEL, one iteration, a short pause.
  while (core->calls != nullptr) {
    // The head of the list is taken each time, so the loop ends only because ending a call and
    // iterating take it off the list.
    tovo_voip_core_end_call_for_good(core, static_cast<tovoCall*>(core->calls->data));
    tovo_voip_core_iterate(core);
    g_pause(50);
  }
  // 2.
  tovo_voip_core_presence_shutdown(core);
  // 3.
  tovo_voip_core_set_global_state(core, KWVoipGlobalShutdown, "Shutting down");
  // 4.
  if (core->msevq != nullptr) {
    // Cleared first, so that the global pointer does not refer to a destroyed queue.
    ms_set_global_event_queue(nullptr);
    ms_event_queue_destroy(core->msevq);
    core->msevq = nullptr;
  }
  // 5. Queued BYEs and unregistrations leave before the layer goes.
  for (int i = 0; i < 20; ++i) {
    // Twenty turns of 100 ms give about 2 seconds in all with the default pause, whether or not
    // anything is still queued.
    sig_pump_events(core->sig);
    g_pause(100);
  }
  tovo_voip_core_release_ended_calls(core);
  // The entries are destroyed before the list cells, as ms_list_free releases just the cells.
  // Accounts, both current and deleted, go while the signalling layer still exists.
  for (MSList* e = core->sip_conf.proxies; e != nullptr; e = e->next)
    tovo_voip_proxy_config_destroy(static_cast<ProxyConfig*>(e->data));
  core->sip_conf.proxies = ms_list_free(core->sip_conf.proxies);
  for (MSList* e = core->sip_conf.deleted_proxies; e != nullptr; e = e->next)
    tovo_voip_proxy_config_destroy(static_cast<ProxyConfig*>(e->data));
  core->sip_conf.deleted_proxies = ms_list_free(core->sip_conf.deleted_proxies);
  for (MSList* e = core->auth_info; e != nullptr; e = e->next) tovo_voip_auth_info_destroy(static_cast<AuthInfo*>(e->data));
  core->auth_info = ms_list_free(core->auth_info);
  sig_layer_destroy(core->sig);
  core->sig = nullptr;
  tovo_voip_core_presence_free(core);
  free(core->sip_conf.contact);
  free(core->sip_conf.guessed_contact);
  free_names(core->sound_card_names);
  free_names(core->video_devices);
  tovo_voip_core_codecs_config_uninit(core);
  tovo_voip_config_destroy(core->config);
  tovo_voip_account_setups_uninit();
  // The profile is emptied before the payload types it refers to are freed; the profile itself
  // follows after the RTP library has stopped.
  payload_profile_clear(core->profile);
  tovo_voip_registered_payloads_free();
  rtp_lib_exit(0, core->rtp_handle);
  payload_profile_free(core->profile);
  free(core->net_conf.stun_server);
  free(core->net_conf.nat_address);
  // Passing nulls reuses the setter to free the three TURN texts and wipe the password.
  tovo_voip_core_set_turn_server(core, nullptr, nullptr, nullptr, false);
  // The core's memory and user data are still there for the handler, but the contact, the server
  // names and the signalling layer are already gone and must not be read.
  tovo_voip_core_set_global_state(core, KWVoipGlobalOff, "Off");
  ms_exit();
  delete core->rt;
  free(core);
}

void* tovo_voip_core_get_user_data(const KWVoip* core) { return core->data; }

int tovo_voip_core_get_sip_transports(const KWVoip* core, KWVoipSipTransports* out) {
  *out = core->sip_conf.transports;
  return 0;
}

void tovo_voip_core_set_sip_transports(KWVoip* core, const KWVoipSipTransports* tr) {
  core->sip_conf.transports = *tr;
  // With the one transport the core uses, a failed listen leaves no way to carry SIP.
  if (core->sig != nullptr) core->rt->sip_unavailable = apply_transports(core, true) != 0;
}

// Gives the first port in use, in the order UDP, TCP, TLS. With UDP at 0 and TCP at 31000 the
// answer is 31000; with none open it is 0 or whatever the TLS slot holds.
int tovo_voip_core_get_sip_port(const KWVoip* core) {
  const KWVoipSipTransports& tr = core->sip_conf.transports;
  if (tr.udp_port > 0) return tr.udp_port;
  if (tr.tcp_port > 0) return tr.tcp_port;
  return tr.tls_port;
}

bool tovo_voip_core_ipv6_enabled(const KWVoip* core) { return core->sip_conf.ipv6_enabled; }

void tovo_voip_core_enable_ipv6(KWVoip* core, bool on) {
  // No change means no reopening, which would otherwise disturb working listening points.
  if (core->sip_conf.ipv6_enabled == on) return;
  core->sip_conf.ipv6_enabled = on;
  KWVoipSipTransports tr = core->sip_conf.transports;
  // The same port numbers are opened again on the other family's wildcard address. A failure here
  // warns the application and marks SIP as unavailable.
  tovo_voip_core_set_sip_transports(core, &tr);
}

// No socket is handed out; a caller that wants to wait for work uses the event descriptor below.
int tovo_voip_core_get_sip_socket(const KWVoip*) { return -1; }

int tovo_voip_core_get_event_fd(const KWVoip*) { return sipua_event_fd(); }

void tovo_voip_core_set_upnp_ports(KWVoip* core, int audio_port, int video_port) {
  core->net_conf.upnp_audio_port = static_cast<uint16_t>(audio_port);
  core->net_conf.upnp_video_port = static_cast<uint16_t>(video_port);
}

void tovo_voip_core_set_net_types(KWVoip* core, int local_type, int remote_type) {
  core->net_conf.local_net_type = local_type;
  core->net_conf.remote_net_type = remote_type;
}

bool tovo_voip_core_sip_unavailable(const KWVoip* core) { return core->rt != nullptr && core->rt->sip_unavailable; }

// ---- Settings ----
void tovo_voip_core_set_download_bandwidth(KWVoip* core, int bw) { core->net_conf.download_bw = bw; }
int tovo_voip_core_get_download_bandwidth(const KWVoip* core) { return core->net_conf.download_bw; }
void tovo_voip_core_set_upload_bandwidth(KWVoip* core, int bw) { core->net_conf.upload_bw = bw; }
int tovo_voip_core_get_upload_bandwidth(const KWVoip* core) { return core->net_conf.upload_bw; }
void tovo_voip_core_set_download_ptime(KWVoip* core, int ptime) { core->net_conf.down_ptime = ptime; }
void tovo_voip_core_set_stun_server(KWVoip* core, const char* server) { replace(&core->net_conf.stun_server, server); }
const char* tovo_voip_core_get_stun_server(const KWVoip* core) { return core->net_conf.stun_server; }
void tovo_voip_core_set_turn_server(KWVoip* core, const char* server, const char* user, const char* password,
                                    bool tcp) {
  replace(&core->net_conf.turn_server, server);
  replace(&core->net_conf.turn_user, user);
  // The password goes through the wiping variant, and there is no getter for it beside those for
  // server, user and transport.
  replace_secret(&core->net_conf.turn_password, password);
  core->net_conf.turn_tcp = tcp;
}
const char* tovo_voip_core_get_turn_server(const KWVoip* core) { return core->net_conf.turn_server; }
const char* tovo_voip_core_get_turn_user(const KWVoip* core) { return core->net_conf.turn_user; }
bool tovo_voip_core_get_turn_tcp(const KWVoip* core) { return core->net_conf.turn_tcp; }
const char* tovo_voip_core_get_nat_address(const KWVoip* core) { return core->net_conf.nat_address; }
void tovo_voip_core_set_nat_address(KWVoip* core, const char* address) { replace(&core->net_conf.nat_address, address); }
void tovo_voip_core_set_firewall_policy(KWVoip* core, int policy) {
  core->net_conf.firewall_policy = policy;
  // Policy 1 makes tovo_voip_core_get_local_ip prefer the NAT address, so a contact guessed under
  // the old policy may carry the wrong host and is dropped.
  free(core->sip_conf.guessed_contact);
  core->sip_conf.guessed_contact = nullptr;
}
int tovo_voip_core_get_firewall_policy(const KWVoip* core) { return core->net_conf.firewall_policy; }
void tovo_voip_core_set_mtu(KWVoip* core, int mtu) {
  core->net_conf.mtu = mtu;
  // The record keeps the number as given, while the media library gets a bounded one: 0 or less
  // becomes 0, 300 becomes 500 and 1480 stays 1480. So tovo_voip_core_get_mtu can return 300 while
  // 500 is in effect.
  ms_set_mtu(mtu <= 0 ? 0 : mtu < 500 ? 500 : mtu);
}
int tovo_voip_core_get_mtu(const KWVoip* core) { return core->net_conf.mtu; }
void tovo_voip_core_set_audio_port(KWVoip* core, int port) { core->rtp_conf.audio_rtp_port = port; }
int tovo_voip_core_get_audio_port(const KWVoip* core) { return core->rtp_conf.audio_rtp_port; }
void tovo_voip_core_set_video_port(KWVoip* core, int port) { core->rtp_conf.video_rtp_port = port; }
int tovo_voip_core_get_video_port(const KWVoip* core) { return core->rtp_conf.video_rtp_port; }
void tovo_voip_core_set_audio_jittcomp(KWVoip* core, int ms) { core->rtp_conf.audio_jitt_comp = ms; }
void tovo_voip_core_set_nortp_timeout(KWVoip* core, int seconds) { core->rtp_conf.nortp_timeout = seconds; }
int tovo_voip_core_get_nortp_timeout(const KWVoip* core) { return core->rtp_conf.nortp_timeout; }
void tovo_voip_core_set_use_info_for_dtmf(KWVoip* core, bool on) { core->sip_conf.use_info_for_dtmf = on; }
bool tovo_voip_core_get_use_info_for_dtmf(const KWVoip* core) { return core->sip_conf.use_info_for_dtmf; }
void tovo_voip_core_set_use_rfc2833_for_dtmf(KWVoip* core, bool on) { core->sip_conf.use_rfc2833_for_dtmf = on; }
bool tovo_voip_core_get_use_rfc2833_for_dtmf(const KWVoip* core) { return core->sip_conf.use_rfc2833_for_dtmf; }
void tovo_voip_core_set_echo_cancellation(KWVoip* core, bool on) { core->sound_conf.ec = on; }
bool tovo_voip_core_echo_cancellation_enabled(const KWVoip* core) { return core->sound_conf.ec; }
void tovo_voip_core_set_echo_limiter(KWVoip* core, bool on) { core->sound_conf.ea = on; }
bool tovo_voip_core_echo_limiter_enabled(const KWVoip* core) { return core->sound_conf.ea; }
void tovo_voip_core_set_agc(KWVoip* core, bool on) { core->sound_conf.agc = on; }
bool tovo_voip_core_agc_enabled(const KWVoip* core) { return core->sound_conf.agc; }
void tovo_voip_core_set_playback_gain_db(KWVoip* core, int8_t gain_db) {
  // Stored even without a call. Only the current call's stream is adjusted at once, and only if it
  // has a receive volume filter.
  core->sound_conf.playback_gain_db = gain_db;
  tovoCall* call = core->current_call;
  if (call == nullptr || call->audiostream == nullptr || call->audiostream->volrecv == nullptr) return;
  // The filter method takes a pointer to a float, so the 8-bit value has to be widened into a
  // variable first.
  float gain = gain_db;
  ms_filter_call_method(call->audiostream->volrecv, MS_VOLUME_SET_DB_GAIN, &gain);
}
int8_t tovo_voip_core_get_playback_gain_db(const KWVoip* core) { return core->sound_conf.playback_gain_db; }
int tovo_voip_core_set_audio_codecs(KWVoip* core, MSList* codecs) {
  // The core takes over the new list's cells and frees those of the old one, so the two must not
  // share cells. The codecs themselves are not freed here.
  ms_list_free(core->codecs_conf.audio_codecs);
  core->codecs_conf.audio_codecs = codecs;
  return 0;
}
int tovo_voip_core_set_video_codecs(KWVoip* core, MSList* codecs) {
  ms_list_free(core->codecs_conf.video_codecs);
  core->codecs_conf.video_codecs = codecs;
  return 0;
}
// Goes straight to the signalling layer and is not recorded in the core, so it needs a core whose
// layer still exists.
void tovo_voip_core_verify_server_certs(KWVoip* core, bool on) { sig_layer_set_verify_certs(core->sig, on ? 1 : 0); }
void tovo_voip_core_verify_server_cn(KWVoip* core, bool on) { sig_layer_set_verify_cn(core->sig, on ? 1 : 0); }
void tovo_voip_core_set_guess_hostname(KWVoip* core, bool on) { core->sip_conf.guess_hostname = on; }
void tovo_voip_core_set_ringer_device(KWVoip* core, const char* name) {
  core->sound_conf.ring_sndcard = choose_card(name, MS_SND_CARD_CAP_PLAYBACK);
}
void tovo_voip_core_set_playback_device(KWVoip* core, const char* name) {
  core->sound_conf.play_sndcard = choose_card(name, MS_SND_CARD_CAP_PLAYBACK);
}
void tovo_voip_core_set_capture_device(KWVoip* core, const char* name) {
  core->sound_conf.capt_sndcard = choose_card(name, MS_SND_CARD_CAP_CAPTURE);
}
KWVoipConfig* tovo_voip_core_get_config(KWVoip* core) { return core->config; }

// ---- Primary contact and local address ----
int tovo_voip_core_set_primary_contact(KWVoip* core, const char* contact) {
  // Parsed merely to check it; the text is stored as given. A contact that does not parse returns
  // -1 and leaves the old one in place.
  SipAddress* addr = tovo_voip_address_new(contact);
  if (addr == nullptr) return -1;
  tovo_voip_address_destroy(addr);
  replace(&core->sip_conf.contact, contact);
  // The cached guess was built from the previous contact's user part, so it has to be built again.
  free(core->sip_conf.guessed_contact);
  core->sip_conf.guessed_contact = nullptr;
  return 0;
}

const char* tovo_voip_core_get_primary_contact(KWVoip* core) {
  if (!core->sip_conf.guess_hostname) return core->sip_conf.contact;
  // A guess is reused until something clears it, except one made on a loopback address: that is
  // rebuilt on every call, so the contact recovers once the network is up. The returned text
  // belongs to the core and may be freed by the next call.
  if (core->sip_conf.guessed_contact != nullptr && !core->sip_conf.guessed_on_loopback)
    return core->sip_conf.guessed_contact;
  free(core->sip_conf.guessed_contact);
  core->sip_conf.guessed_contact = nullptr;
  SipAddress* addr = tovo_voip_address_new(core->sip_conf.contact);
  if (addr == nullptr) addr = tovo_voip_address_new("sip:unknown@unknownhost");
  char local[64];
  tovo_voip_core_get_local_ip(core, nullptr, local);
  core->sip_conf.guessed_on_loopback = strcmp(local, "127.0.0.1") == 0 || strcmp(local, "::1") == 0;
  tovo_voip_address_set_domain(addr, local);
  tovo_voip_address_set_port_number(addr, tovo_voip_core_get_sip_port(core));
  core->sip_conf.guessed_contact = tovo_voip_address_as_string(addr);
  tovo_voip_address_destroy(addr);
  return core->sip_conf.guessed_contact;
}

const char* tovo_voip_core_get_identity(KWVoip* core) {
  ProxyConfig* def = core->sip_conf.default_proxy;
  // The default account's identity comes first; without one, the guessed or configured contact
  // stands in.
  if (def != nullptr && def->reg_identity != nullptr) return def->reg_identity;
  return tovo_voip_core_get_primary_contact(core);
}

void tovo_voip_core_get_local_ip(KWVoip* core, const char* dest, char* result) {
  // Tries four sources in turn: the NAT address under policy 1, a probe towards the destination,
  // the signalling layer's own address, then loopback. The result is therefore always filled in,
  // and the caller's buffer must hold 64 bytes.
  if (core->net_conf.firewall_policy == 1 && core->net_conf.nat_address != nullptr &&
      core->net_conf.nat_address[0] != '\0') {
    snprintf(result, 64, "%s", core->net_conf.nat_address);
    return;
  }
  int family = core->sip_conf.ipv6_enabled ? AF_INET6 : AF_INET;
  if (tovo_voip_probe_local_ip(family, dest, result) == 0) return;
  if (sig_layer_get_local_address(family, result, 64) != 0)
    snprintf(result, 64, "%s", family == AF_INET6 ? "::1" : "127.0.0.1");
}

// ---- Clock and workers ----
void tovo_voip_core_set_clock(KWVoip* core, time_t (*now)()) { core->rt->clock = now; }

time_t tovo_voip_core_now(const KWVoip* core) {
  // With a clock set, time-based logic can be driven without waiting; otherwise this is the system
  // time in seconds.
  return core->rt != nullptr && core->rt->clock != nullptr ? core->rt->clock() : time(nullptr);
}

void tovo_voip_core_run_in_worker(KWVoip* core, void (*work)(void*), void (*done)(KWVoip*, void*), void* arg) {
  // The thread captures the runtime record and not the core, so the work function reaches the core
  // only if its argument does. The argument passes from the work to the done callback and must
  // stay valid until then.
  KWVoipRuntime* rt = core->rt;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([rt, work, done, arg, finished] {
    work(arg);
    {
      std::lock_guard<std::mutex> g(rt->lock);
      // The result is queued and the flag raised under one lock, so a worker seen as finished
      // already has its result in the queue or handed on.
      rt->results.push_back({done, arg});
      finished->store(true);
    }
    // A loop that waits on the event descriptor iterates now and hands the result back.
    sipua_event_wakeup();
  });
  // Kept so that a later drain or the shut-down can join it; a std::thread destroyed while still
  // joinable ends the process.
  rt->workers.push_back({std::move(t), finished});
}

void tovo_voip_core_drain_results(KWVoip* core) {
  KWVoipRuntime* rt = core->rt;
  std::deque<KWVoipRuntime::Result> ready;
  {
    std::lock_guard<std::mutex> g(rt->lock);
    // Swapping keeps the lock short and lets the callbacks run without it, so workers that finish
    // meanwhile are not held up.
    ready.swap(rt->results);
  }
  // Finished workers are joined here, on the core's thread.
  for (auto it = rt->workers.begin(); it != rt->workers.end();) {
    // A worker can finish between the swap and this check. It is then joined now, while its result
    // waits for the next drain, which its wakeup prompts.
    if (it->finished->load()) {
      // Hardly waits, since after raising the flag the thread has just the wakeup left to do.
      it->thread.join();
      it = rt->workers.erase(it);
    } else {
      ++it;
    }
  }
  // Runs in the order the workers finished, not the order they were started. The worker list is no
  // longer being walked, so a callback may start a new worker.
  for (auto& r : ready) r.done(core, r.arg);
}
