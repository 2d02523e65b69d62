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
  // Waits before the first message (call_wait.cpp): the ENUM look-up of the destination, the STUN
  // test of the ports, the ICE transport's gathering (sig_call_ice.cpp), and an answer asked for
  // while the STUN test or the gathering ran.
  uint8_t enum_pending;
  uint8_t stun_pending;
  uint8_t accept_pending;
  uint8_t ice_pending;
  struct IceGathering* ice_gathering;  // the gathering under way, owned by its worker's result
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
// The call's ICE transport, or null. Its receive callback is held (ICEReceiveHold) while the
// call's streams are made or freed: a packet never reaches a stream being freed.
ICETransport* tovo_voip_call_ice_transport(const tovoCall* call);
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
// Hangs |call| up; one without an operation, which cannot be hung up, still ends, leaves the
// core's calls and is released.
void tovo_voip_core_end_call_for_good(KWVoip* core, tovoCall* call);
int tovo_voip_core_terminate_all_calls(KWVoip* core);
void tovo_voip_core_abort_call(KWVoip* core, tovoCall* call, const char* error);
void tovo_voip_core_mute_mic(KWVoip* core, bool muted);
bool tovo_voip_core_is_mic_muted(KWVoip* core);
void tovo_voip_core_send_dtmf(KWVoip* core, char digit);
// Stores the loudspeaker switch in the current call (its audio RTP session reads it) and returns
// that call; NULL and nothing stored without a call.
tovoCall* tovo_voip_core_set_speaker_on(KWVoip* core, bool on);
int tovo_voip_core_update_call(KWVoip* core, tovoCall* call, const CallParams* params);
int tovo_voip_core_pause_call(KWVoip* core, tovoCall* call);
// Resumes a call we paused: it becomes the current call again and a re-INVITE with our
// send-and-receive description goes out; its answer restarts the streams (state 7).
int tovo_voip_core_resume_call(KWVoip* core, tovoCall* call);
void tovo_voip_core_start_refered_call(KWVoip* core, tovoCall* call);
// The user moves a call to |target|: the call is paused and the transfer is followed as a REFER's
// would be (a new outgoing call to the target). 0 when the new call was placed.
int tovo_voip_core_transfer_call(KWVoip* core, tovoCall* call, const char* target);

// Local tones on the current call's tone player: duration <= 0 plays until stopped, a positive
// one plays the player's fixed length. Nothing without a call or an audio stream.
void tovo_voip_core_play_dtmf(KWVoip* core, char digit, int duration_ms);
void tovo_voip_core_stop_dtmf(KWVoip* core);
void tovo_voip_core_stop_ringing(KWVoip* core);

// Sends the INVITE of a call in state 2 whose waits are over (to its log's to address): 12 and the
// release when the layer refuses it.
void tovo_voip_core_send_waiting_invite(KWVoip* core, tovoCall* call);

// ---- Waits before the first message (ENUM, STUN) ----
// With firewall policy 2 and a STUN server: starts the STUN test of the call's ports; true when
// the INVITE or the 200 OK must wait for it.
bool tovo_voip_call_start_stun(tovoCall* call);
// The ENUM look-up of |domain| for a call in state 2; the destination it names is marked as not
// from the application. A failed look-up ends the call in 12 "Could not resolve this number.".
void tovo_voip_call_start_enum(tovoCall* call, const char* domain);
bool tovo_voip_call_invite_waits(const tovoCall* call);
// True (and the answer is remembered) while the STUN test or the gathering runs; the answer goes
// when both ended.
bool tovo_voip_call_accept_waits(tovoCall* call);
// A wait of the call ended (inside the iteration): a starting call sends its INVITE, a ringing
// incoming one builds its answer again and sends an answer asked for, once no wait is left.
void tovo_voip_call_waits_ended(KWVoip* core, tovoCall* call);
// The callee of an ENUM number until the look-up names it: "sip:<digits>@e164.arpa".
SipAddress* tovo_voip_enum_placeholder_address(const char* url);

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
// The call's audio_bw: the kbit/s (truncated) the codec needs on the wire.
void tovo_voip_call_set_audio_bandwidth(tovoCall* call, const payload_desc* pt);
bool tovo_voip_core_is_p2p(KWVoip* core);
// The overlay's path and codec flags of the current call (0 without one): codec kind << 8, bit 6
// ICE received, bit 4 relay received, bit 2 ICE sent, bit 0 relay sent, each set while its
// counter is past the process-wide snapshot (taken again when the counters restarted).
int tovo_voip_core_get_debug_flags(KWVoip* core);
// The overlay's 24 counters: 0-1 ICE and relay received, 2 the INVITE's number test, 3-4 ICE and
// relay sent, 5 codec kind, 6-9 audio packets sent, received, lost, late, 10 "mSN" (next sent
// sequence number), 11 "rSN" (highest received), 12-15 video packets sent, received, lost and
// sent through ICE, 20 "Bitrate", 21 and 22 the frame counters whose growth shows as "FPS" and
// "DISPLAY". 1, or 0 (all zero) without a current call.
struct CallDebugStats {
  int32_t slot[24];
};
int tovo_voip_core_get_debug_stats(CallDebugStats* out, KWVoip* core);

// Test and tool seam (process-wide): files the audio stream plays and records in place of the
// capture and the playback card; NULL gives the cards back.
void tovo_voip_set_call_audio_files(const char* play, const char* record);

// ---- Iteration ----
// Delivers received telephone events (slot 5), lets every call's video stream do its periodic
// work (received RTCP, rate adaptation) and hangs the current call up when its audio stream
// received no RTP within the no-RTP timeout (0: never).
void tovo_voip_core_calls_iterate(KWVoip* core);
// Received RFC 2833 events of the call's audio stream are queued for the iteration; forgetting
// drops what is still queued (the stream stops).
void tovo_voip_call_watch_telephone_events(tovoCall* call);
void tovo_voip_call_forget_telephone_events(tovoCall* call);

// ---- Signalling slots of calls ----
struct SigCallbacks;
// Fills the call slots (0 to 7, 12 to 14, 16 and 21) of |cb|.
void tovo_voip_call_fill_sig_handlers(SigCallbacks* cb);
// The RTP stack's view of calls (installed once by the core).
void tovo_voip_call_install_rtp_ops();
