// The zuna-core program's in-call commands read from standard input: "hold", "resume" and
// "transfer URI", as a person types them, against two sipp peers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/testing/test_peer.h"
#include "sipua_test_support.h"

namespace {

// A child process with a pipe on its standard input and one on its standard output (a peer of
// cmake/testing/test_peer.h: it dies with the test).
class Interactive {
 public:
  explicit Interactive(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    zuna_testing::PeerOptions options;
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    options.stderr_to_null = true;
    pid_ = zuna_testing::StartPeer(argv, options);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Interactive() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) zuna_testing::StopPeer(pid_);
    if (out_ >= 0) close(out_);
  }
  bool started() const { return pid_ > 0; }
  const std::string& output() const { return text_; }
  // Reads until |needle| was printed |count| times in all, or the time is up.
  bool WaitFor(const std::string& needle, int count, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Occurrences(needle) < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd pfd{out_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
      char buf[1024];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return Occurrences(needle) >= count;
      text_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void Send(const std::string& line) {
    std::string l = line + "\n";
    (void)!write(in_, l.data(), l.size());
  }
  // Closes standard input, drains the output and waits for the exit status (-1 on time-out).
  int Finish(int timeout_ms) {
    close(in_);
    in_ = -1;
    WaitFor("\x01never\x01", 1, timeout_ms);  // reads until end of output or time-out
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      poll(nullptr, 0, 50);
    }
    return -1;
  }

 private:
  int Occurrences(const std::string& needle) const {
    int n = 0;
    for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
    return n;
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string text_;
};

}  // namespace

// hold pauses the call (8), resume re-INVITEs it back to 7, transfer moves us to a second peer:
// the first call ends with our BYE, the new one runs until "hangup".
TEST(CorePeerCallControlTool, HoldResumeAndTransferFromStandardInput) {
  std::string wav = "/tmp/zuna-cct-tone-" + std::to_string(getpid()) + ".wav";
  ASSERT_EQ(system(("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 60 sine 440 vol 0.5").c_str()), 0)
      << "sox could not make the tone";
  sipua_test::SippServer first("../callcontrol/reinvite_uas.xml", {"-mi", "127.0.0.1", "-mp",
                                                                    std::to_string(sipua_test::FreeUdpPort() & ~1),
                                                                    "-rtp_echo", "-m", "1"});
  ASSERT_TRUE(first.ready()) << "the first sipp did not start";
  sipua_test::SippServer second("-sn uas", {"-mi", "127.0.0.1", "-mp", std::to_string(sipua_test::FreeUdpPort() & ~1),
                                            "-rtp_echo", "-m", "1"});
  ASSERT_TRUE(second.ready()) << "the second sipp did not start";
  Interactive tool({ZUNA_CORE_BIN, "call", "sip:service@127.0.0.1:" + std::to_string(first.port()), "--audio-port",
                    std::to_string(sipua_test::FreeUdpPort() & ~1), "--play", wav, "--record", "/dev/null",
                    "--duration", "90", "--timeout", "30"});
  ASSERT_TRUE(tool.started());
  constexpr int kWait = 30000;
  ASSERT_TRUE(tool.WaitFor("slot2 7 ", 1, kWait)) << tool.output();
  tool.Send("hold");
  ASSERT_TRUE(tool.WaitFor("hold 0\n", 1, kWait)) << tool.output();
  EXPECT_NE(tool.output().find("slot2 8 Pausing call\n"), std::string::npos) << tool.output();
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
  size_t first_pause = out.find("slot2 8 Pausing call\n");
  EXPECT_NE(out.find("slot2 8 Pausing call\n", first_pause + 1), std::string::npos) << out;
  EXPECT_NE(out.find("slot2 13 Call terminated\n"), std::string::npos) << out;
  EXPECT_EQ(first.Wait(kWait), 0) << "the first peer missed the re-INVITE or our BYE\n" << out;
  EXPECT_EQ(second.Wait(kWait), 0) << "the second peer missed the call\n" << out;
  unlink(wav.c_str());
}
