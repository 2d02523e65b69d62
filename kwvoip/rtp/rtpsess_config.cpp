// RTP session creation, release, configuration, signals, call helpers and the scheduler step.
#include "kwvoip/rtp/rtp_session.h"

#include <time.h>

#include <cstring>
#include <new>

#include "kwvoip/rtp/rtcp.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/video_assembler.h"
#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_scheduler.h"
#include "kwvoip/rtp/rtp_session_internal.h"

// Process-wide totals. The receive path adds each count here as well as to the session's own
// stats, so a new counter needs both updates.
rtp_stats rtp_global_stats;
std::atomic<int> ms_video_send_hold{0};
std::atomic<int> ms_video_encoder_bitrate{960000};
std::atomic<int> ms_video_loss_score{0};
// The receive path compares this with incoming video numbers only once rtpsess_video_seq_synced()
// is true, so the start value alone does not make a packet stale.
std::atomic<uint32_t> video_last_taken{0xFFFF};
std::atomic<uint32_t> video_last_delivered{0xFFFF};

namespace {
// Indexed by the RTP_SIG_ constants: rtpsess_init pairs entry i with signals[i], while
// rtpsess_connect_signal finds the same signal by this text. The order must follow the constants,
// or a callback connected by name would hear a different signal.
const char* const kSignalNames[RTP_SIG_COUNT] = {
    "ssrc_changed", "payload_type_changed", "telephone-event_packet", "telephone-event",
    "timestamp_jump", "network_error", "rtcp_bye"};

// A new wait point is disarmed: while wakeup is false, process_wait_point leaves it alone,
// whatever the time.
void wait_point_init(rtp_wait_point* wp) {
  pthread_mutex_init(&wp->lock, nullptr);
  pthread_cond_init(&wp->cond, nullptr);
  wp->time = 0;
  wp->wakeup = false;
}

void wait_point_uninit(rtp_wait_point* wp) {
  pthread_mutex_destroy(&wp->lock);
  pthread_cond_destroy(&wp->cond);
}

}  // namespace

// Copies the counters by walking the struct as an array of uint64_t that starts at packet_sent.
// This holds only while packet_sent is the first member and every member is a uint64_t. Each
// counter is loaded atomically, but the set is not taken at one instant, so related counts may
// differ by packets that arrive during the loop.
rtp_stats rtp_stats_snapshot(const rtp_stats* st) {
  rtp_stats out;
  const uint64_t* src = &st->packet_sent;
  uint64_t* dst = &out.packet_sent;
  for (size_t i = 0; i < sizeof(rtp_stats) / sizeof(uint64_t); ++i)
    dst[i] = std::atomic_ref<uint64_t>(const_cast<uint64_t&>(src[i])).load(std::memory_order_relaxed);
  return out;
}

// The memory comes from rtp_mem_alloc and rtpsess_free gives it back with rtp_mem_free, so a
// session made here must end there. Returns null when the allocation fails.
rtp_session* rtpsess_new(int mode, bool is_video, payload_profile* profile) {
  void* mem = rtp_mem_alloc(sizeof(rtp_session));
  if (mem == nullptr) return nullptr;
  memset(mem, 0, sizeof(rtp_session));
  auto* s = static_cast<rtp_session*>(mem);
  rtpsess_init(s, mode, is_video, profile);
  return s;
}

