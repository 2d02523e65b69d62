// The RTP bridge filters against real sessions: MSRtpSend's timestamps, overrides, mute and
// RFC 2833 events as they leave on a socket; MSRtpRecv's stamps, the H.264 key-frame gate, its
// cap and the output cap, with packets fed into the session as a peer would send them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kwvoip/media/ms_filters.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/video_assembler.h"
#include "media_test_util.h"

namespace {

using rtptest::CallHarness;

// Exercises the two RTP bridge filters against real sessions, without the harness's scheduler
// thread. On the send side a block goes through the filter and the session to a loopback socket,
// where Peer parses it into a Datagram. On the receive side wire() builds packets that feed()
// hands to the session, and tick() runs the filter and collects its output. The tests set the
// ticker's time themselves, so timestamps and hold times follow from the numbers in each test.
// Both fixtures own the queue on the filter's pin and must detach, flush and unhook it before
// destroying the filter.
struct Datagram {
  int pt = 0;
  bool marker = false;
  uint16_t seq = 0;
  uint32_t ts = 0;
  std::vector<uint8_t> payload;
};

// A UDP socket on loopback that plays the peer.
struct Peer {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int port = 0;
  Peer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is zero, so the system picks a free one; getsockname then reads back
    // which.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~Peer() { close(fd); }
  // Returns false on a timeout and also for anything shorter than the 12-byte fixed RTP header.
  bool next(Datagram* d, int timeoutMs = 5000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    uint8_t buf[2048];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 12) return false;
    d->pt = buf[1] & 0x7F;
    d->marker = (buf[1] & 0x80) != 0;
    d->seq = static_cast<uint16_t>((buf[2] << 8) | buf[3]);
    d->ts = static_cast<uint32_t>((buf[4] << 24) | (buf[5] << 16) | (buf[6] << 8) | buf[7]);
    // The payload is taken from byte 12 on, which holds for packets without CSRC entries or a
    // header extension.
    d->payload.assign(buf + 12, buf + n);
    return true;
  }
  // Waits 50 ms and is true only if nothing arrived; a packet that did arrive stays in the socket
  // for next().
  bool quiet() {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 50) == 0;
  }
};

struct SendFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  rtptest::FakeCall& call = h.newCall();
  rtp_session* s = nullptr;
  Peer peer;
  MSFilter* f = ms_filter_new_from_desc(&ms_rtp_send_desc);
  MSQueue in;
  mstest::FakeTicker ticker;
  void SetUp() override {
    s = h.makeStreamSession(call, false, "127.0.0.1");
    ASSERT_NE(s, nullptr);
    // RTCP goes to the port above the peer's, so control packets never turn up among the datagrams
    // read from peer.
    rtpsess_set_remote(s, "127.0.0.1", peer.port, peer.port + 1);
    rtpsess_set_payload_type(s, 0);
    ms_queue_init(&in);
    f->inputs[0] = &in;
    ASSERT_EQ(ms_filter_call_method(f, MS_RTP_SEND_SET_SESSION, s), 0);
    // Attaching comes last, when the filter already has its session and input queue.
    ticker.attach(f);
  }
  void TearDown() override {
    ticker.detach(f);
    ms_queue_flush(&in);
    f->inputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  // Sends one block at ticker time ms. The 160 bytes are 20 ms of 8 kHz G.711; encTs is the
  // encoder's timestamp, and meta2 carries the marker in bit 0 and a payload type from bit 3 up.
  void sendAt(uint64_t ms, uint32_t encTs, uint32_t meta2 = 0, uint8_t fill = 0x55) {
    ticker.t.time = ms;
    msgb* m = mstest::makeMsg(std::vector<uint8_t>(160, fill));
    m->b_meta1 = encTs;
    m->b_meta2 = meta2;
    ms_queue_put(&in, m);
    ms_filter_process(f);
  }
};

TEST_F(SendFixture, TimestampsFollowTheClockAndReanchorAfterAJump) {
  sendAt(1000, 0);
  sendAt(1020, 160);
  sendAt(1040, 4160);  // 4000 ahead within 20 ms: more than 200 ms worth
  sendAt(1060, 4320);
  std::vector<uint32_t> got;
  Datagram d;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(peer.next(&d));
    got.push_back(d.ts);
    EXPECT_EQ(d.pt, 0);
    EXPECT_EQ(d.payload.size(), 160u);
  }
  // The first stamp is the ticker time in 8 kHz units, 1000 ms * 8 = 8000. The third block jumps
  // by 4000 where the limit is 200 ms, or 1600 units, so it is stamped from the clock again: 1040
  // * 8 = 8320. The fourth is 160 past the third for the encoder, hence 8480.
  EXPECT_EQ(got, (std::vector<uint32_t>{8000, 8160, 8320, 8480}));
  int rate = 0;
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_GET_SAMPLE_RATE, &rate), 0);
  EXPECT_EQ(rate, 8000);
}

