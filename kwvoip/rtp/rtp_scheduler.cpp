// The session scheduler thread, its tick timer, and the RTP stack's start and stop.
#include "kwvoip/rtp/rtp_scheduler.h"

#include <errno.h>
#include <sys/select.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_session.h"

namespace {
std::atomic<int> g_long_jitter{0};

uint64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void select_sleep_ms(uint64_t ms) {
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  select(0, nullptr, nullptr, nullptr, &tv);
}
}  // namespace

void session_set_init(session_set* set) { memset(set, 0, sizeof(*set)); }
// Bits are set by the scheduler thread and by the media threads (each under its own wait
// point's mutex, never the scheduler's), so every access is atomic.
void session_set_set(session_set* set, int pos) {
  __atomic_fetch_or(&set->bits[pos / 32], 1u << (pos % 32), __ATOMIC_RELAXED);
}
void session_set_clr(session_set* set, int pos) {
  __atomic_fetch_and(&set->bits[pos / 32], ~(1u << (pos % 32)), __ATOMIC_RELAXED);
}
bool session_set_is_set(const session_set* set, int pos) {
  return (__atomic_load_n(&set->bits[pos / 32], __ATOMIC_RELAXED) >> (pos % 32)) & 1u;
}

void tick_timer_init(rtp_tick_timer* t) {
  t->running = true;
  t->start_ms = t->now_ms();
  t->own_time = 0;
}

