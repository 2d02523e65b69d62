// The launcher of the tests' peers (cmake/testing/test_peer.h): a peer and the processes it starts
// die with the test process however that ends, and the readiness check sees a port held by the
// peer without ever binding it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "cmake/testing/test_peer.h"
#include "sipua_test_support.h"

namespace {

// True once |pid| is gone (or only a zombie nobody reaped yet).
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  stat >> pid_text >> name >> state;
  return state == "Z";
}

bool GoneWithin(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    poll(nullptr, 0, 20);
  }
  return true;
}

// Reads one decimal number from |fd| (written by a child), -1 at end of input.
long ReadNumber(int fd) {
  char buf[32] = {0};
  size_t got = 0;
  while (got + 1 < sizeof buf) {
    ssize_t n = read(fd, buf + got, 1);
    if (n <= 0) return -1;
    if (buf[got] == '\n') break;
    ++got;
  }
  return std::strtol(buf, nullptr, 10);
}

// A stand-in for a test process: it starts a peer (a shell that starts a child of its own and
// names both), reports their ids on |report| and waits to be killed.
[[noreturn]] void StandInTest(int report, const std::string& child_file) {
  pid_t peer = zuna_testing::StartPeer({"sh", "-c", "sleep 300 & echo $! > " + child_file + "; exec sleep 300"});
  dprintf(report, "%d\n", static_cast<int>(peer));
  for (int i = 0; i < 500; ++i) {  // the shell writes its child's id at once
    std::ifstream in(child_file);
    long child = 0;
    if (in >> child && child > 0) {
      dprintf(report, "%ld\n", child);
      break;
    }
    poll(nullptr, 0, 10);
  }
  for (;;) pause();
}

TEST(SipuaPeerLaunch, PeerAndItsChildrenDieWhenTheTestProcessIsKilled) {
  const std::string child_file = "/tmp/sipua-launch-" + std::to_string(getpid()) + ".pid";
  unlink(child_file.c_str());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t stand_in = fork();
  ASSERT_GE(stand_in, 0);
  if (stand_in == 0) {
    close(fds[0]);
    StandInTest(fds[1], child_file);
  }
  close(fds[1]);
  long peer = ReadNumber(fds[0]);
  long child = ReadNumber(fds[0]);
  close(fds[0]);
  unlink(child_file.c_str());
  ASSERT_GT(peer, 0) << "the stand-in could not start its peer";
  ASSERT_GT(child, 0) << "the peer did not start its child";
  ASSERT_FALSE(Gone(static_cast<pid_t>(peer)));
  ASSERT_FALSE(Gone(static_cast<pid_t>(child)));
  // The test process ends without any tear-down.
  kill(stand_in, SIGKILL);
  waitpid(stand_in, nullptr, 0);
  EXPECT_TRUE(GoneWithin(static_cast<pid_t>(peer), 10000)) << "the peer outlived its test";
  EXPECT_TRUE(GoneWithin(static_cast<pid_t>(child), 10000)) << "the peer's child outlived its test";
  // Nothing is left to clean up whatever the outcome.
  kill(static_cast<pid_t>(peer), SIGKILL);
  kill(static_cast<pid_t>(child), SIGKILL);
}

TEST(SipuaPeerLaunch, StoppingThePeerEndsItsWholeGroup) {
  const std::string child_file = "/tmp/sipua-launch-stop-" + std::to_string(getpid()) + ".pid";
  unlink(child_file.c_str());
  long child = 0;
  pid_t peer = -1;
  {
    sipua_test::PeerProcess p({"sh", "-c", "sleep 300 & echo $! > " + child_file + "; exec sleep 300"});
    ASSERT_TRUE(p.started());
    peer = p.pid();
    for (int i = 0; i < 500 && child <= 0; ++i) {
      std::ifstream in(child_file);
      if (!(in >> child)) poll(nullptr, 0, 10);
    }
  }  // the test's tear-down
  unlink(child_file.c_str());
  ASSERT_GT(child, 0) << "the peer did not start its child";
  EXPECT_TRUE(Gone(peer));
  EXPECT_TRUE(GoneWithin(static_cast<pid_t>(child), 10000)) << "the peer's child outlived the stop";
  kill(static_cast<pid_t>(child), SIGKILL);
}

// The readiness check: a port the peer holds is seen, one it does not hold is not, and a peer that
// exits before binding is never taken as ready.
TEST(SipuaPeerLaunch, ReadinessSeesThePeersPortWithoutBindingIt) {
  int port = sipua_test::FreeUdpPort();
  int other = sipua_test::FreeUdpPort();
  while (other == port) other = sipua_test::FreeUdpPort();
  sipua_test::PeerProcess nc({"python3", "-c",
                              "import socket,sys,time\n"
                              "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                              "s.bind(('127.0.0.1'," + std::to_string(port) + "))\n"
                              "time.sleep(300)\n"});
  ASSERT_TRUE(nc.started());
  EXPECT_TRUE(sipua_test::WaitUdpBound(nc, port, zuna_testing::kPeerStartMs));
  EXPECT_TRUE(zuna_testing::HoldsPort(nc.pid(), port));
  EXPECT_FALSE(zuna_testing::HoldsPort(nc.pid(), other));
  EXPECT_FALSE(zuna_testing::HoldsPort(getpid(), port));  // held by the peer, not by this test

  sipua_test::PeerProcess quits({"sh", "-c", "exit 3"});
  EXPECT_FALSE(sipua_test::WaitUdpBound(quits, other, 20000));
  EXPECT_EQ(quits.Wait(1000), 3);
}

}  // namespace
