// The zuna-core program: "enum" through dnsmasq, and "stun" run inside a host behind a NAT made of
// network namespaces, which must come back with the NAT's public address.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kamailio_peer.h"
#include "sipua_test_support.h"
#include "kwvoip/core/tests/tool_test_support.h"

namespace {

using coretest::Sh;

// Runs a command with a time bound; its standard output, and its exit status in |rc|.
std::string RunCommand(const std::string& cmd, int* rc) {
  std::string out;
  FILE* p = popen(("timeout 60 " + cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) {
    *rc = -1;
    return out;
  }
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  int status = pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace

TEST(CorePeerTool, EnumCommandPrintsTheUris) {
  std::optional<sipua_test::PeerProcess> dns;
  int port = 0;
  for (int attempt = 0; attempt < 5 && !dns; ++attempt) {
    port = sipua_test::FreeUdpPort();
    dns.emplace(std::vector<std::string>{"dnsmasq", "--no-daemon", "--port=" + std::to_string(port),
                                         "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                                         "--conf-file=/dev/null", "--pid-file=", "--user=root", "--local=/e164.arpa/",
                                         "--naptr-record=4.3.2.1.e164.arpa,100,10,u,E2U+sip,!^.*$!sip:carol@zuna.test!,"});
    if (!dns->started() || !sipua_test::WaitUdpBound(port, 10000)) dns.reset();
  }
  ASSERT_TRUE(dns.has_value()) << "dnsmasq did not start";
  int rc = 0;
  std::string out = RunCommand(std::string(ZUNA_CORE_BIN) + " enum sip:1234 --dns 127.0.0.1:" + std::to_string(port), &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("enum 0 sip:carol@zuna.test\n"), std::string::npos) << out;
  out = RunCommand(std::string(ZUNA_CORE_BIN) + " enum sip:999 --dns 127.0.0.1:" + std::to_string(port), &rc);
  EXPECT_NE(out.find("enum failed\n"), std::string::npos) << out;
}

// wan (coturn on 203.0.113.1) <- nat (203.0.113.10, masquerade) <- host 192.0.2.2
class CorePeerNat : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leftovers of killed runs (named after a process that is gone) go first.
    Sh("for ns in $(ip netns list | awk '{print $1}' | grep -E '^zc[0-9]+(w|n|h)$'); do "
       "pid=$(echo \"$ns\" | sed -E 's/^zc([0-9]+).*/\\1/'); kill -0 \"$pid\" 2>/dev/null && continue; "
       "for p in $(ip netns pids \"$ns\"); do kill -9 \"$p\"; done; ip netns del \"$ns\"; done");
    std::string id = "zc" + std::to_string(getpid());
    wan_ = id + "w";
    nat_ = id + "n";
    host_ = id + "h";
    for (const std::string& ns : {wan_, nat_, host_}) {
      Sh("ip netns del " + ns);
      ASSERT_EQ(Sh("ip netns add " + ns), 0) << "cannot create network namespace " << ns << " (needs root)";
      made_.push_back(ns);
      ASSERT_EQ(Sh("ip -n " + ns + " link set lo up"), 0);
    }
    ASSERT_EQ(Sh("ip -n " + nat_ + " link add wan0 type veth peer name eth0 netns " + wan_), 0);
    ASSERT_EQ(Sh("ip -n " + wan_ + " addr add 203.0.113.1/24 dev eth0"), 0);
    ASSERT_EQ(Sh("ip -n " + wan_ + " link set eth0 up"), 0);
    ASSERT_EQ(Sh("ip -n " + nat_ + " addr add 203.0.113.10/24 dev wan0"), 0);
    ASSERT_EQ(Sh("ip -n " + nat_ + " link set wan0 up"), 0);
    ASSERT_EQ(Sh("ip -n " + nat_ + " link add lan0 type veth peer name eth0 netns " + host_), 0);
    ASSERT_EQ(Sh("ip -n " + nat_ + " addr add 192.0.2.1/24 dev lan0"), 0);
    ASSERT_EQ(Sh("ip -n " + nat_ + " link set lan0 up"), 0);
    ASSERT_EQ(Sh("ip -n " + host_ + " addr add 192.0.2.2/24 dev eth0"), 0);
    ASSERT_EQ(Sh("ip -n " + host_ + " link set eth0 up"), 0);
    ASSERT_EQ(Sh("ip -n " + host_ + " route add default via 192.0.2.1"), 0);
    ASSERT_EQ(Sh("ip netns exec " + nat_ + " sysctl -qw net.ipv4.ip_forward=1"), 0);
    char tmpl[] = "/tmp/callcore-nat-XXXXXX";
    char* d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    dir_ = d;
    std::ofstream(dir_ + "/nat.nft") << "table ip nat {\n chain post {\n type nat hook postrouting priority 100;\n"
                                        " oifname \"wan0\" masquerade\n }\n}\n";
    ASSERT_EQ(Sh("ip netns exec " + nat_ + " nft -f " + dir_ + "/nat.nft"), 0);
    coturn_.emplace(std::vector<std::string>{"ip", "netns", "exec", wan_, "turnserver", "-n", "--stun-only",
                                             "--listening-ip=203.0.113.1", "-p", "3478", "--no-tls", "--no-dtls",
                                             "--no-tcp", "--no-cli", "--pidfile=" + dir_ + "/pid",
                                             "--log-file=" + dir_ + "/turn.log"},
                    dir_ + "/turn.out");
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      up = Sh("ip netns exec " + wan_ + " ss -Hlun 'sport = :3478' | grep -q 3478") == 0;
      if (!up) usleep(50 * 1000);
    }
    ASSERT_TRUE(up) << "coturn did not start";
  }
  void TearDown() override {
    coturn_.reset();
    for (const std::string& ns : made_) Sh("ip netns del " + ns);
    if (dir_.rfind("/tmp/callcore-nat-", 0) == 0) Sh("rm -rf '" + dir_ + "'");
  }
  std::string wan_, nat_, host_, dir_;
  std::vector<std::string> made_;
  std::optional<sipua_test::PeerProcess> coturn_;
};

