// Storage of the seams to the call engine, the ICE transport and the video layers.
#include "kwvoip/rtp/rtp_hooks.h"

#include <time.h>

#include <atomic>

namespace {
// Keeps the functions and tables that other layers register in process-wide atomic slots, null
// until a setter stores one. Getters return the raw pointer, so a table must stay alive for as
// long as it can still be used. Only the clock slot is called here, by rtp_now_ms, which otherwise
// reads the system's monotonic clock.
std::atomic<const rtp_call_ops*> g_call_ops{nullptr};
std::atomic<const rtp_ice_ops*> g_ice_ops{nullptr};
std::atomic<rtp_video_enqueue_fn> g_video_enqueue{nullptr};
std::atomic<rtp_video_feedback_fn> g_feedback{nullptr};
std::atomic<rtp_video_dequeue_fn> g_video_dequeue{nullptr};
std::atomic<rtp_clock_ms_fn> g_clock{nullptr};
}  // namespace

void rtp_set_call_ops(const rtp_call_ops* ops) { g_call_ops.store(ops); }
const rtp_call_ops* rtp_get_call_ops() { return g_call_ops.load(); }
void rtp_set_ice_ops(const rtp_ice_ops* ops) { g_ice_ops.store(ops); }
const rtp_ice_ops* rtp_get_ice_ops() { return g_ice_ops.load(); }
void rtp_set_video_enqueue(rtp_video_enqueue_fn fn) { g_video_enqueue.store(fn); }
rtp_video_enqueue_fn rtp_get_video_enqueue() { return g_video_enqueue.load(); }
void rtp_set_video_feedback_handler(rtp_video_feedback_fn fn) { g_feedback.store(fn); }
rtp_video_feedback_fn rtp_get_video_feedback_handler() { return g_feedback.load(); }
void rtp_set_video_dequeue(rtp_video_dequeue_fn fn) { g_video_dequeue.store(fn); }
rtp_video_dequeue_fn rtp_get_video_dequeue() { return g_video_dequeue.load(); }
void rtp_set_clock_ms(rtp_clock_ms_fn fn) { g_clock.store(fn); }
int64_t rtp_now_ms() {
  // A single load serves both the test and the call, so a concurrent reset cannot leave a null
  // pointer to call.
  if (rtp_clock_ms_fn fn = g_clock.load()) return fn();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 12 s and 345678901 ns give 12345 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
