// A benchmark main for drivers measured against an anchor: after the usual table it prints each
// measured path as a ratio of its anchor from the same run, with the target, e.g.
//   ratio table dump / same lines formatted: 2.41 (target <= 3) met
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zunabench {

// |measured| and |anchor| are benchmark function names. Without |counter| the ratio is of time
// per iteration, else of that counter of each (e.g. "p50_ms"; |anchorCounter| when the
// anchor's counter is named otherwise, as when one benchmark measures both sides).
struct Ratio {
  Ratio(std::string what, std::string measured, std::string anchor, double target, std::string counter = {},
        std::string anchorCounter = {})
      : what(std::move(what)), measured(std::move(measured)), anchor(std::move(anchor)), target(target),
        counter(std::move(counter)), anchorCounter(std::move(anchorCounter)) {}
  std::string what;
  std::string measured;
  std::string anchor;
  double target = 0;
  std::string counter;
  std::string anchorCounter;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
      // Time per iteration as the benchmark itself is timed: real time when it asks for it
      // (it waits on servers or threads), else the CPU time of the measuring thread, steadier
      // on a machine shared with other work.
      // With --benchmark_repetitions the fastest repetition counts: the least disturbed by
      // other work on the machine.
      auto& values = values_[r.run_name.function_name];
      const bool real = r.run_name.time_type.find("real_time") != std::string::npos;
      const double t = (real ? r.real_accumulated_time : r.cpu_accumulated_time) / double(r.iterations);
      if (auto it = values.find(""); it == values.end() || t < it->second) values[""] = t;
      for (const auto& [name, c] : r.counters) values[name] = c.value;
    }
  }

  // Prints each ratio whose two sides ran; returns how many ran over their target.
  int printRatios(const std::vector<Ratio>& ratios) const {
    int over = 0;
    for (const auto& q : ratios) {
      const double* m = find(q.measured, q.counter);
      const double* a = find(q.anchor, q.anchorCounter.empty() ? q.counter : q.anchorCounter);
      if (!m || !a) continue;
      if (*a <= 0) {
        std::printf("ratio %s: the anchor measured nothing\n", q.what.c_str());
        continue;
      }
      const double ratio = *m / *a;
      const bool met = ratio <= q.target;
      over += met ? 0 : 1;
      std::printf("ratio %s: %.2f (target <= %g) %s\n", q.what.c_str(), ratio, q.target, met ? "met" : "OVER");
    }
    std::fflush(stdout);
    return over;
  }

 private:
  const double* find(const std::string& bench, const std::string& counter) const {
    auto b = values_.find(bench);
    if (b == values_.end()) return nullptr;
    auto c = b->second.find(counter);
    return c == b->second.end() ? nullptr : &c->second;
  }
  std::map<std::string, std::map<std::string, double>> values_;
};

// The middle value of |v| (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the benchmarks chosen on the command line, then prints |ratios|. The exit status stays 0
// when a target is missed: the figures are read, not judged, by the scripts.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zunabench
