// The receive path: validation, SSRC and sequence tracking, ordered queueing, caps, ICE input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "rtp_packets.h"

namespace {

using rtptest::block;
using rtptest::CallHarness;
using rtptest::FakeCall;
using rtptest::Pkt;
using rtptest::wire;


// Builds datagrams by hand, feeds them to real sessions and checks the counters, queues and
// learned peer state they leave behind. The first group of tests hands packets straight to
// rtpsess_parse_incoming on one session. The second enters through rtpsess_ice_rx, which parks
// packets on a per-stream ICE queue; they reach the parse step and recv_queue when
// rtpsess_recv_audio runs. The last test replaces ICE with a real loopback socket. Queue order is
// checked by walking recv_queue from front to back and comparing the sequence numbers.
std::vector<uint16_t> queuedSeqs(_queue* q) {
  std::vector<uint16_t> out;
  for (msgb* m = msgb_queue_first(q); m != nullptr && !msgb_queue_is_end(q, m); m = m->b_next)
    out.push_back(rtp_get_header(m)->seq_number);
  return out;
}

struct RtpRecvFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  rtp_session* s = nullptr;
  // Each test starts with a fresh session, so expected counter values can be absolute. A test that
  // replaces s must free the old one first, because TearDown frees whatever s points to at the
  // end.
  void SetUp() override {
    s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
    rtpsess_set_payload_type(s, 0);
  }
  void TearDown() override { rtpsess_free(s); }
  // The session takes over the block, so callers must not free it. The source address is null,
  // which is enough for RTP but not for STUN input.
  void feed(const Pkt& p, uint32_t user_ts = 0) { rtpsess_parse_incoming(s, block(p), user_ts, nullptr, 0); }
};

// Each row breaks one length or version rule and must raise stats.bad by exactly one, leaving the
// queue empty.
TEST_F(RtpRecvFixture, RtpRecvHostileDatagramsAreCountedAsBad) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // One byte short of the 12-byte fixed RTP header.
  cases.push_back({"11 bytes", std::vector<uint8_t>(11, 0x80)});
  cases.push_back({"version 1", wire(Pkt{})});
  cases.back().bytes[0] = 0x40;
  Pkt manyCsrc;
  // 15 CSRCs need a header of 12 + 15 * 4 = 72 bytes, so cutting the datagram to 20 makes the
  // count false.
  manyCsrc.cc = 15;
  manyCsrc.payload = 0;
  auto csrcShort = wire(manyCsrc);
  csrcShort.resize(20);  // claims 15 CSRCs in 20 bytes
  cases.push_back({"csrc count beyond the datagram", csrcShort});
  auto ext = wire(Pkt{.payload = 8});
  // 0x10 is the extension bit. The extension header then takes bytes 12 to 15, with its length in
  // 32-bit words at 14 and 15; 64 words would need 256 bytes where 4 remain.
  ext[0] |= 0x10;
  ext[14] = 0x00;
  ext[15] = 0x40;  // 64 words of extension in 8 bytes
  cases.push_back({"extension beyond the datagram", ext});
  auto ext2 = wire(Pkt{.payload = 2});
  ext2[0] |= 0x10;  // not even room for the extension header
  cases.push_back({"extension header cut", ext2});
  auto pad = wire(Pkt{.payload = 4});
  // 0x20 is the padding bit, which makes the last byte of the datagram the padding count.
  pad[0] |= 0x20;
  pad.back() = 200;  // more padding than payload
  cases.push_back({"padding beyond the payload", pad});
  auto pad0 = wire(Pkt{.payload = 4});
  pad0[0] |= 0x20;
  // The count includes its own byte, so the smallest valid value is 1.
  pad0.back() = 0;
  cases.push_back({"zero padding count", pad0});
  uint64_t bad = 0;
  for (auto& c : cases) {
    rtpsess_parse_incoming(s, block(c.bytes), 0, nullptr, 0);
    ++bad;
    EXPECT_EQ(s->stats.bad, bad) << c.what;
  }
  EXPECT_EQ(s->recv_queue.q_mcount, 0);
  // A well-formed extension and padding pass.
  auto good = wire(Pkt{.seq = 1, .payload = 12});
  // Sets the extension and padding bits together. The 12 bytes behind the fixed header are used up
  // exactly: 4 for the extension header, 4 for its one word, 4 for padding. A packet that lands
  // right on the limit is still queued.
  good[0] |= 0x30;
  good[14] = 0;
  good[15] = 1;   // one word
  good.back() = 4;
  rtpsess_parse_incoming(s, block(good), 0, nullptr, 0);
  EXPECT_EQ(s->stats.bad, bad);
  EXPECT_EQ(s->recv_queue.q_mcount, 1);
}

