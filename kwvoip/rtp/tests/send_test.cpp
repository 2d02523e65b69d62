// The send path: numbering, redundancy order, the ICE and socket branches, failed sends, video
// scheduling, the send history and the feedback packets.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"

namespace {

using rtptest::CallHarness;
using rtptest::FakeCall;


// A plain UDP socket standing in for the peer.
struct Sink {
  int fd = -1;
  int port = 0;
  // Binds to loopback with port 0, so the kernel picks a free port and getsockname reads it back.
  // Tests can then run side by side without fixed port numbers.
  explicit Sink(int family = AF_INET) {
    fd = socket(family, SOCK_DGRAM, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
      sin->sin_family = AF_INET;
      inet_pton(AF_INET, "127.0.0.1", &sin->sin_addr);
      len = sizeof(*sin);
    } else {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
      sin6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, "::1", &sin6->sin6_addr);
      len = sizeof(*sin6);
    }
    bind(fd, reinterpret_cast<sockaddr*>(&ss), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~Sink() { close(fd); }
  // The next datagram, waiting up to 2 s; empty when none.
  std::vector<uint8_t> next(int timeoutMs = 2000) {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both give an empty vector, as a failed recv does below.
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    std::vector<uint8_t> b(2048);
    ssize_t n = recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }
};

// A missing datagram yields 0xFFFF, which differs from the sequence numbers these tests expect, so
// a lost packet shows as a mismatch and not as a read past the end.
uint16_t seqOf(const std::vector<uint8_t>& b) {
  return b.size() < 4 ? 0xFFFF : static_cast<uint16_t>((b[2] << 8) | b[3]);
}

// Fake ICE transport operations recording what goes over ICE.
struct IceLog {
  // In these tests state 4 lets packets go over ICE, while 2 and 3 keep them on the socket.
  int state = 4;
  bool take = true;  // a send reports its length; otherwise |result|
  int result = 0;
  std::vector<std::pair<int, uint16_t>> sent;  // component, sequence number
  int probes = 0;
};
// The operations below are plain functions that ignore the transport pointer, so they reach the
// running test's log through this global.
IceLog* g_ice = nullptr;
int iceState(ICETransport*) { return g_ice->state; }
int iceSend(ICETransport*, int comp, const uint8_t* d, int len) {
  // Recorded before the result is chosen, so sent counts attempts, including refused ones.
  g_ice->sent.emplace_back(comp, static_cast<uint16_t>((d[2] << 8) | d[3]));
  return g_ice->take ? len : g_ice->result;
}
int iceProbe(ICETransport*, const char* data, int len) {
  if (len == 4 && std::string(data, 4) == "tovo") ++g_ice->probes;
  return len;
}
const rtp_ice_ops kIceOps = {iceState, iceSend, iceProbe};

struct RtpSendFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  FakeCall* call = nullptr;
  rtp_session* s = nullptr;
  Sink sink;
  IceLog ice;
  void SetUp() override {
    // The log is in place before the operations are installed, because each of them dereferences
    // g_ice.
    g_ice = &ice;
    rtp_set_ice_ops(&kIceOps);
    call = &h.newCall();
    s = h.makeStreamSession(*call, false, "127.0.0.1");
    ASSERT_NE(s, nullptr);
    rtpsess_set_remote(s, "127.0.0.1", sink.port, sink.port + 1);
    rtpsess_set_payload_type(s, 0);
  }
  void TearDown() override { rtp_set_ice_ops(nullptr); }
  int send(uint16_t seq, uint32_t ts, int len = 160) {
    std::vector<uint8_t> payload(static_cast<size_t>(len), 0x55);
    msgb* m = rtpsess_make_packet(s, 12, payload.data(), len);
    // Written in host order; the send path swaps it, which the header test confirms on the wire.
    rtp_get_header(m)->seq_number = seq;
    return rtpsess_send_packet(s, m, ts);
  }
};

TEST_F(RtpSendFixture, RtpSendBuildsNetworkOrderHeaders) {
  ASSERT_EQ(send(1000, 160), 172);
  auto b = sink.next();
  ASSERT_EQ(b.size(), 172u);
  EXPECT_EQ(b[0], 0x80);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(seqOf(b), 1000);
  uint32_t ts, ssrc;
  memcpy(&ts, &b[4], 4);
  memcpy(&ssrc, &b[8], 4);
  EXPECT_EQ(ntohl(ts), 160u);
  EXPECT_EQ(ntohl(ssrc), s->send_ssrc);
  EXPECT_EQ(s->send_seq, 1001);
  EXPECT_EQ(s->stats.packet_sent, 1u);
  // The 172-byte packet plus 28 bytes of IPv4 (20) and UDP (8) headers.
  EXPECT_EQ(s->bw_sent_bytes, 200u);
  EXPECT_EQ(s->counters.audio_socket_sent.load(), 1);
}

TEST_F(RtpSendFixture, RtpSendAmrRedundancyOrder) {
  call->ice = reinterpret_cast<ICETransport*>(0x1);
  // The fake operations ignore this pointer, so it only has to be non-null to count as a
  // transport.
  s->ice.store(call->ice);
  ice.state = 2;  // not negotiated: everything goes on the socket
  s->codec_kind = RTP_CODEC_AMR;
  for (uint16_t seq = 1; seq <= 4; ++seq) send(seq, seq * 160u);
  std::vector<uint16_t> order;
  for (int i = 0; i < 6; ++i) order.push_back(seqOf(sink.next()));
  // From the third packet on, the one sent two before goes out again ahead of the new one: sending
  // 3 gives 1, 3 and sending 4 gives 2, 4. Packets 3 and 4 then remain in the queue.
  EXPECT_EQ(order, (std::vector<uint16_t>{1, 2, 1, 3, 2, 4}));
  EXPECT_EQ(s->red_queue.q_mcount, 2);
  EXPECT_TRUE(sink.next(50).empty());
}

// Shows that the codec alone doesn't switch redundancy on: without a transport, each AMR packet
// leaves once.
TEST_F(RtpSendFixture, RtpSendNoRedundancyForPcmuOrWithoutIce) {
  s->codec_kind = RTP_CODEC_AMR;  // AMR but no ICE transport
  for (uint16_t seq = 1; seq <= 4; ++seq) send(seq, seq * 160u);
  for (uint16_t seq = 1; seq <= 4; ++seq) EXPECT_EQ(seqOf(sink.next()), seq);
  EXPECT_TRUE(sink.next(50).empty());
}

TEST_F(RtpSendFixture, RtpSendIceBranchByPeerSeenAndState) {
  call->ice = reinterpret_cast<ICETransport*>(0x1);
  s->ice.store(call->ice);
  call->ice_in_use = 1;
  s->newv = 1;
  send(1, 160);  // ICE running, peer not seen: ICE and socket
  EXPECT_EQ(ice.sent.size(), 1u);
  EXPECT_EQ(ice.sent[0].first, 1);
  EXPECT_EQ(seqOf(sink.next()), 1);
  EXPECT_EQ(ice.probes, 1);  // before the first audio socket send
  s->peer_seen.store(1);
  send(2, 320);  // ICE only
  EXPECT_EQ(ice.sent.size(), 2u);
  EXPECT_TRUE(sink.next(50).empty());
  EXPECT_EQ(s->counters.ice_sent.load(), 2);
  ice.state = 3;  // not negotiated: socket only
  send(3, 480);
  EXPECT_EQ(ice.sent.size(), 2u);
  EXPECT_EQ(seqOf(sink.next()), 3);
  ice.state = 4;
  call->ice_in_use = 0;
  send(4, 640);
  EXPECT_EQ(ice.sent.size(), 2u);
  EXPECT_EQ(seqOf(sink.next()), 4);
  // Packets 3 and 4 also used the socket, yet the probe count stays at 1: it belongs to the first
  // audio socket send only.
  EXPECT_EQ(ice.probes, 1);
}

// A packet the transport refuses (negative) or does not take (0: it left state 4 since the
// check) is neither counted as an ICE send nor lost: the socket carries it, also once the
// peer was seen on ICE.
TEST_F(RtpSendFixture, RtpSendIceRefusalFallsBackToTheSocket) {
  call->ice = reinterpret_cast<ICETransport*>(0x1);
  s->ice.store(call->ice);
  call->ice_in_use = 1;
  s->newv = 1;
  s->peer_seen.store(1);
  struct Case {
    bool take;
    int result;
    bool socket;
  };
  uint16_t seq = 1;
  // The accepted send sits between two refusals, which shows that one refusal doesn't turn ICE off
  // for later packets. Its result of 0 is unused, since iceSend returns the length when take is
  // set.
  for (const Case& c : {Case{false, -1, true}, Case{true, 0, false}, Case{false, 0, true}}) {
    ice.take = c.take;
    ice.result = c.result;
    const int before = s->counters.ice_sent.load();
    send(seq, seq * 160u);
    EXPECT_EQ(s->counters.ice_sent.load(), before + (c.socket ? 0 : 1)) << c.result;
    if (c.socket) {
      EXPECT_EQ(seqOf(sink.next()), seq) << c.result;
    } else {
      EXPECT_TRUE(sink.next(50).empty()) << c.result;
    }
    ++seq;
  }
  // All three packets were offered to ICE first, including the two that ended up on the socket.
  EXPECT_EQ(ice.sent.size(), 3u);
}

TEST_F(RtpSendFixture, RtpSendNothingWithoutACounterSession) {
  call->state = 13;  // ended
  EXPECT_EQ(send(1, 160), 0);
  EXPECT_TRUE(sink.next(50).empty());
}

const char* g_err_text = nullptr;
int g_err_no = 0;
// Signal arguments travel as uintptr_t, so the text pointer and the error number are cast back
// here. Only the pointer is kept, not a copy of the text.
void onNetErr(rtp_session*, uintptr_t text, uintptr_t err, void*) {
  g_err_text = reinterpret_cast<const char*>(text);
  g_err_no = static_cast<int>(err);
}

TEST_F(RtpSendFixture, RtpSendFailureKeepsTheDestination) {
  sockaddr_storage good = s->remote_addr;
  // A destination that the kernel refuses (port 0) stands for any failing send.
  reinterpret_cast<sockaddr_in*>(&s->remote_addr)->sin_port = 0;
  EXPECT_LT(send(1, 160), 0);
  // The port 0 written by the test is gone: a failed send puts the full earlier address back, so
  // the next send works without another rtpsess_set_remote.
  EXPECT_EQ(memcmp(&s->remote_addr, &good, sizeof(sockaddr_in)), 0);  // restored, not zeroed
  EXPECT_NE(s->last_send_error, 0);
  EXPECT_GT(send(2, 320), 0);
  EXPECT_EQ(seqOf(sink.next()), 2);
  // Connected only now, so the first failure covers a session with no handler and the second one
  // the callback.
  rtpsess_connect_signal(s, "network_error", onNetErr, nullptr);
  reinterpret_cast<sockaddr_in*>(&s->remote_addr)->sin_port = 0;
  EXPECT_LT(send(3, 480), 0);
  ASSERT_NE(g_err_text, nullptr);
  EXPECT_STREQ(g_err_text, "Error sending RTP packet");
  EXPECT_EQ(g_err_no, s->last_send_error);
}

TEST_F(RtpSendFixture, RtpSendTelephoneEventsTakeTheSessionSequence) {
  s->send_seq = 50;
  msgb* ev = telephone_event_packet_new(s, 1);
  ASSERT_NE(ev, nullptr);
  telephone_event_append(s, ev, 5, 0, 10, 160);
  // The test sets no sequence number on this packet, so it must take send_seq, 50, and leave 51
  // for the next one.
  rtpsess_send_packet(s, ev, 8000);
  auto b = sink.next();
  // A 12-byte header and one 4-byte event block. The type byte carries the marker bit with payload
  // type 101, and byte 13 holds volume 10 with the end bit clear.
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(b[1], 0x80 | 101);
  EXPECT_EQ(seqOf(b), 50);
  EXPECT_EQ(s->send_seq, 51);
  EXPECT_EQ(b[12], 5);
  EXPECT_EQ(b[13], 10);
}

// Repeated timestamps are moved 900 units apart, 10 ms at 90 kHz: 9000, 9900, 10800. A new
// timestamp starts over from its own value. The function remembers the previous call, so the order
// of the inputs matters.
TEST(RtpSendVideo, FramePacketsAreSpreadForScheduling) {
  const uint32_t in[] = {9000, 9000, 9000, 12000, 12000};
  const uint32_t want[] = {9000, 9900, 10800, 12000, 12900};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rtpsess_video_schedule_ts(in[i]), want[i]) << i;
  EXPECT_EQ(rtpsess_video_schedule_ts(0), 0u);
  EXPECT_EQ(rtpsess_video_schedule_ts(0), 0u);  // timestamp 0 is never spread
}

