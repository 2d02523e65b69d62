// RTP session creation, configuration, binding, remote addresses and the call helpers.
#include "kwvoip/rtp/rtp_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "kwvoip/rtp/rtp_scheduler.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "platform/clock.h"
#include "platform/run_loop.h"

namespace {

using rtptest::CallHarness;
using rtptest::FakeCall;


// Each session made with rtpsess_new is freed before the next one is created, and the harness
// profile passed in stays in use until the harness goes out of scope at the end of the test.
TEST(RtpSession, CreationGivesTheDefaults) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  // The whole flag word is compared, so adding another default flag makes this fail. A
  // send-and-receive session starts with both NOT_STARTED bits set.
  EXPECT_EQ(s->flags.load(), uint32_t(RTP_SESSION_RECV_SYNC | RTP_SESSION_RECV_NOT_STARTED | RTP_SESSION_SEND_NOT_STARTED));
  EXPECT_EQ(s->send_pt, 0);
  EXPECT_EQ(s->recv_pt, -1);
  EXPECT_EQ(s->send_event_pt, 101);
  EXPECT_EQ(s->recv_event_pt, 101);
  EXPECT_EQ(s->rtp_socket, -1);
  EXPECT_EQ(s->rtcp_socket, -1);
  EXPECT_EQ(s->ssrc_switch_threshold, 50);
  EXPECT_EQ(s->multicast_ttl, 5);
  EXPECT_EQ(s->recv_buffer_size, 1500);
  EXPECT_EQ(s->recv_queue_max, 100);
  EXPECT_EQ(s->jitter.nominal_ms, 120);
  EXPECT_TRUE(s->jitter.adaptive);
  // The limit is held twice, in milliseconds and in timestamp ticks: 5000 ms at 8 ticks per ms
  // gives 40000.
  EXPECT_EQ(s->jump_limit_ms, 5000);
  EXPECT_EQ(s->jump_limit_ts, 40000u);  // PCMU at 8000 Hz
  EXPECT_TRUE(s->rtcp_enabled);
  EXPECT_EQ(s->direct_map[0], 2);
  EXPECT_EQ(s->other_map[2047], 2);
  ASSERT_NE(s->sdes, nullptr);
  rtpsess_free(s);

  // With the second argument true the receive queue limit goes from 100 to 1000 packets.
  rtp_session* v = rtpsess_new(RTP_SESSION_SENDRECV, true, h.profile());
  EXPECT_EQ(v->recv_queue_max, 1000);
  EXPECT_EQ(v->send_history.slot_count, 200u);
  EXPECT_EQ(v->feedback_history.slot_count, 50u);
  rtpsess_free(v);

  // A receive-only session sends nothing, so it has no send SSRC and its send NOT_STARTED bit is
  // clear from the start.
  rtp_session* r = rtpsess_new(RTP_SESSION_RECVONLY, false, h.profile());
  EXPECT_EQ(r->send_ssrc, 0u);
  EXPECT_EQ(r->flags.load() & RTP_SESSION_SEND_NOT_STARTED, 0u);
  rtpsess_free(r);

  // This mode takes no session argument: it is global and is read when a session is created, so it
  // must be set before rtpsess_new. The checks use EXPECT, which does not leave the test on
  // failure, so the reset below still runs and later tests see the normal 120 ms.
  rtp_set_long_jitter_mode(1);
  rtp_session* l = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  EXPECT_EQ(l->jitter.nominal_ms, 6000);
  EXPECT_EQ(l->recv_queue_max, 10000);
  rtpsess_free(l);
  rtp_set_long_jitter_mode(0);
}

// Conversions between ticks and milliseconds use the clock rate of the send payload type, looked
// up in the profile. The test walks through a known type, an unknown one and one with another
// rate.
TEST(RtpSession, JumpLimitAndTimestampConversion) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  rtpsess_set_send_payload_type(s, 0);
  rtpsess_set_ts_jump_limit(s, 5000);
  EXPECT_EQ(s->jump_limit_ts, 40000u);
  // At 8000 Hz, 8000 ticks are 1000 ms, and 20 ms are 20 * 8 = 160 ticks.
  EXPECT_EQ(rtpsess_ts_to_ms(s, 8000), 1000u);
  EXPECT_EQ(rtpsess_ms_to_ts(s, 20), 160u);
  // Without a clock rate nothing can be converted: both conversions return 0, and the jump limit
  // becomes 0x80000000, half of the 32-bit timestamp range. The limit is set again after the type
  // change so that it reflects type 99.
  rtpsess_set_send_payload_type(s, 99);  // not in the profile
  rtpsess_set_ts_jump_limit(s, 5000);
  EXPECT_EQ(s->jump_limit_ts, 0x80000000u);
  EXPECT_EQ(rtpsess_ts_to_ms(s, 8000), 0u);
  EXPECT_EQ(rtpsess_ms_to_ts(s, 8000), 0u);
  rtpsess_set_send_payload_type(s, 115);  // opus/16000
  // 320 ticks at 16000 Hz are 20 ms; at 8000 Hz they would be 40 ms.
  EXPECT_EQ(rtpsess_ts_to_ms(s, 320), 20u);
  rtpsess_free(s);
}