// Sets up a session in memory the caller provides. The placement new has to stay first: it zeroes
// all fields, so nothing stored earlier survives. Locks, queues and wait points are created here,
// so rtpsess_uninit must run before the same memory is set up again.
void rtpsess_init(rtp_session* s, int mode, bool is_video, payload_profile* profile) {
  new (s) rtp_session();  // value-initialised: every field zero
  s->mode = mode;
  uint32_t flags = 0;
  // RECV_NOT_STARTED makes the first rtpsess_recv_packet record its start times; RECV_SYNC makes
  // it take the time base from the first queued packet.
  if (mode == RTP_SESSION_RECVONLY || mode == RTP_SESSION_SENDRECV)
    flags |= RTP_SESSION_RECV_SYNC | RTP_SESSION_RECV_NOT_STARTED;
  if (mode == RTP_SESSION_SENDONLY || mode == RTP_SESSION_SENDRECV) {
    flags |= RTP_SESSION_SEND_NOT_STARTED;
    // A session that sends needs an identity, so it gets a random SSRC and a source description; a
    // receive-only session gets neither.
    s->send_ssrc = rtp_random32();
    rtpsess_set_sdes(s, nullptr, nullptr, nullptr, nullptr, nullptr, "TOVOYOU0.16.4", nullptr);
  }
  s->flags.store(flags);
  // A packet's payload type has 7 bits (0 to 127), so -1 matches none. These are set before the
  // profile is attached because that step looks up the telephone-event types.
  s->send_event_pt = -1;
  s->recv_event_pt = -1;
  rtpsess_set_profile(s, profile);

  // Zero, left by the initialisation above, would be a valid descriptor, so "not open" has to be
  // written as -1.
  s->rtp_socket = -1;
  s->rtcp_socket = -1;
  s->ssrc_switch_threshold = 50;
  s->dscp = 0;
  s->multicast_ttl = 5;
  s->multicast_loopback = 0;
  msgb_queue_init(&s->recv_queue);
  msgb_queue_init(&s->dtmf_queue);

  // This score is process-wide: each session that is set up clears it, audio sessions included.
  ms_video_loss_score.store(0);
  msgb_queue_init(&s->request_lists[0]);
  msgb_queue_init(&s->request_lists[1]);
  // The loss count treats any value other than 3 as "not arrived", so 2 starts both path maps
  // empty.
  memset(s->direct_map, 2, sizeof(s->direct_map));
  memset(s->other_map, 2, sizeof(s->other_map));
  msgb_queue_init(&s->ice_audio_queue);
  msgb_queue_init(&s->ice_video_queue);
  msgb_queue_init(&s->red_queue);
  pthread_mutex_init(&s->ice_audio_lock, nullptr);
  pthread_mutex_init(&s->ice_video_lock, nullptr);
  pthread_mutex_init(&s->red_lock, nullptr);
  pthread_mutex_init(&s->history_lock, nullptr);
  pthread_mutex_init(&s->feedback_lock, nullptr);
  pthread_mutex_init(&s->misc_lock, nullptr);

  s->is_video = is_video;
  if (is_video) {
    // The history stores pointers, not packets. What is still in it at the end has to be popped
    // and freed one by one, as rtpsess_uninit does.
    loop_queue_init(&s->send_history, 200, sizeof(msgb*));
    loop_queue_init(&s->feedback_history, 50, sizeof(void*));
  }

  msgb_queue_init(&s->contributing_sources);
  s->event_queues = nullptr;
  s->signal_list = nullptr;
  for (int i = 0; i < RTP_SIG_COUNT; ++i) session_signal_init(&s->signals[i], s, kSignalNames[i], &s->signal_list);
  wait_point_init(&s->send_wait);
  wait_point_init(&s->recv_wait);

  // Set before the jump limit is computed below, because that computation looks up the clock rate
  // of the send type.
  s->send_pt = 0;
  s->recv_pt = -1;

  if (is_video) {
    s->jitter.adaptive = true;
    jitter_control_init(&s->jitter, 120, nullptr);
    s->recv_queue_max = 1000;
  } else {
    if (rtp_get_long_jitter_mode())
      rtpsess_set_jitter_params(s, 6000, true, 10000);
    else
      rtpsess_set_jitter_params(s, 120, true, 100);
    rtpsess_set_ts_jump_limit(s, 5000);
  }

  s->rtcp_enabled = true;
  s->recv_buffer_size = 1500;
  s->symmetric = false;
  s->video_payload = false;
  msgb_pool_init(&s->recv_pool);

  rtpsess_video_state_reset();
}

