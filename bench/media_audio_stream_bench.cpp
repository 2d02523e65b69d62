// Audio calls between two zuna-audio-call processes on 127.0.0.1.
//   BM_MouthToEar: clicks played by A, stamped (monotonic clock) when A's player reads them and
//     when B's recorder writes them, against B's playout target (session depth threshold x
//     packet time + playout filter low target x 20 ms). Counters in ms; ratio = delay / target.
//   BM_CallCpu: CPU time of both processes from their stream's start to its stop (call_cpu_s;
//     process_cpu_s adds their start-up) for a call where both sides play 5 s of audio, against
//     bare encoding and decoding in this process (both directions): bare_codec_cpu_s of a
//     synthetic sweep at the library's default settings (ratio); bare_same_cpu_s of the very
//     samples of the two WAV files at the call's encoder settings (opus: 36 kbit/s, VBR, DTX;
//     ratio_same); bare_paced_cpu_s of the same paced one frame per 20 ms in two threads at once
//     (ratio_paced: a thread that wakes every 20 ms finds its caches cold on some machines,
//     which no graph can avoid). wake_us is the CPU one 10 ms timer wake-up costs on this
//     machine (a bare absolute-deadline sleep loop), and wake_floor_cpu_s what the two media
//     tickers' 100 wake-ups a second cost for the call's length: the part of call_cpu_s that no
//     graph work can remove.
// GCC 12 at -O3 reports a false -Wrestrict inside std::string concatenation.
#pragma GCC diagnostic ignored "-Wrestrict"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <opus/opus.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/media/g711.h"

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  std::string out_path;
};

Child spawn(const std::vector<std::string>& argv, const std::string& out_path) {
  Child c;
  c.out_path = out_path;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawn(&c.pid, args[0], &fa, nullptr, args.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// Waits for the child; its CPU seconds (user + system), or -1.
double reap(Child& c) {
  int status = 0;
  rusage ru{};
  if (c.pid <= 0 || wait4(c.pid, &status, 0, &ru) != c.pid) return -1;
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string slurp(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

std::vector<long long> numbers_after(const std::string& text, const std::string& marker, const std::string& key) {
  std::vector<long long> v;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    size_t k = text.find(key, at);
    if (k != std::string::npos) v.push_back(atoll(text.c_str() + k + key.size()));
  }
  return v;
}

int free_port_pair() {
  for (int i = 0; i < 200; ++i) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    close(fd);
    int p = ntohs(a.sin_port);
    if (p % 2 == 0 && p < 65000) return p;
  }
  return 0;
}

struct Dir {
  std::string path;
  Dir() {
    char t[] = "/tmp/zuna_call_bench_XXXXXX";
    path = mkdtemp(t);
  }
  ~Dir() { std::system(("rm -rf " + path).c_str()); }
  std::string file(const std::string& n) const { return path + "/" + n; }
};

const char* codec_name(int i) { return i == 0 ? "pcmu" : "opus"; }

void BM_MouthToEar(benchmark::State& state) {
  const std::string codec = codec_name(static_cast<int>(state.range(0)));
  Dir d;
  // Ten clicks of 20 ms, one per second, in silence.
  if (std::system(("sox -n -r 16000 -b 16 -c 1 " + d.file("sil.wav") + " trim 0 0.98 && sox -n -r 16000 -b 16 -c 1 " +
                   d.file("clk.wav") + " synth 0.02 sine 1000 gain -1").c_str()) != 0) {
    state.SkipWithError("sox failed");
    return;
  }
  std::string cat = "sox";
  for (int i = 0; i < 10; ++i) cat += " " + d.file("sil.wav") + " " + d.file("clk.wav");
  if (std::system((cat + " " + d.file("clicks.wav")).c_str()) != 0) {
    state.SkipWithError("sox failed");
    return;
  }
  double delay_ms = 0, target_ms = 0, worst_ms = 0;
  for (auto _ : state) {
    int pa = free_port_pair(), pb = free_port_pair();
    Child b = spawn({AUDIO_CALL_BIN, "--local-port", std::to_string(pb), "--remote", "127.0.0.1:" + std::to_string(pa),
                     "--codec", codec, "--latency-probes", "--duration", "13", "--record", d.file("rec.wav")},
                    d.file("b.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // B listens before A talks
    Child a = spawn({AUDIO_CALL_BIN, "--local-port", std::to_string(pa), "--remote", "127.0.0.1:" + std::to_string(pb),
                     "--codec", codec, "--latency-probes", "--play", d.file("clicks.wav"), "--stop-at-eof", "--tail",
                     "1"},
                    d.file("a.log"));
    reap(a);
    reap(b);
    const std::string la = slurp(d.file("a.log")), lb = slurp(d.file("b.log"));
    auto sent = numbers_after(la, "\"at\":\"capture\"", "\"t_ns\":");
    auto heard = numbers_after(lb, "\"at\":\"playback\"", "\"t_ns\":");
    if (sent.empty() || sent.size() != heard.size()) {
      state.SkipWithError(("clicks sent " + std::to_string(sent.size()) + ", heard " + std::to_string(heard.size())).c_str());
      return;
    }
    double sum = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      const double ms = static_cast<double>(heard[i] - sent[i]) / 1e6;
      sum += ms;
      worst_ms = std::max(worst_ms, ms);
    }
    delay_ms = sum / static_cast<double>(sent.size());
    auto th = numbers_after(lb, "\"playout\"", "\"threshold\":");
    auto pt = numbers_after(lb, "\"playout\"", "\"ptime\":");
    auto low = numbers_after(lb, "\"playout\"", "\"low\":");
    if (th.empty() || pt.empty() || low.empty()) {
      state.SkipWithError("no playout target");
      return;
    }
    target_ms = static_cast<double>(th[0] * pt[0] + low[0] * 20);
  }
  state.counters["delay_ms"] = delay_ms;
  state.counters["worst_ms"] = worst_ms;
  state.counters["target_ms"] = target_ms;
  state.counters["ratio"] = target_ms > 0 ? delay_ms / target_ms : 0;
}
BENCHMARK(BM_MouthToEar)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Bare codec work for |seconds| of a 16 kHz tone sweep in both directions.
double bare_cpu(const std::string& codec, double seconds) {
  const int frames = static_cast<int>(seconds * 50);
  std::vector<int16_t> pcm(320);
  const double start = cpu_now();
  for (int dir = 0; dir < 2; ++dir) {
    if (codec == "opus") {
      int err = 0;
      OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
      OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
      unsigned char pkt[1500];
      for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < 320; ++i)
          pcm[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin((f * 320 + i) * (0.05 + 0.0001 * f)));
        int n = opus_encode(enc, pcm.data(), 320, pkt, sizeof(pkt));
        if (opus_decode(dec, pkt, n, pcm.data(), 320, 0) < 0) break;
      }
      opus_encoder_destroy(enc);
      opus_decoder_destroy(dec);
    } else {
      std::vector<uint8_t> codes(160);
      volatile int sink = 0;
      for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < 160; ++i) codes[static_cast<size_t>(i)] = s16_to_ulaw(static_cast<int>(8000 * std::sin((f * 160 + i) * 0.1)));
        for (int i = 0; i < 160; ++i) sink = sink + ulaw_to_s16(codes[static_cast<size_t>(i)]);
      }
    }
  }
  return cpu_now() - start;
}

