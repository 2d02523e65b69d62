// Commit to registered: a proxy configuration added to the core until its state is 2 (REGISTER,
// 401, REGISTER with digest, 200), driven only through tovo_voip_core_iterate; beside it sipp's
// REGISTER-401-REGISTER scenario one registration at a time at the same kamailio, same run.
//
// Run: build/release/bench/callcore_register_bench
#include <benchmark/benchmark.h>

#include <poll.h>

#include <chrono>
#include <string>

#include "kwvoip/core/auth_info.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/proxy_config.h"
#include "sip_peers.h"

namespace {

constexpr int kRegistrations = 50;

void QuietLog(int, const char*, va_list) {}

// Seconds per registration through the core (iterating every millisecond so the wait on the
// answer, not the 0.1 s timer of the application, is measured).
double CoreSecondsPerRegistration(int registrar_port, int* ok) {
  tovo_voip_set_log_handler(QuietLog);
  KWVoipInitParams params{};
  params.video_level = 10;
  KWVoip* core = tovo_voip_core_new(&params);
  AuthInfo* ai = tovo_voip_auth_info_new("alice", nullptr, "alice-secret-1", nullptr, nullptr);
  tovo_voip_core_add_auth_info(core, ai);
  tovo_voip_auth_info_destroy(ai);
  std::string server = "sip:127.0.0.1:" + std::to_string(registrar_port);
  double total = 0;
  *ok = 0;
  for (int i = 0; i < kRegistrations; ++i) {
    ProxyConfig* cfg = tovo_voip_proxy_config_new();
    tovo_voip_proxy_config_set_server_addr(cfg, server.c_str());
    tovo_voip_proxy_config_set_identity(cfg, "sip:alice@zuna.test");
    tovo_voip_proxy_config_enable_register(cfg, 1);
    auto t0 = std::chrono::steady_clock::now();
    tovo_voip_core_add_proxy_config(core, cfg);
    auto deadline = t0 + std::chrono::seconds(10);
    while (cfg->state != TOVO_REG_OK && cfg->state != TOVO_REG_FAILED && std::chrono::steady_clock::now() < deadline) {
      tovo_voip_core_iterate(core);
      poll(nullptr, 0, 1);
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (cfg->state == TOVO_REG_OK) ++*ok;
    tovo_voip_core_clear_proxy_configs(core);
  }
  tovo_voip_core_destroy(core);
  return total / kRegistrations;
}

// sipp one registration at a time: seconds per registration, and how many succeeded.
double SippSecondsPerRegistration(int registrar_port, long* ok) {
  bench_peers::SippCounts r = bench_peers::RunSipp(
      {"sipp", "127.0.0.1:" + std::to_string(registrar_port), "-i", "127.0.0.1", "-p", std::to_string(bench_peers::FreePort()),
       "-nostdin", "-sf", CALLCORE_REGISTER_UAC, "-m", std::to_string(kRegistrations), "-l", "1", "-r", "1000",
       "-timeout", "60s"},
      -1);
  *ok = r.ok;
  return r.seconds / kRegistrations;
}

void CommitToRegistered_CoreBesideSipp(benchmark::State& state) {
  for (auto _ : state) {
    int port = bench_peers::FreePort();
    pid_t kam = bench_peers::Spawn({"kamailio", "-f", CALLCORE_KAMAILIO_CFG, "-DD", "-E", "--debug=0", "-m", "64", "-M", "8", "-w",
                       "/tmp", "-Y", "/tmp", "-A", "UAS_URI=\"sip:127.0.0.1:9\"", "-l",
                       "udp:127.0.0.1:" + std::to_string(port)});
    if (!bench_peers::WaitPortTaken(port)) {
      bench_peers::Stop(kam);
      state.SkipWithError("kamailio did not start");
      return;
    }
    int ok = 0;
    double core = CoreSecondsPerRegistration(port, &ok);
    long sipp_ok = 0;
    double sipp = SippSecondsPerRegistration(port, &sipp_ok);
    bench_peers::Stop(kam);
    state.counters["core_ms"] = core * 1000;
    state.counters["core_ok"] = ok;
    state.counters["sipp_ms"] = sipp * 1000;
    state.counters["sipp_ok"] = static_cast<double>(sipp_ok);
    state.counters["core_to_sipp"] = sipp > 0 ? core / sipp : 0;
  }
}

}  // namespace

BENCHMARK(CommitToRegistered_CoreBesideSipp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