// Tears down what rtpsess_init and later calls built and leaves the memory itself to the caller.
// No other thread may still use the session: the locks taken here are destroyed a few lines later.
void rtpsess_uninit(rtp_session* s) {
  // Done first, so that the scheduler has let go of the session before its wait points are
  // destroyed.
  if (s->in_scheduler && s->scheduler != nullptr) session_scheduler_remove(s->scheduler, s);
  msgb_queue_flush(&s->recv_queue);
  msgb_queue_flush(&s->dtmf_queue);
  if (s->is_video) {
    pthread_mutex_lock(&s->history_lock);
    msgb* m;
    while (loop_queue_pop(&s->send_history, &m)) msgb_free(m);
    loop_queue_uninit(&s->send_history);
    pthread_mutex_unlock(&s->history_lock);
    pthread_mutex_lock(&s->feedback_lock);
    void* rec;
    while (loop_queue_pop(&s->feedback_history, &rec)) rtp_mem_free(rec);
    loop_queue_uninit(&s->feedback_history);
    pthread_mutex_unlock(&s->feedback_lock);
  }
  msgb_queue_flush(&s->request_lists[0]);
  msgb_queue_flush(&s->request_lists[1]);
  pthread_mutex_lock(&s->ice_audio_lock);
  msgb_queue_flush(&s->ice_audio_queue);
  pthread_mutex_unlock(&s->ice_audio_lock);
  pthread_mutex_lock(&s->ice_video_lock);
  msgb_queue_flush(&s->ice_video_queue);
  pthread_mutex_unlock(&s->ice_video_lock);
  pthread_mutex_lock(&s->red_lock);
  msgb_queue_flush(&s->red_queue);
  pthread_mutex_unlock(&s->red_lock);
  pthread_mutex_destroy(&s->ice_audio_lock);
  pthread_mutex_destroy(&s->ice_video_lock);
  pthread_mutex_destroy(&s->red_lock);
  pthread_mutex_destroy(&s->history_lock);
  pthread_mutex_destroy(&s->feedback_lock);
  pthread_mutex_destroy(&s->misc_lock);
  s->peer_seen.store(0);
  s->newv = 0;
  s->local_net_type = nullptr;
  s->remote_net_type = nullptr;
  if (s->event_queues != nullptr) ptr_list_free(s->event_queues);
  s->event_queues = nullptr;
  rtpsess_close_sockets(s);
  wait_point_uninit(&s->send_wait);
  wait_point_uninit(&s->recv_wait);
  if (s->recv_buffer != nullptr) msgb_free(s->recv_buffer);
  s->recv_buffer = nullptr;
  // Buffers that the last batch read did not fill are kept for the next one, so the session still
  // owns them here.
  for (msgb*& spare : s->recv_spares) {
    if (spare != nullptr) msgb_free(spare);
    spare = nullptr;
  }
  if (s->rtcp_cached != nullptr) msgb_free_chain(s->rtcp_cached);
  s->rtcp_cached = nullptr;
  if (s->sdes != nullptr) msgb_free_chain(s->sdes);
  s->sdes = nullptr;
  if (s->current_tev != nullptr) msgb_free_chain(s->current_tev);
  s->current_tev = nullptr;
  msgb_queue_flush(&s->contributing_sources);
  if (s->signal_list != nullptr) ptr_list_free(s->signal_list);
  s->signal_list = nullptr;
  // Comes after recv_buffer and the spares, which were drawn from this pool, have been freed.
  msgb_pool_release(&s->recv_pool);
  // Only the pointers are cleared; the ICE object is not freed here.
  s->ice.store(nullptr);
  s->ice_in_use = nullptr;
  // Matches the placement new in rtpsess_init. The fields must not be touched after this, only the
  // raw memory released.
  s->~rtp_session();
}

void rtpsess_free(rtp_session* s) {
  if (s == nullptr) return;
  rtpsess_uninit(s);
  rtp_mem_free(s);
}