// The samples of a 16-bit mono WAV file (the data chunk), or none.
std::vector<int16_t> wav_samples(const std::string& path) {
  const std::string bytes = slurp(path);
  std::vector<int16_t> out;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t len = 0;
    memcpy(&len, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      const size_t n = std::min<size_t>(len, bytes.size() - at - 8) / 2;
      out.resize(n);
      memcpy(out.data(), bytes.data() + at + 8, n * 2);
      break;
    }
    at += 8 + len + (len & 1);
  }
  return out;
}

double thread_cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sleeps until |due| plus |ns| and moves |due| there.
void sleep_until_next(timespec* due, long ns) {
  due->tv_nsec += ns;
  while (due->tv_nsec >= 1000000000L) {
    due->tv_nsec -= 1000000000L;
    ++due->tv_sec;
  }
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, due, nullptr);
}

// Bare encoding and decoding of |pcm| (16 kHz, 20 ms frames) at the settings the call's
// encoder uses, on this thread's CPU clock. With |paced| each frame starts 20 ms after the one
// before, as in a call, and the figure includes the wake-ups.
double bare_same_cpu(const std::string& codec, const std::vector<int16_t>& pcm, bool paced = false) {
  const size_t frames = pcm.size() / 320;
  std::vector<int16_t> out(320);
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  const double start = thread_cpu_now();
  if (codec == "opus") {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(0));
    opus_encoder_ctl(enc, OPUS_SET_VBR(1));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(0));
    opus_encoder_ctl(enc, OPUS_SET_DTX(1));
    opus_encoder_ctl(enc, OPUS_SET_FORCE_CHANNELS(1));
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(36000));
    opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
    unsigned char pkt[1500];
    for (size_t f = 0; f < frames; ++f) {
      if (paced) sleep_until_next(&due, 20000000L);
      int n = opus_encode(enc, pcm.data() + f * 320, 320, pkt, sizeof(pkt));
      if (n < 0 || opus_decode(dec, pkt, n, out.data(), 320, 0) < 0) break;
    }
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
  } else {
    // The call's G.711 runs at 8 kHz: every second sample, as the codec sees it.
    volatile int sink = 0;
    for (size_t f = 0; f < frames; ++f) {
      if (paced) sleep_until_next(&due, 20000000L);
      for (size_t i = f * 320; i < f * 320 + 320; i += 2) sink = sink + ulaw_to_s16(s16_to_ulaw(pcm[i]));
    }
  }
  return thread_cpu_now() - start;
}

