// Jitter control and the audio playout rule, as arrival traces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "rtp_packets.h"

namespace {

using rtptest::block;
using rtptest::CallHarness;
using rtptest::Pkt;

// With a nominal 120 ms at 8000 Hz the target is 120 * 8 = 960 timestamp units, and the corrective
// step of 80 is 10 ms. The first 49 packets all have the same offset of 5000, so the slide settles
// there and no jitter builds up.
TEST(RtpJitter, AdaptsEveryFiftyPacketsToTwiceTheJitter) {
  jitter_control jc{};
  jc.adaptive = true;
  jitter_control_init(&jc, 120, &payload_type_pcmu8000);
  EXPECT_EQ(jc.nominal_ts, 960);
  EXPECT_EQ(jc.adapt_ts, 960);
  EXPECT_EQ(jc.corrective_step, 80);
  for (uint32_t i = 0; i < 49; ++i) jitter_control_new_packet(&jc, 5000 + i * 160, i * 160);
  EXPECT_EQ(jc.adapt_ts, 960);  // a steady offset keeps the nominal value
  EXPECT_EQ(jc.slide, 5000);
  // Set by hand just before the fiftieth packet, which triggers the adaptation. Losing about one
  // percent leaves 1000.009, and twice that gives the 2000 expected below; a start of exactly 1000
  // would end under it.
  jc.jitter = 1010.11f;  // decays to ~1000 with the 50th packet
  jitter_control_new_packet(&jc, 5000 + 49 * 160, 49 * 160);
  EXPECT_EQ(jc.count, 50u);
  EXPECT_EQ(jc.adapt_ts, 2000);
}

// What counts is packet timestamp minus user timestamp. The three packets give 1000, then 1660 -
// 160 = 1500, then 820 - 320 = 500: a larger difference means the packet came ahead of its time, a
// smaller one that it came late. Only the last may raise the jitter, since an early packet cannot
// starve the playout.
TEST(RtpJitter, LatePacketsRaiseTheJitterEarlyOnesDoNot) {
  jitter_control jc{};
  jc.adaptive = true;
  jitter_control_init(&jc, 120, &payload_type_pcmu8000);
  jitter_control_new_packet(&jc, 1000, 0);
  jitter_control_new_packet(&jc, 1160 + 500, 160);  // early
  EXPECT_EQ(jc.jitter, 0.0f);
  jitter_control_new_packet(&jc, 1320 - 500, 320);  // late
  EXPECT_GT(jc.jitter, 0.0f);
  EXPECT_GT(jc.inter_jitter, 0.0f);
  // The compensated time is the user time moved by the slide and held back by the adaptive delay,
  // cut to 32 bits as timestamps are.
  EXPECT_EQ(jitter_control_compensated_ts(&jc, 10000), static_cast<uint32_t>(10000 + jc.slide - jc.adapt_ts));
}

TEST(RtpJitter, CorrectiveSlideMovesOneStepAtATime) {
  struct Case {
    int64_t slide;
    int64_t prev;
    int32_t step;
    // A move needs a difference strictly larger than the step: 100 against 80 moves by 80 and
    // leaves the remaining 20 alone, while a difference of exactly 80 moves nothing.
    int32_t want;
  } cases[] = {{100, 0, 80, 80}, {-100, 0, 80, -80}, {50, 0, 80, 0}, {80, 0, 80, 0}};
  for (auto c : cases) {
    jitter_control jc{};
    jc.slide = c.slide;
    jc.prev_slide = c.prev;
    jc.corrective_step = c.step;
    jitter_control_update_corrective_slide(&jc);
    EXPECT_EQ(jc.corrective_slide, c.want) << c.slide;
  }
}

// Timestamps are the peer's choice: any jump, wrap or step backwards keeps the arithmetic defined
// (UBSan fails the test otherwise) and what is stored within range.
TEST(RtpJitter, ExtremeTimestampJumpsKeepTheEstimatesInRange) {
  struct Pair {
    uint32_t packet_ts;
    uint32_t user_ts;
  };
  // Repeating a short cycle carries a trace past the adaptation at every fiftieth packet: 40
  // rounds of three pairs are 120 packets and cross it twice, 200 rounds of two pairs are 400 and
  // cross it eight times.
  auto repeat = [](std::vector<Pair> cycle, int times) {
    std::vector<Pair> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), cycle.begin(), cycle.end());
    return out;
  };
  const struct Trace {
    const char* name;
    std::vector<Pair> pairs;
  } traces[] = {
      {"zero then 2^31", {{0, 0}, {0x80000000u, 0}, {0, 0}, {0x80000000u, 0}}},
      {"half range both ways", repeat({{100, 0}, {0x80000000u, 0}, {0, 0x80000000u}}, 40)},
      {"wrap forward", {{0xFFFFFF00u, 0}, {0x00000100u, 160}, {0x00000200u, 320}}},
      {"backwards", {{1000000, 0}, {10, 160}, {0xFFFFFFF0u, 320}, {5, 480}}},
      {"full range alternating", repeat({{0xFFFFFFFFu, 0}, {0, 0xFFFFFFFFu}}, 200)},
  };
  for (const Trace& t : traces) {
    SCOPED_TRACE(t.name);
    jitter_control jc{};
    jc.adaptive = true;
    jitter_control_init(&jc, 120, &payload_type_pcmu8000);
    for (const Pair& p : t.pairs) {
      jitter_control_new_packet(&jc, p.packet_ts, p.user_ts);
      jitter_control_update_corrective_slide(&jc);
      (void)jitter_control_compensated_ts(&jc, p.user_ts);
      // A NaN or infinity would carry over into every later estimate, so these two checks end the
      // test at once instead of repeating the failure for each remaining pair.
      ASSERT_TRUE(std::isfinite(jc.jitter));
      ASSERT_TRUE(std::isfinite(jc.inter_jitter));
      EXPECT_GE(jc.jitter, 0.0f);
      EXPECT_GE(jc.inter_jitter, 0.0f);
      EXPECT_LE(jc.inter_jitter, 2147483648.0f);  // at most half the timestamp range
      // Adaptation may lengthen the delay but never bring it below the nominal 960.
      EXPECT_GE(jc.adapt_ts, jc.nominal_ts);
      // The subtraction is done unsigned, where wrapping is defined, and only then read as signed.
      // In the "backwards" trace 10 - 160 gives -150, and in "wrap forward" 0x100 - 160 gives 96
      // although the packet timestamp has just passed zero.
      EXPECT_EQ(jc.last_diff, static_cast<int32_t>(p.packet_ts - p.user_ts));
      EXPECT_LE(std::llabs(jc.slide), int64_t{1} << 32);
    }
  }
}