// Starts reception afresh without closing anything. The next rtpsess_recv_packet that finds a
// queued packet takes the time base from it, and the timestamp jump test rests until a packet has
// been delivered again.
void rtpsess_resync(rtp_session* s) {
  msgb_queue_flush(&s->recv_queue);
  msgb_queue_flush(&s->dtmf_queue);
  s->flags.fetch_or(RTP_SESSION_RECV_SYNC);
  s->flags.fetch_and(~static_cast<uint32_t>(RTP_SESSION_FIRST_PACKET_DELIVERED));
  jitter_control_init(&s->jitter, -1, nullptr);
}

rtp_session* rtpsess_set_profile(rtp_session* s, payload_profile* profile) {
  s->send_profile = profile;
  s->recv_profile = profile;
  rtpsess_find_telephone_event_pts(s);
  return s;
}

payload_profile* rtpsess_get_profile(rtp_session* s) { return s->send_profile; }

int rtpsess_set_send_payload_type(rtp_session* s, int pt) {
  s->send_pt = pt;
  return 0;
}

// Storing the type in last_pt as well keeps the first packet of this type from being reported as a
// change. A type the receive profile lacks is still recorded, but the clock settings stay as they
// were.
int rtpsess_set_recv_payload_type(rtp_session* s, int pt) {
  s->recv_pt = pt;
  s->last_pt = pt;
  if (payload_profile_get(s->recv_profile, pt) != nullptr) rtpsess_apply_payload(s, pt);
  return 0;
}

int rtpsess_set_payload_type(rtp_session* s, int pt) {
  // The send type goes first: applying the receive type recomputes the jump limit from the clock
  // rate of send_pt.
  if (rtpsess_set_send_payload_type(s, pt) < 0 || rtpsess_set_recv_payload_type(s, pt) < 0) return -1;
  return 0;
}

int rtpsess_get_send_payload_type(const rtp_session* s) { return s->send_pt; }
int rtpsess_get_recv_payload_type(const rtp_session* s) { return s->recv_pt; }

// Keeps the limit in milliseconds too, so that it can be converted again when the payload changes.
// With a send type of 8000 Hz, 5000 ms becomes 40000 timestamp units.
rtp_session* rtpsess_set_ts_jump_limit(rtp_session* s, int ms) {
  s->jump_limit_ms = ms;
  const payload_desc* pt = payload_profile_get(s->send_profile, s->send_pt);
  uint32_t ts = 0;
  if (pt != nullptr) ts = static_cast<uint32_t>(static_cast<double>(ms) * pt->clock_rate / 1000.0);
  // With an unknown send type or a limit of zero, half of the 32-bit timestamp range stands in.
  s->jump_limit_ts = ts != 0 ? ts : 0x80000000u;
  return s;
}

void rtpsess_apply_payload(rtp_session* s, int pt) {
  const payload_desc* d = payload_profile_get(s->recv_profile, pt);
  if (d == nullptr) return;
  jitter_control_set_payload(&s->jitter, d);
  // The clock rate is units per second, so this is two seconds of media: 16000 units at 8000 Hz.
  s->rtcp_interval_ts = 2 * d->clock_rate;
  rtpsess_set_ts_jump_limit(s, s->jump_limit_ms);
  s->video_payload = d->type == PAYLOAD_VIDEO;
}

rtp_session* rtpsess_enable_rtcp(rtp_session* s, bool on) {
  s->rtcp_enabled = on;
  return s;
}

rtp_session* rtpsess_set_scheduler(rtp_session* s, session_scheduler* sched) {
  s->sched_given = sched;
  return s;
}

// Switching on does nothing until rtpsess_set_scheduler has supplied a scheduler. Switching off
// only clears the flag: the session stays in the scheduler's list until rtpsess_uninit removes it.
rtp_session* rtpsess_set_scheduling(rtp_session* s, bool on) {
  if (on) {
    if (s->sched_given != nullptr) {
      s->flags.fetch_or(RTP_SESSION_SCHEDULED);
      s->scheduler = s->sched_given;
      session_scheduler_add(s->scheduler, s);
    }
  } else {
    s->flags.fetch_and(~static_cast<uint32_t>(RTP_SESSION_SCHEDULED));
  }
  return s;
}

