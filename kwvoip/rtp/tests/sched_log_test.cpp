// The scheduler and its tick timer, signals, events, the logger and text formatting.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/rtp/rtp_event.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_scheduler.h"
#include "kwvoip/rtp/rtp_session.h"

namespace {

// Traces one sequence of positions: a gets 0 and b gets 1, removing a frees 0, c takes it, and so
// a comes back at 2, the next one free.
TEST(RtpScheduler, ReusesTheLowestFreePosition) {
  session_scheduler* sched = session_scheduler_new();
  rtp_session* a = rtpsess_new(RTP_SESSION_SENDRECV, false, nullptr);
  rtp_session* b = rtpsess_new(RTP_SESSION_SENDRECV, false, nullptr);
  rtp_session* c = rtpsess_new(RTP_SESSION_SENDRECV, false, nullptr);
  ASSERT_EQ(session_scheduler_add(sched, a), 0);
  ASSERT_EQ(session_scheduler_add(sched, b), 0);
  EXPECT_EQ(a->sched_slot, 0);
  EXPECT_EQ(b->sched_slot, 1);
  EXPECT_TRUE(session_set_is_set(&sched->r_sessions, 0));  // not received yet
  EXPECT_TRUE(session_set_is_set(&sched->w_sessions, 1));  // not sent yet
  EXPECT_EQ(session_scheduler_add(sched, a), 0);  // already in: nothing changes
  EXPECT_EQ(a->sched_slot, 0);
  session_scheduler_remove(sched, a);
  session_scheduler_remove(sched, a);  // not in the scheduler: left alone
  EXPECT_FALSE(session_set_is_set(&sched->all_sessions, 0));
  session_scheduler_add(sched, c);
  EXPECT_EQ(c->sched_slot, 0);
  session_scheduler_add(sched, a);
  EXPECT_EQ(a->sched_slot, 2);
  session_scheduler_remove(sched, a);
  session_scheduler_add(sched, a);
  EXPECT_EQ(a->sched_slot, 2);
  // Positions 0 (c), 1 (b) and 2 (a) are taken here, so max reads 3, one above the highest.
  EXPECT_EQ(sched->all_sessions.max, 3);
  // A null session is reported as a line on standard output and the call returns, so the capture
  // has to start before it.
  testing::internal::CaptureStdout();
  session_scheduler_remove(sched, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("assertionsession!=NULLfailed"), std::string::npos);
  // Removal comes before freeing and freeing before the scheduler's own end, so the scheduler
  // never holds a pointer to a freed session.
  for (rtp_session* s : {a, b, c}) session_scheduler_remove(sched, s);
  for (rtp_session* s : {a, b, c}) rtpsess_free(s);
  session_scheduler_destroy(sched);
}

TEST(RtpScheduler, RefusesSessionsBeyondItsCapacity) {
  session_scheduler* sched = session_scheduler_new();
  // Lowering the limit before the first add makes the third session the one refused, without
  // having to fill the default capacity.
  sched->max_sessions = 2;
  rtp_session* s[3];
  for (auto& x : s) x = rtpsess_new(RTP_SESSION_SENDRECV, false, nullptr);
  EXPECT_EQ(session_scheduler_add(sched, s[0]), 0);
  EXPECT_EQ(session_scheduler_add(sched, s[1]), 0);
  EXPECT_EQ(session_scheduler_add(sched, s[2]), -1);
  EXPECT_FALSE(s[2]->in_scheduler);
  for (auto& x : s) rtpsess_free(x);  // free removes scheduled sessions only
  session_scheduler_destroy(sched);
}

// A fake clock for the tick timer.
uint64_t g_now = 0;
// Every sleep the timer asked for, in ms; clearing it between phases lets each phase be checked
// alone.
std::vector<uint64_t> g_sleeps;
uint64_t fakeNow() { return g_now; }
// Moves the fake clock by exactly the time asked for, so the timer's arithmetic can be checked to
// the millisecond and no real time passes.
void fakeSleep(uint64_t ms) {
  g_sleeps.push_back(ms);
  g_now += ms;
}

TEST(RtpTickTimer, SleepsToTheNextTickAndCatchesUpWithoutSleeping) {
  rtp_tick_timer t = rtp_default_tick_timer();
  t.now_ms = fakeNow;
  t.sleep_ms = fakeSleep;
  g_now = 1000;
  g_sleeps.clear();
  // Elapsed time counts from the clock value at this point, 1000, so both hooks and g_now are set
  // beforehand.
  tick_timer_init(&t);
  tick_timer_wait(&t);  // own time 0: due at once
  EXPECT_TRUE(g_sleeps.empty());
  g_now += 3;
  tick_timer_wait(&t);  // own time 10, elapsed 3: sleeps 7
  ASSERT_EQ(g_sleeps.size(), 1u);
  EXPECT_EQ(g_sleeps[0], 7u);
  // The 7 ms sleep left the clock at 1010, so this makes it 1055, which is 55 elapsed. Own times
  // 20, 30, 40 and 50 are already due, and 60 is the first that needs a sleep, of 60 - 55 = 5.
  g_now += 45;  // the thread fell behind by ~4 ticks
  g_sleeps.clear();
  for (int i = 0; i < 4; ++i) tick_timer_wait(&t);  // own times 20..50 <= elapsed 55
  EXPECT_TRUE(g_sleeps.empty());
  tick_timer_wait(&t);  // 60 > 55
  ASSERT_EQ(g_sleeps.size(), 1u);
  EXPECT_EQ(g_sleeps[0], 5u);
}

TEST(RtpScheduler, ThreadWakesAWaitingSenderWhenItsTimeComes) {
  session_scheduler* sched = session_scheduler_new();
  session_scheduler_start(sched);
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, nullptr);
  session_scheduler_add(sched, s);
  // The lock is held from arming the wait point until pthread_cond_wait releases it, so a tick
  // that takes this lock can't wake the sender before it waits. The loop tests wakeup again
  // because a condition wait may return without a signal.
  pthread_mutex_lock(&s->send_wait.lock);
  s->send_wait.time = session_scheduler_time(sched) + 30;
  s->send_wait.wakeup = true;
  while (s->send_wait.wakeup) pthread_cond_wait(&s->send_wait.cond, &s->send_wait.lock);
  pthread_mutex_unlock(&s->send_wait.lock);
  EXPECT_TRUE(session_set_is_set(&sched->w_sessions, s->sched_slot));
  session_scheduler_remove(sched, s);
  rtpsess_free(s);
  session_scheduler_destroy(sched);
}

