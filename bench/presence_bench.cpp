// A status change NOTIFYing every subscriber at the cap until the sipp watchers have answered them
// all: through the core (tovo_voip_core_notify_all_friends and its iteration) beside the user agent
// sending the same in-dialog NOTIFYs through its API alone, in the same run.
#include <benchmark/benchmark.h>
#include <osipparser2/osip_message.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/presence.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/core/sig_presence.h"
#include "kwvoip/sipua/sipua.h"
#include "sip_peers.h"

namespace {

// Discards each log line, so that printing does not count in either side's time.
void quiet(int, const char*, va_list) {}

// One core and one sipp process, shared by both benchmarks so that they notify the same
// subscribers over the same dialogs. Construction does not throw when the watchers fail to
// subscribe: it leaves ok false, and each benchmark has to check that before it uses dids.
struct Fixture {
  KWVoip* core = nullptr;
  pid_t sipp = -1;
  std::vector<int> dids;
  bool ok = false;

  Fixture() {
    tovo_voip_set_log_handler(quiet);
    KWVoipInitParams params{};
    params.video_level = 10;
    core = tovo_voip_core_new(&params);
    int port = tovo_voip_core_get_sip_port(core);
    int sipp_port = bench_peers::FreePort();
    // sipp places one call per subscriber, 200 a second, and -m ends it after the cap's number of
    // calls, so the list fills to exactly the size waited for below.
    sipp = bench_peers::Spawn({"sipp", "-i", "127.0.0.1", "-p", std::to_string(sipp_port), "-nostdin", "-sf",
                               std::string(PRESENCE_BENCH_DIR) + "/presence_watchers.xml",
                               "127.0.0.1:" + std::to_string(port), "-m", std::to_string(TOVO_MAX_SUBSCRIBERS), "-r",
                               "200"});
    // The core only moves when iterated, so this thread drives it while the subscriptions come in.
    // Waiting for the answers as well as for the full list means no NOTIFY from the setup is still
    // pending when the first round is timed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      tovo_voip_core_iterate(core);
      if (ms_list_size(core->subscribers) == TOVO_MAX_SUBSCRIBERS && AllAnswered()) break;
      usleep(5000);
    }
    for (MSList* e = core->subscribers; e != nullptr; e = e->next) {
      auto* sub = static_cast<SipFriend*>(e->data);
      if (sub->in_subscription != nullptr) dids.push_back(sub->in_subscription->did);
    }
    // Counts live subscriptions rather than list entries: a subscriber listed without one adds no
    // dialog id, and the fixture is then not ok.
    ok = static_cast<int>(dids.size()) == TOVO_MAX_SUBSCRIBERS && AllAnswered();
    if (!ok) fprintf(stderr, "subscribers %d live %zu answered %d\n", ms_list_size(core->subscribers), dids.size(), AllAnswered());
  }
  ~Fixture() {
    bench_peers::Stop(sipp);
    tovo_voip_core_destroy(core);
  }

  // Every subscriber's last NOTIFY has its final answer.
  bool AllAnswered() {
    // Held for the whole walk, because the transaction pointer and its state belong to the user
    // agent and are read after the lookup returns.
    sipua_context_lock();
    bool all = true;
    for (MSList* e = core->subscribers; e != nullptr && all; e = e->next) {
      auto* sub = static_cast<SipFriend*>(e->data);
      // A subscriber with no subscription or no dialog has nothing to wait for and counts as
      // answered. An empty list is therefore true too, which is why the constructor checks the
      // size first.
      if (sub->in_subscription == nullptr) continue;
      sipua_notification* notif = nullptr;
      sipua_dialog* dialog = nullptr;
      if (sipua_notification_dialog_find(sub->in_subscription->did, &notif, &dialog) != 0) continue;
      osip_transaction_t* tr = sipua_notification_last_notify(notif, dialog);
      // A non-INVITE client transaction enters COMPLETED on any final response, so an error answer
      // counts as well. TERMINATED is accepted because a completed transaction moves on to it by
      // itself.
      all = tr == nullptr || tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED;
    }
    sipua_context_unlock();
    return all;
  }
};

Fixture* g_fixture = nullptr;

// Polls until each last NOTIFY is answered, or gives false after 20 seconds. With through_core the
// core's iteration does the work; without it the events are taken off the queue and freed here,
// which keeps the core's cost out of the anchor.
bool Wait(Fixture& f, bool through_core) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (through_core) {
      tovo_voip_core_iterate(f.core);
    } else {
      for (sipua_event* ev; (ev = sipua_event_wait(0, 0)) != nullptr;) sipua_event_free(ev);
    }
    if (f.AllAnswered()) return true;
    // This pause adds up to about 200 microseconds to a round, on both sides alike.
    usleep(200);
  }
  return false;
}

void BM_CoreNotifyAll(benchmark::State& state) {
  Fixture& f = *g_fixture;
  if (!f.ok) {
    state.SkipWithError("sipp watchers did not subscribe");
    return;
  }
  int status = 4;
  for (auto _ : state) {
    // Flips 5, 4, 5 and so on, so that each round announces a status different from the one
    // before.
    status = status == 4 ? 5 : 4;
    tovo_voip_core_notify_all_friends(f.core, status);
    if (!Wait(f, true)) state.SkipWithError("NOTIFYs not answered");
  }
  state.counters["notifies_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * TOVO_MAX_SUBSCRIBERS,
                                                        benchmark::Counter::kIsRate);
}

void BM_UserAgentNotifies(benchmark::State& state) {
  Fixture& f = *g_fixture;
  if (!f.ok) {
    state.SkipWithError("sipp watchers did not subscribe");
    return;
  }
  int status = 4;
  for (auto _ : state) {
    status = status == 4 ? 5 : 4;
    for (int did : f.dids) {
      // Building, filling and sending one NOTIFY happen under a single hold of the lock, which is
      // released before the next dialog's turn.
      sipua_context_lock();
      osip_message_t* notify = nullptr;
      if (sipua_insubscription_build_notify(did, 2, 0, &notify) == 0 && notify != nullptr) {
        sig_add_presence_body(notify, status);
        sipua_insubscription_send_request(did, notify);
      }
      sipua_context_unlock();
    }
    if (!Wait(f, false)) state.SkipWithError("NOTIFYs not answered");
  }
  state.counters["notifies_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * TOVO_MAX_SUBSCRIBERS,
                                                        benchmark::Counter::kIsRate);
}

// Wall time, since a round is mostly waiting for sipp and the sleeps in Wait use no CPU time.
BENCHMARK(BM_CoreNotifyAll)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserAgentNotifies)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Built once here because the library may call a benchmark function several times while it
  // settles the iteration count, and subscribing again each time could take up to 30 seconds.
  g_fixture = new Fixture();
  benchmark::RunSpecifiedBenchmarks();
  delete g_fixture;
  benchmark::Shutdown();
  return 0;
}
