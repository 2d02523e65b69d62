// Loading the Chinese region list: reading "regionList.plist" alone, and reading it with the
// section titles made by transliteration (what the picker does when it opens). Target: the
// second at most 3 times the first.
#include <benchmark/benchmark.h>

#include "account/xd_region_view_controller.h"

namespace {

const std::filesystem::path kFile = std::filesystem::path(ZUNA_ACCOUNT_RESOURCES_DIR) / "regionList.plist";

void BM_ReadChinesePlist(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RegionLists::readSections(kFile));
}
BENCHMARK(BM_ReadChinesePlist);

void BM_LoadChineseRegionList(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> keys;
    std::vector<std::vector<RegionEntry>> sections;
    XDRegionViewController::groupChinese(RegionLists::readSections(kFile), keys, sections);
    benchmark::DoNotOptimize(keys);
    benchmark::DoNotOptimize(sections);
  }
}
BENCHMARK(BM_LoadChineseRegionList);

void BM_LoadEnglishRegionList(benchmark::State& state) {
  const auto file = kFile.parent_path() / "englishRegionList.plist";
  for (auto _ : state) {
    std::vector<std::string> keys;
    std::vector<std::vector<RegionEntry>> sections;
    XDRegionViewController::groupEnglish(RegionLists::readEntries(file), keys, sections);
    benchmark::DoNotOptimize(sections);
  }
}
BENCHMARK(BM_LoadEnglishRegionList);

}  // namespace

BENCHMARK_MAIN();