// Arms the session's send wait point |ahead| ms past the scheduler's time and waits (bounded)
// until a tick wakes it; false when none did.
bool wokenByATick(session_scheduler* sched, rtp_session* s, uint32_t ahead) {
  pthread_mutex_lock(&s->send_wait.lock);
  s->send_wait.time = session_scheduler_time(sched) + ahead;
  s->send_wait.wakeup = true;
  struct timespec limit;
  // pthread_cond_timedwait takes an absolute time, by default on CLOCK_REALTIME, hence now plus 30
  // s. It only bounds a failing test; the expected wake comes from the scheduler's own time.
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += 30;
  int r = 0;
  while (s->send_wait.wakeup && r != ETIMEDOUT) r = pthread_cond_timedwait(&s->send_wait.cond, &s->send_wait.lock, &limit);
  // The answer comes from the flag and not from r, since a tick may clear the flag just as the
  // wait times out.
  const bool woken = !s->send_wait.wakeup;
  // Disarms the wait point after a timeout, so a later tick doesn't find it still armed. It must
  // happen under the lock.
  s->send_wait.wakeup = false;
  pthread_mutex_unlock(&s->send_wait.lock);
  return woken;
}

TEST(RtpSchedulerDriven, OneDriverRunsTheTicksAndTheThreadTakesThemBackOnRelease) {
  session_scheduler* sched = session_scheduler_new();
  session_scheduler_start(sched);
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, nullptr);
  session_scheduler_add(sched, s);
  // Both hold 0, so only their addresses tell the two drivers apart.
  int owner = 0, other = 0;
  ASSERT_TRUE(session_scheduler_take_driver(sched, &owner));
  EXPECT_TRUE(session_scheduler_take_driver(sched, &owner));   // already its own
  EXPECT_FALSE(session_scheduler_take_driver(sched, &other));  // one driver at a time
  EXPECT_FALSE(session_scheduler_take_driver(sched, nullptr));
  // The exact times below rely on the drive calls following each other closely: a driver that
  // stays quiet for the watchdog period has the thread ticking again beside it.
  const uint32_t before = session_scheduler_time(sched);
  // Each tick interval the driver's time covers is one tick; a part carries over.
  session_scheduler_drive(sched, &owner, 10);
  EXPECT_EQ(session_scheduler_time(sched), before + 10);
  session_scheduler_drive(sched, &owner, 5);
  EXPECT_EQ(session_scheduler_time(sched), before + 10);
  // The 5 ms kept from the call before and these 5 make one full 10 ms tick, taking the total from
  // 10 to 20; the 30 that follow are three ticks at once.
  session_scheduler_drive(sched, &owner, 5);
  EXPECT_EQ(session_scheduler_time(sched), before + 20);
  session_scheduler_drive(sched, &owner, 30);
  EXPECT_EQ(session_scheduler_time(sched), before + 50);
  session_scheduler_drive(sched, &other, 10);  // not the driver: nothing
  EXPECT_EQ(session_scheduler_time(sched), before + 50);
  // A driven tick wakes a due wait point as the thread's would.
  pthread_mutex_lock(&s->send_wait.lock);
  s->send_wait.time = session_scheduler_time(sched) + 10;
  s->send_wait.wakeup = true;
  pthread_mutex_unlock(&s->send_wait.lock);
  // Adding the session already set its write bit, so it is cleared here; otherwise the check after
  // the wake would pass without the tick having set it.
  session_set_clr(&sched->w_sessions, s->sched_slot);
  session_scheduler_drive(sched, &owner, 10);
  // A tick processes the sessions first and moves the time on afterwards. The point is due at
  // before + 60: this drive processed at before + 50 and ended at before + 60, so the next one
  // finds it due.
  EXPECT_TRUE(s->send_wait.wakeup);  // processed at the old time: not yet due
  session_scheduler_drive(sched, &owner, 10);
  EXPECT_FALSE(s->send_wait.wakeup);
  EXPECT_TRUE(session_set_is_set(&sched->w_sessions, s->sched_slot));
  // Released (by another owner: nothing; by the driver: the thread ticks again).
  session_scheduler_release_driver(sched, &other);
  // Still refused, which shows that a release by someone other than the driver leaves the driver
  // in place.
  EXPECT_FALSE(session_scheduler_take_driver(sched, &other));
  session_scheduler_release_driver(sched, &owner);
  EXPECT_TRUE(wokenByATick(sched, s, 30));
  EXPECT_TRUE(session_scheduler_take_driver(sched, &other));
  session_scheduler_release_driver(sched, &other);
  session_scheduler_remove(sched, s);
  rtpsess_free(s);
  session_scheduler_destroy(sched);
}

