// The friends' online status: the presence service refreshing 5,000 friends (63 batches of at
// most 80, each a 450 through the development signalling server, its 460 written into the users,
// the friends page told), beside BM_Raw450RoundTrips: the same 63 queries written as plain 450
// texts on the same kind of logged-in channel, each answer awaited before the next, nothing done
// with the answers. Targets, each from one run, at most 1.2 x:
//  - BM_StatusRefresh5000 beside BM_Raw450RoundTripsPaced. The channel owes a 1 s pause after
//    every 80 indexes it writes, which the presence queue waits out before its next query, so
//    each full batch costs a second whatever else happens; the paced anchor waits the same
//    second after each full query. This is the refresh as the program runs it, about a minute a
//    side: 1.00 (62.03 s beside 62.02 s, release, loaded shared machine).
//  - BM_StatusRefresh5000NoPause beside BM_Raw450RoundTrips: the same with the owed 1 s pauses
//    left out, so the ratio shows what the presence service and the channel add per batch.
//    BM_StatusRefreshBesideRawNoPause runs the two in turn in each iteration, so that a changing
//    load weighs on both alike; its ratio is of the medians. Release, two cores of a shared
//    15-core machine, load 0.5-2: 0.93-1.05 in turn, the separate pair 0.93-1.28.
//    Context switches per batch (perf stat): 2.4-2.5 for the refresh as for the raw round trips
//    (4.5 while each answer went to the presence queue's thread, 6.9 before a logged-in query
//    went out on that thread and its answer watch stopped waking the loop). An answer that finds
//    the queue idle is taken on the loop's thread, which sends the next 450 before it writes the
//    digits into the users, so that the server works on the query meanwhile; the queue's thread
//    wakes only for an owed pause.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratios.h"
#include "channel/dq_socket.h"
#include "devserver/signal/server.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "signal_endpoint.h"
#include "store/status_message.h"
#include "store/users.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFriends = 5000;
constexpr int32_t kFirstFriend = 1000;
constexpr int32_t kOnlineFriend = 1500;  // logged in on a second channel
constexpr int kBatches = (kFriends + 79) / 80;

// The server, my channel (user 1) and one friend's channel, logged in; 5,000 friends in the
// user list. Every 460 my channel receives counts in |answers| and, unless |raw|, goes to the
// presence service. Without |pauses| the presence service waits out no pause between batches.
struct Fixture {
  signal_server::Server server;
  platform::RunLoop loop;
  std::unique_ptr<bench_signal::Endpoint> me, online;
  int answers = 0;  // on the loop's thread
  bool raw = false;
  bool ok = false;

  static signal_server::Options options() {
    signal_server::Options o;
    o.keyWords = {bench_signal::kWords.k0, bench_signal::kWords.k1, bench_signal::kWords.k3};
    return o;
  }

  explicit Fixture(bool pauses = true) : server(options()) {
    platform::Log::setLevel(platform::LogLevel::Warning);
    server.addUser({1, "me", "pw"});
    server.addUser({kOnlineFriend, "friend", "pw"});
    if (!server.start()) return;
    DQSocketHooks hooks;
    hooks.presenceRefresh = [] {};  // the bench asks for the refresh itself
    hooks.presenceReset = [] {};
    hooks.presenceAnswer = [this](std::string_view digits) {
      ++answers;
      if (!raw) StatusMessage::sharedService().statusMessageReturn(std::string(digits));
    };
    me = bench_signal::endpoint(loop, server.port(), 1, hooks);
    online = bench_signal::endpoint(loop, server.port(), kOnlineFriend);
    me->socket->login();
    online->socket->login();
    if (!loop.runUntil([&] { return me->socket->isLogged() && online->socket->isLogged(); }, 10s)) return;
    AllUsers::resetForTesting();
    DQLock::withUsers([] {
      auto& list = AllUsers::getList();
      for (int i = 0; i < kFriends; ++i) {
        auto u = std::make_shared<ZunaUser>();
        u->setIdx(kFirstFriend + i);
        u->setNickname("friend " + std::to_string(i));
        u->setType(0);
        list.push_back(u);
      }
      return 0;
    });
    DQSocket* socket = me->socket.get();
    // Without |pauses| the 1 s a full batch owes is dropped; the rest is the program's wiring.
    StatusMessage::setHooks({
        [socket] { return socket->logged(); },
        [socket, pauses](const std::vector<int32_t>& indexes) {
          const platform::Duration owed = socket->writeOnlineStatusQuery(indexes);
          return pauses ? owed : platform::Duration{};
        },
        [] { return true; },
        [socket](platform::Duration d) { socket->pause(d); },
    });
    ok = true;
  }
  ~Fixture() {
    StatusMessage::setHooks({});
    StatusMessage::sharedService().resetPending();
    StatusMessage::sharedService().flushForTesting();
    me.reset();
    online.reset();
    server.stop();
    AllUsers::resetForTesting();
  }

  // The statuses came back as the server knows them: only the friend on line is online.
  bool statusesRight() {
    return DQLock::withUsers([] {
      for (const auto& u : AllUsers::getList())
        if (u->status() != (u->idx() == kOnlineFriend ? 1 : 0)) return false;
      return true;
    });
  }
};

