// Calls of the call core against real peers on loopback:
// - set-up time (INVITE sent -> 200 in -> first RTP in) of zuna -> baresip beside baresip ->
//   baresip (dial command -> CALL_ESTABLISHED -> CALL_RTPESTAB on the caller's ctrl_tcp);
// - CPU per active opus call between two zuna-core processes beside libopus encoding and
//   decoding the same amount of audio at the same settings, back to back and paced one frame per
//   20 ms as a call runs it;
// - concurrent PCMU calls of zuna-core processes to sipp (echoing our RTP) and their loss, and
//   between zuna-core pairs beside baresip pairs; each step holds 60 s, a ramp stops at 1 % loss.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <opus/opus.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/baresip_peer.h"
#include "bench/sip_peers.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/call_video.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/media/audio_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

using bench_peers::Baresip;
using bench_peers::BaresipSetup;
using bench_peers::Ctrl;
using bench_peers::ReadFile;
using bench_peers::RemoveDir;
using bench_peers::TempDir;
using bench_peers::Tone;
using bench_peers::WaitFor;

// An even RTP port whose RTCP neighbour is free as well, from a block below the ephemeral range the
// other ports come from: with hundreds of processes, "a free port rounded down to even" would
// sometimes give a port (or an RTCP port) another process of the run already holds for SIP.
int FreeRtpPort() {
  static int next = 20000;
  for (;; next += 2) {
    if (next + 1 >= 32768) next = 20000;
    if (!bench_peers::PortTaken(next) && !bench_peers::PortTaken(next + 1)) {
      next += 2;
      return next - 2;
    }
  }
}

std::vector<int>* g_states = nullptr;

