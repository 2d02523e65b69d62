// The media-port mapping after login and its configuration switch: with "upnp.media.ports = off"
// no SSDP search leaves the host. The mapping runs in a network namespace this test makes for its
// own thread (a veth pair carrying the multicast route), where a packet socket on the pair's far
// end sees every datagram the search sends.
#include "service/tovo_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "kwvoip/core/upnp_portmap.h"
#include "platform/config.h"
#include "platform/paths.h"
#include "store/preference.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string setupError;  // empty: the namespace and the watcher were ready
  int ssdpDatagrams = 0;   // IPv4 UDP datagrams to 239.255.255.250:1900 seen on the link
};

// Counts the SSDP datagrams in what the packet socket holds (IP packets, no link header).
int CountSsdp(int fd) {
  int n = 0;
  unsigned char buf[2048];
  for (;;) {
    ssize_t len = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (len <= 0) break;
    if (static_cast<size_t>(len) < sizeof(iphdr) + sizeof(udphdr)) continue;
    const auto* ip = reinterpret_cast<const iphdr*>(buf);
    const size_t ihl = ip->ihl * 4u;
    if (ip->version != 4 || ip->protocol != IPPROTO_UDP || static_cast<size_t>(len) < ihl + sizeof(udphdr)) continue;
    const auto* udp = reinterpret_cast<const udphdr*>(buf + ihl);
    if (ntohl(ip->daddr) == 0xeffffffau && ntohs(udp->dest) == 1900) ++n;
  }
  return n;
}

// Runs the mapping step on a thread of its own inside a fresh network namespace (gone with the
// thread) whose only way out is the veth end "ssdp0".
Outcome MapInOwnNamespace() {
  Outcome out;
  std::thread([&out] {
    if (unshare(CLONE_NEWNET) != 0) {
      out.setupError = "cannot make a network namespace (needs root)";
      return;
    }
    if (std::system("ip link set lo up && ip link add ssdp0 type veth peer name ssdp1 && ip link set ssdp1 up && "
                    "ip link set ssdp0 up && ip addr add 192.0.2.1/24 dev ssdp0 && "
                    "ip route add 239.0.0.0/8 dev ssdp0") != 0) {
      out.setupError = "cannot set up the veth pair";
      return;
    }
    int fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = static_cast<int>(if_nametoindex("ssdp1"));  // the far end: what left on ssdp0
    if (fd < 0 || where.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
      out.setupError = "cannot watch the veth end";
      if (fd >= 0) close(fd);
      return;
    }
    TovoService::setUpnpcPorts();  // blocks for its discoveries
    out.ssdpDatagrams = CountSsdp(fd);
    close(fd);
  }).join();
  return out;
}

class UpnpSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("zuna-upnp-switch-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    platform::Paths::setRootForTesting(home_);
    Preference::resetForTesting();
    upnp_set_discovery_ms(100);
  }
  void TearDown() override {
    upnp_set_discovery_ms(0);
    platform::Config::setCurrent(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  static void Configure(const std::string& text) {
    auto c = std::make_shared<platform::Config>();
    ASSERT_TRUE(c->apply(text).empty()) << text;
    platform::Config::setCurrent(c);
  }

 private:
  fs::path home_;
};

TEST_F(UpnpSwitch, MappingSearchesForAGatewayOnlyWhenSwitchedOn) {
  struct Case {
    const char* config;
    bool searches;
  };
  const Case cases[] = {
      {"", true},  // the default keeps the mapping
      {"upnp.media.ports = on", true},
      {"upnp.media.ports = off", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Configure(c.config);
    Preference::writeIntWithVal("UPNP_audio_port", 61000);
    Preference::writeIntWithVal("UPNP_video_port", 61002);
    Outcome out = MapInOwnNamespace();
    ASSERT_EQ(out.setupError, "");
    if (c.searches) {
      EXPECT_GT(out.ssdpDatagrams, 0);
    } else {
      EXPECT_EQ(out.ssdpDatagrams, 0);
    }
    // No gateway answers on the veth pair, and none is searched when off: no mapped ports.
    EXPECT_EQ(Preference::readInt("UPNP_audio_port"), 0);
    EXPECT_EQ(Preference::readInt("UPNP_video_port"), 0);
  }
}

}  // namespace
