// The console's terminal: its input gets a description of its own, so the event loop's
// non-blocking mode stays off the terminal that standard output writes to; and its output waits
// out a reader that falls behind instead of dropping what follows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>

#include "cli/terminal.h"

namespace {

bool nonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

void makeNonBlocking(int fd) { ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

// What |fd| has to read within a few seconds (one read once it is readable).
std::string readWhenReady(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return "(nothing to read)";
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : "(read failed)";
}

struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (terminal >= 0) ::close(terminal);
    if (master >= 0) ::close(master);
  }
  int master = -1;
  int terminal = -1;
};

}  // namespace

TEST(ConsoleTerminal, InputOfItsOwnLeavesTheTerminalsModeToStandardOutput) {
  Pty pty;
  ASSERT_GE(pty.terminal, 0);
  // The trap: a duplicate shares the description, so its mode reaches the terminal's other users.
  int shared = ::dup(pty.terminal);
  makeNonBlocking(shared);
  ASSERT_TRUE(nonBlocking(pty.terminal));
  ::close(shared);
  ASSERT_EQ(::fcntl(pty.terminal, F_SETFL, ::fcntl(pty.terminal, F_GETFL) & ~O_NONBLOCK), 0);

  int own = cli::openInputOfItsOwn(pty.terminal);
  ASSERT_GE(own, 0);
  makeNonBlocking(own);
  EXPECT_FALSE(nonBlocking(pty.terminal));
  EXPECT_NE(::fcntl(own, F_GETFD) & FD_CLOEXEC, 0);
  // It reads what is typed on that terminal.
  ASSERT_EQ(::write(pty.master, "help\n", 5), 5);
  EXPECT_EQ(readWhenReady(own), "help\n");
  ::close(own);
}

TEST(ConsoleTerminal, InputOfItsOwnFromAPipeLeavesThePipesModeAndNeverWaitsForAWriter) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "dump\n", 5), 5);
  // The writer has gone: opening the pipe again must not wait for another one.
  ::close(p[1]);
  int own = cli::openInputOfItsOwn(p[0]);
  ASSERT_GE(own, 0);
  makeNonBlocking(own);
  EXPECT_FALSE(nonBlocking(p[0]));
  EXPECT_EQ(readWhenReady(own), "dump\n");
  ::close(own);
  ::close(p[0]);
}

TEST(ConsoleTerminal, OutputOfAnyLengthArrivesWholeWhenTheReaderFallsBehind) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // As the terminal was once the input made it non-blocking: a full pipe answers EAGAIN.
  makeNonBlocking(p[1]);
  std::string sent;
  for (int i = 0; sent.size() < (1u << 20); ++i) sent += "line " + std::to_string(i) + " of the listing\n";

  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) received.append(buf, size_t(n));
  });
  cli::WholeWriter writer(p[1]);
  std::ostream out(&writer);
  out << sent << "help\n" << 'x';
  const bool good = out.good();
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  EXPECT_TRUE(good);
  ASSERT_EQ(received.size(), sent.size() + 6);
  EXPECT_TRUE(received == sent + "help\nx") << "the bytes arrived out of order or changed";
}
