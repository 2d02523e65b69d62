/*
 * Starts SIP programs as child processes on chosen cores and turns sipp's statistics file into
 * counts and benchmark counters. RunSippUacAtRate builds the command line with FreePort and
 * AddScenario, and RunSipp spawns it, blocks until it exits and parses the file. The caller then
 * passes the counts to ReportRate. Longer-lived peers go through Spawn, WaitPortTaken before any
 * traffic, and Stop at the end. The ports given out and the run number are unlocked function
 * statics, so FreePort and RunSipp belong on one thread.
 */
#include "sip_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace bench_peers {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

}  // namespace

// Binding port 0 lets the kernel pick a free UDP port; the loop tries again when TCP holds that
// number or it was already returned. Nothing stays reserved after the close, so the remembered set
// is what keeps two peers from getting the same port before either has bound it.
int FreePort() {
  static std::set<int> given;
  for (;;) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = Loopback(0);
    bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    close(s);
    int port = ntohs(sa.sin_port);
    if (!PortTaken(port, SOCK_STREAM) && given.insert(port).second) return port;
  }
}

// Probes by binding without SO_REUSEADDR and closing at once, so a bind that fails for whatever
// reason reads as taken.
bool PortTaken(int port, int type) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in sa = Loopback(port);
  int r = bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  close(s);
  return r != 0;
}

bool WaitPortTaken(int port, int type) {
  for (int i = 0; i < 500; ++i) {
    if (PortTaken(port, type)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu < 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
  } else {
    CPU_SET(cpu, &set);
  }
  // Pid 0 means the calling thread only; threads and children it creates later inherit the mask.
  sched_setaffinity(0, sizeof set, &set);
}

pid_t Spawn(const std::vector<std::string> &argv, int cpu, const std::string &out) {
  pid_t pid = fork();
  if (pid == 0) {
    // Makes the child's pid its group id, which Stop relies on to reach the workers a peer forks.
    setpgid(0, 0);
    // With -1 the child keeps the affinity of the thread that called Spawn.
    if (cpu >= 0) PinTo(cpu);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  // A failed fork gives -1, and kill with a negated -1 or 0 would hit process 1 or our own group.
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  // Covers a child that has not yet reached its setpgid, when the group does not exist.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

SippCounts RunSipp(std::vector<std::string> args, int cpu) {
  static int runs = 0;
  std::string stats = "/tmp/zuna_bench_sipp_" + std::to_string(getpid()) + "_" + std::to_string(++runs) + ".csv";
  for (const char *a : {"-trace_stat", "-stf"}) args.emplace_back(a);
  args.push_back(stats);
  args.emplace_back("-fd");
  args.emplace_back("1");
  auto start = std::chrono::steady_clock::now();
  pid_t pid = Spawn(args, cpu);
  int status = 0;
  waitpid(pid, &status, 0);
  SippCounts r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The last line of the statistics file holds the totals, named by the header line.
  std::ifstream in(stats);
  std::string header, line, last;
  std::getline(in, header);
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  std::vector<std::string> names, values;
  std::stringstream hs(header), vs(last);
  std::string cell;
  while (std::getline(hs, cell, ';')) names.push_back(cell);
  while (std::getline(vs, cell, ';')) values.push_back(cell);
  // Columns pair by position: a header "A;SuccessfulCall(C);FailedCall(C)" over "x;395;5" gives ok
  // 395 and failed 5. If sipp never ran there is no file, both lists are empty and the counts stay
  // 0.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == "SuccessfulCall(C)") r.ok = atol(values[i].c_str());
    if (names[i] == "FailedCall(C)") r.failed = atol(values[i].c_str());
    if (names[i] == "Retransmissions(C)") r.retransmissions = atol(values[i].c_str());
  }
  unlink(stats.c_str());
  return r;
}

void AddScenario(std::vector<std::string> &args, const std::string &scenario) {
  if (scenario.rfind("-sn ", 0) == 0) {
    args.emplace_back("-sn");
    args.push_back(scenario.substr(4));
  } else {
    args.emplace_back("-sf");
    args.push_back(scenario);
  }
}

SippCounts RunSippUacAtRate(const std::string &scenario, int target_port, int rate, int seconds) {
  std::vector<std::string> args = {"sipp", "127.0.0.1:" + std::to_string(target_port), "-i", "127.0.0.1", "-p",
                                   std::to_string(FreePort()), "-nostdin", "-r", std::to_string(rate), "-m",
                                   std::to_string(rate * seconds), "-timeout", std::to_string(seconds + 10) + "s",
                                   "-recv_timeout", "4000", "-max_socket", "10"};
  AddScenario(args, scenario);
  SippCounts r = RunSipp(std::move(args), 0);
  // At rate 400 for 4 s sipp is asked for 1600 calls; 1500 ok and 60 failed leave 40 missing, so
  // failed becomes 100. A sipp that never started yields 1600 failures.
  long missing = static_cast<long>(rate) * seconds - r.ok - r.failed;
  if (missing > 0) r.failed += missing;
  return r;
}

void ReportRate(benchmark::State &state, int rate, const SippCounts &r) {
  state.counters["rate_per_s"] = rate;
  state.counters["ok"] = static_cast<double>(r.ok);
  state.counters["failed"] = static_cast<double>(r.failed);
  double total = static_cast<double>(r.ok + r.failed);
  // A run without any counted call reports 100 percent, so it cannot pass for a perfect one.
  state.counters["failed_pct"] = total > 0 ? 100.0 * static_cast<double>(r.failed) / total : 100.0;
  // Successful calls per second over sipp's whole run: below the offered rate when the peer lags.
  state.counters["achieved_per_s"] = r.seconds > 0 ? static_cast<double>(r.ok) / r.seconds : 0;
}

}  // namespace bench_peers
