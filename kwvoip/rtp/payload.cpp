// Payload descriptions and profiles, fmtp lookup and Base64 decoding.
#include "kwvoip/rtp/payload.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {
// Holds the built-in payload descriptions and manages heap copies of them, the profiles that map
// payload numbers to descriptions, and the parsing of fmtp and Base64 text. PAYLOAD_DESC_ALLOCATED
// ties the first two together: new and cloned descriptions carry it, while the fmtp setters and
// the freeing of a profile pass over entries without it. Static entries can therefore sit in
// several profiles at once, and changing one starts with a clone. Profiles store plain pointers,
// so a lookup returns the stored description itself and not a copy.
char kMimePcmu[] = "PCMU";
char kMimePcma[] = "PCMA";
char kMimeH264[] = "H264";
char kMimeAmr[] = "AMR";
char kMimeOpus48[] = "opus";
char kMimeOpus16[] = "opus";
char kMimeTel[] = "telephone-event";
}  // namespace

payload_desc payload_type_pcmu8000 = {PAYLOAD_AUDIO_CONTINUOUS, 8000, 8, "\x7f", 1, 64000, kMimePcmu, 1, nullptr, nullptr, 0, 0};
payload_desc payload_type_pcma8000 = {PAYLOAD_AUDIO_CONTINUOUS, 8000, 8, "\xd5", 1, 64000, kMimePcma, 1, nullptr, nullptr, 0, 0};
payload_desc payload_type_h264 = {PAYLOAD_VIDEO, 90000, 0, nullptr, 0, 256000, kMimeH264, 0, nullptr, nullptr, 0, 0};
payload_desc payload_type_amr = {PAYLOAD_AUDIO_PACKETIZED, 8000, 0, nullptr, 0, 12200, kMimeAmr, 1, nullptr, nullptr, 0, 0};
// Both opus entries carry the same MIME text, so a search by name finds whichever sits in the
// lower slot, whatever its rate.
payload_desc payload_type_opus48000 = {PAYLOAD_AUDIO_PACKETIZED, 48000, 0, nullptr, 0, 20000, kMimeOpus48, 1, nullptr, nullptr, 0, 0};
payload_desc payload_type_opus16000 = {PAYLOAD_AUDIO_PACKETIZED, 16000, 0, nullptr, 0, 20000, kMimeOpus16, 1, nullptr, nullptr, 0, 0};
payload_desc payload_type_telephone_event = {PAYLOAD_AUDIO_PACKETIZED, 8000, 0, nullptr, 0, 0, kMimeTel, 1, nullptr, nullptr, 0, 0};

payload_desc* payload_desc_new() {
  auto* d = static_cast<payload_desc*>(rtp_mem_alloc_zeroed(sizeof(payload_desc)));
  d->flags = PAYLOAD_DESC_ALLOCATED;
  return d;
}

payload_desc* payload_desc_clone(const payload_desc* desc) {
  auto* d = static_cast<payload_desc*>(rtp_mem_alloc(sizeof(payload_desc)));
  *d = *desc;
  // The struct copy above still points at the source's strings. Each is replaced by its own
  // duplicate, so freeing one description leaves the other intact.
  d->mime_type = rtp_strdup(desc->mime_type);
  d->recv_fmtp = rtp_strdup(desc->recv_fmtp);
  d->send_fmtp = rtp_strdup(desc->send_fmtp);
  d->flags |= PAYLOAD_DESC_ALLOCATED;
  return d;
}

// The old text is freed before the new one is copied, so text must not point into the string the
// slot already holds.
static void replace_text(char** slot, const char* text) {
  rtp_mem_free(*slot);
  *slot = rtp_strdup(text);
}

// A change to a static entry would show in every profile that holds it, so such a call is dropped
// without notice.
void payload_desc_set_recv_fmtp(payload_desc* desc, const char* fmtp) {
  if (desc->flags & PAYLOAD_DESC_ALLOCATED) replace_text(&desc->recv_fmtp, fmtp);
}

