// Call set-up from the program: "call zunademo2" typed on the first program's console to the first
// RTP packet it receives, the second program answering as soon as its screen offers Answer, both
// through the development servers and kamailio; beside the call core calling a zuna-core through
// the same kamailio (INVITE to first RTP in). The program's phases, as the signalling server and
// the caller's log see them: typed -> 700 in at the server, 700 -> the callee's 720 (the server
// sends 730 on it), 730 -> 150 (the caller's poll), 150 -> the INVITE step (the 160 answer and
// the poll), the INVITE step -> the INVITE on the wire (the core gathers its media candidates),
// the INVITE -> first RTP in at the caller. The callee's screen pops up when its engine has the
// INVITE; Answer pressed there accepts the call 0.5 s later, a time of the screen's that the call
// core's anchor has none of: it is reported apart (tap seen -> the callee's "Connected."), and the
// set-up without it (the ratio against the anchor; release: 82.8 ms beside 36.2 ms, 2.29 times,
// with 500.8 ms from the tap to accepting apart).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/call_setup_programs.h"
#include "bench/ratios.h"
#include "bench/sip_peers.h"
#include "kwvoip/core/address.h"
#include "kwvoip/core/auth_info.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/media/audio_stream.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using callbench::Program;
using callbench::Servers;

std::string tail(const std::string& s, size_t n = 3000) { return s.size() > n ? s.substr(s.size() - n) : s; }

using callbench::ms;

// Hangs up from the caller's screen and waits until both screens have closed.
bool hangUp(Program& caller, Program& callee) {
  caller.ask("tap End", "> ");
  return callbench::waitUntil(
      [&] {
        return caller.ask("dump", "---- screen ----").find("DQCallingBoard") == std::string::npos &&
               callee.ask("dump", "---- screen ----").find("DQCallingBoard") == std::string::npos;
      },
      30s, 50ms);
}