TEST(RtpSchedulerDriven, TheThreadTicksWhileTheDriverStallsAndAStoppedOneIsNotDriven) {
  // A driver that never ticks: after the watchdog period the thread runs the ticks itself.
  session_scheduler* sched = session_scheduler_new();
  session_scheduler_start(sched);
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, nullptr);
  session_scheduler_add(sched, s);
  int owner = 0;
  ASSERT_TRUE(session_scheduler_take_driver(sched, &owner));
  // No drive call is made after taking the driver's place, so the wake can come only from the
  // thread. The 30 s limit in wokenByATick has to cover the watchdog period plus the 30 ms asked
  // for.
  EXPECT_TRUE(wokenByATick(sched, s, 30));
  // Stopping wakes the parked thread at once; the scheduler then keeps its time even when
  // driven, as without a thread.
  session_scheduler_stop(sched);
  const uint32_t stopped = session_scheduler_time(sched);
  // The owner never released its place, yet 100 ms, ten ticks' worth, must not move the time of a
  // stopped scheduler.
  session_scheduler_drive(sched, &owner, 100);
  EXPECT_EQ(session_scheduler_time(sched), stopped);
  session_scheduler_remove(sched, s);
  rtpsess_free(s);
  session_scheduler_destroy(sched);
}

// The thread is not started, so the test alone chooses the time each rtpsess_process call sees,
// and it can set the wait point without taking its lock.
TEST(RtpScheduler, ProcessComparesTimesAcrossTheWrap) {
  session_scheduler* sched = session_scheduler_new();
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, nullptr);
  session_scheduler_add(sched, s);
  session_set_clr(&sched->w_sessions, s->sched_slot);
  s->send_wait.time = 5;  // after the wrap
  s->send_wait.wakeup = true;
  // 5 is the smaller number but lies 21 ms after 0xFFFFFFF0 modulo 2^32, so the sender must go on
  // waiting. A plain comparison would wake it here; at time 6 it is 1 ms overdue.
  rtpsess_process(s, 0xFFFFFFF0u, sched);
  EXPECT_TRUE(s->send_wait.wakeup);
  rtpsess_process(s, 6, sched);
  EXPECT_FALSE(s->send_wait.wakeup);
  EXPECT_TRUE(session_set_is_set(&sched->w_sessions, s->sched_slot));
  session_scheduler_remove(sched, s);
  rtpsess_free(s);
  session_scheduler_destroy(sched);
}

int g_calls = 0;
uintptr_t g_arg = 0;
// Adds the user pointer to the first argument, so with a null pointer g_arg is exactly the value
// emitted.
void countCb(rtp_session*, uintptr_t a, uintptr_t, void* ud) {
  ++g_calls;
  g_arg = a + reinterpret_cast<uintptr_t>(ud);
}