void payload_desc_set_send_fmtp(payload_desc* desc, const char* fmtp) {
  if (desc->flags & PAYLOAD_DESC_ALLOCATED) replace_text(&desc->send_fmtp, fmtp);
}

void payload_desc_append_send_fmtp(payload_desc* desc, const char* fmtp) {
  if (!(desc->flags & PAYLOAD_DESC_ALLOCATED)) return;
  if (desc->send_fmtp == nullptr) {
    desc->send_fmtp = rtp_strdup(fmtp);
  } else {
    // The joined text is built before the old one is freed because it reads from it: "a=1" and
    // "b=2" become "a=1;b=2".
    char* joined = rtp_format_alloc("%s;%s", desc->send_fmtp, fmtp);
    rtp_mem_free(desc->send_fmtp);
    desc->send_fmtp = joined;
  }
}

// Takes only descriptions from payload_desc_new or payload_desc_clone. The flag is not checked
// here, and a static entry's mime_type is not heap memory.
void payload_desc_free(payload_desc* desc) {
  if (desc == nullptr) return;
  rtp_mem_free(desc->mime_type);
  rtp_mem_free(desc->recv_fmtp);
  rtp_mem_free(desc->send_fmtp);
  rtp_mem_free(desc);
}

// Copies the text between the '=' after param and the next ';' or the end: "mode=1;rate=20" with
// "rate" gives "20". The buffer is cleared first, so a failed lookup leaves an empty string.
int fmtp_find_value(const char* fmtp, const char* param, char* buf, size_t size) {
  if (buf != nullptr && size > 0) memset(buf, 0, size);
  if (fmtp == nullptr || param == nullptr || buf == nullptr || size == 0) return 0;
  const char* at = strstr(fmtp, param);
  if (at == nullptr) return 0;
  const char* eq = strchr(at + strlen(param), '=');
  if (eq == nullptr) return 0;
  const char* value = eq + 1;
  const char* end = strchr(value, ';');
  size_t n = end != nullptr ? static_cast<size_t>(end - value) : strlen(value);
  // A value that is too long is cut to leave room for the terminator, and the call still returns
  // 1.
  if (n > size - 1) n = size - 1;
  memcpy(buf, value, n);
  buf[n] = '\0';
  return 1;
}

payload_profile* payload_profile_new(const char* name) {
  auto* p = static_cast<payload_profile*>(rtp_mem_alloc_zeroed(sizeof(payload_profile)));
  p->name = rtp_strdup(name);
  return p;
}

void payload_profile_set_name(payload_profile* prof, const char* name) {
  replace_text(&prof->name, name);
}

payload_desc* payload_profile_get(const payload_profile* prof, int number) {
  if (prof == nullptr || number < 0 || number >= RTP_PROFILE_MAX_PAYLOADS) return nullptr;
  return prof->payload[number];
}

void payload_profile_set(payload_profile* prof, int number, payload_desc* desc) {
  if (prof == nullptr || number < 0 || number >= RTP_PROFILE_MAX_PAYLOADS) return;
  // The former occupant is neither freed nor returned, so a caller that owns it must fetch it
  // beforehand.
  prof->payload[number] = desc;
}

void payload_profile_clear(payload_profile* prof) {
  for (auto& slot : prof->payload) slot = nullptr;
}

// Ignores case and returns the lowest matching number, or -1 when nothing matches or an argument
// is null.
int payload_profile_find_number(const payload_profile* prof, const char* mime) {
  if (prof == nullptr || mime == nullptr) return -1;
  for (int i = 0; i < RTP_PROFILE_MAX_PAYLOADS; ++i) {
    const payload_desc* d = prof->payload[i];
    if (d != nullptr && d->mime_type != nullptr && strcasecmp(d->mime_type, mime) == 0) return i;
  }
  return -1;
}

payload_desc* payload_profile_find_by_mime(const payload_profile* prof, const char* mime) {
  int n = payload_profile_find_number(prof, mime);
  // A null profile has already produced -1, so prof is not dereferenced for it.
  return n < 0 ? nullptr : prof->payload[n];
}

