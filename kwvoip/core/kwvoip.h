// The call core: the start-up record, the application's callback table, the core record and the
// core's public functions (start-up and shut-down, settings, the iteration and the network watch).
//
// One core per process. Every function runs on the thread that drives the core (the application's
// main thread, which calls tovo_voip_core_iterate every 0.1 s); the core holds no lock. Blocking
// work (STUN tests, ENUM look-ups) runs on worker threads of the core whose results the iteration
// hands back on the core's thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

#include "kwvoip/media/ms_list.h"

struct payload_profile;
struct session_scheduler;
struct sip_signalling_layer;
struct MSEventQueue;
struct KWVoipConfig;
struct ProxyConfig;
struct SigMediaDesc;
struct KWVoipRuntime;
struct KWVoip;
struct tovoCall;

struct MSSoundCard;
struct MSWebCam;

struct KWVoipCodecsConfig {
  MSList* audio_codecs;  // payload_desc: the registered copies themselves
  MSList* video_codecs;
};

struct KWVoipNetConfig {
  int download_bw;  // kbit/s, <= 0 unlimited
  int upload_bw;    // kbit/s, <= 0 unlimited
  char* stun_server;
  char* nat_address;
  int firewall_policy;  // 0 none, 1 NAT address, 2 STUN
  int mtu;
  int down_ptime;
  uint16_t upnp_audio_port;
  uint16_t upnp_video_port;
  int local_net_type;
  int remote_net_type;
  // TURN relay handed to each call's ICE transport; an empty server: no relay.
  char* turn_server;  // "host" or "host:port"
  char* turn_user;
  char* turn_password;  // a secret: never logged or shown
  bool turn_tcp;        // reach the server over TCP instead of UDP
};

struct KWVoipVideoConfig {
  MSWebCam* device;  // the current camera
  bool capture;
  bool display;
  bool self_view;
  void* native_window;          // the remote picture's view, handed to video streams
  void* native_preview_window;  // the local preview's view
  int preferred_width;          // the sent size of the next video stream (one of the size table)
  int preferred_height;
};

// The four SIP listening ports; 0 = off.
struct KWVoipSipTransports {
  int udp_port;
  int tcp_port;
  int dtls_port;
  int tls_port;
};

struct KWVoipSipConfig {
  KWVoipSipTransports transports;
  bool ipv6_enabled;
  char* contact;          // the primary contact
  char* guessed_contact;  // cached guess, rebuilt when it was built on loopback
  bool guessed_on_loopback;
  bool guess_hostname;
  int keep_alive_period;  // ms
  bool auto_net_check;
  bool use_info_for_dtmf;
  bool use_rfc2833_for_dtmf;
  MSList* proxies;          // ProxyConfig, in the order added
  MSList* deleted_proxies;  // ProxyConfig, kept 5 s after removal
  ProxyConfig* default_proxy;
};

struct KWVoipRtpConfig {
  int audio_rtp_port;
  int video_rtp_port;
  int audio_jitt_comp;
  int nortp_timeout;
};

struct KWVoipSoundConfig {
  MSSoundCard* ring_sndcard;
  MSSoundCard* play_sndcard;
  MSSoundCard* capt_sndcard;
  bool ec;
  bool ea;
  bool agc;
  int8_t playback_gain_db;
};

typedef void (*KWVoipGlobalStateCb)(KWVoip* core, int state, const char* text);
typedef void (*KWVoipRegistrationStateCb)(KWVoip* core, ProxyConfig* cfg, int state, const char* text);
typedef void (*KWVoipCallStateCb)(KWVoip* core, tovoCall* call, int state, const char* text);
typedef void (*KWVoipAuthInfoRequestedCb)(KWVoip* core, const char* realm, const char* username);
typedef void (*KWVoipSpareCb)();
typedef void (*KWVoipDtmfCb)(KWVoip* core, tovoCall* call, char digit);
typedef void (*KWVoipReferCb)(KWVoip* core, const char* refer_to);
// A REFER in a confirmed dialog asks to transfer |call| to |target|: non-zero follows it, 0 refuses
// it (603, no INVITE). Without this slot only targets in the default proxy's domain are followed.
typedef int (*KWVoipReferRequestedCb)(KWVoip* core, tovoCall* call, const char* target);
typedef void (*KWVoipNotifyCb)(KWVoip* core, tovoCall* call, const char* from, const char* event);
typedef void (*KWVoipTextCb)(KWVoip* core, const char* text);
typedef void (*KWVoipShowCb)(KWVoip* core);