TEST_F(SendFixture, PayloadTypeOverrideMarkerAndMute) {
  sendAt(0, 0, (8u << 3) | 1u);
  Datagram d;
  ASSERT_TRUE(peer.next(&d));
  EXPECT_EQ(d.pt, 8);
  EXPECT_TRUE(d.marker);
  // A zero payload type in b_meta2 means no override, so the session's own type 0 is used again.
  sendAt(20, 160, 0);
  ASSERT_TRUE(peer.next(&d));
  EXPECT_EQ(d.pt, 0);
  EXPECT_FALSE(d.marker);
  ASSERT_EQ(ms_filter_call_method_noarg(f, MS_RTP_SEND_MUTE_MIC), 0);
  sendAt(40, 320);
  EXPECT_TRUE(peer.quiet());
  // While muted the filter still empties its input, so no old audio piles up to burst out after
  // unmuting.
  EXPECT_EQ(ms_queue_count(&in), 0);
  ms_filter_call_method_noarg(f, MS_RTP_SEND_UNMUTE_MIC);
  sendAt(60, 480);
  ASSERT_TRUE(peer.next(&d));
}

TEST_F(SendFixture, DigitFiveSendsFourProgressPacketsThenATripleEndAndHoldsMediaBack) {
  char digit = '5';
  ASSERT_EQ(ms_filter_call_method(f, MS_RTP_SEND_SEND_DTMF, &digit), 0);
  // Seven blocks, 20 ms apart. Blocks 0, 5 and 6 go out as media, while blocks 1 to 4 fall into
  // the event and are held back.
  for (int i = 0; i <= 6; ++i) sendAt(1000 + 20 * static_cast<uint64_t>(i), 160u * static_cast<uint32_t>(i));
  std::vector<Datagram> got;
  Datagram d;
  while (peer.next(&d, got.size() < 10 ? 5000 : 100)) got.push_back(d);
  // Three media packets, four progress packets and three end packets.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0].pt, 0);  // the message that starts the event still goes
  const uint32_t start = got[0].ts;
  // Each progress packet adds 20 ms, or 160 units. The event ends at 800 units, 100 ms, and the
  // end packet repeats that duration three times.
  const int durations[] = {160, 320, 480, 640, 800, 800, 800};
  for (int i = 0; i < 7; ++i) {
    const Datagram& e = got[static_cast<size_t>(1 + i)];
    EXPECT_EQ(e.pt, 101) << i;
    // Event packets all carry the timestamp at which the event began; only the duration field
    // grows.
    EXPECT_EQ(e.ts, start) << i;
    EXPECT_EQ(e.marker, i == 0) << i;
    ASSERT_EQ(e.payload.size(), 4u);
    EXPECT_EQ(e.payload[0], 5);
    EXPECT_EQ(e.payload[1] & 0x3F, 10);  // volume
    // The top bit of the second byte marks the end of the event and is set just on the last three.
    EXPECT_EQ((e.payload[1] & 0x80) != 0, i >= 4) << i;
    EXPECT_EQ((e.payload[2] << 8) | e.payload[3], durations[i]) << i;
  }
  // The three end packets are copies under one sequence number, so a receiver sees repeats and not
  // new packets.
  EXPECT_EQ(got[5].seq, got[6].seq);
  EXPECT_EQ(got[6].seq, got[7].seq);
  EXPECT_EQ(got[8].pt, 0);  // the fifth message, sent after the end packets
  // Media time ran on during the event: block 5 is 5 * 160 = 800 units after block 0.
  EXPECT_EQ(got[8].ts, start + 800);
  EXPECT_EQ(got[9].ts, start + 960);
}