// The same callback is added five times and runs five times, so duplicates are kept and each takes
// a place of its own.
TEST(RtpSignal, HoldsFiveCallbacksAndRefusesTheSixth) {
  session_signal sig;
  ptr_list* list = nullptr;
  session_signal_init(&sig, nullptr, "timestamp_jump", &list);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(session_signal_add(&sig, countCb, nullptr), 0);
  EXPECT_EQ(session_signal_add(&sig, countCb, nullptr), -1);
  g_calls = 0;
  session_signal_emit1(&sig, 7);
  EXPECT_EQ(g_calls, 5);
  EXPECT_EQ(g_arg, 7u);
  ptr_list_free(list);
}

// The list functions return the head, which may change, so each result is assigned back. The data
// pointers refer to stack variables: freeing the list must release its nodes and not what they
// point to.
TEST(RtpPtrList, AppendRemoveAndFreeNull) {
  int a, b, c;
  ptr_list* l = ptr_list_append(nullptr, &a);
  l = ptr_list_append(l, &b);
  l = ptr_list_append(l, &c);
  // Removing the first node makes b the head, and its prev link must be cleared with it.
  l = ptr_list_remove(l, &a);
  ASSERT_EQ(l->data, &b);
  EXPECT_EQ(l->prev, nullptr);
  l = ptr_list_remove_node(l, l->next);
  EXPECT_EQ(l->next, nullptr);
  ptr_list_free(l);
  testing::internal::CaptureStdout();
  ptr_list_free(nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("- assertionlistfailed\n"), std::string::npos);
}

TEST(RtpEvents, QueueDupAndFreeOwnTheirPacketAndEndpoint) {
  rtp_event_queue* q = rtp_event_queue_new();
  rtp_event* ev = rtp_event_new(RTP_EVENT_STUN_PACKET_RECEIVED);
  EXPECT_EQ(rtp_event_type(ev), 1);
  rtp_event_data* d = rtp_event_data_of(ev);
  EXPECT_EQ(d->packet, nullptr);
  // From here the packet and the endpoint belong to the event, and the test frees neither by hand.
  // Only the packet's length is checked, so its bytes stay unset.
  d->packet = msgb_alloc(20, 0);
  d->packet->b_wptr += 20;
  struct sockaddr_in sin{};
  sin.sin_family = AF_INET;
  d->ep = rtp_endpoint_new(reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  rtp_event* dup = rtp_event_dup(ev);
  EXPECT_NE(rtp_event_data_of(dup)->packet, d->packet);
  EXPECT_EQ(msgb_len(rtp_event_data_of(dup)->packet), 20);
  rtp_event_queue_put(q, dup);
  // Frees the original while its duplicate is queued, so the duplicate must not depend on it. d
  // points into ev and can't be used after this.
  rtp_event_free(ev);
  rtp_event* got = rtp_event_queue_get(q);
  EXPECT_EQ(got, dup);
  EXPECT_EQ(rtp_event_queue_get(q), nullptr);
  // Put back on purpose, so that freeing the queue has an event left to release.
  rtp_event_queue_put(q, got);
  rtp_event_queue_free(q);  // flushes
  uint8_t big[200] = {};
  // 129 is one byte more than a sockaddr_storage holds on Linux; the 200-byte buffer keeps the
  // source large enough for the length passed.
  EXPECT_EQ(rtp_endpoint_new(reinterpret_cast<sockaddr*>(big), 129), nullptr);
}

std::vector<std::pair<int, std::string>> g_lines;
// Expands the message at once, because args is valid only during the call. The text is copied into
// g_lines, then released with rtp_mem_free to match its allocator.
void captureHandler(int level, const char* fmt, va_list args) {
  char* text = rtp_vformat_alloc(fmt, args);
  g_lines.emplace_back(level, text);
  rtp_mem_free(text);
}

TEST(RtpLog, MaskThirtyDropsDebugAndPassesMessages) {
  EXPECT_EQ(rtp_get_log_mask(), 30);
  rtp_set_log_handler(captureHandler);
  g_lines.clear();
  rtp_debug("hidden %d", 1);
  rtp_message("shown %d", 2);
  rtp_error("err");
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], std::make_pair(int(RTP_MESSAGE), std::string("shown 2")));
  // This replaces the mask and doesn't add to it, so the debug line now passes as the third one
  // captured. The count is still 3 at the end because a null handler drops the message.
  rtp_set_log_mask(RTP_DEBUG);
  rtp_debug("now %s", "visible");
  EXPECT_EQ(g_lines.back().second, "now visible");
  rtp_set_log_mask(30);
  rtp_set_log_handler(nullptr);
  rtp_message("nothing");
  EXPECT_EQ(g_lines.size(), 3u);
  // The handler is process-wide, and the line format test below needs the default writer back.
  rtp_set_log_handler(rtp_default_log_handler);
}

