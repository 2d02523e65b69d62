// The core's codec tables: payload registration, the audio and video codec lists, enable
// switches, bitrate and bandwidth arithmetic and the offer/answer matching of media descriptions.
// Runs on the core's thread.
#pragma once

#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/sig_data.h"

struct payload_desc;
struct payload_profile;

// Clones |tmpl|, numbers the clone, sets its receive fmtp (when given), puts it into |prof| at
// |number| and remembers it in the process-wide list that tovo_voip_registered_payloads_free
// frees. Returns the registered copy.
payload_desc* tovo_voip_register_payload(const payload_desc* tmpl, int number, const char* fmtp,
                                         payload_profile* prof);
// Shut-down: frees every registered copy. Clear the profile slots that hold them first.
void tovo_voip_registered_payloads_free();
// Start-up registrations: PCMU 0, PCMA 8, opus 16000 at 115 and AMR at 113 with "newv=1" (own
// service) or opus 48000 at 115, telephone-event 101 "0-11", H264 102 with the format the video
// level and the receive-only flag choose.
void tovo_voip_register_builtin_payloads(payload_profile* prof, bool own_service, int video_level,
                                         bool video_receive_only);

// First description of |mime| (case-insensitive) at |clock_rate| (<= 0: any) in numbers 0..126;
// prefers one whose receive fmtp is contained in |fmtp| (or, without |fmtp|, one without receive
// fmtp). A given |fmtp| becomes the receive fmtp of the result.
payload_desc* tovo_voip_profile_find_payload(payload_profile* prof, const char* mime, int clock_rate,
                                             const char* fmtp);

// Builds both codec lists from the core's profile, then recomputes the audio bandwidth.
void tovo_voip_core_codecs_config_init(KWVoip* core, int use_48000_opus);
// Frees both lists (not the descriptions, which the registration owns).
void tovo_voip_core_codecs_config_uninit(KWVoip* core);
const MSList* tovo_voip_core_get_audio_codecs(const KWVoip* core);
const MSList* tovo_voip_core_get_video_codecs(const KWVoip* core);
// Exact (case-sensitive) mime type; |rate| -1 is any.
payload_desc* tovo_voip_core_find_payload_type(KWVoip* core, const char* mime, int rate);
// 0, or -1 (nothing changed) when |pt| is not an entry of either list.
int tovo_voip_core_enable_payload_type(KWVoip* core, payload_desc* pt, bool enabled);
bool tovo_voip_payload_enabled(const payload_desc* pt);

// True when |bw1| is unlimited (negative) or |bw2| is non-negative and bw1 >= bw2.
bool tovo_voip_bandwidth_is_greater(int bw1, int bw2);
// bit/s the codec counts for.
int tovo_voip_payload_bitrate(const KWVoip* core, const payload_desc* pt);
// bit/s on the wire with UDP, RTP and IPv4 headers at 50 packets per second.
double tovo_voip_audio_payload_bandwidth(const KWVoip* core, const payload_desc* pt);
void tovo_voip_core_update_allocated_audio_bandwidth(KWVoip* core);
bool tovo_voip_payload_usable_for_bandwidth(const KWVoip* core, const payload_desc* pt, int limit);
// With the core's bandwidths; a usable video codec gets its normal bitrate from the video share.
bool tovo_voip_core_check_payload_usability(KWVoip* core, payload_desc* pt);

// Appends "ptime=N" to the send fmtp unless it already holds a ptime parameter.
void tovo_voip_payload_append_ptime(payload_desc* pt, int ptime);

// Offer/answer into an empty |result|. Both return 0.
int tovo_voip_offer_answer_outgoing(const SigMediaDesc* offer, const SigMediaDesc* answer, SigMediaDesc* result);
int tovo_voip_offer_answer_incoming(const SigMediaDesc* capabilities, const SigMediaDesc* offer,
                                    SigMediaDesc* result, bool one_matching_codec);
// A new list of payload copies (owned by the caller's stream).
MSList* tovo_voip_match_payloads(const MSList* ours, const MSList* theirs, bool reading_answer,
                                 bool one_matching_codec);
