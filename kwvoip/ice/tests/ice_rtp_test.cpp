// RTP over ICE: two calls of the test harness, each with its own transport on loopback, carry
// audio (component 1) and video (component 2) through their RTP sessions; the send path's
// socket-and-ICE dual path follows the ICE state and peer_seen; teardown order.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/ice_rtp_glue.h"
#include "kwvoip/ice/testing/ice_call.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"

namespace {

using namespace std::chrono_literals;
using rtptest::CallHarness;
using rtptest::FakeCall;

// One side's sending and receiving state.
struct Side {
  FakeCall* call = nullptr;
  uint32_t audio_ts = 0;
  uint32_t video_ts = 0;
  uint32_t recv_ts = 0;
  uint32_t recv_video_ts = 0;
  rtp_session* audio() const { return call->audio; }
  rtp_session* video() const { return call->video; }
  rtp_call_counters& counters() const { return call->audio->counters; }
};

class IceRtpCall : public ::testing::Test {
 protected:
  void SetUp() override {
    InitICELibrary(nullptr);
    h_ = std::make_unique<CallHarness>();
    a_.call = &h_->newCall();
    b_.call = &h_->newCall();
    ASSERT_TRUE(icetest::AttachIce(*a_.call, icetest::CallIceOptions::caller()));
    ASSERT_TRUE(icetest::AttachIce(*b_.call, icetest::CallIceOptions::callee()));
    EXPECT_EQ(icetest::LastIceStatus(*a_.call), 1);
    EXPECT_EQ(GetICEState(a_.call->ice), 2);
    // The streams are made after the transport, as the engine does; they take its pointer.
    for (Side* s : {&a_, &b_}) {
      ASSERT_NE(h_->makeStreamSession(*s->call, false, "127.0.0.1"), nullptr);
      ASSERT_NE(h_->makeStreamSession(*s->call, true, "127.0.0.1"), nullptr);
      ASSERT_EQ(s->audio()->ice.load(), s->call->ice);
      h_->useDirectVideoSender(*s->call);
    }
    CallHarness::connectPair(a_.audio(), b_.audio(), 113);
    CallHarness::connectPair(a_.video(), b_.video(), 102);
    for (Side* s : {&a_, &b_}) {
      s->audio()->codec_kind = RTP_CODEC_AMR;  // the "newv" codec set, with redundancy
      s->audio()->newv = 1;
    }
  }
  void TearDown() override {
    h_.reset();  // transports first, then sessions
    EXPECT_EQ(icetest::g_rx_after_release.load(), 0);
    ShutdownICELibrary();
  }
  // Offer from a, answer from b, as the engine's calling order has it.
  void Negotiate() {
    ASSERT_EQ(icetest::StartIce(*b_.call, icetest::CallSdp(*a_.call), true), 0);
    ASSERT_EQ(icetest::StartIce(*a_.call, icetest::CallSdp(*b_.call), false), 0);
    ASSERT_TRUE(icetest::WaitIceStatus(*a_.call, 4, 10s));
    ASSERT_TRUE(icetest::WaitIceStatus(*b_.call, 4, 10s));
    ASSERT_EQ(GetICEState(a_.call->ice), 4);
    ASSERT_EQ(GetICEState(b_.call->ice), 4);
  }

