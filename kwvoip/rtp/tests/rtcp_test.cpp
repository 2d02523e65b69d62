// RTCP: report layout and loss, the SDES chunk, the per-send and receive-side steps, the
// reachability APP packet, received datagrams and the accessors, and relay detection.
#include "kwvoip/rtp/rtcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "rtp_packets.h"

namespace {

using rtptest::CallHarness;
using rtptest::FakeCall;
using Bytes = std::vector<uint8_t>;

// A UDP socket on 127.0.0.1 standing in for the peer's RTCP (or RTP) port.
struct RtcpSink {
  int fd = -1;
  int port = 0;
  explicit RtcpSink(const char* ip = "127.0.0.1") {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sin.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(sin);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
  }
  ~RtcpSink() { close(fd); }
  // Everything already delivered (loopback sends are queued at once).
  std::vector<Bytes> drain() {
    std::vector<Bytes> out;
    for (;;) {
      Bytes b(2048);
      ssize_t n = recv(fd, b.data(), b.size(), MSG_DONTWAIT);
      if (n < 0) return out;
      b.resize(static_cast<size_t>(n));
      out.push_back(b);
    }
  }
  void sendTo(int toPort, const Bytes& b) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(toPort));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
};

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

Bytes flatten(msgb* m) {
  Bytes b;
  for (msgb* x = m; x != nullptr; x = x->b_cont) b.insert(b.end(), x->b_rptr, x->b_wptr);
  msgb_free_chain(m);
  return b;
}

int countApps(const std::vector<Bytes>& ds, const char* code = nullptr) {
  int n = 0;
  for (const auto& d : ds)
    if (d.size() == 48 && d[1] == RTCP_APP && memcmp(&d[8], "tovo", 4) == 0 && (code == nullptr || memcmp(&d[12], code, 4) == 0)) ++n;
  return n;
}
int countReports(const std::vector<Bytes>& ds, int type) {
  int n = 0;
  for (const auto& d : ds)
    if (d.size() >= 4 && d[1] == type) ++n;
  return n;
}

struct RtcpFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  FakeCall* call = nullptr;
  rtp_session* s = nullptr;
  RtcpSink rtp, rtcp;
  void SetUp() override {
    h.useManualClock();
    call = &h.newCall();
    s = h.makeStreamSession(*call, false, "127.0.0.1");
    ASSERT_NE(s, nullptr);
    rtpsess_set_remote(s, "127.0.0.1", rtp.port, rtcp.port);
    rtpsess_set_payload_type(s, 0);
  }
  void send(uint32_t ts) { rtpsess_send_packet(s, rtpsess_make_packet(s, 12, payload_, 160), ts); }
  // A received packet, counted as the parse step counts it.
  void receive(uint16_t seq) {
    msgb* m = rtptest::block(rtptest::Pkt{.pt = 0, .seq = seq, .ts = seq * 160u});
    rtpsess_parse_incoming(s, m, 0, nullptr, 0);
  }
  uint8_t payload_[160] = {};
};

