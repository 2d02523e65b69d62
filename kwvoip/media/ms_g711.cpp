// The G.711 filters: encoders cut 8 kHz linear audio into 10-140 ms packets of codes by the
// negotiated packet time; decoders expand packets and re-cut the audio into 20 ms blocks.
#include "kwvoip/media/ms_filters.h"

#include <cstdlib>
#include <cstring>

#include "kwvoip/media/g711.h"
#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/rtp/payload.h"

namespace {

// One encoder's state, reached through the filter's data pointer. The method handlers write ptime
// and enc_process reads it afresh on each run, so a new packet time takes effect at the next run
// and applies to audio already buffered.
struct EncState {
  MSBufferizer bz;
  int ptime;          // ms; 0 = the default 20 ms
  // Starts at 0 and, being unsigned, wraps at 2^32.
  uint32_t ts;        // samples encoded so far
};

void enc_init(MSFilter* f) {
  auto* s = new EncState{};
  ms_bufferizer_init(&s->bz);
  f->data = s;
}

void enc_uninit(MSFilter* f) {
  auto* s = static_cast<EncState*>(f->data);
  ms_bufferizer_uninit(&s->bz);
  delete s;
}

// The companding law is a template argument, so both encoder kinds share this body.
template <uint8_t (*Encode)(int)>
void enc_process(MSFilter* f) {
  auto* s = static_cast<EncState*>(f->data);
  int ptime = s->ptime;
  // Works in units of 10 ms, which at 8 kHz and 16 bits is 160 bytes: a ptime of 30 gives 3 units,
  // 480 bytes in and 240 codes out. A value under 10, including the unset 0, means 20 ms, and 25
  // rounds down to 20.
  int frames = ptime >= 10 ? ptime / 10 : 2;
  if (frames < 1) frames = 1;
  // The pcm array below holds exactly 14 units (2240 bytes), so this bound and that size must
  // change together.
  if (frames > 14) frames = 14;
  const int in_bytes = 160 * frames;
  ms_bufferizer_put_from_queue(&s->bz, f->inputs[0]);
  int16_t pcm[160 * 14 / 2];
  while (ms_bufferizer_read(&s->bz, reinterpret_cast<uint8_t*>(pcm), in_bytes) == in_bytes) {
    int samples = in_bytes / 2;
    msgb* o = msgb_alloc(samples, 0);
    for (int i = 0; i < samples; ++i) o->b_wptr[i] = Encode(pcm[i]);
    o->b_wptr += samples;
    // Stamped before the advance, so a packet carries the index of its first sample.
    o->b_meta1 = s->ts;
    s->ts += static_cast<uint32_t>(samples);
    ms_queue_put(f->outputs[0], o);
  }
}

int enc_add_attr(MSFilter* f, void* arg) {
  const char* text = static_cast<const char*>(arg);
  if (text == nullptr) return 0;
  const char* p = strstr(text, "ptime:");
  if (p == nullptr) return 0;
  char* end = nullptr;
  long v = strtol(p + 6, &end, 10);
  // Only multiples of 10 from 10 to 140 are taken; other text leaves the earlier value in place.
  if (end != p + 6 && v >= 10 && v <= 140 && v % 10 == 0) static_cast<EncState*>(f->data)->ptime = static_cast<int>(v);
  return 0;
}

int enc_add_fmtp(MSFilter* f, void* arg) {
  const char* fmtp = static_cast<const char*>(arg);
  char buf[30];
  // No range test here: enc_process rounds and bounds the number, so 200 ends up as 140 ms.
  if (fmtp != nullptr && fmtp_find_value(fmtp, "ptime", buf, sizeof(buf)))
    static_cast<EncState*>(f->data)->ptime = atoi(buf);
  return 0;
}

MSFilterMethod enc_methods[] = {
    {MS_FILTER_ADD_ATTR, enc_add_attr},
    {MS_FILTER_ADD_FMTP, enc_add_fmtp},
    {0, nullptr},
};

struct DecState {
  MSBufferizer bz;
};

void dec_init(MSFilter* f) {
  auto* s = new DecState{};
  ms_bufferizer_init(&s->bz);
  f->data = s;
}

void dec_uninit(MSFilter* f) {
  auto* s = static_cast<DecState*>(f->data);
  ms_bufferizer_uninit(&s->bz);
  delete s;
}

template <int16_t (*Decode)(uint8_t)>
void dec_process(MSFilter* f) {
  auto* s = static_cast<DecState*>(f->data);
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    msgb_pullup(m, -1);
    int n = msgb_len(m);
    // Each code becomes one 16-bit sample, hence two output bytes per input byte.
    msgb* o = msgb_alloc(2 * n, 0);
    auto* out = reinterpret_cast<int16_t*>(o->b_wptr);
    for (int i = 0; i < n; ++i) out[i] = Decode(m->b_rptr[i]);
    o->b_wptr += 2 * n;
    msgb_free_chain(m);
    o->b_meta1 = 0;
    o->b_meta2 = 0;
    ms_bufferizer_put(&s->bz, o);
  }
  // 20 ms of 16-bit audio at 8 kHz. A 30 ms packet of 240 codes decodes to 480 bytes: one block
  // goes out and 160 bytes wait for the next packet.
  uint8_t block[320];
  while (ms_bufferizer_read(&s->bz, block, 320) == 320) {
    msgb* o = msgb_alloc(320, 0);
    memcpy(o->b_wptr, block, 320);
    o->b_wptr += 320;
    ms_queue_put(f->outputs[0], o);
  }
}

}  // namespace

MSFilterDesc ms_alaw_enc_desc = {MS_ALAW_ENC_ID, "MSAlawEnc", "ITU-G.711 alaw encoder", MS_FILTER_ENCODER, "pcma", 1, 1,
                                 enc_init, nullptr, enc_process<s16_to_alaw>, nullptr, enc_uninit, enc_methods, 0};
MSFilterDesc ms_alaw_dec_desc = {MS_ALAW_DEC_ID, "MSAlawDec", "ITU-G.711 alaw decoder", MS_FILTER_DECODER, "pcma", 1, 1,
                                 dec_init, nullptr, dec_process<alaw_to_s16>, nullptr, dec_uninit, nullptr, 0};
MSFilterDesc ms_ulaw_enc_desc = {MS_ULAW_ENC_ID, "MSUlawEnc", "ITU-G.711 ulaw encoder", MS_FILTER_ENCODER, "pcmu", 1, 1,
                                 enc_init, nullptr, enc_process<s16_to_ulaw>, nullptr, enc_uninit, enc_methods, 0};
MSFilterDesc ms_ulaw_dec_desc = {MS_ULAW_DEC_ID, "MSUlawDec", "ITU-G.711 ulaw decoder", MS_FILTER_DECODER, "pcmu", 1, 1,
                                 dec_init, nullptr, dec_process<ulaw_to_s16>, nullptr, dec_uninit, nullptr, 0};
