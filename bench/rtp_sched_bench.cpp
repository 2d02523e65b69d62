// Scheduler tick wake-up error: how late each 10 ms tick of the scheduler thread wakes, over
// 10 s of real time, as p50/p99/max in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "kwvoip/rtp/rtp_scheduler.h"

namespace {
// Wraps the scheduler's default timer with hooks that call the original and then record how late
// each wait returned. The hooks receive only the timer, so the start time, tick count and result
// vector are shared through these globals. The benchmark resets them and installs the hooks before
// it starts the scheduler.
std::vector<int64_t>* g_errors = nullptr;
uint64_t g_start_us = 0;
uint64_t g_ticks = 0;

uint64_t nowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

void measuringInit(rtp_tick_timer* t) {
  tick_timer_init(t);
  g_start_us = nowUs();
}

void measuringWait(rtp_tick_timer* t) {
  tick_timer_wait(t);
  uint64_t now = nowUs();
  // Measured from the start, not from the previous tick, so lateness does not add up unseen: with
  // g_ticks = 2 and a return 20130 us after the start, the error is 130.
  int64_t ideal = static_cast<int64_t>(g_start_us + g_ticks * 10000);
  g_errors->push_back(static_cast<int64_t>(now) - ideal);
  ++g_ticks;
}
}  // namespace

static void BM_RtpSchedulerTickError(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int64_t> errors;
    errors.reserve(1200);
    g_errors = &errors;
    g_start_us = 0;
    g_ticks = 0;
    session_scheduler* sched = session_scheduler_new();
    rtp_tick_timer t = rtp_default_tick_timer();
    t.timer_init = measuringInit;
    t.timer_wait = measuringWait;
    session_scheduler_set_timer(sched, &t);
    session_scheduler_start(sched);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      timespec ts{0, 100000000};
      nanosleep(&ts, nullptr);
    }
    session_scheduler_destroy(sched);
    // The first entry is left out of the sort and the percentiles. With 1002 entries, p50 reads
    // index 1 + 500 = 501.
    std::sort(errors.begin() + 1, errors.end());
    auto pct = [&](double p) { return static_cast<double>(errors[1 + static_cast<size_t>(p * static_cast<double>(errors.size() - 2))]); };
    state.counters["ticks"] = static_cast<double>(errors.size());
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = static_cast<double>(errors.back());
  }
}
BENCHMARK(BM_RtpSchedulerTickError)->Iterations(1)->Unit(benchmark::kSecond);
