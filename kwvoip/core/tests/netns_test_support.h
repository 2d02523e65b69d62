// Network namespaces for the tests that put cores behind NATs: leftovers of killed runs swept by
// their name prefix, namespaces made and removed, masquerading NAT boxes between a wan and a host,
// and coturn answering STUN on the wan.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cmake/testing/test_peer.h"
#include "kwvoip/core/tests/tool_test_support.h"

namespace coretest {

// Runs each command quietly, in order; fails naming the first one that does not exit 0.
inline ::testing::AssertionResult ShAll(const std::vector<std::string>& cmds) {
  for (const std::string& cmd : cmds)
    if (Sh(cmd) != 0) return ::testing::AssertionFailure() << "failed: " << cmd;
  return ::testing::AssertionSuccess();
}

// The namespaces of one test, named <prefix><pid>-<random><suffix>: names no other test (nor an
// earlier run) uses, so a test never touches a namespace it did not make. Remove() kills what runs
// in the namespaces made here and deletes them.
class Netns {
 public:
  explicit Netns(const std::string& prefix) : id_(zuna_testing::UniqueNetnsName(prefix)) {}
  std::string Name(const std::string& suffix) const { return id_ + suffix; }
  // Makes the namespace with its loopback up.
  ::testing::AssertionResult Add(const std::string& ns) {
    if (Sh("ip netns add " + ns) != 0)
      return ::testing::AssertionFailure() << "cannot create network namespace " << ns << " (needs root)";
    made_.push_back(ns);
    return ShAll({"ip -n " + ns + " link set lo up"});
  }
  void Remove() {
    for (const std::string& ns : made_) {
      Sh("for p in $(ip netns pids " + ns + "); do kill -9 $p; done");
      Sh("ip netns del " + ns);
    }
    made_.clear();
  }

 private:
  std::string id_;
  std::vector<std::string> made_;
};

// nft rules of a NAT box: masquerade out of wan0; with |drop_unasked|, also drop what arrives
// unasked on wan0 (as a home router does). With |per_destination| each new flow gets a random
// public port, so one local port maps apart toward each destination (a "symmetric" NAT).
inline void WriteNatRules(const std::string& path, bool drop_unasked, bool per_destination = false) {
  std::ofstream out(path);
  out << "table ip nat {\n chain post {\n type nat hook postrouting priority 100;\n"
         " oifname \"wan0\" masquerade" << (per_destination ? " fully-random" : "") << "\n }\n}\n";
  if (drop_unasked)
    out << "table ip filter {\n chain in {\n type filter hook input priority 0;\n"
           " iifname \"wan0\" ct state new drop\n }\n}\n";
}

// Sets up the NAT box |nat| whose veth wan0 the caller made: wan0 at |wan_addr|, a veth lan0 at
// |lan_addr| to eth0 of |host| at |host_addr| (default route via |gateway|), forwarding and the
// rules of |rules_file|.
inline ::testing::AssertionResult JoinNat(const std::string& nat, const std::string& wan_addr, const std::string& host,
                                          const std::string& lan_addr, const std::string& host_addr,
                                          const std::string& gateway, const std::string& rules_file) {
  return ShAll({"ip -n " + nat + " addr add " + wan_addr + " dev wan0", "ip -n " + nat + " link set wan0 up",
                "ip -n " + nat + " link add lan0 type veth peer name eth0 netns " + host,
                "ip -n " + nat + " addr add " + lan_addr + " dev lan0", "ip -n " + nat + " link set lan0 up",
                "ip -n " + host + " addr add " + host_addr + " dev eth0", "ip -n " + host + " link set eth0 up",
                "ip -n " + host + " route add default via " + gateway,
                "ip netns exec " + nat + " sysctl -qw net.ipv4.ip_forward=1",
                "ip netns exec " + nat + " nft -f " + rules_file});
}

// The wan |wan| at 203.0.113.1, the NAT box |nat| at 203.0.113.10 masquerading the host |host|
// at 192.0.2.2 behind it (gateway 192.0.2.1); the rules file is written into |dir|.
inline ::testing::AssertionResult OneNat(const std::string& wan, const std::string& nat, const std::string& host,
                                         const std::string& dir) {
  ::testing::AssertionResult wan_side =
      ShAll({"ip -n " + nat + " link add wan0 type veth peer name eth0 netns " + wan,
             "ip -n " + wan + " addr add 203.0.113.1/24 dev eth0", "ip -n " + wan + " link set eth0 up"});
  if (!wan_side) return wan_side;
  WriteNatRules(dir + "/nat.nft", false);
  return JoinNat(nat, "203.0.113.10/24", host, "192.0.2.1/24", "192.0.2.2/24", "192.0.2.1", dir + "/nat.nft");
}

// coturn answering STUN only on 203.0.113.1:3478 inside |wan|, its files in |dir|.
inline std::vector<std::string> StunCoturn(const std::string& wan, const std::string& dir) {
  return {"ip",       "netns",     "exec",     wan,        "turnserver",  "-n",
          "--stun-only", "--listening-ip=203.0.113.1", "-p", "3478", "--no-tls", "--no-dtls",
          "--no-tcp", "--no-cli", "--pidfile=" + dir + "/pid", "--log-file=" + dir + "/turn.log"};
}

// coturn relaying inside |wan|: STUN and TURN (long-term credentials |user_pass| "name:password",
// realm zuna.test) on 203.0.113.1:3478 and, for a second destination, 203.0.113.2:3478; relayed
// ports on 203.0.113.1, toward peers of the wan only. Its files in |dir|.
inline std::vector<std::string> RelayCoturn(const std::string& wan, const std::string& dir,
                                            const std::string& user_pass) {
  return {"ip", "netns", "exec", wan, "turnserver", "-n", "--lt-cred-mech", "--user=" + user_pass,
          "--realm=zuna.test", "--listening-ip=203.0.113.1", "--listening-ip=203.0.113.2",
          "--relay-ip=203.0.113.1", "-p", "3478", "--min-port=49152", "--max-port=49407",
          "--allowed-peer-ip=203.0.113.0-203.0.113.255", "--no-tls", "--no-dtls", "--no-cli",
          "--pidfile=" + dir + "/pid", "--log-file=" + dir + "/turn.log"};
}

// Waits (10 s at most) until something listens on each UDP port in |ns|.
inline bool WaitUdpListening(const std::string& ns, const std::vector<int>& ports) {
  for (int i = 0; i < 200; ++i) {
    bool up = true;
    for (int port : ports) {
      std::string p = std::to_string(port);
      up = up && Sh("ip netns exec " + ns + " ss -Hlun 'sport = :" + p + "' | grep -q " + p) == 0;
    }
    if (up) return true;
    poll(nullptr, 0, 50);
  }
  return false;
}

}  // namespace coretest