// "[YYYYMMDD-HH:MM:SS.<usec>] rtp-<rest>\n", the microseconds not zero-filled.
bool lineMatches(const std::string& line, const std::string& rest) {
  const std::string shape = "[dddddddd-dd:dd:dd.";
  // Rejects short lines first, so that the loop can index line by every position of shape.
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  size_t i = shape.size();
  size_t digits = 0;
  while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i, ++digits;
  // Accepts 1 to 6 digits with no leading zero except a lone 0: 42 microseconds must appear as
  // "42", and "000042" fails.
  if (digits < 1 || digits > 6 || (digits > 1 && line[shape.size()] == '0')) return false;
  return line.substr(i) == "] rtp-" + rest + "\n";
}

// Level 64 is outside mask 30, so the first odd line is dropped and the second passes under 30 |
// 64 = 94. The last check compares all the text after the first newline, so a third line would
// fail it.
TEST(RtpLog, DefaultWriterLineFormat) {
  testing::internal::CaptureStderr();
  rtp_warning("port %d busy", 5004);
  rtp_log(64, "odd level");
  rtp_set_log_mask(30 | 64);
  rtp_log(64, "odd level");
  rtp_set_log_mask(30);
  std::string err = testing::internal::GetCapturedStderr();
  size_t nl = err.find('\n');
  ASSERT_NE(nl, std::string::npos) << err;
  EXPECT_TRUE(lineMatches(err.substr(0, nl + 1), "warning-port 5004 busy")) << err;
  EXPECT_TRUE(lineMatches(err.substr(nl + 1), "undef-odd level")) << err;
}

size_t g_lastRealloc = 0;
void* trackRealloc(void* p, size_t n) {
  g_lastRealloc = n;
  return realloc(p, n);
}

TEST(RtpFormat, GrowsOnceToTheExactLength) {
  rtp_mem_hooks hooks = {malloc, trackRealloc, free};
  rtp_set_memory_functions(&hooks);
  std::string long500(500, 'x');
  char* t = rtp_format_alloc("%s", long500.c_str());
  // Resets the hooks before the checks, since a failing ASSERT leaves the test at once and would
  // keep them installed. The text still came from malloc and trackRealloc, so plain free releases
  // it.
  rtp_set_memory_functions(nullptr);
  ASSERT_NE(t, nullptr);
  // 500 characters and the terminator.
  EXPECT_EQ(g_lastRealloc, 501u);
  EXPECT_EQ(strlen(t), 500u);
  free(t);
  char* s = rtp_format_alloc("%s;%s", "a", "b");
  EXPECT_STREQ(s, "a;b");
  rtp_mem_free(s);
}

TEST(RtpLibrary, InitFillsTheProfileAndStartsTheScheduler) {
  payload_profile* prof = nullptr;
  session_scheduler* sched = nullptr;
  rtp_lib_init(1, &prof, &sched);  // already started: nothing
  EXPECT_EQ(prof, nullptr);
  EXPECT_EQ(sched, nullptr);
  rtp_lib_init(0, &prof, &sched);
  ASSERT_NE(prof, nullptr);
  ASSERT_NE(sched, nullptr);
  EXPECT_STREQ(prof->name, "AV profile");
  EXPECT_EQ(prof->payload[102], &payload_type_h264);
  EXPECT_TRUE(sched->thread_running);
  // The scheduler is handed over here and not used again, while the profile stays with the caller,
  // who frees it.
  rtp_lib_exit(0, sched);
  payload_profile_free(prof);
  rtp_set_long_jitter_mode(1);
  EXPECT_EQ(rtp_get_long_jitter_mode(), 1);
  // The mode is process-wide, so it is set back for the tests that follow.
  rtp_set_long_jitter_mode(0);
}

TEST(RtpRandom, SsrcsDifferBetweenSessions) {
  // Values come from the kernel generator: two sessions made in the same microsecond differ.
  uint32_t seen[16];
  for (auto& v : seen) {
    rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, nullptr);
    v = s->send_ssrc;
    rtpsess_free(s);
  }
  int same = 0;
  for (int i = 1; i < 16; ++i) same += seen[i] == seen[0];
  // Allows one chance match with the first value among the other 15; a constant generator would
  // give 15.
  EXPECT_LT(same, 2);
}

}  // namespace
