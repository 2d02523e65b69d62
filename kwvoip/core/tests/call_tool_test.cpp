// Two zuna-core processes call each other on loopback: each plays its own tone from a file and
// records what it decodes; sox finds the other side's tone (and its level) in each recording. The
// program's checks of its files and options, and its commands on standard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
  int callee_rtp = sipua_test::FreeRtpPort();
  int caller_rtp = callee_rtp + 10;
  std::string bin = ZUNA_CORE_BIN;
  std::string callee_log = dir + "/callee.log";
  auto* callee = new sipua_test::PeerProcess(
      {bin, "answer", "--sip-port", std::to_string(callee_sip), "--audio-port", std::to_string(callee_rtp), "--play",
       dir + "/callee.wav", "--record", dir + "/callee_rec.wav", "--duration", "20", "--timeout", "60"},
      callee_log);
  ASSERT_TRUE(callee->started()) << "the answering zuna-core did not start";
  ASSERT_TRUE(sipua_test::WaitUdpBound(*callee, callee_sip, zuna_testing::kPeerStartMs)) << "the answering zuna-core does not listen";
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
  // Each side says once when the first packet from the other came: after the streams run, before
  // the closing counts.
  for (const std::string* said : {&out, &callee_out}) {
    const size_t running = said->find("slot2 7 "), first = said->find("rtp in\n"), counts = said->find("rtp sent ");
    ASSERT_NE(first, std::string::npos) << *said;
    EXPECT_EQ(said->find("rtp in\n", first + 1), std::string::npos) << *said;
    EXPECT_LT(running, first) << *said;
    EXPECT_LT(first, counts) << *said;
  }
  // No packet is lost on loopback. The caller hangs up: every packet it sent reached the callee
  // before the BYE and counts, even the last ones no tick of the callee read. The callee may send
  // one more after the caller's stream stopped and before the BYE reached it.
  unsigned long long caller_sent = 0, caller_recv = 0, callee_sent = 0, callee_recv = 0;
  ASSERT_EQ(sscanf(out.c_str() + out.find("rtp sent "), "rtp sent %llu received %llu", &caller_sent, &caller_recv), 2);
  ASSERT_EQ(sscanf(callee_out.c_str() + callee_out.find("rtp sent "), "rtp sent %llu received %llu", &callee_sent,
                   &callee_recv),
            2);
  EXPECT_GT(caller_sent, 200u);  // 5 s at 50 packets a second
  EXPECT_EQ(callee_recv, caller_sent) << callee_out;
  EXPECT_LE(caller_recv, callee_sent) << out;
  EXPECT_GE(caller_recv + 1, callee_sent) << out;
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
  int callee_rtp = sipua_test::FreeRtpPort();
  std::string log = "/tmp/zuna-codec-callee-" + std::to_string(getpid()) + ".log";
  auto* callee = new sipua_test::PeerProcess({bin, "answer", "--sip-port", std::to_string(callee_sip), "--audio-port",
                                              std::to_string(callee_rtp), "--codec", "PCMU/8000", "--duration", "3",
                                              "--timeout", "60"},
                                             log);
  ASSERT_TRUE(callee->started()) << "the answering zuna-core did not start";
  ASSERT_TRUE(sipua_test::WaitUdpBound(*callee, callee_sip, zuna_testing::kPeerStartMs)) << "the answering zuna-core does not listen";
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