TEST_F(SendFixture, SecondDigitIsRefusedWhileOneIsSentAndUnknownDigitsOnlyHoldMedia) {
  char digit = '?';
  // A character without an event code is accepted all the same, and opens the same hold window as
  // a real digit.
  ASSERT_EQ(ms_filter_call_method(f, MS_RTP_SEND_SEND_DTMF, &digit), 0);
  sendAt(0, 0);
  char other = '1';
  // The window opened by '?' is still running, so even a valid digit is refused.
  EXPECT_EQ(ms_filter_call_method(f, MS_RTP_SEND_SEND_DTMF, &other), -1);
  for (int i = 1; i <= 5; ++i) sendAt(20 * static_cast<uint64_t>(i), 160u * static_cast<uint32_t>(i));
  std::vector<Datagram> got;
  Datagram d;
  while (peer.next(&d, got.size() < 2 ? 5000 : 100)) got.push_back(d);
  ASSERT_EQ(got.size(), 2u);  // no event packets; media resumes at the end of the window
  // Blocks 0 and 5 are the two that left, 5 * 160 units apart.
  EXPECT_EQ(got[1].ts - got[0].ts, 800u);
  EXPECT_EQ(ms_filter_call_method(f, MS_RTP_SEND_SEND_DTMF, &other), 0);
}

TEST_F(SendFixture, WithoutSessionInputIsDiscardedAndRelayIdIsDecoded) {
  ASSERT_EQ(ms_filter_call_method(f, MS_RTP_SEND_SET_RELAY_SESSION_ID, const_cast<char*>("aGVsbG8=")), 0);
  sendAt(0, 0);  // the RSID APP goes to the RTCP port; media still goes
  Datagram d;
  EXPECT_TRUE(peer.next(&d));
  ms_filter_call_method(f, MS_RTP_SEND_SET_SESSION, nullptr);
  int rate = 0;
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_GET_SAMPLE_RATE, &rate), -1);
  sendAt(20, 160);
  // With no session the blocks are thrown away instead of waiting for one.
  EXPECT_EQ(ms_queue_count(&in), 0);
  EXPECT_TRUE(peer.quiet());
}

TEST(MSRtpSendRate, G722ReadsSixteenThousand) {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  // Only the name is changed and the PCMA clock rate of 8000 stays. G.722 samples at 16000 Hz
  // although its RTP clock runs at 8000, so the filters have to tell it by name.
  payload_desc g722 = payload_type_pcma8000;
  g722.mime_type = const_cast<char*>("G722");
  payload_profile_set(h.profile(), 9, payload_desc_clone(&g722));
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  rtpsess_set_payload_type(s, 9);
  for (MSFilterDesc* d : {&ms_rtp_send_desc, &ms_rtp_recv_desc}) {
    MSFilter* f = ms_filter_new_from_desc(d);
    ms_filter_call_method(f, d == &ms_rtp_send_desc ? MS_RTP_SEND_SET_SESSION : MS_RTP_RECV_SET_SESSION, s);
    int rate = 0;
    EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_GET_SAMPLE_RATE, &rate), 0);
    EXPECT_EQ(rate, 16000);
    // Each filter is destroyed before the session it points to is freed.
    ms_filter_destroy(f);
  }
  rtpsess_free(s);
}

// ---------------------------------------------------------------- MSRtpRecv