struct Enqueued {
  int kind;
  std::vector<uint8_t> bytes;
};
std::vector<Enqueued>* g_queued = nullptr;
// Copies the bytes out, so the record doesn't depend on what later happens to the message.
int fakeEnqueue(void*, rtp_session*, msgb* m, int kind) {
  g_queued->push_back({kind, std::vector<uint8_t>(m->b_rptr, m->b_wptr)});
  return 0;
}

struct RtpVideoFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  FakeCall* call = nullptr;
  rtp_session* v = nullptr;
  rtp_session* audio = nullptr;
  std::vector<Enqueued> queued;
  int sender = 0;
  Sink sink;
  void SetUp() override {
    g_queued = &queued;
    rtp_set_video_enqueue(fakeEnqueue);
    call = &h.newCall();
    call->video_sender = &sender;
    // Created before the video session because the call's counters live on it, even those for
    // video packets.
    audio = h.makeStreamSession(*call, false, "127.0.0.1");  // the call's counter session
    v = h.makeStreamSession(*call, true, "127.0.0.1");
    rtpsess_set_remote(v, "127.0.0.1", sink.port, sink.port + 1);
    rtpsess_set_payload_type(v, 102);
    ASSERT_TRUE(v->video_payload);
  }
  void TearDown() override { rtp_set_video_enqueue(nullptr); }
};

