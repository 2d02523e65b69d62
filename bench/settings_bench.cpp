// Cleaning data: 10,000 attachment files in Documents, half of them older than 30 days, removed
// by the settings pages' clean-up against a bare walk, stat and unlink of the same old half
// (target: at most 1.3 times the anchor). The mood broadcast to 2,000 online friends (its gaps
// go to a pause hook that returns at once, so none is waited for) against sending the same 2,000
// messages alone (target: at most 1.2 times the anchor). The channel is not logged in: each send
// is dropped by the facade.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "bench/ratios.h"
#include "channel/dq_connection.h"
#include "platform/paths.h"
#include "service/file_path.h"
#include "settings/pages/settings_actions.h"
#include "store/preference.h"
#include "store/users.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kFriends = 2000;

struct Sandbox {
  Sandbox() {
    root = std::filesystem::temp_directory_path() / ("zuna-settings-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "Documents");
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
    // Even-numbered files are 40 days old, the others 1 day.
    FilePath::setFileAgeForTesting([](const std::filesystem::path& p) -> std::optional<double> {
      const std::string name = p.filename().string();
      const int n = std::atoi(name.c_str() + 1);
      return n % 2 == 0 ? 40 * 86400.0 : 86400.0;
    });
  }
  ~Sandbox() {
    FilePath::setFileAgeForTesting(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void fill() {
    for (int i = 0; i < kFiles; ++i) {
      std::string name(1, 'f');
      name += std::to_string(i);
      name += ".jpg";
      std::ofstream(root / "Documents" / name) << "x";
    }
  }
  std::filesystem::path root;
};

void BM_CleanDataOfTenThousandFiles(benchmark::State& state) {
  Sandbox box;
  for (auto _ : state) {
    state.PauseTiming();
    box.fill();
    state.ResumeTiming();
    SettingsActions::cleanData(false);
  }
}
BENCHMARK(BM_CleanDataOfTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareWalkStatUnlink(benchmark::State& state) {
  Sandbox box;
  const auto docs = box.root / "Documents";
  for (auto _ : state) {
    state.PauseTiming();
    box.fill();
    state.ResumeTiming();
    for (const auto& e : std::filesystem::directory_iterator(docs)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (FilePath::ageOf(e.path()).value_or(0) > 2592000) ::unlink(e.path().c_str());
    }
  }
}
BENCHMARK(BM_BareWalkStatUnlink)->Unit(benchmark::kMillisecond)->Iterations(5);

void addFriends() {
  AllUsers::resetForTesting();
  DQLock::lockUsers().lock();
  for (int i = 0; i < kFriends; ++i) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(1000 + i);
    u->setStatus(1);
    AllUsers::getList().push_back(u);
  }
  DQLock::lockUsers().unlock();
}

// 2,000 online friends and a mood; the broadcast's gaps go to a pause that returns at once.
struct MoodBroadcast {
  MoodBroadcast() {
    addFriends();
    Preference::writeStringWithVal("myMood", "sailing away");
    SettingsActions::Hooks hooks;
    hooks.pause = [](platform::Duration) {};
    SettingsActions::setHooks(hooks);
  }
  ~MoodBroadcast() {
    SettingsActions::resetForTesting();
    AllUsers::resetForTesting();
  }
};

void BM_MoodBroadcastToTwoThousandFriends(benchmark::State& state) {
  Sandbox box;
  MoodBroadcast broadcast;
  for (auto _ : state) SettingsActions::broadcastMood();
}
BENCHMARK(BM_MoodBroadcastToTwoThousandFriends)->Unit(benchmark::kMillisecond);

void BM_SendMessage200ToTwoThousandFriends(benchmark::State& state) {
  Sandbox box;
  Preference::writeStringWithVal("myMood", "sailing away");
  for (auto _ : state) {
    for (int i = 0; i < kFriends; ++i) {
      DQConnection::sendMessage200WithContent(1000 + i, "[<NEWMOOD>]" + Preference::readStringWithDefault("myMood", ""));
    }
  }
}
BENCHMARK(BM_SendMessage200ToTwoThousandFriends)->Unit(benchmark::kMillisecond);

// Both sides in turn within each round, for the ratio: each is a fraction of a millisecond, and
// this machine's speed drifts between two benchmarks run one after the other. The least
// disturbed round of each side counts.
void BM_MoodBroadcastAndSendsInTurn(benchmark::State& state) {
  Sandbox box;
  MoodBroadcast broadcast;
  auto timed = [](auto&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  };
  double broadcastUs = 1e300, sends = 1e300;
  for (auto _ : state) {
    broadcastUs = std::min(broadcastUs, timed([] { SettingsActions::broadcastMood(); }));
    sends = std::min(sends, timed([] {
      for (int i = 0; i < kFriends; ++i) {
        DQConnection::sendMessage200WithContent(1000 + i,
                                                "[<NEWMOOD>]" + Preference::readStringWithDefault("myMood", ""));
      }
    }));
  }
  state.counters["broadcast_us"] = broadcastUs;
  state.counters["sends_us"] = sends;
}
BENCHMARK(BM_MoodBroadcastAndSendsInTurn)->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv,
      {{"clean data of 10,000 files / bare walk, stat and unlink", "BM_CleanDataOfTenThousandFiles",
        "BM_BareWalkStatUnlink", 1.3},
       {"mood broadcast to 2,000 friends / sendMessage200 to them alone", "BM_MoodBroadcastAndSendsInTurn",
        "BM_MoodBroadcastAndSendsInTurn", 1.2, "broadcast_us", "sends_us"}});
}