TEST(RtpSession, ReceivePayloadChangeAppliesClockAndKind) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  // Setting the receive type alone already switches the jitter clock and the RTCP interval: 180000
  // ticks at 90000 Hz are 2 seconds.
  EXPECT_EQ(rtpsess_set_recv_payload_type(s, 102), 0);
  EXPECT_EQ(s->last_pt, 102);
  EXPECT_TRUE(s->video_payload);
  EXPECT_EQ(s->jitter.clock_rate, 90000);
  EXPECT_EQ(s->rtcp_interval_ts, 180000);
  // This setter changes both directions, as the two getters below confirm, and clears the video
  // mark left by type 102.
  EXPECT_EQ(rtpsess_set_payload_type(s, 115), 0);
  EXPECT_FALSE(s->video_payload);
  EXPECT_EQ(s->jitter.clock_rate, 16000);
  // The nominal 120 ms are converted again for the new clock: 120 * 16 = 1920 ticks. The
  // corrective step of 160 ticks is 10 ms at that rate.
  EXPECT_EQ(s->jitter.nominal_ts, 1920);
  EXPECT_EQ(s->jitter.corrective_step, 160);
  EXPECT_EQ(rtpsess_get_send_payload_type(s), 115);
  EXPECT_EQ(rtpsess_get_recv_payload_type(s), 115);
  rtpsess_free(s);
}

TEST(RtpSession, SettersStoreTheirValues) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  rtpsess_set_recv_buffer_size(s, 3000);
  // There is no socket yet (rtp_socket starts at -1), so both buffer sizes can only be kept in the
  // session until rtpsess_bind_local creates one.
  rtpsess_set_socket_send_buffer(s, 65536);
  rtpsess_set_socket_recv_buffer(s, 131072);
  rtpsess_set_ssrc_switch_threshold(s, 0);
  rtpsess_set_symmetric(s, true);
  rtpsess_set_adaptive_jitter(s, false);
  rtpsess_enable_rtcp(s, false);
  EXPECT_EQ(s->recv_buffer_size, 3000);
  EXPECT_EQ(s->ssrc_switch_threshold, 0);
  EXPECT_TRUE(s->symmetric);
  EXPECT_FALSE(s->jitter.adaptive);
  EXPECT_FALSE(s->rtcp_enabled);
  rtpsess_set_scheduling(s, true);  // no scheduler given: nothing
  EXPECT_EQ(s->flags.load() & RTP_SESSION_SCHEDULED, 0u);
  rtpsess_set_scheduler(s, h.scheduler());
  // Blocking mode needs the scheduler, so turning it on also sets the SCHEDULED flag and enters
  // the session in the scheduler's list. The scheduler therefore has to be given first.
  rtpsess_set_blocking(s, true);
  EXPECT_TRUE(s->flags.load() & RTP_SESSION_SCHEDULED);
  EXPECT_TRUE(s->flags.load() & RTP_SESSION_BLOCKING_MODE);
  EXPECT_TRUE(s->in_scheduler);
  rtpsess_set_blocking(s, false);
  EXPECT_EQ(s->flags.load() & RTP_SESSION_BLOCKING_MODE, 0u);
  ASSERT_EQ(rtpsess_bind_local(s, "127.0.0.1", 0), 0);
  int rcv = 0;
  socklen_t len = sizeof(rcv);
  getsockopt(s->rtp_socket, SOL_SOCKET, SO_RCVBUF, &rcv, &len);
  EXPECT_GE(rcv, 131072);  // applied at binding (the kernel doubles it)
  EXPECT_EQ(rtpsess_get_rtp_socket(s), s->rtp_socket);
  rtpsess_free(s);  // leaves the scheduler
  // An empty list shows that freeing took the session out, so the scheduler keeps no pointer to
  // freed memory.
  EXPECT_EQ(h.scheduler()->list, nullptr);
}

