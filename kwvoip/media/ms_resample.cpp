// MSResample: sample-rate conversion with the speexdsp resampler (quality 3).
#include "kwvoip/media/ms_filters.h"

#include <speex/speex_resampler.h>

namespace {

// Converts blocks of interleaved 16-bit audio from one sample rate to another. The set methods
// store the rates and channel count in ResampleData under the filter lock, and rs_process builds
// or rebuilds the speexdsp state from them on its next run. Converted blocks go out as new
// messages stamped from a running count of output frames, while equal rates pass the input
// messages through untouched.
constexpr int kQuality = 3;
constexpr int kMaxChannels = 8;

struct ResampleData {
  uint32_t ts;
  int input_rate;
  int output_rate;
  int nchannels;
  SpeexResamplerState* handle;
};

void rs_init(MSFilter* f) { f->data = new ResampleData{0, 8000, 16000, 1, nullptr}; }

void rs_uninit(MSFilter* f) {
  auto* d = static_cast<ResampleData*>(f->data);
  if (d->handle != nullptr) speex_resampler_destroy(d->handle);
  delete d;
}

void rs_process(MSFilter* f) {
  auto* d = static_cast<ResampleData*>(f->data);
  if (d->input_rate == d->output_rate) {
    while (msgb* m = ms_queue_get(f->inputs[0])) ms_queue_put(f->outputs[0], m);
    return;
  }
  std::lock_guard<std::mutex> g(f->lock);
  // The rate setters only store numbers, so the live state is asked for its own rates here and
  // dropped when either differs.
  if (d->handle != nullptr) {
    spx_uint32_t in = 0, out = 0;
    speex_resampler_get_rate(d->handle, &in, &out);
    if (static_cast<int>(in) != d->input_rate || static_cast<int>(out) != d->output_rate) {
      speex_resampler_destroy(d->handle);
      d->handle = nullptr;
    }
  }
  if (d->handle == nullptr && d->input_rate > 0 && d->output_rate > 0 && d->nchannels > 0) {
    int err = 0;
    d->handle = speex_resampler_init(static_cast<spx_uint32_t>(d->nchannels), static_cast<spx_uint32_t>(d->input_rate),
                                     static_cast<spx_uint32_t>(d->output_rate), kQuality, &err);
  }
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    // Without a state, for example after a failed init, input is freed rather than left to pile
    // up.
    if (d->handle == nullptr) {
      msgb_free_chain(m);
      continue;
    }
    msgb_pullup(m, -1);
    const int frame_bytes = 2 * d->nchannels;
    spx_uint32_t in_frames = static_cast<spx_uint32_t>(msgb_len(m) / frame_bytes);
    // The product is taken in 64 bits so that large blocks don't overflow. The extra frame leaves
    // room for rounding: 160 frames from 8000 to 16000 Hz give 160 * 16000 / 8000 + 1 = 321.
    spx_uint32_t out_frames =
        static_cast<spx_uint32_t>(static_cast<uint64_t>(in_frames) * static_cast<uint64_t>(d->output_rate) /
                                  static_cast<uint64_t>(d->input_rate)) + 1;
    msgb* o = msgb_alloc(static_cast<int>(out_frames) * frame_bytes, 0);
    auto* in = reinterpret_cast<const spx_int16_t*>(m->b_rptr);
    auto* out = reinterpret_cast<spx_int16_t*>(o->b_wptr);
    if (d->nchannels == 1) {
      speex_resampler_process_int(d->handle, 0, in, &in_frames, out, &out_frames);
    } else {
      speex_resampler_process_interleaved_int(d->handle, in, &in_frames, out, &out_frames);
    }
    msgb_free_chain(m);
    // The resampler has replaced out_frames with the count it wrote, so only real samples are
    // exposed here and counted in ts.
    o->b_wptr += static_cast<int>(out_frames) * frame_bytes;
    o->b_meta1 = d->ts;
    d->ts += out_frames;
    ms_queue_put(f->outputs[0], o);
  }
}

int rs_set_in(MSFilter* f, void* arg) {
  int v = *static_cast<int*>(arg);
  if (v <= 0) return -1;
  std::lock_guard<std::mutex> g(f->lock);
  static_cast<ResampleData*>(f->data)->input_rate = v;
  return 0;
}

int rs_set_out(MSFilter* f, void* arg) {
  int v = *static_cast<int*>(arg);
  if (v <= 0) return -1;
  std::lock_guard<std::mutex> g(f->lock);
  static_cast<ResampleData*>(f->data)->output_rate = v;
  return 0;
}

int rs_set_nch(MSFilter* f, void* arg) {
  int v = *static_cast<int*>(arg);
  if (v <= 0 || v > kMaxChannels) return -1;  // 0 channels would divide by zero
  auto* d = static_cast<ResampleData*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  // The rate check in rs_process can't see a new channel count, so the state built for the old one
  // has to go here.
  if (d->nchannels != v && d->handle != nullptr) {
    speex_resampler_destroy(d->handle);
    d->handle = nullptr;
  }
  d->nchannels = v;
  return 0;
}

MSFilterMethod rs_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, rs_set_in},
    {MS_FILTER_SET_OUTPUT_SAMPLE_RATE, rs_set_out},
    {MS_FILTER_SET_NCHANNELS, rs_set_nch},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_resample_desc = {MS_RESAMPLE_ID, "MSResample", "Audio resampler", MS_FILTER_OTHER, nullptr, 1, 1,
                                 rs_init, nullptr, rs_process, nullptr, rs_uninit, rs_methods, 0};
