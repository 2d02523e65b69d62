// The pan pad during a video call between two zuna programs on their consoles, through the
// development servers (bench/call_setup_programs.*): a finger put down on the pad's left arrow
// until the peer program has the move command (800), beside a text (200) typed between the same
// two programs (target: <= 1.1 x). The peer's arrival is the acknowledgement its channel writes
// at once for each (820 for a command, 220 for a text), as the signalling server stamps it; the
// start is the moment the line is typed (both stamps to the millisecond: many samples). Samples
// alternate, press and text, and each side's figure is the mean of its middle half. The finger slides off the arrow: no stop follows.
// Counters press_ms and text_ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "bench/call_setup_programs.h"
#include "bench/ratios.h"

namespace {

using namespace std::chrono_literals;
using callbench::Program;
using callbench::Servers;
constexpr int kSamples = 100;

// The mean of the middle half of |v|.
double middleMean(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t cut = v.size() / 4;
  const auto from = v.begin() + long(cut), to = v.end() - long(cut);
  return std::accumulate(from, to, 0.0) / double(to - from);
}

// Milliseconds from typing |line| on |from| until the server logs the peer's |ack| after it;
// negative when it never does.
double toPeer(Program& from, const Servers& servers, const std::string& line, const std::string& ack) {
  const double typed = callbench::localMsOfDay(std::chrono::system_clock::now());
  from.send(line);
  double at = -1;
  callbench::waitUntil(
      [&] {
        at = callbench::stampOf(servers.signalLog(), ack, typed);
        return at >= 0;
      },
      10s, 1ms);
  return at < 0 ? -1 : at - typed;
}

// Reads what both programs printed meanwhile (neither blocks on a full pipe).
void drain(Program& a, Program& b) {
  for (Program* p : {&a, &b}) p->waitFor("\x01", 5ms);
}

void BM_PadPressBesideText(benchmark::State& state) {
  Servers servers;
  std::unique_ptr<Program> pa, pb;
  if (const auto why = callbench::startLoggedInPair(ZUNA_BIN, servers, pa, pb); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  Program &a = *pa, &b = *pb;
  a.ask("videocall zunademo2", "videocall:", 30s);
  if (!callbench::answerWhenOffered(b, 60s) || !a.waitFor("#ptzControl", 60s)) {
    state.SkipWithError("the video call did not start");
    return;
  }
  // A asks to steer, B accepts: A's pad shows.
  a.ask("ptz", "ptz:", 10s);
  b.ask("ptz-answer zunademo accept", "ptz-answer:", 10s);
  if (!callbench::waitUntil([&] { return a.ask("video-state", "video:").find("; pad shown") != std::string::npos; }, 30s,
                            200ms)) {
    state.SkipWithError("the pad never showed");
    return;
  }
  std::vector<double> press, text;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const double p = toPeer(a, servers, "press ptzLeft", "recv code 820 ");
      a.send("release ptzLeft outside");
      drain(a, b);
      const double t = toPeer(a, servers, "send 1002 text " + std::to_string(i), "recv code 220 ");
      if (p < 0 || t < 0) {
        const std::string log = servers.signalLog(), seen = a.seen();
        std::fprintf(stderr, "---- signalling server\n%s\n---- A's console\n%s\n",
                     log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str(),
                     seen.substr(seen.size() > 2000 ? seen.size() - 2000 : 0).c_str());
        state.SkipWithError(p < 0 ? "the peer never had the pad's command" : "the peer never had the text");
        return;
      }
      press.push_back(p);
      text.push_back(t);
      drain(a, b);
    }
  }
  state.counters["press_ms"] = middleMean(press);
  state.counters["text_ms"] = middleMean(text);
  a.ask("tap over", "> ", 10s);
}
BENCHMARK(BM_PadPressBesideText)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {{"pad press to the peer's 800 / a 200 text to the same peer", "BM_PadPressBesideText",
                                    "BM_PadPressBesideText", 1.1, "press_ms", "text_ms"}});
}
