// Calls over ICE across a NAT made of network namespaces: the callee and coturn (STUN) sit on the
// "wan" side (203.0.113.1), the caller in a host behind a masquerading NAT (192.0.2.2 behind
// 203.0.113.10). Each call gets its own ICE transport; offer and answer carry ICE lines, both
// sides negotiate and the audio flows over the selected pair (is_p2p on both sides).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sipua_test_support.h"
#include "kwvoip/core/tests/netns_test_support.h"
#include "kwvoip/core/tests/tool_test_support.h"

namespace {

using coretest::RunShell;
using coretest::SoxStat;
using coretest::ReadFile;
using coretest::WaitFileHas;
using coretest::Sh;

// The caller's 440 Hz and the callee's 1000 Hz tones (30 s each) in |dir|.
void MakeTones(const std::string& dir) {
  int rc = 0;
  RunShell("sox -n -r 8000 -c 1 -b 16 " + dir + "/caller.wav synth 30 sine 440 vol 0.5", &rc);
  ASSERT_EQ(rc, 0) << "sox could not make the caller's tone";
  RunShell("sox -n -r 8000 -c 1 -b 16 " + dir + "/callee.wav synth 30 sine 1000 vol 0.5", &rc);
  ASSERT_EQ(rc, 0) << "sox could not make the callee's tone";
}

// Each side's recording in |dir| holds the other side's tone. The recordings start with the call,
// but the audio crosses only once ICE has chosen its pair, which a loaded machine can take seconds
// to do: the tones are measured in the last seconds before the caller's hang-up (3 s ending 1 s
// before each recording's end), never at a fixed time after the start.
void ExpectTonesHeard(const std::string& dir, const std::string& caller_out, const std::string& callee_out,
                      const char* label) {
  double heard_by_caller = SoxStat(dir + "/caller_rec.wav", "Rough   frequency:", "trim -4 3");
  double heard_by_callee = SoxStat(dir + "/callee_rec.wav", "Rough   frequency:", "trim -4 3");
  EXPECT_NEAR(heard_by_caller, 1000, 20) << caller_out;
  EXPECT_NEAR(heard_by_callee, 440, 8.8) << callee_out;
  printf("%s: caller heard %.0f Hz, callee heard %.0f Hz\n", label, heard_by_caller, heard_by_callee);
}

// wan (coturn and the callee on 203.0.113.1) <- nat (203.0.113.10, masquerade) <- host 192.0.2.2
class CorePeerCallIce : public ::testing::Test {
 protected:
  void SetUp() override {
    wan_ = net_.Name("w");
    nat_ = net_.Name("n");
    host_ = net_.Name("h");
    for (const std::string& ns : {wan_, nat_, host_}) ASSERT_TRUE(net_.Add(ns));
    dir_ = "/tmp/zuna-callice-" + std::to_string(getpid());
    ASSERT_EQ(Sh("rm -rf " + dir_ + " && mkdir -p " + dir_), 0);
    ASSERT_TRUE(coretest::OneNat(wan_, nat_, host_, dir_));
    coturn_ = new sipua_test::PeerProcess(coretest::StunCoturn(wan_, dir_), dir_ + "/turn.out");
    ASSERT_TRUE(coretest::WaitUdpListening(wan_, {3478})) << "coturn did not start";
  }
  void TearDown() override {
    delete callee_;
    delete coturn_;
    net_.Remove();
    if (dir_.rfind("/tmp/zuna-callice-", 0) == 0) Sh("rm -rf '" + dir_ + "'");
  }
  coretest::Netns net_{"zi"};
  std::string wan_, nat_, host_, dir_;
  sipua_test::PeerProcess* coturn_ = nullptr;
  sipua_test::PeerProcess* callee_ = nullptr;
};

}  // namespace

