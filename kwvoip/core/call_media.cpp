// Media set-up of calls: the local description, the per-call profile, and the audio stream
// created, started on the negotiated payload and restarted only on a real change.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/core/address.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/call_settings.h"
#include "kwvoip/core/call_video.h"
#include "kwvoip/core/codecs.h"
#include "kwvoip/core/config_store.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/ms_equalizer.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_volume.h"
#include "kwvoip/rtp/payload.h"

namespace {

// Builds a call's local media description and runs its audio stream from the negotiated one.
// tovo_voip_call_update_streams is the entry after each negotiation: it takes a reference to the
// new description, then keeps, stops or rebuilds the streams. A rebuild goes through
// tovo_voip_call_init_media_streams, which creates the stream, and
// tovo_voip_call_start_media_streams, which makes the profile, starts the stream and applies the
// sound settings. The profile points at payloads owned by the description, so that description has
// to outlive the running streams. Audio comes before video throughout, as video's bandwidth is
// what audio leaves over.
std::string g_play_file;
// Both names are process-wide and read when a stream starts, so a change does not reach streams
// that already run.
std::string g_record_file;

// Each description gets its own copies of the payloads, with the number set on the copy.
payload_desc* clone_with_number(const payload_desc* pt) {
  payload_desc* c = payload_desc_clone(pt);
  sig_payload_set_number(c, sig_payload_number(pt));
  return c;
}

// The added semicolons let the first and last items match like those in between: "a=1;ptime=20"
// becomes ";a=1;ptime=20;", which contains ";ptime=20;".
bool send_fmtp_has(const payload_desc* pt, const char* item) {
  if (pt->send_fmtp == nullptr) return false;
  // Whole items only: "ptime=20" is not inside "maxptime=200".
  std::string fmtp = std::string(";") + pt->send_fmtp + ";";
  return fmtp.find(std::string(";") + item + ";") != std::string::npos;
}

}  // namespace

// Null clears a name, and the stream goes back to the sound card at its next start. The strings
// are copied, so the caller may free its own.
void tovo_voip_set_call_audio_files(const char* play, const char* record) {
  g_play_file = play != nullptr ? play : "";
  g_record_file = record != nullptr ? record : "";
}

// Keeps the order of the given codecs, which is their order of preference. The caller owns the
// returned list of clones. A bandwidth_limit of 0 or less skips the bandwidth test.
MSList* tovo_voip_core_make_codec_list(KWVoip* core, const MSList* codecs, int bandwidth_limit) {
  MSList* out = nullptr;
  for (const MSList* e = codecs; e != nullptr; e = e->next) {
    auto* pt = static_cast<payload_desc*>(e->data);
    if (!tovo_voip_payload_enabled(pt)) continue;
    if (bandwidth_limit > 0 && !tovo_voip_payload_usable_for_bandwidth(core, pt, bandwidth_limit)) continue;
    if (!tovo_voip_core_check_payload_usability(core, pt)) continue;
    out = ms_list_append(out, clone_with_number(pt));
  }
  return out;
}

