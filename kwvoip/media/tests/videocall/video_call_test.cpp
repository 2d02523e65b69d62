// Video calls between two zuna-video-call processes (each with its audio stream): on loopback
// with the displayed pictures matched to the peer's camera by their frame stamp (PSNR computed
// here), self view and a camera switch; over ICE; GStreamer as a foreign H.264 sender; and the
// rate adaptation under 10 % loss between two network namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../call/call_process.h"
#include "../media_test_util.h"
#include "cmake/testing/test_peer.h"
#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/rtp/msgb.h"

namespace {

using namespace std::chrono_literals;
using calltest::CallProcess;

// An even port whose odd neighbour is free too (RTP and RTCP), on 127.0.0.1.
int freePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(s);
      continue;
    }
    int port = ntohs(a.sin_port) & ~1;
    close(s);
    bool ok = true;
    for (int p : {port, port + 1}) {
      int t = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in b{};
      b.sin_family = AF_INET;
      b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      b.sin_port = htons(static_cast<uint16_t>(p));
      ok = ok && bind(t, reinterpret_cast<sockaddr*>(&b), sizeof(b)) == 0;
      close(t);
    }
    if (ok && port > 1024) return port;
  }
  return -1;
}

// The integer after "key": in a JSON line, or |fallback|.
long long field(const std::string& line, const std::string& key, long long fallback = -1) {
  const std::string k = "\"" + key + "\":";
  size_t p = line.find(k);
  if (p == std::string::npos) return fallback;
  return atoll(line.c_str() + p + k.size());
}

// The last "stats" line of a process.
std::string lastStats(CallProcess& p) {
  p.drain();
  for (auto it = p.lines().rbegin(); it != p.lines().rend(); ++it)
    if (it->find("\"event\":\"stats\"") != std::string::npos) return *it;
  return "";
}

// Waits (bounded) until the process's latest stats line satisfies |ok|.
template <typename Ok>
bool waitStats(CallProcess& p, Ok ok, std::chrono::seconds timeout = 90s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  size_t seen = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (!p.waitFor("\"event\":\"stats\"", 5s, static_cast<int>(seen) + 1)) continue;
    seen = static_cast<size_t>(p.count("\"event\":\"stats\""));
    if (ok(lastStats(p))) return true;
  }
  return false;
}

// Stamps of the "shown" lines so far.
std::vector<int> shownStamps(CallProcess& p) {
  std::vector<int> out;
  p.drain();
  for (const auto& l : p.lines())
    if (l.find("\"event\":\"shown\"") != std::string::npos) out.push_back(static_cast<int>(field(l, "stamp")));
  return out;
}

struct DumpScore {
  int frames = 0;
  int stamped = 0;
  int good = 0;  // PSNR >= 30 dB against the camera picture of the stamp
  double min_psnr = 99;
  double mean_psnr = 0;
  int back = 0, front = 0;
};

// Every frame of a Y4M dump compared (luma) with the camera picture its stamp names.
DumpScore scoreDump(const std::string& path, double threshold = 30.0) {
  DumpScore sc;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return sc;
  char line[256];
  int w = 0, h = 0;
  if (fgets(line, sizeof(line), f) == nullptr || sscanf(line, "YUV4MPEG2 W%d H%d", &w, &h) != 2 || w <= 0 || h <= 0) {
    fclose(f);
    return sc;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
  double sum = 0;
  while (fgets(line, sizeof(line), f) != nullptr && strncmp(line, "FRAME", 5) == 0 &&
         fread(frame.data(), 1, frame.size(), f) == frame.size()) {
    sc.frames++;
    const int stamp = ms_camera_read_stamp(frame.data(), w, w, h);
    if (stamp < 0) continue;
    sc.stamped++;
    const bool back = (stamp & MS_CAMERA_STAMP_BACK) != 0;
    (back ? sc.back : sc.front)++;
    YuvPicture ref{};
    msgb* m = ms_yuv_buf_alloc(&ref, w, h);
    ms_camera_draw(&ref, stamp & 0x7fff, back);
    double se = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d = static_cast<double>(frame[static_cast<size_t>(y) * w + x]) - ref.planes[0][y * ref.strides[0] + x];
        se += d * d;
      }
    msgb_free(m);
    const double mse = se / (static_cast<double>(w) * h);
    const double psnr = mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    sum += psnr;
    sc.min_psnr = std::min(sc.min_psnr, psnr);
    if (psnr >= threshold) sc.good++;
  }
  fclose(f);
  if (sc.stamped > 0) sc.mean_psnr = sum / sc.stamped;
  return sc;
}

