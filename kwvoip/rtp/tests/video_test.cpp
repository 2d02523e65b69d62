// The video frame assembler as arrival traces, the feedback handler (duplicates, retransmission
// from the history, checks of every offset and of the sender), and the paced sender's pacing
// table, order, bound and release.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "kwvoip/rtp/rtcp.h"
#include "kwvoip/rtp/rtp_sending_ticker.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/video_assembler.h"
#include "rtp_packets.h"

namespace {

using rtptest::CallHarness;
using rtptest::FakeCall;
using Bytes = std::vector<uint8_t>;

// Drives the video receive queue, the feedback handler and the paced sender step by step and
// checks what each puts out. In the first two groups arrive() or handle() feeds the session, a
// manual clock moves time, and the packets it sends land in g_queued through captureEnqueue
// instead of a socket. The paced sender tests use real time and mostly read the packets back from
// a loopback UDP socket. The last numbers, key-frame flag, send hold and encoder bitrate are
// globals shared between tests, so fixtures and tests set them before use.
enum : uint8_t { SLICE = 1, IDR = 5, SEI = 6, SPS = 7, PPS = 8, FU = 28 };

// What the send path queued to the paced sender.
struct Queued {
  // 1 is ordinary media and 2 is priority, which covers both feedback and retransmissions.
  int kind;
  int pt;
  uint16_t seq;
  Bytes payload;
};
std::vector<Queued> g_queued;
// Reads the header as network-order bytes and copies everything after the fixed 12 bytes. It
// neither keeps nor frees m, so the message stays with the caller.
int captureEnqueue(void*, rtp_session*, msgb* m, int kind) {
  Queued q{kind, m->b_rptr[1] & 0x7F, static_cast<uint16_t>((m->b_rptr[2] << 8) | m->b_rptr[3]),
           Bytes(m->b_rptr + 12, m->b_wptr)};
  g_queued.push_back(q);
  return 0;
}

std::vector<int> feedbackCodes() {
  std::vector<int> codes;
  for (const auto& q : g_queued) {
    if (q.kind != 2) continue;
    // Turns the RTP payload types of feedback back into their codes: 90 is 221, 91 is 220 and 92
    // is 230. Another type, such as a retransmission with 102, is passed through and would show up
    // in a comparison.
    codes.push_back(q.pt == 90 ? 221 : q.pt == 91 ? 220 : q.pt == 92 ? 230 : q.pt);
  }
  return codes;
}
std::vector<uint16_t> listOf(const Queued& q) {
  std::vector<uint16_t> out;
  // Each number is two bytes, high byte first, so bytes 255 and 254 give 65534. A single byte left
  // at the end is ignored.
  for (size_t i = 0; i + 1 < q.payload.size(); i += 2) out.push_back(static_cast<uint16_t>((q.payload[i] << 8) | q.payload[i + 1]));
  return out;
}

// Gives each test one call with an audio and a video session. Tests set the last numbers with
// startAfter(), queue packets with arrive(), and read the result with drain(), or with single
// dequeue calls where each step matters.
struct VideoFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  FakeCall* call = nullptr;
  rtp_session* a = nullptr;
  rtp_session* v = nullptr;
  int sender = 0;
  void SetUp() override {
    h.useManualClock();
    h.useFrameAssembler();
    call = &h.newCall();
    a = h.makeStreamSession(*call, false, "127.0.0.1");
    v = h.makeStreamSession(*call, true, "127.0.0.1");
    ASSERT_NE(v, nullptr);
    rtpsess_set_payload_type(v, 102);
    ASSERT_TRUE(v->video_payload);
    rtpsess_enable_rtcp(v, false);
    // captureEnqueue does not look at its first argument, so the address of a plain int is enough.
    call->video_sender = &sender;
    rtp_set_video_enqueue(captureEnqueue);
    g_queued.clear();
    ms_video_keyframe_request.store(0);
    ms_video_send_hold.store(0);
  }
  void TearDown() override {
    // The hook is global and the pointer leads into this fixture, so both are taken back before
    // the fixture goes away.
    rtp_set_video_enqueue(nullptr);
    call->video_sender = nullptr;
    g_queued.clear();
  }
  // A received video packet (host-order header) queued as the parse step queues it.
  void arrive(uint16_t seq, uint8_t nal, bool marker = false) {
    // A 12-byte header and 8 payload bytes, the first of which carries the NAL type. The timestamp
    // is 9000 in every packet, so only the marker tells where a frame ends.
    msgb* m = msgb_alloc(20, 0);
    memset(m->b_wptr, 0, 20);
    rtp_header* hd = rtp_get_header(m);
    hd->vpxcc = 0x80;
    hd->mpt = static_cast<uint8_t>((marker ? 0x80 : 0) | 102);
    hd->seq_number = seq;
    hd->timestamp = 9000;
    m->b_wptr[12] = nal;
    m->b_wptr += 20;
    rtpsess_queue_by_seq(v, &v->recv_queue, m);
  }
  void startAfter(uint16_t last) {
    // With both numbers at 99, for example, packet 100 is the next one expected.
    video_last_delivered.store(last);
    video_last_taken.store(last);
  }
  // Dequeues until nothing comes out; the numbers released.
  std::vector<uint16_t> drain() {
    std::vector<uint16_t> out;
    // A null result ends the loop, but it can also mean that the call flushed the queue or skipped
    // a number. Tests that must see those steps call the dequeue directly.
    while (msgb* m = rtpsess_video_dequeue(v)) {
      out.push_back(rtp_get_header(m)->seq_number);
      msgb_free_chain(m);
    }
    return out;
  }
};

