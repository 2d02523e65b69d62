// Payload registration, the core's codec lists, enable switches and bandwidth arithmetic.
#include "kwvoip/core/codecs.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "kwvoip/media/ms_filter.h"
#include "kwvoip/rtp/payload.h"

namespace {

// Every registered copy; freed at shut-down.
MSList* g_registered = nullptr;

bool is_audio(const payload_desc* pt) {
  return pt->type == PAYLOAD_AUDIO_CONTINUOUS || pt->type == PAYLOAD_AUDIO_PACKETIZED;
}

bool mime_is(const payload_desc* pt, const char* mime) {
  return pt->mime_type != nullptr && strcasecmp(pt->mime_type, mime) == 0;
}

int codec_rank(const payload_desc* pt) {
  if (mime_is(pt, "opus")) return 0;
  if (mime_is(pt, "AMR")) return 1;
  if (mime_is(pt, "speex")) return 2;
  return 3;
}

// Orders by rank; a codec of the same rank as an entry goes after it, so the profile's order
// (PCMU before PCMA) is kept among equals.
int compare_rank(const void* a, const void* b) {
  int diff = codec_rank(static_cast<const payload_desc*>(a)) - codec_rank(static_cast<const payload_desc*>(b));
  return diff != 0 ? diff : 1;
}

bool video_on(const KWVoip* core) { return core->video_conf.capture || core->video_conf.display; }

void set_enabled(payload_desc* pt, bool on) {
  if (on) {
    pt->flags |= PAYLOAD_DESC_ENABLED;
  } else {
    pt->flags &= ~PAYLOAD_DESC_ENABLED;
  }
}

MSList* add_first(MSList* list, payload_desc* pt) {
  if (pt == nullptr) return list;
  set_enabled(pt, true);
  return ms_list_append(list, pt);
}

// The other supported payloads of the kind, each before the first entry of a rank not lower.
MSList* add_supported(MSList* list, payload_profile* prof, bool audio) {
  for (int i = 0; i < RTP_PROFILE_MAX_PAYLOADS; ++i) {
    payload_desc* pt = prof->payload[i];
    if (pt == nullptr || ms_list_find(list, pt) != nullptr) continue;
    bool kind_ok = audio ? is_audio(pt) : pt->type == PAYLOAD_VIDEO;
    if (!kind_ok || pt->mime_type == nullptr || !ms_filter_codec_supported(pt->mime_type)) continue;
    set_enabled(pt, true);
    list = ms_list_insert_sorted(list, pt, compare_rank);
  }
  return list;
}

payload_desc* find_in_list(const MSList* list, const char* mime, int rate) {
  for (; list != nullptr; list = list->next) {
    auto* pt = static_cast<payload_desc*>(list->data);
    if (pt->mime_type != nullptr && strcmp(pt->mime_type, mime) == 0 && (rate == -1 || pt->clock_rate == rate))
      return pt;
  }
  return nullptr;
}

// True when the fmtp text holds a parameter named |name| (not merely a name ending in it).
bool fmtp_has_param(const char* fmtp, const char* name) {
  size_t name_len = strlen(name);
  const char* p = fmtp;
  while (p != nullptr && *p != '\0') {
    while (*p == ' ' || *p == ';') ++p;
    const char* end = p;
    while (*end != '\0' && *end != '=' && *end != ';') ++end;
    const char* name_end = end;
    while (name_end > p && name_end[-1] == ' ') --name_end;
    if (static_cast<size_t>(name_end - p) == name_len && strncasecmp(p, name, name_len) == 0) return true;
    p = strchr(end, ';');
  }
  return false;
}

}  // namespace

payload_desc* tovo_voip_register_payload(const payload_desc* tmpl, int number, const char* fmtp,
                                         payload_profile* prof) {
  payload_desc* pt = payload_desc_clone(tmpl);
  sig_payload_set_number(pt, number);
  if (fmtp != nullptr) payload_desc_set_recv_fmtp(pt, fmtp);
  payload_profile_set(prof, number, pt);
  g_registered = ms_list_append(g_registered, pt);
  return pt;
}