SigMediaDesc* tovo_voip_call_create_local_media(KWVoip* core, tovoCall* call, bool for_answer_or_update) {
  SigMediaDesc* md = sig_media_desc_new();
  sig_copy_address(md->addr, call->localip);
  SipAddress* me = tovo_voip_address_new(tovo_voip_core_get_identity(core));
  // user points into me, so the address may be destroyed only after the copy below.
  const char* user = me != nullptr ? tovo_voip_address_get_username(me) : nullptr;
  sig_copy_address(md->username, user != nullptr ? user : "zuna");
  tovo_voip_address_destroy(me);
  // An unset or negative limit is written as 0, which tovo_voip_call_make_profile treats as no
  // limit.
  md->bandwidth = core->net_conf.download_bw > 0 ? core->net_conf.download_bw : 0;
  md->nstreams = 1;
  SigStreamDesc& a = md->streams[0];
  a.proto = SigProtoRtpAvp;
  a.type = SigAudio;
  sig_copy_address(a.addr, call->localip);
  a.port = call->audio_port;
  a.local_port = call->audio_port;
  a.ptime = core->net_conf.down_ptime;
  a.payloads = tovo_voip_core_make_codec_list(core, tovo_voip_core_get_audio_codecs(core), call->params.bandwidth_limit);
  // Comes from the core's profile, not the codec list, so the enabled and bandwidth tests do not
  // drop it. It goes last because the first payload of a negotiated stream is the one used for
  // sending.
  if (payload_desc* tev = payload_profile_find_by_mime(core->profile, "telephone-event"))
    a.payloads = ms_list_append(a.payloads, clone_with_number(tev));
  a.dir = SigDirectionSendRecv;
  // Video: in a first offer when the call asks for it; in an answer or an update when the peer's
  // last description had two streams.
  const SigMediaDesc* peer = call->op != nullptr ? call->op->remote_media : nullptr;
  // An answer must follow the peer's number of streams, whatever the call's own parameters ask.
  // With has_video set but a peer description of one stream, the answer has audio only.
  bool video = for_answer_or_update ? peer != nullptr && peer->nstreams == 2 : call->params.has_video != 0;
  if (video) {
    md->nstreams = 2;
    SigStreamDesc& v = md->streams[1];
    v.proto = SigProtoRtpAvp;
    v.type = SigVideo;
    v.port = call->video_port;
    v.local_port = call->video_port;
    v.payloads = tovo_voip_core_make_codec_list(core, tovo_voip_core_get_video_codecs(core), 0);
    v.dir = SigDirectionSendRecv;
  }
  // The description keeps a pointer into the call, so it must not be used after the call is gone.
  md->ice_in_use = &call->ice_in_use;
  return md;
}

// Changes the payloads of sd in place (bitrate and fmtp) and puts those same objects into the
// profile. used_pt receives the first payload's number, or -1 for an empty list.
payload_profile* tovo_voip_call_make_profile(tovoCall* call, const SigMediaDesc* md, const SigStreamDesc* sd,
                                             int* used_pt) {
  KWVoip* core = call->core;
  payload_profile* prof = payload_profile_new("Call profile");
  bool first = true;
  *used_pt = -1;
  for (MSList* e = sd->payloads; e != nullptr; e = e->next) {
    auto* pt = static_cast<payload_desc*>(e->data);
    int number = sig_payload_number(pt);
    if (first) {
      *used_pt = number;
      // Has to happen before the bitrates are worked out, as both the audio and the video sums use
      // call->audio_bw. Only the first payload counts, being the one in use.
      if (sd->type == SigAudio) tovo_voip_call_set_audio_bandwidth(call, pt);
      first = false;
    }
    int remote_bw = 0;
    // The stream's own limit wins over the description's. For video the latter is shared with
    // audio: a limit of 512 with audio_bw 80 leaves 512 - 80 - 10 = 422.
    if (sd->bandwidth >= 1) remote_bw = sd->bandwidth;
    else if (md->bandwidth > 0) remote_bw = sd->type == SigVideo ? md->bandwidth - call->audio_bw - 10 : md->bandwidth;
    int local_bw = 0;
    if (sd->type == SigAudio) local_bw = call->audio_bw;
    else if (core->net_conf.upload_bw > 0) local_bw = core->net_conf.upload_bw - call->audio_bw - 10;
    int bw;
    // A side without a limit gives way to the other; with two limits the smaller wins. Remote 64
    // and local 80 give 64, stored below as 64000.
    if (remote_bw <= 0) bw = local_bw;
    else if (local_bw <= 0) bw = remote_bw;
    else bw = remote_bw < local_bw ? remote_bw : local_bw;
    // With no limit on either side, audio is marked -1, while a video payload keeps the bitrate it
    // had.
    if (bw > 0) pt->normal_bitrate = bw * 1000;
    else if (sd->type == SigAudio) pt->normal_bitrate = -1;
    if (sd->ptime > 0) {
      char item[32];
      snprintf(item, sizeof item, "ptime=%i", sd->ptime);
      // However often the profile is built, the item enters the fmtp once.
      if (!send_fmtp_has(pt, item)) payload_desc_append_send_fmtp(pt, item);
    }
    // A number outside the profile's range is skipped, and of two payloads with the same number
    // the first, preferred one stays.
    if (number >= 0 && number < RTP_PROFILE_MAX_PAYLOADS && payload_profile_get(prof, number) == nullptr)
      payload_profile_set(prof, number, pt);
  }
  return prof;
}

