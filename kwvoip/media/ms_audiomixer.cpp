// MSAudioMixer: one tick's worth of samples from each input, weighted and summed, clamped to
// ±32767; inputs that fall more than 80 ms behind are emptied.
#include "kwvoip/media/ms_audiomixer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/msgb.h"

namespace {

constexpr int kMaxChannels = 8;
constexpr int kMaxRate = 192000;

// Channel count and rate are only stored by the setters. The byte sizes and both scratch vectors
// are derived from them in mixer_preprocess, so bytes_per_tick stays 0 until that has run.
struct Mixer {
  int nchannels = 1;
  int rate = 44100;
  int purge_threshold = 0;
  int bytes_per_tick = 0;
  MSBufferizer inputs[MS_AUDIO_MIXER_MAX_INPUTS];
  float gains[MS_AUDIO_MIXER_MAX_INPUTS];
  std::vector<int32_t> sum;
  std::vector<int16_t> read;
};

Mixer* mixer(MSFilter* f) {
  return static_cast<Mixer*>(f->data);
}

void mixer_init(MSFilter* f) {
  Mixer* m = new Mixer();
  for (int i = 0; i < MS_AUDIO_MIXER_MAX_INPUTS; ++i) {
    ms_bufferizer_init(&m->inputs[i]);
    m->gains[i] = 1.0f;
  }
  f->data = m;
}

// MSBufferizer has no destructor, so each one is emptied by hand before the delete; otherwise the
// messages still queued would leak.
void mixer_uninit(MSFilter* f) {
  Mixer* m = mixer(f);
  for (MSBufferizer& b : m->inputs) ms_bufferizer_uninit(&b);
  delete m;
  f->data = nullptr;
}

void mixer_preprocess(MSFilter* f) {
  Mixer* m = mixer(f);
  const int frame = m->nchannels * 2;
  const int interval = f->ticker != nullptr ? f->ticker->interval : 10;
  // The 80 ms limit in bytes: 48000 Hz stereo gives 0.08 * 4 * 48000 = 15360.
  m->purge_threshold = static_cast<int>(0.08 * frame * m->rate);
  // Whole sample frames only, so every output block holds complete samples of each channel.
  const int bytes = static_cast<int>(static_cast<int64_t>(frame) * m->rate * interval / 1000);
  // Stereo at 11025 Hz with a 10 ms tick gives 441 bytes, cut here to 440, which is 110 whole
  // frames.
  m->bytes_per_tick = bytes / frame * frame;
  m->sum.assign(static_cast<size_t>(m->bytes_per_tick / 2), 0);
  m->read.assign(static_cast<size_t>(m->bytes_per_tick / 2), 0);
}

// Only the scratch vectors are released. bytes_per_tick and any buffered input stay, so
// mixer_preprocess must run again before the next mixer_process.
void mixer_postprocess(MSFilter* f) {
  Mixer* m = mixer(f);
  m->sum.clear();
  m->sum.shrink_to_fit();
  m->read.clear();
  m->read.shrink_to_fit();
}

void mixer_process(MSFilter* f) {
  Mixer* m = mixer(f);
  const int bytes = m->bytes_per_tick;
  if (bytes <= 0 || f->outputs[0] == nullptr) return;
  const int n = bytes / 2;
  std::fill(m->sum.begin(), m->sum.end(), 0);
  for (int i = 0; i < MS_AUDIO_MIXER_MAX_INPUTS; ++i) {
    if (f->inputs[i] == nullptr) continue;
    MSBufferizer* b = &m->inputs[i];
    ms_bufferizer_put_from_queue(b, f->inputs[i]);
    // An input takes part with a full block or not at all. A shorter remainder stays buffered and
    // adds nothing to this tick.
    if (ms_bufferizer_get_avail(b) >= bytes) {
      ms_bufferizer_read(b, reinterpret_cast<uint8_t*>(m->read.data()), bytes);
      const float g = m->gains[i];
      if (g == 1.0f) {
        for (int j = 0; j < n; ++j)
          m->sum[static_cast<size_t>(j)] += m->read[static_cast<size_t>(j)];
      } else {
        for (int j = 0; j < n; ++j) {
          // Each product is cut toward zero before it is added: a sample of 3 at gain 0.5 adds 1.
          m->sum[static_cast<size_t>(j)] +=
              static_cast<int32_t>(static_cast<float>(m->read[static_cast<size_t>(j)]) * g);
        }
      }
      // Tested after the read, so the block just taken is still mixed. The flush drops the whole
      // backlog, not just the part above the threshold.
      if (ms_bufferizer_get_avail(b) > m->purge_threshold) ms_bufferizer_flush(b);
    }
  }
  msgb* out = msgb_alloc(bytes, 0);
  auto* s = reinterpret_cast<int16_t*>(out->b_wptr);
  // Clamping waits until all inputs are summed, so loud inputs of opposite sign can still cancel:
  // 30000 + 30000 - 40000 gives 20000.
  for (int j = 0; j < n; ++j)
    s[j] = static_cast<int16_t>(std::clamp<int32_t>(m->sum[static_cast<size_t>(j)], -32767, 32767));
  // The samples were written at b_wptr without moving it; this step makes them count as the
  // message's content.
  out->b_wptr += bytes;
  ms_queue_put(f->outputs[0], out);
}

int argI(void* a) {
  return *static_cast<int*>(a);
}

int set_nchannels(MSFilter* f, void* a) {
  const int v = argI(a);
  if (v < 1 || v > kMaxChannels) return -1;
  mixer(f)->nchannels = v;
  return 0;
}
int get_nchannels(MSFilter* f, void* a) {
  *static_cast<int*>(a) = mixer(f)->nchannels;
  return 0;
}
int set_rate(MSFilter* f, void* a) {
  const int v = argI(a);
  if (v < 1 || v > kMaxRate) return -1;
  mixer(f)->rate = v;
  return 0;
}
int get_rate(MSFilter* f, void* a) {
  *static_cast<int*>(a) = mixer(f)->rate;
  return 0;
}
// The gain test is negated so that NaN, which fails every comparison, is refused too. Negative
// gains down to -1000 pass and invert the signal. A new gain applies from the next block mixed,
// with no preprocess needed.
int set_input_gain(MSFilter* f, void* a) {
  const auto* pg = static_cast<MSMixerPinGain*>(a);
  if (pg->pin < 0 || pg->pin >= MS_AUDIO_MIXER_MAX_INPUTS) return -1;
  // The weighted sample must stay a defined int: 20 inputs at gain 1000 still fit 32 bits.
  if (!(std::fabs(pg->gain) <= 1000.0f)) return -1;
  mixer(f)->gains[pg->pin] = pg->gain;
  return 0;
}

MSFilterMethod mixer_methods[] = {
    {MS_FILTER_SET_NCHANNELS, set_nchannels},        {MS_FILTER_GET_NCHANNELS, get_nchannels},
    {MS_FILTER_SET_SAMPLE_RATE, set_rate},           {MS_FILTER_GET_SAMPLE_RATE, get_rate},
    {MS_AUDIO_MIXER_SET_INPUT_GAIN, set_input_gain}, {0, nullptr},
};

}  // namespace

MSFilterDesc ms_audio_mixer_desc = {MS_AUDIO_MIXER_ID,
                                    "MSAudioMixer",
                                    "A filter that mixes down 16 bit sample audio streams",
                                    MS_FILTER_OTHER,
                                    nullptr,
                                    MS_AUDIO_MIXER_MAX_INPUTS,
                                    1,
                                    mixer_init,
                                    mixer_preprocess,
                                    mixer_process,
                                    mixer_postprocess,
                                    mixer_uninit,
                                    mixer_methods,
                                    MS_FILTER_IS_PUMP};