// The application's 14 slots; every slot may be NULL.
struct KWVoipCallbacks {
  KWVoipGlobalStateCb global_state_changed;             // 0
  KWVoipRegistrationStateCb registration_state_changed;  // 1
  KWVoipCallStateCb call_state_changed;                  // 2
  KWVoipAuthInfoRequestedCb auth_info_requested;         // 3
  KWVoipSpareCb spare4;                                  // 4
  KWVoipDtmfCb dtmf_received;                            // 5
  KWVoipReferCb refer_received;                          // 6
  KWVoipReferRequestedCb refer_requested;               // 7
  KWVoipNotifyCb notify_received;                        // 8
  KWVoipTextCb display_status;                           // 9
  KWVoipTextCb display_message;                          // 10
  KWVoipTextCb display_warning;                          // 11
  KWVoipSpareCb spare12;                                 // 12
  KWVoipShowCb show_ui;                                  // 13
};

// The start-up record; read only inside tovo_voip_core_new.
struct KWVoipInitParams {
  const KWVoipCallbacks* callbacks;
  const char* stun_server;
  const char* own_service_codecs;  // non-NULL: the own-service codec set and the STUN server
  void* user_data;
  int32_t video_level;
  int32_t video_receive_only;
  int32_t sip_transport;  // 2 TLS, 3 TCP, else UDP
  int32_t reserved;
  const char* root_ca_path;
  int32_t is_tablet;
  int32_t system_version;
  int32_t hd_video;
};

enum KWVoipGlobalState { KWVoipGlobalOff = 0, KWVoipGlobalStartup = 1, KWVoipGlobalOn = 2, KWVoipGlobalShutdown = 3 };

struct KWVoip {
  payload_profile* profile;        // the RTP stack's "AV profile"
  const char* own_service_codecs;  // non-null: the own-service codec set (opus 16000 Hz, AMR)
  KWVoipCodecsConfig codecs_conf;
  KWVoipNetConfig net_conf;
  KWVoipVideoConfig video_conf;
  int audio_bw;  // kbit/s the current audio codec needs

  KWVoipCallbacks vtable;
  int state;  // KWVoipGlobalState
  void* data;
  int32_t video_level;
  int32_t reserved;
  sip_signalling_layer* sig;
  KWVoipConfig* config;
  MSEventQueue* msevq;
  session_scheduler* rtp_handle;
  MSList* calls;
  tovoCall* current_call;
  void* ringstream;
  MSList* auth_info;  // AuthInfo
  MSList* friends;
  int presence_mode;
  MSList* subscribers;  // SipFriend: who subscribed without being a friend (presence.h)
  MSList* chat_rooms;   // ChatRoom, in creation order (presence.h)
  KWVoipSipConfig sip_conf;
  KWVoipRtpConfig rtp_conf;
  KWVoipSoundConfig sound_conf;
  char** sound_card_names;  // NULL-terminated
  char** video_devices;     // NULL-terminated
  int device_rotation;
  time_t network_up_time;
  bool initial_subscribes_sent;
  bool network_reachable;
  KWVoipRuntime* rt;  // worker threads, their result queue, the clock
};