TEST_F(VideoFixture, OnePacketWaitsAndAnOverfullQueueIsFlushed) {
  startAfter(99);
  arrive(100, SPS);
  EXPECT_EQ(rtpsess_video_dequeue(v), nullptr);
  // 300 more packets on top of number 100 make 301 in the queue. The next call empties it, asks
  // for a key frame and takes 400, the highest number, as the last taken.
  for (int i = 101; i <= 400; ++i) arrive(static_cast<uint16_t>(i), SLICE);
  ASSERT_EQ(v->recv_queue.q_mcount, 301);
  EXPECT_EQ(rtpsess_video_dequeue(v), nullptr);
  EXPECT_EQ(v->recv_queue.q_mcount, 0);
  EXPECT_EQ(feedbackCodes(), std::vector<int>({220}));
  EXPECT_EQ(video_last_taken.load(), 400u);
}

TEST_F(VideoFixture, AMissingPacketIsAskedForOnceAndReleasedInOrderWhenItComes) {
  startAfter(99);
  arrive(100, SPS);
  arrive(101, SLICE);
  arrive(103, SLICE);
  arrive(104, SLICE);
  arrive(105, SLICE, true);
  // Release stops before the missing 102, although 103 to 105 are already queued. One list naming
  // only 102 goes out.
  EXPECT_EQ(drain(), std::vector<uint16_t>({100, 101}));
  ASSERT_EQ(g_queued.size(), 1u);
  EXPECT_EQ(feedbackCodes(), std::vector<int>({221}));
  EXPECT_EQ(listOf(g_queued[0]), std::vector<uint16_t>({102}));
  EXPECT_EQ(rtpsess_video_request_count(v), 1);
  // Waiting: later scans ask nothing more.
  EXPECT_EQ(drain(), std::vector<uint16_t>());
  // Exactly 380 ms is still within the waiting time. The request is given up only after more than
  // that, as a later test shows with one more millisecond.
  h.advanceClock(380);
  EXPECT_EQ(drain(), std::vector<uint16_t>());
  EXPECT_EQ(g_queued.size(), 1u);
  arrive(102, SLICE);
  // The last queued packet waits for a next one.
  EXPECT_EQ(drain(), std::vector<uint16_t>({102, 103, 104}));
  // A newer packet behind 105 is what lets it out. It carries the marker, so the frame is complete
  // and the request count returns to 0.
  arrive(106, SLICE);
  EXPECT_EQ(drain(), std::vector<uint16_t>({105}));
  EXPECT_EQ(rtpsess_video_request_count(v), 0);  // ended with the marker packet 105
  EXPECT_EQ(ms_video_loss_score.load(), 0);       // 1 >> 5
}

TEST_F(VideoFixture, MissingNumberFoundAcrossTheWrap) {
  startAfter(65529);
  arrive(65530, SPS);
  // 65534 is left out while the numbers run on from 65535 to 0. The order and the gap must be
  // worked out modulo 65536, or 0 to 3 would sort before 65530.
  for (uint16_t s : {65531, 65532, 65533, 65535, 0, 1, 2}) arrive(s, SLICE);
  arrive(3, SLICE, true);
  EXPECT_EQ(drain(), std::vector<uint16_t>({65530, 65531, 65532, 65533}));
  ASSERT_EQ(g_queued.size(), 1u);
  EXPECT_EQ(listOf(g_queued[0]), std::vector<uint16_t>({65534}));
}