TEST_F(RtpRecvFixture, RtpRecvStunShapedDatagramBecomesAnEvent) {
  // The zero first byte gives RTP version 0, so this cannot pass as RTP. The cookie field at bytes
  // 4 to 7 stays zero too, so recognition must not depend on it.
  std::vector<uint8_t> stun(20, 0);
  stun[1] = 0x01;  // binding request, length 0
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(3478);
  rtpsess_parse_incoming(s, block(stun), 0, reinterpret_cast<sockaddr*>(&from), sizeof(from));
  EXPECT_EQ(s->stats.bad, 1u);  // no event queue: bad
  rtp_event_queue* q = rtp_event_queue_new();
  rtpsess_add_event_queue(s, q);
  rtpsess_parse_incoming(s, block(stun), 0, reinterpret_cast<sockaddr*>(&from), sizeof(from));
  rtpsess_parse_incoming(s, block(stun), 0, nullptr, 0);  // no source: bad
  EXPECT_EQ(s->stats.bad, 2u);
  rtp_event* ev = rtp_event_queue_get(q);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(rtp_event_type(ev), RTP_EVENT_STUN_PACKET_RECEIVED);
  EXPECT_EQ(msgb_len(rtp_event_data_of(ev)->packet), 20);
  ASSERT_NE(rtp_event_data_of(ev)->ep, nullptr);
  EXPECT_EQ(rtp_event_data_of(ev)->ep->addrlen, sizeof(from));
  rtp_event_free(ev);
  // Detach before freeing: the session outlives the queue and is freed later in TearDown.
  rtpsess_remove_event_queue(s, q);
  rtp_event_queue_free(q);
}

// The signal handler is a plain function, so it counts in a global that each round resets.
int g_ssrc_changes = 0;
void onSsrc(rtp_session*, uintptr_t, uintptr_t, void*) { ++g_ssrc_changes; }

// With threshold N, the first N packets of a new SSRC count as bad and the next one switches. For
// 50, sequence numbers 2 to 51 are refused and 52 switches; for 0, number 2 switches at once.
TEST_F(RtpRecvFixture, RtpRecvSsrcSwitchFollowsTheThreshold) {
  for (int threshold : {0, 50}) {
    rtpsess_free(s);
    s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
    rtpsess_set_payload_type(s, 0);
    rtpsess_set_ssrc_switch_threshold(s, threshold);
    rtpsess_connect_signal(s, "ssrc_changed", onSsrc, nullptr);
    g_ssrc_changes = 0;
    feed(Pkt{.seq = 1, .ssrc = 1});
    uint16_t seq = 2;
    for (int i = 0; i < threshold; ++i) feed(Pkt{.seq = seq++, .ssrc = 2});
    EXPECT_EQ(s->stats.bad, static_cast<uint64_t>(threshold)) << threshold;
    EXPECT_EQ(g_ssrc_changes, 0);
    feed(Pkt{.seq = seq++, .ssrc = 2});
    EXPECT_EQ(g_ssrc_changes, 1) << threshold;
    EXPECT_EQ(s->recv_ssrc, 2u);
  }
}

TEST_F(RtpRecvFixture, RtpRecvSequenceCyclesAreCountedOnceAcrossTheWrap) {
  // seq is fed; highest and cycles are the state expected right after it. The rows share one
  // session, so their order matters. From 65530 to 5 is a forward step of 11 modulo 65536, hence
  // one cycle.
  struct Step {
    uint16_t seq;
    uint16_t highest;
    int cycles;
  };
  const Step steps[] = {
      {65530, 65530, 0}, {5, 5, 1},
      {65533, 5, 1},  // a late packet from before the wrap changes nothing
      {6, 6, 1},      // ... so the next one counts no second cycle
      {4, 6, 1},      // reordered: ignored
      {40000, 6, 1},  // a jump: held on probation
      {40001, 40001, 1},  // confirmed: the numbering restarted
  };
  for (const auto& st : steps) {
    // The timestamp stays constant so that only the sequence number varies between steps.
    feed(Pkt{.seq = st.seq, .ts = 0});
    EXPECT_EQ(s->highest_seq, st.highest) << st.seq;
    EXPECT_EQ(s->seq_cycles, st.cycles) << st.seq;
  }
}

