// RFC 2833 telephone events: building packets and the receive state machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"

namespace {

using rtptest::CallHarness;

// Feeds hand-built event packets to the receive check of a session and compares the digits it
// reports, then builds outgoing event packets and inspects their bytes. Packets go from check()
// into the session, which calls onEvent, and onEvent appends the event number to the vector
// g_events points at. SetUp must set that pointer before a packet is checked, because the signal
// is connected with null user data and the callback finds the vector only through this global. One
// test reads from an event queue instead, and the last uses a session of its own.
std::vector<int>* g_events = nullptr;
void onEvent(rtp_session*, uintptr_t ev, uintptr_t, void*) { g_events->push_back(static_cast<int>(ev)); }

struct RtpTevFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  rtp_session* s = nullptr;
  std::vector<int> events;
  void SetUp() override {
    g_events = &events;
    s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
    rtpsess_connect_signal(s, "telephone-event", onEvent, nullptr);
  }
  void TearDown() override { rtpsess_free(s); }
  // A host-order event packet as the receive path hands it over.
  void check(uint32_t ts, bool marker, std::vector<std::pair<int, bool>> blocks) {
    // Room for the 12-byte RTP header plus four bytes per block: event, end bit with volume, and a
    // two-byte duration, here 160.
    msgb* m = msgb_alloc(12 + 4 * static_cast<int>(blocks.size()), 0);
    rtp_header* hh = rtp_get_header(m);
    memset(hh, 0, 12);
    hh->vpxcc = 0x80;
    hh->mpt = static_cast<uint8_t>((marker ? 0x80 : 0) | 101);
    hh->timestamp = ts;
    m->b_wptr += 12;
    for (auto [ev, end] : blocks) {
      m->b_wptr[0] = static_cast<uint8_t>(ev);
      m->b_wptr[1] = static_cast<uint8_t>((end ? 0x80 : 0) | 10);
      m->b_wptr[2] = 0;
      m->b_wptr[3] = 160;
      m->b_wptr += 4;
    }
    rtpsess_check_telephone_events(s, m);
    msgb_free(m);
  }
};

TEST_F(RtpTevFixture, RtpTevOneNotificationPerDigit) {
  // Packets of one digit share a timestamp. Nothing is reported until the end bit comes, and the
  // repeated end packets must not report the digit again.
  check(8000, true, {{5, false}});
  check(8000, false, {{5, false}});
  check(8000, false, {{5, false}});
  EXPECT_TRUE(events.empty());
  check(8000, false, {{5, true}});
  check(8000, false, {{5, true}});
  check(8000, false, {{5, true}});
  EXPECT_EQ(events, std::vector<int>{5});
}

TEST_F(RtpTevFixture, RtpTevShortDigitLostMarkerAndTwoBlocks) {
  check(1000, true, {{1, true}});  // the first packet already ends
  check(1000, false, {{1, true}});
  EXPECT_EQ(events, std::vector<int>{1});
  check(2000, false, {{2, false}});  // marker lost: a new timestamp opens the series
  check(2000, false, {{2, true}});
  EXPECT_EQ(events, (std::vector<int>{1, 2}));
  // Blocks are judged one by one: 4 is reported at once, and 3 only when its own end bit arrives
  // in the next packet, where the repeated 4 is ignored.
  check(3000, true, {{3, false}, {4, true}});  // only the ending block
  EXPECT_EQ(events, (std::vector<int>{1, 2, 4}));
  check(3000, false, {{3, true}, {4, true}});
  EXPECT_EQ(events, (std::vector<int>{1, 2, 4, 3}));
  check(4000, false, {});  // shorter than a block: nothing
  EXPECT_EQ(events.size(), 4u);
}

TEST_F(RtpTevFixture, RtpTevEventQueueGetsTypeThree) {
  rtp_event_queue* q = rtp_event_queue_new();
  rtpsess_add_event_queue(s, q);
  check(5000, true, {{9, true}});
  rtp_event* ev = rtp_event_queue_get(q);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(rtp_event_type(ev), RTP_EVENT_TELEPHONE_EVENT);
  EXPECT_EQ(rtp_event_data_of(ev)->info, 9);
  ASSERT_NE(rtp_event_data_of(ev)->packet, nullptr);
  rtp_event_free(ev);
  // The queue is detached before it is freed, so the session does not keep a pointer to a dead
  // queue.
  rtpsess_remove_event_queue(s, q);
  rtp_event_queue_free(q);
}

TEST_F(RtpTevFixture, RtpTevPacketsGrowByContinuationBlocks) {
  msgb* p = telephone_event_packet_new(s, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(msgb_len(p), 12);
  EXPECT_EQ(rtp_get_header(p)->mpt, 0x80 | 101);
  EXPECT_EQ(rtp_get_header(p)->ssrc, s->send_ssrc);
  // Four blocks fill the first buffer to 12 + 4 * 4 = 28 bytes, so the fifth goes into a
  // continuation buffer. Volume 0x7F is cut to six bits, 0x3F, and 400 is stored as bytes 1 and
  // 144.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(telephone_event_append(s, p, i, i == 4, 0x7F, 400), 0);
  EXPECT_EQ(msgb_len(p), 28);
  ASSERT_NE(p->b_cont, nullptr);
  EXPECT_EQ(msgb_len(p->b_cont), 4);
  EXPECT_EQ(p->b_cont->b_rptr[0], 4);
  EXPECT_EQ(p->b_cont->b_rptr[1], 0x80 | 0x3F);
  EXPECT_EQ(p->b_cont->b_rptr[2], 400 >> 8);
  EXPECT_EQ(p->b_cont->b_rptr[3], 400 & 0xFF);
  msgb_free_chain(p);
}

TEST(RtpTev, NoSendNumberNoPacket) {
  payload_profile* prof = payload_profile_new("plain");
  // Only payload type 0 is set in this profile, so the session finds no number for telephone
  // events and keeps -1.
  payload_profile_set(prof, 0, &payload_type_pcmu8000);
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, prof);
  EXPECT_EQ(s->send_event_pt, -1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(telephone_event_packet_new(s, 1), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("- assertionsession->snd.telephone_events_pt!=-1failed\n"),
            std::string::npos);
  rtpsess_free(s);
  payload_profile_free(prof);
}

}  // namespace