TEST_F(CorePeerNat, StunCommandGetsTheNatsPublicAddress) {
  int rc = 0;
  std::string out = RunCommand("ip netns exec " + host_ + " " + ZUNA_CORE_BIN +
                            " stun --server 203.0.113.1:3478 --audio-port 40000 --video-port 40002",
                        &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("audio 203.0.113.10 "), std::string::npos) << out;
  EXPECT_NE(out.find("video 203.0.113.10 "), std::string::npos) << out;
  EXPECT_NE(out.find("address 203.0.113.10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("slot9 Stun lookup in progress...\n"), std::string::npos) << out;
}

TEST(CorePeerTool, RegisterCommandAtKamailio) {
  coretest::Kamailio kam;
  ASSERT_TRUE(kam.ready()) << "kamailio did not start";
  std::string proxy = "127.0.0.1:" + std::to_string(kam.port());
  int rc = 0;
  std::string out = RunCommand("env ZUNA_SIP_PASSWORD=alice-secret-1 " + std::string(ZUNA_CORE_BIN) + " register --proxy " +
                                   proxy + " --identity sip:alice@zuna.test",
                               &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("slot0 2 Ready\nslot1 1 Registration in progress\nslot1 2 Registration sucessful\n"
                     "slot9 Registration on sip:" + proxy + " successful.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("slot1 3 Unregistration done\n"), std::string::npos) << out;
  EXPECT_NE(out.find("slot0 0 Off\n"), std::string::npos) << out;
  // The password read from standard input; a wrong one ends in state 4.
  out = RunCommand("sh -c 'echo wrong | " + std::string(ZUNA_CORE_BIN) + " register --proxy " + proxy +
                       " --identity sip:alice@zuna.test'",
                   &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("slot1 4 Authentication failure\n"), std::string::npos) << out;
}