// The callback is a plain function, so its count lives in a global that has to be reset before
// each measurement.
int g_hits = 0;
void hit(rtp_session*, uintptr_t, uintptr_t, void*) { ++g_hits; }

TEST(RtpSession, SignalsAreFoundByExactName) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  // Names are matched character by character: the underscore form exists, the hyphen form does
  // not, and connecting to an unknown name returns -1.
  EXPECT_EQ(rtpsess_connect_signal(s, "timestamp_jump", hit, nullptr), 0);
  EXPECT_EQ(rtpsess_connect_signal(s, "timestamp-jump", hit, nullptr), -1);
  EXPECT_EQ(rtpsess_connect_signal(s, "telephone-event", hit, nullptr), 0);
  EXPECT_EQ(rtpsess_connect_signal(s, "telephone-event_packet", hit, nullptr), 0);
  // A signal takes five callbacks. The loop uses four places, the next connect takes the fifth and
  // the sixth is refused with -1. Connecting the same function again is not merged: each call uses
  // up a place.
  for (int i = 0; i < 4; ++i) rtpsess_connect_signal(s, "rtcp_bye", hit, nullptr);
  EXPECT_EQ(rtpsess_connect_signal(s, "rtcp_bye", hit, nullptr), 0);
  EXPECT_EQ(rtpsess_connect_signal(s, "rtcp_bye", hit, nullptr), -1);
  g_hits = 0;
  session_signal_emit(rtpsess_find_signal(s, "timestamp_jump"));
  // One hit, because only the first connect to this signal succeeded.
  EXPECT_EQ(g_hits, 1);
  rtpsess_free(s);
}

// Asks the kernel which port a socket has, so that the session's own local_port can be checked
// against it. If getsockname fails, the zeroed structure yields port 0.
int boundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

struct BindCase {
  const char* addr;
  int family;
};

// Port 0 lets the session choose: it takes an even port from 5000 up for RTP and the odd one after
// it for RTCP, for example 5000 and 5001. Both address families must behave alike.
TEST(RtpBind, RandomEvenPortWithRtcpOnTheNext) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  for (BindCase c : {BindCase{"127.0.0.1", AF_INET}, BindCase{"::1", AF_INET6}}) {
    rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
    ASSERT_EQ(rtpsess_bind_local(s, c.addr, 0), 0) << c.addr;
    EXPECT_EQ(s->rtp_family, c.family);
    EXPECT_EQ(s->local_port % 2, 0);
    EXPECT_GE(s->local_port, 5000);
    EXPECT_EQ(boundPort(s->rtp_socket), s->local_port);
    // Must stop the test on failure, since the next line queries this socket.
    ASSERT_GE(s->rtcp_socket, 0);
    EXPECT_EQ(boundPort(s->rtcp_socket), s->local_port + 1);
    EXPECT_EQ(rtpsess_get_local_port(s), s->local_port);
    rtpsess_free(s);
  }
}

// Binds a plain socket (no address reuse) to take a port.
int takePort(const char* addr, int family, int port) {
  int fd = socket(family, SOCK_DGRAM, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &sin->sin_addr);
    // bind gets the size of the address structure for the family, not that of the larger
    // sockaddr_storage.
    len = sizeof(*sin);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, addr, &sin6->sin6_addr);
    len = sizeof(*sin6);
  }
  // The descriptor is closed on failure, so the caller has something to close only when the result
  // is 0 or more.
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(RtpBind, TakenPortsFailOrLeaveTheSessionWithoutRtcp) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  for (BindCase c : {BindCase{"127.0.0.1", AF_INET}, BindCase{"::1", AF_INET6}}) {
    // Find a free even port, take it from outside: binding it fails.
    rtp_session* probe = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
    // The first bind serves only to learn an even port that is free. The session must let go of it
    // before takePort can bind the same number.
    ASSERT_EQ(rtpsess_bind_local(probe, c.addr, 0), 0);
    int port = probe->local_port;
    rtpsess_close_sockets(probe);
    int taken = takePort(c.addr, c.family, port);
    ASSERT_GE(taken, 0);
    // A taken RTP port fails the whole bind and leaves rtp_socket at -1, and the same session can
    // be bound again further down.
    EXPECT_EQ(rtpsess_bind_local(probe, c.addr, port), -1);
    EXPECT_EQ(probe->rtp_socket, -1);
    close(taken);
    // The RTCP port taken: the RTP socket still works.
    int rtcpTaken = takePort(c.addr, c.family, port + 1);
    ASSERT_GE(rtcpTaken, 0);
    // A taken RTCP port is not an error for the bind: it returns 0, and only rtcp_socket at -1
    // tells that there is no RTCP.
    ASSERT_EQ(rtpsess_bind_local(probe, c.addr, port), 0);
    EXPECT_GE(probe->rtp_socket, 0);
    EXPECT_EQ(probe->rtcp_socket, -1);
    EXPECT_EQ(boundPort(probe->rtp_socket), port);
    close(rtcpTaken);
    // Rebinding closes the old sockets first.
    int old = probe->rtp_socket;
    ASSERT_EQ(rtpsess_bind_local(probe, c.addr, 0), 0);
    // A new socket may be given the descriptor number of the closed one, so the check goes by the
    // bound port.
    EXPECT_NE(boundPort(probe->rtp_socket), 0);
    (void)old;
    rtpsess_free(probe);
  }
}