std::vector<uint8_t> wire(int pt, uint16_t seq, uint32_t ts, bool marker, std::vector<uint8_t> payload, int cc = 0) {
  // Every CSRC entry adds four bytes to the header, left at zero here; with cc = 2 the payload
  // starts at byte 20.
  std::vector<uint8_t> b(12 + 4 * static_cast<size_t>(cc));
  // 0x80 is RTP version 2; the low four bits hold the CSRC count.
  b[0] = static_cast<uint8_t>(0x80 | cc);
  b[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
  b[2] = static_cast<uint8_t>(seq >> 8);
  b[3] = static_cast<uint8_t>(seq);
  b[4] = static_cast<uint8_t>(ts >> 24);
  b[5] = static_cast<uint8_t>(ts >> 16);
  b[6] = static_cast<uint8_t>(ts >> 8);
  b[7] = static_cast<uint8_t>(ts);
  // A fixed SSRC makes all packets look like one source.
  b[8] = 0x11;
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

struct RecvFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  rtptest::FakeCall& call = h.newCall();
  rtp_session* s = nullptr;
  MSFilter* f = ms_filter_new_from_desc(&ms_rtp_recv_desc);
  MSQueue out;
  mstest::FakeTicker ticker;
  // Ticker time in milliseconds; each tick() moves it on by 10.
  uint64_t now = 1000;
  void start(int pt) {
    // Packets reach the filter as the session queues them: without the stack's video layers,
    // which a video stream started earlier in this process leaves installed.
    rtp_video_layers_uninstall();
    // Payload type 102 stands for H.264 in these tests and selects a video session; other types
    // get an audio one.
    s = h.makeStreamSession(call, pt == 102, "127.0.0.1");
    ASSERT_NE(s, nullptr);
    rtpsess_set_payload_type(s, pt);
    ms_queue_init(&out);
    f->outputs[0] = &out;
    ASSERT_EQ(ms_filter_call_method(f, MS_RTP_RECV_SET_SESSION, s), 0);
    if (attachAtStart) ticker.attach(f);
  }
  // Has to be cleared before start(), which reads it; the test then attaches the ticker itself.
  bool attachAtStart = true;
  void TearDown() override {
    ticker.detach(f);
    ms_queue_flush(&out);
    f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  // Hands the packet straight to the session's parser, so no socket or network timing is involved.
  void feed(const std::vector<uint8_t>& w) { rtpsess_parse_incoming(s, mstest::makeMsg(w), 0, nullptr, 0); }
  // Runs the filter once and returns what it put out. The messages belong to the caller, who has
  // to free them.
  std::vector<msgb*> tick() {
    ticker.t.time = now;
    now += 10;
    ms_filter_process(f);
    return mstest::drain(&out);
  }
};

std::vector<uint8_t> nal(int type, int size = 20) {
  std::vector<uint8_t> p(static_cast<size_t>(size), 0x42);
  // The low five bits are the H.264 NAL type: 1 is a non-IDR slice and 7 a sequence parameter set,
  // which the tests use to start a key frame.
  p[0] = static_cast<uint8_t>(0x60 | type);
  return p;
}

TEST_F(RecvFixture, SingleSlicesPassOneByOneWithStamps) {
  start(102);
  // Four slices of one frame with no parameter set, so the key-frame gate stays open and a single
  // tick delivers all of them.
  for (uint16_t q = 10; q < 14; ++q) feed(wire(102, q, 9000, q == 13, nal(1)));
  auto got = tick();
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->b_meta1, 9000u);
    EXPECT_EQ((got[i]->b_meta2 >> 3) & 0x7F, 102u);
    EXPECT_EQ(got[i]->b_meta2 & 1u, i == 3 ? 1u : 0u);
    // The first readable byte is the NAL header, which shows that the RTP header has been skipped.
    EXPECT_EQ(got[i]->b_rptr[0] & 0x1F, 1);  // read position past the header
  }
  EXPECT_EQ(s->counters.filter_delivered.load(), 4);
  mstest::freeAll(got);
}

TEST_F(RecvFixture, KeyFrameSpanningTooManyNumbersIsDroppedWhole) {
  start(102);
  feed(wire(102, 100, 9000, false, nal(7)));
  // The frame is complete, with its marker on 110, but covers eleven sequence numbers, 100 to 110.
  for (uint16_t q = 101; q <= 110; ++q) feed(wire(102, q, 9000, q == 110, nal(1)));
  std::vector<msgb*> all;
  // A pending key frame lets in one packet per tick, so eleven packets need more than ten ticks;
  // twenty leave room for a late delivery to show.
  for (int i = 0; i < 20; ++i) {
    auto got = tick();
    all.insert(all.end(), got.begin(), got.end());
  }
  EXPECT_TRUE(all.empty());
  mstest::freeAll(all);
}

TEST_F(RecvFixture, CompactKeyFrameIsDeliveredInOrder) {
  start(102);
  feed(wire(102, 100, 9000, false, nal(7)));
  feed(wire(102, 101, 9000, false, nal(1)));
  feed(wire(102, 102, 9000, true, nal(1)));
  std::vector<uint16_t> seqs;
  for (int i = 0; i < 10; ++i) {
    auto got = tick();
    // For video the sequence number is read from the low 16 bits of b_meta3.
    for (msgb* m : got) seqs.push_back(static_cast<uint16_t>(m->b_meta3));
    mstest::freeAll(got);
  }
  EXPECT_EQ(seqs, (std::vector<uint16_t>{100, 101, 102}));
}

TEST_F(RecvFixture, PendingKeyFrameStopsPullingForTheTick) {
  start(102);
  feed(wire(102, 100, 9000, false, nal(7)));
  feed(wire(102, 101, 9000, false, nal(1)));
  feed(wire(102, 102, 9000, false, nal(1)));
  auto got = tick();
  EXPECT_TRUE(got.empty());
  // One packet per tick is taken while the frame's end is missing.
  EXPECT_EQ(s->recv_queue.q_mcount, 2);
}

