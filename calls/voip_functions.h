// The VoIP library's functions that call control uses, as one table: the real library's in the
// program, a recording stand-in in unit tests. Everything in call control reaches the library
// through voipFunctions().
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct KWVoip;
struct KWVoipInitParams;
struct tovoCall;
struct ProxyConfig;
struct osip_from;
typedef struct osip_from SipAddress;
struct AuthInfo;
struct CallParams;
struct MSList;
struct payload_desc;
struct MSShareWindow;
struct CallDebugStats;

struct VoipFunctions {
  // Start, steps and end of the core; the library's log; the H.264 encoder; the ICE library.
  KWVoip* (*core_new)(const KWVoipInitParams* params);
  void (*core_destroy)(KWVoip* core);
  void (*core_iterate)(KWVoip* core);
  void (*set_log_handler)(void (*handler)(int level, const char* fmt, va_list args));
  void (*x264_filter_register)();
  void (*init_ice_library)(void* unused);
  int (*shutdown_ice_library)();
  void (*core_set_upnp_ports)(KWVoip* core, int audio_port, int video_port);
  void (*core_set_network_reachable)(KWVoip* core, bool reachable);
  // Accounts and credentials.
  void (*core_clear_all_auth_info)(KWVoip* core);
  void (*core_clear_proxy_configs)(KWVoip* core);
  ProxyConfig* (*proxy_config_new)();
  void (*proxy_config_destroy)(ProxyConfig* cfg);
  SipAddress* (*address_new)(const char* text);
  const char* (*address_get_username)(const SipAddress* addr);
  void (*address_destroy)(SipAddress* addr);
  AuthInfo* (*auth_info_new)(const char* username, const char* userid, const char* password, const char* ha1,
                             const char* realm);
  void (*auth_info_destroy)(AuthInfo* ai);
  void (*core_add_auth_info)(KWVoip* core, const AuthInfo* ai);
  int (*proxy_config_set_identity)(ProxyConfig* cfg, const char* identity);
  int (*proxy_config_set_server_addr)(ProxyConfig* cfg, const char* server);
  void (*proxy_config_enable_register)(ProxyConfig* cfg, uint8_t on);
  void (*proxy_config_set_dial_escape_plus)(ProxyConfig* cfg, uint8_t on);
  int (*core_add_proxy_config)(KWVoip* core, ProxyConfig* cfg);
  void (*core_set_default_proxy)(KWVoip* core, ProxyConfig* cfg);
  int (*core_get_default_proxy)(KWVoip* core, ProxyConfig** cfg);
  int (*proxy_config_register)(ProxyConfig* cfg);
  int (*proxy_config_get_error)(const ProxyConfig* cfg);
  bool (*proxy_config_is_registered)(const ProxyConfig* cfg);
  // Codecs, video and cameras.
  const MSList* (*core_get_audio_codecs)(const KWVoip* core);
  payload_desc* (*core_find_payload_type)(KWVoip* core, const char* mime, int rate);
  int (*core_enable_payload_type)(KWVoip* core, payload_desc* pt, bool enabled);
  void (*core_enable_video)(KWVoip* core, bool capture, bool display);
  const char* const* (*core_get_video_devices)(const KWVoip* core);
  int (*core_set_video_device)(KWVoip* core, const char* name);
  // Calls.
  const SipAddress* (*call_get_remote_address)(const tovoCall* call);
  const CallParams* (*call_get_current_params)(const tovoCall* call);
  int (*call_params_video_enabled)(const CallParams* params);
  tovoCall* (*core_get_current_call)(KWVoip* core);
  bool (*core_in_call)(KWVoip* core);
  int (*core_accept_call)(KWVoip* core, tovoCall* call);
  int (*core_terminate_call)(KWVoip* core, tovoCall* call);
  void (*core_stop_ringing)(KWVoip* core);
  void* (*core_get_user_data)(const KWVoip* core);
  // Placing calls: the INVITE, the number form of the default account, the identity, the
  // network types of both sides.
  tovoCall* (*core_invite)(KWVoip* core, const char* url);
  const char* (*core_get_identity)(KWVoip* core);
  int (*proxy_config_normalize_number)(ProxyConfig* cfg, const char* number, char* result, size_t size);
  void (*address_set_display_name)(SipAddress* addr, const char* name);
  void (*address_set_username)(SipAddress* addr, const char* user);
  // A new text, freed with free().
  char* (*address_as_string)(const SipAddress* addr);
  void (*core_set_net_types)(KWVoip* core, int local_type, int remote_type);
  // The call screen's keypad, audio switches, video views, cameras, zoom, sharing and overlay.
  void (*core_send_dtmf)(KWVoip* core, char digit);
  void (*core_play_dtmf)(KWVoip* core, char digit, int duration_ms);
  void (*core_stop_dtmf)(KWVoip* core);
  void (*core_mute_mic)(KWVoip* core, bool muted);
  tovoCall* (*core_set_speaker_on)(KWVoip* core, bool on);
  const char* (*core_get_video_device)(const KWVoip* core);
  void (*core_set_native_video_window)(KWVoip* core, void* view);
  void (*core_set_native_preview_window)(KWVoip* core, void* view);
  int (*core_get_device_rotation)(const KWVoip* core);
  void (*core_set_device_rotation)(KWVoip* core, int degrees);
  int (*core_update_call)(KWVoip* core, tovoCall* call, const CallParams* params);
  void (*call_zoom_video)(KWVoip* core, float* cx, float* cy, float zoom);
  void (*core_set_share_window)(KWVoip* core, MSShareWindow* window, bool share);
  uint64_t (*call_get_video_size)(tovoCall* call);
  int (*core_get_debug_flags)(KWVoip* core);
  bool (*core_is_p2p)(KWVoip* core);
  int (*core_get_debug_stats)(CallDebugStats* out, KWVoip* core);
  // The descriptor that turns readable when the SIP side has an event for the next iterate step.
  int (*core_get_event_fd)(const KWVoip* core);
};

// The table in use: the real library's unless a test installed another.
const VoipFunctions& voipFunctions();
// |functions| must outlive its use; nullptr goes back to the real library.
void setVoipFunctions(const VoipFunctions* functions);
// The real library's table.
const VoipFunctions& realVoipFunctions();
