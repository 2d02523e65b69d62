// Throughput of building and opening signalling frames (text bytes per second).
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "channel/signal_frame.h"

namespace {

const XteaKeyWords kWords{0x01234567, 0x89abcdef, 0xfedcba98};

// Each iteration is a full round trip: the text is built into a reused frame buffer, then opened
// with the same key words, as opening needs the words used for building.
void BM_FrameBuildAndOpen(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  std::array<uint8_t, signal_frame::kBufferSize> frame{};
  for (auto _ : state) {
    size_t n = signal_frame::build(text, frame, kWords);
    // Only the n bytes that build reported are opened, not the whole buffer, whose tail is unused
    // or left from earlier passes.
    auto opened = signal_frame::open(std::span(frame.data(), n), kWords, signal_frame::kBufferSize);
    benchmark::DoNotOptimize(opened.data());
  }
  // Counts the text once per round trip, without frame overhead: 1000 iterations at 64 report
  // 64000 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrameBuildAndOpen)->Arg(64)->Arg(1794);

// The same with a fixed key word: the cipher alone, without the random source.
void BM_FrameBuildAndOpenFixedKeyWord(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  std::array<uint8_t, signal_frame::kBufferSize> frame{};
  for (auto _ : state) {
    // The fourth argument fixes the key word, so the gap to the benchmark above shows the cost of
    // drawing one per frame.
    size_t n = signal_frame::build(text, frame, kWords, 0x5eed1234);
    auto opened = signal_frame::open(std::span(frame.data(), n), kWords, signal_frame::kBufferSize);
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrameBuildAndOpenFixedKeyWord)->Arg(64)->Arg(1794);

}  // namespace

BENCHMARK_MAIN();
