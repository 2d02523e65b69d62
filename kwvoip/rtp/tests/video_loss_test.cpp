// Two video calls on loopback with real paced senders, through a loss proxy in the test that
// drops chosen media packets once: the receiver asks for exactly those numbers, the sender
// serves them from its history, and whole frames come out in order; a large burst gives a
// key-frame request and the receiver resumes at the next key frame.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kwvoip/rtp/rtp_sending_ticker.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/video_assembler.h"

namespace {

using namespace std::chrono_literals;
using rtptest::CallHarness;
using rtptest::FakeCall;

int boundUdp(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  *port = ntohs(sin.sin_port);
  return fd;
}

// Forwards between A (sender) and B (receiver); media numbers in |drop| are dropped the first
// time they pass. Records the feedback that B sends.
class LossProxy {
 public:
  LossProxy() {
    fdA_ = boundUdp(&portA_);
    fdB_ = boundUdp(&portB_);
  }
  ~LossProxy() {
    stop();
    close(fdA_);
    close(fdB_);
  }
  int portFacingA() const { return portA_; }
  int portFacingB() const { return portB_; }
  void start(int aPort, int bPort) {
    aPort_ = aPort;
    bPort_ = bPort;
    run_ = true;
    thread_ = std::thread([this] { loop(); });
  }
  void stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
  }
  void dropOnce(std::set<uint16_t> seqs) {
    std::lock_guard<std::mutex> g(mu_);
    drop_ = std::move(seqs);
  }
  std::atomic<int> mediaForwarded{0};
  std::mutex mu_;
  std::vector<std::vector<uint16_t>> lists;  // 221 lists from B
  std::vector<int> keyRequests;               // 220/230 from B
  std::vector<uint16_t> retransmitted;        // media numbers forwarded a second time

 private:
  void forward(int fd, int toPort, const uint8_t* b, ssize_t n) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(toPort));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(fd, b, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  void loop() {
    std::set<uint16_t> seen;
    while (run_) {
      pollfd p[2] = {{fdA_, POLLIN, 0}, {fdB_, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      uint8_t b[2048];
      if (p[0].revents & POLLIN) {  // from A: media and retransmissions
        ssize_t n = recv(fdA_, b, sizeof(b), 0);
        if (n >= 12 && (b[1] & 0x7F) == 102) {
          uint16_t seq = static_cast<uint16_t>((b[2] << 8) | b[3]);
          std::lock_guard<std::mutex> g(mu_);
          if (!seen.insert(seq).second) retransmitted.push_back(seq);
          if (drop_.erase(seq) == 0) {
            forward(fdB_, bPort_, b, n);
            mediaForwarded++;
          }
        }
      }
      if (p[1].revents & POLLIN) {  // from B: feedback
        ssize_t n = recv(fdB_, b, sizeof(b), 0);
        if (n >= 12) {
          int pt = b[1] & 0x7F;
          std::lock_guard<std::mutex> g(mu_);
          if (pt == 90) {
            std::vector<uint16_t> l;
            for (ssize_t i = 12; i + 1 < n; i += 2) l.push_back(static_cast<uint16_t>((b[i] << 8) | b[i + 1]));
            lists.push_back(l);
          } else if (pt == 91 || pt == 92) {
            keyRequests.push_back(pt == 91 ? 220 : 230);
          }
          forward(fdA_, aPort_, b, n);
        }
      }
    }
  }
  int fdA_ = -1, fdB_ = -1, portA_ = 0, portB_ = 0, aPort_ = 0, bPort_ = 0;
  std::atomic<bool> run_{false};
  std::thread thread_;
  std::set<uint16_t> drop_;
};

struct VideoLossFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  LossProxy proxy;
  FakeCall* a = nullptr;
  FakeCall* b = nullptr;
  rtp_session* va = nullptr;
  rtp_session* vb = nullptr;
  uint32_t frameTs = 0;
  uint32_t readTs = 0;
  std::vector<uint16_t> delivered;

  void SetUp() override {
    h.useManualClock();
    h.useFrameAssembler();
    a = &h.newCall();
    b = &h.newCall();
    for (FakeCall* c : {a, b}) h.makeStreamSession(*c, false, "127.0.0.1");  // the counter session
    va = h.makeStreamSession(*a, true, "127.0.0.1");
    vb = h.makeStreamSession(*b, true, "127.0.0.1");
    ASSERT_TRUE(va && vb);
    for (rtp_session* v : {va, vb}) {
      rtpsess_set_payload_type(v, 102);
      rtpsess_enable_rtcp(v, false);
    }
    rtpsess_set_remote(va, "127.0.0.1", proxy.portFacingA(), proxy.portFacingA());
    rtpsess_set_remote(vb, "127.0.0.1", proxy.portFacingB(), proxy.portFacingB());
    h.usePacedVideoSender(*a);
    h.usePacedVideoSender(*b);
    proxy.start(va->local_port, vb->local_port);
    ms_video_encoder_bitrate.store(2000000);  // 1 ms pacing
  }
  void TearDown() override {
    proxy.stop();
    ms_video_encoder_bitrate.store(960000);
  }
  // One frame of |count| packets: a key frame starts with SPS and PPS; the last has the marker.
  void sendFrame(int count, bool key) {
    frameTs += 3000;
    for (int i = 0; i < count; ++i) {
      uint8_t nal = key ? (i == 0 ? 7 : i == 1 ? 8 : 28) : 1;
      uint8_t pl[200];
      memset(pl, 0xAB, sizeof(pl));
      pl[0] = nal;
      msgb* m = rtpsess_make_packet(va, 12, pl, sizeof(pl));
      if (i == count - 1) rtp_get_header(m)->mpt |= 0x80;
      rtpsess_send_packet(va, m, frameTs);
    }
  }
  bool waitForwarded(int n) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (proxy.mediaForwarded.load() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{vb->rtp_socket, POLLIN, 0};
      poll(&p, 1, 10);
    }
    return true;
  }
  // Both sides read (B releases, A serves feedback) until B delivered |until| or time is up.
  void pump(uint16_t until) {
    pumpUntil([&] { return !delivered.empty() && delivered.back() == until; });
  }
  template <typename Done>
  void pumpUntil(Done done) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      readTs += 3000;
      if (msgb* m = rtpsess_recv_packet(va, readTs)) msgb_free_chain(m);
      while (msgb* m = rtpsess_recv_packet(vb, readTs)) {
        delivered.push_back(rtp_get_header(m)->seq_number);
        msgb_free_chain(m);
        readTs += 1;
      }
      if (done()) return;
      pollfd p[2] = {{va->rtp_socket, POLLIN, 0}, {vb->rtp_socket, POLLIN, 0}};
      poll(p, 2, 10);
    }
  }
};