TEST_F(CorePeerCallIce, TwoCoresCallOverIceAcrossANat) {
  ASSERT_NO_FATAL_FAILURE(MakeTones(dir_));
  int rc = 0;
  std::string bin = ZUNA_CORE_BIN;
  std::string callee_log = dir_ + "/callee.log";
  callee_ = new sipua_test::PeerProcess(
      {"ip", "netns", "exec", wan_, bin, "answer", "--sip-port", "5070", "--audio-port", "40000", "--stun",
       "203.0.113.1:3478", "--play", dir_ + "/callee.wav", "--record", dir_ + "/callee_rec.wav", "--duration", "30",
       "--timeout", "60"},
      callee_log);
  ASSERT_TRUE(callee_->started()) << "the answering zuna-core did not start";
  ASSERT_TRUE(WaitFileHas(callee_log, "sip-port 5070\n", 30000)) << ReadFile(callee_log);
  std::string out = RunShell("ip netns exec " + host_ + " " + bin + " call sip:bob@203.0.113.1:5070 --sip-port 5072" +
                                 " --audio-port 40010 --stun 203.0.113.1:3478 --play " + dir_ + "/caller.wav --record " +
                                 dir_ + "/caller_rec.wav --duration 10 --timeout 30 </dev/null",
                             &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(callee_->Wait(90000), 0) << ReadFile(callee_log);
  std::string callee_out = ReadFile(callee_log);
  EXPECT_NE(out.find("p2p\n"), std::string::npos) << out;
  EXPECT_NE(callee_out.find("p2p\n"), std::string::npos) << callee_out;
  for (const char* line : {"slot2 7 ", "slot2 18 Call released"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_NE(callee_out.find(line), std::string::npos) << line << "\n" << callee_out;
  }
  ExpectTonesHeard(dir_, out, callee_out, "over ICE across the NAT");
}

namespace {

// Two hosts, each behind a NAT of its own, on one wan bridge with kamailio and coturn:
//   host a 192.0.2.2 -> nat a (203.0.113.10) -> wan 203.0.113.1 <- nat b (203.0.113.20) <- host b 198.51.100.2
// Each NAT masquerades and, like any home router, drops what arrives unasked on its wan side.
// Without that drop, the peer's first check (sent before ours left) was taken in by the NAT box
// itself and kept as a connection; our own check to that peer then clashed with it and left from
// another port, so neither side's checks ever got through (no hole punched).
class TwoNatsOnAWan : public ::testing::Test {
 protected:
  TwoNatsOnAWan(const char* ns_prefix, std::string dir_prefix)
      : net_{ns_prefix}, dir_prefix_(std::move(dir_prefix)) {
    wan_ = net_.Name("w");
    for (const char* side : {"a", "b"}) {
      nat_[side[0] - 'a'] = net_.Name(std::string("n") + side);
      host_[side[0] - 'a'] = net_.Name(std::string("h") + side);
    }
  }

  // The namespaces and links; |wan_extra| runs on the wan once its bridge is up; with
  // |per_destination| the NATs give every destination its own public port.
  void MakeNets(const std::vector<std::string>& wan_extra, bool per_destination) {
    for (const std::string& ns : {wan_, nat_[0], nat_[1], host_[0], host_[1]}) ASSERT_TRUE(net_.Add(ns));
    std::vector<std::string> wan = {"ip -n " + wan_ + " link add br0 type bridge",
                                    "ip -n " + wan_ + " addr add 203.0.113.1/24 dev br0",
                                    "ip -n " + wan_ + " link set br0 up"};
    wan.insert(wan.end(), wan_extra.begin(), wan_extra.end());
    ASSERT_TRUE(coretest::ShAll(wan));
    const char* nat_wan[2] = {"203.0.113.10/24", "203.0.113.20/24"};
    const char* nat_lan[2] = {"192.0.2.1/24", "198.51.100.1/24"};
    const char* host_addr[2] = {"192.0.2.2/24", "198.51.100.2/24"};
    const char* host_gw[2] = {"192.0.2.1", "198.51.100.1"};
    dir_ = dir_prefix_ + std::to_string(getpid());
    ASSERT_EQ(Sh("rm -rf " + dir_ + " && mkdir -p " + dir_), 0);
    coretest::WriteNatRules(dir_ + "/nat.nft", true, per_destination);
    for (int i = 0; i < 2; ++i) {
      std::string port = std::string("e") + static_cast<char>('a' + i);
      ASSERT_TRUE(coretest::ShAll({"ip -n " + nat_[i] + " link add wan0 type veth peer name " + port + " netns " + wan_,
                                   "ip -n " + wan_ + " link set " + port + " master br0 up"}));
      ASSERT_TRUE(coretest::JoinNat(nat_[i], nat_wan[i], host_[i], nat_lan[i], host_addr[i], host_gw[i],
                                    dir_ + "/nat.nft"));
    }
  }

  // coturn run as |coturn| and kamailio on the wan, both listening.
  void StartServers(const std::vector<std::string>& coturn) {
    coturn_ = new sipua_test::PeerProcess(coturn, dir_ + "/turn.out");
    kamailio_ = new sipua_test::PeerProcess(
        {"ip", "netns", "exec", wan_, "kamailio", "-f", std::string(SIPUA_TEST_DIR) + "/../callcontrol/kamailio_nat.cfg",
         "-DD", "-E", "-m", "32", "-M", "8", "-Y", dir_, "-w", dir_, "-l", "udp:203.0.113.1:5060"},
        dir_ + "/kamailio.log");
    ASSERT_TRUE(coretest::WaitUdpListening(wan_, {3478, 5060}))
        << "coturn or kamailio did not start\n" << ReadFile(dir_ + "/turn.out") << ReadFile(dir_ + "/kamailio.log");
  }

  void TearDown() override {
    delete callee_;
    delete kamailio_;
    delete coturn_;
    net_.Remove();
    if (!dir_.empty() && dir_.rfind(dir_prefix_, 0) == 0) Sh("rm -rf '" + dir_ + "'");
  }

  coretest::Netns net_;
  std::string dir_prefix_;
  std::string wan_, nat_[2], host_[2], dir_;
  sipua_test::PeerProcess* coturn_ = nullptr;
  sipua_test::PeerProcess* kamailio_ = nullptr;
  sipua_test::PeerProcess* callee_ = nullptr;
};

class CorePeerCallIceTwoNats : public TwoNatsOnAWan {
 protected:
  CorePeerCallIceTwoNats() : TwoNatsOnAWan("zj", "/tmp/zuna-callice2-") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeNets({}, false));
    ASSERT_NO_FATAL_FAILURE(StartServers(coretest::StunCoturn(wan_, dir_)));
  }
};

}  // namespace