TEST_F(RtcpFixture, SenderReportWithoutAndWithReportBlockAndSdesChunk) {
  for (int i = 0; i < 3; ++i) send(160u * i);
  Bytes sr = flatten(rtcp_build_sr(s));
  // 28-byte SR (count 0) then SDES: header, SSRC, TOOL item, terminator, fill to 4.
  ASSERT_EQ(sr.size(), 28u + 24u);
  EXPECT_EQ(sr[0], 0x80);
  EXPECT_EQ(sr[1], RTCP_SR);
  EXPECT_EQ(be16(&sr[2]), 6);
  EXPECT_EQ(be32(&sr[4]), s->send_ssrc);
  EXPECT_EQ(be32(&sr[16]), 320u);            // last timestamp sent
  EXPECT_EQ(be32(&sr[20]), 3u);              // packets
  EXPECT_EQ(be32(&sr[24]), 3u * 160u);       // payload octets
  EXPECT_EQ(s->rtcp.packets_at_last_sr, 3u);
  const uint8_t* sd = &sr[28];
  EXPECT_EQ(sd[0], 0x81);
  EXPECT_EQ(sd[1], RTCP_SDES);
  EXPECT_EQ(be16(&sd[2]), 5);
  EXPECT_EQ(be32(&sd[4]), s->send_ssrc);
  EXPECT_EQ(sd[8], 6);
  EXPECT_EQ(sd[9], 13);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sd[10]), 13), "TOVOYOU0.16.4");
  EXPECT_EQ(sd[23], 0);

  receive(10);
  receive(11);
  Bytes sr2 = flatten(rtcp_build_sr(s));
  ASSERT_EQ(sr2.size(), 52u + 24u);
  EXPECT_EQ(sr2[0], 0x81);
  EXPECT_EQ(be16(&sr2[2]), 12);
  EXPECT_EQ(be32(&sr2[28]), 0x11223344u);  // SSRC of source
  EXPECT_EQ(be32(&sr2[36]), 11u);          // extended highest sequence number

  Bytes rr = flatten(rtcp_build_rr(s));
  ASSERT_EQ(rr.size(), 32u + 24u);
  EXPECT_EQ(rr[0], 0x81);
  EXPECT_EQ(rr[1], RTCP_RR);
  EXPECT_EQ(be16(&rr[2]), 7);
}

TEST_F(RtcpFixture, SdesChunkTable) {
  struct Case {
    const char* cname;
    const char* name;
    const char* tool;
    Bytes items;  // the chunk behind the SSRC
  } cases[] = {
      {"only-cname", nullptr, nullptr, {0, 0, 0, 0}},
      {nullptr, "ab", nullptr, {2, 2, 'a', 'b', 0, 0, 0, 0}},
      {nullptr, "a", "xyz", {2, 1, 'a', 6, 3, 'x', 'y', 'z', 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    rtpsess_set_sdes(s, c.cname, c.name, nullptr, nullptr, nullptr, c.tool, "note");
    Bytes chunk(s->sdes->b_rptr, s->sdes->b_wptr);
    ASSERT_EQ(chunk.size(), 4 + c.items.size()) << (c.name ? c.name : "cname");
    EXPECT_EQ(Bytes(chunk.begin() + 4, chunk.end()), c.items);
  }
  std::string longText(300, 'n');
  rtpsess_set_sdes(s, nullptr, longText.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s->sdes->b_rptr[5], 255);
  EXPECT_EQ(msgb_len(s->sdes), 264);  // 4 + 2 + 255 + terminator, filled to 4
}

TEST_F(RtcpFixture, ReportBlockLossFromCountersAndFromVideoLossScore) {
  uint8_t rb[24];
  // First block only sets the mark.
  for (uint16_t q : {100, 101, 102}) receive(q);
  rtcp_report_block_init(s, rb);
  EXPECT_EQ(rb[4], 0);
  EXPECT_EQ(s->rtcp.seq_mark, 102u);
  // 103..110 expected, 4 of them arrive: loss 4, fraction 256*4/4 -> 0 after truncation to 8 bits.
  for (uint16_t q : {104, 106, 108, 110}) receive(q);
  rtcp_report_block_init(s, rb);
  EXPECT_EQ(be32(rb + 4) & 0xFFFFFF, 4u);
  EXPECT_EQ(rb[4], 0);
  // 111..120, 8 arrive: loss 2, fraction 256*2/8 = 64.
  for (uint16_t q : {111, 112, 113, 114, 115, 116, 117, 120}) receive(q);
  rtcp_report_block_init(s, rb);
  EXPECT_EQ(rb[4], 64);
  EXPECT_EQ(be32(rb + 4) & 0xFFFFFF, 6u);
  // The video loss score stands for the loss of the next block and is consumed.
  ms_video_loss_score.store(5);
  rtcp_report_block_init(s, rb);
  EXPECT_EQ(rb[4], 5);
  EXPECT_EQ(be32(rb + 4) & 0xFFFFFF, 11u);
  EXPECT_EQ(ms_video_loss_score.load(), 0);
}

TEST_F(RtcpFixture, PerSendStepNeedsTheCallButTheReceiveSideStepDoesNot) {
  // Two seconds of PCMU are 16000 units: a report once the timestamps moved further.
  for (uint32_t ts = 0; ts <= 16160; ts += 160) send(ts);
  auto got = rtcp.drain();
  EXPECT_EQ(countReports(got, RTCP_SR), 1);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 28u + 24u);  // nothing received: SR without block, SDES

  call->state = 13;  // ended: no session for the call
  for (uint32_t ts = 16320; ts <= 40000; ts += 160) send(ts);
  EXPECT_TRUE(rtcp.drain().empty());
  // The receive-side step does not ask the call: packets sent since the last SR give an SR.
  if (msgb* m = rtpsess_recv_packet(s, 50000)) msgb_free_chain(m);
  got = rtcp.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][1], RTCP_SR);
  // Nothing new sent or received: the next step sends nothing.
  if (msgb* m = rtpsess_recv_packet(s, 90000)) msgb_free_chain(m);
  EXPECT_TRUE(rtcp.drain().empty());
  // Something received, nothing sent: an RR.
  receive(7);
  if (msgb* m = rtpsess_recv_packet(s, 130000)) msgb_free_chain(m);
  got = rtcp.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][1], RTCP_RR);
}

