// Media engine benchmarks.
//  - Ticker wake-up error: a graph of 20 no-op filters on an MSTicker and a bare
//    clock_nanosleep loop run side by side for the same time; p50/p99 of how late each wakes
//    (the ticker's error is taken by its first filter), and the ticker's average load.
//  - CPU per 20 ms frame of the end-to-end graph (file player -> G.711 -> MSRtpSend ->
//    loopback -> MSRtpRecv -> G.711 -> recorder) against the same work as a plain loop (read,
//    the same G.711 routines, send and receive on the same sockets, write), and the codec alone.
// MEDIA_BENCH_SECONDS sets the wake-up run (default 30 s).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/media/g711.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/testing/media_start.h"

namespace {

// Reads CLOCK_MONOTONIC as one nanosecond count. The bare loop sleeps to deadlines on the same
// clock, so a wake-up time and its target can be subtracted directly.
uint64_t monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Process CPU time adds up the work of all threads, so a ticker running on its own thread is
// counted, while time spent asleep adds almost nothing.
uint64_t cpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Works on its own sorted copy, so the caller's order is kept, and picks the nearest rank without
// interpolating. With 5 values and p = 0.5 the index is 0.5 * 4 + 0.5 = 2.5, cut to 2, the middle
// one. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// ---- wake-up error

std::vector<double> g_tickerErrors;  // µs, written by the ticker thread only
// Compares the present time with the moment this tick was due: the ticker's start in nanoseconds
// plus its virtual time in milliseconds. At time 250 the tick is due 250,000,000 ns after orig_ns.
// A tick that comes early counts as 0, because the unsigned difference would otherwise wrap.
void firstFilterProcess(MSFilter* f) {
  MSTicker* t = f->ticker;
  uint64_t ideal = t->orig_ns + t->time * 1000000ull;
  uint64_t now = monoNs();
  g_tickerErrors.push_back(now > ideal ? static_cast<double>(now - ideal) / 1000.0 : 0.0);
  // One small message per tick gives the no-op filters downstream something to pass along.
  for (int i = 0; i < f->desc->noutputs; ++i)
    if (f->outputs[i] != nullptr) ms_queue_put(f->outputs[i], msgb_alloc(8, 0));
}
// Empties the input queue on each call. A message belongs to whoever took it from the queue, so
// the last filter of the chain, which has no output linked, has to free it.
void noopProcess(MSFilter* f) {
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    if (f->outputs[0] != nullptr) {
      ms_queue_put(f->outputs[0], m);
    } else {
      msgb_free(m);
    }
  }
}
// No inputs and one output: this filter is the head of the chain and the one handed to the ticker.
MSFilterDesc kFirst = {300, "BenchSource", "", MS_FILTER_OTHER, nullptr, 0, 1, nullptr, nullptr, firstFilterProcess, nullptr, nullptr, nullptr, 0};
MSFilterDesc kNoop = {301, "BenchNoop", "", MS_FILTER_OTHER, nullptr, 1, 1, nullptr, nullptr, noopProcess, nullptr, nullptr, nullptr, 0};

