// Message-block costs: alloc/free, dup/free, and pool allocation with its hit rate.
#include <benchmark/benchmark.h>

#include <vector>

#include "kwvoip/rtp/msgb.h"

// Measures message blocks in three ways: a fresh block of 172 or 1500 bytes per iteration, a
// duplicate of one long-lived block, and pool buffers held in a first-in, first-out window.
static void BM_RtpMsgbAllocFree(benchmark::State& state) {
  for (auto _ : state) {
    msgb* m = msgb_alloc(static_cast<int>(state.range(0)), 0);
    benchmark::DoNotOptimize(m);
    msgb_free(m);
  }
}
BENCHMARK(BM_RtpMsgbAllocFree)->Arg(172)->Arg(1500);

static void BM_RtpMsgbDupFree(benchmark::State& state) {
  msgb* m = msgb_alloc(1500, 0);
  for (auto _ : state) {
    msgb* d = msgb_dup(m);
    benchmark::DoNotOptimize(d);
    msgb_free(d);
  }
  msgb_free(m);
}
BENCHMARK(BM_RtpMsgbDupFree);

// A receive-like pattern: up to |held| buffers held at once, released in order.
static void BM_RtpPoolAlloc(benchmark::State& state) {
  _queue pool;
  msgb_pool_init(&pool);
  const int held = static_cast<int>(state.range(0));
  std::vector<msgb*> out;
  int64_t allocs = 0;
  for (auto _ : state) {
    out.push_back(msgb_pool_alloc(&pool, 1500));
    ++allocs;
    // With held = 8 the eighth push frees the oldest, leaving 7 out; with held = 1 the buffer goes
    // back at once.
    if (static_cast<int>(out.size()) >= held) {
      msgb_free(out.front());
      out.erase(out.begin());
    }
  }
  for (msgb* m : out) msgb_free(m);
  state.counters["pool_buffers"] = pool.q_mcount;
  // Counts each buffer in the pool as one miss: 8 buffers after 1000 allocations give 0.992.
  state.counters["hit_rate"] = allocs > 0 ? 1.0 - static_cast<double>(pool.q_mcount) / static_cast<double>(allocs) : 0;
  msgb_pool_release(&pool);
}
BENCHMARK(BM_RtpPoolAlloc)->Arg(1)->Arg(8)->Arg(64);
