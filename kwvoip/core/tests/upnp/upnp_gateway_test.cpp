// Media-port mapping against miniupnpd running as the gateway of a network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "kwvoip/core/upnp_portmap.h"

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

struct Mapping {
  int port;
  std::string client, description;
  bool own, thisDevice, udp;
};

std::vector<Mapping> toVector(upnp_portmap_entry* list) {
  std::vector<Mapping> out;
  for (auto* e = list; e; e = e->next) {
    out.push_back({e->ext_port, e->internal_client, e->description, e->is_own != 0,
                   e->is_this_device != 0, e->is_udp != 0});
  }
  return out;
}

// "zu" and eight random hexadecimal digits (gateway.sh takes names of at most 10 characters).
std::string RandomName() {
  unsigned int r = 0;
  if (getentropy(&r, sizeof r) != 0) r = static_cast<unsigned int>(getpid());
  char text[16];
  std::snprintf(text, sizeof text, "zu%08x", r);
  return text;
}

class UpnpGateway : public ::testing::Test {
 protected:
  // A name no other test (nor an earlier run) uses: gateway.sh removes only what this name made.
  std::string name = RandomName();

  void SetUp() override {
    std::string out = run("bash tests/upnp/gateway.sh up " + name);
    ASSERT_TRUE(out.empty() || out.find("gateway.sh:") == std::string::npos)
        << "the UPnP gateway could not start:\n" << out;
    ASSERT_EQ(run("ip netns list").find(name + "-cl") != std::string::npos, true) << out;
    upnp_set_route_probe_address(nullptr);
    upnp_set_discovery_ms(500);  // one veth hop: the gateway answers within milliseconds
  }
  void TearDown() override { run("bash tests/upnp/gateway.sh down " + name); }

  // Runs |fn| on a thread that lives in the client namespace, so every socket it opens does.
  void inClient(const std::function<void()>& fn) {
    std::string error;
    std::thread t([&] {
      int fd = open(("/var/run/netns/" + name + "-cl").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        error = "cannot enter the client namespace";
        if (fd >= 0) close(fd);
        return;
      }
      close(fd);
      fn();
    });
    t.join();
    ASSERT_TRUE(error.empty()) << error;
  }

  std::vector<Mapping> list() {
    std::vector<Mapping> out;
    inClient([&] {
      upnp_portmap_entry* l = nullptr;
      EXPECT_EQ(upnp_portmap_command(&l, 'l', nullptr, 0), 0);
      out = toVector(l);
      upnp_portmap_list_free(&l);
    });
    return out;
  }

  std::set<int> ports() {
    std::set<int> s;
    for (const auto& m : list()) s.insert(m.port);
    return s;
  }

  std::string upnpc(const std::string& args) {
    return run("ip netns exec " + name + "-cl upnpc -i " + args);
  }
};

struct Stored {
  int calls = 0;
  uint16_t audio = 1, video = 1;
};
void store(void* ctx, uint16_t audio, uint16_t video) {
  auto* s = static_cast<Stored*>(ctx);
  ++s->calls;
  s->audio = audio;
  s->video = video;
}

TEST_F(UpnpGateway, MapsListsAndReleasesTheMediaPorts) {
  Stored stored;
  inClient([&] { upnp_set_media_ports(store, &stored); });
  // 192.0.2.20: (192 + 0 + 2 + 20) mod 255 = 214 → 59997 + 4 × 214.
  EXPECT_EQ(stored.calls, 1);
  EXPECT_EQ(stored.audio, 60853);
  EXPECT_EQ(stored.video, 60855);

  auto mappings = list();
  ASSERT_EQ(mappings.size(), 2u);
  for (const auto& m : mappings) {
    EXPECT_TRUE(m.udp);
    EXPECT_TRUE(m.own);
    EXPECT_TRUE(m.thisDevice);
    EXPECT_EQ(m.client, "192.0.2.20");
    EXPECT_EQ(m.description, "Zuna");
  }
  EXPECT_EQ(ports(), (std::set<int>{60853, 60855}));
  char ext[64];
  upnp_last_external_address(ext, sizeof ext);
  EXPECT_STREQ(ext, "203.0.113.1");

  // miniupnpc's own client sees the same table.
  std::string seen = upnpc("-l");
  EXPECT_NE(seen.find("60853->192.0.2.20:60853"), std::string::npos) << seen;
  EXPECT_NE(seen.find("60855->192.0.2.20:60855"), std::string::npos) << seen;

  inClient([&] { upnp_release_media_ports(60853, 60855); });
  EXPECT_TRUE(list().empty());
}

