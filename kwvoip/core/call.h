// Calls of the core: the call record, its parameters and log, the state rules, the operations the
// application performs on calls and the media set-up that turns negotiated descriptions into
// running audio. Everything runs on the thread that drives the core.
#pragma once

#include <cstdint>
#include <ctime>

#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/sig_address.h"
#include "kwvoip/core/sig_data.h"
#include "kwvoip/rtp/rtp_session.h"

struct AudioStream;
struct VideoStream;
struct payload_desc;

struct CallParams {
  tovoCall* referer;  // the call that was transferred, or NULL
  int bandwidth_limit;  // kbit/s, 0 = none
  uint8_t has_video;
  uint8_t real_early_media;
};

struct CallLog {
  int dir;
  int status;
  SipAddress* from;
  SipAddress* to;
  char start_date[128];
  rtp_stats local_stats;  // the audio RTP statistics, copied when the audio stream stops
};

enum TovoCallState {
  TOVO_CALL_IDLE = 0,
  TOVO_CALL_INCOMING_RECEIVED = 1,
  TOVO_CALL_OUTGOING_INIT = 2,
  TOVO_CALL_OUTGOING_PROGRESS = 3,
  TOVO_CALL_OUTGOING_RINGING = 4,
  TOVO_CALL_OUTGOING_EARLY_MEDIA = 5,
  TOVO_CALL_CONNECTED = 6,
  TOVO_CALL_STREAMS_RUNNING = 7,
  TOVO_CALL_PAUSING = 8,
  TOVO_CALL_PAUSED = 9,
  TOVO_CALL_REFERED = 11,
  // 12, 13 and 18 are named by the RTP stack's hooks header (TOVO_CALL_ERROR, _END, _RELEASED).
  TOVO_CALL_PAUSED_BY_REMOTE = 14,
  TOVO_CALL_UPDATED_BY_REMOTE = 15,
  TOVO_CALL_INCOMING_EARLY_MEDIA = 16,
  TOVO_CALL_UPDATED = 17,
};

constexpr int TOVO_MAX_CALLS = 10;

struct tovoCall {
  KWVoip* core;
  SigMediaDesc* local_desc;
  SigMediaDesc* result_desc;
  int32_t dir;  // 0 outgoing, 1 incoming
  payload_profile* audio_profile;
  payload_profile* video_profile;
  CallLog* log;
  SigOp* op;
  char localip[64];
  time_t start_time;
  time_t media_start_time;
  int32_t state;
  int32_t reason;
  int32_t refcount;
  int32_t audio_port;
  int32_t video_port;
  AudioStream* audiostream;
  VideoStream* videostream;
  char* refer_to;
  CallParams params;
  CallParams current_params;
  int32_t up_bw;
  int32_t audio_bw;
  uint8_t refer_pending;
  uint8_t media_pending;
  uint8_t mic_muted;
  uint8_t camera_enabled;
  uint8_t all_muted;
  int32_t ice_in_use;
  int32_t ice_state;
  uint8_t speaker_on;
  uint8_t ringback;
};

// ---- Call parameters ----
CallParams* tovo_voip_call_params_new(KWVoip* core);
void tovo_voip_call_params_destroy(CallParams* params);
int tovo_voip_call_params_video_enabled(const CallParams* params);

// ---- Call objects and states ----
void tovo_voip_call_set_state(tovoCall* call, int state, const char* text);
tovoCall* tovo_voip_call_new_outgoing(KWVoip* core, SipAddress* from, SipAddress* to, const CallParams* params);
tovoCall* tovo_voip_call_new_incoming(KWVoip* core, SipAddress* from, SipAddress* to, SigOp* op);
tovoCall* tovo_voip_call_ref(tovoCall* call);
tovoCall* tovo_voip_call_unref(tovoCall* call);
void tovo_voip_call_stop_media(tovoCall* call);
void tovo_voip_call_free_ice(tovoCall* call);
int tovo_voip_call_get_state(const tovoCall* call);
const CallParams* tovo_voip_call_get_current_params(const tovoCall* call);
const SipAddress* tovo_voip_call_get_remote_address(const tovoCall* call);
char* tovo_voip_call_get_remote_address_as_string(const tovoCall* call);
void tovo_voip_call_enable_camera(tovoCall* call, bool enabled);
bool tovo_voip_call_camera_enabled(const tovoCall* call);