// Blocking relies on the scheduler to wake the caller, so it switches scheduling on too. Leaving
// blocking mode keeps scheduling on.
rtp_session* rtpsess_set_blocking(rtp_session* s, bool on) {
  if (on) {
    rtpsess_set_scheduling(s, true);
    s->flags.fetch_or(RTP_SESSION_BLOCKING_MODE);
  } else {
    s->flags.fetch_and(~static_cast<uint32_t>(RTP_SESSION_BLOCKING_MODE));
  }
  return s;
}

rtp_session* rtpsess_set_recv_buffer_size(rtp_session* s, int bytes) {
  s->recv_buffer_size = bytes;
  return s;
}
rtp_session* rtpsess_set_socket_send_buffer(rtp_session* s, int bytes) {
  s->sndbuf_size = bytes;
  return s;
}
rtp_session* rtpsess_set_socket_recv_buffer(rtp_session* s, int bytes) {
  s->rcvbuf_size = bytes;
  return s;
}
rtp_session* rtpsess_set_ssrc_switch_threshold(rtp_session* s, int n) {
  s->ssrc_switch_threshold = n;
  return s;
}
rtp_session* rtpsess_set_symmetric(rtp_session* s, bool on) {
  s->symmetric = on;
  return s;
}
rtp_session* rtpsess_set_adaptive_jitter(rtp_session* s, bool on) {
  s->jitter.adaptive = on;
  return s;
}

session_signal* rtpsess_find_signal(rtp_session* s, const char* name) {
  for (ptr_list* n = s->signal_list; n != nullptr; n = n->next) {
    auto* sig = static_cast<session_signal*>(n->data);
    if (strcmp(sig->name, name) == 0) return sig;
  }
  return nullptr;
}

int rtpsess_connect_signal(rtp_session* s, const char* name, rtp_signal_cb cb, void* user_data) {
  session_signal* sig = rtpsess_find_signal(s, name);
  if (sig == nullptr) {
    rtp_warning("rtpsess_connect_signal: no signal named %s", name);
    return -1;
  }
  return session_signal_add(sig, cb, user_data);
}

rtp_session* rtpsess_add_event_queue(rtp_session* s, rtp_event_queue* q) {
  s->event_queues = ptr_list_append(s->event_queues, q);
  return s;
}

rtp_session* rtpsess_remove_event_queue(rtp_session* s, rtp_event_queue* q) {
  s->event_queues = ptr_list_remove(s->event_queues, q);
  return s;
}

// Takes ownership of |ev|: each queue receives its own duplicate and the original is freed, even
// when no queue is registered. The caller must not use it afterwards.
void rtpsess_dispatch_event(rtp_session* s, rtp_event* ev) {
  for (ptr_list* n = s->event_queues; n != nullptr; n = n->next)
    rtp_event_queue_put(static_cast<rtp_event_queue*>(n->data), rtp_event_dup(ev));
  rtp_event_free(ev);
}

rtp_stats* rtpsess_get_stats(rtp_session* s) { return &s->stats; }

// An RTP transport in use answers with its own socket; otherwise this is the session's descriptor,
// -1 when unbound.
int rtpsess_get_rtp_socket(const rtp_session* s) {
  if ((s->flags.load() & RTP_SESSION_USING_TRANSPORT) && s->rtp_tr != nullptr)
    return s->rtp_tr->t_getsocket(s->rtp_tr);
  return s->rtp_socket;
}