TEST_F(UpnpGateway, ARepeatedRequestLeavesTheMappingsInPlace) {
  Stored first, second;
  inClient([&] { upnp_set_media_ports(store, &first); });
  // The second run clears this device's mappings first and must map them again.
  inClient([&] { upnp_set_media_ports(store, &second); });
  EXPECT_EQ(second.audio, first.audio);
  EXPECT_EQ(ports(), (std::set<int>{60853, 60855}));
}

TEST_F(UpnpGateway, CleanUpDeletesOnlyThisDevicesOwnMappings) {
  upnpc("-e Zuna -a 192.0.2.30 61000 61000 UDP 0");       // another device of ours
  upnpc("-e OtherApp -a 192.0.2.20 61002 61002 UDP 0");   // another program on this device
  upnpc("-e Zuna -a 192.0.2.20 61004 61004 UDP 0");       // left by an earlier run
  upnpc("-e Zuna -a 192.0.2.20 61006 61006 TCP 0");
  ASSERT_EQ(ports(), (std::set<int>{61000, 61002, 61004, 61006}));

  upnp_portmap_entry* l = nullptr;
  inClient([&] { EXPECT_EQ(upnp_portmap_command(&l, 'D', nullptr, 0), 0); });
  auto listed = toVector(l);
  upnp_portmap_list_free(&l);
  EXPECT_EQ(l, nullptr);
  ASSERT_EQ(listed.size(), 4u);  // the caller's list holds what was listed before deleting
  EXPECT_EQ(ports(), (std::set<int>{61000, 61002}));
}

TEST_F(UpnpGateway, AnAddressWithAHighLastOctetGetsNoMapping) {
  upnp_set_route_probe_address("203.0.113.200");  // routed from 192.0.2.200
  Stored stored;
  int32_t value = 0;
  char text[100] = {0};
  inClient([&] {
    value = upnp_local_ipv4(text);
    upnp_set_media_ports(store, &stored);
  });
  EXPECT_STREQ(text, "192.0.2.200");
  EXPECT_LT(value, 0);
  EXPECT_EQ(stored.calls, 1);
  EXPECT_EQ(stored.audio, 0);
  EXPECT_EQ(stored.video, 0);
  EXPECT_TRUE(list().empty());
}

TEST_F(UpnpGateway, ABusyLocalPortMovesThePairBy255) {
  Stored stored;
  inClient([&] {
    // Another program on this device holds the audio port.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(60853);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    upnp_set_media_ports(store, &stored);
    close(fd);
  });
  EXPECT_EQ(stored.audio, 60853 + 255);
  EXPECT_EQ(stored.video, 60855 + 255);
  EXPECT_EQ(ports(), (std::set<int>{61108, 61110}));
}

TEST(UpnpPortmap, UnknownCommandAndProbeLimits) {
  EXPECT_EQ(upnp_portmap_command(nullptr, 'x', nullptr, 0), 1);
  // Five busy attempts leave the pair 5 × 255 higher, a pair that was never tried. The ports are
  // held and probed in a network namespace of this thread's own, where nothing else holds them
  // (it goes with the thread: nothing to clean up).
  std::string error;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      error = "cannot make a network namespace (needs root)";
      return;
    }
    std::vector<int> held;
    uint16_t audio = 40001, video = 40003;
    for (int i = 0; i < 5; ++i) {
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(audio + 255 * i));
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port " << audio + 255 * i;
      held.push_back(fd);
    }
    EXPECT_EQ(upnp_probe_ports(&audio, &video), 1);
    EXPECT_EQ(audio, 40001 + 1275);
    EXPECT_EQ(video, 40003 + 1275);
    for (int fd : held) close(fd);
  });
  t.join();
  ASSERT_TRUE(error.empty()) << error;
}

}  // namespace