void tovo_voip_registered_payloads_free() {
  for (MSList* e = g_registered; e != nullptr; e = e->next) payload_desc_free(static_cast<payload_desc*>(e->data));
  g_registered = ms_list_free(g_registered);
}

void tovo_voip_register_builtin_payloads(payload_profile* prof, bool own_service, int video_level,
                                         bool video_receive_only) {
  tovo_voip_register_payload(&payload_type_pcmu8000, 0, nullptr, prof);
  tovo_voip_register_payload(&payload_type_pcma8000, 8, nullptr, prof);
  if (own_service) {
    tovo_voip_register_payload(&payload_type_opus16000, 115, "newv=1", prof);
    tovo_voip_register_payload(&payload_type_amr, 113, "newv=1", prof);
  } else {
    tovo_voip_register_payload(&payload_type_opus48000, 115, nullptr, prof);
  }
  tovo_voip_register_payload(&payload_type_telephone_event, 101, "0-11", prof);
  const char* h264_fmtp;
  if (video_level > 10) {
    h264_fmtp = video_receive_only ? "VGA=1;RecvOnly=1" : "VGA=1;HD=1";
  } else {
    h264_fmtp = video_receive_only ? "VGA=0;RecvOnly=1" : "VGA=0";
  }
  tovo_voip_register_payload(&payload_type_h264, 102, h264_fmtp, prof);
}

payload_desc* tovo_voip_profile_find_payload(payload_profile* prof, const char* mime, int clock_rate,
                                             const char* fmtp) {
  if (prof == nullptr || mime == nullptr) return nullptr;
  payload_desc* found = nullptr;
  payload_desc* fallback = nullptr;
  for (int i = 0; i < RTP_PROFILE_MAX_PAYLOADS - 1; ++i) {
    payload_desc* pt = prof->payload[i];
    if (pt == nullptr || !mime_is(pt, mime)) continue;
    if (clock_rate > 0 && pt->clock_rate != clock_rate) continue;
    bool exact = fmtp != nullptr ? pt->recv_fmtp != nullptr && strstr(fmtp, pt->recv_fmtp) != nullptr
                                 : pt->recv_fmtp == nullptr;
    if (exact) {
      found = pt;
      break;
    }
    if (fallback == nullptr || (pt->recv_fmtp == nullptr && fallback->recv_fmtp != nullptr)) fallback = pt;
  }
  if (found == nullptr) found = fallback;
  if (found != nullptr && fmtp != nullptr) payload_desc_set_recv_fmtp(found, fmtp);
  return found;
}

void tovo_voip_core_codecs_config_init(KWVoip* core, int use_48000_opus) {
  tovo_voip_core_codecs_config_uninit(core);
  MSList* audio = nullptr;
  if (use_48000_opus) {
    audio = add_first(audio, tovo_voip_profile_find_payload(core->profile, "opus", 48000, nullptr));
  } else {
    audio = add_first(audio, tovo_voip_profile_find_payload(core->profile, "opus", 16000, nullptr));
    audio = add_first(audio, tovo_voip_profile_find_payload(core->profile, "AMR", 8000, nullptr));
  }
  audio = add_supported(audio, core->profile, true);
  MSList* video = add_first(nullptr, tovo_voip_profile_find_payload(core->profile, "H264", 90000, nullptr));
  video = add_supported(video, core->profile, false);
  core->codecs_conf.audio_codecs = audio;
  core->codecs_conf.video_codecs = video;
  tovo_voip_core_update_allocated_audio_bandwidth(core);
}

void tovo_voip_core_codecs_config_uninit(KWVoip* core) {
  core->codecs_conf.audio_codecs = ms_list_free(core->codecs_conf.audio_codecs);
  core->codecs_conf.video_codecs = ms_list_free(core->codecs_conf.video_codecs);
}

const MSList* tovo_voip_core_get_audio_codecs(const KWVoip* core) { return core->codecs_conf.audio_codecs; }
const MSList* tovo_voip_core_get_video_codecs(const KWVoip* core) { return core->codecs_conf.video_codecs; }