// Stored in thousands with the fraction cut off, to match the units of the configured bandwidths:
// 80000 becomes 80.
void tovo_voip_call_set_audio_bandwidth(tovoCall* call, const payload_desc* pt) {
  call->audio_bw = static_cast<int>(tovo_voip_audio_payload_bandwidth(call->core, pt) / 1000);
}

// Creates and prepares the streams but does not start them. If the audio stream can't be created,
// call->audiostream stays null, and the start function then returns at once.
void tovo_voip_call_init_media_streams(tovoCall* call) {
  KWVoip* core = call->core;
  // Lives until the function returns, so it spans the video stream's set-up too.
  ICEReceiveHold hold(tovo_voip_call_ice_transport(call));
  MediaStreamParams mp{};
  // The port must be the one told to the peer, so the local description comes before the call's
  // own field.
  mp.local_port = call->local_desc != nullptr ? call->local_desc->streams[0].port : call->audio_port;
  mp.ipv6 = strchr(call->localip, ':') != nullptr ? 1 : 0;
  mp.ice = call->local_desc != nullptr ? call->local_desc->ice_transport : nullptr;
  // The stream gets pointers into the call and the core, not copies, so both must outlive it.
  mp.ice_in_use = &call->ice_in_use;
  mp.scheduler = core->rtp_handle;
  mp.profile = core->profile;
  mp.remote_net_type = &core->net_conf.remote_net_type;
  mp.local_net_type = &core->net_conf.local_net_type;
  mp.call = call;
  call->audiostream = audio_stream_new(&mp);
  if (call->audiostream == nullptr) return;
  // Needs the session that audio_stream_new made, so it can't come earlier.
  tovo_voip_call_watch_telephone_events(call);
  KWVoipConfig* cfg = core->config;
  if (core->sound_conf.ea) {
    const char* el = tovo_voip_config_get_string(cfg, "sound", "el_type", "mic");
    audio_stream_enable_echo_limiter(call->audiostream, strcasecmp(el, "mic") == 0 ? 1 : 2);
  }
  if (core->sound_conf.ec) {
    audio_stream_set_echo_canceller_params(call->audiostream, tovo_voip_config_get_int(cfg, "sound", "ec_tail_len", 0),
                                           tovo_voip_config_get_int(cfg, "sound", "ec_delay", 0),
                                           tovo_voip_config_get_int(cfg, "sound", "ec_framesize", 0));
  }
  audio_stream_enable_automatic_gain_control(call->audiostream, core->sound_conf.agc ? 1 : 0);
  audio_stream_enable_noise_gate(call->audiostream, tovo_voip_config_get_int(cfg, "sound", "noisegate", 0));
  tovo_voip_call_init_video_stream(call);
}

