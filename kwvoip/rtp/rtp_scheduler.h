// The session scheduler (a 10 ms tick thread that wakes scheduled sessions), its tick timer,
// and the library start and stop of the RTP stack.
#pragma once

#include <pthread.h>

#include <atomic>

#include <cstdint>

#include "kwvoip/rtp/payload.h"

struct rtp_session;

constexpr int RTP_SCHED_MAX_SESSIONS = 1024;

struct session_set {
  uint32_t bits[RTP_SCHED_MAX_SESSIONS / 32];
  int max;  // highest position in use + 1
};
void session_set_init(session_set* set);
void session_set_set(session_set* set, int pos);
void session_set_clr(session_set* set, int pos);
bool session_set_is_set(const session_set* set, int pos);

// The tick timer: init, wait (sleeps to the next 10 ms tick, or returns at once while behind)
// and uninit. Tests replace now_ms and sleep_ms to drive it without real time.
struct rtp_tick_timer {
  bool running;
  void (*timer_init)(rtp_tick_timer* t);
  void (*timer_wait)(rtp_tick_timer* t);
  void (*timer_uninit)(rtp_tick_timer* t);
  uint32_t interval_ms;
  uint64_t start_ms;    // monotonic time of the start
  uint64_t own_time;    // the timer's own time since the start
  uint64_t (*now_ms)();
  void (*sleep_ms)(uint64_t ms);
};
// A fresh copy of the process's tick timer (10 ms, monotonic clock, select() sleeps).
rtp_tick_timer rtp_default_tick_timer();
void tick_timer_init(rtp_tick_timer* t);
void tick_timer_wait(rtp_tick_timer* t);
void tick_timer_uninit(rtp_tick_timer* t);

// Thread: session_scheduler_add/remove, the run loop and session_scheduler_drive take |lock|;
// rtpsess_process takes each session's wait-point mutex while |lock| is held.
//
// Driven mode: a media ticker that already wakes every 10 ms can take over the scheduler's
// ticks (session_scheduler_take_driver, then session_scheduler_drive once per tick), so a call
// costs one wake-up per tick instead of two. While driven, the scheduler's own thread sleeps;
// it wakes every RTP_SCHED_WATCHDOG_MS to check that the driver still ticks and runs the ticks
// itself while the driver has stalled, and resumes them for good when the driver lets go.
constexpr int RTP_SCHED_WATCHDOG_MS = 500;

struct session_scheduler {
  rtp_session* list;
  session_set all_sessions;
  session_set r_sessions;
  session_set w_sessions;
  int max_sessions;
  pthread_mutex_t lock;
  pthread_cond_t unblock_select_cond;
  rtp_tick_timer timer;
  int timer_inc;
  std::atomic<bool> thread_running;
  pthread_t thread;
  std::atomic<uint32_t> time_;
  std::atomic<bool> thread_started;
  // Driven mode (under |lock|): the driver, its ms not yet turned into ticks, and a count of
  // its ticks that the thread reads to see whether it stalled. |park_cond| wakes the parked
  // thread when the driver lets go or the scheduler stops.
  const void* driver;
  uint32_t driver_ms;
  std::atomic<uint64_t> driver_ticks;
  pthread_cond_t park_cond;
};

session_scheduler* session_scheduler_new();
void session_scheduler_set_timer(session_scheduler* sched, const rtp_tick_timer* timer);
void session_scheduler_start(session_scheduler* sched);
void session_scheduler_stop(session_scheduler* sched);
void session_scheduler_destroy(session_scheduler* sched);
// 0, or -1 when the scheduler already holds RTP_SCHED_MAX_SESSIONS sessions.
int session_scheduler_add(session_scheduler* sched, rtp_session* s);
void session_scheduler_remove(session_scheduler* sched, rtp_session* s);
void* session_scheduler_run(void* sched);
uint32_t session_scheduler_time(const session_scheduler* sched);
// Makes |owner| the scheduler's driver: true when it is now the driver (it was free or already
// |owner|'s), false when another owner drives it.
bool session_scheduler_take_driver(session_scheduler* sched, const void* owner);
// |owner| stops driving (nothing when it is not the driver); the thread ticks again.
void session_scheduler_release_driver(session_scheduler* sched, const void* owner);
// The driver's tick of |elapsed_ms|: runs one scheduler tick (wait points, then the time) for
// each tick interval the driver's time has covered. Nothing when |owner| is not the driver.
void session_scheduler_drive(session_scheduler* sched, const void* owner, uint32_t elapsed_ms);

// Library start: when |started| is 0, fills *profile (allocated "AV profile" when NULL) with
// av_profile_init, clears the process-wide statistics and creates and starts the scheduler
// when *sched is NULL.
void rtp_lib_init(uint8_t started, payload_profile** profile, session_scheduler** sched);
void rtp_lib_exit(uint8_t started, session_scheduler* sched);

void rtp_set_long_jitter_mode(int value);
int rtp_get_long_jitter_mode();
