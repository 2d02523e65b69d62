// Two zuna-core processes call each other on loopback: each plays its own tone from a file and
// records what it decodes; sox finds the other side's tone in each recording.
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace

TEST(CorePeerCallTool, TwoProcessesCallEachOtherWithAudioBothWays) {
  std::string dir = "/tmp/zuna-calltool-" + std::to_string(getpid());
  ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  int rc = 0;
  RunShell("sox -n -r 8000 -c 1 -b 16 " + dir + "/caller.wav synth 8 sine 440 vol 0.5", &rc);
  ASSERT_EQ(rc, 0) << "sox could not make the caller's tone";
  RunShell("sox -n -r 8000 -c 1 -b 16 " + dir + "/callee.wav synth 8 sine 1000 vol 0.5", &rc);
  ASSERT_EQ(rc, 0) << "sox could not make the callee's tone";
  int callee_sip = sipua_test::FreeUdpPort();
  int caller_sip = sipua_test::FreeUdpPort();
  while (caller_sip == callee_sip) caller_sip = sipua_test::FreeUdpPort();
  int callee_rtp = sipua_test::FreeUdpPort() & ~1;
  int caller_rtp = callee_rtp + 10;
  std::string bin = ZUNA_CORE_BIN;
  std::string callee_log = dir + "/callee.log";
  auto* callee = new sipua_test::PeerProcess(
      {bin, "answer", "--sip-port", std::to_string(callee_sip), "--audio-port", std::to_string(callee_rtp), "--play",
       dir + "/callee.wav", "--record", dir + "/callee_rec.wav", "--duration", "20", "--timeout", "60"},
      callee_log);
  ASSERT_TRUE(callee->started()) << "the answering zuna-core did not start";
  ASSERT_TRUE(sipua_test::WaitUdpBound(*callee, callee_sip, 20000)) << "the answering zuna-core does not listen";
  std::string out = RunShell(bin + " call sip:bob@127.0.0.1:" + std::to_string(callee_sip) + " --sip-port " +
                            std::to_string(caller_sip) + " --audio-port " + std::to_string(caller_rtp) + " --play " +
                            dir + "/caller.wav --record " + dir + "/caller_rec.wav --duration 5 --timeout 30 --dtmf 1#9 </dev/null",
                        &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(callee->Wait(60000), 0) << ReadFile(callee_log);
  delete callee;
  std::string callee_out = ReadFile(callee_log);
  for (const char* line : {"slot2 7 ", "slot2 13 Call terminated", "slot2 18 Call released"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // The caller's digits went as RFC 2833 events and reached the callee's slot 5 in order.
  for (const char* line : {"slot2 1 Incoming call", "slot2 7 Connected (streams running)", "slot2 13 Call ended",
                           "slot2 18 Call released", "slot5 1\nslot5 #\nslot5 9\n"})
    EXPECT_NE(callee_out.find(line), std::string::npos) << line << "\n" << callee_out;
  // Each side hears the other's tone (within 2 %), measured after the DTMF tones the callee plays
  // out (the first 2.5 s).
  double heard_by_caller = SoxStat(dir + "/caller_rec.wav", "Rough   frequency:", "trim 2.5 2");
  double heard_by_callee = SoxStat(dir + "/callee_rec.wav", "Rough   frequency:", "trim 2.5 2");
  EXPECT_NEAR(heard_by_caller, 1000, 20) << out;
  EXPECT_NEAR(heard_by_callee, 440, 8.8) << callee_out;
  EXPECT_GT(SoxStat(dir + "/caller_rec.wav", "Length (seconds):"), 4.0);
  EXPECT_GT(SoxStat(dir + "/callee_rec.wav", "Length (seconds):"), 4.0);
  printf("caller heard %.0f Hz, callee heard %.0f Hz\n", heard_by_caller, heard_by_callee);
  RunShell("rm -rf " + dir, &rc);
}

// --codec leaves one audio codec, named in any case, with or without its rate: a PCMU-only caller
// and a PCMU-only callee make a PCMU call; a name the core does not know is refused.
TEST(CorePeerCallTool, CodecOptionLimitsTheCallToThatCodec) {
  std::string bin = ZUNA_CORE_BIN;
  int rc = 0;
  std::string out = RunShell(bin + " call sip:bob@127.0.0.1:5 --codec G729 </dev/null", &rc);
  EXPECT_EQ(rc, 2) << out;
  EXPECT_NE(out.find("no codec G729"), std::string::npos) << out;
  int callee_sip = sipua_test::FreeUdpPort();
  int caller_sip = sipua_test::FreeUdpPort();
  while (caller_sip == callee_sip) caller_sip = sipua_test::FreeUdpPort();
  int callee_rtp = sipua_test::FreeUdpPort() & ~1;
  std::string log = "/tmp/zuna-codec-callee-" + std::to_string(getpid()) + ".log";
  auto* callee = new sipua_test::PeerProcess({bin, "answer", "--sip-port", std::to_string(callee_sip), "--audio-port",
                                              std::to_string(callee_rtp), "--codec", "PCMU/8000", "--duration", "3",
                                              "--timeout", "60"},
                                             log);
  ASSERT_TRUE(callee->started()) << "the answering zuna-core did not start";
  ASSERT_TRUE(sipua_test::WaitUdpBound(*callee, callee_sip, 20000)) << "the answering zuna-core does not listen";
  out = RunShell(bin + " call sip:bob@127.0.0.1:" + std::to_string(callee_sip) + " --sip-port " +
                     std::to_string(caller_sip) + " --audio-port " + std::to_string(callee_rtp + 10) +
                     " --codec pcmu --duration 1 --timeout 30 </dev/null",
                 &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(callee->Wait(60000), 0) << ReadFile(log);
  delete callee;
  std::string callee_out = ReadFile(log);
  unlink(log.c_str());
  for (const std::string& side : {out, callee_out}) {
    EXPECT_NE(side.find("media PCMU/8000#0 telephone-event/8000#101\n"), std::string::npos) << side;
    EXPECT_EQ(side.find("opus"), std::string::npos) << side;
  }
}