TEST_F(RecvFixture, ReorderQueueIsCappedByDroppingTheOldestFrame) {
  start(102);
  // A key frame whose end never comes, then more than the cap of further packets.
  feed(wire(102, 1, 9000, false, nal(7)));
  uint16_t seq = 2;
  // Counts the parameter set already fed, so the total comes to the cap plus 40.
  int fed = 1;
  while (fed < MS_RTP_RECV_REORDER_CAP + 40) {
    for (int i = 0; i < 100 && fed < MS_RTP_RECV_REORDER_CAP + 40; ++i, ++fed, ++seq) feed(wire(102, seq, 9000, false, nal(1)));
    // At one packet per tick, 150 ticks are enough to move a burst of 100 from the session into
    // the filter's reorder queue before the next burst arrives.
    for (int i = 0; i < 150; ++i) mstest::freeAll(*std::make_unique<std::vector<msgb*>>(tick()));
  }
  EXPECT_GE(ms_rtp_recv_dropped_frames(f), 1u);
}

TEST_F(RecvFixture, AudioIsStampedWithSequenceAndCsrcsAreSkipped) {
  start(0);
  // Each payload is filled with its own sequence number, so content and stamp can be compared
  // later. Packet 5 carries two CSRC entries.
  for (uint16_t q = 0; q < 30; ++q) feed(wire(0, q, 160u * q, q == 0, std::vector<uint8_t>(160, static_cast<uint8_t>(q)), q == 5 ? 2 : 0));
  std::vector<msgb*> all;
  // Up to 200 ticks, 2 s of ticker time, give the session's buffering time to release the packets.
  for (int i = 0; i < 200 && all.size() < 30; ++i) {
    auto got = tick();
    all.insert(all.end(), got.begin(), got.end());
  }
  ASSERT_GE(all.size(), 20u);
  for (msgb* m : all) {
    // Audio carries its sequence number in the upper 16 bits of b_meta2, above payload type and
    // marker.
    uint16_t seq = static_cast<uint16_t>(m->b_meta2 >> 16);
    EXPECT_EQ((m->b_meta2 >> 3) & 0x7F, 0u);
    // Had the two CSRC entries of packet 5 been left in, it would measure 168 bytes.
    EXPECT_EQ(msgb_len(m), 160);
    EXPECT_EQ(m->b_rptr[0], static_cast<uint8_t>(seq));
  }
  mstest::freeAll(all);
}

TEST_F(RecvFixture, AudioThatArrivedBeforeTheGraphStartedIsDrained) {
  attachAtStart = false;
  start(0);
  // Used just for its socket; the datagrams go to the session's real port, since this test is
  // about what waits in the socket before the attach.
  Peer sender;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(s->local_port));
  for (uint16_t q = 0; q < 5; ++q) {
    auto w = wire(0, q, 160u * q, false, std::vector<uint8_t>(160, 1));
    sendto(sender.fd, w.data(), w.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  // Loopback delivers each datagram within its send call; the first one is there, so are all.
  pollfd p{s->rtp_socket, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ticker.attach(f);  // preprocess drains the socket
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(tick().empty());
  // The counter confirms that the early packets were discarded and not merely delayed.
  EXPECT_EQ(s->counters.filter_delivered.load(), 0);
}

TEST_F(RecvFixture, MoreThanThreeHundredWaitingMessagesAreAllDropped) {
  start(102);
  // Puts 301 messages on the output queue itself, as if the next filter had stopped taking them.
  for (uint16_t q = 0; q < 301; ++q) ms_queue_put(&out, msgb_alloc(4, 0));
  feed(wire(102, 7, 9000, true, nal(1)));
  auto got = tick();
  EXPECT_TRUE(got.empty());  // 302 waited after the packet: all freed
  // The purge left the queue empty, so the next packet passes as usual.
  feed(wire(102, 8, 9000, true, nal(1)));
  got = tick();
  EXPECT_EQ(got.size(), 1u);
  mstest::freeAll(got);
}

TEST_F(RecvFixture, WithoutSessionNothingComes) {
  start(0);
  // Clearing the session after the attach has to leave a filter that can still be ticked and, in
  // TearDown, detached.
  ms_filter_call_method(f, MS_RTP_RECV_SET_SESSION, nullptr);
  int rate = 0;
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_GET_SAMPLE_RATE, &rate), -1);
  EXPECT_TRUE(tick().empty());
}

}  // namespace