// Uses the send type's clock: 160 units at 8000 Hz give 20 ms. An unknown type or a zero clock
// rate yields 0 instead of a division by zero.
uint32_t rtpsess_ts_to_ms(rtp_session* s, uint32_t ts) {
  const payload_desc* pt = payload_profile_get(s->send_profile, s->send_pt);
  if (pt == nullptr || pt->clock_rate == 0) return 0;
  return static_cast<uint32_t>((static_cast<double>(ts) / pt->clock_rate) * 1000.0);
}

uint32_t rtpsess_ms_to_ts(rtp_session* s, uint32_t ms) {
  const payload_desc* pt = payload_profile_get(s->send_profile, s->send_pt);
  if (pt == nullptr) return 0;
  return static_cast<uint32_t>(pt->clock_rate * (static_cast<double>(ms) / 1000.0));
}

// Picks the session that stands for a call: the audio session whatever |kind| is, and the video
// session only for kind 2 when there is no audio session. Counters reached through here therefore
// gather on the audio session for video packets too. Null when the call has failed, ended or been
// released.
rtp_session* call_rtp_session(tovoCall* call, int kind) {
  const rtp_call_ops* ops = rtp_get_call_ops();
  if (call == nullptr || ops == nullptr) return nullptr;
  int st = ops->state(call);
  if (st == TOVO_CALL_ERROR || st == TOVO_CALL_END || st == TOVO_CALL_RELEASED) return nullptr;
  if (rtp_session* a = ops->audio_session(call)) return a;
  if (kind == 2) return ops->video_session(call);
  return nullptr;
}

void* call_video_sender(tovoCall* call, int kind) {
  const rtp_call_ops* ops = rtp_get_call_ops();
  if (call == nullptr || ops == nullptr || kind != 2 || ops->video_session(call) == nullptr) return nullptr;
  return ops->video_sender(call);
}

// The scheduler's half of the wait: an armed point whose time has come is disarmed, marked in
// |set| and signalled, so one arming gives one wakeup.
static void process_wait_point(rtp_wait_point* wp, uint32_t time, session_set* set, int slot) {
  pthread_mutex_lock(&wp->lock);
  // The signed difference keeps the test right when the 32-bit clock wraps: time 5 against
  // wp->time 0xFFFFFFFB gives 10, so the point is due.
  if (wp->wakeup && static_cast<int32_t>(time - wp->time) >= 0) {
    wp->wakeup = false;
    session_set_set(set, slot);
    pthread_cond_signal(&wp->cond);
  }
  pthread_mutex_unlock(&wp->lock);
}

void rtpsess_process(rtp_session* s, uint32_t time, session_scheduler* sched) {
  process_wait_point(&s->send_wait, time, &sched->w_sessions, s->sched_slot);
  process_wait_point(&s->recv_wait, time, &sched->r_sessions, s->sched_slot);
}

// The session's half of the wait. The time test and the arming share one lock with
// process_wait_point, so the scheduler cannot slip in between them and signal a point that is not
// armed yet.
void rtpsess_arm_wait_point(rtp_session* s, rtp_wait_point* wp, session_set* set, uint32_t packet_time) {
  pthread_mutex_lock(&wp->lock);
  if (static_cast<int32_t>(packet_time - session_scheduler_time(s->scheduler)) <= 0) {
    session_set_set(set, s->sched_slot);
  } else {
    wp->time = packet_time;
    wp->wakeup = true;
    session_set_clr(set, s->sched_slot);
    // The wait releases the lock while it sleeps, which lets process_wait_point take it and
    // signal.
    if (s->flags.load() & RTP_SESSION_BLOCKING_MODE) pthread_cond_wait(&wp->cond, &wp->lock);
  }
  pthread_mutex_unlock(&wp->lock);
}

bool rtpsess_emit_network_error(rtp_session* s, const char* text, int err) {
  session_signal* sig = &s->signals[RTP_SIG_NETWORK_ERROR];
  if (sig->count == 0) return false;
  session_signal_emit2(sig, reinterpret_cast<uintptr_t>(text), static_cast<uintptr_t>(err));
  return true;
}

int64_t rtp_now_seconds() { return rtp_now_ms() / 1000; }
