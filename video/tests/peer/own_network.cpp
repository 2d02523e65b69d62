// Every case of this program runs in a network namespace of its own: made before main starts,
// while the process has one thread, so that every later thread (webrtcbin's, the ICE agent's) and
// every server a case starts shares it, and gone with the process. It has only a loopback
// interface: nothing a case runs can reach beyond the machine, whatever it tries by itself.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The words of this process's command line, NUL-separated.
std::string ownNetCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int ownNetThreadCount() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// "" once inside a namespace of our own with its loopback up, else why not.
std::string enterOwnNetwork() {
  // Listing the cases (at build time) runs none.
  if (ownNetCommandLine().find("--gtest_list_tests") != std::string::npos) return "";
  if (ownNetThreadCount() != 1) return "the process has more than one thread before main";
  if (::unshare(CLONE_NEWNET) != 0)
    return std::string("cannot make a network namespace (root needed): ") + std::strerror(errno);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    error = std::string("cannot read the loopback interface: ") + std::strerror(errno);
  } else {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) error = std::string("cannot bring loopback up: ") + std::strerror(errno);
  }
  ::close(fd);
  return error;
}

const std::string& ownNetworkError() {
  static const std::string error = enterOwnNetwork();
  return error;
}

// Made at start-up, before main.
[[maybe_unused]] const bool ownNetEntered = !ownNetworkError().empty() || true;

class OwnNetwork : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(ownNetworkError(), "") << "the cases must run in a network namespace of their own"; }
};

[[maybe_unused]] ::testing::Environment* const ownNetEnvironment = ::testing::AddGlobalTestEnvironment(new OwnNetwork);

}  // namespace