TEST_F(RtcpFixture, LossScoreForcesAnEarlierReport) {
  send(0);
  rtcp.drain();
  send(16001);  // past the interval: report
  ASSERT_EQ(rtcp.drain().size(), 1u);
  send(20000);
  EXPECT_TRUE(rtcp.drain().empty());
  ms_video_loss_score.store(3);
  send(36002);  // past the per-send step's own mark
  EXPECT_EQ(rtcp.drain().size(), 1u);
}

struct ReachabilityFixture : RtcpFixture {
  void SetUp() override {
    RtcpFixture::SetUp();
    s->ice.store(reinterpret_cast<ICETransport*>(0x1));  // a transport is set; no ICE ops run
    s->relay.start_time.store((rtp_now_ms() / 1000));
  }
};

TEST_F(ReachabilityFixture, AtMostSixAppPacketsThreeSecondsApart) {
  std::vector<Bytes> got;
  uint32_t ts = 0;
  for (int step = 0; step < 40; ++step) {  // one packet every 0.5 s for 20 s
    if (step == 10) s->peer_seen.store(1);
    send(ts);
    ts += 160;
    auto d = rtcp.drain();
    got.insert(got.end(), d.begin(), d.end());
    h.advanceClock(500);
  }
  EXPECT_EQ(countApps(got), 6);
  EXPECT_EQ(s->rtcp.app_sent.load(), 6);
  EXPECT_EQ(countApps(got, "2345"), 2);  // at 0 s and 3 s
  EXPECT_EQ(countApps(got, "1234"), 4);  // at 6, 9, 12 and 15 s
  for (const auto& d : got) {
    if (d.size() != 48) continue;
    EXPECT_EQ(d[0], 0x80);
    EXPECT_EQ(be16(&d[2]), 11);
    EXPECT_EQ(be32(&d[4]), s->send_ssrc);
  }
}

TEST_F(ReachabilityFixture, AFailedSendIsRetriedAtOnceAndUsesTwo) {
  rtpsess_enable_rtcp(s, false);  // every RTCP send returns 0
  send(0);
  EXPECT_EQ(s->rtcp.app_sent.load(), 2);
  h.advanceClock(3000);
  send(160);
  EXPECT_EQ(s->rtcp.app_sent.load(), 4);
  h.advanceClock(3000);
  send(320);
  h.advanceClock(3000);
  send(480);
  EXPECT_EQ(s->rtcp.app_sent.load(), 6);
}

TEST_F(ReachabilityFixture, NoAppWithoutTheRelayTimerOrWithoutCall) {
  s->ice.store(nullptr);  // no transport: the send path sets no timer
  send(0);
  EXPECT_EQ(countApps(rtcp.drain()), 0);
}

