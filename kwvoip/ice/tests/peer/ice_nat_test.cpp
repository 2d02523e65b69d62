// Two harness processes behind NATs made of network namespaces reach each other through coturn
// (STUN, and TURN for the relay-only path) and carry audio and video on both components.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmake/testing/test_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kPackets = 500;

int Sh(const std::string& cmd) {
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// key=value words of a harness output.
std::map<std::string, std::string> Parse(const std::string& text) {
  std::map<std::string, std::string> kv;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) kv[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return kv;
}

// A process started with its output in a file (cmake/testing/test_peer.h: its process group dies
// with the test); killed if still running at destruction.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& out,
        const std::vector<std::string>& env = {})
      : pid_(zuna_testing::StartPeer(argv, zuna_testing::LogTo(out.string(), env))) {}
  ~Child() { Kill(); }
  // The exit code, or -1 when it did not end in time (then it is killed).
  int Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const int status = zuna_testing::WaitPeer(pid_, static_cast<int>(timeout.count()));
    Kill();
    return status;
  }
  bool Running() { return pid_ > 0 && zuna_testing::PeerRunning(pid_); }
  void Kill() {
    if (pid_ <= 0) return;
    zuna_testing::StopPeer(pid_, SIGTERM);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// wan (coturn on 203.0.113.1) <- nat_a (203.0.113.10, masquerade) <- alice 192.0.2.2
//                             <- nat_b (203.0.113.20, masquerade) <- bob 198.51.100.2
class NatTopology : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names no other test (nor an earlier run) uses: this test removes only what it made.
    const std::string id = zuna_testing::UniqueNetnsName("zi");
    wan_ = id + "w";
    nat_a_ = id + "na";
    nat_b_ = id + "nb";
    alice_ = id + "a";
    bob_ = id + "b";
    dir_ = fs::temp_directory_path() / (id + "_ice");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::random_device rd;
    std::ostringstream pw;
    for (int i = 0; i < 4; ++i) pw << std::hex << rd();
    turn_password_ = pw.str();

    for (const std::string& ns : {wan_, nat_a_, nat_b_, alice_, bob_}) {
      ASSERT_EQ(Sh("ip netns add " + ns), 0) << "cannot create network namespace " << ns
                                             << " (needs root and iproute2)";
      made_.push_back(ns);
      ASSERT_EQ(Sh("ip -n " + ns + " link set lo up"), 0);
    }
    ASSERT_EQ(Sh("ip -n " + wan_ + " link add br0 type bridge"), 0);
    ASSERT_EQ(Sh("ip -n " + wan_ + " addr add 203.0.113.1/24 dev br0"), 0);
    ASSERT_EQ(Sh("ip -n " + wan_ + " link set br0 up"), 0);
    // The private networks behind the NATs are on no wire of the wan: what is sent there
    // vanishes, as it does on the internet (coturn's relay stops using a socket that got an
    // unreachable-network error).
    ASSERT_EQ(Sh("ip -n " + wan_ + " route add 192.0.2.0/24 dev br0"), 0);
    ASSERT_EQ(Sh("ip -n " + wan_ + " route add 198.51.100.0/24 dev br0"), 0);
    MakeNat(nat_a_, alice_, "pa", "203.0.113.10", "192.0.2");
    MakeNat(nat_b_, bob_, "pb", "203.0.113.20", "198.51.100");
  }

  void MakeNat(const std::string& nat, const std::string& host, const std::string& wan_port,
               const std::string& outer, const std::string& inner_net) {
    ASSERT_EQ(Sh("ip -n " + nat + " link add wan0 type veth peer name " + wan_port + " netns " + wan_), 0);
    ASSERT_EQ(Sh("ip -n " + wan_ + " link set " + wan_port + " master br0 up"), 0);
    ASSERT_EQ(Sh("ip -n " + nat + " addr add " + outer + "/24 dev wan0"), 0);
    ASSERT_EQ(Sh("ip -n " + nat + " link set wan0 up"), 0);
    ASSERT_EQ(Sh("ip -n " + nat + " link add lan0 type veth peer name eth0 netns " + host), 0);
    ASSERT_EQ(Sh("ip -n " + nat + " addr add " + inner_net + ".1/24 dev lan0"), 0);
    ASSERT_EQ(Sh("ip -n " + nat + " link set lan0 up"), 0);
    ASSERT_EQ(Sh("ip -n " + host + " addr add " + inner_net + ".2/24 dev eth0"), 0);
    ASSERT_EQ(Sh("ip -n " + host + " link set eth0 up"), 0);
    ASSERT_EQ(Sh("ip -n " + host + " route add default via " + inner_net + ".1"), 0);
    ASSERT_EQ(Sh("ip netns exec " + nat + " sysctl -qw net.ipv4.ip_forward=1"), 0);
    ASSERT_EQ(Nft(nat, "table ip nat {\n chain post {\n type nat hook postrouting priority 100;\n"
                       " oifname \"wan0\" masquerade\n }\n}"), 0);
    // A home router drops what nobody asked for. Dropped before it is confirmed, an early check
    // from the other side leaves no connection entry that would make the masquerade pick
    // another port for the answer.
    ASSERT_EQ(Nft(nat, "table ip filter {\n chain input {\n type filter hook input priority 0;\n"
                       " iifname \"wan0\" ct state new drop\n }\n}"), 0);
  }

  int Nft(const std::string& ns, const std::string& rules) {
    const fs::path f = dir_ / (ns + std::to_string(rule_files_++) + ".nft");
    std::ofstream(f) << rules << "\n";
    return Sh("ip netns exec " + ns + " nft -f " + f.string());
  }

  void TearDown() override {
    peers_.clear();
    turn_.reset();
    for (const std::string& ns : made_) Sh("ip netns del " + ns);
    made_.clear();
    // With ZUNA_ICE_DEBUG set the harnesses write libnice's debug lines: keep them to read.
    if (std::getenv("ZUNA_ICE_DEBUG") == nullptr) fs::remove_all(dir_);
  }

  void StartTurn() {
    turn_ = std::make_unique<Child>(
        std::vector<std::string>{"ip", "netns", "exec", wan_, "turnserver", "-c", ICE_TURN_CONFIG,
                                 "--listening-ip=203.0.113.1", "--relay-ip=203.0.113.1",
                                 "--user=zuna:" + turn_password_, "--userdb=" + (dir_ / "turndb").string(),
                                 "--pidfile=" + (dir_ / "turn.pid").string(),
                                 "--log-file=" + (dir_ / "turn.log").string()},
        dir_ / "turn.out");
    const auto end = Clock::now() + std::chrono::seconds(10);
    bool up = false;
    while (!up && Clock::now() < end && turn_->Running()) {
      up = Sh("ip netns exec " + wan_ + " ss -Hlun 'sport = :3478' | grep -q 3478") == 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << "coturn did not start: " << ReadFile(dir_ / "turn.out");
  }

  void StartPeer(const std::string& ns, const std::string& name, const std::string& other,
                 const std::string& local, bool incoming, bool turn, const std::string& ports) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns, ICE_PEER_HARNESS, "--name", name,
                                     "--peer", other, "--dir", dir_.string(), "--local", local,
                                     "--stun", "203.0.113.1:3478", "--packets", std::to_string(kPackets)};
    if (incoming) argv.push_back("--incoming");
    if (turn) {
      argv.insert(argv.end(), {"--turn", "203.0.113.1:3478", "--turn-user", "zuna"});
    }
    if (!ports.empty()) argv.insert(argv.end(), {"--ports", ports});
    peers_.push_back(std::make_unique<Child>(argv, dir_ / (name + ".out"),
                                             std::vector<std::string>{"ICE_TURN_PASSWORD=" + turn_password_}));
  }

  // Waits for both harnesses and returns their results.
  void Finish(std::map<std::string, std::string>* alice, std::map<std::string, std::string>* bob) {
    const int rc_a = peers_[0]->Wait(std::chrono::seconds(60));
    const int rc_b = peers_[1]->Wait(std::chrono::seconds(30));
    const std::string out_a = ReadFile(dir_ / "alice.out");
    const std::string out_b = ReadFile(dir_ / "bob.out");
    std::cout << "alice: " << out_a << "\nbob: " << out_b << std::endl;
    EXPECT_EQ(rc_a, 0) << out_a;
    EXPECT_EQ(rc_b, 0) << out_b;
    *alice = Parse(out_a);
    *bob = Parse(out_b);
  }

  void ExpectMedia(const std::map<std::string, std::string>& r) {
    ASSERT_EQ(r.count("rx1"), 1u);
    // Less than 1% loss on each component, all on the right component.
    EXPECT_GE(std::stoi(r.at("rx1")), kPackets * 99 / 100);
    EXPECT_GE(std::stoi(r.at("rx2")), kPackets * 99 / 100);
    EXPECT_EQ(r.at("bad"), "0");
    EXPECT_EQ(r.at("state"), "4");
  }

  std::string wan_, nat_a_, nat_b_, alice_, bob_;
  fs::path dir_;
  std::string turn_password_;
  std::vector<std::string> made_;
  std::unique_ptr<Child> turn_;
  std::vector<std::unique_ptr<Child>> peers_;
  int rule_files_ = 0;
};

