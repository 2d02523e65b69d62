// Conversion to GCJ-02 plus the ellipsoidal distance per pair of positions, beside a plain
// haversine of the same pairs, in the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "utils/geo.h"

namespace {

std::vector<std::pair<geo::Coordinate, geo::Coordinate>> pairs() {
  // The fixed seed gives every benchmark here the same 1,024 pairs, which is what makes their
  // times comparable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lat(18, 53), lon(74, 134), step(-1, 1);
  std::vector<std::pair<geo::Coordinate, geo::Coordinate>> out;
  for (int i = 0; i < 1024; ++i) {
    geo::Coordinate a{lat(rng), lon(rng)};
    // The second point lies within one degree of the first on each axis. Braced initialisation
    // evaluates left to right, so the draws keep a fixed order.
    out.push_back({a, {a.latitude + step(rng), a.longitude + step(rng)}});
  }
  return out;
}

void BM_ConvertAndEllipsoidalDistance(benchmark::State& state) {
  auto p = pairs();
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division and works only because the pair count is a power
    // of two: 1,023 is followed by 0. Changing the count in pairs() means changing the mask in
    // each benchmark.
    const auto& [a, b] = p[i++ & 1023];
    benchmark::DoNotOptimize(geo::ellipsoidalDistance(geo::wgs84ToGcj02(a), geo::wgs84ToGcj02(b)));
  }
}
BENCHMARK(BM_ConvertAndEllipsoidalDistance);

// The two parts of the above, apart.
void BM_ConvertOnly(benchmark::State& state) {
  auto p = pairs();
  size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = p[i++ & 1023];
    // Both points are converted, matching the conversion work of one combined iteration.
    benchmark::DoNotOptimize(geo::wgs84ToGcj02(a));
    benchmark::DoNotOptimize(geo::wgs84ToGcj02(b));
  }
}
BENCHMARK(BM_ConvertOnly);

void BM_EllipsoidalDistanceOnly(benchmark::State& state) {
  auto p = pairs();
  size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = p[i++ & 1023];
    // Takes the unconverted positions, so no conversion cost enters this figure.
    benchmark::DoNotOptimize(geo::ellipsoidalDistance(a, b));
  }
}
BENCHMARK(BM_EllipsoidalDistanceOnly);

void BM_Haversine(benchmark::State& state) {
  auto p = pairs();
  size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = p[i++ & 1023];
    benchmark::DoNotOptimize(geo::haversineDistance(a, b));
  }
}
BENCHMARK(BM_Haversine);

}  // namespace

BENCHMARK_MAIN();
