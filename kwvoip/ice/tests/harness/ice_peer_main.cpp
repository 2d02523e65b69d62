// The namespace harness: one side of a call, run inside its network namespace by the test.
// It gathers, swaps SDP with the other side through files in a shared folder, negotiates,
// sends audio (component 1) and video (component 2) packets and prints key=value results.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kwvoip/ice/tests/harness/ice_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drives one side of the call through three meetings with the other process, each a file in the
// shared folder: .sdp, .ready and .done. Each side writes its own file before it waits for the
// peer's, so neither blocks the other. Only the existence of a file counts, so files left from an
// earlier run would be taken for the peer's. Each stage that fails before media ends the program
// with its own exit code.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Waits (bounded) for a file the other side writes.
bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  // A steady clock keeps the limit right when the system time changes. A zero timeout returns
  // false without looking for the file.
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (Exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void WriteFile(const std::string& path, const std::string& text) {
  {
    // The text goes to a temporary name, and the inner block closes the stream before the rename,
    // so the polling side can't read a half-written file.
    std::ofstream out(path + ".tmp", std::ios::binary);
    out << text;
  }
  std::rename((path + ".tmp").c_str(), path.c_str());
}

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

}  // namespace

int main(int argc, char** argv) {
  icetest::PeerOptions o;
  std::string name, peer, dir;
  int packets = 500;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument and moves i past it. A flag at the very end yields an empty
    // string, so a closing --packets means 0 packets.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--name") name = next();
    else if (a == "--peer") peer = next();
    else if (a == "--dir") dir = next();
    else if (a == "--local") o.local_addr = next();
    else if (a == "--stun") o.stun_server = next();
    else if (a == "--turn") o.turn_server = next();
    else if (a == "--turn-user") o.turn_user = next();
    else if (a == "--incoming") o.incoming = true;
    else if (a == "--packets") packets = std::atoi(next().c_str());
    else if (a == "--ports") {
      const std::string p = next();
      // atoi stops at the comma: "7078,9078" gives 7078 and 9078, while "7078" alone leaves
      // other_port at 0.
      o.comp1_port = std::atoi(p.c_str());
      const size_t comma = p.find(',');
      o.other_port = comma == std::string::npos ? 0 : std::atoi(p.c_str() + comma + 1);
    }
  }
  if (const char* pw = std::getenv("ICE_TURN_PASSWORD")) o.turn_password = pw;
  if (name.empty() || peer.empty() || dir.empty()) {
    std::fprintf(stderr, "usage: --name N --peer P --dir D [--local IP] [--stun S] [--turn T]\n");
    return 64;
  }

  // Line buffering hands over each result as it is printed, even when stdout is a pipe and the
  // process is later killed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  InitICELibrary(nullptr);
  const auto t0 = Clock::now();
  auto side = std::make_unique<icetest::IcePeer>(o);
  std::printf("gather_ms=%ld\n", Ms(Clock::now() - t0));
  // Read straight after construction with no wait, so the description has to arrive while the
  // transport is being created.
  if (side->local_desc() == nullptr) {
    std::printf("error=no local description\n");
    return 2;
  }
  int counts[5] = {0, 0, 0, 0, 0};
  for (const ICECandidate& c : side->local_desc()->candidates) ++counts[c.type];
  std::printf("host=%d srflx=%d relay=%d\n", counts[ICE_CAND_HOST], counts[ICE_CAND_SRFLX], counts[ICE_CAND_RELAY]);

  WriteFile(dir + "/" + name + ".sdp", side->LocalSdp());
  if (!WaitForFile(dir + "/" + peer + ".sdp", std::chrono::seconds(20))) {
    std::printf("error=no peer sdp\n");
    return 3;
  }
  std::ifstream in(dir + "/" + peer + ".sdp", std::ios::binary);
  std::stringstream remote;
  remote << in.rdbuf();
  const auto t1 = Clock::now();
  // The incoming flag sets both the role given at construction and the callee argument here, so
  // the two agree. Timing starts after the peer's file was read and leaves out the wait for it.
  const int started = side->Start(remote.str(), o.incoming);
  if (started != 0) {
    std::printf("error=start %d\n", started);
    return 4;
  }
  if (!side->WaitStatus(4, std::chrono::seconds(20))) {
    std::printf("error=not negotiated state=%d\n", GetICEState(side->transport()));
    return 5;
  }
  std::printf("state4_ms=%ld state=%d\n", Ms(Clock::now() - t1), GetICEState(side->transport()));
  auto* impl = static_cast<ICETransportImplement*>(side->transport());
  std::printf("pair1=%s pair2=%s\n", impl->SelectedPairText(1).c_str(), impl->SelectedPairText(2).c_str());
  std::fflush(stdout);

  // Both sides are in state 4 before media: the peer drops what arrives before that.
  WriteFile(dir + "/" + name + ".ready", "1");
  if (!WaitForFile(dir + "/" + peer + ".ready", std::chrono::seconds(20))) {
    std::printf("error=peer not ready\n");
    return 6;
  }
  for (int i = 0; i < packets; ++i) {
    const auto audio = icetest::TestPacket(1, static_cast<uint32_t>(i), 172);
    const auto video = icetest::TestPacket(2, static_cast<uint32_t>(i), 1200);
    SendICEData(side->transport(), 1, audio.data(), static_cast<int>(audio.size()));
    SendICEData(side->transport(), 2, video.data(), static_cast<int>(video.size()));
    // About 1,000 packets/s on each component: far above a call's rate, within what a relay
    // forwards without dropping. The raw rate of one transport is measured by bench/ice.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The results of these waits are not checked: lost packets show as rx1 or rx2 below the packet
  // count, and the exit code is still 0.
  side->WaitReceived(1, packets, std::chrono::seconds(10));
  side->WaitReceived(2, packets, std::chrono::seconds(10));
  std::printf("rx1=%d rx2=%d known1=%d known2=%d bad=%d\n", side->received[1].load(), side->received[2].load(),
              side->known_source[1].load(), side->known_source[2].load(), side->bad_payload.load());
  std::fflush(stdout);
  WriteFile(dir + "/" + name + ".done", "1");
  // Keeps this transport alive until the peer has finished receiving too. A timeout here changes
  // nothing in the result.
  WaitForFile(dir + "/" + peer + ".done", std::chrono::seconds(20));
  // The transport is destroyed while the library is still initialised.
  side.reset();
  ShutdownICELibrary();
  return 0;
}