payload_desc* tovo_voip_core_find_payload_type(KWVoip* core, const char* mime, int rate) {
  if (mime == nullptr) return nullptr;
  payload_desc* pt = find_in_list(core->codecs_conf.audio_codecs, mime, rate);
  return pt != nullptr ? pt : find_in_list(core->codecs_conf.video_codecs, mime, rate);
}

int tovo_voip_core_enable_payload_type(KWVoip* core, payload_desc* pt, bool enabled) {
  if (pt == nullptr || (ms_list_find(core->codecs_conf.audio_codecs, pt) == nullptr &&
                        ms_list_find(core->codecs_conf.video_codecs, pt) == nullptr))
    return -1;
  set_enabled(pt, enabled);
  return 0;
}

bool tovo_voip_payload_enabled(const payload_desc* pt) { return (pt->flags & PAYLOAD_DESC_ENABLED) != 0; }

bool tovo_voip_bandwidth_is_greater(int bw1, int bw2) {
  if (bw1 < 0) return true;
  return bw2 >= 0 && bw1 >= bw2;
}

int tovo_voip_payload_bitrate(const KWVoip* core, const payload_desc* pt) {
  if (mime_is(pt, "speex") && pt->clock_rate == 8000) {
    int up = core->net_conf.upload_bw;
    if (tovo_voip_bandwidth_is_greater(up, 129) || (tovo_voip_bandwidth_is_greater(up, 33) && !video_on(core)))
      return 15000;
  }
  return pt->normal_bitrate;
}

double tovo_voip_audio_payload_bandwidth(const KWVoip* core, const payload_desc* pt) {
  constexpr double kPacketsPerSecond = 50;
  constexpr double kHeaders = 8 + 12 + 20;  // UDP, RTP, IPv4
  double packet = tovo_voip_payload_bitrate(core, pt) / (kPacketsPerSecond * 8) + kHeaders;
  return packet * 8 * kPacketsPerSecond;
}

void tovo_voip_core_update_allocated_audio_bandwidth(KWVoip* core) {
  const payload_desc* kept = nullptr;
  for (const MSList* e = core->codecs_conf.audio_codecs; e != nullptr; e = e->next) {
    auto* pt = static_cast<const payload_desc*>(e->data);
    if (!tovo_voip_payload_enabled(pt)) continue;
    if (kept == nullptr || tovo_voip_payload_bitrate(core, pt) > kept->normal_bitrate) kept = pt;
  }
  if (kept != nullptr) core->audio_bw = static_cast<int>(tovo_voip_audio_payload_bandwidth(core, kept) / 1000);
}

bool tovo_voip_payload_usable_for_bandwidth(const KWVoip* core, const payload_desc* pt, int limit) {
  if (is_audio(pt)) {
    bool fits = limit < 0 || static_cast<double>(limit) * 1000 >= tovo_voip_audio_payload_bandwidth(core, pt);
    if (fits && limit >= 0 && limit <= 199 && video_on(core) && pt->clock_rate > 16000) fits = false;
    return fits;
  }
  if (pt->type == PAYLOAD_VIDEO) return limit != 0;
  return false;
}

bool tovo_voip_core_check_payload_usability(KWVoip* core, payload_desc* pt) {
  tovo_voip_core_update_allocated_audio_bandwidth(core);
  int down = core->net_conf.download_bw;
  int up = core->net_conf.upload_bw;
  int total = down > 0 && (up <= 0 || up >= down) ? down : up;
  int video_bitrate;
  if (total <= 0) {
    // Both unlimited.
    total = -1;
    video_bitrate = 1500;
  } else {
    video_bitrate = total - core->audio_bw - 10;
  }
  if (is_audio(pt)) return tovo_voip_payload_usable_for_bandwidth(core, pt, total);
  if (pt->type == PAYLOAD_VIDEO) {
    if (video_bitrate <= 0) return false;
    pt->normal_bitrate = video_bitrate * 1000;
    return true;
  }
  return false;
}

void tovo_voip_payload_append_ptime(payload_desc* pt, int ptime) {
  if (ptime <= 0 || (pt->send_fmtp != nullptr && fmtp_has_param(pt->send_fmtp, "ptime"))) return;
  char text[32];
  snprintf(text, sizeof text, "ptime=%i", ptime);
  payload_desc_append_send_fmtp(pt, text);
}
