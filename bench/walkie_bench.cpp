// Walkie-talkie figures in the same run: a 48 s talk coded by our live writer (ring, thread,
// meter, 25-frame batches to the packet sink) against libspeex alone at the same settings.
#include <benchmark/benchmark.h>
#include <speex/speex.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "bench/ratios.h"
#include "voice/audio_coders.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFrameSamples = 320;          // 20 ms
constexpr int kTalkFrames = 48 * 50;        // 48 s
constexpr int kBatchFrames = 25;

std::vector<int16_t> tone(int samples) {
  std::vector<int16_t> s(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 993 * i / kRate));
  return s;
}

// Counts the batches handed to it and their bytes.
class CountingSink : public LivePacketSink {
 public:
  bool isLogged() override { return true; }
  void sendRWT(const uint8_t* payload, int32_t, int32_t, int32_t length) override {
    benchmark::DoNotOptimize(payload);
    batches += 1;
    bytes += length;
  }
  std::atomic<int> batches{0};
  std::atomic<long> bytes{0};
};

void BM_SpeexTalkThroughAudioWriter(benchmark::State& state) {
  const auto pcm = tone(kTalkFrames * kFrameSamples);
  auto sink = std::make_shared<CountingSink>();
  LivePacketSink::setCurrent(sink);
  for (auto _ : state) {
    auto w = AudioWriter::initWithSampleRate(kRate);
    w->setCurrentIdx(2);
    for (size_t i = 0; i < pcm.size(); i += 256) {
      // The input thread's pace: never more than the ring holds; it sleeps meanwhile.
      while (w->pendingBytes() > AudioWriter::kRingBytes - 4096) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      w->writeNewAudio(pcm.data() + i, static_cast<int>(std::min<size_t>(256, pcm.size() - i)), 1);
    }
    while (w->encodedFrames() < kTalkFrames) std::this_thread::sleep_for(std::chrono::microseconds(200));
    w->stopRecording();
  }
  state.counters["batch_bytes"] = sink->batches > 0 ? double(sink->bytes) / sink->batches : 0;
  LivePacketSink::setCurrent(nullptr);
}
BENCHMARK(BM_SpeexTalkThroughAudioWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// libspeex alone: wideband, quality 5, complexity 1, no VBR/DTX/VAD; each 20 ms frame coded and
// written out, 25 frames to a batch.
void BM_SpeexTalkLibspeexAlone(benchmark::State& state) {
  const auto pcm = tone(kTalkFrames * kFrameSamples);
  std::vector<char> batch;
  char out[512];
  for (auto _ : state) {
    void* enc = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    int off = 0, quality = 5, srate = kRate, complexity = 1;
    speex_encoder_ctl(enc, SPEEX_SET_VBR, &off);
    speex_encoder_ctl(enc, SPEEX_SET_DTX, &off);
    speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(enc, SPEEX_SET_VAD, &off);
    speex_encoder_ctl(enc, SPEEX_SET_SAMPLING_RATE, &srate);
    speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &complexity);
    SpeexBits bits;
    speex_bits_init(&bits);
    for (int k = 0; k < kTalkFrames; ++k) {
      int16_t frame[kFrameSamples];
      std::copy(pcm.begin() + k * kFrameSamples, pcm.begin() + (k + 1) * kFrameSamples, frame);
      speex_bits_reset(&bits);
      speex_encode_int(enc, frame, &bits);
      speex_bits_insert_terminator(&bits);
      const int n = speex_bits_write(&bits, out, sizeof out);
      batch.insert(batch.end(), out, out + n);
      if ((k + 1) % kBatchFrames == 0) {
        benchmark::DoNotOptimize(batch.data());
        batch.clear();
      }
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(enc);
  }
}
BENCHMARK(BM_SpeexTalkLibspeexAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv, {
      {"Speex talk through AudioWriter / libspeex alone", "BM_SpeexTalkThroughAudioWriter", "BM_SpeexTalkLibspeexAlone", 1.2},
  });
}