void BM_ProgramCallSetupTypedToFirstRtp(benchmark::State& state) {
  Servers servers;
  std::unique_ptr<Program> pa, pb;
  if (const auto why = callbench::startLoggedInPair(ZUNA_BIN, servers, pa, pb); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  Program &a = *pa, &b = *pb;
  double typedToRtp = 0, typed700 = 0, to730 = 0, to150 = 0, toInvite = 0, toWire = 0, wireToRtp = 0;
  double tapToAccept = 0;
  int n = 0, taps = 0;
  for (auto _ : state) {
    const double from = callbench::localMsOfDay(std::chrono::system_clock::now());
    const auto t0 = Clock::now();
    a.send("call zunademo2");
    // The callee taps Answer the moment its screen offers it.
    const bool answered = callbench::answerWhenOffered(b, 60s);
    const double tapped = callbench::localMsOfDay(std::chrono::system_clock::now());
    Clock::time_point firstRtp{};
    const bool media = answered && callbench::waitUntil(
                                       [&] {
                                         if (callbench::rtpIn(a) <= 0) return false;
                                         firstRtp = Clock::now();
                                         return true;
                                       },
                                       30s, 1ms);
    state.PauseTiming();
    const bool closed = hangUp(a, b);
    if (!media || !closed) {
      std::fprintf(stderr, "caller's console:\n%s\ncaller's log:\n%s\ncallee's console:\n%s\n",
                   tail(a.seen()).c_str(), tail(a.log()).c_str(), tail(b.seen()).c_str());
      state.SkipWithError(!answered ? "the callee's screen never offered Answer"
                          : !media  ? "no RTP reached the caller"
                                    : "a call screen stayed up");
      break;
    }
    const std::string sig = servers.signalLog(), log = a.log();
    const double t700 = callbench::stampOf(sig, "recv code 700 ", from);
    const double t720 = callbench::stampOf(sig, "recv code 720 ", from);
    const double t150 = callbench::stampOf(sig, "recv code 150 ", from);
    const double tInvite = callbench::stampOf(log, "Inviting... ", from);
    const double tTyped = from;
    // The INVITE on the wire (the core gathers its candidates first).
    const double tWire = tInvite > 0 ? callbench::stampOf(log, "Send INVITE", tInvite) : -1;
    const double tRtp = tTyped + ms(firstRtp - t0);
    typedToRtp += ms(firstRtp - t0);
    if (const double accepted = callbench::stampOf(b.log(), "Connected.", tapped - 1); accepted > 0) {
      tapToAccept += accepted - tapped;
      ++taps;
    }
    if (t700 > 0 && t720 > 0 && t150 > 0 && tInvite > 0 && tWire > 0) {
      typed700 += t700 - tTyped;
      to730 += t720 - t700;
      to150 += t150 - t720;
      toInvite += tInvite - t150;
      toWire += tWire - tInvite;
      wireToRtp += tRtp - tWire;
      ++n;
    }
    // The engines are gone before the next call.
    callbench::waitUntil([&] { return a.ask("sip", "sip: ").find("no engine running") != std::string::npos; }, 10s, 50ms);
    state.ResumeTiming();
  }
  if (int runs = int(state.iterations()); runs > 0) state.counters["typed_to_first_rtp_ms"] = typedToRtp / runs;
  if (taps > 0 && int(state.iterations()) > 0) {
    state.counters["callee_tap_to_accept_ms"] = tapToAccept / taps;
    state.counters["typed_to_first_rtp_without_tap_ms"] = typedToRtp / int(state.iterations()) - tapToAccept / taps;
  }
  if (n > 0) {
    state.counters["typed_to_700_ms"] = typed700 / n;
    state.counters["700_to_730_ms"] = to730 / n;
    state.counters["730_to_150_ms"] = to150 / n;
    state.counters["150_to_invite_ms"] = toInvite / n;
    state.counters["invite_step_to_wire_ms"] = toWire / n;
    state.counters["wire_invite_to_first_rtp_ms"] = wireToRtp / n;
  }
}
BENCHMARK(BM_ProgramCallSetupTypedToFirstRtp)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int g_regState = -1;

// The call core in this process, registered at kamailio as the core's caller, calls a zuna-core
// registered there as the core's callee: INVITE to first RTP in.
void BM_CoreCallSetupInviteToFirstRtp(benchmark::State& state) {
  Servers servers;
  if (!servers.ok()) {
    state.SkipWithError("the development servers did not start");
    return;
  }
  const std::string udp = servers.sipUdpHost();
  const auto tone = servers.dir() / "tone.wav";
  const std::string sox = "sox -q -n -r 8000 -c 1 -b 16 " + tone.string() + " synth 60 sine 1000 vol 0.5";
  if (std::system(sox.c_str()) != 0) {
    state.SkipWithError("sox could not make the tone");
    return;
  }
  tovo_voip_set_call_audio_files(tone.string().c_str(), "/dev/null");
  tovo_voip_set_log_handler([](int, const char*, va_list) {});
  KWVoipCallbacks cb{};
  cb.registration_state_changed = [](KWVoip*, ProxyConfig*, int s, const char*) { g_regState = s; };
  KWVoipInitParams params{};
  params.callbacks = &cb;
  KWVoip* core = tovo_voip_core_new(&params);
  core->video_conf.capture = core->video_conf.display = false;
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  const std::string identity = "sip:**" + std::to_string(callbench::kCoreCaller.idx) + "@" + udp;
  tovo_voip_proxy_config_set_identity(cfg, identity.c_str());
  tovo_voip_proxy_config_set_server_addr(cfg, ("sip:" + udp).c_str());
  tovo_voip_proxy_config_enable_register(cfg, 1);
  free(cfg->reg_route);
  cfg->reg_route = strdup(("sip:" + udp).c_str());
  const std::string user = "**" + std::to_string(callbench::kCoreCaller.idx);
  AuthInfo* ai = tovo_voip_auth_info_new(user.c_str(), nullptr, callbench::kCoreCaller.password, nullptr, nullptr);
  tovo_voip_core_add_auth_info(core, ai);
  tovo_voip_auth_info_destroy(ai);
  tovo_voip_core_add_proxy_config(core, cfg);
  tovo_voip_core_set_default_proxy(core, cfg);
  const bool registered = callbench::waitUntil(
      [&] {
        tovo_voip_core_iterate(core);
        return g_regState == TOVO_REG_OK;
      },
      30s, 5ms);
  const std::string callee = "sip:**" + std::to_string(callbench::kCoreCallee.idx) + "@" + udp;
  int n = 0;
  double toRtp = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!registered) {
      state.SkipWithError("the core did not register at kamailio");
      break;
    }
    const auto log = servers.dir() / ("callee-" + std::to_string(n) + ".log");
    ::setenv("ZUNA_SIP_PASSWORD", callbench::kCoreCallee.password, 1);
    const pid_t answerer = bench_peers::Spawn(
        {ZUNA_CORE_BIN, "answer", "--proxy", "sip:" + udp, "--identity", callee, "--sip-port",
         std::to_string(bench_peers::FreePort()), "--play", tone.string(), "--record", "/dev/null", "--duration", "2",
         "--timeout", "60"},
        -1, log.string());
    const bool ready = callbench::waitUntil(
        [&] {
          return callbench::readText(log).find("registered\n") != std::string::npos;
        },
        30s, 5ms);
    ::unsetenv("ZUNA_SIP_PASSWORD");
    state.ResumeTiming();
    const auto t0 = Clock::now();
    tovoCall* call = ready ? tovo_voip_core_invite(core, callee.c_str()) : nullptr;
    if (call) tovo_voip_call_ref(call);
    Clock::time_point firstRtp{};
    const bool media = call && callbench::waitUntil(
                                   [&] {
                                     tovo_voip_core_iterate(core);
                                     if (call->state != TOVO_CALL_STREAMS_RUNNING || !call->audiostream) return false;
                                     rtp_stats st{};
                                     audio_stream_get_rtp_stats(call->audiostream, &st);
                                     if (st.packet_recv == 0) return false;
                                     firstRtp = Clock::now();
                                     return true;
                                   },
                                   30s, std::chrono::milliseconds(0));
    state.PauseTiming();
    if (call) {
      tovo_voip_core_terminate_call(core, call);
      tovo_voip_call_unref(call);
    }
    bench_peers::Stop(answerer);
    if (!media) {
      state.SkipWithError(!ready ? "zuna-core did not register" : "no RTP reached the core");
      break;
    }
    toRtp += ms(firstRtp - t0);
    ++n;
    // The dialog's end goes out before the next call.
    const auto pause = Clock::now() + 300ms;
    callbench::waitUntil(
        [&] {
          tovo_voip_core_iterate(core);
          return Clock::now() > pause;
        },
        1s, 10ms);
    state.ResumeTiming();
  }
  tovo_voip_core_destroy(core);
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  if (n > 0) state.counters["invite_to_first_rtp_ms"] = toRtp / n;
}
BENCHMARK(BM_CoreCallSetupInviteToFirstRtp)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv,
      {{"program call set-up, call typed to first RTP in, the callee's 0.5 s from Answer to accepting out / call core "
        "to zuna-core, INVITE to first RTP in",
        "BM_ProgramCallSetupTypedToFirstRtp", "BM_CoreCallSetupInviteToFirstRtp", 3,
        "typed_to_first_rtp_without_tap_ms", "invite_to_first_rtp_ms"}});
}