// Frees the allocated descriptions along with the profile, so such a description must not also sit
// in another profile.
void payload_profile_free(payload_profile* prof) {
  if (prof == nullptr) return;
  for (int i = 0; i < RTP_PROFILE_MAX_PAYLOADS; ++i) {
    payload_desc* d = prof->payload[i];
    if (d == nullptr || !(d->flags & PAYLOAD_DESC_ALLOCATED)) continue;
    // One description may sit in several slots: free it once.
    for (int j = i + 1; j < RTP_PROFILE_MAX_PAYLOADS; ++j)
      if (prof->payload[j] == d) prof->payload[j] = nullptr;
    payload_desc_free(d);
  }
  rtp_mem_free(prof->name);
  rtp_mem_free(prof);
}

void av_profile_init(payload_profile* prof) {
  // Empties every slot without freeing anything, so other payloads have to be set after this call.
  payload_profile_clear(prof);
  payload_profile_set(prof, 102, &payload_type_h264);
}

namespace {
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// Gathers four characters at a time into 24 bits and writes up to three bytes. A null out makes it
// a size query that decodes nothing. On failure it returns 0 and sets rc, with bad_pos pointing at
// the character when one was rejected.
size_t b64_decode_(const char* text, size_t len, void* out, size_t out_size, unsigned flags,
                   const char** bad_pos, int* rc) {
  *bad_pos = nullptr;
  *rc = B64_RC_OK;
  // Rounds up to whole groups of four characters: a len of 5 gives 2 groups and so 6 bytes.
  size_t worst = 3 * ((len + 3) / 4);
  if (out == nullptr) return worst;
  // The full bound is required even if padding makes the result shorter: "TQ==" decodes to one
  // byte but needs room for three.
  if (out_size < worst) {
    *rc = B64_RC_BUFFER_TOO_SMALL;
    return 0;
  }
  auto* dst = static_cast<uint8_t*>(out);
  size_t written = 0;
  int group[4];
  int in_group = 0;
  int padding = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    int v;
    if (c == '=') {
      // Padding enters the group as zero bits so that it still reaches four values; the count
      // decides later how many bytes are real.
      v = 0;
      ++padding;
    } else {
      v = b64_value(c);
      if (v < 0) {
        // Line breaks are skipped whatever the flags say; other characters outside the alphabet
        // are skipped unless their reject flag is set.
        if (c == '\r' || c == '\n') continue;
        bool blank = c == ' ' || c == '\t' || c == '\b' || c == '\v';
        if ((blank && (flags & B64_FLAG_REJECT_BLANK)) || (!blank && (flags & B64_FLAG_REJECT_OTHER))) {
          *rc = B64_RC_BAD_CHAR;
          *bad_pos = text + i;
          return 0;
        }
        continue;
      }
      padding = 0;
    }
    group[in_group++] = v;
    if (in_group < 4) continue;
    // The first character lands in the highest six bits: "TWFu" has the values 19, 22, 5 and 46,
    // which make 0x4D616E, the bytes of "Man".
    uint32_t bits = (static_cast<uint32_t>(group[0]) << 18) | (static_cast<uint32_t>(group[1]) << 12) |
                    (static_cast<uint32_t>(group[2]) << 6) | static_cast<uint32_t>(group[3]);
    dst[written++] = static_cast<uint8_t>(bits >> 16);
    // "xx==" carries one byte and "xxx=" two: a padded group never yields a third byte.
    if (padding < 2) dst[written++] = static_cast<uint8_t>(bits >> 8);
    if (padding == 0) dst[written++] = static_cast<uint8_t>(bits);
    in_group = 0;
    // A padded group ends the data, so text after it is not looked at.
    if (padding > 0) break;
  }
  return written;
}

size_t b64_decode_buffer(const char* text, size_t len, void* out, size_t out_size) {
  const char* bad = nullptr;
  int rc = 0;
  // With no flags set, stray characters are skipped rather than rejected. The result code is
  // dropped, so a return of 0 can mean either no output or a buffer below the bound.
  return b64_decode_(text, len, out, out_size, 0, &bad, &rc);
}
