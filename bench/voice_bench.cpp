// Voice memo coding in the same run: our AMR clip writer against the AMR-NB encoder alone, the
// CPU time of playing the clip through our reader against the decoder alone, and our MP3
// conversion of a recording against LAME alone at the same settings.
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/ratios.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "voice/audio_coders.h"
#include "voice/audio_units.h"
#include "voice/mq_recorder.h"

namespace {

struct Home {
  std::filesystem::path root;
  Home() {
    char tmpl[] = "/tmp/zuna-voice-bench-XXXXXX";
    root = mkdtemp(tmpl);
    platform::Paths::setRootForTesting(root);
  }
  ~Home() {
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

std::vector<int16_t> tone(int samples, int rate) {
  std::vector<int16_t> s(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 700 * i / rate));
  return s;
}

constexpr int kClipFrames = 49 * 50;  // 49 s of 20 ms frames

void BM_AmrClipThroughAudioWriter(benchmark::State& state) {
  Home home;
  const auto pcm = tone(kClipFrames * 160, 8000);
  for (auto _ : state) {
    auto w = AudioWriter::initWithSampleRate(8000);
    for (size_t i = 0; i < pcm.size(); i += 128) {
      // The input thread's pace: never more than the ring holds. Like a card's input thread it
      // sleeps meanwhile (the ring then holds some 170 frames of work), leaving the cores to
      // the encoder.
      while (w->pendingBytes() > AudioWriter::kRingBytes - 4096) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      w->writeNewAudio(pcm.data() + i, static_cast<int>(std::min<size_t>(128, pcm.size() - i)), 1);
    }
    while (w->encodedFrames() < kClipFrames) std::this_thread::sleep_for(std::chrono::microseconds(200));
    w->stopRecording();
    std::filesystem::remove(platform::Paths::documents() / w->getFilename());
  }
}
BENCHMARK(BM_AmrClipThroughAudioWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The clip as opencore-amr alone makes it: the magic, then each 20 ms frame at MR795 with DTX,
// written as it comes.
void encodeClipAlone(const std::vector<int16_t>& pcm, const std::string& path) {
  void* enc = Encoder_Interface_init(1);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite("#!AMR\n", 1, 6, f);
  int16_t frame[160];
  unsigned char out[64];
  for (int k = 0; k < kClipFrames; ++k) {
    std::copy(pcm.begin() + k * 160, pcm.begin() + (k + 1) * 160, frame);
    const int n = Encoder_Interface_Encode(enc, MR795, frame, out, 0);
    std::fwrite(out, 1, static_cast<size_t>(n), f);
    std::fflush(f);
  }
  std::fclose(f);
  Encoder_Interface_exit(enc);
}

void BM_AmrClipOpencoreAlone(benchmark::State& state) {
  Home home;
  const auto pcm = tone(kClipFrames * 160, 8000);
  const auto path = (platform::Paths::documents() / "alone").string();
  for (auto _ : state) encodeClipAlone(pcm, path);
}
BENCHMARK(BM_AmrClipOpencoreAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The 49 s clip played through AudioReader: its decoding thread and the loudspeaker's pulls of
// 120 samples (a 15 ms slice at 8 kHz). The CPU time counted is the process's less what this
// thread spends between pulls waiting for the decoder (a card's output thread sleeps then).
void BM_AmrClipPlaybackThroughAudioReader(benchmark::State& state) {
  Home home;
  const auto path = (platform::Paths::documents() / "clip").string();
  encodeClipAlone(tone(kClipFrames * 160, 8000), path);
  int16_t out[120];
  double cpu = 0;
  for (auto _ : state) {
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), waiting0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    double pulls = 0;
    auto reader = AudioReader::initWithSampleRate(8000);
    reader->open(path);
    reader->play();
    while (!reader->ended()) {
      if (reader->buffered() < 240 && !reader->decodedAll()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      reader->retrieveFreshAudio(out, 120, 1);
      pulls += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    }
    reader->stop();
    reader.reset();
    const double waiting = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - waiting0 - pulls;
    cpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - waiting;
  }
  state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AmrClipPlaybackThroughAudioReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The AMR-NB decoder alone on the same clip: each frame from the file's bytes into samples.
void BM_AmrClipDecoderAlone(benchmark::State& state) {
  Home home;
  const auto path = (platform::Paths::documents() / "clip").string();
  encodeClipAlone(tone(kClipFrames * 160, 8000), path);
  std::vector<int16_t> pcm(static_cast<size_t>(kClipFrames) * 160);
  static constexpr int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
  double cpu = 0;
  for (auto _ : state) {
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<unsigned char> bytes(1 << 16);
    const size_t len = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    void* dec = Decoder_Interface_init();
    size_t at = 6, k = 0;
    while (at < len && k < static_cast<size_t>(kClipFrames)) {
      Decoder_Interface_Decode(dec, bytes.data() + at, pcm.data() + k * 160, 0);
      at += 1 + static_cast<size_t>(kBytes[(bytes[at] >> 3) & 15]);
      ++k;
    }
    Decoder_Interface_exit(dec);
    benchmark::DoNotOptimize(pcm.data());
    cpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  }
  state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AmrClipDecoderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kRecordSeconds = 60;

// 60 s recorded from a hand-run virtual card, then the stop and the converter's MP3.
void BM_Mp3ConversionThroughRecorder(benchmark::State& state) {
  Home home;
  platform::RunLoop::main();
  MSVirtualCardParams p;
  p.capture = "sine:700";
  p.manual = true;
  MSSoundCard* card = ms_virtual_card_new(MS_AU_VIRTUAL_NAME, &p);
  setVoiceSoundCard(card);
  auto& r = MQRecorder::shareInstance();
  for (auto _ : state) {
    r.recordAudio();
    for (int i = 0; i < kRecordSeconds * 100; ++i) ms_au_card_render(card, 441);
    r.stopAudio();
    bool done = false;
    r.whenWritten([&](const std::optional<std::string>&) { done = true; });
    platform::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(600));
  }
  setVoiceSoundCard(nullptr);
  ms_sound_card_destroy(card);
}
BENCHMARK(BM_Mp3ConversionThroughRecorder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// LAME alone on the same bytes: 88200-byte chunks as one channel at 88200 Hz, VBR mode 4.
void BM_Mp3LameAlone(benchmark::State& state) {
  const auto mono = tone(kRecordSeconds * 44100, 44100);
  std::vector<int16_t> stereo(mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  std::vector<unsigned char> out(88200), all;
  for (auto _ : state) {
    lame_global_flags* gf = lame_init();
    lame_set_in_samplerate(gf, 88200);
    lame_set_VBR(gf, vbr_default);
    lame_init_params(gf);
    all.clear();
    for (size_t at = 0; at < stereo.size(); at += 44100) {
      const int n = static_cast<int>(std::min<size_t>(44100, stereo.size() - at));
      const int made = lame_encode_buffer(gf, stereo.data() + at, stereo.data() + at, n, out.data(), 88200);
      if (made > 0) all.insert(all.end(), out.begin(), out.begin() + made);
    }
    const int made = lame_encode_flush(gf, out.data(), 88200);
    if (made > 0) all.insert(all.end(), out.begin(), out.begin() + made);
    lame_close(gf);
    benchmark::DoNotOptimize(all.data());
  }
}
BENCHMARK(BM_Mp3LameAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv, {
      {"AMR clip through AudioWriter / opencore-amr alone", "BM_AmrClipThroughAudioWriter", "BM_AmrClipOpencoreAlone", 1.2},
      {"AMR clip playback through AudioReader / decoder alone, CPU", "BM_AmrClipPlaybackThroughAudioReader",
       "BM_AmrClipDecoderAlone", 1.3, "cpu_ms"},
      {"MP3 conversion through MQRecorder / LAME alone", "BM_Mp3ConversionThroughRecorder", "BM_Mp3LameAlone", 1.15},
  });
}