namespace {

// A scratch directory under /tmp, removed with the object.
struct ToolDir {
  std::string path = "/tmp/zuna-tooltest-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  ToolDir() { EXPECT_EQ(coretest::Sh("rm -rf " + path + " && mkdir -p " + path), 0); }
  ~ToolDir() { coretest::Sh("rm -rf " + path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  static inline int count = 0;
};

// Makes |path| with sox ("sox -n <format> path synth ..."); false when sox failed.
bool SoxMake(const std::string& format, const std::string& path, const std::string& synth) {
  return coretest::Sh("sox -n " + format + " " + path + " synth " + synth) == 0;
}

// The number sox prints after |key| for the recording from |from_s| seconds on, |len_s| long.
double SoxValue(const std::string& wav, const std::string& key, double from_s, double len_s) {
  return SoxStat(wav, key, "trim " + std::to_string(from_s) + " " + std::to_string(len_s));
}

// The share of the 16-bit samples of a recording (from |from_s| seconds on, |len_s| long) whose
// magnitude exceeds |level| (full scale 1); 1 when the file cannot be read.
double ShareAbove(const std::string& wav, double from_s, double len_s, double level) {
  std::string bytes = ReadFile(wav);
  size_t at = 12;
  int rate = 0;
  while (at + 8 <= bytes.size()) {
    uint32_t size = static_cast<uint8_t>(bytes[at + 4]) | static_cast<uint8_t>(bytes[at + 5]) << 8 |
                    static_cast<uint8_t>(bytes[at + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 7])) << 24;
    if (bytes.compare(at, 4, "fmt ") == 0 && at + 16 <= bytes.size())
      rate = static_cast<uint8_t>(bytes[at + 12]) | static_cast<uint8_t>(bytes[at + 13]) << 8;
    if (bytes.compare(at, 4, "data") == 0) break;
    at += 8 + size;
  }
  if (rate <= 0 || at + 8 > bytes.size()) return 1;
  size_t first = at + 8 + 2 * static_cast<size_t>(from_s * rate);
  size_t end = std::min(bytes.size(), first + 2 * static_cast<size_t>(len_s * rate));
  size_t n = 0, above = 0;
  for (size_t i = first; i + 1 < end; i += 2, ++n) {
    int16_t v = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    above += std::abs(v / 32768.0) > level ? 1 : 0;
  }
  return n == 0 ? 1 : static_cast<double>(above) / static_cast<double>(n);
}

}  // namespace

// The files of --play and --record, the --dtmf digits and the --duration are checked before the
// core starts: a play file that would go out as noise (anything but 16-bit PCM mono WAV), a
// recording that cannot be written or a bad option ends the program with 2 and a message naming
// the fault. No core starts and no SIP message leaves; the check leaves no recording file behind.
TEST(CoreCallTool, PlayRecordAndOptionsAreCheckedBeforeAnyCall) {
  ToolDir dir;
  ASSERT_TRUE(SoxMake("-r 8000 -c 1 -b 16 -e signed-integer", dir.file("ok.wav"), "1 sine 440")) << "sox is needed";
  ASSERT_TRUE(SoxMake("-r 8000 -c 1 -b 32 -e signed-integer", dir.file("s32.wav"), "1 sine 440"));
  ASSERT_TRUE(SoxMake("-r 8000 -c 1 -b 32 -e floating-point", dir.file("float.wav"), "1 sine 440"));
  ASSERT_TRUE(SoxMake("-r 8000 -c 2 -b 16 -e signed-integer", dir.file("stereo.wav"), "1 sine 440"));
  ASSERT_TRUE(SoxMake("-r 8000 -c 1 -b 8 -e unsigned-integer", dir.file("u8.wav"), "1 sine 440"));
  ASSERT_EQ(coretest::Sh("echo 'not a sound' > " + dir.file("text.wav")), 0);
  ASSERT_EQ(coretest::Sh("mkdir " + dir.file("recdir")), 0);
  sipua_test::RawPeer peer;
  const std::string target = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
  struct Case {
    std::string cmd;  // "call" or "answer"
    std::string args;
    std::string said;
  };
  const std::string ok = " --play " + dir.file("ok.wav");
  const Case cases[] = {
      {"call", " --play " + dir.file("missing.wav"),
       "the --play file " + dir.file("missing.wav") + " cannot be opened: No such file or directory"},
      {"call", " --play " + dir.file("s32.wav"), "the --play file " + dir.file("s32.wav") + " holds 32-bit samples"},
      {"call", " --play " + dir.file("float.wav"), " holds no PCM samples (format 3)"},
      {"call", " --play " + dir.file("stereo.wav"), " holds 2 channels"},
      {"call", " --play " + dir.file("u8.wav"), " holds 8-bit samples"},
      {"call", " --play " + dir.file("text.wav"), " is not a WAV file"},
      {"answer", " --play " + dir.file("s32.wav"), " holds 32-bit samples"},
      {"call", ok + " --record " + dir.file("no/such/dir/rec.wav"),
       "the --record file " + dir.file("no/such/dir/rec.wav") + " cannot be written: No such file or directory"},
      {"answer", ok + " --record " + dir.file("recdir"), "the --record file " + dir.file("recdir") + " is a directory"},
      {"call", ok + " --record " + dir.file("fresh.wav") + " --dtmf 12x", "--dtmf: 'x' is not a DTMF digit"},
      {"answer", ok + " --duration soon", "--duration needs a number of seconds, not \"soon\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + c.args);
    int rc = 0;
    std::string out = RunShell(std::string(ZUNA_CORE_BIN) + " " + c.cmd + (c.cmd == "call" ? " " + target : "") +
                                   c.args + " --timeout 1 </dev/null",
                               &rc, 60);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(out.find("slot0 "), std::string::npos) << "the core started\n" << out;
  }
  EXPECT_NE(coretest::Sh("test -e " + dir.file("fresh.wav")), 0) << "the write check left the recording behind";
  // Every program has ended: a message it had sent would be waiting in the peer's socket.
  EXPECT_EQ(peer.Receive(1), "");
  // A command the program does not know says so, then shows the usage.
  int rc = 0;
  std::string out = RunShell(std::string(ZUNA_CORE_BIN) + " dial " + target, &rc, 60);
  EXPECT_EQ(rc, 2) << out;
  EXPECT_NE(out.find("unknown command \"dial\""), std::string::npos) << out;
  EXPECT_NE(out.find("usage: zuna-core"), std::string::npos) << out;
}

// A -3 dBFS tone played by the caller arrives at its own level (RMS 10^(-3/20)/sqrt(2) = 0.50, its
// peaks unclipped at 0.71), with each codec: the sending side adds no gain. The callee, started
// without --duration, keeps the call until the caller hangs up after 7 s; it reports the peer's
// hang-up and the release and ends at once, not after the BYE transaction's timer (32 s).
TEST(CorePeerCallTool, ToneArrivesAtItsLevelAndTheAnswerLastsUntilThePeerHangsUp) {
  ToolDir dir;
  ASSERT_TRUE(SoxMake("-r 8000 -c 1 -b 16", dir.file("tone.wav"), "12 sine 1000 vol -3dB")) << "sox is needed";
  const double rms_expected = std::pow(10.0, -3.0 / 20) / std::sqrt(2.0);
  for (const char* codec : {"opus", "PCMU"}) {
    SCOPED_TRACE(codec);
    int callee_sip = sipua_test::FreeUdpPort();
    int caller_sip = sipua_test::FreeUdpPort();
    while (caller_sip == callee_sip) caller_sip = sipua_test::FreeUdpPort();
    int callee_rtp = sipua_test::FreeRtpPort();
    std::string bin = ZUNA_CORE_BIN;
    std::string callee_log = dir.file(std::string(codec) + "-callee.log");
    std::string heard = dir.file(std::string(codec) + "-heard.wav");
    auto callee = std::make_unique<sipua_test::PeerProcess>(
        std::vector<std::string>{bin, "answer", "--sip-port", std::to_string(callee_sip), "--audio-port",
                                 std::to_string(callee_rtp), "--record", heard, "--codec", codec, "--timeout", "60"},
        callee_log);
    ASSERT_TRUE(callee->started()) << "the answering zuna-core did not start";
    ASSERT_TRUE(sipua_test::WaitUdpBound(*callee, callee_sip, zuna_testing::kPeerStartMs)) << "the answering zuna-core does not listen";
    int rc = 0;
    std::string out = RunShell(bin + " call sip:bob@127.0.0.1:" + std::to_string(callee_sip) + " --sip-port " +
                                   std::to_string(caller_sip) + " --audio-port " + std::to_string(callee_rtp + 10) +
                                   " --play " + dir.file("tone.wav") + " --codec " + codec +
                                   " --duration 7 --timeout 30 </dev/null",
                               &rc);
    EXPECT_EQ(rc, 0) << out;
    // Well under the 32 s the BYE's server transaction lives.
    EXPECT_EQ(callee->Wait(20000), 0) << "the callee did not end soon after the peer's BYE\n" << ReadFile(callee_log);
    callee.reset();
    std::string callee_out = ReadFile(callee_log);
    for (const char* line : {"slot0 2 Ready [core: ready]\n", "slot2 7 Streams running [call: streams running]\n",
                             "slot2 13 Call terminated [call: ended]\n", "slot2 18 Call released [call: released]\n"})
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (const char* line : {"slot2 1 Incoming call [call: incoming]\n",
                             "slot2 7 Connected (streams running) [call: streams running]\n",
                             "slot2 13 Call ended [call: ended]\n", "slot2 18 Call released [call: released]\n"})
      EXPECT_NE(callee_out.find(line), std::string::npos) << line << "\n" << callee_out;
    EXPECT_EQ(callee_out.find("slot2 13 Call terminated"), std::string::npos) << "the callee hung up itself\n"
                                                                               << callee_out;
    EXPECT_GT(SoxStat(heard, "Length (seconds):"), 6.0) << callee_out;
    double rms = SoxValue(heard, "RMS     amplitude:", 1.5, 4);
    EXPECT_NEAR(20 * std::log10(rms / rms_expected), 0, 1.0) << "RMS " << rms;
    // Unclipped: the tone's peaks (0.71) stay under 0.75. A clipped +3 dB tone passes 0.75 in 46 %
    // of its samples; a short burst now and then with opus (about 0.6 %) stays under 1 %.
    EXPECT_LT(ShareAbove(heard, 1.5, 4, 0.75), 0.01);
    EXPECT_NEAR(SoxValue(heard, "Rough   frequency:", 1.5, 4), 1000, 20);
  }
}

// Standard input during a call: "dtmf 159#" sends every digit in order, a line with a character
// that is no digit sends nothing and says why, an unknown command and a transfer without a target
// say so; Ctrl-C hangs up with a BYE. The callee keeps the call until then.
TEST(CorePeerCallTool, StandardInputCommandsAndCtrlC) {
  ToolDir dir;
  ASSERT_TRUE(SoxMake("-r 8000 -c 1 -b 16", dir.file("tone.wav"), "60 sine 440 vol 0.5")) << "sox is needed";
  int callee_sip = sipua_test::FreeUdpPort();
  int caller_sip = sipua_test::FreeUdpPort();
  while (caller_sip == callee_sip) caller_sip = sipua_test::FreeUdpPort();
  int callee_rtp = sipua_test::FreeRtpPort();
  std::string bin = ZUNA_CORE_BIN;
  std::string callee_log = dir.file("callee.log");
  sipua_test::PeerProcess callee({bin, "answer", "--sip-port", std::to_string(callee_sip), "--audio-port",
                                  std::to_string(callee_rtp), "--play", dir.file("tone.wav"), "--timeout", "60"},
                                 callee_log);
  ASSERT_TRUE(callee.started()) << "the answering zuna-core did not start";
  ASSERT_TRUE(sipua_test::WaitUdpBound(callee, callee_sip, zuna_testing::kPeerStartMs)) << "the answering zuna-core does not listen";
  coretest::Interactive tool({bin, "call", "sip:bob@127.0.0.1:" + std::to_string(callee_sip), "--sip-port",
                              std::to_string(caller_sip), "--audio-port", std::to_string(callee_rtp + 10), "--play",
                              dir.file("tone.wav"), "--timeout", "30"});
  ASSERT_TRUE(tool.started());
  constexpr int kWait = 30000;
  ASSERT_TRUE(tool.WaitFor("slot2 7 ", 1, kWait)) << tool.output();
  tool.Send("dtmf 159#");
  ASSERT_TRUE(coretest::WaitFileHas(callee_log, "slot5 #\n", kWait)) << ReadFile(callee_log);
  EXPECT_NE(ReadFile(callee_log).find("slot5 1\nslot5 5\nslot5 9\nslot5 #\n"), std::string::npos)
      << ReadFile(callee_log);
  tool.Send("dtmf 4x");
  ASSERT_TRUE(tool.WaitFor("'x' is not a DTMF digit (0-9, *, #, A-D): nothing sent\n", 1, kWait)) << tool.output();
  tool.Send("dial 123");
  ASSERT_TRUE(tool.WaitFor("unknown command \"dial 123\" (commands: hangup, dtmf DIGITS, hold, resume, transfer URI)\n",
                           1, kWait))
      << tool.output();
  tool.Send("transfer");
  ASSERT_TRUE(tool.WaitFor("transfer needs a URI", 1, kWait)) << tool.output();
  // "A"/"a" is a digit too; it arrives after the refused line, which sent nothing.
  tool.Send("dtmf a");
  ASSERT_TRUE(coretest::WaitFileHas(callee_log, "slot5 A\n", kWait)) << ReadFile(callee_log);
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Finish(kWait), 0) << tool.output();
  EXPECT_NE(tool.output().find("stopped by a signal: hanging up\n"), std::string::npos) << tool.output();
  EXPECT_NE(tool.output().find("slot2 13 Call terminated [call: ended]\n"), std::string::npos) << tool.output();
  EXPECT_EQ(callee.Wait(20000), 0) << ReadFile(callee_log);
  std::string callee_out = ReadFile(callee_log);
  EXPECT_NE(callee_out.find("slot5 #\nslot5 A\n"), std::string::npos) << "a refused line sent a digit\n" << callee_out;
  EXPECT_NE(callee_out.find("slot2 13 Call ended [call: ended]\n"), std::string::npos) << callee_out;
}