TEST(RtpJitter, CorrectiveSlideWrapsWithTheTimestamps) {
  jitter_control jc{};
  jc.corrective_step = 80;
  // Ten below the largest int32_t, so that one step of 80 must pass the signed limit: 2147483637 +
  // 80 is 2147483717, which is stored as -2147483579. The checks compare as uint32_t because the
  // two are the same number modulo 2^32.
  jc.corrective_slide = std::numeric_limits<int32_t>::max() - 10;
  jc.slide = 1000;
  jc.prev_slide = 0;
  jitter_control_update_corrective_slide(&jc);
  // Added to a delivered timestamp it moves it by exactly one step more, modulo 2^32.
  EXPECT_EQ(static_cast<uint32_t>(jc.corrective_slide), static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) + 70u);
  // A slide more than half the range away from the last step is the nearer way round.
  jc.slide = (int64_t{1} << 32) - 100;
  // Put back to zero because the update above may have moved it. The slide of 2^32 - 100 then lies
  // 100 behind when taken modulo 2^32, which is more than the step, so the correction goes down by
  // 80 and not up.
  jc.prev_slide = 0;
  int32_t before = jc.corrective_slide;
  jitter_control_update_corrective_slide(&jc);
  EXPECT_EQ(static_cast<uint32_t>(jc.corrective_slide), static_cast<uint32_t>(before) - 80u);
}