Bytes app48(const char* code, int lengthField = 11) {
  Bytes b(48, 0);
  b[0] = 0x80;
  b[1] = RTCP_APP;
  b[2] = static_cast<uint8_t>(lengthField >> 8);
  b[3] = static_cast<uint8_t>(lengthField);
  memcpy(&b[8], "tovo", 4);
  memcpy(&b[12], code, 4);
  return b;
}

TEST_F(RtcpFixture, ReachabilityCodeOnlyInALone48ByteApp) {
  struct Case {
    const char* name;
    Bytes bytes;
    int counted;
  };
  Bytes rr(32, 0);
  rr[0] = 0x81;
  rr[1] = RTCP_RR;
  rr[3] = 7;
  Bytes compound = rr;
  Bytes app = app48("1234");
  compound.insert(compound.end(), app.begin(), app.end());
  Case cases[] = {
      {"lone 1234", app48("1234"), 1},
      {"lone 2345", app48("2345"), 0},
      {"length field says 44", app48("1234", 10), 0},
      {"length field beyond the datagram", app48("1234", 40), 0},
      {"1234 without terminator inside a compound", compound, 0},
  };
  for (const auto& c : cases) {
    s->peer_seen.store(0);
    s->rtcp.code1234_recv.store(0);
    rtpsess_handle_rtcp(s, rtptest::block(c.bytes), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(s->rtcp.code1234_recv.load(), c.counted) << c.name;
    EXPECT_EQ(s->peer_seen.load(), static_cast<uint32_t>(c.counted)) << c.name;
  }
}

TEST_F(RtcpFixture, DatagramsBecomeTypeFourEventsOnlyWithACall) {
  rtp_event_queue* q = rtp_event_queue_new();
  rtpsess_add_event_queue(s, q);
  Bytes rr(32, 0);
  rr[0] = 0x81;
  rr[1] = RTCP_RR;
  rr[3] = 7;
  rtpsess_handle_rtcp(s, rtptest::block(rr), 32);
  rtp_event* ev = rtp_event_queue_get(q);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(rtp_event_type(ev), RTP_EVENT_RTCP_PACKET_RECEIVED);
  EXPECT_EQ(rtcp_pkt_type(rtp_event_data_of(ev)->packet), RTCP_RR);
  rtp_event_free(ev);
  call->state = 18;
  rtpsess_handle_rtcp(s, rtptest::block(rr), 32);
  EXPECT_EQ(rtp_event_queue_get(q), nullptr);
  rtpsess_remove_event_queue(s, q);
  rtp_event_queue_free(q);
}

TEST_F(RtcpFixture, SymmetricRtcpFollowsOnlyTheRtpPeersAddress) {
  // A datagram from 127.0.0.2 (another address) must not redirect our reports; one from the
  // peer's own address on another port does.
  RtcpSink stranger("127.0.0.2");
  RtcpSink peerOtherPort("127.0.0.1");
  Bytes rr(32, 0);
  rr[0] = 0x81;
  rr[1] = RTCP_RR;
  rr[3] = 7;
  stranger.sendTo(s->local_port + 1, rr);
  rtpsess_recv_rtcp(s);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&s->rtcp_remote_addr)->sin_port), rtcp.port);
  peerOtherPort.sendTo(s->local_port + 1, rr);
  rtpsess_recv_rtcp(s);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&s->rtcp_remote_addr)->sin_port), peerOtherPort.port);
}