TEST_F(VideoFixture, RequestUnansweredAfter380msSkipsToTheNextSps) {
  startAfter(99);
  arrive(100, SPS);
  arrive(101, SLICE);
  for (uint16_t s : {103, 104, 105}) arrive(s, SLICE);
  arrive(106, SLICE, true);
  arrive(107, SLICE);
  arrive(108, SPS);
  arrive(109, PPS);
  EXPECT_EQ(drain(), std::vector<uint16_t>({100, 101}));
  h.advanceClock(380);
  EXPECT_EQ(drain(), std::vector<uint16_t>());
  // Nine packets were queued and two released, so seven are still held at the limit.
  EXPECT_EQ(v->recv_queue.q_mcount, 7);
  h.advanceClock(1);
  // Given up: a key-frame request, four packets freed, then the SPS is next.
  EXPECT_EQ(rtpsess_video_dequeue(v), nullptr);
  EXPECT_EQ(feedbackCodes(), std::vector<int>({221, 220}));
  EXPECT_EQ(rtpsess_video_request_count(v), 0);
  // 109 stays behind because it is the last packet in the queue and waits for a next one.
  EXPECT_EQ(drain(), std::vector<uint16_t>({108}));
}

TEST_F(VideoFixture, ManyMissingFlushWithKeyFrameRequestsThatEscalate) {
  auto burst = [&](uint16_t base) {
    // Base and base + 13 leave 12 numbers missing, for example 101 to 112 between 100 and 113.
    // That is too many to ask for by number, so the queue is flushed and a key frame is requested.
    arrive(base, SPS);
    arrive(static_cast<uint16_t>(base + 13), IDR, true);  // 12 numbers missing in between
    arrive(static_cast<uint16_t>(base + 14), SLICE);
    return rtpsess_video_dequeue(v);
  };
  startAfter(99);
  EXPECT_EQ(burst(100), nullptr);
  EXPECT_EQ(v->recv_queue.q_mcount, 0);
  EXPECT_EQ(feedbackCodes(), std::vector<int>({220}));
  EXPECT_EQ(ms_video_loss_score.load(), 6);  // a key frame: 12 >> 1
  // One second later a request may go out again, and this second one is the stronger 230 instead
  // of 220. The third burst comes with the clock unchanged and adds no request.
  h.advanceClock(1000);
  startAfter(199);
  EXPECT_EQ(burst(200), nullptr);
  EXPECT_EQ(feedbackCodes(), std::vector<int>({220, 230}));
  startAfter(299);
  EXPECT_EQ(burst(300), nullptr);  // same second: nothing more
  EXPECT_EQ(feedbackCodes(), std::vector<int>({220, 230}));
}

TEST_F(VideoFixture, AnOversizedFrameIsFlushed) {
  startAfter(99);
  arrive(100, SPS);
  // Numbers 100 to 201 are 102 packets without a gap and with a marker only on the last, so the
  // size of the frame alone causes the flush.
  for (int i = 101; i <= 200; ++i) arrive(static_cast<uint16_t>(i), SLICE);
  arrive(201, SLICE, true);
  EXPECT_EQ(rtpsess_video_dequeue(v), nullptr);
  EXPECT_EQ(v->recv_queue.q_mcount, 0);
  EXPECT_EQ(feedbackCodes(), std::vector<int>({220}));
}

TEST_F(VideoFixture, AnUncoveredGapSkipsOneNumberPerCall) {
  startAfter(99);
  // The last number is 99 and the queue starts at 103, so 100 to 102 are missing below everything
  // queued. Each call moves the last delivered number by one and releases nothing, which takes
  // three calls.
  arrive(103, SLICE);
  arrive(104, SLICE);
  EXPECT_EQ(rtpsess_video_dequeue(v), nullptr);
  EXPECT_EQ(video_last_delivered.load(), 100u);
  EXPECT_EQ(rtpsess_video_dequeue(v), nullptr);
  EXPECT_EQ(video_last_delivered.load(), 101u);
  EXPECT_EQ(feedbackCodes(), std::vector<int>({220}));  // once in this second
  EXPECT_EQ(rtpsess_video_dequeue(v), nullptr);
  EXPECT_EQ(video_last_delivered.load(), 102u);
  // 103 continues neither the chain nor a high packet: a key-frame request and a cut to an SPS.
  arrive(105, SPS);
  EXPECT_EQ(rtpsess_video_dequeue(v), nullptr);
  // The clock has not moved since the first 220, yet a second one goes out: the once-a-second rule
  // seen above does not hold this one back.
  EXPECT_EQ(feedbackCodes(), std::vector<int>({220, 220}));
  // 103 and 104 were cut away, and the SPS 105 is all that is left.
  EXPECT_EQ(v->recv_queue.q_mcount, 1);
  arrive(106, SLICE);
  EXPECT_EQ(drain(), std::vector<uint16_t>({105}));
}