std::string startedLine(CallProcess& p);

std::vector<std::string> side(const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {VIDEO_CALL_BIN};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// Where the PNG snapshots of both sides go when VIDEO_CALL_TEST_SNAPSHOTS names a folder.
std::string snapshotDir(const mstest::TempDir& dir) {
  const char* keep = getenv("VIDEO_CALL_TEST_SNAPSHOTS");
  return keep != nullptr ? std::string(keep) : dir.path();
}

TEST(VideoCall, TwoProcessesShowEachOthersCameraWithAudioSelfViewAndASwitch) {
  mstest::TempDir dir;
  const int aa = freePortPair(), av = freePortPair(), ba = freePortPair(), bv = freePortPair();
  ASSERT_GT(aa, 0);
  const std::string snaps = snapshotDir(dir);
  CallProcess a(side({"--local-port", std::to_string(aa), "--video-port", std::to_string(av), "--remote",
                      "127.0.0.1:" + std::to_string(ba), "--remote-video-port", std::to_string(bv), "--camera", "front",
                      "--self-view", "--self-dump", dir.file("a-self.y4m"), "--dump", dir.file("a.y4m"), "--stamps",
                      "--surface", "640x480", "--net-types", "3,3", "--cname", "caller"}));
  CallProcess b(side({"--local-port", std::to_string(ba), "--video-port", std::to_string(bv), "--remote",
                      "127.0.0.1:" + std::to_string(aa), "--remote-video-port", std::to_string(av), "--camera", "back",
                      "--dump", dir.file("b.y4m"), "--stamps", "--cname", "callee"}));
  ASSERT_TRUE(a.started() && b.started());
  ASSERT_TRUE(a.waitFor("\"event\":\"started\"", 60s)) << a.output();
  ASSERT_TRUE(b.waitFor("\"event\":\"started\"", 60s)) << b.output();
  // The encoder's policy without ICE: Wi-Fi both ends 512000, Internet both ends 384000.
  EXPECT_EQ(field(startedLine(a), "bitrate"), 512000) << startedLine(a);
  EXPECT_EQ(field(startedLine(b), "bitrate"), 384000) << startedLine(b);
  // Each side shows the other's camera: B's back camera at A, A's front camera at B.
  auto sees = [](CallProcess& p, bool back, int n) {
    return waitStats(p, [&](const std::string&) {
      int count = 0;
      for (int s : shownStamps(p)) count += s >= 0 && ((s & MS_CAMERA_STAMP_BACK) != 0) == back ? 1 : 0;
      return count >= n;
    });
  };
  EXPECT_TRUE(sees(a, true, 30)) << lastStats(a);
  EXPECT_TRUE(sees(b, false, 30)) << lastStats(b);
  // Audio flows beside the video; the self view shows A's own camera.
  EXPECT_TRUE(waitStats(a, [](const std::string& s) { return field(s, "audio_recv") > 50 && field(s, "self_shown") > 10; }))
      << lastStats(a);
  EXPECT_TRUE(waitStats(b, [](const std::string& s) { return field(s, "audio_recv") > 50 && field(s, "drawn") > 10; }))
      << lastStats(b);
  a.send("snapshot " + snaps + "/caller.png");
  b.send("snapshot " + snaps + "/callee.png");
  EXPECT_TRUE(a.waitFor("\"event\":\"snapshot\",\"result\":0", 30s)) << a.output();
  EXPECT_TRUE(b.waitFor("\"event\":\"snapshot\",\"result\":0", 30s)) << b.output();
  // A switches to its back camera mid-call: B's pictures change pattern.
  a.send("camera back");
  ASSERT_TRUE(a.waitFor("\"event\":\"camera\"", 30s));
  EXPECT_TRUE(sees(b, true, 20)) << lastStats(b);
  b.send("snapshot " + snaps + "/callee-after-switch.png");
  EXPECT_TRUE(b.waitFor("\"event\":\"snapshot\",\"result\":0", 30s, 2)) << b.output();
  a.send("quit");
  b.send("quit");
  EXPECT_EQ(a.wait(60s), 0) << a.output();
  EXPECT_EQ(b.wait(60s), 0) << b.output();
  // The dumped pictures, matched to the source by their stamp.
  const DumpScore sa = scoreDump(dir.file("a.y4m"));
  const DumpScore sb = scoreDump(dir.file("b.y4m"));
  const DumpScore self = scoreDump(dir.file("a-self.y4m"), 40.0);
  for (const auto* s : {&sa, &sb}) {
    EXPECT_GE(s->stamped, 20);
    EXPECT_GE(s->good * 10, s->stamped * 9) << "frames " << s->stamped << " good " << s->good << " min " << s->min_psnr;
    EXPECT_GE(s->mean_psnr, 30.0);
  }
  EXPECT_GT(sb.front, 0);
  EXPECT_GT(sb.back, 0);
  EXPECT_EQ(sa.front, 0);
  EXPECT_GE(self.stamped, 10);
  EXPECT_EQ(self.good, self.stamped) << "min " << self.min_psnr;
  printf("PSNR caller %.1f (min %.1f, %d frames), callee %.1f (min %.1f, %d frames), self %.1f\n", sa.mean_psnr,
         sa.min_psnr, sa.stamped, sb.mean_psnr, sb.min_psnr, sb.stamped, self.mean_psnr);
}

// The "started" line of a process.
std::string startedLine(CallProcess& p) {
  p.drain();
  for (const auto& l : p.lines())
    if (l.find("\"event\":\"started\"") != std::string::npos) return l;
  return "";
}

// Two sides over ICE on loopback, both on Wi-Fi (network types 3, 3) unless |extra| says
// otherwise; true when both negotiated and started.
struct IceCall {
  mstest::TempDir dir;
  CallProcess a, b;
  IceCall(const std::vector<std::string>& extra)
      : a(side(with({"--ice-offer", "--sdp-out", dir.file("a.sdp"), "--peer-sdp", dir.file("b.sdp"), "--camera", "front",
                     "--stamps", "--net-types", "3,3"},
                    extra))),
        b(side(with({"--ice-answer", "--sdp-out", dir.file("b.sdp"), "--peer-sdp", dir.file("a.sdp"), "--camera",
                     "back", "--stamps", "--net-types", "3,3"},
                    extra))) {}
  static std::vector<std::string> with(std::vector<std::string> v, const std::vector<std::string>& extra) {
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  }
  bool start() {
    return a.started() && b.started() && a.waitFor("\"state\":\"negotiated\"", 90s) &&
           b.waitFor("\"state\":\"negotiated\"", 90s) && a.waitFor("\"event\":\"started\"", 60s) &&
           b.waitFor("\"event\":\"started\"", 60s);
  }
  // |n| pictures of the peer's camera shown, the video having come over ICE both ways.
  static bool seesOverIce(CallProcess& p, bool back, int n) {
    return waitStats(p, [&](const std::string& s) {
      int count = 0;
      for (int st : shownStamps(p)) count += st >= 0 && ((st & MS_CAMERA_STAMP_BACK) != 0) == back ? 1 : 0;
      return count >= n && field(s, "ice_recv") > n && field(s, "ice_video_sent") > n;
    });
  }
  void stop() {
    a.send("quit");
    b.send("quit");
    EXPECT_EQ(a.wait(60s), 0) << a.output();
    EXPECT_EQ(b.wait(60s), 0) << b.output();
  }
};

TEST(VideoCall, OverIceBothSidesShowThePeersPicturesWithTheCalleesRate) {
  IceCall call({});
  ASSERT_TRUE(call.start()) << call.a.output() << call.b.output();
  // The encoder's policy with ICE negotiated, both on Wi-Fi: the callee sends at 768000, the
  // caller at 576000 (without ICE both would take 512000, see the loopback call).
  const std::string sa = startedLine(call.a), sb = startedLine(call.b);
  EXPECT_EQ(field(sa, "ice"), 1) << sa;
  EXPECT_EQ(field(sa, "callee"), 0) << sa;
  EXPECT_EQ(field(sa, "bitrate"), 576000) << sa;
  EXPECT_EQ(field(sb, "callee"), 1) << sb;
  EXPECT_EQ(field(sb, "bitrate"), 768000) << sb;
  EXPECT_EQ(field(sb, "ceiling"), 921600) << sb;
  EXPECT_TRUE(IceCall::seesOverIce(call.a, true, 20)) << lastStats(call.a);
  EXPECT_TRUE(IceCall::seesOverIce(call.b, false, 20)) << lastStats(call.b);
  call.stop();
}

TEST(VideoCall, OverIceWithHdTheCamerasAndEncodersGoTo720p) {
  IceCall call({"--hd"});
  ASSERT_TRUE(call.start()) << call.a.output() << call.b.output();
  for (CallProcess* p : {&call.a, &call.b}) {
    const std::string s = startedLine(*p);
    EXPECT_EQ(field(s, "hd"), 1) << s;
    EXPECT_EQ(field(s, "bitrate"), 960000) << s;
    // Portrait (the camera's orientation 0) 720p.
    EXPECT_EQ(field(s, "sent_w"), 720) << s;
    EXPECT_EQ(field(s, "sent_h"), 1280) << s;
  }
  EXPECT_TRUE(IceCall::seesOverIce(call.a, true, 5)) << lastStats(call.a);
  EXPECT_TRUE(IceCall::seesOverIce(call.b, false, 5)) << lastStats(call.b);
  std::string shown;
  for (const auto& l : call.a.lines())
    if (l.find("\"event\":\"shown\"") != std::string::npos) shown = l;
  EXPECT_EQ(field(shown, "w"), 720) << shown;
  EXPECT_EQ(field(shown, "h"), 1280) << shown;
  call.stop();
}

TEST(VideoCall, GStreamerAsSenderOurDisplayShowsItsPictures) {
  mstest::TempDir dir;
  const int ours = freePortPair(), oursVideo = freePortPair(), theirs = freePortPair();
  CallProcess us(side({"--local-port", std::to_string(ours), "--video-port", std::to_string(oursVideo), "--remote",
                       "127.0.0.1:" + std::to_string(theirs), "--remote-video-port", std::to_string(theirs + 2),
                       "--recv-only", "--dump", dir.file("gst.y4m")}));
  ASSERT_TRUE(us.started());
  ASSERT_TRUE(us.waitFor("\"event\":\"started\"", 60s)) << us.output();
  CallProcess gst({"/usr/bin/python3", GST_VIDEO_PEER, "send-h264", "--port", std::to_string(oursVideo), "--count",
                   "75", "--width", "320", "--height", "240", "--limit", "60", "--pace"});
  ASSERT_TRUE(gst.started()) << "GStreamer did not start";
  EXPECT_TRUE(waitStats(us, [](const std::string& s) { return field(s, "shown") >= 30 && field(s, "drawn") >= 10; }))
      << lastStats(us) << "\n" << gst.output();
  EXPECT_EQ(gst.wait(90s), 0) << gst.output();
  us.send("quit");
  EXPECT_EQ(us.wait(60s), 0) << us.output();
  // The dump holds GStreamer's 320 × 240 pictures (a ball on black: mostly dark, some bright).
  const std::vector<uint8_t> dump = mstest::readFile(dir.file("gst.y4m"));
  ASSERT_GT(dump.size(), 64u);
  EXPECT_EQ(std::string(dump.begin(), dump.begin() + 20), "YUV4MPEG2 W320 H240 ");
}

// ---- loss between two network namespaces ----

int sh(const std::string& cmd) { return mstest::run(cmd); }

// Two namespaces of this test's own (names no other test uses), removed by the test.
struct NamespacePair {
  std::string a = zuna_testing::UniqueNetnsName("zv36-") + "a", b = a.substr(0, a.size() - 1) + "b";
  bool ok = false;
  bool madeA = false, madeB = false;
  std::string lossKind;  // "netem" or "nft"
  NamespacePair() {
    madeA = sh("ip netns add " + a) == 0;
    madeB = madeA && sh("ip netns add " + b) == 0;
    ok = madeA && madeB &&
         sh("ip link add zv36va netns " + a + " type veth peer name zv36vb netns " + b) == 0 &&
         sh("ip -n " + a + " addr add 192.0.2.1/24 dev zv36va") == 0 &&
         sh("ip -n " + b + " addr add 192.0.2.2/24 dev zv36vb") == 0 && sh("ip -n " + a + " link set zv36va up") == 0 &&
         sh("ip -n " + b + " link set zv36vb up") == 0 && sh("ip -n " + a + " link set lo up") == 0 &&
         sh("ip -n " + b + " link set lo up") == 0;
  }
  ~NamespacePair() {
    if (madeA) sh("ip netns del " + a);
    if (madeB) sh("ip netns del " + b);
  }
  // |percent| loss both ways: netem on each end; where the kernel has no netem, an nftables
  // rule dropping packets at random.
  bool addLoss(int percent) {
    const std::string p = std::to_string(percent);
    if (sh("ip netns exec " + a + " tc qdisc add dev zv36va root netem loss " + p + "%") == 0 &&
        sh("ip netns exec " + b + " tc qdisc add dev zv36vb root netem loss " + p + "%") == 0) {
      lossKind = "netem";
      return true;
    }
    for (const std::string& ns : {a, b}) {
      if (sh("ip netns exec " + ns + " nft add table inet zv36loss") != 0 ||
          sh("ip netns exec " + ns + " nft add chain inet zv36loss out '{ type filter hook output priority 0; }'") != 0 ||
          sh("ip netns exec " + ns + " nft add rule inet zv36loss out numgen random mod 100 lt " + p + " drop") != 0)
        return false;
    }
    lossKind = "nft";
    return true;
  }
  void removeLoss() {
    if (lossKind == "netem") {
      sh("ip netns exec " + a + " tc qdisc del dev zv36va root");
      sh("ip netns exec " + b + " tc qdisc del dev zv36vb root");
    } else if (lossKind == "nft") {
      sh("ip netns exec " + a + " nft delete table inet zv36loss");
      sh("ip netns exec " + b + " nft delete table inet zv36loss");
    }
  }
};

// The "rate" values a process printed so far.
std::vector<long long> rates(CallProcess& p) {
  std::vector<long long> out;
  p.drain();
  for (const auto& l : p.lines())
    if (l.find("\"event\":\"rate\"") != std::string::npos) out.push_back(field(l, "bitrate"));
  return out;
}

// The receiver asks for lost packets again (feedback 221), so the loss its reports carry is
// well below the link's: at 10 % the reports mostly say 1-3 %, which holds the rate. 25 % leaves
// enough loss in the reports to step the rate down.
constexpr int kLossPercent = 25;

TEST(VideoCall, LossStepsTheRateToItsFloorAndItRisesAgainAfter) {
  ASSERT_EQ(geteuid(), 0u) << "the namespaces need root";
  NamespacePair ns;
  ASSERT_TRUE(ns.ok) << "cannot make the namespaces and the veth pair";
  auto inNs = [](const std::string& n, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", n, VIDEO_CALL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  CallProcess a(inNs(ns.a, {"--local-port", "7076", "--video-port", "9078", "--remote", "192.0.2.2:7076",
                            "--remote-video-port", "9078", "--camera", "front", "--net-types", "2,2"}));
  CallProcess b(inNs(ns.b, {"--local-port", "7076", "--video-port", "9078", "--remote", "192.0.2.1:7076",
                            "--remote-video-port", "9078", "--camera", "back", "--net-types", "2,2"}));
  ASSERT_TRUE(a.waitFor("\"event\":\"started\"", 60s)) << a.output();
  ASSERT_TRUE(b.waitFor("\"event\":\"started\"", 60s)) << b.output();
  ASSERT_TRUE(waitStats(a, [](const std::string& s) { return field(s, "shown") > 10; })) << lastStats(a);
  ASSERT_TRUE(ns.addLoss(kLossPercent)) << "neither netem nor nftables can drop packets here";
  printf("loss by %s\n", ns.lossKind.c_str());
  // Local Internet, remote 2: the floor is 64000, reached in 32000 steps.
  constexpr long long kFloor = 64000;
  EXPECT_TRUE(waitStats(a, [&](const std::string&) {
    std::vector<long long> r = rates(a);
    return !r.empty() && r.back() == kFloor;
  }, 180s)) << a.output();
  // Every change follows the table: down by 32000 (or to the floor) on a report above 5 %, up
  // by 24000 (16000 below 1 % but not 0) after four good reports in a row, which a lucky
  // stretch can give even under loss.
  std::vector<long long> down = rates(a);
  int steps_down = 0;
  for (size_t i = 1; i < down.size(); ++i) {
    const long long d = down[i] - down[i - 1];
    steps_down += d < 0 ? 1 : 0;
    EXPECT_TRUE(d == -32000 || (d < 0 && down[i] == kFloor) || d == 24000 || d == 16000)
        << down[i - 1] << " -> " << down[i];
  }
  EXPECT_GE(steps_down, 5);
  ns.removeLoss();
  // Without loss: steps of 24000, one per four good reports.
  const size_t before = down.size();
  EXPECT_TRUE(waitStats(a, [&](const std::string&) { return rates(a).size() >= before + 2; }, 120s)) << a.output();
  std::vector<long long> up = rates(a);
  std::string seq;
  for (size_t i = 0; i < up.size(); ++i) seq += (i == before ? " | " : " ") + std::to_string(up[i]);
  printf("rates under %d %% loss (%s) | after:%s\n", kLossPercent, ns.lossKind.c_str(), seq.c_str());
  for (size_t i = before; i < up.size() && i < before + 2; ++i) EXPECT_EQ(up[i] - up[i - 1], 24000) << i;
  a.send("quit");
  b.send("quit");
  EXPECT_EQ(a.wait(60s), 0);
  EXPECT_EQ(b.wait(60s), 0);
}

}  // namespace