TEST(RtcpAccessors, WalkACompoundAndRefuseWhatDoesNotFit) {
  // SR with one block (52), SDES (12), BYE (8).
  Bytes c(72, 0);
  c[0] = 0x81;
  c[1] = RTCP_SR;
  c[3] = 12;
  c[52] = 0x81;
  c[53] = RTCP_SDES;
  c[55] = 2;
  c[64] = 0x81;
  c[65] = RTCP_BYE;
  c[67] = 1;
  msgb* m = rtptest::block(c);
  EXPECT_TRUE(rtcp_pkt_is_sr(m));
  EXPECT_EQ(rtcp_pkt_report_block(m, 0), m->b_rptr + 28);
  EXPECT_EQ(rtcp_pkt_report_block(m, 1), nullptr);
  EXPECT_EQ(rtcp_pkt_report_block(m, -1), nullptr);
  ASSERT_TRUE(rtcp_pkt_next(m));
  EXPECT_EQ(rtcp_pkt_type(m), RTCP_SDES);
  EXPECT_FALSE(rtcp_pkt_is_sr(m));
  ASSERT_TRUE(rtcp_pkt_next(m));
  EXPECT_EQ(rtcp_pkt_type(m), RTCP_BYE);
  EXPECT_FALSE(rtcp_pkt_next(m));
  EXPECT_EQ(rtcp_pkt_type(m), RTCP_BYE);
  msgb_free(m);

  // An SR whose length field claims blocks beyond the datagram.
  Bytes lying(40, 0);
  lying[0] = 0x85;
  lying[1] = RTCP_SR;
  lying[3] = 30;
  m = rtptest::block(lying);
  EXPECT_FALSE(rtcp_pkt_is_sr(m));
  EXPECT_EQ(rtcp_pkt_report_block(m, 0), nullptr);
  msgb_free(m);

  // Short and chained blocks have no header.
  m = rtptest::block(Bytes{0x80, RTCP_RR, 0});
  EXPECT_EQ(rtcp_pkt_header(m), nullptr);
  EXPECT_EQ(rtcp_pkt_type(m), 0);
  EXPECT_FALSE(rtcp_pkt_next(m));
  m->b_cont = rtptest::block(Bytes{1, 2, 3, 4});
  EXPECT_EQ(rtcp_pkt_header(m), nullptr);
  msgb_free_chain(m);

  // APP: data behind 12 bytes, none when the packet is only a header.
  Bytes app = app48("1234");
  m = rtptest::block(app);
  int len = 0;
  ASSERT_NE(rtcp_pkt_app_data(m, &len), nullptr);
  EXPECT_EQ(len, 36);
  msgb_free(m);
  Bytes bare(12, 0);
  bare[0] = 0x80;
  bare[1] = RTCP_APP;
  bare[3] = 2;
  m = rtptest::block(bare);
  EXPECT_TRUE(rtcp_pkt_is_app(m));
  EXPECT_EQ(rtcp_pkt_app_data(m, &len), nullptr);
  EXPECT_EQ(len, 0);
  msgb_free(m);
}

TEST(RtcpBuilders, RefuseSmallBuffers) {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  FakeCall& c = h.newCall();
  rtp_session* s = h.makeStreamSession(c, false, "127.0.0.1");
  uint8_t buf[64];
  EXPECT_EQ(rtcp_sr_init(s, buf, 27), 0);
  EXPECT_EQ(rtcp_sr_init(s, buf, 28), 28);
  EXPECT_EQ(rtcp_rr_init(s, buf, 31), 0);
  EXPECT_EQ(rtcp_rr_init(s, buf, 32), 32);
  EXPECT_EQ(rtcp_build_app_header(s, buf, 0, "tovo", 11), 0);
  EXPECT_EQ(rtcp_build_app_header(s, buf, 3, "ab", 12), 12);
  EXPECT_EQ(buf[0], 0x83);
  EXPECT_EQ(Bytes(buf + 8, buf + 12), (Bytes{'a', 'b', 0, 0}));
}

TEST_F(RtcpFixture, FeedbackFormsOnTheRtcpSocket) {
  EXPECT_EQ(rtcp_send_feedback_short(s, 220), 4);
  uint8_t data[4] = {0, 7, 0, 9};
  EXPECT_EQ(rtcp_send_feedback_data(s, 221, data, 4), 8);
  auto got = rtcp.drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Bytes{0x80, 220, 0, 0}));
  EXPECT_EQ(got[1], (Bytes{0x80, 221, 0, 4, 0, 7, 0, 9}));
}

// ---- relay detection ----

Bytes controlMsg(int type, int announced, std::vector<uint16_t> values) {
  Bytes b = {'t', 'o', 'v', 'o', '_', static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
             static_cast<uint8_t>(announced >> 8), static_cast<uint8_t>(announced)};
  for (uint16_t v : values) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  }
  return b;
}