// Senders start at a random number: the first packets set the last numbers, whatever the
// distance from the initial 0xFFFF (either half of the number space), so the stream's first key
// frame with its SPS and PPS is released, not skipped number by number or dropped as stale.
TEST_F(VideoFixture, AStreamStartingAtAnyNumberIsReleasedFromItsFirstPacket) {
  // Counted from 0xFFFF, 17617 is 17618 steps ahead and 40000 is 40001 steps ahead, on either side
  // of the half at 32768. 0 is the direct successor.
  for (uint16_t first : {uint16_t{17617}, uint16_t{40000}, uint16_t{0}}) {
    SCOPED_TRACE(first);
    // The rounds share one session and the global last numbers. The fifth packet of a round also
    // stays queued, so both must be cleared before the next start number is tried.
    rtpsess_video_flush(v);
    rtpsess_video_state_reset();
    arrive(first, SPS);
    arrive(static_cast<uint16_t>(first + 1), PPS);
    arrive(static_cast<uint16_t>(first + 2), IDR, true);
    arrive(static_cast<uint16_t>(first + 3), SLICE, true);
    arrive(static_cast<uint16_t>(first + 4), SLICE);
    EXPECT_EQ(drain(), std::vector<uint16_t>({first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2),
                                              static_cast<uint16_t>(first + 3)}));
    EXPECT_EQ(video_last_delivered.load(), static_cast<uint16_t>(first + 3));
  }
}

TEST_F(VideoFixture, DuplicatesAreQueuedOnce) {
  startAfter(99);
  // 100 and 101 are each queued twice, once right behind the original and once after later
  // packets. A copy that got in would appear twice in the result.
  for (uint16_t s : {100, 101, 101, 102, 100}) arrive(s, s == 100 ? SPS : SLICE);
  arrive(103, SLICE, true);
  EXPECT_EQ(drain(), std::vector<uint16_t>({100, 101, 102}));
}

// ---- feedback ----

