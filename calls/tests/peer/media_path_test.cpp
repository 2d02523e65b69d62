// Two user agents on one host call each other through the development SIP server and exchange RTP
// both ways. Each is a zuna-core program with the call core's default media ports, as two zuna
// programs on one machine have: each side must receive what the other sent, and only that (never
// its own packets, nor nothing because the other took them).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "calls/tests/peer/peer_files.h"
#include "cmake/testing/test_peer.h"
#include "devserver/tests/sip/dev_sip_stack.h"

namespace {

using calltest::readFile;
using calltest::waitFileHas;

struct RtpCount {
  bool found = false;
  long sent = 0;
  long received = 0;
};

// zuna-core's closing "rtp sent N received M" line.
RtpCount rtpCount(const std::string& out) {
  std::smatch m;
  RtpCount c;
  if (std::regex_search(out, m, std::regex(R"(rtp sent (\d+) received (\d+))"))) {
    c.found = true;
    c.sent = std::stol(m[1]);
    c.received = std::stol(m[2]);
  }
  return c;
}

class MediaPath : public ::testing::Test {
 protected:
  devserver::DevSipStack servers;
  devserver::OnAirServerProcess& http = servers.http;
  devserver::DevSipServer& sip = servers.sip;
  std::filesystem::path dir;

  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuna-media-path-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    http.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "anna.tester"}, {"password", "pw-anna-1"}},
                                         {{"idx", 1002}, {"id", "bob.tester"}, {"password", "pw-bob-2"}}}));
    for (const auto& [name, hz] : {std::pair{"anna", 440}, std::pair{"bob", 1000}}) {
      const std::string cmd = "sox -q -n -r 8000 -c 1 -b 16 " + (dir / (std::string(name) + ".wav")).string() +
                              " synth 20 sine " + std::to_string(hz) + " vol 0.5";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << "sox could not make " << name << "'s tone";
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // zuna-core "call"/"answer" as "**<index>" over UDP (the paid-call name), default media ports.
  std::vector<std::string> phone(const std::string& cmd, const std::string& name, int idx, const std::string& seconds) {
    std::vector<std::string> args = {ZUNA_CORE_BIN, cmd};
    if (cmd == "call") args.push_back("sip:**1002@" + sip.udpHost());
    const std::vector<std::string> rest = {
        "--proxy", "sip:" + sip.udpHost(), "--identity", "sip:**" + std::to_string(idx) + "@" + sip.udpHost(),
        "--play", (dir / (name + ".wav")).string(), "--record", (dir / (name + "-heard.wav")).string(),
        "--duration", seconds, "--timeout", "60"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
};

TEST_F(MediaPath, TwoUserAgentsOnOneHostEachReceiveWhatTheOtherSent) {
  const auto bobLog = dir / "bob.log", annaLog = dir / "anna.log";
  const pid_t bob = zuna_testing::StartPeer(phone("answer", "bob", 1002, "20"),
                                            zuna_testing::LogTo(bobLog.string(), {"ZUNA_SIP_PASSWORD=pw-bob-2"}));
  ASSERT_GT(bob, 0) << "bob's zuna-core did not start";
  ASSERT_TRUE(waitFileHas(bobLog, "registered\n", bob, 30000)) << readFile(bobLog) << sip.log();
  const pid_t anna = zuna_testing::StartPeer(phone("call", "anna", 1001, "3"),
                                             zuna_testing::LogTo(annaLog.string(), {"ZUNA_SIP_PASSWORD=pw-anna-1"}));
  ASSERT_GT(anna, 0) << "anna's zuna-core did not start";
  const int annaStatus = zuna_testing::WaitPeer(anna, 60000);
  const int bobStatus = zuna_testing::WaitPeer(bob, 60000);
  if (annaStatus < 0) zuna_testing::StopPeer(anna);
  if (bobStatus < 0) zuna_testing::StopPeer(bob);
  const std::string annaOut = readFile(annaLog), bobOut = readFile(bobLog);
  ASSERT_EQ(annaStatus, 0) << annaOut << sip.log();
  ASSERT_EQ(bobStatus, 0) << bobOut;

  const RtpCount a = rtpCount(annaOut), b = rtpCount(bobOut);
  ASSERT_TRUE(a.found) << annaOut;
  ASSERT_TRUE(b.found) << bobOut;
  // Three seconds of 20 ms packets from the caller, a little more from the callee (it answers
  // first and hangs up last): 150 at least each way.
  EXPECT_GE(a.sent, 140) << annaOut;
  EXPECT_GE(b.sent, 140) << bobOut;
  // Each side gets most of what the other sent (the first and last packets may cross a start or
  // an end), and never more: more would be its own packets coming back to it.
  EXPECT_GE(b.received, a.sent * 8 / 10) << "bob heard too little of anna\n" << annaOut << bobOut;
  EXPECT_LE(b.received, a.sent) << "bob got packets anna did not send\n" << annaOut << bobOut;
  EXPECT_GE(a.received, b.sent * 6 / 10) << "anna heard too little of bob\n" << annaOut << bobOut;
  EXPECT_LE(a.received, b.sent) << "anna got packets bob did not send\n" << annaOut << bobOut;
}

}  // namespace