TEST(RelayControlMsg, ParseReadsNoMoreThanTheBufferAndTheDatagramHold) {
  struct Case {
    const char* name;
    Bytes bytes;
    int count;
  };
  std::vector<uint16_t> many(200, 7);
  Case cases[] = {
      {"two values", controlMsg(3, 2, {30, 10}), 2},
      {"announces 200, holds 200", controlMsg(3, 200, many), 50},
      {"announces 40, holds 3", controlMsg(3, 40, {1, 2, 3}), 3},
      {"odd trailing byte", [] { Bytes b = controlMsg(0, 2, {1}); b.push_back(9); return b; }(), 1},
      {"not tovo_", Bytes{'t', 'o', 'v', 'o', 'x', 0, 3, 0, 1, 0, 1}, 0},
      {"header only", controlMsg(3, 5, {}), 0},
      {"too short", Bytes{'t', 'o', 'v'}, 0},
  };
  for (const auto& c : cases) {
    uint16_t values[RTCP_CONTROL_READ_VALUES + 8];
    for (auto& v : values) v = 0xBEEF;
    int type = -1;
    EXPECT_EQ(rtcp_control_msg_parse(c.bytes.data(), static_cast<int>(c.bytes.size()), values, &type), c.count) << c.name;
    EXPECT_EQ(values[RTCP_CONTROL_READ_VALUES], 0xBEEF) << c.name;
  }
}

TEST_F(RtcpFixture, RelayDecisionFromAReceivedReport) {
  struct Case {
    uint16_t direct, other;
    int enabled;
    int decision;
  } cases[] = {
      {30, 10, 1, 2}, {18, 10, 1, 1}, {19, 10, 1, 2}, {30, 0xFFFF, 1, 1}, {0xFFFF, 0xFFFF, 1, 0}, {30, 10, 0, 0},
  };
  for (const auto& c : cases) {
    s->relay.decision.store(0);
    s->relay.enabled.store(c.enabled);
    Bytes b = controlMsg(3, 2, {c.direct, c.other});
    rtpsess_handle_rtcp(s, rtptest::block(b), static_cast<int>(b.size()));
    EXPECT_EQ(s->relay.decision.load(), c.decision) << c.direct << "," << c.other << " on=" << c.enabled;
  }
  // A message of another type, or a report naming only one path, decides nothing.
  s->relay.enabled.store(1);
  for (const Bytes& b : {controlMsg(0, 2, {30, 10}), controlMsg(3, 1, {30})}) {
    s->relay.decision.store(0);
    rtpsess_handle_rtcp(s, rtptest::block(b), static_cast<int>(b.size()));
    EXPECT_EQ(s->relay.decision.load(), 0);
  }
}

TEST_F(RtcpFixture, RelayReportSendRetriesAndCountsTwo) {
  s->relay.enabled.store(1);
  s->relay.start_time.store((rtp_now_ms() / 1000));
  h.advanceClock(30000);
  s->relay.now_time.store((rtp_now_ms() / 1000));
  int fd = s->rtcp_socket;
  s->rtcp_socket = -1;  // the send fails
  rtpsess_relay_report_step(s);
  s->rtcp_socket = fd;
  EXPECT_EQ(s->relay.reports_sent, 2);
  h.advanceClock(1000);
  s->relay.now_time.store((rtp_now_ms() / 1000));
  rtpsess_relay_report_step(s);
  EXPECT_EQ(s->relay.reports_sent, 3);
  auto got = rtcp.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], controlMsg(3, 2, {0xFFFF, 0xFFFF}));
  h.advanceClock(1000);
  s->relay.now_time.store((rtp_now_ms() / 1000));
  rtpsess_relay_report_step(s);
  EXPECT_EQ(s->relay.reports_sent, 3);
}

