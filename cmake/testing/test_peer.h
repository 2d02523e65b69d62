// Peer programs a test starts (sipp, kamailio, baresip, coturn, dnsmasq, s_server, the development
// servers, ...): each runs in a process group of its own and dies with the test. The group is
// killed when the test stops the peer, and also when the test process ends in any other way (a
// failed assertion, a time-out, a kill): the peer gets a death signal from its parent, and a small
// guard process in the peer's group, which holds one end of a pipe the test keeps open, kills the
// whole group (the peer's own children too) when that pipe closes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zuna_testing {

// How a peer is started.
struct PeerOptions {
  std::string log_path;                // stdout and stderr go here ("": /dev/null)
  bool inherit_output = false;         // true: keep the test's stdout and stderr
  std::vector<std::string> extra_env;  // "NAME=value" entries added to the environment
  int stdin_fd = -1;                   // the peer's stdin (-1: /dev/null)
  int stdout_fd = -1;                  // the peer's stdout, stderr kept (-1: as log_path says)
  bool stderr_to_null = false;         // with stdout_fd: stderr to /dev/null
};

// Output to |log_path| ("": /dev/null), with |extra_env| added.
inline PeerOptions LogTo(const std::string& log_path, const std::vector<std::string>& extra_env = {}) {
  PeerOptions o;
  o.log_path = log_path;
  o.extra_env = extra_env;
  return o;
}

// Starts |argv| (argv[0] looked up in PATH). Returns the peer's process id (also its process
// group's), or -1 when it could not be started. Call from the test's own thread: the death signal
// follows the thread that started the peer.
pid_t StartPeer(const std::vector<std::string>& argv, const PeerOptions& options = {});

// Kills the peer's group (SIGKILL unless |signal| says otherwise: then the peer gets |grace_ms| to
// end before SIGKILL) and reaps the peer and its guard. |pid| is what StartPeer returned; a peer
// already reaped is fine.
void StopPeer(pid_t pid, int signal = 9, int grace_ms = 5000);

// Waits up to |timeout_ms| for the peer to exit: its exit status (128 + signal when killed), or
// -1 on time-out (the peer keeps running). Each pid is reaped once.
int WaitPeer(pid_t pid, int timeout_ms);

// True while the peer has not exited (it is not reaped here).
bool PeerRunning(pid_t pid);

// True once the process |pid| holds a UDP (or, with |tcp|, a listening TCP) socket on |port|, IPv4
// or IPv6. Checked through /proc: nothing is bound to the port meanwhile, so the check cannot take
// the port from the peer that is about to bind it.
bool HoldsPort(pid_t pid, int port, bool tcp = false);

// Waits up to |timeout_ms| for HoldsPort; false at once when the peer exits first.
bool WaitHoldsPort(pid_t pid, int port, int timeout_ms, bool tcp = false);

// How long a peer may take to start and hold its ports. Generous: the first minute of a parallel
// test run loads every core, and the wait ends as soon as the port is held.
inline constexpr int kPeerStartMs = 60000;

// A port free on 127.0.0.1 for |type| (SOCK_DGRAM or SOCK_STREAM) when asked, for a peer that
// is told its port on its command line. Chosen at random below the system's ephemeral range, so a
// server started later on port 0 is never handed the same one, and never twice by this process.
// 0 when none was found.
int PeerPort(int type);

// A network namespace name no other test (nor an earlier run) uses: |prefix|, this process's id
// and a random part. A test removes only the namespaces it made, so names must never clash.
std::string UniqueNetnsName(const std::string& prefix);

}  // namespace zuna_testing