// ---- Library and core object ----
// The library-wide log handler; the level mask becomes 30 (message, warning, error, fatal).
void tovo_voip_set_log_handler(void (*handler)(int level, const char* fmt, va_list args));
KWVoip* tovo_voip_core_new(const KWVoipInitParams* params);
void tovo_voip_core_destroy(KWVoip* core);
void* tovo_voip_core_get_user_data(const KWVoip* core);
int tovo_voip_core_get_sip_transports(const KWVoip* core, KWVoipSipTransports* out);
void tovo_voip_core_set_sip_transports(KWVoip* core, const KWVoipSipTransports* tr);
int tovo_voip_core_get_sip_port(const KWVoip* core);
bool tovo_voip_core_ipv6_enabled(const KWVoip* core);
void tovo_voip_core_enable_ipv6(KWVoip* core, bool on);
int tovo_voip_core_get_sip_socket(const KWVoip* core);
// A descriptor that turns readable when the SIP user agent has queued an event for the next
// iterate step, or a worker's result waits for it (-1 before the core listens): a caller's loop may iterate as soon as it turns
// readable instead of waiting for its next period. The core owns it; the caller never closes it.
int tovo_voip_core_get_event_fd(const KWVoip* core);
void tovo_voip_core_set_upnp_ports(KWVoip* core, int audio_port, int video_port);
void tovo_voip_core_set_net_types(KWVoip* core, int local_type, int remote_type);
void tovo_voip_core_set_global_state(KWVoip* core, int state, const char* text);

// Settings (each stores or returns one field of the core).
void tovo_voip_core_set_download_bandwidth(KWVoip* core, int bw);
int tovo_voip_core_get_download_bandwidth(const KWVoip* core);
void tovo_voip_core_set_upload_bandwidth(KWVoip* core, int bw);
int tovo_voip_core_get_upload_bandwidth(const KWVoip* core);
void tovo_voip_core_set_download_ptime(KWVoip* core, int ptime);
void tovo_voip_core_set_stun_server(KWVoip* core, const char* server);
const char* tovo_voip_core_get_stun_server(const KWVoip* core);
// The TURN server ("host[:port]"; NULL or empty: none), its long-term credentials and transport,
// read by the calls created afterwards. The password is kept for the transport only: no getter.
void tovo_voip_core_set_turn_server(KWVoip* core, const char* server, const char* user, const char* password,
                                    bool tcp);
const char* tovo_voip_core_get_turn_server(const KWVoip* core);
const char* tovo_voip_core_get_turn_user(const KWVoip* core);
bool tovo_voip_core_get_turn_tcp(const KWVoip* core);
const char* tovo_voip_core_get_nat_address(const KWVoip* core);
void tovo_voip_core_set_nat_address(KWVoip* core, const char* address);
void tovo_voip_core_set_firewall_policy(KWVoip* core, int policy);
int tovo_voip_core_get_firewall_policy(const KWVoip* core);
// The media engine gets 0 for a value <= 0, 500 below 500, else the value.
void tovo_voip_core_set_mtu(KWVoip* core, int mtu);
int tovo_voip_core_get_mtu(const KWVoip* core);
void tovo_voip_core_set_audio_port(KWVoip* core, int port);
int tovo_voip_core_get_audio_port(const KWVoip* core);
void tovo_voip_core_set_video_port(KWVoip* core, int port);
int tovo_voip_core_get_video_port(const KWVoip* core);
void tovo_voip_core_set_audio_jittcomp(KWVoip* core, int ms);
void tovo_voip_core_set_nortp_timeout(KWVoip* core, int seconds);
int tovo_voip_core_get_nortp_timeout(const KWVoip* core);
void tovo_voip_core_set_use_info_for_dtmf(KWVoip* core, bool on);
bool tovo_voip_core_get_use_info_for_dtmf(const KWVoip* core);
void tovo_voip_core_set_use_rfc2833_for_dtmf(KWVoip* core, bool on);
bool tovo_voip_core_get_use_rfc2833_for_dtmf(const KWVoip* core);
void tovo_voip_core_set_echo_cancellation(KWVoip* core, bool on);
bool tovo_voip_core_echo_cancellation_enabled(const KWVoip* core);
void tovo_voip_core_set_echo_limiter(KWVoip* core, bool on);
bool tovo_voip_core_echo_limiter_enabled(const KWVoip* core);
void tovo_voip_core_set_agc(KWVoip* core, bool on);
bool tovo_voip_core_agc_enabled(const KWVoip* core);
// Playback gain in dB; applied at once to the current call's receive volume and to the calls
// started later.
void tovo_voip_core_set_playback_gain_db(KWVoip* core, int8_t gain_db);
int8_t tovo_voip_core_get_playback_gain_db(const KWVoip* core);
// Replace the codec list (payload_desc entries of the core's profile); the old list is freed, not
// its entries. 0.
int tovo_voip_core_set_audio_codecs(KWVoip* core, MSList* codecs);
int tovo_voip_core_set_video_codecs(KWVoip* core, MSList* codecs);
// TLS: check the server's certificate chain / that the certificate names the server (both on by
// default), forwarded to the signalling layer.
void tovo_voip_core_verify_server_certs(KWVoip* core, bool on);
void tovo_voip_core_verify_server_cn(KWVoip* core, bool on);
void tovo_voip_core_set_guess_hostname(KWVoip* core, bool on);
// The named card when it has the needed capability (playback for the ringer and playback, capture
// for capture); else the media engine's default card; else the first card with the capability,
// else the last card; NULL without cards.
void tovo_voip_core_set_ringer_device(KWVoip* core, const char* name);
void tovo_voip_core_set_playback_device(KWVoip* core, const char* name);
void tovo_voip_core_set_capture_device(KWVoip* core, const char* name);
// Only a text that parses as a SIP address (else -1, the old one stays); drops the cached guess.
int tovo_voip_core_set_primary_contact(KWVoip* core, const char* contact);
// The stored contact, or with guess-hostname on the guess built on the local address and port.
const char* tovo_voip_core_get_primary_contact(KWVoip* core);
// The default proxy's identity, else the primary contact.
const char* tovo_voip_core_get_identity(KWVoip* core);
// The local address towards |dest| (at most 64 bytes with the zero) by the core's rules.
void tovo_voip_core_get_local_ip(KWVoip* core, const char* dest, char* result);
KWVoipConfig* tovo_voip_core_get_config(KWVoip* core);

