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
#include "kwvoip/core/tests/netns_test_support.h"
#include "kwvoip/core/tests/tool_test_support.h"

namespace {

using coretest::Sh;

// Runs a command with a time bound; its standard output, and its exit status in |rc|.
std::string RunCommand(const std::string& cmd, int* rc) { return coretest::RunShell(cmd, rc, 60, false); }

}  // namespace

TEST(CorePeerTool, EnumCommandPrintsTheUris) {
  std::optional<sipua_test::PeerProcess> dns;
  int port = 0;
  // A port found free can be taken before dnsmasq binds it, so each of up to five attempts picks a
  // new one.
  for (int attempt = 0; attempt < 5 && !dns; ++attempt) {
    port = sipua_test::FreeUdpPort();
    // The options keep the machine's own resolver setup and hosts file out, and --local keeps
    // e164.arpa names from being forwarded. The record's name is 1234 with its digits reversed.
    dns.emplace(std::vector<std::string>{"dnsmasq", "--no-daemon", "--port=" + std::to_string(port),
                                         "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                                         "--conf-file=/dev/null", "--pid-file=", "--user=root", "--local=/e164.arpa/",
                                         "--naptr-record=4.3.2.1.e164.arpa,100,10,u,E2U+sip,!^.*$!sip:carol@zuna.test!,"});
    // Resetting makes the loop try again and, after the last attempt, leaves dns empty for the
    // check below.
    if (!dns->started() || !sipua_test::WaitUdpBound(*dns, port, 10000)) dns.reset();
  }
  ASSERT_TRUE(dns.has_value()) << "dnsmasq did not start";
  int rc = 0;
  std::string out = RunCommand(std::string(ZUNA_CORE_BIN) + " enum sip:1234 --dns 127.0.0.1:" + std::to_string(port), &rc);
  EXPECT_EQ(rc, 0) << out;
  // The line end is part of the match, so extra text after the URI would fail the test.
  EXPECT_NE(out.find("enum 0 sip:carol@zuna.test\n"), std::string::npos) << out;
  // No record exists for 999, so the lookup has to fail.
  out = RunCommand(std::string(ZUNA_CORE_BIN) + " enum sip:999 --dns 127.0.0.1:" + std::to_string(port), &rc);
  EXPECT_NE(out.find("enum failed\n"), std::string::npos) << out;
}

// wan (coturn on 203.0.113.1) <- nat (203.0.113.10, masquerade) <- host 192.0.2.2
class CorePeerNat : public ::testing::Test {
 protected:
  void SetUp() override {
    wan_ = net_.Name("w");
    nat_ = net_.Name("n");
    host_ = net_.Name("h");
    // A fatal failure leaves SetUp early, but TearDown still runs and has to cope with whatever
    // was built so far.
    for (const std::string& ns : {wan_, nat_, host_}) ASSERT_TRUE(net_.Add(ns));
    char tmpl[] = "/tmp/callcore-nat-XXXXXX";
    char* d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    dir_ = d;
    ASSERT_TRUE(coretest::OneNat(wan_, nat_, host_, dir_));
    coturn_.emplace(coretest::StunCoturn(wan_, dir_), dir_ + "/turn.out");
    // Waits inside the wan namespace, where the server listens; the port cannot be seen from the
    // test's own namespace.
    ASSERT_TRUE(coretest::WaitUdpListening(wan_, {3478})) << "coturn did not start";
  }
  void TearDown() override {
    // The server stops before its namespace and its directory are removed. If SetUp failed before
    // dir_ was set, the prefix check skips the deletion.
    coturn_.reset();
    net_.Remove();
    if (dir_.rfind("/tmp/callcore-nat-", 0) == 0) Sh("rm -rf '" + dir_ + "'");
  }
  coretest::Netns net_{"zc"};
  std::string wan_, nat_, host_, dir_;
  std::optional<sipua_test::PeerProcess> coturn_;
};

TEST_F(CorePeerNat, StunCommandGetsTheNatsPublicAddress) {
  int rc = 0;
  // Started inside the host namespace, so its requests can reach the server only through the NAT.
  std::string out = RunCommand("ip netns exec " + host_ + " " + ZUNA_CORE_BIN +
                            " stun --server 203.0.113.1:3478 --audio-port 40000 --video-port 40002",
                        &rc);
  EXPECT_EQ(rc, 0) << out;
  // The space after the address ends it, so a longer one cannot match. The mapped port is left
  // unchecked because the NAT may choose it.
  EXPECT_NE(out.find("audio 203.0.113.10 "), std::string::npos) << out;
  EXPECT_NE(out.find("video 203.0.113.10 "), std::string::npos) << out;
  // Both streams got the same public address, so it also becomes the session address.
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
  // One unbroken string, so the check covers the order of the lines and also that nothing is
  // printed between them.
  EXPECT_NE(out.find("slot0 2 Ready [core: ready]\nslot1 1 Registration in progress [registration: in progress]\n"
                     "slot1 2 Registration sucessful [registration: registered]\n"
                     "slot9 Registration on sip:" + proxy + " successful.\n"),
            std::string::npos)
      << out;
  // The program has to unregister before it ends, not just exit while still registered.
  EXPECT_NE(out.find("slot1 3 Unregistration done [registration: unregistered]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("slot0 0 Off [core: off]\n"), std::string::npos) << out;
  // The password read from standard input; a wrong one ends in state 4.
  out = RunCommand("sh -c 'echo wrong | " + std::string(ZUNA_CORE_BIN) + " register --proxy " + proxy +
                       " --identity sip:alice@zuna.test'",
                   &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("slot1 4 Authentication failure [registration: failed]\n"), std::string::npos) << out;
}

// A program a test starts carries the test's resolver guard: a name off loopback is refused
// before any query leaves (the guard says so on the program's standard error).
TEST(CoreTool, ProgramStartedByATestCannotLookUpARealName) {
  int rc = 0;
  // Unlike RunCommand this leaves the last argument at its default, because the guard's message on
  // standard error must be part of the output.
  std::string out = coretest::RunShell(
      std::string(ZUNA_CORE_BIN) + " stun --server guard-probe.example.org:3478 --no-video </dev/null", &rc, 60);
  EXPECT_NE(out.find("resolver guard: getaddrinfo of \"guard-probe.example.org\" refused"), std::string::npos)
      << out;
  // The two spaces enclose an empty address, and the port is 0. The leading line break ties the
  // match to the start of a line.
  EXPECT_NE(out.find("\naudio  0\n"), std::string::npos) << out;  // no mapped address came back
}