TEST(RtpRemote, SetRemoteBindsOnTheWildcardOfTheRemoteFamily) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  struct Case {
    const char* remote;
    int family;
  } cases[] = {{"127.0.0.1", AF_INET}, {"::1", AF_INET6}};
  for (auto c : cases) {
    rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
    // The session was never bound, so setting the remote has to create the socket itself, in the
    // family of the remote address. Nothing needs to listen on ports 40000 and 40001.
    ASSERT_EQ(rtpsess_set_remote(s, c.remote, 40000, 40001), 0);
    EXPECT_GE(s->rtp_socket, 0);
    EXPECT_EQ(s->rtp_family, c.family);
    EXPECT_EQ(s->remote_addr.ss_family, c.family);
    if (c.family == AF_INET) {
      EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&s->remote_addr)->sin_port), 40000);
      EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&s->rtcp_remote_addr)->sin_port), 40001);
    } else {
      EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6*>(&s->remote_addr)->sin6_port), 40000);
    }
    rtpsess_free(s);
  }
  // A remote of another family than the bound socket is refused.
  rtp_session* s4 = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  ASSERT_EQ(rtpsess_bind_local(s4, "127.0.0.1", 0), 0);
  // Both calls return -1 for different reasons: an IPv6 remote cannot be reached from the IPv4
  // socket, and the second text is no address at all.
  EXPECT_EQ(rtpsess_set_remote(s4, "::1", 40000, 40001), -1);
  EXPECT_EQ(rtpsess_set_remote(s4, "not an address", 40000, 40001), -1);
  rtpsess_free(s4);
}

TEST(RtpRemote, ConnectedSocketsAreDissolvedWhenSymmetric) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  // A connected UDP socket receives only from its peer. Symmetric mode has to accept packets from
  // another source address, so the second rtpsess_set_remote must undo the connection the first
  // one made.
  s->connect_sockets = true;
  ASSERT_EQ(rtpsess_set_remote(s, "127.0.0.1", 40000, 40001), 0);
  EXPECT_TRUE(s->flags.load() & RTP_SOCKET_CONNECTED);
  EXPECT_TRUE(s->flags.load() & RTCP_SOCKET_CONNECTED);
  rtpsess_set_symmetric(s, true);
  ASSERT_EQ(rtpsess_set_remote(s, "127.0.0.1", 40002, 40003), 0);
  EXPECT_EQ(s->flags.load() & (RTP_SOCKET_CONNECTED | RTCP_SOCKET_CONNECTED), 0u);
  rtpsess_free(s);
}

TEST(RtpRemote, DrainSocketsEmptiesPendingDatagrams) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  FakeCall& a = h.newCall();
  FakeCall& b = h.newCall();
  rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
  rtp_session* sb = h.makeStreamSession(b, false, "127.0.0.1");
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  // Points the two sessions at each other, so the datagrams sent below through sa's socket to its
  // remote address arrive at sb.
  CallHarness::connectPair(sa, sb, 0);
  for (int i = 0; i < 5; ++i)
    sendto(sa->rtp_socket, "x", 1, 0, reinterpret_cast<sockaddr*>(&sa->remote_addr), sa->remote_addr_len);
  rtpsess_drain_sockets(sb);
  char buf[8];
  // MSG_DONTWAIT makes recv return an error on an empty queue; without it a successful drain would
  // block the test for good.
  EXPECT_LT(recv(sb->rtp_socket, buf, sizeof(buf), MSG_DONTWAIT), 0);
}