// Two calls whose audio goes over a fake ICE transport (A to B loses every fifth packet) and the
// socket; relay detection on, time on the manual clock.
struct RelayPair : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  FakeCall* a = nullptr;
  FakeCall* b = nullptr;
  rtp_session* sa = nullptr;
  rtp_session* sb = nullptr;
  static RelayPair* self;
  int aToB = 0;

  static int state(ICETransport*) { return 4; }
  static int sendData(ICETransport* ice, int component, const uint8_t* data, int len) {
    FakeCall* to = FakeCall::from(reinterpret_cast<tovoCall*>(ice));
    if (to == self->b && ++self->aToB % 5 == 0) return len;  // lost on the direct path
    rtpsess_ice_rx(component, data, len, 1, to->handle());
    return len;
  }
  static int probe(ICETransport*, const char*, int) { return 4; }
  rtp_ice_ops ops{state, sendData, probe};

  void SetUp() override {
    self = this;
    h.useManualClock();
    rtp_set_ice_ops(&ops);
    a = &h.newCall();
    b = &h.newCall();
    sa = h.makeStreamSession(*a, false, "127.0.0.1");
    sb = h.makeStreamSession(*b, false, "127.0.0.1");
    CallHarness::connectPair(sa, sb, 0);
    // Each call's "transport" is the other call: what one sends arrives at the other.
    a->ice = reinterpret_cast<ICETransport*>(b);
    b->ice = reinterpret_cast<ICETransport*>(a);
    for (FakeCall* c : {a, b}) {
      c->ice_in_use = 1;
      c->audio->ice.store(c->ice);
    }
  }
  void TearDown() override {
    for (FakeCall* c : {a, b}) c->audio->ice.store(nullptr);
    rtp_set_ice_ops(nullptr);
  }
  void run(int seconds) {
    uint8_t pl[160] = {};
    for (int i = 0; i < seconds * 50; ++i) {
      uint32_t ts = 160u * static_cast<uint32_t>(i);
      rtpsess_send_packet(sa, rtpsess_make_packet(sa, 12, pl, 160), ts);
      rtpsess_send_packet(sb, rtpsess_make_packet(sb, 12, pl, 160), ts);
      for (rtp_session* s : {sa, sb}) {
        s->stat_block[RTP_STAT_PLAYOUT_BACKLOG] = 0;
        while (msgb* m = rtpsess_recv_packet(s, ts)) msgb_free_chain(m);
      }
      h.advanceClock(20);
    }
  }
};
RelayPair* RelayPair::self = nullptr;

TEST_F(RelayPair, ReportsAfterThirtySecondsDecideOnBothSides) {
  for (rtp_session* s : {sa, sb}) {
    s->relay.enabled.store(1);
    s->relay.start_time.store((rtp_now_ms() / 1000));
  }
  run(29);
  EXPECT_EQ(sa->relay.reports_sent, 0);
  EXPECT_EQ(sa->relay.decision.load(), 0);
  run(5);
  EXPECT_EQ(sa->relay.reports_sent, 3);
  EXPECT_EQ(sb->relay.reports_sent, 3);
  // B missed about a fifth of A's packets on the direct path and none on the socket: A learns
  // that its direct path is lossy. A missed nothing: B keeps the direct path.
  EXPECT_GT(rtpsess_count_path_losses(sb, 1), 200);
  EXPECT_EQ(rtpsess_count_path_losses(sb, 0), 0);
  EXPECT_EQ(sa->relay.decision.load(), 2);
  EXPECT_EQ(sb->relay.decision.load(), 1);
  // The reachability packets went too, at most six per side, and B saw A's packets over ICE.
  EXPECT_EQ(sa->rtcp.app_sent.load(), 6);
  EXPECT_GT(sa->rtcp.code1234_recv.load(), 0);
}

TEST_F(RelayPair, SwitchedOffNoReportAndNoDecision) {
  for (rtp_session* s : {sa, sb}) s->relay.start_time.store((rtp_now_ms() / 1000));
  run(33);
  EXPECT_EQ(sa->relay.reports_sent, 0);
  EXPECT_EQ(sb->relay.reports_sent, 0);
  EXPECT_EQ(sa->relay.decision.load(), 0);
  EXPECT_EQ(sb->relay.decision.load(), 0);
}

}  // namespace