// The session is created directly and belongs to no call, so the harness does not free it and
// TearDown must. It reads the network type through a pointer into the harness, which is why it has
// to go first; gtest runs TearDown before the fixture's members are destroyed.
struct RtpPlayoutFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  rtp_session* s = nullptr;
  void SetUp() override {
    s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
    rtpsess_set_payload_type(s, 115);
    s->local_net_type = &h.localNetType;
  }
  void TearDown() override { rtpsess_free(s); }
  // Packets go in through the normal parser, so they reach the receive queue the way network
  // packets do. Timestamps advance by 320 for each sequence number.
  void queue(uint16_t seq) { rtpsess_parse_incoming(s, block(Pkt{.pt = 115, .seq = seq, .ts = seq * 320u}), 0, nullptr, 0); }
};

// In the rows without ICE only the network type matters: 5 on Wi-Fi and 6 otherwise. With ICE the
// value is 4 while newv is 0, even for Opus with one frame per packet. With newv set, Opus takes a
// deeper queue the fewer frames a packet holds, and less on Wi-Fi: one frame gives 8 or 6, three
// frames 5 or 4. A count of 0 on Wi-Fi gives 3.
TEST_F(RtpPlayoutFixture, RtpPlayoutThresholdTable) {
  struct Case {
    bool noIce;
    int net;
    int newv;
    int codec;
    int fpp;
    int want;
  } cases[] = {
      {true, 3, 0, RTP_CODEC_PCMU, 0, 5}, {true, 2, 0, RTP_CODEC_PCMU, 0, 6}, {false, 2, 0, RTP_CODEC_PCMU, 0, 4},
      {false, 1, 1, RTP_CODEC_OPUS, 1, 8}, {false, 3, 1, RTP_CODEC_OPUS, 1, 6}, {true, 1, 1, RTP_CODEC_OPUS, 2, 6},
      {false, 2, 1, RTP_CODEC_OPUS, 2, 4}, {false, 1, 1, RTP_CODEC_OPUS, 3, 5}, {false, 3, 1, RTP_CODEC_OPUS, 3, 4},
      {false, 1, 1, RTP_CODEC_OPUS, 5, 4}, {false, 3, 1, RTP_CODEC_OPUS, 0, 3}, {false, 3, 0, RTP_CODEC_OPUS, 1, 4},
  };
  for (auto c : cases) {
    s->no_ice = c.noIce;
    // The session sees this change at once, since it holds a pointer to the field.
    h.localNetType = c.net;
    s->newv = c.newv;
    s->codec_kind = c.codec;
    s->stat_block[RTP_STAT_OPUS_FRAMES_PER_PACKET] = c.fpp;
    rtpsess_audio_queue_threshold(s);
    EXPECT_EQ(s->threshold, c.want) << c.noIce << " " << c.net << " " << c.newv << " " << c.codec << " " << c.fpp;
  }
}