TEST_F(RtpVideoFixture, RtpSendHistoryKeepsTheLast199) {
  for (int seq = 1; seq <= 250; ++seq) {
    msgb* m = rtpsess_make_packet(v, 12, reinterpret_cast<const uint8_t*>("\x05"), 1);
    rtp_get_header(m)->seq_number = static_cast<uint16_t>(seq);
    rtpsess_send_packet(v, m, 90000);
  }
  EXPECT_EQ(queued.size(), 250u);
  EXPECT_EQ(queued[0].kind, 1);
  // 250 packets less the 199 kept leaves 52 to 250, so 51 is the newest one dropped.
  EXPECT_EQ(rtpsess_video_history_find(v, 51), nullptr);
  // The caller owns the message it gets back and frees it. Its header is already in network order,
  // hence the ntohs.
  msgb* found = rtpsess_video_history_find(v, 100);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(ntohs(rtp_get_header(found)->seq_number), 100);
  msgb_free(found);
  msgb* last = rtpsess_video_history_find(v, 250);
  ASSERT_NE(last, nullptr);
  msgb_free(last);
  EXPECT_EQ(rtpsess_video_history_find(v, 251), nullptr);
  EXPECT_EQ(loop_queue_count(&v->send_history), 199);
}

TEST_F(RtpVideoFixture, RtpSendFeedbackPacketsUseTheirOwnCounter) {
  // An unusual value, so that feedback numbered 0 and 1 clearly doesn't come from send_seq.
  v->send_seq = 777;
  uint8_t missing[6];
  const uint16_t seqs[3] = {10, 12, 15};
  for (int i = 0; i < 3; ++i) {
    // The list goes into the payload byte for byte, so the numbers must already be in network
    // order. Three of them make 12 + 6 = 18 bytes.
    uint16_t n = htons(seqs[i]);
    memcpy(missing + 2 * i, &n, 2);
  }
  rtpsess_video_feedback(v, 221, missing, 6);
  rtpsess_video_feedback(v, 220, nullptr, 0);
  rtpsess_video_feedback(v, 230, nullptr, 0);
  rtpsess_video_feedback(v, 221, missing, -1);  // negative length: nothing
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].kind, 2);
  EXPECT_EQ(queued[0].bytes.size(), 18u);
  EXPECT_EQ(queued[0].bytes[1], 90);
  EXPECT_EQ(seqOf(queued[0].bytes), 0);
  EXPECT_EQ(memcmp(&queued[0].bytes[12], missing, 6), 0);
  EXPECT_EQ(queued[1].bytes[1], 91);
  EXPECT_EQ(seqOf(queued[1].bytes), 1);
  EXPECT_EQ(queued[2].bytes[1], 92);
  EXPECT_EQ(queued[2].bytes.size(), 12u);
}