  static void SendAudio(Side& s, int n) {
    uint8_t payload[32] = {0x3c};
    for (int i = 0; i < n; ++i) {
      msgb* m = rtpsess_make_packet(s.audio(), 12, payload, sizeof(payload));
      ASSERT_GT(rtpsess_send_packet(s.audio(), m, s.audio_ts), 0);
      s.audio_ts += 160;
    }
  }
  static void SendVideo(Side& s, int n) {
    std::vector<uint8_t> payload(1100, 0x41);
    payload[0] = 0x65;  // an IDR slice
    for (int i = 0; i < n; ++i) {
      msgb* m = rtpsess_make_packet(s.video(), 12, payload.data(), static_cast<int>(payload.size()));
      ASSERT_GT(rtpsess_send_packet(s.video(), m, s.video_ts), 0);
      s.video_ts += 3000;
    }
  }
  // Reads the session until |want| distinct sequence numbers were delivered (5 s at most);
  // then one more read, so anything already pending on the socket is counted too.
  static std::vector<uint16_t> Receive(rtp_session* s, uint32_t& ts, uint32_t step, size_t want) {
    std::vector<uint16_t> seqs;
    std::set<uint16_t> seen;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (seen.size() < want && std::chrono::steady_clock::now() < end) {
      msgb* m = rtpsess_recv_packet(s, ts);
      ts += step;
      if (m == nullptr) {
        pollfd p{s->rtp_socket, POLLIN, 0};
        poll(&p, 1, 5);
        continue;
      }
      const auto seq = static_cast<uint16_t>(m->b_meta3);
      if (seen.insert(seq).second) seqs.push_back(seq);
      msgb_free_chain(m);
    }
    if (msgb* m = rtpsess_recv_packet(s, ts)) msgb_free_chain(m);
    return seqs;
  }
  // Packets that went both ways reach the receiver first on the socket, and their ICE copies
  // a moment later from the transport's thread: waits (5 s at most) until |pred| holds.
  static bool Eventually(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  static void ExpectConsecutive(const std::vector<uint16_t>& seqs, size_t n) {
    ASSERT_EQ(seqs.size(), n);
    for (size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(static_cast<uint16_t>(seqs[i] - seqs[i - 1]), 1) << i;
  }

  std::unique_ptr<CallHarness> h_;
  Side a_;
  Side b_;
};

TEST_F(IceRtpCall, AudioOnComponentOneAndVideoOnComponentTwoBothWays) {
  Negotiate();
  constexpr int kPackets = 60;
  // Audio both ways: every packet arrives once and in order, through the ICE queues.
  for (auto [sender, receiver] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
    auto* from = sender;
    auto* to = receiver;
    const int ice_before = to->counters().ice_recv.load();
    const int ice_sent_before = from->counters().ice_sent.load();
    SendAudio(*from, kPackets);
    ExpectConsecutive(Receive(to->audio(), to->recv_ts, 160, kPackets), kPackets);
    const int ice_sent = from->counters().ice_sent.load() - ice_sent_before;
    EXPECT_GE(ice_sent, kPackets);  // with the redundant copies
    EXPECT_TRUE(Eventually([&] { return to->counters().ice_recv.load() - ice_before == ice_sent; }));
    EXPECT_EQ(to->audio()->recv_ssrc, from->audio()->send_ssrc);
  }
  // Video both ways: component 2 only, never on the socket, into the video session.
  for (auto [sender, receiver] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
    auto* from = sender;
    auto* to = receiver;
    const int ice_before = to->counters().ice_recv.load();
    const int socket_before = to->counters().socket_recv.load();
    const int sent_before = from->counters().video_sent.load();
    SendVideo(*from, kPackets);
    EXPECT_EQ(from->counters().video_sent.load() - sent_before, kPackets);
    ExpectConsecutive(Receive(to->video(), to->recv_video_ts, 3000, kPackets), kPackets);
    EXPECT_EQ(to->counters().ice_recv.load() - ice_before, kPackets);
    EXPECT_EQ(to->counters().socket_recv.load(), socket_before);
    EXPECT_EQ(to->video()->recv_ssrc, from->video()->send_ssrc);
    EXPECT_EQ(to->audio()->stats.bad, 0u);
  }
  // Both saw their peer on a known candidate address.
  EXPECT_EQ(a_.audio()->peer_seen.load(), 1u);
  EXPECT_EQ(b_.audio()->peer_seen.load(), 1u);
  EXPECT_EQ(a_.video()->peer_seen.load(), 1u);
  // The streams copy the peer's ICE ports at start: audio (second, first candidate), video
  // (fourth, third).
  const auto* remote = static_cast<ICEDesc*>(b_.call->local_ice_desc);
  ASSERT_GE(remote->candidates.size(), 2u);
  rtpsess_fetch_ice_remote_ports(a_.call->ice, a_.audio(), 0);
  EXPECT_EQ(a_.audio()->ice_remote_ports[1].load(), remote->candidates[0].port);
  EXPECT_EQ(a_.audio()->ice_remote_ports[0].load(), remote->candidates[1].port);
  rtpsess_fetch_ice_remote_ports(nullptr, a_.audio(), 0);  // no transport: nothing
  EXPECT_EQ(a_.audio()->ice_remote_ports[1].load(), remote->candidates[0].port);
}

TEST_F(IceRtpCall, SocketFirstThenIceAlongsideThenIceOnlyOnceThePeerIsSeen) {
  constexpr int kPackets = 20;
  // 1. Transport ready but not negotiated: the socket alone carries audio.
  SendAudio(a_, kPackets);
  EXPECT_EQ(a_.counters().ice_sent.load(), 0);
  EXPECT_GE(a_.counters().audio_socket_sent.load(), kPackets);
  ExpectConsecutive(Receive(b_.audio(), b_.recv_ts, 160, kPackets), kPackets);
  EXPECT_EQ(b_.counters().ice_recv.load(), 0);
  EXPECT_GE(b_.counters().socket_recv.load(), kPackets);

  Negotiate();
  // 2. Negotiated, a has not seen b on ICE yet: each audio packet goes on ICE and the socket,
  //    and b keeps each number once.
  const int attempts = a_.counters().audio_socket_attempts.load();
  SendAudio(a_, kPackets);
  EXPECT_GE(a_.counters().ice_sent.load(), kPackets);
  EXPECT_GE(a_.counters().audio_socket_attempts.load() - attempts, kPackets);
  ExpectConsecutive(Receive(b_.audio(), b_.recv_ts, 160, kPackets), kPackets);
  EXPECT_TRUE(Eventually([&] { return b_.counters().ice_recv.load() >= kPackets; }));
  EXPECT_TRUE(Eventually([&] { return b_.audio()->peer_seen.load() == 1; }));  // from a's candidate
  EXPECT_EQ(a_.audio()->peer_seen.load(), 0u);

  // 3. b has seen a: b sends on ICE only; a now sees b.
  const int b_attempts = b_.counters().audio_socket_attempts.load();
  SendAudio(b_, kPackets);
  EXPECT_EQ(b_.counters().audio_socket_attempts.load(), b_attempts);
  EXPECT_GE(b_.counters().ice_sent.load(), kPackets);
  ExpectConsecutive(Receive(a_.audio(), a_.recv_ts, 160, kPackets), kPackets);
  EXPECT_EQ(a_.audio()->peer_seen.load(), 1u);

  // 4. a too sends on ICE only from now on.
  const int a_attempts = a_.counters().audio_socket_attempts.load();
  const int b_socket = b_.counters().socket_recv.load();
  SendAudio(a_, kPackets);
  EXPECT_EQ(a_.counters().audio_socket_attempts.load(), a_attempts);
  ExpectConsecutive(Receive(b_.audio(), b_.recv_ts, 160, kPackets), kPackets);
  EXPECT_EQ(b_.counters().socket_recv.load(), b_socket);

  // 5. The call stops using ICE (ice_in_use 0): the socket again, while the transport lives.
  a_.call->ice_in_use = 0;
  SendAudio(a_, kPackets);
  EXPECT_GE(a_.counters().audio_socket_attempts.load() - a_attempts, kPackets);
  ExpectConsecutive(Receive(b_.audio(), b_.recv_ts, 160, kPackets), kPackets);
}

// A packet the transport will not carry (larger than its 1,500-byte send item) is not lost:
// the send path puts it on the socket, also when the peer was seen and ICE alone would do.
TEST_F(IceRtpCall, PacketTheTransportRefusesGoesOnTheSocket) {
  Negotiate();
  SendAudio(b_, 1);
  ASSERT_EQ(Receive(a_.audio(), a_.recv_ts, 160, 1).size(), 1u);
  ASSERT_TRUE(Eventually([&] { return a_.audio()->peer_seen.load() == 1; }));
  a_.audio()->codec_kind = RTP_CODEC_PCMU;  // no redundant copies in the counts
  const int attempts = a_.counters().audio_socket_attempts.load();
  const int ice_sent = a_.counters().ice_sent.load();
  std::vector<uint8_t> big(1600, 0x11);
  msgb* m = rtpsess_make_packet(a_.audio(), 12, big.data(), static_cast<int>(big.size()));
  ASSERT_GT(rtpsess_send_packet(a_.audio(), m, a_.audio_ts), 0);
  EXPECT_EQ(a_.counters().ice_sent.load(), ice_sent);
  EXPECT_EQ(a_.counters().audio_socket_attempts.load(), attempts + 1);
}

// The call's end destroys the transport (its threads joined) before the sessions it delivers
// into are freed, while the peer keeps sending: no callback reaches a freed session (ASan).
TEST_F(IceRtpCall, CallEndDestroysTheTransportBeforeTheSessions) {
  for (const bool end_whole_call : {false, true}) {
    SCOPED_TRACE(end_whole_call);
    FakeCall& c = h_->newCall();
    FakeCall& d = h_->newCall();
    ASSERT_TRUE(icetest::AttachIce(c, icetest::CallIceOptions::caller()));
    ASSERT_TRUE(icetest::AttachIce(d, icetest::CallIceOptions::callee()));
    rtp_session* sc = h_->makeStreamSession(c, false, "127.0.0.1");
    ASSERT_NE(h_->makeStreamSession(c, true, "127.0.0.1"), nullptr);
    ASSERT_NE(sc, nullptr);
    ASSERT_EQ(icetest::StartIce(d, icetest::CallSdp(c), true), 0);
    ASSERT_EQ(icetest::StartIce(c, icetest::CallSdp(d), false), 0);
    ASSERT_TRUE(icetest::WaitIceStatus(c, 4, 10s));
    ASSERT_TRUE(icetest::WaitIceStatus(d, 4, 10s));
    std::atomic<bool> stop{false};
    ICETransport* peer = d.ice;
    std::thread sender([&] {
      std::vector<uint8_t> p(172, 0);
      p[0] = 0x80;
      p[1] = 113;
      for (uint16_t seq = 0; !stop.load(); ++seq) {
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq);
        SendICEData(peer, 1 + (seq & 1), p.data(), static_cast<int>(p.size()));
        std::this_thread::yield();
      }
    });
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (sc->counters.ice_recv.load() < 50 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_GE(sc->counters.ice_recv.load(), 50);
    if (end_whole_call) {
      h_->endCall(c);
    } else {
      h_->releaseSession(c, false);  // a stream stopped while its transport runs
    }
    EXPECT_EQ(c.ice, nullptr);
    EXPECT_EQ(c.audio, nullptr);
    stop.store(true);
    sender.join();
    EXPECT_EQ(icetest::g_rx_after_release.load(), 0);
    h_->endCall(d);
  }
}

// A call's streams stopped and made again while its transport keeps running (as a re-offer or
// a hold does), many times, with the peer sending on both components all along. The stop and
// the making hold the transport's receive: no packet reaches the call while its sessions are
// being freed, none is queued into a session already flushed (LeakSanitizer) and none locks a
// destroyed session mutex (ASan); after each round the new sessions get the packets.
TEST_F(IceRtpCall, StreamsRemadeUnderARunningTransportGetNoPacketWhileFreed) {
  Negotiate();
  std::atomic<bool> stop{false};
  ICETransport* sending = a_.call->ice;
  std::thread sender([&] {
    std::vector<uint8_t> p(172, 0);
    p[0] = 0x80;
    for (uint16_t seq = 0; !stop.load(); ++seq) {
      const int comp = 1 + (seq & 1);
      p[1] = comp == 1 ? 113 : 102;
      p[2] = static_cast<uint8_t>(seq >> 8);
      p[3] = static_cast<uint8_t>(seq);
      SendICEData(sending, comp, p.data(), static_cast<int>(p.size()));
      std::this_thread::yield();
    }
  });
  FakeCall& b = *b_.call;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    rtp_session* audio = b.audio;
    rtp_session* video = b.video;
    ASSERT_TRUE(Eventually([&] {
      int queued = 0;
      pthread_mutex_lock(&video->ice_video_lock);
      queued = video->ice_video_queue.q_mcount;
      pthread_mutex_unlock(&video->ice_video_lock);
      return audio->counters.ice_recv.load() >= 4 && queued > 0;
    }));
    {
      ICEReceiveHold hold(b.ice);
      b.sessionsReleased.store(true);
      h_->freeSession(b, true);
      h_->freeSession(b, false);
      ASSERT_NE(h_->makeStreamSession(b, false, "127.0.0.1"), nullptr);
      ASSERT_NE(h_->makeStreamSession(b, true, "127.0.0.1"), nullptr);
      b.sessionsReleased.store(false);
    }
  }
  stop.store(true);
  sender.join();
  EXPECT_EQ(icetest::g_rx_after_release.load(), 0);
}

// The call engine's rx hook: the component picks the stream, the known-source flag becomes the
// from-peer flag (only a packet from the peer's candidate address sets peer_seen), and what
// the RTP stack does not queue (feedback types on component 2, empty packets) stays out.
TEST(IceRtpDeliver, ComponentPicksTheStreamAndOnlyAKnownSourceSetsPeerSeen) {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  struct Case {
    unsigned comp;
    uint16_t known;
    uint8_t pt;
    size_t size;
    int audio_queued, video_queued;
    uint32_t audio_seen, video_seen;
  };
  const Case cases[] = {
      {1, 0, 113, 172, 1, 0, 0, 0},   // audio from an address that is not a candidate
      {1, 1, 113, 172, 1, 0, 1, 0},   // audio from the peer's candidate
      {2, 1, 102, 1100, 0, 1, 0, 1},  // video
      {2, 0, 102, 1100, 0, 1, 0, 0},
      {2, 1, 91, 12, 0, 0, 0, 0},     // a key-frame request goes to the feedback handler
      {1, 1, 113, 0, 0, 0, 0, 0},     // empty: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "comp " << c.comp << " known " << c.known << " pt " << int(c.pt));
    FakeCall& call = h.newCall();
    rtp_session* audio = h.makeStreamSession(call, false, "127.0.0.1");
    rtp_session* video = h.makeStreamSession(call, true, "127.0.0.1");
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    std::vector<uint8_t> p(c.size < 12 ? 12 : c.size, 0);
    p[0] = 0x80;
    p[1] = c.pt;
    unsigned comp = c.comp;
    size_t size = c.size;
    uint16_t known = c.known;
    ice_rtp_deliver(&comp, p.data(), &size, &known, call.handle());
    EXPECT_EQ(audio->ice_audio_queue.q_mcount, c.audio_queued);
    EXPECT_EQ(video->ice_video_queue.q_mcount, c.video_queued);
    EXPECT_EQ(audio->peer_seen.load(), c.audio_seen);
    EXPECT_EQ(video->peer_seen.load(), c.video_seen);
    ice_rtp_deliver(&comp, p.data(), &size, &known, nullptr);  // no call: nothing
    ice_rtp_deliver(nullptr, p.data(), &size, &known, call.handle());
    EXPECT_EQ(audio->ice_audio_queue.q_mcount + video->ice_video_queue.q_mcount, c.audio_queued + c.video_queued);
    h.endCall(call);
  }
}

}  // namespace
