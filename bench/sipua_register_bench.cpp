// Digest registrations per second (REGISTER, 401, REGISTER with credentials, 200) against one
// kamailio registrar: first through our user agent, keeping a window of registrations in flight
// and answering each challenge with the default action as the signalling layer does, then through
// sipp as UAC at a high offered rate. One core each (sipp or our agent on 1, kamailio on 2).
//
// Run: build/release/bench/sipua_register_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/sip_peers.h"
#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

// The agent and sipp share this total and this window, so their rates are measured under the same
// load.
constexpr int kRegistrations = 4000;
constexpr int kWindow = 200;

using bench_peers::FreePort;
using bench_peers::Spawn;
using bench_peers::Stop;
using bench_peers::PinTo;

// Registrar process that lives as long as the object. The constructor does not report a failed
// start, so the caller has to probe the port before using it; the destructor kills the whole
// process group, also on an early return.
struct Kamailio {
  Kamailio() : port(FreePort()) {
    pid = Spawn({"kamailio", "-f", SIPUA_KAMAILIO_AUTH_CFG, "-DD", "-E", "--debug=0", "-m", "64", "-M", "8", "-w", "/tmp",
                 "-Y", "/tmp", "-A", "UAS_URI=\"sip:127.0.0.1:9\"", "-l", "udp:127.0.0.1:" + std::to_string(port)},
                2);
    bench_peers::WaitPortTaken(port);
  }
  ~Kamailio() { Stop(pid); }
  int port;
  pid_t pid;
};

struct Result {
  long ok = 0;
  long failed = 0;
  double seconds = 0;
};

// Our agent: kWindow registrations in flight, each a new registration of one account with one
// Contact (display names keep the records apart), until kRegistrations are bound.
Result RunAgent(int registrar_port) {
  // Pinning comes before the context is set up because new threads inherit the mask of the thread
  // that creates them.
  PinTo(1);
  sipua_rtp_set_log_mask(0);
  sipua_context_init();
  sipua_option_set(8, "127.0.0.1");
  sipua_transport_listen(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0);
  std::string registrar = "sip:127.0.0.1:" + std::to_string(registrar_port);
  // The listen call asked for port 0, so the real port is known only from here on.
  std::string contact = "<sip:alice@127.0.0.1:" + std::to_string(sipua_udp.port) + ">";
  sipua_context_lock();
  // The credentials must be in place before the first 401 arrives, as the default action answers
  // the challenge from them.
  sipua_auth_info_add("alice", "alice", "alice-secret-1", nullptr, "zuna.test");
  sipua_context_unlock();
  Result r;
  long started = 0;
  // Sends one fresh registration and must be called with the context lock held, as both callers
  // do. The slot number goes into the display name, where the event loop reads it back. Only a
  // request that was really sent counts as started.
  auto start_one = [&](int slot) {
    std::string aor = "\"slot" + std::to_string(slot) + "\" <sip:alice@zuna.test>";
    osip_message_t *req = nullptr;
    int id = sipua_register_build_initial(aor.c_str(), registrar.c_str(), contact.c_str(), 3600, &req);
    if (id > 0 && sipua_register_send(id, req) == 0) ++started;
  };
  auto t0 = std::chrono::steady_clock::now();
  sipua_context_lock();
  for (int slot = 0; slot < kWindow; ++slot) start_one(slot);
  sipua_context_unlock();
  // Bounds the run when answers stop coming. The 50 ms event wait below returns null when idle, so
  // this deadline keeps being checked.
  auto deadline = t0 + std::chrono::seconds(60);
  while (r.ok + r.failed < kRegistrations && std::chrono::steady_clock::now() < deadline) {
    sipua_event *je = sipua_event_wait(0, 50);
    if (je == nullptr) continue;
    sipua_context_lock();
    int status = je->response != nullptr ? je->response->status_code : 0;
    bool done = false;
    if (je->type == SIPUA_EVENT_REG_OK) {
      ++r.ok;
      done = true;
    } else if (je->type == SIPUA_EVENT_REG_FAILED) {
      // A 401 is a step of the digest exchange and not an outcome: once the default action has
      // answered it, the registration stays in flight and a later event settles it. Other
      // failures, or a challenge that could not be answered, end it.
      if (status == 401 && sipua_default_action(je) == 0) {
        // answered: the registration goes on
      } else {
        ++r.failed;
        done = true;
      }
    }
    // Each finished registration starts its successor, which keeps the window at 200 until 4000
    // have been started; after that the window drains.
    if (done && started < kRegistrations) {
      sipua_registration *reg = sipua_registration_find(je->reg_id);
      int slot = 0;
      // Skips the five characters of the opening quote and "slot", so an aor starting "slot12" in
      // quotes gives 12; atoi stops at the closing quote. Without a record the slot falls back to
      // 0.
      if (reg != nullptr && reg->aor != nullptr) slot = atoi(reg->aor + 5);
      start_one(slot);
    }
    sipua_context_unlock();
    sipua_event_free(je);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sipua_context_quit();
  PinTo(-1);
  return r;
}

// sipp runs on core 1, which the agent used before it. The offered rate caps the result: 4000
// registrations at 2000 per second take at least two seconds. The time also includes starting and
// ending the process.
Result RunSipp(int registrar_port, int rate) {
  bench_peers::SippCounts c = bench_peers::RunSipp(
      {"sipp", "127.0.0.1:" + std::to_string(registrar_port), "-i", "127.0.0.1", "-p", std::to_string(FreePort()),
       "-nostdin", "-sf", SIPUA_REGISTER_UAC, "-r", std::to_string(rate), "-m", std::to_string(kRegistrations), "-l",
       std::to_string(kWindow), "-timeout", "60s"},
      1);
  return Result{c.ok, c.failed, c.seconds};
}

void Report(benchmark::State &state, const std::string &prefix, const Result &r) {
  state.counters[prefix + "_ok"] = static_cast<double>(r.ok);
  state.counters[prefix + "_failed"] = static_cast<double>(r.failed);
  state.counters[prefix + "_per_s"] = r.seconds > 0 ? static_cast<double>(r.ok) / r.seconds : 0;
}

void Registrations_AgentBesideSipp(benchmark::State &state) {
  int sipp_rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Kamailio k;
    // A port that can still be bound means the registrar never came up within the constructor's
    // wait.
    if (!bench_peers::PortTaken(k.port)) {
      state.SkipWithError("kamailio did not start");
      return;
    }
    // The two clients run one after the other against the same registrar process, so they never
    // compete for core 1 or for its attention.
    Result ours = RunAgent(k.port);
    Result sipp = RunSipp(k.port, sipp_rate);
    Report(state, "agent", ours);
    Report(state, "sipp", sipp);
    double a = ours.seconds > 0 ? static_cast<double>(ours.ok) / ours.seconds : 0;
    double s = sipp.seconds > 0 ? static_cast<double>(sipp.ok) / sipp.seconds : 0;
    // Above 1 the agent is faster: 3000 per second against 1500 gives 2. A sipp run without
    // successes gives 0 instead of a division by zero.
    state.counters["agent_to_sipp"] = s > 0 ? a / s : 0;
  }
}

}  // namespace

// The argument is only sipp's offered rate; the agent has no rate limit and is paced by its
// window.
BENCHMARK(Registrations_AgentBesideSipp)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