void tick_timer_wait(rtp_tick_timer* t) {
  uint64_t elapsed = t->now_ms() - t->start_ms;
  if (t->now_ms == monotonic_ms && t->sleep_ms == select_sleep_ms && t->own_time > elapsed) {
    // The real clock: one sleep to the tick's absolute time, so a sleep cut short by the
    // millisecond rounding of a relative one never costs a second wake-up.
    const uint64_t due_ns = (t->start_ms + t->own_time) * 1000000ull;
    struct timespec ts{static_cast<time_t>(due_ns / 1000000000ull), static_cast<long>(due_ns % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    elapsed = t->now_ms() - t->start_ms;
  }
  while (t->own_time > elapsed) {
    t->sleep_ms(t->own_time - elapsed);
    elapsed = t->now_ms() - t->start_ms;
  }
  t->own_time += t->interval_ms;
}

void tick_timer_uninit(rtp_tick_timer* t) { t->running = false; }

rtp_tick_timer rtp_default_tick_timer() {
  rtp_tick_timer t{};
  t.timer_init = tick_timer_init;
  t.timer_wait = tick_timer_wait;
  t.timer_uninit = tick_timer_uninit;
  t.interval_ms = 10;
  t.now_ms = monotonic_ms;
  t.sleep_ms = select_sleep_ms;
  return t;
}

session_scheduler* session_scheduler_new() {
  auto* s = static_cast<session_scheduler*>(rtp_mem_alloc_zeroed(sizeof(session_scheduler)));
  session_set_init(&s->all_sessions);
  session_set_init(&s->r_sessions);
  session_set_init(&s->w_sessions);
  s->max_sessions = RTP_SCHED_MAX_SESSIONS;
  pthread_mutex_init(&s->lock, nullptr);
  pthread_cond_init(&s->unblock_select_cond, nullptr);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&s->park_cond, &ca);
  pthread_condattr_destroy(&ca);
  s->timer = rtp_default_tick_timer();
  s->timer_inc = static_cast<int>(s->timer.interval_ms);
  return s;
}

void session_scheduler_set_timer(session_scheduler* sched, const rtp_tick_timer* timer) {
  if (sched->thread_running) {
    rtp_warning("session_scheduler_set_timer: cannot change the timer while the scheduler runs");
    return;
  }
  sched->timer = *timer;
  sched->timer_inc = static_cast<int>(timer->interval_ms);
}

namespace {
// One tick of the scheduler: wakes the wait points that are due at the current time. Called
// with |lock| held; the time moves on after it.
void run_tick_locked(session_scheduler* sched) {
  for (rtp_session* s = sched->list; s != nullptr; s = s->sched_next) rtpsess_process(s, sched->time_, sched);
  pthread_cond_broadcast(&sched->unblock_select_cond);
}

// The driver's tick length: the timer's interval (a timer without one counts as 10 ms).
uint32_t tick_ms(const session_scheduler* sched) { return sched->timer_inc > 0 ? static_cast<uint32_t>(sched->timer_inc) : 10u; }

// Parks the thread while a driver ticks, until the driver lets go, the scheduler stops or the
// driver stalls (no tick for a whole watchdog period: the thread then ticks on its own until
// the driver ticks again). Returns true when the thread's timer must start again from now.
// Called and returns with |lock| held.
bool park_while_driven(session_scheduler* sched, bool* stalled, uint64_t* stall_seen) {
  while (sched->driver != nullptr && sched->thread_running) {
    if (*stalled) {
      if (sched->driver_ticks.load() == *stall_seen) return false;  // still stalled: tick on
      *stalled = false;
    }
    const uint64_t seen = sched->driver_ticks.load();
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += RTP_SCHED_WATCHDOG_MS / 1000;
    deadline.tv_nsec += (RTP_SCHED_WATCHDOG_MS % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    int r = 0;
    while (sched->driver != nullptr && sched->thread_running && r != ETIMEDOUT)
      r = pthread_cond_timedwait(&sched->park_cond, &sched->lock, &deadline);
    if (sched->driver == nullptr || !sched->thread_running) break;
    if (sched->driver_ticks.load() == seen) {
      *stalled = true;
      *stall_seen = seen;
      return true;
    }
  }
  *stalled = false;
  return true;
}
}  // namespace

void* session_scheduler_run(void* arg) {
  auto* sched = static_cast<session_scheduler*>(arg);
  pthread_mutex_lock(&sched->lock);
  sched->thread_started = true;
  pthread_cond_signal(&sched->unblock_select_cond);
  pthread_mutex_unlock(&sched->lock);
  sched->timer.timer_init(&sched->timer);
  bool stalled = false;
  uint64_t stall_seen = 0;
  while (sched->thread_running) {
    pthread_mutex_lock(&sched->lock);
    if (sched->driver != nullptr) {
      const bool resync = park_while_driven(sched, &stalled, &stall_seen);
      if (!sched->thread_running) {
        pthread_mutex_unlock(&sched->lock);
        break;
      }
      // The timer starts again from now rather than catching up the ticks the driver ran.
      if (resync) sched->timer.timer_init(&sched->timer);
    }
    run_tick_locked(sched);
    pthread_mutex_unlock(&sched->lock);
    sched->timer.timer_wait(&sched->timer);
    pthread_mutex_lock(&sched->lock);
    // A driver that took over during the wait has moved the time on itself.
    if (sched->driver == nullptr || stalled) sched->time_ = sched->time_ + static_cast<uint32_t>(sched->timer_inc);
    pthread_mutex_unlock(&sched->lock);
  }
  sched->timer.timer_uninit(&sched->timer);
  return nullptr;
}

bool session_scheduler_take_driver(session_scheduler* sched, const void* owner) {
  if (sched == nullptr || owner == nullptr) return false;
  pthread_mutex_lock(&sched->lock);
  const bool ok = sched->driver == nullptr || sched->driver == owner;
  if (ok && sched->driver == nullptr) {
    sched->driver = owner;
    sched->driver_ms = 0;
  }
  pthread_mutex_unlock(&sched->lock);
  return ok;
}

void session_scheduler_release_driver(session_scheduler* sched, const void* owner) {
  if (sched == nullptr || owner == nullptr) return;
  pthread_mutex_lock(&sched->lock);
  if (sched->driver == owner) {
    sched->driver = nullptr;
    sched->driver_ms = 0;
    pthread_cond_broadcast(&sched->park_cond);
  }
  pthread_mutex_unlock(&sched->lock);
}

void session_scheduler_drive(session_scheduler* sched, const void* owner, uint32_t elapsed_ms) {
  if (sched == nullptr || owner == nullptr) return;
  pthread_mutex_lock(&sched->lock);
  // Only in place of a running thread: a scheduler that was never started keeps its time.
  if (sched->driver == owner && sched->thread_running) {
    const uint32_t step = tick_ms(sched);
    sched->driver_ms += elapsed_ms;
    while (sched->driver_ms >= step) {
      run_tick_locked(sched);
      sched->time_ = sched->time_ + step;
      sched->driver_ms -= step;
    }
    sched->driver_ticks.fetch_add(1);
  }
  pthread_mutex_unlock(&sched->lock);
}

void session_scheduler_start(session_scheduler* sched) {
  if (sched->thread_running) return;
  pthread_mutex_lock(&sched->lock);
  sched->thread_running = true;
  sched->thread_started = false;
  rtp_thread_create(&sched->thread, nullptr, session_scheduler_run, sched);
  while (!sched->thread_started) pthread_cond_wait(&sched->unblock_select_cond, &sched->lock);
  pthread_mutex_unlock(&sched->lock);
}

void session_scheduler_stop(session_scheduler* sched) {
  if (!sched->thread_running) return;
  pthread_mutex_lock(&sched->lock);
  sched->thread_running = false;
  pthread_cond_broadcast(&sched->park_cond);
  pthread_mutex_unlock(&sched->lock);
  rtp_thread_join(sched->thread, nullptr);
}

void session_scheduler_destroy(session_scheduler* sched) {
  if (sched == nullptr) return;
  session_scheduler_stop(sched);
  pthread_mutex_destroy(&sched->lock);
  pthread_cond_destroy(&sched->unblock_select_cond);
  pthread_cond_destroy(&sched->park_cond);
  rtp_mem_free(sched);
}

int session_scheduler_add(session_scheduler* sched, rtp_session* s) {
  if (s->in_scheduler) return 0;
  pthread_mutex_lock(&sched->lock);
  int pos = -1;
  for (int i = 0; i < sched->max_sessions; ++i) {
    if (!session_set_is_set(&sched->all_sessions, i)) {
      pos = i;
      break;
    }
  }
  if (pos < 0) {
    pthread_mutex_unlock(&sched->lock);
    rtp_warning("session_scheduler_add: the scheduler already holds %d sessions", sched->max_sessions);
    return -1;
  }
  s->sched_next = sched->list;
  sched->list = s;
  s->sched_slot = pos;
  session_set_set(&sched->all_sessions, pos);
  uint32_t f = s->flags.load();
  if (f & RTP_SESSION_RECV_NOT_STARTED) session_set_set(&sched->r_sessions, pos);
  if (f & RTP_SESSION_SEND_NOT_STARTED) session_set_set(&sched->w_sessions, pos);
  if (pos + 1 > sched->all_sessions.max) sched->all_sessions.max = pos + 1;
  s->in_scheduler = true;
  pthread_mutex_unlock(&sched->lock);
  return 0;
}

void session_scheduler_remove(session_scheduler* sched, rtp_session* session) {
  RTP_RETURN_IF_FAIL(session!=NULL);
  if (!session->in_scheduler) return;
  pthread_mutex_lock(&sched->lock);
  rtp_session** link = &sched->list;
  while (*link != nullptr && *link != session) link = &(*link)->sched_next;
  if (*link == session) *link = session->sched_next;
  session->sched_next = nullptr;
  session->in_scheduler = false;
  session_set_clr(&sched->all_sessions, session->sched_slot);
  session_set_clr(&sched->r_sessions, session->sched_slot);
  session_set_clr(&sched->w_sessions, session->sched_slot);
  pthread_mutex_unlock(&sched->lock);
}

uint32_t session_scheduler_time(const session_scheduler* sched) { return sched->time_; }

void rtp_lib_init(uint8_t started, payload_profile** profile, session_scheduler** sched) {
  if (started) return;
  if (profile != nullptr) {
    if (*profile == nullptr) {
      auto* p = static_cast<payload_profile*>(rtp_mem_alloc_zeroed(sizeof(payload_profile)));
      p->name = rtp_strdup("AV profile");
      *profile = p;
    }
    av_profile_init(*profile);
  }
  memset(&rtp_global_stats, 0, sizeof(rtp_global_stats));
  if (sched != nullptr && *sched == nullptr) {
    *sched = session_scheduler_new();
    session_scheduler_start(*sched);
  }
}

void rtp_lib_exit(uint8_t /*started*/, session_scheduler* sched) {
  if (sched != nullptr) session_scheduler_destroy(sched);
}

void rtp_set_long_jitter_mode(int value) { g_long_jitter.store(value); }
int rtp_get_long_jitter_mode() { return g_long_jitter.load(); }