// The two sides' bare work paced as in a call, in two threads at once (as the call's two
// processes run): on a machine where a thread wakes to cold caches, the floor of any real-time
// call before graph work.
double bare_same_paced_cpu(const std::string& codec, const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double cpu_b = 0;
  std::thread other([&] { cpu_b = bare_same_cpu(codec, b, true); });
  const double cpu_a = bare_same_cpu(codec, a, true);
  other.join();
  return cpu_a + cpu_b;
}

// CPU of one wake-up from an absolute-deadline sleep of 10 ms, over |n| of them.
double wake_cpu_us(int n) {
  timespec due;
  clock_gettime(CLOCK_MONOTONIC, &due);
  const double start = cpu_now();
  for (int i = 0; i < n; ++i) {
    due.tv_nsec += 10000000;
    if (due.tv_nsec >= 1000000000) {
      due.tv_nsec -= 1000000000;
      due.tv_sec += 1;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
  }
  return (cpu_now() - start) / n * 1e6;
}

void BM_CallCpu(benchmark::State& state) {
  const std::string codec = codec_name(static_cast<int>(state.range(0)));
  Dir d;
  if (std::system(("sox -n -r 16000 -b 16 -c 1 " + d.file("a.wav") + " synth 5 sine 300-3000 gain -6 && sox -n -r 16000 -b 16 -c 1 " +
                   d.file("b.wav") + " synth 5 sine 3000-300 gain -6").c_str()) != 0) {
    state.SkipWithError("sox failed");
    return;
  }
  double call_cpu = 0, bare = 0, process_cpu = 0, bare_same = 0, bare_paced = 0, wake_us = 0;
  for (auto _ : state) {
    int pa = free_port_pair(), pb = free_port_pair();
    Child b = spawn({AUDIO_CALL_BIN, "--local-port", std::to_string(pb), "--remote", "127.0.0.1:" + std::to_string(pa),
                     "--codec", codec, "--play", d.file("b.wav"), "--record", d.file("rb.wav"), "--stop-at-eof", "--tail",
                     "0.5"},
                    d.file("b.log"));
    Child a = spawn({AUDIO_CALL_BIN, "--local-port", std::to_string(pa), "--remote", "127.0.0.1:" + std::to_string(pb),
                     "--codec", codec, "--play", d.file("a.wav"), "--record", d.file("ra.wav"), "--stop-at-eof", "--tail",
                     "0.5"},
                    d.file("a.log"));
    process_cpu = reap(a) + reap(b);
    call_cpu = 0;
    for (const char* log : {"a.log", "b.log"}) {
      const std::string text = slurp(d.file(log));
      size_t at = text.rfind("\"call_cpu_s\":");
      if (at != std::string::npos) call_cpu += atof(text.c_str() + at + 13);
    }
    bare = bare_cpu(codec, 5.5);
    const std::vector<int16_t> sa = wav_samples(d.file("a.wav")), sb = wav_samples(d.file("b.wav"));
    bare_same = bare_same_cpu(codec, sa) + bare_same_cpu(codec, sb);
    bare_paced = bare_same_paced_cpu(codec, sa, sb);
    wake_us = wake_cpu_us(200);
  }
  state.counters["process_cpu_s"] = process_cpu;
  state.counters["call_cpu_s"] = call_cpu;
  state.counters["bare_codec_cpu_s"] = bare;
  state.counters["ratio"] = bare > 0 ? call_cpu / bare : 0;
  state.counters["bare_same_cpu_s"] = bare_same;
  state.counters["ratio_same"] = bare_same > 0 ? call_cpu / bare_same : 0;
  state.counters["bare_paced_cpu_s"] = bare_paced;
  state.counters["ratio_paced"] = bare_paced > 0 ? call_cpu / bare_paced : 0;
  state.counters["wake_us"] = wake_us;
  // Two processes, 100 ticks a second, for the 5 s of audio and the 0.5 s tail.
  state.counters["wake_floor_cpu_s"] = 2 * 100 * 5.5 * wake_us / 1e6;
}
BENCHMARK(BM_CallCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