// Kind 1 yields only the audio session. Kind 2 yields the audio session when there is one and the
// video session otherwise, which is why the video session is created first here.
TEST(RtpCallHelpers, AudioSessionStandsForTheWholeCall) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  FakeCall& c = h.newCall();
  EXPECT_EQ(call_rtp_session(nullptr, 1), nullptr);
  EXPECT_EQ(call_rtp_session(c.handle(), 2), nullptr);
  rtp_session* v = h.makeStreamSession(c, true, "127.0.0.1");
  EXPECT_EQ(call_rtp_session(c.handle(), 1), nullptr);
  EXPECT_EQ(call_rtp_session(c.handle(), 2), v);
  rtp_session* a = h.makeStreamSession(c, false, "127.0.0.1");
  // As soon as the audio session exists it also answers for kind 2, although the video session is
  // still there.
  EXPECT_EQ(call_rtp_session(c.handle(), 2), a);
  EXPECT_EQ(call_rtp_session(c.handle(), 1), a);
  // Only the address is compared, so a plain int can stand in for a sender.
  int sender = 0;
  c.video_sender = &sender;
  EXPECT_EQ(call_video_sender(c.handle(), 2), &sender);
  EXPECT_EQ(call_video_sender(c.handle(), 1), nullptr);
  // In these three states the helper returns null even though both sessions exist.
  for (int st : {12, 13, 18}) {
    c.state = st;
    EXPECT_EQ(call_rtp_session(c.handle(), 2), nullptr) << st;
  }
  c.state = 0;
  // The session holds pointers into the harness and the call, not copies, so both have to outlive
  // it.
  EXPECT_EQ(v->local_net_type, &h.localNetType);
  EXPECT_EQ(v->ice_in_use, &c.ice_in_use);
  // Sessions made by the harness differ from the defaults of rtpsess_new: the SSRC switch
  // threshold is 0, not 50, and symmetric mode is on.
  EXPECT_EQ(v->ssrc_switch_threshold, 0);
  EXPECT_TRUE(v->symmetric);
  EXPECT_TRUE(v->in_scheduler);
}

TEST(RtpHarness, AvProfileHoldsTheEnginesClones) {
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  payload_profile* p = h.profile();
  EXPECT_STREQ(p->name, "AV profile");
  ASSERT_NE(p->payload[0], nullptr);
  EXPECT_STREQ(p->payload[0]->mime_type, "PCMU");
  // user_data carries the payload number of the entry, here 0 and further down 101.
  EXPECT_EQ(p->payload[0]->user_data, 0u);
  EXPECT_STREQ(p->payload[101]->recv_fmtp, "0-11");
  EXPECT_EQ(p->payload[101]->user_data, 101u);
  EXPECT_STREQ(p->payload[102]->recv_fmtp, "VGA=0");
  // The entry must be a clone, because the harness gives it its own recv_fmtp; writing that into
  // the shared payload_type_h264 would change it for every user.
  EXPECT_NE(p->payload[102], &payload_type_h264);
  EXPECT_EQ(p->payload[115]->clock_rate, 16000);
  EXPECT_STREQ(p->payload[113]->recv_fmtp, "newv=1");
  CallHarness::Options o = CallHarness::Options::withoutSchedulerThread();
  // Without the own codec set, type 115 runs at 48000 Hz in place of 16000 and slot 113 stays
  // empty.
  o.ownCodecSet = false;
  CallHarness h2(o);
  EXPECT_EQ(h2.profile()->payload[115]->clock_rate, 48000);
  EXPECT_EQ(h2.profile()->payload[113], nullptr);
}

TEST(RtpHarness, IterateLoopRunsEveryTenthOfASecond) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop(*clock);
  CallHarness h(CallHarness::Options::withoutSchedulerThread());
  int seen = 0;
  h.startIterate(loop, [&] { ++seen; });
  // Time moves only through advance, so nothing really waits. The ticks fall at 100, 200 and 300
  // ms, which gives 3; a tick at 0 would make it 4.
  loop.advance(std::chrono::milliseconds(350));
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(h.iterations(), 3);
  // The callback refers to the local variable seen, which is destroyed before the harness, so the
  // loop is stopped inside the test. The next 500 ms would otherwise add five ticks.
  h.stopIterate();
  loop.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(seen, 3);
}

}  // namespace
