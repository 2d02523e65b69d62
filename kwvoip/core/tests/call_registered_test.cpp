// Two zuna-core processes registered with digest at kamailio (registrar and record-routing proxy)
// call each other through it: the INVITE is challenged, relayed to the registered contact, and
// each side hears the other's tone.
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

#include "sipua_test_support.h"
#include "kwvoip/core/tests/tool_test_support.h"

namespace {

using coretest::RunShell;
using coretest::SoxStat;
using coretest::ReadFile;
using coretest::WaitFileHas;

// kamailio with the two accounts, on a free UDP port of 127.0.0.1; its folder under /tmp.
class Registrar {
 public:
  // The folder must exist already: the log and kamailio's runtime files go there. A port that was
  // free when picked can still be taken before kamailio binds it, which then shows as not ready.
  explicit Registrar(const std::string& dir) : port_(sipua_test::FreeUdpPort()), dir_(dir) {
    process_ = new sipua_test::PeerProcess(
        {"kamailio", "-f", std::string(SIPUA_TEST_DIR) + "/../callcontrol/kamailio_calls.cfg", "-DD", "-E", "-m", "32",
         "-M", "8", "-Y", dir_, "-w", dir_, "-l", "udp:127.0.0.1:" + std::to_string(port_)},
        dir_ + "/kamailio.log");
    // The && skips the wait when the process never started. Callers must check ready() before
    // using the port.
    ready_ = process_->started() && sipua_test::WaitUdpBound(*process_, port_, zuna_testing::kPeerStartMs);
  }
  ~Registrar() { delete process_; }
  int port() const { return port_; }
  bool ready() const { return ready_; }
  // Read afresh on each call, so a failed check prints what kamailio has written up to that
  // moment.
  std::string log() const { return ReadFile(dir_ + "/kamailio.log"); }

 private:
  int port_;
  std::string dir_;
  sipua_test::PeerProcess* process_ = nullptr;
  bool ready_ = false;
};

}  // namespace

TEST(CorePeerCallRegistered, TwoRegisteredCoresCallThroughKamailio) {
  std::string dir = "/tmp/zuna-callreg-" + std::to_string(getpid());
  // The process id keeps parallel runs apart; the rm clears what an earlier process with the same
  // id may have left.
  ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  int rc = 0;
  // Each side gets its own pitch, so a recording shows whose tone it holds. The 30 s outlast the 5
  // s call, and zuna-core takes only 16-bit mono PCM for --play.
  RunShell("sox -n -r 8000 -c 1 -b 16 " + dir + "/alice.wav synth 30 sine 440 vol 0.5", &rc);
  ASSERT_EQ(rc, 0) << "sox could not make alice's tone";
  RunShell("sox -n -r 8000 -c 1 -b 16 " + dir + "/bob.wav synth 30 sine 1000 vol 0.5", &rc);
  ASSERT_EQ(rc, 0) << "sox could not make bob's tone";
  {
    Registrar kam(dir);
    ASSERT_TRUE(kam.ready()) << "kamailio did not start\n" << kam.log();
    std::string proxy = "sip:127.0.0.1:" + std::to_string(kam.port());
    int bob_rtp = sipua_test::FreeRtpPort();
    // Ten ports up leaves room for RTP and the RTCP port after it: with bob on 20000 and 20001,
    // alice gets 20010 and 20011.
    int alice_rtp = bob_rtp + 10;
    std::string bin = ZUNA_CORE_BIN;
    std::string bob_log = dir + "/bob.log";
    // Bob runs in the background with his own log, because alice's command below blocks until her
    // call is over. His 30 s duration outlasts her 5 s, so she is the one who hangs up.
    auto* bob = new sipua_test::PeerProcess(
        {"env", "ZUNA_SIP_PASSWORD=bob-secret-1", bin, "answer", "--proxy", proxy, "--identity", "sip:bob@127.0.0.1",
         "--audio-port", std::to_string(bob_rtp), "--play", dir + "/bob.wav", "--record", dir + "/bob_rec.wav",
         "--duration", "30", "--timeout", "60"},
        bob_log);
    ASSERT_TRUE(bob->started()) << "bob's zuna-core did not start";
    // Alice may call only after this: kamailio needs bob's registered contact to relay the INVITE.
    ASSERT_TRUE(WaitFileHas(bob_log, "registered\n", 30000)) << ReadFile(bob_log) << kam.log();
    // The called address carries kamailio's port, not bob's, so the call cannot bypass the proxy.
    std::string out = RunShell("env ZUNA_SIP_PASSWORD=alice-secret-1 " + bin + " call sip:bob@127.0.0.1:" +
                                   std::to_string(kam.port()) + " --proxy " + proxy +
                                   " --identity sip:alice@127.0.0.1 --audio-port " + std::to_string(alice_rtp) +
                                   " --play " + dir + "/alice.wav --record " + dir +
                                   "/alice_rec.wav --duration 5 --timeout 30 </dev/null",
                               &rc);
    EXPECT_EQ(rc, 0) << out << kam.log();
    EXPECT_EQ(bob->Wait(90000), 0) << ReadFile(bob_log);
    delete bob;
    // Read after bob has exited, so the closing lines are in the log.
    std::string bob_out = ReadFile(bob_log);
    // "Call terminated" marks the side that hung up, "Call ended" the side that received the BYE.
    for (const char* line : {"registered\n", "slot2 7 ", "slot2 13 Call terminated", "slot2 18 Call released"})
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (const char* line : {"registered\n", "slot2 1 Incoming call", "slot2 7 Connected (streams running)",
                             "slot2 13 Call ended", "slot2 18 Call released"})
      EXPECT_NE(bob_out.find(line), std::string::npos) << line << "\n" << bob_out;
    // The INVITE went through kamailio: it was challenged there.
    EXPECT_NE(out.find("slot9 Contacting..."), std::string::npos);
  }
  // Measures seconds 1 to 4, leaving out the start of the call.
  double alice_heard = SoxStat(dir + "/alice_rec.wav", "Rough   frequency:", "trim 1 3");
  double bob_heard = SoxStat(dir + "/bob_rec.wav", "Rough   frequency:", "trim 1 3");
  // The pitches are crossed: alice must hear bob's 1000 Hz and bob her 440 Hz, each within 2 % (20
  // and 8.8 Hz).
  EXPECT_NEAR(alice_heard, 1000, 20);
  EXPECT_NEAR(bob_heard, 440, 8.8);
  // More than 4 s also means the window measured above (1 s skipped plus 3 s) was full.
  EXPECT_GT(SoxStat(dir + "/alice_rec.wav", "Length (seconds):"), 4.0);
  EXPECT_GT(SoxStat(dir + "/bob_rec.wav", "Length (seconds):"), 4.0);
  printf("alice heard %.0f Hz, bob heard %.0f Hz\n", alice_heard, bob_heard);
  (void)system(("rm -rf " + dir).c_str());
}