TEST_F(RtpRecvFixture, RtpRecvLatePacketsBeyond2300UnitsAreDropped) {
  // Setting the last timestamp and the delivered flag by hand stands in for an earlier delivery,
  // giving the late check a reference point.
  s->recv_last_ts = 100000;
  s->flags.fetch_or(RTP_SESSION_FIRST_PACKET_DELIVERED);
  // The limit is inclusive: 2300 units behind is still queued, 2301 is dropped and counted as
  // late.
  feed(Pkt{.seq = 1, .ts = 100000 - 2300});
  EXPECT_EQ(s->recv_queue.q_mcount, 1);
  feed(Pkt{.seq = 2, .ts = 100000 - 2301});
  EXPECT_EQ(s->recv_queue.q_mcount, 1);
  EXPECT_EQ(s->stats.late, 1u);
}

int g_jumps = 0;
void onJump(rtp_session*, uintptr_t, uintptr_t, void*) { ++g_jumps; }

TEST_F(RtpRecvFixture, RtpRecvTimestampJumpIsSignalled) {
  rtpsess_connect_signal(s, "timestamp_jump", onJump, nullptr);
  s->recv_last_ts = 1000;
  s->flags.fetch_or(RTP_SESSION_FIRST_PACKET_DELIVERED);
  g_jumps = 0;
  // A step of 39999 units stays silent, and 40000 is the first that raises the signal.
  feed(Pkt{.seq = 1, .ts = 1000 + 39999});
  EXPECT_EQ(g_jumps, 0);
  feed(Pkt{.seq = 2, .ts = 1000 + 40000});
  EXPECT_EQ(g_jumps, 1);
}

TEST_F(RtpRecvFixture, RtpRecvOnlyAcceptedPayloadTypesAreQueued) {
  struct Case {
    int pt;
    bool queued;
  } cases[] = {{0, true}, {8, true}, {9, false}, {90, false}, {96, true}, {115, true}, {127, false}};
  uint16_t seq = 10;
  for (auto c : cases) {
    // Comparing with the count before each packet keeps the rows independent of what earlier rows
    // queued.
    int before = s->recv_queue.q_mcount;
    feed(Pkt{.pt = c.pt, .seq = seq++});
    EXPECT_EQ(s->recv_queue.q_mcount - before, c.queued ? 1 : 0) << c.pt;
  }
  feed(Pkt{.seq = seq++, .payload = 0});  // header only: discarded
  // The total of 1 also shows that the payload types refused above are not counted as discarded.
  EXPECT_EQ(s->stats.discarded, 1u);
}

TEST_F(RtpRecvFixture, RtpRecvQueueOrdersBySequenceAndDropsDuplicates) {
  // The second row crosses the wrap: a plain numeric sort would put 0 and 1 ahead of 65534.
  const struct {
    std::vector<uint16_t> in;
    std::vector<uint16_t> out;
  } cases[] = {
      {{10, 12, 11, 12}, {10, 11, 12}},
      {{65534, 1, 65535, 0}, {65534, 65535, 0, 1}},
      {{5, 3, 4, 3}, {3, 4, 5}},
  };
  for (const auto& c : cases) {
    msgb_queue_flush(&s->recv_queue);
    // Forgets the numbering of the previous row; otherwise a new start such as 5 after 65534 would
    // be judged against the old sequence.
    s->seq_started = false;
    for (uint16_t q : c.in) feed(Pkt{.seq = q});
    EXPECT_EQ(queuedSeqs(&s->recv_queue), c.out);
  }
}

TEST_F(RtpRecvFixture, RtpRecvCapDropsOldestAudioAndEmptiesVideo) {
  // Numbers 0 to 500 are one more than the cap, so 0 is dropped and 1 becomes the front.
  for (int i = 0; i < 501; ++i) feed(Pkt{.seq = static_cast<uint16_t>(i)});
  EXPECT_EQ(s->recv_queue.q_mcount, 500);
  EXPECT_EQ(rtp_get_header(msgb_queue_first(&s->recv_queue))->seq_number, 1);
  EXPECT_EQ(s->stats.discarded, 1u);
  msgb_queue_flush(&s->recv_queue);
  // This variable is global and keeps its value between tests, so each video test sets it first.
  video_last_taken.store(0xFFFF);
  for (int i = 0; i < 500; ++i) feed(Pkt{.pt = 102, .seq = static_cast<uint16_t>(1000 + i), .ts = 0});
  EXPECT_EQ(s->recv_queue.q_mcount, 500);
  // Video at the cap loses the whole queue, the arriving packet included, where audio gives up a
  // single packet.
  feed(Pkt{.pt = 102, .seq = 1500, .ts = 0});
  EXPECT_EQ(s->recv_queue.q_mcount, 0);
}