// Both cores register at kamailio from behind their NATs and call through it. The callee's answer
// carries its server-reflexive address in c= (it used to leave without SDP, which the caller took
// for "No codec intersection"); both sides reach 7, the checks punch through both NATs (is_p2p on
// both sides), each side hears the other's tone and both end in 18.
TEST_F(CorePeerCallIceTwoNats, RegisteredCoresBehindTwoNatsConnectThroughKamailio) {
  ASSERT_NO_FATAL_FAILURE(MakeTones(dir_));
  int rc = 0;
  std::string bin = ZUNA_CORE_BIN;
  std::string bob_log = dir_ + "/bob.log";
  callee_ = new sipua_test::PeerProcess(
      {"ip", "netns", "exec", host_[1], "env", "ZUNA_SIP_PASSWORD=bob-secret-1", bin, "answer", "--proxy",
       "sip:203.0.113.1:5060", "--identity", "sip:bob@203.0.113.1", "--sip-port", "5070", "--audio-port", "40000",
       "--stun", "203.0.113.1:3478", "--play", dir_ + "/callee.wav", "--record", dir_ + "/callee_rec.wav",
       "--duration", "30", "--timeout", "60"},
      bob_log);
  ASSERT_TRUE(callee_->started()) << "bob's zuna-core did not start";
  ASSERT_TRUE(WaitFileHas(bob_log, "registered\n", 30000)) << ReadFile(bob_log) << ReadFile(dir_ + "/kamailio.log");
  std::string out = RunShell("ip netns exec " + host_[0] + " env ZUNA_SIP_PASSWORD=alice-secret-1 " + bin +
                                 " call --verbose sip:bob@203.0.113.1:5060 --proxy sip:203.0.113.1:5060 --identity"
                                 " sip:alice@203.0.113.1 --sip-port 5072 --audio-port 40010 --stun 203.0.113.1:3478"
                                 " --play " + dir_ + "/caller.wav --record " + dir_ + "/caller_rec.wav"
                                 " --duration 10 --timeout 30 </dev/null",
                             &rc);
  EXPECT_EQ(rc, 0) << out << ReadFile(dir_ + "/kamailio.log");
  EXPECT_EQ(callee_->Wait(90000), 0) << ReadFile(bob_log);
  std::string bob_out = ReadFile(bob_log);
  EXPECT_EQ(out.find("No codec intersection"), std::string::npos) << out;
  EXPECT_NE(out.find("p2p\n"), std::string::npos) << out;
  EXPECT_NE(bob_out.find("p2p\n"), std::string::npos) << bob_out;
  for (const char* line : {"registered\n", "slot2 7 ", "slot2 18 Call released"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_NE(bob_out.find(line), std::string::npos) << line << "\n" << bob_out;
  }
  ExpectTonesHeard(dir_, out, bob_out, "over ICE across two NATs");
}

namespace {

constexpr const char* kTurnPassword = "relay-secret-7";

// The "rtp sent N received M" count of received packets in a zuna-core output; -1 without one.
long RtpReceived(const std::string& out) {
  size_t at = out.find("rtp sent ");
  if (at == std::string::npos) return -1;
  at = out.find(" received ", at);
  return at == std::string::npos ? -1 : atol(out.c_str() + at + 10);
}

// The public port "stun" reports for the audio port in a zuna-core stun output; -1 without one.
long StunAudioPort(const std::string& out) {
  size_t at = out.find("audio 203.0.113.");
  if (at == std::string::npos) return -1;
  at = out.find(' ', at + 6);
  return at == std::string::npos ? -1 : atol(out.c_str() + at + 1);
}

// The two-NAT set-up with NATs that give every destination its own public port (each side's
// checks toward the other's mapped address leave from a port the other never learnt, and what
// comes unasked is dropped): no direct path exists. coturn on the wan relays (TURN).
//   host a 192.0.2.2 -> nat a (203.0.113.10) -> wan 203.0.113.1/.2 <- nat b (203.0.113.20) <- host b 198.51.100.2
class CorePeerCallTurn : public TwoNatsOnAWan {
 protected:
  CorePeerCallTurn() : TwoNatsOnAWan("zt", "/tmp/zuna-callturn-") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeNets(
        {"ip -n " + wan_ + " addr add 203.0.113.2/24 dev br0",
         // As on the internet, what goes to the hosts' private addresses is lost on the way (an
         // unreachable error made coturn close the allocation that tried the peer's host
         // candidate): a default route to a neighbour that takes nothing.
         "ip -n " + wan_ + " link add void0 type veth peer name void1",
         "ip -n " + wan_ + " addr add 10.255.255.2/30 dev void0", "ip -n " + wan_ + " link set void0 up",
         "ip -n " + wan_ + " link set void1 up",
         "ip -n " + wan_ + " neigh add 10.255.255.1 lladdr 02:00:00:00:00:01 dev void0 nud permanent",
         "ip -n " + wan_ + " route add default via 10.255.255.1"},
        true));
    {
      std::ofstream pass(dir_ + "/turn.pass");
      pass << kTurnPassword << "\n";
    }
    ASSERT_NO_FATAL_FAILURE(StartServers(coretest::RelayCoturn(wan_, dir_, std::string("zuna:") + kTurnPassword)));
  }

  // Bob (host b) answers, alice (host a) calls him through kamailio, both with STUN on coturn and,
  // with |turn|, its relay, reached over TCP with |tcp| (alice's password from a file, bob's from
  // the environment; bob logs everything). Alice's output is returned, bob's in |bob_out|.
  std::string Call(bool turn, bool tcp, std::string* bob_out, int* rc) {
    MakeTones(dir_);
    std::string bin = ZUNA_CORE_BIN;
    std::string bob_log = dir_ + "/bob.log";
    std::vector<std::string> bob = {"ip", "netns", "exec", host_[1], "env", "ZUNA_SIP_PASSWORD=bob-secret-1"};
    // Bob's log holds everything, libnice's debug lines too.
    if (turn)
      for (std::string e : {std::string("ZUNA_TURN_PASSWORD=") + kTurnPassword, std::string("ZUNA_ICE_DEBUG=1"),
                            std::string("G_MESSAGES_DEBUG=libnice libnice-stun")})
        bob.push_back(e);
    for (const std::string& a :
         {bin, std::string("answer"), std::string("--verbose"), std::string("--proxy"),
          std::string("sip:203.0.113.1:5060"), std::string("--identity"), std::string("sip:bob@203.0.113.1"),
          std::string("--sip-port"), std::string("5070"), std::string("--audio-port"), std::string("40000"),
          std::string("--stun"), std::string("203.0.113.1:3478"), std::string("--play"), dir_ + "/callee.wav",
          std::string("--record"), dir_ + "/callee_rec.wav", std::string("--duration"), std::string("30"),
          std::string("--timeout"), std::string("60")})
      bob.push_back(a);
    if (turn)
      for (const char* a : {"--turn", "203.0.113.1:3478", "--turn-user", "zuna"}) bob.push_back(a);
    if (turn && tcp) bob.push_back("--turn-tcp");
    callee_ = new sipua_test::PeerProcess(bob, bob_log);
    EXPECT_TRUE(callee_->started()) << "bob's zuna-core did not start";
    EXPECT_TRUE(WaitFileHas(bob_log, "registered\n", 30000)) << ReadFile(bob_log) << ReadFile(dir_ + "/kamailio.log");
    std::string out = RunShell("ip netns exec " + host_[0] + " env ZUNA_SIP_PASSWORD=alice-secret-1 " + bin +
                                   " call sip:bob@203.0.113.1:5060 --proxy sip:203.0.113.1:5060 --identity"
                                   " sip:alice@203.0.113.1 --sip-port 5072 --audio-port 40010 --stun 203.0.113.1:3478" +
                                   (turn ? " --turn 203.0.113.1:3478 --turn-user zuna --turn-password-file " + dir_ +
                                               "/turn.pass" + (tcp ? " --turn-tcp" : "")
                                         : std::string()) +
                                   " --play " + dir_ + "/caller.wav --record " + dir_ + "/caller_rec.wav"
                                   " --duration 10 --timeout 30 </dev/null",
                               rc);
    EXPECT_EQ(callee_->Wait(90000), 0) << ReadFile(bob_log);
    *bob_out = ReadFile(bob_log);
    return out;
  }

};

}  // namespace