TEST_F(NatTopology, HostAndSrflxThroughCoturnCarryAudioAndVideo) {
  ASSERT_NO_FATAL_FAILURE(StartTurn());
  StartPeer(alice_, "alice", "bob", "192.0.2.2", false, false, "");
  StartPeer(bob_, "bob", "alice", "198.51.100.2", true, false, "");
  std::map<std::string, std::string> a, b;
  Finish(&a, &b);
  for (const auto* r : {&a, &b}) {
    EXPECT_EQ(r->count("srflx") ? r->at("srflx") : "", "2");
    EXPECT_EQ(r->count("host") ? r->at("host") : "", "2");
    ExpectMedia(*r);
    EXPECT_EQ(r->at("known1"), "1");
    EXPECT_EQ(r->at("known2"), "1");
  }
}

TEST_F(NatTopology, RelayOnlyPathThroughTurn) {
  // No direct way between the two NATs; bob's NAT forwards his two media ports (as a UPnP
  // mapping would), so only a path through a relayed address works: alice's, which reaches
  // him, or bob's, which alice reaches through her NAT.
  ASSERT_EQ(Nft(nat_a_, "table ip filter {\n chain block {\n type filter hook forward priority 0;\n"
                        " ip daddr 203.0.113.20 drop\n ip saddr 203.0.113.20 drop\n }\n}"), 0);
  ASSERT_EQ(Nft(nat_b_, "table ip portmap {\n chain pre {\n type nat hook prerouting priority -100;\n"
                        " iifname \"wan0\" udp dport { 41000, 41002 } dnat to 198.51.100.2\n }\n}"), 0);
  ASSERT_NO_FATAL_FAILURE(StartTurn());
  StartPeer(alice_, "alice", "bob", "192.0.2.2", false, true, "");
  StartPeer(bob_, "bob", "alice", "198.51.100.2", true, true, "41000,41002");
  std::map<std::string, std::string> a, b;
  Finish(&a, &b);
  EXPECT_EQ(a.count("relay") ? a.at("relay") : "", "2");
  for (const char* pair : {"pair1", "pair2"})
    EXPECT_NE((a.count(pair) ? a.at(pair) : "").find("relay"), std::string::npos) << pair << " " << a[pair];
  ExpectMedia(a);
  ExpectMedia(b);
}

}  // namespace