TEST_F(RtpRecvFixture, RtpRecvStaleVideoPacketIsFreed) {
  video_last_taken.store(100);
  s->recv_pt = 102;
  feed(Pkt{.pt = 102, .seq = 110});
  feed(Pkt{.pt = 102, .seq = 99});  // older than everything queued and than the last taken
  EXPECT_EQ(queuedSeqs(&s->recv_queue), std::vector<uint16_t>{110});
  // 105 also sorts before 110, but it is newer than the last taken number 100, so it is inserted
  // at the front instead of being freed like 99.
  feed(Pkt{.pt = 102, .seq = 105});
  EXPECT_EQ(queuedSeqs(&s->recv_queue), (std::vector<uint16_t>{105, 110}));
}

TEST_F(RtpRecvFixture, RtpRecvPayloadOffsetsRespectCsrcsAndChains) {
  msgb* m = block(Pkt{.payload = 4, .cc = 2});
  uint8_t* p = nullptr;
  EXPECT_EQ(rtp_packet_get_payload(m, &p), 4);
  // The payload starts behind 12 header bytes and two 4-byte CSRCs.
  EXPECT_EQ(p, m->b_rptr + 20);
  msgb_free(m);
  msgb* head = block(std::vector<uint8_t>{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rtp_packet_get_payload(head, &p), 0);
  msgb* h2 = block(std::vector<uint8_t>{0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // one CSRC
  EXPECT_EQ(rtp_packet_get_payload(h2, &p), -1);  // no continuation
  // The CSRC missing from the first block is taken from the continuation: its first 4 bytes are
  // skipped, leaving the two 9s as payload.
  msgb_concat(h2, block(std::vector<uint8_t>{1, 2, 3, 4, 9, 9}));
  EXPECT_EQ(rtp_packet_get_payload(h2, &p), 2);
  EXPECT_EQ(p[0], 9);
  msgb_free(head);
  msgb_free_chain(h2);
}

// ICE input: the callback side of the call's transport.
struct RtpIceRxFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  FakeCall* call = nullptr;
  rtp_session* audio = nullptr;
  rtp_session* video = nullptr;
  void SetUp() override {
    call = &h.newCall();
    // A non-null marker that a transport exists. It points at nothing, so code run by these tests
    // must not dereference it.
    call->ice = reinterpret_cast<ICETransport*>(0x1);
    audio = h.makeStreamSession(*call, false, "127.0.0.1");
    video = h.makeStreamSession(*call, true, "127.0.0.1");
    rtpsess_set_payload_type(audio, 0);
    rtpsess_set_payload_type(video, 102);
  }
};

int g_feedback = 0;
void onFeedback(rtp_session*, const uint8_t* data, int len, bool, const rtp_feedback_origin*) {
  // The mask strips the marker bit, which shares the second byte with the 7-bit payload type.
  if (len >= 2 && (data[1] & 0x7F) == 91) ++g_feedback;
}

TEST_F(RtpIceRxFixture, RtpIceFeedbackOnComponentTwoNeverReachesTheVideoQueue) {
  g_feedback = 0;
  rtp_set_video_feedback_handler(onFeedback);
  auto fb = wire(Pkt{.pt = 91, .seq = 1, .payload = 0});
  rtpsess_ice_rx(2, fb.data(), static_cast<int>(fb.size()), 1, call->handle());
  EXPECT_EQ(g_feedback, 1);
  EXPECT_EQ(video->ice_video_queue.q_mcount, 0);
  // Feedback does not count as a sign of the peer, while the media packet below does.
  EXPECT_EQ(video->peer_seen.load(), 0u);
  auto media = wire(Pkt{.pt = 102, .seq = 1, .payload = 100});
  rtpsess_ice_rx(2, media.data(), static_cast<int>(media.size()), 1, call->handle());
  EXPECT_EQ(video->ice_video_queue.q_mcount, 1);
  EXPECT_EQ(video->peer_seen.load(), 1u);
  // Both component 2 packets are counted on the audio session, although the media went to the
  // video queue.
  EXPECT_EQ(audio->counters.ice_recv.load(), 2);
  // The handler is not tied to a session, so it is cleared to keep it out of later tests.
  rtp_set_video_feedback_handler(nullptr);
}

TEST_F(RtpIceRxFixture, RtpIceShortOversizedAndFloodedInputIsBounded) {
  uint8_t tiny[11] = {0x80};
  rtpsess_ice_rx(1, tiny, sizeof(tiny), 1, call->handle());
  rtpsess_ice_rx(1, tiny, 0, 1, call->handle());
  rtpsess_ice_rx(1, tiny, 11, 1, nullptr);
  EXPECT_EQ(audio->ice_audio_queue.q_mcount, 0);
  EXPECT_EQ(audio->peer_seen.load(), 0u);
  for (int i = 0; i < 600; ++i) {
    auto p = wire(Pkt{.seq = static_cast<uint16_t>(i), .payload = 20});
    rtpsess_ice_rx(1, p.data(), static_cast<int>(p.size()), 0, call->handle());
  }
  EXPECT_EQ(audio->ice_audio_queue.q_mcount, 500);  // capped like the receive queue
  msgb_queue_flush(&audio->ice_audio_queue);
  auto big = wire(Pkt{.seq = 7, .payload = 1600});  // larger than the 1500-byte buffer
  rtpsess_ice_rx(1, big.data(), static_cast<int>(big.size()), 0, call->handle());
  auto ok = wire(Pkt{.seq = 8, .payload = 160});
  rtpsess_ice_rx(1, ok.data(), static_cast<int>(ok.size()), 0, call->handle());
  // Taken after both packets were handed in: the oversized one is counted as bad when
  // rtpsess_recv_audio takes it from the ICE queue, not on arrival. The same call goes on to queue
  // number 8.
  uint64_t bad = audio->stats.bad;
  rtpsess_recv_audio(audio, 0);
  EXPECT_EQ(audio->stats.bad, bad + 1);
  EXPECT_EQ(queuedSeqs(&audio->recv_queue), std::vector<uint16_t>{8});
}

TEST_F(RtpIceRxFixture, RtpIceArrivalMapsOnlyDuringRelayDetection) {
  auto p = wire(Pkt{.seq = 30});
  rtpsess_ice_rx(1, p.data(), static_cast<int>(p.size()), 1, call->handle());
  EXPECT_EQ(audio->direct_map[30], 2);
  // 0xFFFF is the answer while relay detection is off, so it must not be read as a loss count.
  EXPECT_EQ(rtpsess_count_path_losses(audio, 1), 0xFFFF);
  audio->relay.enabled.store(1);
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  audio->relay.start_time.store(ts.tv_sec);
  for (uint16_t seq : {20, 21, 25, 30}) {
    auto q = wire(Pkt{.seq = seq});
    rtpsess_ice_rx(1, q.data(), static_cast<int>(q.size()), 1, call->handle());
  }
  auto other = wire(Pkt{.seq = 22});
  // Number 22 arrives over the other path and is marked in other_map, so it still counts as lost
  // on the direct path.
  rtpsess_ice_rx(1, other.data(), static_cast<int>(other.size()), 0, call->handle());
  EXPECT_EQ(audio->direct_map[30], 3);
  EXPECT_EQ(audio->other_map[22], 3);
  EXPECT_EQ(rtpsess_count_path_losses(audio, 1), 10 - 3);  // 20..29 minus 20, 21, 25
  auto far = wire(Pkt{.seq = 4000});
  rtpsess_ice_rx(1, far.data(), static_cast<int>(far.size()), 1, call->handle());  // beyond the map
  EXPECT_EQ(rtpsess_find_queued_seq(nullptr, 1), nullptr);
}

TEST_F(RtpIceRxFixture, RtpRecvSymmetricSocketLearnsAndConnects) {
  rtp_session* peer = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  // Port 0 lets the system choose a free port, which the test later expects audio to have learned.
  ASSERT_EQ(rtpsess_bind_local(peer, "127.0.0.1", 0), 0);
  audio->connect_sockets = true;
  rtpsess_set_remote(audio, "127.0.0.1", 9, 10);  // a stale remote
  auto p = wire(Pkt{.seq = 1});
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(audio->local_port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_GT(sendto(peer->rtp_socket, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  // Both the call's transport and the session's own pointer are cleared, so that the receive step
  // reads the socket.
  call->ice = nullptr;
  audio->ice.store(nullptr);
  // Polls for about 0.2 s at most, since the datagram may not be readable on the first attempt.
  for (int i = 0; i < 200 && audio->recv_queue.q_mcount == 0; ++i) {
    rtpsess_recv_audio(audio, static_cast<uint32_t>(i));
    usleep(1000);
  }
  EXPECT_EQ(audio->recv_queue.q_mcount, 1);
  EXPECT_TRUE(audio->flags.load() & RTP_SOCKET_CONNECTED);
  // The stale port 9 has been replaced by the port the packet really came from.
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&audio->remote_addr)->sin_port), peer->local_port);
  EXPECT_EQ(audio->counters.socket_recv.load(), 1);
  rtpsess_free(peer);
}

}  // namespace