tovoCall* tovo_voip_core_get_current_call(KWVoip* core);
bool tovo_voip_core_in_call(KWVoip* core);
const MSList* tovo_voip_core_get_calls(KWVoip* core);
int tovo_voip_core_get_call_count(KWVoip* core);
int tovo_voip_core_add_call(KWVoip* core, tovoCall* call);
int tovo_voip_core_del_call(KWVoip* core, tovoCall* call);
// Shut-down: releases the calls whose operations the signalling layer still holds.
void tovo_voip_core_release_ended_calls(KWVoip* core);

// ---- Call operations ----
tovoCall* tovo_voip_core_invite(KWVoip* core, const char* url);
tovoCall* tovo_voip_core_invite_with_params(KWVoip* core, const char* url, const CallParams* params);
int tovo_voip_core_accept_call(KWVoip* core, tovoCall* call);
int tovo_voip_core_terminate_call(KWVoip* core, tovoCall* call);
int tovo_voip_core_terminate_all_calls(KWVoip* core);
void tovo_voip_core_abort_call(KWVoip* core, tovoCall* call, const char* error);
void tovo_voip_core_mute_mic(KWVoip* core, bool muted);
bool tovo_voip_core_is_mic_muted(KWVoip* core);
void tovo_voip_core_send_dtmf(KWVoip* core, char digit);
int tovo_voip_core_update_call(KWVoip* core, tovoCall* call, const CallParams* params);
int tovo_voip_core_pause_call(KWVoip* core, tovoCall* call);
// Resumes a call we paused: it becomes the current call again and a re-INVITE with our
// send-and-receive description goes out; its answer restarts the streams (state 7).
int tovo_voip_core_resume_call(KWVoip* core, tovoCall* call);
void tovo_voip_core_start_refered_call(KWVoip* core, tovoCall* call);
// The user moves a call to |target|: the call is paused and the transfer is followed as a REFER's
// would be (a new outgoing call to the target). 0 when the new call was placed.
int tovo_voip_core_transfer_call(KWVoip* core, tovoCall* call, const char* target);

// ---- Media set-up ----
SigMediaDesc* tovo_voip_call_create_local_media(KWVoip* core, tovoCall* call, bool for_answer_or_update);
MSList* tovo_voip_core_make_codec_list(KWVoip* core, const MSList* codecs, int bandwidth_limit);
void tovo_voip_call_init_media_streams(tovoCall* call);
void tovo_voip_call_start_media_streams(tovoCall* call, bool all_muted, bool ringback);
void tovo_voip_call_update_streams(KWVoip* core, tovoCall* call, SigMediaDesc* md);
bool tovo_voip_call_media_changed(tovoCall* call, const SigMediaDesc* old_md, const SigMediaDesc* new_md);
payload_profile* tovo_voip_call_make_profile(tovoCall* call, const SigMediaDesc* md, const SigStreamDesc* sd,
                                             int* used_pt);
void tovo_voip_call_post_configure_audio(tovoCall* call);
bool tovo_voip_core_is_p2p(KWVoip* core);

// Test and tool seam (process-wide): files the audio stream plays and records in place of the
// capture and the playback card; NULL gives the cards back.
void tovo_voip_set_call_audio_files(const char* play, const char* record);

// ---- Iteration ----
// Delivers received telephone events (slot 5) and hangs the current call up when its audio
// stream received no RTP within the no-RTP timeout (0: never).
void tovo_voip_core_calls_iterate(KWVoip* core);
// Received RFC 2833 events of the call's audio stream are queued for the iteration; forgetting
// drops what is still queued (the stream stops).
void tovo_voip_call_watch_telephone_events(tovoCall* call);
void tovo_voip_call_forget_telephone_events(tovoCall* call);

// ---- Signalling slots of calls ----
struct SigCallbacks;
// Fills the call slots (0 to 7, 12 to 14) of |cb|.
void tovo_voip_call_fill_sig_handlers(SigCallbacks* cb);
// The RTP stack's view of calls (installed once by the core).
void tovo_voip_call_install_rtp_ops();