// One refresh, to the last answer written into the users; false when answers are missing.
bool refreshOnce(Fixture& f, bool pauses) {
  StatusMessage& presence = StatusMessage::sharedService();
  f.raw = false;
  f.answers = 0;
  presence.createList();
  if (!f.loop.runUntil([&] { return f.answers == kBatches; }, pauses ? 180s : 30s)) return false;
  presence.flushForTesting();
  return true;
}

// "450/1/3e8&3e9&…": my index, then the batch's indexes, in hexadecimal.
std::vector<std::string> rawQueries() {
  std::vector<std::string> queries(kBatches);
  for (int i = 0; i < kFriends; ++i) {
    std::string& q = queries[size_t(i / 80)];
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", unsigned(kFirstFriend + i));
    q += q.empty() ? std::string("450/1/") + hex : std::string("&") + hex;
  }
  return queries;
}

// The raw round trips, each answer awaited before the next query; with |paced|, each query of a
// full 80 indexes is followed by the 1 s the channel waits after writing one, as it does for the
// refresh. False when an answer is missing.
bool rawOnce(Fixture& f, const std::vector<std::string>& queries, bool paced) {
  f.raw = true;
  f.answers = 0;
  for (int b = 0; b < kBatches; ++b) {
    f.me->socket->writeSignal(queries[size_t(b)]);
    if (paced && (b + 1) * 80 <= kFriends) std::this_thread::sleep_for(1s);
    if (!f.loop.runUntil([&] { return f.answers == b + 1; }, 10s)) return false;
  }
  return true;
}

void refresh(benchmark::State& state, bool pauses) {
  Fixture f(pauses);
  if (!f.ok) {
    state.SkipWithError("the signalling server or the login failed");
    return;
  }
  for (auto _ : state) {
    if (!refreshOnce(f, pauses)) {
      state.SkipWithError("answers missing");
      return;
    }
  }
  if (StatusMessage::sharedService().pendingBatchCount() != 0 || !f.statusesRight())
    state.SkipWithError("statuses not as the server knows them");
  state.counters["batches"] = kBatches;
}
void BM_StatusRefresh5000(benchmark::State& state) { refresh(state, true); }
void BM_StatusRefresh5000NoPause(benchmark::State& state) { refresh(state, false); }
BENCHMARK(BM_StatusRefresh5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StatusRefresh5000NoPause)->Unit(benchmark::kMillisecond)->UseRealTime();

void rawRoundTrips(benchmark::State& state, bool paced) {
  Fixture f;
  if (!f.ok) {
    state.SkipWithError("the signalling server or the login failed");
    return;
  }
  const auto queries = rawQueries();
  for (auto _ : state) {
    if (!rawOnce(f, queries, paced)) {
      state.SkipWithError("answer missing");
      return;
    }
  }
  state.counters["batches"] = kBatches;
}
void BM_Raw450RoundTrips(benchmark::State& state) { rawRoundTrips(state, false); }
void BM_Raw450RoundTripsPaced(benchmark::State& state) { rawRoundTrips(state, true); }
BENCHMARK(BM_Raw450RoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Raw450RoundTripsPaced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Both sides without the pauses in one benchmark: each iteration runs a refresh and the raw
// round trips on the same channel, the one first and then the other, turn about, so that a load
// on the machine that changes during the run weighs on both alike. The counters are each side's
// median iteration, in milliseconds: steadier than the fastest, which a lucky moment decides.
void BM_StatusRefreshBesideRawNoPause(benchmark::State& state) {
  Fixture f(false);
  if (!f.ok) {
    state.SkipWithError("the signalling server or the login failed");
    return;
  }
  const auto queries = rawQueries();
  using Clock = std::chrono::steady_clock;
  std::vector<double> refreshMs, rawMs;
  const auto timed = [](auto&& run, std::vector<double>& into) {
    const auto t0 = Clock::now();
    const bool ok = run();
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    return ok;
  };
  for (auto _ : state) {
    const auto refreshSide = [&] {
      return timed([&] { return refreshOnce(f, false); }, refreshMs);
    };
    const auto rawSide = [&] { return timed([&] { return rawOnce(f, queries, false); }, rawMs); };
    const bool refreshFirst = refreshMs.size() % 2 == 0;
    const bool ok = refreshFirst ? refreshSide() && rawSide() : rawSide() && refreshSide();
    if (!ok) {
      state.SkipWithError("answers missing");
      return;
    }
  }
  if (!f.statusesRight()) state.SkipWithError("statuses not as the server knows them");
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  state.counters["refresh_ms"] = median(refreshMs);
  state.counters["raw_ms"] = median(rawMs);
}
BENCHMARK(BM_StatusRefreshBesideRawNoPause)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv,
      {
          {"status refresh of 5,000 friends / 63 raw 450-460 round trips, both paced as the channel paces",
           "BM_StatusRefresh5000", "BM_Raw450RoundTripsPaced", 1.2},
          {"the same without the channel's 1 s pauses / 63 raw round trips", "BM_StatusRefresh5000NoPause",
           "BM_Raw450RoundTrips", 1.2},
          {"the same, the two in turn in each iteration (median of each)",
           "BM_StatusRefreshBesideRawNoPause",
           "BM_StatusRefreshBesideRawNoPause", 1.2, "refresh_ms", "raw_ms"},
      });
}