// The NATs really map per destination: one local port asked from two server addresses gets two
// public ports (a plain masquerade keeps the port for both). Through the relay the call connects:
// ICE negotiates (is_p2p reports a negotiated pair, relayed or not), the audio pair of at least one
// side runs over a relayed candidate, each side hears the other's tone and both end in 18. The
// relay's password shows in no output, not even in bob's full log with libnice's debug lines.
TEST_F(CorePeerCallTurn, CoresBehindPerDestinationNatsTalkThroughTheRelay) {
  std::string bin = ZUNA_CORE_BIN;
  long mapped[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    int rc = 0;
    std::string out = RunShell("ip netns exec " + host_[0] + " " + bin + " stun --server 203.0.113." +
                                   std::to_string(i + 1) + ":3478 --audio-port 41000 --video-port 41002",
                               &rc);
    ASSERT_EQ(rc, 0) << out;
    mapped[i] = StunAudioPort(out);
    ASSERT_GT(mapped[i], 0) << out;
  }
  EXPECT_NE(mapped[0], mapped[1]) << "the NAT kept one mapping for two destinations";

  int rc = 0;
  std::string bob_out;
  std::string out = Call(true, false, &bob_out, &rc);
  EXPECT_EQ(rc, 0) << out << ReadFile(dir_ + "/turn.log");
  EXPECT_NE(out.find("p2p\n"), std::string::npos) << out;
  EXPECT_NE(bob_out.find("p2p\n"), std::string::npos) << bob_out;
  bool relayed = false;
  for (const std::string* o : {&out, &bob_out})
    relayed = relayed || o->find("pair relay>") != std::string::npos || o->find(">relay\n") != std::string::npos;
  EXPECT_TRUE(relayed) << "no side's audio pair is relayed\n" << out << bob_out;
  for (const char* line : {"registered\n", "slot2 7 ", "slot2 18 Call released"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_NE(bob_out.find(line), std::string::npos) << line << "\n" << bob_out;
  }
  ExpectTonesHeard(dir_, out, bob_out, "through the TURN relay across two per-destination NATs");
  EXPECT_NE(bob_out.find("rtp-message-"), std::string::npos) << "bob's log is not the full one";
  EXPECT_NE(bob_out.find("user/pass : zuna -- <hidden>"), std::string::npos) << "bob's log lacks libnice's lines";
  EXPECT_EQ(out.find(kTurnPassword), std::string::npos) << out;
  EXPECT_EQ(bob_out.find(kTurnPassword), std::string::npos) << "the TURN password is in bob's log";
  std::string hex;
  for (const char* c = kTurnPassword; *c != '\0'; ++c) {
    char two[3];
    snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*c));
    hex += two;
  }
  EXPECT_EQ(bob_out.find(hex), std::string::npos) << "the TURN password is in bob's log as a key";
}