// The graph and the bare loop run at the same time, so both meet the same machine load and their
// percentiles can be compared.
void BM_TickerWakeupError(benchmark::State& state) {
  const char* env = getenv("MEDIA_BENCH_SECONDS");
  const double seconds = env != nullptr ? atof(env) : 30.0;
  for (auto _ : state) {
    g_tickerErrors.clear();
    // Room for 100 entries a second plus 100 spare, 3,100 for the default 30 s, keeps push_back on
    // the ticker thread from reallocating in the middle of a measurement.
    g_tickerErrors.reserve(static_cast<size_t>(seconds * 100) + 100);
    std::vector<MSFilter*> chain;
    chain.push_back(ms_filter_new_from_desc(&kFirst));
    for (int i = 1; i < 20; ++i) {
      chain.push_back(ms_filter_new_from_desc(&kNoop));
      ms_filter_link(chain[static_cast<size_t>(i - 1)], 0, chain[static_cast<size_t>(i)], 0);
    }
    std::vector<double> bare;
    std::atomic<bool> stop{false};
    // This thread alone touches the bare vector until it is joined.
    std::thread bareLoop([&] {
      uint64_t start = monoNs();
      for (uint64_t k = 1; !stop.load(); ++k) {
        // Deadlines count from the start and not from the last wake-up, so lateness does not add
        // up: the third is start + 30 ms however late the second was.
        uint64_t target = start + k * 10000000ull;
        timespec ts{static_cast<time_t>(target / 1000000000ull), static_cast<long>(target % 1000000000ull)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        uint64_t now = monoNs();
        bare.push_back(now > target ? static_cast<double>(now - target) / 1000.0 : 0.0);
      }
    });
    MSTicker* t = ms_ticker_new();
    ms_ticker_attach(t, chain[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    // Detaching comes before the errors are read and the filters unlinked, as the ticker thread
    // uses both while the chain is attached. The load is read before the ticker is destroyed.
    ms_ticker_detach(t, chain[0]);
    double load = ms_ticker_get_average_load(t);
    ms_ticker_destroy(t);
    // The loop sees the flag only after its current sleep, so the join can take about 10 ms more.
    stop.store(true);
    bareLoop.join();
    for (size_t i = 1; i < chain.size(); ++i) ms_filter_unlink(chain[i - 1], 0, chain[i], 0);
    for (MSFilter* f : chain) ms_filter_destroy(f);
    // The first tick runs at once at the start; skip it.
    std::vector<double> tick(g_tickerErrors.begin() + (g_tickerErrors.empty() ? 0 : 1), g_tickerErrors.end());
    double tp50 = percentile(tick, 0.5), tp99 = percentile(tick, 0.99);
    double bp50 = percentile(bare, 0.5), bp99 = percentile(bare, 0.99);
    state.counters["ticker_p50_us"] = tp50;
    state.counters["ticker_p99_us"] = tp99;
    state.counters["bare_p50_us"] = bp50;
    state.counters["bare_p99_us"] = bp99;
    state.counters["p99_ratio"] = bp99 > 0 ? tp99 / bp99 : 0;
    state.counters["ticks"] = static_cast<double>(tick.size());
    state.counters["avg_load_pct"] = load;
    // Manual time reports the length of the measured run, leaving out the building and tearing
    // down of the chain.
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_TickerWakeupError)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- end-to-end graph vs plain loop

constexpr int kFrames = 3000;  // 60 s of audio

// Makes 60 s of 8 kHz mono audio: 480,000 samples, or 3,000 frames of 160. An empty path tells the
// caller that sox failed.
std::string makeInput() {
  std::string path = "/tmp/media_bench_in.wav";
  if (system(("sox -n -r 8000 -b 16 -c 1 " + path + " synth 60 sine 440 gain -6 2>/dev/null").c_str()) != 0) return "";
  return path;
}

// Ticks as fast as the graph runs: no sleeping, virtual time only.
int noWait(void*, uint64_t) { return 0; }

void BM_GraphCpuPerFrame(benchmark::State& state) {
  std::string in = makeInput();
  if (in.empty()) {
    state.SkipWithError("sox is needed");
    return;
  }
  for (auto _ : state) {
    rtptest::CallHarness h;
    rtptest::MediaStart media;
    rtptest::FakeCall& a = h.newCall();
    rtptest::FakeCall& b = h.newCall();
    rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
    rtp_session* sb = h.makeStreamSession(b, false, "127.0.0.1");
    rtptest::CallHarness::connectPair(sa, sb, 0);
    MSFilter* player = ms_filter_new(MS_FILE_PLAYER_ID);
    MSFilter* enc = ms_filter_create_encoder("pcmu");
    MSFilter* send = ms_filter_new(MS_RTP_SEND_ID);
    MSFilter* recv = ms_filter_new(MS_RTP_RECV_ID);
    MSFilter* dec = ms_filter_create_decoder("pcmu");
    MSFilter* rec = ms_filter_new(MS_FILE_REC_ID);
    ms_filter_call_method(player, MS_FILE_PLAYER_OPEN, const_cast<char*>(in.c_str()));
    ms_filter_call_method_noarg(player, MS_FILE_PLAYER_START);
    // Audio flows one way: sa sends what the player reads, and sb receives it for the recorder.
    ms_filter_call_method(send, MS_RTP_SEND_SET_SESSION, sa);
    ms_filter_call_method(recv, MS_RTP_RECV_SET_SESSION, sb);
    ms_filter_call_method(rec, MS_FILE_REC_OPEN, const_cast<char*>("/tmp/media_bench_graph_out.wav"));
    ms_filter_call_method_noarg(rec, MS_FILE_REC_START);
    ms_filter_link(player, 0, enc, 0);
    ms_filter_link(enc, 0, send, 0);
    ms_filter_link(recv, 0, dec, 0);
    ms_filter_link(dec, 0, rec, 0);
    MSTickerParams p{0, "bench"};
    MSTicker* t = ms_ticker_new_with_clock(&p, nullptr, nullptr, noWait, nullptr);
    // The CPU clock starts after the files are opened and the filters linked, so set-up is not
    // charged to the frames.
    uint64_t c0 = cpuNs();
    // The graph is two separate chains joined only by the sockets, so both heads are attached, the
    // receiving one named first. The null ends the argument list.
    ms_ticker_attach_multiple(t, recv, player, nullptr);
    // Until the file is played out; the wait for the last packets is not counted.
    for (;;) {
      int st = 0;
      ms_filter_call_method(player, MS_PLAYER_GET_STATE, &st);
      if (st != MS_PLAYER_PLAYING) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint64_t c1 = cpuNs();
    // Gives up after 5,000 sleeps of 1 ms, so a lost packet cannot hang the run; the delivered
    // counter then shows the gap.
    for (int i = 0; i < 5000 && b.audio->counters.filter_delivered.load() < static_cast<int>(sa->stats.packet_sent); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.counters["delivered"] = b.audio->counters.filter_delivered.load();
    ms_ticker_detach(t, player);
    ms_ticker_detach(t, recv);
    ms_ticker_destroy(t);
    uint64_t frames = sa->stats.packet_sent;
    state.counters["frames"] = static_cast<double>(frames);
    // Divides by packets really sent: 60,000,000 ns over 3,000 packets would be 20 µs per frame.
    state.counters["cpu_us_per_frame"] = frames > 0 ? static_cast<double>(c1 - c0) / 1000.0 / static_cast<double>(frames) : 0;
    // The recorder is closed once the ticker is gone, when no tick can still be writing to it.
    ms_filter_call_method_noarg(rec, MS_FILE_REC_CLOSE);
    ms_filter_unlink(player, 0, enc, 0);
    ms_filter_unlink(enc, 0, send, 0);
    ms_filter_unlink(recv, 0, dec, 0);
    ms_filter_unlink(dec, 0, rec, 0);
    for (MSFilter* f : {player, enc, send, recv, dec, rec}) ms_filter_destroy(f);
    media.graphsStopped();
  }
}
BENCHMARK(BM_GraphCpuPerFrame)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_PlainLoopCpuPerFrame(benchmark::State& state) {
  std::string in = makeInput();
  if (in.empty()) {
    state.SkipWithError("sox is needed");
    return;
  }
  for (auto _ : state) {
    rtptest::CallHarness h;
    rtptest::FakeCall& a = h.newCall();
    rtptest::FakeCall& b = h.newCall();
    rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
    rtp_session* sb = h.makeStreamSession(b, false, "127.0.0.1");
    rtptest::CallHarness::connectPair(sa, sb, 0);
    int fin = open(in.c_str(), O_RDONLY);
    int fout = open("/tmp/media_bench_plain_out.raw", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Skips the 44 bytes of a plain PCM WAV header, so that the first read starts on a sample.
    lseek(fin, 44, SEEK_SET);
    uint64_t c0 = cpuNs();
    int16_t pcm[160];
    // A 12-byte RTP header and one µ-law byte for each of the 160 samples: 172 bytes.
    uint8_t pkt[12 + 160];
    uint8_t rx[1500];
    int16_t out[160];
    int frames = 0;
    uint16_t seq = 0;
    while (read(fin, pcm, sizeof(pcm)) == static_cast<ssize_t>(sizeof(pcm))) {
      // Version 2 with no padding, extension or contributing sources; the next byte, 0, is the
      // static payload type of PCMU.
      pkt[0] = 0x80;
      pkt[1] = 0;
      // The sequence number goes out high byte first: 258 is sent as 1, 2.
      pkt[2] = static_cast<uint8_t>(seq >> 8);
      pkt[3] = static_cast<uint8_t>(seq);
      ++seq;
      for (int i = 0; i < 160; ++i) pkt[12 + i] = s16_to_ulaw(pcm[i]);
      sendto(sa->rtp_socket, pkt, sizeof(pkt), 0, reinterpret_cast<sockaddr*>(&sa->remote_addr), sa->remote_addr_len);
      pollfd pf{sb->rtp_socket, POLLIN, 0};
      poll(&pf, 1, 1000);
      ssize_t n = recv(sb->rtp_socket, rx, sizeof(rx), 0);
      for (ssize_t i = 12; i < n; ++i) out[i - 12] = ulaw_to_s16(rx[i]);
      // A 172-byte packet yields 160 samples, written as 320 bytes. One with no payload writes
      // nothing but still counts as a frame.
      if (write(fout, out, 2 * static_cast<size_t>(n > 12 ? n - 12 : 0)) < 0) break;
      ++frames;
    }
    uint64_t c1 = cpuNs();
    close(fin);
    close(fout);
    state.counters["frames"] = frames;
    state.counters["cpu_us_per_frame"] = frames > 0 ? static_cast<double>(c1 - c0) / 1000.0 / frames : 0;
  }
}
BENCHMARK(BM_PlainLoopCpuPerFrame)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_G711CodecPerFrame(benchmark::State& state) {
  int16_t pcm[160];
  // A ramp from -16000 to 15800 in steps of 200 takes the codec through both signs and many
  // magnitudes.
  for (int i = 0; i < 160; ++i) pcm[i] = static_cast<int16_t>(i * 200 - 16000);
  uint8_t codes[160];
  int16_t back[160];
  for (auto _ : state) {
    for (int i = 0; i < 160; ++i) codes[i] = s16_to_ulaw(pcm[i]);
    for (int i = 0; i < 160; ++i) back[i] = ulaw_to_s16(codes[i]);
    // Keeps the compiler from dropping the two loops, whose results are not used otherwise.
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_G711CodecPerFrame);

}  // namespace

BENCHMARK_MAIN();