// Set-up of calls from the core to baresip: INVITE sent -> 200 in -> first RTP in.
void BM_CallSetupZunaToBaresip(benchmark::State& state) {
  Baresip callee(BaresipSetup().On("127.0.0.4"));
  if (!callee.ok()) {
    state.SkipWithError("baresip did not start");
    return;
  }
  std::string dir = TempDir("zuna");
  Tone(dir + "/tone.wav", 8000, 440, 30);
  tovo_voip_set_call_audio_files((dir + "/tone.wav").c_str(), "/dev/null");
  tovo_voip_set_log_handler([](int, const char*, va_list) {});
  std::vector<int> states;
  g_states = &states;
  KWVoipCallbacks cb{};
  cb.call_state_changed = [](KWVoip*, tovoCall*, int s, const char*) { g_states->push_back(s); };
  KWVoipInitParams params{};
  params.callbacks = &cb;
  KWVoip* core = tovo_voip_core_new(&params);
  core->video_conf.capture = core->video_conf.display = false;
  tovo_voip_core_set_audio_port(core, FreeRtpPort());
  double to_200 = 0, to_rtp = 0;
  int n = 0;
  for (auto _ : state) {
    states.clear();
    auto t0 = Clock::now();
    tovoCall* call = tovo_voip_core_invite(core, callee.uri().c_str());
    if (call == nullptr) {
      state.SkipWithError("invite failed");
      break;
    }
    tovo_voip_call_ref(call);
    Clock::time_point t200{}, trtp{};
    auto end = t0 + std::chrono::seconds(10);
    while (Clock::now() < end) {
      tovo_voip_core_iterate(core);
      if (t200 == Clock::time_point{} && call->state == TOVO_CALL_STREAMS_RUNNING) t200 = Clock::now();
      if (t200 != Clock::time_point{} && call->audiostream != nullptr) {
        rtp_stats st{};
        audio_stream_get_rtp_stats(call->audiostream, &st);
        if (st.packet_recv > 0) {
          trtp = Clock::now();
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.PauseTiming();
    tovo_voip_core_terminate_call(core, call);
    tovo_voip_call_unref(call);
    if (trtp == Clock::time_point{}) {
      state.SkipWithError("no call");
      break;
    }
    to_200 += Ms(t0, t200);
    to_rtp += Ms(t0, trtp);
    ++n;
    // baresip forgets the call before the next one.
    auto pause = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < pause) {
      tovo_voip_core_iterate(core);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state.ResumeTiming();
  }
  tovo_voip_core_destroy(core);
  g_states = nullptr;
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  RemoveDir(dir);
  if (n > 0) {
    state.counters["invite_to_200_ms"] = to_200 / n;
    state.counters["invite_to_first_rtp_ms"] = to_rtp / n;
  }
}
BENCHMARK(BM_CallSetupZunaToBaresip)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same between two baresips: dial command -> CALL_ESTABLISHED -> CALL_RTPESTAB.
void BM_CallSetupBaresipToBaresip(benchmark::State& state) {
  Baresip callee(BaresipSetup().On("127.0.0.4"));
  int ctrl_port = bench_peers::FreePort();
  Baresip caller(BaresipSetup().On("127.0.0.5").Ctrl(ctrl_port));
  if (!callee.ok() || !caller.ok()) {
    state.SkipWithError("baresip did not start");
    return;
  }
  Ctrl ctrl(ctrl_port);
  if (!ctrl.ok()) {
    state.SkipWithError("ctrl_tcp did not answer");
    return;
  }
  double to_200 = 0, to_rtp = 0;
  int n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    ctrl.Command("dial", callee.uri());
    bool est = ctrl.WaitEvent("CALL_ESTABLISHED", 10000);
    auto t200 = Clock::now();
    bool rtp = est && ctrl.WaitEvent("CALL_RTPESTAB", 10000);
    auto trtp = Clock::now();
    state.PauseTiming();
    ctrl.Command("hangup", "");
    ctrl.WaitEvent("CALL_CLOSED", 10000);
    if (!rtp) {
      state.SkipWithError("no call");
      break;
    }
    to_200 += Ms(t0, t200);
    to_rtp += Ms(t0, trtp);
    ++n;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.ResumeTiming();
  }
  if (n > 0) {
    state.counters["invite_to_200_ms"] = to_200 / n;
    state.counters["invite_to_first_rtp_ms"] = to_rtp / n;
  }
}
BENCHMARK(BM_CallSetupBaresipToBaresip)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- zuna-core processes ----
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return NAN;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += atof(f.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

constexpr int kCpuWindowSeconds = 10;

// Two zuna-core processes in one opus call (48 kHz): the CPU each uses per second of call.
void BM_OpusCallCpuPerSide(benchmark::State& state) {
  std::string dir = TempDir("opus");
  Tone(dir + "/a.wav", 48000, 440, 40);
  Tone(dir + "/b.wav", 48000, 1000, 40);
  int callee_sip = bench_peers::FreePort(), caller_sip = bench_peers::FreePort();
  int callee_rtp = FreeRtpPort(), caller_rtp = FreeRtpPort();
  std::string bin = ZUNA_CORE_BIN;
  double per_side = 0;
  for (auto _ : state) {
    pid_t callee = bench_peers::Spawn({bin, "answer", "--sip-port", std::to_string(callee_sip), "--audio-port",
                                       std::to_string(callee_rtp), "--play", dir + "/b.wav", "--record", "/dev/null",
                                       "--duration", "30", "--timeout", "60"},
                                      0, dir + "/callee.log");
    bench_peers::WaitPortTaken(callee_sip);
    pid_t caller = bench_peers::Spawn({bin, "call", "sip:bob@127.0.0.1:" + std::to_string(callee_sip), "--sip-port",
                                       std::to_string(caller_sip), "--audio-port", std::to_string(caller_rtp), "--play",
                                       dir + "/a.wav", "--record", "/dev/null", "--duration", "30", "--timeout", "60"},
                                      1, dir + "/caller.log");
    bool running = WaitFor([&] { return ReadFile(dir + "/caller.log").find("slot2 7 ") != std::string::npos; }, 20000);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double a0 = CpuSeconds(caller), b0 = CpuSeconds(callee);
    std::this_thread::sleep_for(std::chrono::seconds(kCpuWindowSeconds));
    double a1 = CpuSeconds(caller), b1 = CpuSeconds(callee);
    bool opus = ReadFile(dir + "/caller.log").find("media opus/48000") != std::string::npos;
    bench_peers::Stop(caller);
    bench_peers::Stop(callee);
    if (!running) {
      state.SkipWithError("the call did not start");
      break;
    }
    per_side = ((a1 - a0) + (b1 - b0)) / 2 / kCpuWindowSeconds;
    state.counters["opus_48000"] = opus ? 1 : 0;
  }
  state.counters["cpu_s_per_call_s_per_side"] = per_side;
  RemoveDir(dir);
}
BENCHMARK(BM_OpusCallCpuPerSide)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// libopus alone: one side's work for the same audio (48 kHz mono, 20 ms frames, 20 kbit/s, VoIP):
// encoding what it sends and decoding what it receives. |paced|: one frame every 20 ms, as a call
// runs it (the codec then starts each frame with cold caches), instead of back to back.
double LibopusSecondsPerSecond(bool paced) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(20000));
  std::vector<int16_t> pcm(960), out(960 * 6);
  rusage r0{}, r1{};
  getrusage(RUSAGE_THREAD, &r0);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int frame = 0; frame < kCpuWindowSeconds * 50; ++frame) {
    if (paced) {
      next.tv_nsec += 20000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    for (int i = 0; i < 960; ++i)
      pcm[static_cast<size_t>(i)] = static_cast<int16_t>(16000 * sin(2 * M_PI * 440 * (frame * 960 + i) / 48000.0));
    unsigned char packet[1500];
    int n = opus_encode(enc, pcm.data(), 960, packet, sizeof packet);
    benchmark::DoNotOptimize(opus_decode(dec, packet, n, out.data(), 960 * 6, 0));
  }
  getrusage(RUSAGE_THREAD, &r1);
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  double cpu = static_cast<double>(r1.ru_utime.tv_sec - r0.ru_utime.tv_sec) +
               static_cast<double>(r1.ru_utime.tv_usec - r0.ru_utime.tv_usec) / 1e6 +
               static_cast<double>(r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) +
               static_cast<double>(r1.ru_stime.tv_usec - r0.ru_stime.tv_usec) / 1e6;
  return cpu / kCpuWindowSeconds;
}

void BM_LibopusEncodeDecodePerSide(benchmark::State& state) {
  double per_side = 0;
  for (auto _ : state) per_side = LibopusSecondsPerSecond(false);
  state.counters["cpu_s_per_call_s_per_side"] = per_side;
}
BENCHMARK(BM_LibopusEncodeDecodePerSide)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibopusEncodeDecodePerSidePaced(benchmark::State& state) {
  double per_side = 0;
  for (auto _ : state) per_side = LibopusSecondsPerSecond(true);
  state.counters["cpu_s_per_call_s_per_side"] = per_side;
}
BENCHMARK(BM_LibopusEncodeDecodePerSidePaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- concurrent PCMU calls ----
// Each step holds its calls 60 s; a step that loses 1 % or more (or has a call without media)
// ends the ramp, so the later ones are skipped and the last step under 1 % is the figure.
constexpr int kHoldSeconds = 60;
constexpr double kLossLimitPct = 1.0;

struct Ramp {
  bool over = false;
  int most_under_limit = 0;
  // True (after skipping the step) when an earlier step already reached the limit.
  bool Skip(benchmark::State& state) {
    if (over) state.SkipWithError("an earlier step lost 1 % or more or had a call without media");
    return over;
  }
  void Report(benchmark::State& state, int calls, int with_media, long packets, double loss_pct) {
    if (with_media == calls && loss_pct < kLossLimitPct) most_under_limit = calls;
    else over = true;
    state.counters["calls"] = calls;
    state.counters["calls_with_media"] = with_media;
    state.counters["packets"] = static_cast<double>(packets);
    state.counters["loss_pct"] = loss_pct;
    state.counters["most_calls_under_1pct"] = most_under_limit;
  }
};

int CoreOf(int call) { return call % static_cast<int>(std::thread::hardware_concurrency()); }

// N zuna-core processes, each in one PCMU call with sipp (which echoes the RTP back), process i on
// core i: the share of our packets that did not come back.
void BM_ConcurrentPcmuCalls(benchmark::State& state) {
  static Ramp ramp;
  if (ramp.Skip(state)) return;
  const int calls = static_cast<int>(state.range(0));
  std::string dir = TempDir("pcmu");
  Tone(dir + "/a.wav", 8000, 440, kHoldSeconds + 30);
  double loss_pct = 0;
  int established = 0;
  long packets = 0;
  for (auto _ : state) {
    int sipp_port = bench_peers::FreePort();
    int media = FreeRtpPort();
    pid_t sipp = bench_peers::Spawn({"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(sipp_port), "-mi",
                                     "127.0.0.1", "-mp", std::to_string(media), "-rtp_echo", "-nostdin"},
                                    -1, dir + "/sipp.log");
    bench_peers::WaitPortTaken(sipp_port);
    std::vector<pid_t> pids;
    for (int i = 0; i < calls; ++i) {
      int sip = bench_peers::FreePort(), rtp = FreeRtpPort();
      pids.push_back(bench_peers::Spawn({ZUNA_CORE_BIN, "call", "sip:service@127.0.0.1:" + std::to_string(sipp_port),
                                         "--sip-port", std::to_string(sip), "--audio-port", std::to_string(rtp),
                                         "--play", dir + "/a.wav", "--record", "/dev/null", "--duration",
                                         std::to_string(kHoldSeconds), "--timeout", std::to_string(kHoldSeconds + 30)},
                                        CoreOf(i), dir + "/call" + std::to_string(i) + ".log"));
    }
    long sent = 0, received = 0;
    for (size_t i = 0; i < pids.size(); ++i) {
      int status = 0;
      waitpid(pids[i], &status, 0);
      std::string log = ReadFile(dir + "/call" + std::to_string(i) + ".log");
      size_t at = log.find("rtp sent ");
      if (at == std::string::npos) continue;
      long s = 0, r = 0;
      if (sscanf(log.c_str() + at, "rtp sent %ld received %ld", &s, &r) == 2 && s > 0) {
        sent += s;
        received += r;
        ++established;
      }
    }
    bench_peers::Stop(sipp);
    loss_pct = sent > 0 ? 100.0 * static_cast<double>(sent - received) / static_cast<double>(sent) : 100;
    packets = sent;
  }
  ramp.Report(state, calls, established, packets, loss_pct);
  RemoveDir(dir);
}
BENCHMARK(BM_ConcurrentPcmuCalls)
    ->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(96)->Arg(128)->Arg(192)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The counts zuna-core prints when its call ends ("rtp sent S received R"); false without them.
bool RtpCounts(const std::string& log, long* sent, long* received) {
  size_t at = log.find("rtp sent ");
  return at != std::string::npos && sscanf(log.c_str() + at, "rtp sent %ld received %ld", sent, received) == 2 &&
         *sent > 0;
}

// One codec as each program names it, with the rate of the sound played.
struct Codec {
  const char* zuna;
  const char* baresip;
  int rate;
  const char* baresip_opus_application = "";  // empty: baresip's own
};
constexpr Codec kPcmu{"PCMU", "PCMU", 8000};
// baresip names its mono opus (20 kbit/s, as ours) opus/48000/1. With its own application it
// codes this tone in CELT; ours is the voice-over-IP application at 16000 Hz, which codes it in
// SILK at about four times the cost.
constexpr Codec kOpus{"opus/48000", "opus/48000/1", 48000};
// The same with baresip's encoder set to the voice-over-IP application too: both sides code alike,
// so the ratio is that of what surrounds the codec.
constexpr Codec kOpusVoip{"opus/48000", "opus/48000/1", 48000, "voip"};

// What a set of calls held together came to.
struct Held {
  int calls = 0;
  int with_media = 0;
  long packets = 0;
  double loss_pct = 100;
  double cpu_s_per_call_s = 0;  // both sides of a call, per second of call, over the CPU window
};

double LossPct(long expected, long lost) {
  return expected > 0 ? 100.0 * static_cast<double>(lost) / static_cast<double>(expected) : 100;
}

// The CPU the processes used over kCpuWindowSeconds, per call and second.
double CpuPerCall(const std::vector<pid_t>& pids, int calls) {
  double before = 0, after = 0;
  for (pid_t p : pids) before += CpuSeconds(p);
  std::this_thread::sleep_for(std::chrono::seconds(kCpuWindowSeconds));
  for (pid_t p : pids) after += CpuSeconds(p);
  return (after - before) / calls / kCpuWindowSeconds;
}

// |calls| calls held |hold| seconds between zuna-core pairs: caller i and its answering callee both
// on core i, the codec alone offered. The loss is what each side sent and the other did not receive.
Held ZunaPairs(int calls, const Codec& codec, int hold) {
  std::string dir = TempDir("zpairs");
  Tone(dir + "/a.wav", codec.rate, 440, hold + 30);
  Held h;
  h.calls = calls;
  std::vector<pid_t> callees, callers, all;
  std::vector<int> sip_ports;
  auto start = [&](const std::string& mode, const std::string& target, int i, int duration, const std::string& log) {
    int sip = bench_peers::FreePort(), rtp = FreeRtpPort();
    std::vector<std::string> argv = {ZUNA_CORE_BIN, mode};
    if (!target.empty()) argv.push_back(target);
    std::vector<std::string> options = {"--sip-port", std::to_string(sip),  "--audio-port", std::to_string(rtp),
                                        "--codec",    codec.zuna,           "--play",       dir + "/a.wav",
                                        "--record",   "/dev/null",          "--duration",   std::to_string(duration),
                                        "--timeout",  std::to_string(duration + 60)};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_t pid = bench_peers::Spawn(argv, CoreOf(i), dir + "/" + log + std::to_string(i) + ".log");
    all.push_back(pid);
    return std::make_pair(pid, sip);
  };
  for (int i = 0; i < calls; ++i) {
    auto [pid, sip] = start("answer", "", i, hold + 30, "callee");
    callees.push_back(pid);
    sip_ports.push_back(sip);
  }
  for (int port : sip_ports) bench_peers::WaitPortTaken(port);
  for (int i = 0; i < calls; ++i)
    callers.push_back(
        start("call", "sip:bob@127.0.0.1:" + std::to_string(sip_ports[static_cast<size_t>(i)]), i, hold, "caller").first);
  bool running = WaitFor(
      [&] {
        for (int i = 0; i < calls; ++i)
          if (ReadFile(dir + "/caller" + std::to_string(i) + ".log").find("slot2 7 ") == std::string::npos) return false;
        return true;
      },
      30000);
  if (running) h.cpu_s_per_call_s = CpuPerCall(all, calls);
  long sent = 0, received = 0;
  for (int i = 0; i < calls; ++i) {
    waitpid(callers[static_cast<size_t>(i)], nullptr, 0);
    waitpid(callees[static_cast<size_t>(i)], nullptr, 0);
    long s1 = 0, r1 = 0, s2 = 0, r2 = 0;
    if (RtpCounts(ReadFile(dir + "/caller" + std::to_string(i) + ".log"), &s1, &r1) &&
        RtpCounts(ReadFile(dir + "/callee" + std::to_string(i) + ".log"), &s2, &r2)) {
      sent += s1 + s2;
      received += r1 + r2;
      ++h.with_media;
    }
  }
  h.loss_pct = LossPct(sent, sent - received);
  h.packets = sent;
  RemoveDir(dir);
  return h;
}

// What baresip's RTCP summary ("EX=BareSip;...;PR=<received>;PS=<sent>;PL=<lost here>,<lost there>;")
// says of its side of a call, summed.
struct RtpSummary {
  long received = 0;
  long lost = 0;
  bool Add(const std::string& log) {
    size_t at = log.find("EX=BareSip;");
    if (at == std::string::npos) return false;
    size_t pr = log.find(";PR=", at), pl = log.find(";PL=", at);
    if (pr == std::string::npos || pl == std::string::npos) return false;
    long r = atol(log.c_str() + pr + 4), l = atol(log.c_str() + pl + 4);
    if (r <= 0) return false;
    received += r;
    lost += l;
    return true;
  }
};

// The same between baresip pairs: caller i (dialling and hanging up through ctrl_tcp) and its
// auto-answering callee both on core i. Neither side echoes, so the loss is what the two receivers
// of each call count as lost from the sequence numbers (their RTCP summaries at hang-up).
// nullopt when a pair did not start.
std::optional<Held> BaresipPairs(int calls, const Codec& codec, int hold) {
  std::string dir = TempDir("bspairs");
  Tone(dir + "/tone.wav", codec.rate, 1000, hold + 30);
  Held h;
  h.calls = calls;
  std::vector<std::unique_ptr<Baresip>> callees, callers;
  std::vector<std::unique_ptr<Ctrl>> ctrls;
  std::vector<pid_t> all;
  for (int i = 0; i < calls; ++i) {
    callees.push_back(std::make_unique<Baresip>(
        BaresipSetup()
            .On("127.0.0.4")
            .Cpu(CoreOf(i))
            .Play(dir + "/tone.wav")
            .Codecs(codec.baresip, codec.rate)
            .OpusApplication(codec.baresip_opus_application)));
    int ctrl_port = bench_peers::FreePort();
    callers.push_back(std::make_unique<Baresip>(BaresipSetup()
                                                    .On("127.0.0.5")
                                                    .Ctrl(ctrl_port)
                                                    .Cpu(CoreOf(i))
                                                    .Play(dir + "/tone.wav")
                                                    .Codecs(codec.baresip, codec.rate)
                                                    .OpusApplication(codec.baresip_opus_application)));
    ctrls.push_back(std::make_unique<Ctrl>(ctrl_port));
    if (!callees.back()->ok() || !callers.back()->ok() || !ctrls.back()->ok()) {
      fprintf(stderr, "pair %d did not start; its log ends:\n%s\n", i,
              (callees.back()->ok() ? callers.back() : callees.back())->LogTail().c_str());
      RemoveDir(dir);
      return std::nullopt;
    }
    all.push_back(callees.back()->pid());
    all.push_back(callers.back()->pid());
  }
  for (size_t i = 0; i < ctrls.size(); ++i) ctrls[i]->Command("dial", callees[i]->uri());
  std::vector<bool> up(static_cast<size_t>(calls));
  for (size_t i = 0; i < up.size(); ++i) up[i] = ctrls[i]->WaitEvent("CALL_ESTABLISHED", 20000);
  auto end = Clock::now() + std::chrono::seconds(hold);
  h.cpu_s_per_call_s = CpuPerCall(all, calls);
  std::this_thread::sleep_until(end);
  for (auto& c : ctrls) c->Command("hangup", "");
  for (auto& c : ctrls) c->WaitEvent("CALL_CLOSED", 10000);
  RtpSummary sum;
  for (size_t i = 0; i < up.size(); ++i) {
    if (!up[i]) continue;
    // Both ends print their summary when the call closes.
    std::string a, b;
    WaitFor(
        [&] {
          a = callers[i]->Log();
          b = callees[i]->Log();
          return a.find("EX=BareSip;") != std::string::npos && b.find("EX=BareSip;") != std::string::npos;
        },
        10000);
    RtpSummary pair;
    if (pair.Add(a) && pair.Add(b)) {
      sum.received += pair.received;
      sum.lost += pair.lost;
      ++h.with_media;
    }
  }
  h.packets = sum.received + sum.lost;
  h.loss_pct = LossPct(h.packets, sum.lost);
  callees.clear();
  callers.clear();
  RemoveDir(dir);
  return h;
}

void BM_ConcurrentPcmuCallsZunaPairs(benchmark::State& state) {
  static Ramp ramp;
  if (ramp.Skip(state)) return;
  Held h;
  for (auto _ : state) h = ZunaPairs(static_cast<int>(state.range(0)), kPcmu, kHoldSeconds);
  ramp.Report(state, h.calls, h.with_media, h.packets, h.loss_pct);
}
BENCHMARK(BM_ConcurrentPcmuCallsZunaPairs)
    ->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(96)->Arg(128)->Arg(192)->Arg(256)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConcurrentPcmuCallsBaresipPairs(benchmark::State& state) {
  static Ramp ramp;
  if (ramp.Skip(state)) return;
  Held h;
  for (auto _ : state) {
    auto held = BaresipPairs(static_cast<int>(state.range(0)), kPcmu, kHoldSeconds);
    if (!held) {
      state.SkipWithError("baresip did not start");
      return;
    }
    h = *held;
  }
  ramp.Report(state, h.calls, h.with_media, h.packets, h.loss_pct);
}
BENCHMARK(BM_ConcurrentPcmuCallsBaresipPairs)
    ->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(96)->Arg(128)->Arg(192)->Arg(256)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- beside baresip, ratios from the same run ----
// The seconds each step holds its calls: 60, or ZUNA_BENCH_HOLD_SECONDS for a quicker look.
int HoldSeconds() {
  const char* env = getenv("ZUNA_BENCH_HOLD_SECONDS");
  int s = env != nullptr ? atoi(env) : 0;
  return s > kCpuWindowSeconds + 5 ? s : kHoldSeconds;
}

// The argument "opus": 0 PCMU, 1 opus, 2 opus with baresip's encoder in the voice-over-IP
// application as ours.
const Codec& CodecOf(const benchmark::State& state) {
  return state.range(0) == 0 ? kPcmu : (state.range(0) == 1 ? kOpus : kOpusVoip);
}

// CPU per active call: four calls between zuna-core pairs, then four between baresip pairs, with
// the same codec, packet time (20 ms) and sound files; both sides of each call counted.
void BM_CpuPerCallBesideBaresip(benchmark::State& state) {
  const Codec& codec = CodecOf(state);
  constexpr int kCalls = 4;
  for (auto _ : state) {
    Held zuna = ZunaPairs(kCalls, codec, HoldSeconds());
    auto baresip = BaresipPairs(kCalls, codec, HoldSeconds());
    if (!baresip) {
      state.SkipWithError("baresip did not start");
      return;
    }
    if (zuna.with_media < kCalls || baresip->with_media < kCalls) {
      fprintf(stderr, "calls with media: zuna-core %d of %d, baresip %d of %d\n", zuna.with_media, kCalls,
              baresip->with_media, kCalls);
      state.SkipWithError("a call got no media");
      return;
    }
    state.counters["zuna_cpu_s_per_call_s"] = zuna.cpu_s_per_call_s;
    state.counters["baresip_cpu_s_per_call_s"] = baresip->cpu_s_per_call_s;
    state.counters["zuna_to_baresip"] =
        baresip->cpu_s_per_call_s > 0 ? zuna.cpu_s_per_call_s / baresip->cpu_s_per_call_s : 0;
  }
}
BENCHMARK(BM_CpuPerCallBesideBaresip)->ArgName("opus")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The most concurrent calls held with under 1 % loss and media on every call, stepping up until a
// step fails: zuna-core pairs, then baresip pairs, with the same codec; zuna_to_baresip is the
// ratio of the two.
void BM_ConcurrentCallsBesideBaresip(benchmark::State& state) {
  const Codec& codec = CodecOf(state);
  const int steps[] = {8, 16, 32, 64, 96, 128, 160, 192, 256};
  for (auto _ : state) {
    int most[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      for (int calls : steps) {
        std::optional<Held> h = side == 0 ? std::optional<Held>(ZunaPairs(calls, codec, HoldSeconds()))
                                          : BaresipPairs(calls, codec, HoldSeconds());
        if (!h && calls == steps[0]) {
          state.SkipWithError("baresip did not start");
          return;
        }
        if (!h) {
          // Past the first step, a machine that cannot start more baresip pairs ends its ramp.
          state.counters["baresip_start_failed_at"] = calls;
          break;
        }
        fprintf(stderr, "%s %d calls: %d with media, %.3f %% lost\n", side == 0 ? "zuna-core" : "baresip", calls,
                h->with_media, h->loss_pct);
        if (h->with_media < calls || h->loss_pct >= kLossLimitPct) break;
        most[side] = calls;
      }
    }
    state.counters["zuna_most_calls"] = most[0];
    state.counters["baresip_most_calls"] = most[1];
    state.counters["zuna_to_baresip"] = most[1] > 0 ? static_cast<double>(most[0]) / most[1] : 0;
  }
}
BENCHMARK(BM_ConcurrentCallsBesideBaresip)->ArgName("opus")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