// Only reads the configuration and returns the settings in the order they are to be applied; no
// filter is touched. The filters argument keeps out settings for filters the stream does not have.
std::vector<AudioSetting> tovo_voip_audio_settings(KWVoipConfig* cfg, bool mic_muted, int playback_gain_db,
                                                   AudioSettingFilters filters) {
  std::vector<AudioSetting> out;
  auto f = [&](int target, uint32_t method, float v) { out.push_back({target, method, false, 0, {v, 0, 0}}); };
  auto i = [&](int target, uint32_t method, int v) { out.push_back({target, method, true, v, {0, 0, 0}}); };
  float mic_gain = tovo_voip_config_get_float(cfg, "sound", "mic_gain", 1.0f);
  // Muting sends a gain of 0 but leaves mic_gain itself alone, as the receive side's floor gain
  // below is derived from it.
  f(AUDIO_SETTING_MIC_GAIN, 0, mic_muted ? 0.0f : mic_gain);
  if (playback_gain_db != 0) f(AUDIO_SETTING_RECV_VOLUME, MS_VOLUME_SET_DB_GAIN, static_cast<float>(playback_gain_db));
  float el_thres = 0;
  if (filters.send_volume) {
    constexpr int S = AUDIO_SETTING_SEND_VOLUME;
    i(S, MS_VOLUME_REMOVE_DC, tovo_voip_config_get_int(cfg, "sound", "dc_removal", 0));
    float speed = tovo_voip_config_get_float(cfg, "sound", "el_speed", -1);
    // -1 stands for "not configured". Speed and force then get fixed values, while threshold,
    // sustain and transmit threshold are not sent at all and the filter keeps its own.
    f(S, MS_VOLUME_SET_EA_SPEED, speed == -1 ? 0.03f : speed);
    float force = tovo_voip_config_get_float(cfg, "sound", "el_force", -1);
    f(S, MS_VOLUME_SET_EA_FORCE, force == -1 ? 25.0f : force);
    el_thres = tovo_voip_config_get_float(cfg, "sound", "el_thres", -1);
    if (el_thres != -1) f(S, MS_VOLUME_SET_EA_THRESHOLD, el_thres);
    int sustain = tovo_voip_config_get_int(cfg, "sound", "el_sustain", -1);
    if (sustain != -1) i(S, MS_VOLUME_SET_EA_SUSTAIN, sustain);
    float transmit = tovo_voip_config_get_float(cfg, "sound", "el_transmit_thres", -1);
    if (transmit != -1) f(S, MS_VOLUME_SET_EA_TRANSMIT_THRESHOLD, transmit);
    f(S, MS_VOLUME_SET_NOISE_GATE_THRESHOLD, tovo_voip_config_get_float(cfg, "sound", "ng_thres", 0.05f));
    f(S, MS_VOLUME_SET_NOISE_GATE_FLOORGAIN, tovo_voip_config_get_float(cfg, "sound", "ng_floorgain", 0));
  }
  if (filters.recv_volume) {
    // A limited noise gate on what we hear, keyed to the echo limiter's threshold. A microphone
    // gain of 0 (or less) would give no usable floor: the floor stays open (1).
    f(AUDIO_SETTING_RECV_VOLUME, MS_VOLUME_SET_NOISE_GATE_THRESHOLD, el_thres);
    // The floor is the inverse of the microphone gain: a gain of 2 gives 0.5.
    f(AUDIO_SETTING_RECV_VOLUME, MS_VOLUME_SET_NOISE_GATE_FLOORGAIN, mic_gain > 0 ? 1.0f / mic_gain : 1.0f);
  }
  if (filters.equalizer) {
    int active = tovo_voip_config_get_int(cfg, "sound", "eq_active", 0);
    i(AUDIO_SETTING_EQUALIZER, MS_EQUALIZER_SET_ACTIVE, active);
    const char* gains = tovo_voip_config_get_string(cfg, "sound", "eq_gains", nullptr);
    if (active && gains != nullptr) {
      const char* p = gains;
      float band[3];
      int used = 0;
      // Each pass reads one triple, and %n tells how far to move on: in "100:2:50 1000:1:200" the
      // first pass uses 9 characters, trailing blank included. A malformed triple ends the loop;
      // the bands before it are kept.
      while (sscanf(p, "%f:%f:%f %n", &band[0], &band[1], &band[2], &used) == 3 && used > 0) {
        out.push_back({AUDIO_SETTING_EQUALIZER, MS_EQUALIZER_SET_GAIN, false, 0, {band[0], band[1], band[2]}});
        p += used;
        used = 0;
      }
    }
  }
  return out;
}