// Calls the application's slot 9 / 11 when set.
void tovo_voip_core_display_status(KWVoip* core, const char* text);
void tovo_voip_core_display_warning(KWVoip* core, const char* text);

// ---- Iteration and network watch ----
void tovo_voip_core_iterate(KWVoip* core);
void tovo_voip_core_set_network_reachable(KWVoip* core, bool reachable);
void tovo_voip_core_enable_keep_alive(KWVoip* core, bool on);
void tovo_voip_core_network_check(KWVoip* core, time_t now);
void tovo_voip_core_set_network_reachable_internal(KWVoip* core, bool reachable, time_t now);
void tovo_voip_core_update_proxies(KWVoip* core);
// Seam of the presence side: applies the pending friends (nothing until friends exist).
void tovo_voip_core_update_friends(KWVoip* core);

// ---- Test and tool seams ----
// The core's clock in seconds (default: time()); tests give a manual clock.
void tovo_voip_core_set_clock(KWVoip* core, time_t (*now)());
time_t tovo_voip_core_now(const KWVoip* core);
// Process-wide: the pause of shut-down between its steps (default: a sleep of |ms|); NULL
// restores the default.
void tovo_voip_set_pause(void (*pause)(int ms));
// Process-wide: where SIP ports are drawn from (default: the system's random source, 10240 to
// 64999); NULL restores the default.
void tovo_voip_set_port_source(int (*draw)());
// Process-wide: the address probe of the network check (default tovo_voip_get_local_ip_for);
// NULL restores the default.
void tovo_voip_set_local_ip_probe(int (*probe)(int family, const char* dest, char* result));
// Process-wide: forgets the last network check (time 0, result false).
void tovo_voip_network_check_reset();

// Runs |work| on a worker thread of the core; |done| later runs on the core's thread inside
// tovo_voip_core_iterate, and the event descriptor turns readable when it waits (destroy joins the
// workers and runs what is left with a NULL core).
void tovo_voip_core_run_in_worker(KWVoip* core, void (*work)(void* arg), void (*done)(KWVoip* core, void* arg),
                                  void* arg);
// Delivers the finished workers' results now (the iteration does it too).
void tovo_voip_core_drain_results(KWVoip* core);
