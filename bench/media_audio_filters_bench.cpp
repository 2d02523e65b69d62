// Per-block cost of the audio processing filters (20 ms at 16 kHz unless noted).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kwvoip/media/ms_conf.h"
#include "kwvoip/media/ms_equalizer.h"
#include "kwvoip/media/ms_speexec.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/ms_tonedetector.h"
#include "kwvoip/rtp/msgb.h"

namespace {

// Repeatable pseudo-random samples from a linear congruential generator whose unsigned arithmetic
// wraps at 32 bits. The upper 16 bits are centred on zero and quartered, keeping samples within
// -8192 to 8191. Seed 1 steps to 1015568748, whose upper half is 15496; less 32768 that is -17272,
// and the first sample is -4318.
std::vector<int16_t> noise(int n, uint32_t seed) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  for (auto& v : s) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768) / 4;
  }
  return s;
}

// Builds a new message on every call, because a queued block is handed over to the filter and
// cannot be queued again. The write pointer must be moved past the copied bytes, or the message
// would count as empty.
msgb* block(const std::vector<int16_t>& s) {
  const int bytes = static_cast<int>(s.size() * 2);
  msgb* m = msgb_alloc(bytes, 0);
  memcpy(m->b_wptr, s.data(), static_cast<size_t>(bytes));
  m->b_wptr += bytes;
  return m;
}

// A filter with a queue on each listed pin, attached to a ticker that never runs.
struct Rig {
  MSFilter* f;
  // The filter keeps raw pointers to these elements, so the vectors are sized once in the
  // constructor and must not be resized afterwards.
  std::vector<MSQueue> in, out;
  MSTicker ticker{};
  Rig(MSFilterDesc* d, int pins)
      : f(ms_filter_new_from_desc(d)),
        in(static_cast<size_t>(pins)),
        out(static_cast<size_t>(pins)) {
    for (int p = 0; p < pins; ++p) {
      ms_queue_init(&in[static_cast<size_t>(p)]);
      ms_queue_init(&out[static_cast<size_t>(p)]);
      f->inputs[p] = &in[static_cast<size_t>(p)];
      f->outputs[p] = &out[static_cast<size_t>(p)];
    }
    ticker.interval = 10;
  }
  // Kept apart from the constructor so that a benchmark can configure the filter through its
  // methods before preprocessing.
  void start() { ms_filter_preprocess(f, &ticker); }
  // Postprocessing comes first, while the queues are still attached; then leftover messages are
  // freed and the pins detached before the filter is destroyed.
  ~Rig() {
    ms_filter_postprocess(f);
    for (size_t p = 0; p < in.size(); ++p) {
      ms_queue_flush(&in[p]);
      ms_queue_flush(&out[p]);
      f->inputs[p] = nullptr;
      f->outputs[p] = nullptr;
    }
    ms_filter_destroy(f);
  }
  // Called in every iteration so that output blocks are freed and do not pile up over the run. Its
  // cost is part of the measured time.
  void flushOutputs() {
    for (auto& q : out) ms_queue_flush(&q);
  }
};

void BM_SpeexEc(benchmark::State& state) {
  Rig r(&ms_speex_ec_desc, 2);
  // The benchmark argument switches the canceller: 0 off, 1 on. The off run shows what the rest of
  // the filter costs.
  int on = static_cast<int>(state.range(0));
  ms_filter_call_method(r.f, MS_SPEEX_EC_ENABLE_CANCELLER, &on);
  r.start();
  // 320 samples are 20 ms at 16 kHz. The two seeds differ, so the microphone block is not a copy
  // of the far-end one.
  const auto far = noise(320, 1), mic = noise(320, 2);
  for (auto _ : state) {
    ms_queue_put(&r.in[0], block(far));
    ms_queue_put(&r.in[1], block(mic));
    ms_filter_process(r.f);
    r.flushOutputs();
  }
  state.SetLabel(on ? "speexdsp canceller, 250 ms tail" : "low-pass and gain only");
}
BENCHMARK(BM_SpeexEc)->Arg(0)->Arg(1);

void BM_EqualizerBlock(benchmark::State& state) {
  Rig r(&ms_equalizer_desc, 1);
  int rate = 16000;
  ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &rate);
  MSEqBand b{1000, 2, 300};
  ms_filter_call_method(r.f, MS_EQUALIZER_SET_GAIN, &b);
  r.start();
  const auto s = noise(320, 3);
  for (auto _ : state) {
    ms_queue_put(&r.in[0], block(s));
    ms_filter_process(r.f);
    r.flushOutputs();
  }
}
BENCHMARK(BM_EqualizerBlock);

void BM_EqualizerTaps(benchmark::State& state) {
  // Times the inverse transform alone, without a filter or queues, on a table of noise.
  const auto table = noise(MS_EQUALIZER_NFFT, 4);
  std::vector<int16_t> out(MS_EQUALIZER_NFFT);
  for (auto _ : state) {
    ms_equalizer_inverse_real_fft(table.data(), out.data(), MS_EQUALIZER_NFFT);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EqualizerTaps);

void BM_ConfThreePins(benchmark::State& state) {
  Rig r(&ms_conf_desc, 3);
  int rate = 16000;
  ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &rate);
  r.start();
  const auto s = noise(320, 5);
  // One block per pin is queued ahead of the loop, so the first process call finds two on each
  // pin, and every iteration then adds one more.
  for (int p = 0; p < 3; ++p) ms_queue_put(&r.in[static_cast<size_t>(p)], block(s));
  for (auto _ : state) {
    for (int p = 0; p < 3; ++p) ms_queue_put(&r.in[static_cast<size_t>(p)], block(s));
    ms_filter_process(r.f);
    r.flushOutputs();
  }
}
BENCHMARK(BM_ConfThreePins);

void BM_ToneDetector(benchmark::State& state) {
  Rig r(&ms_tone_detector_desc, 1);
  int rate = 16000;
  ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &rate);
  // Zero-initialised, so the four bytes copied into the name are followed by a terminator.
  MSToneDefinition wanted{};
  memcpy(wanted.tone_name, "tone", 4);
  wanted.frequency = 1000;
  wanted.min_duration = 100;
  wanted.min_amplitude = 0.5f;
  ms_filter_call_method(r.f, MS_TONE_DETECTOR_ADD_SCAN, &wanted);
  r.start();
  // The input is noise, not the 1,000 Hz tone being scanned for, so this times the scanning of
  // ordinary blocks.
  const auto s = noise(320, 6);
  for (auto _ : state) {
    ms_queue_put(&r.in[0], block(s));
    ms_filter_process(r.f);
    r.flushOutputs();
  }
}
BENCHMARK(BM_ToneDetector);

}  // namespace

BENCHMARK_MAIN();
