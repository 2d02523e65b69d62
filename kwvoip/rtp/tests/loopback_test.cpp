// Two of our sessions in one call each, talking over loopback sockets and over a fake ICE
// transport that hands each send to the other call's ICE receive callback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "kwvoip/rtp/rtp_event.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"

namespace {

using rtptest::CallHarness;
using rtptest::FakeCall;

std::vector<uint16_t> receiveAll(rtp_session* s, size_t want) {
  std::vector<uint16_t> seqs;
  uint32_t ts = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (seqs.size() < want && std::chrono::steady_clock::now() < end) {
    msgb* m = rtpsess_recv_packet(s, ts);
    ts += 160;
    if (m == nullptr) {
      pollfd p{s->rtp_socket, POLLIN, 0};
      poll(&p, 1, 10);
      continue;
    }
    seqs.push_back(static_cast<uint16_t>(m->b_meta3));
    msgb_free_chain(m);
  }
  return seqs;
}

TEST(RtpLoopback, TwoCallsCarryPcmuOverSockets) {
  for (const char* addr : {"127.0.0.1", "::1"}) {
    CallHarness h;
    FakeCall& a = h.newCall();
    FakeCall& b = h.newCall();
    rtp_session* sa = h.makeStreamSession(a, false, addr);
    rtp_session* sb = h.makeStreamSession(b, false, addr);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    CallHarness::connectPair(sa, sb, 0);
    uint8_t payload[160] = {};
    for (int i = 0; i < 40; ++i) {
      msgb* m = rtpsess_make_packet(sa, 12, payload, sizeof(payload));
      ASSERT_EQ(rtpsess_send_packet(sa, m, static_cast<uint32_t>(i) * 160), 172);
    }
    std::vector<uint16_t> got = receiveAll(sb, 40);
    ASSERT_EQ(got.size(), 40u) << addr;
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(static_cast<uint16_t>(got[i] - got[i - 1]), 1);
    EXPECT_EQ(sb->recv_ssrc, sa->send_ssrc);
    EXPECT_EQ(a.audio->counters.audio_socket_sent.load(), 40);
    EXPECT_EQ(b.audio->counters.socket_recv.load(), 40);
  }
}

// Reads as the receiving filter does, one step per new timestamp, until |rtp| more datagrams
// came off the RTP socket and |rtcp| more reports reached |q|, or 5 s pass. Returns what
// arrived: {datagrams, reports}.
std::pair<int64_t, int> readSteps(rtp_session* s, rtp_event_queue* q, int64_t rtp, int rtcp, uint32_t& ts) {
  const int64_t start = s->counters.socket_recv.load();
  int reports = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((s->counters.socket_recv.load() - start < rtp || reports < rtcp) && std::chrono::steady_clock::now() < end) {
    pollfd p[2] = {{s->rtp_socket, POLLIN, 0}, {s->rtcp_socket, POLLIN, 0}};
    poll(p, 2, 10);
    ts += 80;
    while (msgb* m = rtpsess_recv_packet(s, ts)) msgb_free_chain(m);
    while (rtp_event* ev = rtp_event_queue_get(q)) {
      if (rtp_event_type(ev) == RTP_EVENT_RTCP_PACKET_RECEIVED) ++reports;
      rtp_event_free(ev);
    }
  }
  return {s->counters.socket_recv.load() - start, reports};
}

void sendReports(rtp_session* from, rtp_session* to, int count) {
  uint8_t rr[32] = {0x81, 201, 0, 7};
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(to->local_port + 1));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(sendto(from->rtcp_socket, rr, sizeof(rr), 0, reinterpret_cast<sockaddr*>(&dst), sizeof(dst)), 32);
}

