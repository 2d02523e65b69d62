/*
 * Supplies the table through which call control reaches the VoIP library. voipFunctions() picks a
 * table on each call: the one last given to setVoipFunctions(), or the real library's, built once
 * on first use, while none is installed. The only state that changes is one atomic pointer, so a
 * table can be swapped while other threads look it up. A caller that keeps the returned reference
 * stays with the table it got, whatever is installed later.
 */
#include "calls/voip_functions.h"

#include <atomic>

#include "kwvoip/core/address.h"
#include "kwvoip/core/auth_info.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/call_video.h"
#include "kwvoip/core/codecs.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/media/ms_video.h"

namespace {

// Null stands for the real library, so nothing has to be installed before the first lookup. The
// pointer does not own its table.
std::atomic<const VoipFunctions*> installedFunctions{nullptr};

}  // namespace

const VoipFunctions& realVoipFunctions() {
  // The initialisers are matched to the fields of VoipFunctions by position, so both lists must
  // keep the same order. Neighbours with the same signature, such as
  // tovo_voip_core_clear_all_auth_info and tovo_voip_core_clear_proxy_configs, could be swapped
  // without a compile error.
  static const VoipFunctions real = {
      tovo_voip_core_new,
      tovo_voip_core_destroy,
      tovo_voip_core_iterate,
      tovo_voip_set_log_handler,
      ms_x264_filter_register,
      InitICELibrary,
      ShutdownICELibrary,
      tovo_voip_core_set_upnp_ports,
      tovo_voip_core_set_network_reachable,
      tovo_voip_core_clear_all_auth_info,
      tovo_voip_core_clear_proxy_configs,
      tovo_voip_proxy_config_new,
      tovo_voip_proxy_config_destroy,
      tovo_voip_address_new,
      tovo_voip_address_get_username,
      tovo_voip_address_destroy,
      tovo_voip_auth_info_new,
      tovo_voip_auth_info_destroy,
      tovo_voip_core_add_auth_info,
      tovo_voip_proxy_config_set_identity,
      tovo_voip_proxy_config_set_server_addr,
      tovo_voip_proxy_config_enable_register,
      tovo_voip_proxy_config_set_dial_escape_plus,
      tovo_voip_core_add_proxy_config,
      tovo_voip_core_set_default_proxy,
      tovo_voip_core_get_default_proxy,
      tovo_voip_proxy_config_register,
      tovo_voip_proxy_config_get_error,
      tovo_voip_proxy_config_is_registered,
      tovo_voip_core_get_audio_codecs,
      tovo_voip_core_find_payload_type,
      tovo_voip_core_enable_payload_type,
      tovo_voip_core_enable_video,
      tovo_voip_core_get_video_devices,
      tovo_voip_core_set_video_device,
      tovo_voip_call_get_remote_address,
      tovo_voip_call_get_current_params,
      tovo_voip_call_params_video_enabled,
      tovo_voip_core_get_current_call,
      tovo_voip_core_in_call,
      tovo_voip_core_accept_call,
      tovo_voip_core_terminate_call,
      tovo_voip_core_stop_ringing,
      tovo_voip_core_get_user_data,
      tovo_voip_core_invite,
      tovo_voip_core_get_identity,
      tovo_voip_proxy_config_normalize_number,
      tovo_voip_address_set_display_name,
      tovo_voip_address_set_username,
      tovo_voip_address_as_string,
      tovo_voip_core_set_net_types,
      tovo_voip_core_send_dtmf,
      tovo_voip_core_play_dtmf,
      tovo_voip_core_stop_dtmf,
      tovo_voip_core_mute_mic,
      tovo_voip_core_set_speaker_on,
      tovo_voip_core_get_video_device,
      tovo_voip_core_set_native_video_window,
      tovo_voip_core_set_native_preview_window,
      tovo_voip_core_get_device_rotation,
      tovo_voip_core_set_device_rotation,
      tovo_voip_core_update_call,
      tovo_voip_call_zoom_video,
      tovo_voip_core_set_share_window,
      tovo_voip_call_get_video_size,
      tovo_voip_core_get_debug_flags,
      tovo_voip_core_is_p2p,
      tovo_voip_core_get_debug_stats,
      tovo_voip_core_get_event_fd,
  };
  return real;
}

const VoipFunctions& voipFunctions() {
  // One load serves both the test and the dereference; a second load could see null after a
  // concurrent setVoipFunctions(nullptr).
  const VoipFunctions* f = installedFunctions.load();
  return f ? *f : realVoipFunctions();
}

void setVoipFunctions(const VoipFunctions* functions) { installedFunctions.store(functions); }