// ICE, Wi-Fi and Opus with one frame per packet make the threshold 6, as in the table above. A
// backlog of 2 keeps that threshold in force, so five packets release nothing and the sixth
// releases number 1, the oldest.
TEST_F(RtpPlayoutFixture, RtpPlayoutReleasesOnlyAtTheRequiredDepth) {
  s->no_ice = false;
  s->newv = 1;
  s->codec_kind = RTP_CODEC_OPUS;
  h.localNetType = 3;
  s->stat_block[RTP_STAT_OPUS_FRAMES_PER_PACKET] = 1;
  s->stat_block[RTP_STAT_PLAYOUT_BACKLOG] = 2;
  for (uint16_t q = 1; q <= 5; ++q) queue(q);
  EXPECT_EQ(rtpsess_audio_dequeue(s, 0), nullptr);
  queue(6);
  msgb* m = rtpsess_audio_dequeue(s, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(rtp_get_header(m)->seq_number, 1);
  msgb_free(m);
  s->stat_block[RTP_STAT_PLAYOUT_BACKLOG] = 1;  // required depth 1 whatever the threshold
  msgb* m2 = rtpsess_audio_dequeue(s, 0);
  ASSERT_NE(m2, nullptr);
  msgb_free(m2);
}

TEST_F(RtpPlayoutFixture, RtpPlayoutCountsLossesAndDropsOldNumbers) {
  s->no_ice = false;
  s->stat_block[RTP_STAT_PLAYOUT_BACKLOG] = 0;  // depth 1
  struct Step {
    uint16_t head;
    bool returned;
    int lost;
  };
  s->last_played_seq = 100;
  // Starting from 100, packet 103 is played and counts 101 and 102 as lost. Packet 101 then
  // arrives behind 103 and is refused without changing the count. 104 follows directly, and 106
  // adds 105, which makes three.
  const Step steps[] = {{103, true, 2}, {101, false, 2}, {104, true, 2}, {106, true, 3}};
  for (auto st : steps) {
    queue(st.head);
    msgb* m = rtpsess_audio_dequeue(s, 0);
    EXPECT_EQ(m != nullptr, st.returned) << st.head;
    if (m != nullptr) msgb_free(m);
    EXPECT_EQ(s->lost_total, st.lost) << st.head;
    // The queue is empty after the refused packet too: an old number is removed and not left at
    // the head, where it would block those behind it.
    EXPECT_EQ(s->recv_queue.q_mcount, 0);
  }
  EXPECT_EQ(s->single_loss_mark, 100);
  // Number 0 directly follows 65535, so it must be played as the next packet and not dropped as an
  // old one.
  s->last_played_seq = 65535;
  queue(0);
  msgb* m = rtpsess_audio_dequeue(s, 0);
  ASSERT_NE(m, nullptr);
  msgb_free(m);
  EXPECT_EQ(s->last_played_seq, 0u);
}

TEST_F(RtpPlayoutFixture, RtpPlayoutReorderTakesTheLowestAcrossTheWrapAndDropsRepeats) {
  s->no_ice = false;
  s->newv = 1;
  s->codec_kind = RTP_CODEC_AMR;
  s->stat_block[RTP_STAT_PLAYOUT_TICKS] = 300;
  // The receive queue is already wrap-ordered; build a disorder by hand as a repair case.
  std::vector<uint16_t> seqs = {0, 1, 65535};
  for (uint16_t q : seqs) {
    msgb* m = block(Pkt{.pt = 115, .seq = q});
    rtp_header* hh = rtp_get_header(m);
    hh->seq_number = q;  // host order, as queued packets are
    msgb_queue_put(&s->recv_queue, m);
  }
  // The queue now holds 0, 1, 65535, 65535 in that order. Across the wrap 65535 comes before 0, so
  // one copy has to move to the front and the other has to go, which leaves three of the four.
  msgb* rep = block(Pkt{.pt = 115, .seq = 65535});
  rtp_get_header(rep)->seq_number = 65535;
  msgb_queue_put(&s->recv_queue, rep);
  rtpsess_audio_reorder(s);
  EXPECT_EQ(rtp_get_header(msgb_queue_first(&s->recv_queue))->seq_number, 65535);
  EXPECT_EQ(s->moved_seq, 65535u);
  EXPECT_EQ(s->recv_queue.q_mcount, 3);  // the repeat went
  EXPECT_EQ(s->repeat_count, 1);
}

TEST_F(RtpPlayoutFixture, RtpPlayoutWithoutIceReleasesByDepthOnly) {
  s->no_ice = true;
  s->stat_block[RTP_STAT_PLAYOUT_BACKLOG] = 5;
  h.localNetType = 3;  // threshold 5
  for (uint16_t q = 1; q <= 4; ++q) queue(q);
  // Four packets are one short of the threshold of 5, so nothing is released until the fifth is
  // queued.
  EXPECT_EQ(rtpsess_audio_dequeue(s, 0), nullptr);
  queue(5);
  msgb* m = rtpsess_audio_dequeue(s, 0);
  ASSERT_NE(m, nullptr);
  msgb_free(m);
}

}  // namespace
