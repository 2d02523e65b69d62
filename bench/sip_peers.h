// Helpers of the benches that drive SIP peers (sipp, kamailio, openssl) on loopback: free ports,
// child processes pinned to a core, and sipp runs read back from its statistics file.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench_peers {

// A loopback port that was free for UDP and TCP a moment ago and was not given out before in this
// process.
int FreePort();
// Whether something holds the loopback port (type SOCK_DGRAM or SOCK_STREAM).
bool PortTaken(int port, int type = SOCK_DGRAM);
// Waits up to 10 s for a child to take the port.
bool WaitPortTaken(int port, int type = SOCK_DGRAM);

// Pins the calling thread to one core (-1: every core).
void PinTo(int cpu);
// Starts argv in a process group of its own, pinned to cpu (-1: any), output to the file named.
pid_t Spawn(const std::vector<std::string> &argv, int cpu = -1, const std::string &out = "/dev/null");
// Kills the child's group and reaps it.
void Stop(pid_t pid);

struct SippCounts {
  long ok = 0;
  long failed = 0;
  long retransmissions = 0;  // messages sipp sent again for want of an answer
  double seconds = 0;  // how long sipp took for all its calls
};

// Runs sipp with args (its statistics options are added) on a core and waits for it to end.
SippCounts RunSipp(std::vector<std::string> args, int cpu);
// Adds the scenario to sipp's arguments: a file path or "-sn <built-in name>".
void AddScenario(std::vector<std::string> &args, const std::string &scenario);
// sipp as UAC at a rate for the given seconds against 127.0.0.1:target_port; the scenario is a
// file path or "-sn <built-in name>". Calls sipp never finished count as failed.
SippCounts RunSippUacAtRate(const std::string &scenario, int target_port, int rate, int seconds);
// Counters of a run at an offered rate: ok, failed, failed_pct and achieved_per_s.
void ReportRate(benchmark::State &state, int rate, const SippCounts &r);

}  // namespace bench_peers