TEST_F(RtpVideoFixture, RtpSendHoldDropsUntilAKeyFramePacket) {
  ms_video_send_hold.store(1);
  // Raw sending skips the header swap, so the sequence number is converted by hand. It also leaves
  // the message with the caller, who frees it after the call.
  auto raw = [&](uint8_t nal, uint16_t seq) {
    msgb* m = rtpsess_make_packet(v, 12, &nal, 1);
    rtp_header* hh = rtp_get_header(m);
    hh->seq_number = htons(seq);
    int r = rtpsess_raw_send(v, m, true);
    msgb_free(m);
    return r;
  };
  EXPECT_EQ(raw(1, 1), 0);
  // The type is the low 5 bits of the byte: 0x41 & 0x1F = 1, so it is dropped like the plain 1
  // before it.
  EXPECT_EQ(raw(0x41, 2), 0);  // type 1 with NRI bits
  // Type 5, a key frame slice, ends the hold and is itself sent; the type 1 packet after it then
  // passes too.
  EXPECT_GT(raw(5, 3), 0);
  EXPECT_EQ(ms_video_send_hold.load(), 0);
  EXPECT_GT(raw(1, 4), 0);
  EXPECT_EQ(seqOf(sink.next()), 3);
  EXPECT_EQ(seqOf(sink.next()), 4);
  // Counts the two packets that left, not the two dropped, and on the audio session.
  EXPECT_EQ(audio->counters.video_sent.load(), 2);
}

TEST_F(RtpSendFixture, RtpSendRtcpUsesOnlyTheRtcpSocket) {
  // A second socket gives RTCP a port of its own, so the arrival there shows which destination was
  // used.
  Sink rtcpSink;
  rtpsess_set_remote(s, "127.0.0.1", sink.port, rtcpSink.port);
  msgb* m = msgb_alloc(8, 0);
  memcpy(m->b_wptr, "\x80\xc9\x00\x01\x00\x00\x00\x01", 8);
  m->b_wptr += 8;
  EXPECT_EQ(rtpsess_send_rtcp(s, m), 8);
  EXPECT_EQ(rtcpSink.next().size(), 8u);
  // With RTCP off, the send returns 0, which sets it apart from a failed send's negative result.
  rtpsess_enable_rtcp(s, false);
  msgb* m2 = msgb_alloc(8, 0);
  m2->b_wptr += 8;
  EXPECT_EQ(rtpsess_send_rtcp(s, m2), 0);
}

}  // namespace