// With the over-TCP switch both sides reach the relay over TCP: with the server's UDP port closed
// the call is still relayed and heard both ways.
TEST_F(CorePeerCallTurn, OverTcpTheRelayCarriesTheCall) {
  ASSERT_TRUE(coretest::ShAll({"ip netns exec " + wan_ + " nft add table ip noudp",
                               "ip netns exec " + wan_ +
                                   " nft add chain ip noudp in '{ type filter hook input priority 0; }'",
                               "ip netns exec " + wan_ + " nft add rule ip noudp in udp dport 3478 drop"}));
  int rc = 0;
  std::string bob_out;
  std::string out = Call(true, true, &bob_out, &rc);
  EXPECT_EQ(rc, 0) << out;
  bool relayed = false;
  for (const std::string* o : {&out, &bob_out})
    relayed = relayed || o->find("pair relay>") != std::string::npos || o->find(">relay\n") != std::string::npos;
  EXPECT_TRUE(relayed) << "no side's audio pair is relayed\n" << out << bob_out;
  for (const char* line : {"slot2 7 ", "slot2 18 Call released"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_NE(bob_out.find(line), std::string::npos) << line << "\n" << bob_out;
  }
  ExpectTonesHeard(dir_, out, bob_out, "through the TURN relay over TCP");
}

// The same two cores without the relay: the call itself connects through kamailio, but ICE finds
// no pair and not one RTP packet crosses (with a plain masquerade the same call is heard, see
// CorePeerCallIceTwoNats).
TEST_F(CorePeerCallTurn, WithoutTheRelayNoAudioCrossesPerDestinationNats) {
  int rc = 0;
  std::string bob_out;
  std::string out = Call(false, false, &bob_out, &rc);
  for (const char* line : {"registered\n", "slot2 7 ", "slot2 18 Call released"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_NE(bob_out.find(line), std::string::npos) << line << "\n" << bob_out;
  }
  EXPECT_EQ(out.find("p2p\n"), std::string::npos) << out;
  EXPECT_EQ(bob_out.find("p2p\n"), std::string::npos) << bob_out;
  EXPECT_EQ(RtpReceived(out), 0) << out;
  EXPECT_EQ(RtpReceived(bob_out), 0) << bob_out;
  EXPECT_EQ(out.find("rtp sent 0 "), std::string::npos) << "the caller sent nothing\n" << out;
}

// A TURN password file that cannot be read stops zuna-core before any call: it never goes on with
// an empty password (whose allocations would all be refused).
TEST(CoreCallToolTurn, UnreadableTurnPasswordFileStopsBeforeTheCall) {
  int rc = 0;
  std::string out = RunShell(std::string(ZUNA_CORE_BIN) +
                                 " call sip:bob@127.0.0.1:9 --sip-port 0 --turn 127.0.0.1:3478 --turn-user zuna"
                                 " --turn-password-file /nonexistent/turn.pass --timeout 5 </dev/null",
                             &rc);
  EXPECT_EQ(rc, 2) << out;
  EXPECT_NE(out.find("cannot read the TURN password file\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("slot2 "), std::string::npos) << out;
}
