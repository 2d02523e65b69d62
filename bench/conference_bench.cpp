// Conferences on the development conference server, each against an anchor of the same run:
//  - mixing: the server's CPU per participant with 3 and 6 zuna-core callers in one room (PCMU,
//    each playing a tone), against one side of as many zuna-core two-party calls with the same
//    codec (target: <= 1.3 x). Each benchmark is one room or one set of calls (Iterations(1)); its
//    counter cpu_ms_per_s is the CPU milliseconds per second of talk, per participant or per call
//    side, over a 5 s window taken once everybody talks;
//  - joining: from the INVITE a caller sends to its first RTP packet in, joining a room with one
//    talker in it, against the same INVITE answered by a zuna-core (target: <= 1.2 x); the
//    median of 10 joins in p50_ms.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratios.h"
#include "bench/sip_peers.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kWindow = 5s;

std::string scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zuna-conference-bench-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// A 60 s PCM tone of |hz| at 8000 Hz, made once with sox.
std::string tone(int hz) {
  const std::string path = scratch() + "/tone" + std::to_string(hz) + ".wav";
  if (access(path.c_str(), R_OK) != 0) {
    const std::string cmd = "sox -n -r 8000 -c 1 -b 16 " + path + " synth 60 sine " + std::to_string(hz);
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits up to |seconds| until each file holds |what| |times| times.
bool waitFor(const std::vector<std::string>& files, const std::string& what, size_t times, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    bool all = true;
    for (const auto& f : files) all = all && count(readFile(f), what) >= times;
    if (all) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// User and system CPU seconds of a process so far.
double cpuOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpuOf(const std::vector<pid_t>& pids) {
  double sum = 0;
  for (pid_t p : pids) sum += cpuOf(p);
  return sum;
}

// An even loopback port for RTP (its odd neighbour for RTCP).
int rtpPort() {
  for (;;) {
    const int p = bench_peers::FreePort();
    if (p % 2 == 0 && !bench_peers::PortTaken(p + 1)) return p;
  }
}

std::vector<std::string> caller(const std::string& uri, const std::string& wav) {
  return {ZUNA_CORE_BIN, "call", uri, "--sip-port", std::to_string(bench_peers::FreePort()), "--audio-port",
          std::to_string(rtpPort()), "--play", wav, "--codec", "PCMU", "--duration", "40"};
}

// The window's CPU of |pids| per member, in ms per second, as the counter.
void measure(benchmark::State& state, const std::vector<pid_t>& pids, int members) {
  std::this_thread::sleep_for(1s);  // past the joins
  const double before = cpuOf(pids);
  std::this_thread::sleep_for(kWindow);
  const double used = cpuOf(pids) - before;
  state.counters["cpu_ms_per_s"] = used * 1000.0 / std::chrono::duration<double>(kWindow).count() / members;
}

void BM_ConferenceMixing(benchmark::State& state, int members) {
  for (auto _ : state) {
    const std::string log = scratch() + "/conference" + std::to_string(members) + ".log";
    const int sip = bench_peers::FreePort();
    const pid_t server = bench_peers::Spawn({ZUNA_CONFERENCE_BIN, "--sip-port", std::to_string(sip), "--control-port",
                                             std::to_string(bench_peers::FreePort()), "--any-name"},
                                            -1, log);
    std::vector<pid_t> callers;
    if (!waitFor({log}, "READY", 1, 20)) {
      state.SkipWithError("the conference server did not start");
    } else {
      const std::string uri = "sip:10070001001@127.0.0.1:" + std::to_string(sip);
      for (int i = 0; i < members; ++i) callers.push_back(bench_peers::Spawn(caller(uri, tone(400 + 100 * i))));
      if (!waitFor({log}, "JOINED room=10070001001", static_cast<size_t>(members), 30)) {
        state.SkipWithError("the callers did not all join");
      } else {
        measure(state, {server}, members);
      }
    }
    for (pid_t p : callers) bench_peers::Stop(p);
    bench_peers::Stop(server);
  }
}

void BM_TwoPartyCallSides(benchmark::State& state, int calls) {
  for (auto _ : state) {
    std::vector<pid_t> answers, callers;
    std::vector<std::string> logs;
    for (int i = 0; i < calls; ++i) {
      const int sip = bench_peers::FreePort();
      logs.push_back(scratch() + "/answer" + std::to_string(calls) + "-" + std::to_string(i) + ".log");
      answers.push_back(bench_peers::Spawn({ZUNA_CORE_BIN, "answer", "--sip-port", std::to_string(sip), "--audio-port",
                                            std::to_string(rtpPort()), "--play", tone(440), "--codec", "PCMU",
                                            "--duration", "40", "--timeout", "40"},
                                           -1, logs.back()));
      if (!bench_peers::WaitPortTaken(sip)) break;
      callers.push_back(bench_peers::Spawn(caller("sip:bench@127.0.0.1:" + std::to_string(sip), tone(1000))));
    }
    if (callers.size() != static_cast<size_t>(calls) || !waitFor(logs, "streams running", 1, 30)) {
      state.SkipWithError("the two-party calls did not all run");
    } else {
      measure(state, answers, calls);
    }
    for (pid_t p : callers) bench_peers::Stop(p);
    for (pid_t p : answers) bench_peers::Stop(p);
  }
}

// A caller on two loopback UDP sockets of its own (SIP and RTP) that sends one INVITE with a
// PCMU offer, acknowledges the 200 and returns the milliseconds from the INVITE to the first RTP
// packet in; -1 when none comes within 10 s.
double joinMs(int sipPort, const std::string& user, int attempt) {
  auto bound = [] {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return std::pair{fd, static_cast<int>(ntohs(a.sin_port))};
  };
  const auto sipSocket = bound(), rtpSocket = bound();
  const int sip = sipSocket.first, local = sipSocket.second, rtp = rtpSocket.first, rtpLocal = rtpSocket.second;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(sipPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string l = std::to_string(local), p = std::to_string(sipPort), n = std::to_string(attempt);
  const std::string target = "sip:" + user + "@127.0.0.1:" + p;
  const std::string callId = "join-" + n + "-" + std::to_string(getpid());
  const std::string from = "From: <sip:**1234@127.0.0.1:" + l + ">;tag=jf" + n + "\r\n";
  const std::string sdp = "v=0\r\no=bench 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                          std::to_string(rtpLocal) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  auto head = [&](const std::string& method, const std::string& branch, const std::string& toTag) {
    return method + " " + target + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + l + ";branch=z9hG4bK" + branch +
           ";rport\r\nMax-Forwards: 70\r\n" + from + "To: <" + target + ">" + toTag + "\r\nCall-ID: " + callId +
           "\r\nCSeq: 1 " + method + "\r\nContact: <sip:**1234@127.0.0.1:" + l + ">\r\n";
  };
  const std::string invite = head("INVITE", "ji" + n, "") + "Content-Type: application/sdp\r\nContent-Length: " +
                             std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  auto sendTo = [&](const std::string& m) {
    sendto(sip, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  const auto start = std::chrono::steady_clock::now();
  sendTo(invite);
  double ms = -1;
  bool acked = false;
  const auto end = start + 10s;
  while (std::chrono::steady_clock::now() < end) {
    pollfd fds[2] = {{sip, POLLIN, 0}, {rtp, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    char buf[4096];
    if (fds[1].revents & POLLIN) {
      if (recv(rtp, buf, sizeof buf, 0) >= 12) {
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        break;
      }
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ssize_t got = recv(sip, buf, sizeof buf - 1, 0);
    if (got <= 0) continue;
    const std::string msg(buf, static_cast<size_t>(got));
    if (acked || msg.rfind("SIP/2.0 200", 0) != 0) continue;
    // The answer's To tag goes into the acknowledgement.
    std::string tag;
    const size_t toLine = msg.find("\r\nTo:");
    const size_t tagAt = toLine == std::string::npos ? std::string::npos : msg.find(";tag=", toLine);
    if (tagAt != std::string::npos) tag = msg.substr(tagAt, msg.find_first_of("\r;>", tagAt + 5) - tagAt);
    sendTo(head("ACK", "ja" + n, tag) + "Content-Length: 0\r\n\r\n");
    acked = true;
  }
  close(sip);
  close(rtp);
  return ms;
}

void reportMedian(benchmark::State& state, std::vector<double> ms) {
  std::erase_if(ms, [](double v) { return v < 0; });
  if (ms.empty()) {
    state.SkipWithError("no join got its first packet");
    return;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["joins"] = static_cast<double>(ms.size());
}

void BM_JoinRoom(benchmark::State& state) {
  for (auto _ : state) {
    const std::string log = scratch() + "/join.log";
    const int sip = bench_peers::FreePort();
    const pid_t server = bench_peers::Spawn({ZUNA_CONFERENCE_BIN, "--sip-port", std::to_string(sip), "--control-port",
                                             std::to_string(bench_peers::FreePort()), "--any-name"},
                                            -1, log);
    std::vector<pid_t> talkers;
    std::vector<double> ms;
    if (!waitFor({log}, "READY", 1, 20)) {
      state.SkipWithError("the conference server did not start");
    } else {
      // One talker in the room, then ten callers join it one after the other.
      talkers.push_back(bench_peers::Spawn(caller("sip:10070001001@127.0.0.1:" + std::to_string(sip), tone(440))));
      if (waitFor({log}, "JOINED room=10070001001", 1, 30)) {
        for (int i = 0; i < 10; ++i) ms.push_back(joinMs(sip, "10070001001", i));
      }
      reportMedian(state, ms);
    }
    for (pid_t p : talkers) bench_peers::Stop(p);
    bench_peers::Stop(server);
  }
}

void BM_JoinTwoPartyCall(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
      const int sip = bench_peers::FreePort();
      const pid_t answer = bench_peers::Spawn({ZUNA_CORE_BIN, "answer", "--sip-port", std::to_string(sip), "--audio-port",
                                               std::to_string(rtpPort()), "--play", tone(440), "--codec", "PCMU",
                                               "--duration", "10", "--timeout", "20"});
      if (bench_peers::WaitPortTaken(sip)) ms.push_back(joinMs(sip, "bench", i));
      bench_peers::Stop(answer);
    }
    reportMedian(state, ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_JoinRoom", BM_JoinRoom)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_JoinTwoPartyCall", BM_JoinTwoPartyCall)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  for (int n : {3, 6}) {
    benchmark::RegisterBenchmark(("BM_ConferenceMixing" + std::to_string(n)).c_str(), BM_ConferenceMixing, n)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(("BM_TwoPartyCallSides" + std::to_string(n)).c_str(), BM_TwoPartyCallSides, n)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
  }
  return zunabench::runWithRatios(
      argc, argv,
      {{"join, INVITE to the first RTP in: a room / a two-party call", "BM_JoinRoom", "BM_JoinTwoPartyCall", 1.2,
        "p50_ms"},
       {"mixing CPU per participant at 3 / one side of a two-party call", "BM_ConferenceMixing3", "BM_TwoPartyCallSides3",
        1.3, "cpu_ms_per_s"},
       {"mixing CPU per participant at 6 / one side of a two-party call", "BM_ConferenceMixing6", "BM_TwoPartyCallSides6",
        1.3, "cpu_ms_per_s"}});
}
