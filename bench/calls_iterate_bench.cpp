// The engine bridge's iterate step (one step of the real call core on the main thread) while three
// calling threads poll the bridge's registration flag and core handle every 100 ms, as the set-up
// waits of calls do, beside the same idle core's step without them, in the same run. The pollers
// read atomics only, so the ratio should stay near 1.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "calls/tovo_manager.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each side steps for this long, so that each poller polls about ten times meanwhile.
constexpr auto kWindow = std::chrono::seconds(1);

// Seconds per bridge iterate step over kWindow of steps.
double secondsPerStep(TovoManager& bridge) {
  const auto t0 = Clock::now();
  long steps = 0;
  auto now = t0;
  while (now - t0 < kWindow) {
    for (int i = 0; i < 100; ++i) bridge.iterate();
    steps += 100;
    now = Clock::now();
  }
  return std::chrono::duration<double>(now - t0).count() / double(steps);
}

void BM_IterateWhileThreeCallersPoll_BesideIdle(benchmark::State& state) {
  char tmpl[] = "/tmp/zuna-iterate-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path root = tmpl;
  platform::Log::setLevel(platform::LogLevel::Warning);
  platform::Paths::setRootForTesting(root);
  Preference::resetForTesting();
  platform::RunLoop::main();  // this thread is the main thread
  // Mode 1 without a web-call account: a running core with nothing to register.
  auto& bridge = TovoManager::instance();
  bridge.mVoipType = 1;
  bridge.startLibtovovoip();
  if (!TovoManager::runningCore()) {
    state.SkipWithError("the call core did not start");
    return;
  }
  for (int i = 0; i < 50; ++i) bridge.iterate();  // start-up work out of the way
  for (auto _ : state) {
    const double idle = secondsPerStep(bridge);
    std::atomic<bool> stop{false};
    std::atomic<long> polls{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
      callers.emplace_back([&] {
        while (!stop.load()) {
          benchmark::DoNotOptimize(TovoManager::isRegistered());
          benchmark::DoNotOptimize(TovoManager::getVoip());
          polls.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
    }
    const double polled = secondsPerStep(bridge);
    stop.store(true);
    for (auto& c : callers) c.join();
    state.counters["idle_us"] = idle * 1e6;
    state.counters["with_pollers_us"] = polled * 1e6;
    state.counters["polls"] = static_cast<double>(polls.load());
    state.counters["pollers_to_idle"] = idle > 0 ? polled / idle : 0;
  }
  bridge.destroyLibtovovoip();
  TovoManager::resetForTesting();
  Preference::resetForTesting();
  platform::Paths::setRootForTesting({});
  std::filesystem::remove_all(root);
}

}  // namespace

BENCHMARK(BM_IterateWhileThreeCallersPoll_BesideIdle)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