Bytes rtpFeedback(int pt, uint16_t seq, std::vector<uint16_t> list = {}) {
  // The sequence number of this header is the feedback number used to spot duplicates. The list
  // follows as two bytes per number, so 500 becomes 1 and 244.
  Bytes b(12, 0);
  b[0] = 0x80;
  b[1] = static_cast<uint8_t>(pt);
  b[2] = static_cast<uint8_t>(seq >> 8);
  b[3] = static_cast<uint8_t>(seq);
  for (uint16_t n : list) {
    b.push_back(static_cast<uint8_t>(n >> 8));
    b.push_back(static_cast<uint8_t>(n));
  }
  return b;
}
Bytes rtcpFeedback(int code, Bytes data = {}, int lengthField = -1) {
  // The length field counts data bytes, not the 32-bit words of standard RTCP. A value of 0 or
  // more replaces the true size, which lets a test build a packet whose length does not match.
  int len = lengthField >= 0 ? lengthField : static_cast<int>(data.size());
  Bytes b = {0x80, static_cast<uint8_t>(code), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct FeedbackFixture : VideoFixture {
  void SetUp() override {
    VideoFixture::SetUp();
    // Twenty media packets through the send path: the history holds them, numbered 0..19.
    uint8_t pl[100] = {};
    for (int i = 0; i < 20; ++i) rtpsess_send_packet(v, rtpsess_make_packet(v, 12, pl, 100), 3000u * i);
    // The twenty packets were captured as media too. Clearing them leaves only what the feedback
    // itself triggers.
    g_queued.clear();
  }
  void handle(const Bytes& b, bool rtpForm, const rtp_feedback_origin* o = nullptr) {
    // Without an origin there is no sender address to compare, and the tests that leave it out
    // still expect to be served.
    rtpsess_handle_feedback(v, b.data(), static_cast<int>(b.size()), rtpForm, o);
  }
  std::vector<uint16_t> retransmitted() {
    // Kind 2 with type 102 picks out media sent again. Ordinary media has kind 1, and outgoing
    // feedback has types 90 to 92.
    std::vector<uint16_t> out;
    for (const auto& q : g_queued)
      if (q.kind == 2 && q.pt == 102) out.push_back(q.seq);
    return out;
  }
};

TEST_F(FeedbackFixture, RetransmissionRequestsAreServedFromTheHistoryAsPriority) {
  // The history holds 0 to 19, so 500 is passed over without spoiling the rest of the list.
  handle(rtpFeedback(90, 1, {3, 7, 19, 500}), true);
  EXPECT_EQ(retransmitted(), std::vector<uint16_t>({3, 7, 19}));
  // The same feedback number again is a duplicate.
  g_queued.clear();
  // Packet 4 is in the history and could be served, so the empty result comes from the repeated
  // feedback number 1 alone.
  handle(rtpFeedback(90, 1, {4}), true);
  EXPECT_TRUE(g_queued.empty());
  // The RTCP form of 221 serves too; a 52-byte list is recorded but serves nothing.
  handle(rtcpFeedback(221, {0, 5}), false);
  EXPECT_EQ(retransmitted(), std::vector<uint16_t>({5}));
  g_queued.clear();
  // 26 numbers make 52 bytes. Packet 6 is in the history, so it is the size that stops the answer;
  // the budget test below is served with 25 numbers, or 50 bytes.
  handle(rtpFeedback(90, 2, std::vector<uint16_t>(26, 6)), true);
  EXPECT_TRUE(g_queued.empty());
  EXPECT_EQ(rtpsess_feedback_seen(v, 221, 2, true), 1);
}

TEST_F(FeedbackFixture, KeyFrameRequestsAndTheirDuplicateRules) {
  handle(rtpFeedback(91, 10), true);
  EXPECT_EQ(ms_video_keyframe_request.load(), 1);
  ms_video_keyframe_request.store(0);
  handle(rtpFeedback(91, 10), true);  // same feedback number
  EXPECT_EQ(ms_video_keyframe_request.load(), 0);
  handle(rtpFeedback(92, 11), true);
  EXPECT_EQ(ms_video_keyframe_request.load(), 1);
  // 230 also raises the send hold, besides the key-frame flag that 220 raises.
  EXPECT_EQ(ms_video_send_hold.load(), 1);
  ms_video_keyframe_request.store(0);
  ms_video_send_hold.store(0);
  handle(rtpFeedback(97, 12), true);  // ignored type
  handle(rtpFeedback(91, 13, {1}), true);  // 220 with a payload: recorded, no request
  EXPECT_EQ(ms_video_keyframe_request.load(), 0);

  // RTCP form: a 220 less than 2 s after the last 220 is a duplicate.
  h.advanceClock(5000);
  // Each step moves the clock, clears the flag and sends one 220. The step of 1000 ms falls inside
  // the two seconds and is ignored, while the last, exactly 2000 ms after an accepted one, counts
  // again.
  struct Step {
    int advanceMs;
    int expected;
  } steps[] = {{0, 1}, {1000, 0}, {3000, 1}, {2000, 1}};
  for (const auto& st : steps) {
    h.advanceClock(st.advanceMs);
    ms_video_keyframe_request.store(0);
    handle(rtcpFeedback(220), false);
    EXPECT_EQ(ms_video_keyframe_request.load(), st.expected) << st.advanceMs;
  }
}

TEST_F(FeedbackFixture, ShortOrInconsistentPacketsAreDroppedAndCounted) {
  // dropped is the expected rise of the session's drop counter. The 221 case claims 40 bytes but
  // carries 2, and it is refused without being counted.
  struct Case {
    const char* name;
    Bytes bytes;
    bool rtpForm;
    int dropped;
  } cases[] = {
      {"RTP form of 11 bytes", Bytes(11, 0x80), true, 1},
      {"RTCP form of 3 bytes", Bytes{0x80, 220, 0}, false, 1},
      {"crop of 8 bytes", rtcpFeedback(240, Bytes(4, 0)), false, 1},
      {"221 whose length field passes the datagram", rtcpFeedback(221, {0, 1}, 40), false, 0},
      {"empty", Bytes{}, false, 1},
  };
  for (const auto& c : cases) {
    // All cases run on one session, so the counter is compared with its value just before the
    // call.
    int before = v->feedback_dropped.load();
    rtpsess_handle_feedback(v, c.bytes.empty() ? nullptr : c.bytes.data(), static_cast<int>(c.bytes.size()), c.rtpForm, nullptr);
    EXPECT_EQ(v->feedback_dropped.load() - before, c.bytes.empty() ? 0 : c.dropped) << c.name;
  }
  // The 221 case names packet 1, which is in the history, so an answer to it would show up here.
  EXPECT_TRUE(retransmitted().empty());
}

TEST_F(FeedbackFixture, SocketFeedbackOnlyFromTheRtpPeer) {
  rtpsess_set_remote(v, "127.0.0.1", 40000, 40001);
  sockaddr_in peer{}, stranger{}, otherPort{};
  for (auto* sa : {&peer, &stranger, &otherPort}) sa->sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  peer.sin_port = htons(40000);
  inet_pton(AF_INET, "127.0.0.9", &stranger.sin_addr);
  stranger.sin_port = htons(40000);
  otherPort = peer;
  otherPort.sin_port = htons(40002);
  struct Case {
    int kind;
    sockaddr_in* from;
    bool served;
  } cases[] = {
      {RTP_ORIGIN_RTP_SOCKET, &peer, true},       {RTP_ORIGIN_RTP_SOCKET, &stranger, false},
      {RTP_ORIGIN_RTP_SOCKET, &otherPort, false}, {RTP_ORIGIN_RTCP_SOCKET, &otherPort, true},
      {RTP_ORIGIN_RTCP_SOCKET, &stranger, false}, {RTP_ORIGIN_ICE, nullptr, true},
  };
  // The feedback number must change for every case. A repeated one would be ignored as a duplicate
  // and hide the result of the origin check.
  uint16_t fseq = 100;
  for (const auto& c : cases) {
    g_queued.clear();
    rtp_feedback_origin o{c.kind, reinterpret_cast<sockaddr*>(c.from), c.from ? static_cast<unsigned>(sizeof(sockaddr_in)) : 0u};
    handle(rtpFeedback(90, fseq++, {4}), true, &o);
    EXPECT_EQ(retransmitted().size(), c.served ? 1u : 0u) << c.kind;
  }
}

TEST_F(FeedbackFixture, RetransmissionsStayWithinTheBudgetPerSecond) {
  std::vector<uint16_t> list(25);
  // The remainder by 20 keeps each number inside the history, so no request fails for want of a
  // packet.
  for (int i = 0; i < 25; ++i) list[static_cast<size_t>(i)] = static_cast<uint16_t>(i % 20);
  // 12 lists of 25 numbers ask for 300 packets within one second of the manual clock. Those beyond
  // the budget are not sent and are counted as dropped.
  for (uint16_t f = 0; f < 12; ++f) handle(rtpFeedback(90, f, list), true);
  EXPECT_EQ(retransmitted().size(), static_cast<size_t>(VIDEO_RTX_BUDGET_PER_S));
  EXPECT_EQ(v->feedback_dropped.load(), 300 - VIDEO_RTX_BUDGET_PER_S);
  g_queued.clear();
  // A new second brings a fresh budget, and the unused feedback number 100 keeps the request from
  // being a duplicate.
  h.advanceClock(1000);
  handle(rtpFeedback(90, 100, {1}), true);
  EXPECT_EQ(retransmitted().size(), 1u);
}

TEST_F(FeedbackFixture, CropRequestIsStoredAsReceivedAndRtcpFeedbackReachesTheHandler) {
  // Four 16-bit values, high byte first: x 10, y 20, width 0x0280 = 640 and height 0x01E0 = 480.
  handle(rtcpFeedback(240, {0, 10, 0, 20, 0x02, 0x80, 0x01, 0xE0}), false);
  EXPECT_EQ(ms_video_crop_request.x.load(), 10);
  EXPECT_EQ(ms_video_crop_request.y.load(), 20);
  EXPECT_EQ(ms_video_crop_request.width.load(), 640);
  EXPECT_EQ(ms_video_crop_request.height.load(), 480);
  // An RTCP datagram of a video session goes to the handler (RTCP form).
  h.advanceClock(10000);
  Bytes b = rtcpFeedback(230);
  rtpsess_handle_rtcp(v, rtptest::block(b), static_cast<int>(b.size()));
  EXPECT_EQ(ms_video_send_hold.load(), 1);
  FakeCall& lone = h.newCall();
  rtp_session* audioOnly = h.makeStreamSession(lone, false, "127.0.0.1");
  EXPECT_EQ(rtpsess_set_crop_request(audioOnly, 1, 2, 3, 4), 0);
}

// ---- paced sender ----

TEST(PacedSender, PacingLevelTable) {
  // The rows sit on both sides of each limit. 960000 and 700000 already belong to the slower
  // level, while 584000 and 320000 still belong to the faster one. Below 320000 the NAL type
  // matters: FU, SPS and IDR give 7, and 0, 1 and 2 give 5.
  struct Case {
    int bitrate;
    uint8_t nal;
    int level;
  } cases[] = {
      {960001, SLICE, 1}, {960000, SLICE, 2}, {700001, FU, 2}, {700000, SLICE, 3}, {584000, SLICE, 3},
      {583999, SLICE, 4}, {320000, FU, 4},    {319999, SLICE, 5}, {319999, 0, 5},  {319999, FU, 7},
      {319999, SPS, 7},   {100000, IDR, 7},   {0, 2, 7},
  };
  for (const auto& c : cases) {
    msgb* m = rtptest::block(rtptest::Pkt{.pt = 102, .payload = 4, .fill = c.nal});
    EXPECT_EQ(rtp_pacing_level(c.bitrate, m), c.level) << c.bitrate << " nal " << int(c.nal);
    msgb_free(m);
  }
  // With no payload there is no NAL type to read, so the low bitrate gives 5 and not 7.
  msgb* headerOnly = rtptest::block(rtptest::Pkt{.pt = 102, .payload = 0});
  EXPECT_EQ(rtp_pacing_level(1000, headerOnly), 5);
  msgb_free(headerOnly);
}

// Points the video session at a real UDP socket on loopback, so the tests see the order and the
// timing in which packets leave. There is no manual clock here, because the sender thread runs in
// real time.
struct SenderFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  FakeCall* call = nullptr;
  rtp_session* v = nullptr;
  int sink = -1;
  void SetUp() override {
    call = &h.newCall();
    h.makeStreamSession(*call, false, "127.0.0.1");
    v = h.makeStreamSession(*call, true, "127.0.0.1");
    rtpsess_set_payload_type(v, 102);
    rtpsess_enable_rtcp(v, false);
    sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    // The port is still 0, so the system picks a free one. getsockname then tells which, and the
    // session's remote is set to it.
    bind(sink, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(sin);
    getsockname(sink, reinterpret_cast<sockaddr*>(&sin), &len);
    rtpsess_set_remote(v, "127.0.0.1", ntohs(sin.sin_port), ntohs(sin.sin_port) + 1);
  }
  void TearDown() override { close(sink); }
  msgb* packet(uint16_t seq) {
    msgb* m = rtptest::block(rtptest::Pkt{.pt = 102, .seq = seq, .payload = 20, .fill = SLICE});
    return m;
  }
  std::vector<uint16_t> received(size_t want) {
    std::vector<uint16_t> out;
    while (out.size() < want) {
      pollfd p{sink, POLLIN, 0};
      // Gives up after five seconds without a packet. The shorter list then fails the comparison
      // instead of hanging the test.
      if (poll(&p, 1, 5000) <= 0) break;
      uint8_t b[2048];
      ssize_t n = recv(sink, b, sizeof(b), 0);
      if (n >= 4) out.push_back(static_cast<uint16_t>((b[2] << 8) | b[3]));
    }
    return out;
  }
};

TEST_F(SenderFixture, PriorityPacketsGoAheadOfQueuedMedia) {
  RTPSendingTicker* t = rtp_sending_ticker_new(v);
  rtp_sending_ticker_stop(t);  // no thread: the steps below send
  for (uint16_t s : {1, 2, 3}) {  // A, B, C
    msgb* m = packet(s);
    rtp_sending_ticker_enqueue(t, m, 1);
    msgb_free(m);  // the sender keeps its own duplicate
  }
  for (uint16_t s : {10, 11}) {  // X, Y
    msgb* m = packet(s);
    rtp_sending_ticker_enqueue(t, m, 2);
    msgb_free(m);
  }
  for (int i = 0; i < 6; ++i) rtp_sending_ticker_send_one(t);  // the sixth finds nothing
  EXPECT_EQ(received(5), std::vector<uint16_t>({10, 11, 1, 2, 3}));
  rtp_sending_ticker_free(t);
}

TEST_F(SenderFixture, QueueBoundDropsOldestMediaNeverPriority) {
  RTPSendingTicker* t = rtp_sending_ticker_new(v);
  rtp_sending_ticker_stop(t);
  msgb* pr = packet(60000);
  rtp_sending_ticker_enqueue(t, pr, 2);
  msgb_free(pr);
  // One priority packet and CAP + 4 media packets are five more than fit. Media 0 to 4 are
  // dropped, while 60000 stays although it was queued first, so the next media packet to leave is
  // 5.
  for (int i = 0; i < RTP_SENDING_QUEUE_CAP + 4; ++i) {
    msgb* m = packet(static_cast<uint16_t>(i));
    rtp_sending_ticker_enqueue(t, m, 1);
    msgb_free(m);
  }
  EXPECT_EQ(rtp_sending_ticker_length(t), RTP_SENDING_QUEUE_CAP);
  EXPECT_EQ(t->dropped.load(), 5);
  rtp_sending_ticker_send_one(t);
  rtp_sending_ticker_send_one(t);
  EXPECT_EQ(received(2), std::vector<uint16_t>({60000, 5}));
  // Freed with packets still queued: each one is released (the leak check sees the rest).
  rtp_sending_ticker_free(t);
}

TEST_F(SenderFixture, RunningSenderSendsEverythingInOrderAndSetsItsName) {
  RTPSendingTicker* t = h.usePacedVideoSender(*call);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "Video Sending Queue Ticker");
  uint8_t pl[30] = {SLICE};
  // These packets take the whole send path: the session numbers them from 0 and hands them to the
  // running sender.
  for (int i = 0; i < 20; ++i) rtpsess_send_packet(v, rtpsess_make_packet(v, 12, pl, 30), 9000);
  std::vector<uint16_t> want(20);
  for (int i = 0; i < 20; ++i) want[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
  EXPECT_EQ(received(20), want);
  // 960000 is not above the first limit, so the slices are paced at level 2, not 1.
  EXPECT_EQ(ms_video_pacing_level.load(), 2);  // 960000 bit/s
}

// With nothing queued the thread waits for a packet instead of turning every level: each
// packet queued into an idle sender ends one such wait and leaves; stopping ends a wait too.
TEST_F(SenderFixture, IdleSenderWaitsForThePacketThatComes) {
  RTPSendingTicker* t = rtp_sending_ticker_new(v);
  auto waitFor = [](auto done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  for (uint16_t s : {7, 8, 9}) {
    // The thread must be seen waiting before the counter is read, or the count could still change
    // for an earlier wait.
    ASSERT_TRUE(waitFor([t] { return t->waiting_for_work.load(); }));
    const int64_t waits = t->idle_waits.load();
    msgb* m = packet(s);
    // 8 goes in as priority and the others as media, so both kinds must wake the thread.
    rtp_sending_ticker_enqueue(t, m, s == 8 ? 2 : 1);
    msgb_free(m);
    EXPECT_EQ(received(1), std::vector<uint16_t>({s}));
    // The wait that this packet ended must add exactly one to the count. A thread that kept
    // turning while idle would not fit that.
    ASSERT_TRUE(waitFor([t, waits] { return t->idle_waits.load() == waits + 1; }));
  }
  ASSERT_TRUE(waitFor([t] { return t->waiting_for_work.load(); }));
  rtp_sending_ticker_free(t);  // returns: the stop ends the wait
}

// The last packet of a train sends the thread straight to the wait for work; a packet queued
// at once after it still leaves only a pacing level (here 5 ms) after it, by the arrival times
// the kernel stamps on the sink.
TEST_F(SenderFixture, PacketQueuedRightAfterTheQueueRanDryKeepsTheLevel) {
  // The kernel stamps each datagram on arrival, so a late wake-up of the test thread does not
  // change the measured gap.
  int on = 1;
  ASSERT_EQ(setsockopt(sink, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)), 0);
  auto arrival = [this]() -> int64_t {
    pollfd p{sink, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    uint8_t b[2048];
    // The control headers are read in place from this buffer, so it needs their alignment, and
    // CMSG_SPACE adds room for header and padding.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    iovec iov{b, sizeof(b)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    if (recvmsg(sink, &msg, 0) < 4) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec ts;
      memcpy(&ts, CMSG_DATA(c), sizeof(ts));
      return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    return -1;
  };
  // 200000 is below 320000 and the packets are slices, which gives level 5. The value is global,
  // so it is set before the sender starts and put back at the end.
  ms_video_encoder_bitrate.store(200000);  // 5 ms for these packets
  RTPSendingTicker* t = rtp_sending_ticker_new(v);
  int64_t previous = -1;
  for (uint16_t s : {1, 2, 3}) {
    msgb* m = packet(s);
    rtp_sending_ticker_enqueue(t, m, 1);
    msgb_free(m);
    // Waiting for the arrival before queuing the next packet makes the queue run dry each time,
    // which is the case under test.
    const int64_t at = arrival();
    ASSERT_GT(at, 0) << s;
    if (previous > 0) {
      // 4500000 ns is 4.5 ms, half a millisecond under the level to leave room for timer and stamp
      // jitter.
      EXPECT_GE(at - previous, 4500000) << s;
    }
    previous = at;
  }
  EXPECT_EQ(ms_video_pacing_level.load(), 5);
  rtp_sending_ticker_free(t);
  ms_video_encoder_bitrate.store(960000);
}

}  // namespace