// Used after a start and also to end early media muting, since it sets the microphone gain afresh
// from the configuration and the user's mute.
void tovo_voip_call_post_configure_audio(tovoCall* call) {
  KWVoip* core = call->core;
  AudioStream* st = call->audiostream;
  if (st == nullptr) return;
  AudioSettingFilters filters{st->volsend != nullptr, st->volrecv != nullptr, st->equalizer != nullptr};
  for (AudioSetting& s : tovo_voip_audio_settings(core->config, call->mic_muted != 0, core->sound_conf.playback_gain_db,
                                                  filters)) {
    MSFilter* target = s.target == AUDIO_SETTING_SEND_VOLUME   ? st->volsend
                       : s.target == AUDIO_SETTING_RECV_VOLUME ? st->volrecv
                       : s.target == AUDIO_SETTING_EQUALIZER   ? st->equalizer
                                                               : nullptr;
    // Tested before the null check, because the microphone gain is set through the stream and has
    // no target filter here.
    if (s.target == AUDIO_SETTING_MIC_GAIN) {
      audio_stream_set_mic_gain(st, s.fvalue[0]);
    } else if (target == nullptr) {
      continue;
    } else if (s.method == MS_EQUALIZER_SET_GAIN) {
      // The equalizer method takes all three values as one struct; the other float methods get a
      // pointer to a single value.
      MSEqBand band{s.fvalue[0], s.fvalue[1], s.fvalue[2]};
      ms_filter_call_method(target, s.method, &band);
    } else if (s.is_int) {
      ms_filter_call_method(target, s.method, &s.ivalue);
    } else {
      ms_filter_call_method(target, s.method, &s.fvalue[0]);
    }
  }
  // The application hears received digits on slot 5: they are not played as tones as well.
  if (core->vtable.dtmf_received != nullptr) audio_stream_play_received_dtmfs(st, 0);
}

// Expects an audio stream made by tovo_voip_call_init_media_streams. Without a usable audio
// payload the audio is not started, but the video step and the bookkeeping at the end still run.
void tovo_voip_call_start_media_streams(tovoCall* call, bool all_muted, bool ringback) {
  KWVoip* core = call->core;
  if (call->audiostream == nullptr) return;
  call->current_params = call->params;
  // Set on the first start only, so a restart after a change of media does not reset it.
  if (call->media_start_time == 0) call->media_start_time = tovo_voip_core_now(core);
  SigMediaDesc* md = call->result_desc;
  SigStreamDesc* sd = md != nullptr ? sig_media_desc_find_stream(md, SigProtoRtpAvp, SigAudio) : nullptr;
  if (sd != nullptr && sd->dir != SigDirectionInactive) {
    int pt = -1;
    call->audio_profile = tovo_voip_call_make_profile(call, md, sd, &pt);
    if (pt >= 0) {
      MSSoundCard* play = core->sound_conf.play_sndcard;
      MSSoundCard* capt = core->sound_conf.capt_sndcard;
      // The cards follow the negotiated direction: receive-only, or a remote port of 0, leaves
      // playback alone; send-only uses neither card.
      if (sd->port == 0 || sd->dir == SigDirectionRecvOnly) capt = nullptr;
      if (sd->dir == SigDirectionSendOnly) play = capt = nullptr;
      // What the session reads on its own threads: the video-shown flag, the network types and
      // the speaker switch.
      if (rtp_session* session = call->audiostream->session) {
        session->stat_block[RTP_STAT_VIDEO_CALL] = tovo_voip_core_is_video_shown(core) ? 1 : 0;
        session->local_net_type = &core->net_conf.local_net_type;
        session->remote_net_type = &core->net_conf.remote_net_type;
        session->speaker_flag = &call->speaker_on;
      }
      AudioStreamStartParams sp{};
      sp.stream = call->audiostream;
      sp.profile = call->audio_profile;
      // An address on the stream itself takes precedence over the description's common one.
      sp.remote_addr = sd->addr[0] != '\0' ? sd->addr : md->addr;
      sp.remote_rtp_port = sd->port;
      sp.remote_rtcp_port = sd->port + 1;
      sp.payload_type = pt;
      sp.jitter_comp = core->rtp_conf.audio_jitt_comp;
      sp.playcard = play;
      sp.captcard = capt;
      // A file replaces the microphone only where the microphone would have been used, so a stream
      // that must not capture does not play the file either. The record file replaces the playback
      // card under the same rule.
      if (!g_play_file.empty() && capt != nullptr) {
        sp.infile = g_play_file.c_str();
        sp.captcard = nullptr;
      }
      if (!g_record_file.empty() && play != nullptr) {
        sp.outfile = g_record_file.c_str();
        sp.playcard = nullptr;
      }
      sp.direction = call->dir;
      audio_stream_start_full(&sp);
      tovo_voip_call_post_configure_audio(call);
      // Must follow the configuration step, which sets the microphone gain itself and would undo
      // the mute.
      if (all_muted) audio_stream_set_mic_gain(call->audiostream, 0.0f);
      const char* cname = tovo_voip_core_get_primary_contact(core);
      audio_stream_set_rtcp_information(call->audiostream, cname != nullptr ? cname : "", "zazuRari");
    }
  }
  // The copy made above holds what was asked for. It is cleared before the video step, so a call
  // whose video does not start is not shown as having it.
  call->current_params.has_video = 0;
  tovo_voip_call_start_video_stream(call, all_muted);
  // tovo_voip_call_update_streams reads this when the description stays equal, to know that a mute
  // has to be lifted.
  call->all_muted = all_muted;
  call->ringback = ringback;
  call->up_bw = core->net_conf.upload_bw;
}