// One poll covers both sockets at each read: what waits on either is taken, whether it comes
// alone, with the other, beyond one batched read, or on sockets that learnt their peer.
TEST(RtpLoopback, ReadsTakeWhatWaitsOnBothSockets) {
  struct Case {
    const char* what;
    int rtp;
    int rtcp;
    bool connected;
  };
  const Case cases[] = {
      {"a report alone", 0, 1, false},
      {"a packet alone", 1, 0, false},
      {"packets and reports", 3, 2, false},
      {"more packets than one batch", RTP_RECV_BATCH + 5, 1, false},
      {"connected sockets", 4, 2, true},
  };
  for (const Case& c : cases) {
    CallHarness h;
    FakeCall& a = h.newCall();
    FakeCall& b = h.newCall();
    rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
    rtp_session* sb = h.makeStreamSession(b, false, "127.0.0.1");
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    CallHarness::connectPair(sa, sb, 0);
    sb->connect_sockets = c.connected;
    rtp_event_queue* q = rtp_event_queue_new();
    rtpsess_add_event_queue(sb, q);
    uint8_t payload[160] = {};
    uint32_t sent_ts = 0, read_ts = 0;
    auto sendPackets = [&](int n) {
      for (int i = 0; i < n; ++i, sent_ts += 160)
        rtpsess_send_packet(sa, rtpsess_make_packet(sa, 12, payload, sizeof(payload)), sent_ts);
    };
    if (c.connected) {
      sendPackets(1);
      sendReports(sa, sb, 1);
      EXPECT_EQ(readSteps(sb, q, 1, 1, read_ts), std::make_pair(int64_t{1}, 1));
      EXPECT_TRUE(sb->flags.load() & RTP_SOCKET_CONNECTED);
      EXPECT_TRUE(sb->flags.load() & RTCP_SOCKET_CONNECTED);
    }
    sendPackets(c.rtp);
    sendReports(sa, sb, c.rtcp);
    EXPECT_EQ(readSteps(sb, q, c.rtp, c.rtcp, read_ts), std::make_pair(int64_t{c.rtp}, c.rtcp)) << c.what;
    rtpsess_remove_event_queue(sb, q);
    rtp_event_queue_free(q);
  }
}

// The fake transport: each call's ICETransport pointer names the peer call.
int fakeState(ICETransport*) { return 4; }
int fakeSend(ICETransport* ice, int comp, const uint8_t* data, int len) {
  rtpsess_ice_rx(comp, data, len, 1, reinterpret_cast<tovoCall*>(ice));
  return len;
}
int fakeProbe(ICETransport*, const char*, int len) { return len; }
const rtp_ice_ops kLoopIce = {fakeState, fakeSend, fakeProbe};

TEST(RtpLoopback, AmrOverIceWithRedundancyIsDeduplicated) {
  rtp_set_ice_ops(&kLoopIce);
  CallHarness h;
  FakeCall& a = h.newCall();
  FakeCall& b = h.newCall();
  a.ice = reinterpret_cast<ICETransport*>(b.handle());
  b.ice = reinterpret_cast<ICETransport*>(a.handle());
  a.ice_in_use = b.ice_in_use = 1;
  rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
  rtp_session* sb = h.makeStreamSession(b, false, "127.0.0.1");
  CallHarness::connectPair(sa, sb, 113);
  for (rtp_session* s : {sa, sb}) {
    s->codec_kind = RTP_CODEC_AMR;
    s->newv = 1;
  }
  uint8_t payload[32] = {0x3c};
  for (int i = 0; i < 30; ++i) {
    msgb* m = rtpsess_make_packet(sa, 12, payload, sizeof(payload));
    rtpsess_send_packet(sa, m, static_cast<uint32_t>(i) * 160);
  }
  // |a| has not seen its peer on ICE (b sends nothing), so each packet also goes on the socket;
  // with the redundant copies every number arrives several times and is queued once.
  EXPECT_EQ(sb->peer_seen.load(), 1u);
  std::vector<uint16_t> got = receiveAll(sb, 30);
  ASSERT_EQ(got.size(), 30u);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(static_cast<uint16_t>(got[i] - got[i - 1]), 1) << i;
  EXPECT_GT(b.audio->counters.ice_recv.load(), 30);  // originals plus redundant copies
  EXPECT_GT(a.audio->counters.ice_sent.load(), 30);
  rtp_set_ice_ops(nullptr);
}

}  // namespace
