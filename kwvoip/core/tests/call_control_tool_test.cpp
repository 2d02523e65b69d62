// The zuna-core program's in-call commands read from standard input: "hold", "resume" and
// "transfer URI", as a person types them, against two sipp peers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sipua_test_support.h"
#include "kwvoip/core/tests/tool_test_support.h"

using coretest::Interactive;

// hold pauses the call (8), resume re-INVITEs it back to 7, transfer moves us to a second peer:
// the first call ends with our BYE, the new one runs until "hangup".
TEST(CorePeerCallControlTool, HoldResumeAndTransferFromStandardInput) {
  std::string wav = "/tmp/zuna-cct-tone-" + std::to_string(getpid()) + ".wav";
  ASSERT_EQ(system(("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 60 sine 440 vol 0.5").c_str()), 0)
      << "sox could not make the tone";
  sipua_test::SippServer first("../callcontrol/reinvite_uas.xml", {"-mi", "127.0.0.1", "-mp",
                                                                    std::to_string(sipua_test::FreeRtpPort()),
                                                                    "-rtp_echo", "-m", "1"});
  ASSERT_TRUE(first.ready()) << "the first sipp did not start";
  sipua_test::SippServer second("-sn uas", {"-mi", "127.0.0.1", "-mp", std::to_string(sipua_test::FreeRtpPort()),
                                            "-rtp_echo", "-m", "1"});
  ASSERT_TRUE(second.ready()) << "the second sipp did not start";
  Interactive tool({ZUNA_CORE_BIN, "call", "sip:service@127.0.0.1:" + std::to_string(first.port()), "--audio-port",
                    std::to_string(sipua_test::FreeRtpPort()), "--play", wav, "--record", "/dev/null",
                    "--duration", "90", "--timeout", "30"});
  ASSERT_TRUE(tool.started());
  constexpr int kWait = 30000;
  ASSERT_TRUE(tool.WaitFor("slot2 7 ", 1, kWait)) << tool.output();
  tool.Send("hold");
  ASSERT_TRUE(tool.WaitFor("hold 0\n", 1, kWait)) << tool.output();
  EXPECT_NE(tool.output().find("slot2 8 Pausing call [call: pausing]\n"), std::string::npos) << tool.output();
  tool.Send("resume");
  ASSERT_TRUE(tool.WaitFor("resume 0\n", 1, kWait)) << tool.output();
  ASSERT_TRUE(tool.WaitFor("slot2 7 ", 2, kWait)) << tool.output();
  tool.Send("transfer sip:service@127.0.0.1:" + std::to_string(second.port()));
  ASSERT_TRUE(tool.WaitFor("transfer 0\n", 1, kWait)) << tool.output();
  ASSERT_TRUE(tool.WaitFor("slot2 7 ", 3, kWait)) << tool.output();
  tool.Send("hangup");
  EXPECT_EQ(tool.Finish(90000), 0) << tool.output();
  const std::string& out = tool.output();
  // The transfer paused the resumed call again before moving on.
  size_t first_pause = out.find("slot2 8 Pausing call [call: pausing]\n");
  EXPECT_NE(out.find("slot2 8 Pausing call [call: pausing]\n", first_pause + 1), std::string::npos) << out;
  EXPECT_NE(out.find("slot2 13 Call terminated [call: ended]\n"), std::string::npos) << out;
  EXPECT_EQ(first.Wait(kWait), 0) << "the first peer missed the re-INVITE or our BYE\n" << out;
  EXPECT_EQ(second.Wait(kWait), 0) << "the second peer missed the call\n" << out;
  unlink(wav.c_str());
}
