// RTP payload descriptions, the 128-slot payload profiles, format-parameter lookup and Base64.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  PAYLOAD_AUDIO_CONTINUOUS = 0,
  PAYLOAD_AUDIO_PACKETIZED = 1,
  PAYLOAD_VIDEO = 2,
  PAYLOAD_OTHER = 3,
};

enum {
  PAYLOAD_DESC_ALLOCATED = 1 << 0,  // record and texts owned by the profile code
  PAYLOAD_DESC_ENABLED = 1 << 4,    // set and read by the call engine
};

// One RTP payload format. Built on the call engine's thread, read afterwards by media threads.
struct payload_desc {
  int type;                 // PAYLOAD_AUDIO_CONTINUOUS, PAYLOAD_AUDIO_PACKETIZED, PAYLOAD_VIDEO
  int clock_rate;
  uint8_t bits_per_sample;
  const char* zero_pattern;
  int pattern_length;
  int normal_bitrate;       // bit/s
  char* mime_type;
  int channels;
  char* recv_fmtp;
  char* send_fmtp;
  int flags;
  uintptr_t user_data;      // the call engine keeps the payload number here
};

// The static descriptions: never freed, never changed; clone them before use.
extern payload_desc payload_type_pcmu8000;
extern payload_desc payload_type_pcma8000;
extern payload_desc payload_type_h264;
extern payload_desc payload_type_amr;
extern payload_desc payload_type_opus48000;
extern payload_desc payload_type_opus16000;
extern payload_desc payload_type_telephone_event;

constexpr int RTP_PROFILE_MAX_PAYLOADS = 128;

struct payload_profile {
  char* name;
  payload_desc* payload[RTP_PROFILE_MAX_PAYLOADS];
};

payload_desc* payload_desc_new();
payload_desc* payload_desc_clone(const payload_desc* desc);
void payload_desc_set_recv_fmtp(payload_desc* desc, const char* fmtp);
void payload_desc_set_send_fmtp(payload_desc* desc, const char* fmtp);
void payload_desc_append_send_fmtp(payload_desc* desc, const char* fmtp);
void payload_desc_free(payload_desc* desc);

// 1 when |param| followed by "=" is in |fmtp|; the value (up to ";" or the end, cut to
// size - 1 bytes) is copied into |buf|. The name is found as a substring anywhere in the text,
// so "mode" matches inside "mode-set".
int fmtp_find_value(const char* fmtp, const char* param, char* buf, size_t size);

payload_profile* payload_profile_new(const char* name);
void payload_profile_set_name(payload_profile* prof, const char* name);
payload_desc* payload_profile_get(const payload_profile* prof, int number);
void payload_profile_set(payload_profile* prof, int number, payload_desc* desc);
void payload_profile_clear(payload_profile* prof);
int payload_profile_find_number(const payload_profile* prof, const char* mime);
payload_desc* payload_profile_find_by_mime(const payload_profile* prof, const char* mime);
void payload_profile_free(payload_profile* prof);
void av_profile_init(payload_profile* prof);

// Base64 (RFC 4648 alphabet). Flags: 0x100 rejects non-alphabet characters, 0x200 rejects
// blanks (space, tab, backspace, vertical tab); CR and LF are always skipped.
// Result codes: 0 success, 1 output buffer too small, 3 rejected character.
enum { B64_FLAG_REJECT_OTHER = 0x100, B64_FLAG_REJECT_BLANK = 0x200 };
enum { B64_RC_OK = 0, B64_RC_BUFFER_TOO_SMALL = 1, B64_RC_BAD_CHAR = 3 };
size_t b64_decode_(const char* text, size_t len, void* out, size_t out_size, unsigned flags,
                   const char** bad_pos, int* rc);
size_t b64_decode_buffer(const char* text, size_t len, void* out, size_t out_size);
