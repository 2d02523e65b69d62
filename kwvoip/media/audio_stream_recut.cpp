// The decoder-side resampler of the audio stream: the 8 kHz decoders feed the 16 kHz receive
// chain in 20 ms blocks that keep the decoder's metadata words (timestamp, peak, concealment).
#include "kwvoip/media/audio_stream_internal.h"

#include <speex/speex_resampler.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Resamples mono 16-bit PCM to the output rate and cuts it into 20 ms blocks. Input is converted
// into a pending buffer, full blocks leave at once, and the rest waits for the next input. Setting
// a rate drops the resampler and the waiting samples under the lock that processing also takes, so
// the next run starts afresh. Equal rates need no resampler.
constexpr int kQuality = 3;

struct Recut {
  int in_rate = 8000;
  int out_rate = 16000;
  // Null while both rates are equal, and after a rate change until the next processing run.
  SpeexResamplerState* handle = nullptr;
  // Holds less than one output block between processing runs.
  std::vector<int16_t> pending;
  uint32_t meta[5] = {};
  int32_t meta6 = 0;
};

Recut* recut_of(MSFilter* f) { return static_cast<Recut*>(f->data); }

void recut_init(MSFilter* f) { f->data = new Recut(); }

void recut_uninit(MSFilter* f) {
  Recut* r = recut_of(f);
  if (r->handle != nullptr) speex_resampler_destroy(r->handle);
  delete r;
}

void recut_process(MSFilter* f) {
  Recut* r = recut_of(f);
  std::lock_guard<std::mutex> g(f->lock);
  if (r->handle == nullptr && r->in_rate != r->out_rate) {
    int err = 0;
    r->handle = speex_resampler_init(1, static_cast<spx_uint32_t>(r->in_rate), static_cast<spx_uint32_t>(r->out_rate),
                                     kQuality, &err);
  }
  // At 16000 Hz this is 320 samples, or 640 bytes.
  const size_t block = static_cast<size_t>(r->out_rate / 50);
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    // The samples are read below as one contiguous run, so a chained message is joined first.
    if (m->b_cont != nullptr) msgb_pullup(m, -1);
    r->meta[0] = m->b_meta1, r->meta[1] = m->b_meta2, r->meta[2] = m->b_meta3, r->meta[3] = m->b_meta4,
    r->meta[4] = m->b_meta5, r->meta6 = m->b_meta6;
    auto* in = reinterpret_cast<const int16_t*>(m->b_rptr);
    spx_uint32_t in_len = static_cast<spx_uint32_t>(msgb_len(m) / 2);
    if (r->handle == nullptr) {
      r->pending.insert(r->pending.end(), in, in + in_len);
    } else {
      const size_t at = r->pending.size();
      // Room for the converted samples plus two for rounding: 160 samples from 8000 to 16000 Hz
      // get 322. The resampler then sets out_len to the number written, and the second resize
      // trims the buffer to it.
      spx_uint32_t out_len =
          static_cast<spx_uint32_t>(static_cast<uint64_t>(in_len) * static_cast<uint64_t>(r->out_rate) / static_cast<uint64_t>(r->in_rate)) + 2;
      r->pending.resize(at + out_len);
      speex_resampler_process_int(r->handle, 0, in, &in_len, r->pending.data() + at, &out_len);
      r->pending.resize(at + out_len);
    }
    msgb_free_chain(m);
    size_t used = 0;
    while (r->pending.size() - used >= block) {
      msgb* o = msgb_alloc(static_cast<int>(block * 2), 0);
      std::memcpy(o->b_wptr, r->pending.data() + used, block * 2);
      o->b_wptr += block * 2;
      o->b_meta1 = r->meta[0], o->b_meta2 = r->meta[1], o->b_meta3 = r->meta[2], o->b_meta4 = r->meta[3],
      o->b_meta5 = r->meta[4], o->b_meta6 = r->meta6;
      ms_queue_put(f->outputs[0], o);
      used += block;
    }
    // Erased once after the loop, so the remainder is moved a single time per input.
    r->pending.erase(r->pending.begin(), r->pending.begin() + static_cast<long>(used));
  }
}

int set_rate(MSFilter* f, int* field, void* arg) {
  const int v = *static_cast<int*>(arg);
  // The lower limit keeps the block at one sample or more (50 / 50 = 1); a block of 0 would keep
  // the cutting loop from ending.
  if (v < 50 || v > 192000) return -1;
  std::lock_guard<std::mutex> g(f->lock);
  Recut* r = recut_of(f);
  *field = v;
  if (r->handle != nullptr) speex_resampler_destroy(r->handle);
  r->handle = nullptr;
  r->pending.clear();
  return 0;
}

int recut_set_in(MSFilter* f, void* arg) { return set_rate(f, &recut_of(f)->in_rate, arg); }
int recut_set_out(MSFilter* f, void* arg) { return set_rate(f, &recut_of(f)->out_rate, arg); }

MSFilterMethod recut_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, recut_set_in},
    {MS_FILTER_SET_OUTPUT_SAMPLE_RATE, recut_set_out},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_audio_stream_recut_desc = {MS_AUDIO_STREAM_RECUT_ID, "MSAudioRecut", "Decoder resampler in 20 ms blocks",
                                           MS_FILTER_OTHER, nullptr, 1, 1, recut_init, nullptr, recut_process, nullptr,
                                           recut_uninit, recut_methods, 0};