TEST_F(VideoLossFixture, LostPacketsAreAskedForByNumberAndFramesComeOutWholeAndInOrder) {
  proxy.dropOnce({5, 17, 18, 33});
  sendFrame(10, true);   // 0..9
  sendFrame(10, false);  // 10..19
  sendFrame(10, false);  // 20..29
  sendFrame(10, false);  // 30..39
  sendFrame(2, false);   // 40..41: closes the last frame
  ASSERT_TRUE(waitForwarded(42 - 4));
  pump(40);
  std::vector<uint16_t> want;
  for (uint16_t s = 0; s <= 40; ++s) want.push_back(s);
  EXPECT_EQ(delivered, want);
  std::set<uint16_t> asked;
  {
    std::lock_guard<std::mutex> g(proxy.mu_);
    for (const auto& l : proxy.lists) asked.insert(l.begin(), l.end());
    EXPECT_EQ(asked, (std::set<uint16_t>{5, 17, 18, 33}));
    EXPECT_EQ(std::set<uint16_t>(proxy.retransmitted.begin(), proxy.retransmitted.end()), asked);
    EXPECT_TRUE(proxy.keyRequests.empty());
  }
}

TEST_F(VideoLossFixture, ALargeBurstAsksForAKeyFrameAndResumesAtTheNextSps) {
  std::set<uint16_t> burst;
  for (uint16_t s = 6; s < 18; ++s) burst.insert(s);
  proxy.dropOnce(burst);
  sendFrame(4, true);    // 0..3
  sendFrame(20, false);  // 4..23, 12 of them lost
  sendFrame(2, false);   // 24..25
  ASSERT_TRUE(waitForwarded(26 - 12));
  ms_video_keyframe_request.store(0);
  // B flushes what it holds and asks for a key frame; A's encoder flag goes up.
  pumpUntil([] { return ms_video_keyframe_request.load() == 1; });
  ASSERT_EQ(ms_video_keyframe_request.load(), 1);
  {
    std::lock_guard<std::mutex> g(proxy.mu_);
    ASSERT_FALSE(proxy.keyRequests.empty());
    EXPECT_EQ(proxy.keyRequests.front(), 220);
    EXPECT_TRUE(proxy.lists.empty());
  }
  sendFrame(4, true);  // the key frame the request asked for: 26..29
  sendFrame(2, false); // 30..31
  ASSERT_TRUE(waitForwarded(26 - 12 + 6));
  pump(30);
  for (uint16_t s : delivered) EXPECT_FALSE(s >= 4 && s <= 25) << s;
  auto first = std::find_if(delivered.begin(), delivered.end(), [](uint16_t s) { return s >= 26; });
  ASSERT_NE(first, delivered.end());
  EXPECT_EQ(*first, 26);  // resumed at the SPS
  EXPECT_EQ(delivered.back(), 30);
}

}  // namespace