// Payload bitrates are worked out from the upload bandwidth at the start, so a changed setting
// asks for a restart even when both descriptions are equal.
bool tovo_voip_call_media_changed(tovoCall* call, const SigMediaDesc* old_md, const SigMediaDesc* new_md) {
  if (!sig_media_desc_equal(old_md, new_md)) return true;
  return call->core->net_conf.upload_bw != call->up_bw;
}

void tovo_voip_call_update_streams(KWVoip*, tovoCall* call, SigMediaDesc* md) {
  if (md != nullptr) {
    // The new reference is taken before the old one is dropped, because md may be the very
    // description the call already holds.
    sig_media_desc_ref(md);
    call->media_pending = 0;
  } else {
    // Without a description the media waits for the ACK; on_call_ack acts only while this is set.
    call->media_pending = 1;
  }
  SigMediaDesc* old = call->result_desc;
  call->result_desc = md;
  // The new description is already stored in result_desc, so it is there for the later start.
  if ((call->stun_pending || call->ice_pending) && call->audiostream == nullptr) {
    // The STUN test still holds the call's ports, or its ICE transport is still being made: the
    // streams start when that ends.
    sig_media_desc_unref(old);
    return;
  }
  if (call->audiostream != nullptr) {
    if (old != nullptr && md != nullptr && !tovo_voip_call_media_changed(call, old, md)) {
      // The running streams' profile points at the payloads of the description they started
      // on: that one stays, the equal new one goes.
      call->result_desc = old;
      sig_media_desc_unref(md);
      if (call->all_muted) {
        // The early media ends: the microphone opens (unless the user muted it), the camera
        // comes back.
        tovo_voip_call_unmute_video(call);
        // Brings back the configured gain, or 0 if the user has muted the microphone, without
        // restarting the stream.
        tovo_voip_call_post_configure_audio(call);
        call->all_muted = 0;
      }
      return;
    }
    // Reached when the media changed or md is null. The streams must stop before old is released
    // below, as their profile points at its payloads.
    tovo_voip_call_stop_media(call);
  }
  sig_media_desc_unref(old);
  if (md == nullptr) return;
  if (call->audiostream == nullptr) tovo_voip_call_init_media_streams(call);
  // Depends on the state at this moment, so callers set the early media state before they come
  // here. Outgoing early media is muted unless real_early_media is set; in every other state the
  // microphone is open.
  bool muted = call->state == TOVO_CALL_INCOMING_EARLY_MEDIA ||
               (call->state == TOVO_CALL_OUTGOING_EARLY_MEDIA && !call->params.real_early_media);
  tovo_voip_call_start_media_streams(call, muted, false);
}
