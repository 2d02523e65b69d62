// Receive jitter control and the audio playout rule (queue depth, reorder, loss counting).
#include <cstdint>
#include <limits>

#include "kwvoip/rtp/rtp_session.h"

namespace {
// Timestamps and offsets are chosen by the peer and live modulo 2^32: differences are taken
// wrap-aware (the nearest way round), and floating-point results are clamped before they become
// integers, so no jump of the peer's clock makes the arithmetic overflow.
int32_t wrap_diff(int64_t a, int64_t b) {
  // Unsigned subtraction wraps without overflow: 5 minus 4294967290 gives 11, not a huge negative
  // number.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t clamp_to_int32(double v) {
  // The negated comparison also catches NaN, which would fail an ordinary "less than" test and
  // reach the cast.
  if (!(v > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
}  // namespace

void jitter_control_init(jitter_control* jc, int ms, const payload_desc* pt) {
  jc->count = 0;
  jc->slide = 0;
  jc->prev_slide = 0;
  jc->jitter = 0;
  jc->inter_jitter = 0;
  jc->corrective_slide = 0;
  jc->span_total = 0;
  jc->span_count = 0;
  // An ms of -1 keeps the nominal delay already stored, so a reset can restart the estimates
  // without changing the setting.
  if (ms != -1) jc->nominal_ms = ms;
  jc->clock_rate = 8000;
  if (pt != nullptr) jitter_control_set_payload(jc, pt);
  // Without a payload type nominal_ts still holds its earlier value, and that value is what the
  // delay restarts from.
  jc->adapt_ts = jc->nominal_ts;
}

void jitter_control_set_payload(jitter_control* jc, const payload_desc* pt) {
  // Converts the delay to timestamp units: 60 ms at 8000 Hz gives 480. The corrective step is 10
  // ms of the same clock, here 80.
  jc->nominal_ts = clamp_to_int32((static_cast<double>(jc->nominal_ms) / 1000.0) * pt->clock_rate);
  jc->corrective_step = clamp_to_int32(0.01 * pt->clock_rate);
  jc->adapt_ts = jc->nominal_ts;
  jc->clock_rate = pt->clock_rate;
}

// Tracks the offset between the sender's timestamps and the local ones. The jitter estimates are
// updated for each packet, but the slide and the delay follow them only in adaptive mode;
// otherwise the slide stays at the first packet's offset.
void jitter_control_new_packet(jitter_control* jc, uint32_t packet_ts, uint32_t user_ts) {
  int64_t diff = static_cast<int64_t>(packet_ts) - static_cast<int64_t>(user_ts);
  double smoothed;
  if (jc->count == 0) {
    // The first packet defines the offset, so its gap and its step both come out as zero.
    jc->slide = jc->prev_slide = diff;
    jc->last_diff = wrap_diff(diff, 0);
    jc->jitter = 0;
    smoothed = static_cast<double>(diff);
  } else {
    smoothed = static_cast<double>(jc->slide) * 0.99 + static_cast<double>(diff) * 0.01;
  }
  double gap = static_cast<double>(diff) - smoothed;
  // Lateness beyond half the timestamp range is a clock jump, not jitter: it is capped so the
  // estimate (and the compensation built from it) stays within what a timestamp can express.
  const double late = gap < 0 ? -gap : 0;
  const double kMaxJitter = std::numeric_limits<int32_t>::max() / 2.0;
  // Only a packet later than the smoothed offset adds to the estimate; an early one counts as zero
  // and lets it decay by 1%.
  double est = static_cast<double>(jc->jitter) * 0.99 + late * 0.01;
  jc->jitter = static_cast<float>(est < kMaxJitter ? est : kMaxJitter);
  // Held in 64 bits because negating the lowest 32-bit value would overflow.
  const int64_t step = wrap_diff(diff, jc->last_diff);
  const int64_t d = step < 0 ? -step : step;
  // A running mean with a gain of 1/16: from 0, a step of 160 raises it to 10.
  jc->inter_jitter = jc->inter_jitter + (static_cast<float>(d) - jc->inter_jitter) * 0.0625f;
  jc->last_diff = wrap_diff(diff, 0);
  jc->count++;
  if (jc->adaptive) {
    // The delay is revised on every 50th packet to twice the jitter, but never below nominal: with
    // a nominal 480, a jitter of 300 gives 600 and one of 100 keeps 480.
    if (jc->count % 50 == 0) {
      int32_t twice = clamp_to_int32(2.0 * static_cast<double>(jc->jitter));
      jc->adapt_ts = twice > jc->nominal_ts ? twice : jc->nominal_ts;
    }
    jc->slide = static_cast<int64_t>(smoothed);
  }
}

void jitter_control_update_corrective_slide(jitter_control* jc) {
  // Drift within one corrective step is ignored; beyond it, corrective_slide moves by a single
  // step per call, however large the drift.
  int32_t t = wrap_diff(jc->slide, jc->prev_slide);
  if (t > jc->corrective_step) {
    jc->corrective_slide = wrap_add(jc->corrective_slide, jc->corrective_step);
    jc->prev_slide = jc->slide + jc->corrective_step;
  } else if (t < -jc->corrective_step) {
    jc->corrective_slide = wrap_add(jc->corrective_slide, -jc->corrective_step);
    jc->prev_slide = jc->slide - jc->corrective_step;
  }
}

void jitter_control_update_size(jitter_control* jc, _queue* q) {
  msgb* first = msgb_queue_first(q);
  msgb* last = msgb_queue_last(q);
  // An empty queue adds no sample, so the span count and total stay in step.
  if (first == nullptr) return;
  jc->span_count++;
  jc->span_total += wrap_diff(rtp_get_header(last)->timestamp, rtp_get_header(first)->timestamp);
}

uint32_t jitter_control_compensated_ts(const jitter_control* jc, uint32_t user_ts) {
  // Maps local time to the sender's timeline, held back by the delay: user time 1000, slide 5000
  // and delay 480 give 5520, modulo 2^32.
  return static_cast<uint32_t>(user_ts + static_cast<uint32_t>(jc->slide) - static_cast<uint32_t>(jc->adapt_ts));
}

void rtpsess_reset_jitter(rtp_session* s, int ms) {
  const payload_desc* pt = s->recv_pt != -1 ? payload_profile_get(s->recv_profile, s->recv_pt) : nullptr;
  jitter_control_init(&s->jitter, ms, pt);
}

void rtpsess_enable_jitter(rtp_session* s, bool on) {
  s->jitter.enabled = on;
  // The flag is raised when jitter control is switched off as well as on.
  s->flags.fetch_or(RTP_SESSION_RECV_SYNC);
}

void rtpsess_set_jitter_params(rtp_session* s, int ms, bool adaptive, int max_packets) {
  rtpsess_reset_jitter(s, ms);
  s->jitter.adaptive = adaptive;
  s->recv_queue_max = max_packets;
}

void rtpsess_audio_queue_threshold(rtp_session* s) {
  // With no network type attached, 2 is assumed, which selects 6 without ICE and adds nothing to
  // the Opus depths.
  int net = s->local_net_type != nullptr ? *s->local_net_type : 2;
  int th = s->no_ice ? (net >= 3 ? 5 : 6) : 4;
  if (s->newv != 0 && s->codec_kind == RTP_CODEC_OPUS) {
    // Network types below 2 need a deeper queue: with one Opus frame per packet the threshold is 8
    // instead of 6, with three it is 5 instead of 4.
    int low = net < 2 ? 1 : 0;
    switch (s->stat_block[RTP_STAT_OPUS_FRAMES_PER_PACKET]) {
      case 1: th = 6 + 2 * low; break;
      case 2: th = 4 + 2 * low; break;
      case 3: th = 4 + low; break;
      default: th = 3 + low; break;
    }
  }
  s->threshold = th;
}

void rtpsess_audio_reorder(rtp_session* s) {
  if (s->newv == 0 || s->no_ice) return;
  if (s->codec_kind != RTP_CODEC_OPUS && s->codec_kind != RTP_CODEC_AMR) return;
  _queue* q = &s->recv_queue;
  if (msgb_queue_empty(q)) return;
  // The lowest number, compared wrap-aware so that 65535 stays older than 0 across the wrap.
  msgb* lowest = msgb_queue_first(q);
  for (msgb* m = lowest->b_next; !msgb_queue_is_end(q, m); m = m->b_next)
    if (rtp_seq_older(rtp_get_header(m)->seq_number, rtp_get_header(lowest)->seq_number)) lowest = m;
  // Only the oldest packet is moved to the head; the others keep their arrival order until a later
  // call.
  if (lowest != msgb_queue_first(q)) {
    msgb_queue_remove(q, lowest);
    msgb_queue_insert_before(q, msgb_queue_first(q), lowest);
  }
  s->moved_seq = rtp_get_header(lowest)->seq_number;
  if (q->q_mcount < 2) return;
  for (msgb* m = lowest->b_next; !msgb_queue_is_end(q, m); m = m->b_next) {
    if (rtp_get_header(m)->seq_number == s->moved_seq) {
      // Repeats count only after 200 playout ticks, and the counter stops at 10000. The flag turns
      // on at the 31st counted repeat.
      if (s->stat_block[RTP_STAT_PLAYOUT_TICKS] > 200 && s->repeat_count < 10000) s->repeat_count++;
      s->stat_block[RTP_STAT_REPEAT_FLAG] = s->repeat_count >= 31 ? 1 : 0;
      msgb_queue_remove(q, m);
      msgb_free_chain(m);
      // The scan must end here because m is freed and its link can no longer be followed. At most
      // one duplicate goes per call.
      break;
    }
  }
}

msgb* rtpsess_audio_dequeue(rtp_session* s, uint32_t /*ts*/) {
  _queue* q = &s->recv_queue;
  if (msgb_queue_empty(q)) return nullptr;
  rtpsess_audio_queue_threshold(s);
  // The full threshold applies only while the playout backlog exceeds 1; otherwise a single packet
  // is enough.
  int required = s->stat_block[RTP_STAT_PLAYOUT_BACKLOG] > 1 ? s->threshold : 1;
  // Without ICE the head is handed out as it is, with no reordering, late-packet check or loss
  // count.
  if (s->no_ice) {
    if (q->q_mcount >= required) return msgb_queue_get(q);
    return nullptr;
  }
  s->queue_depth = q->q_mcount;
  if (s->queue_depth < required) return nullptr;
  rtpsess_audio_reorder(s);
  msgb* head = msgb_queue_first(q);
  uint32_t n = rtp_get_header(head)->seq_number;
  // Newer than the last played number, or one of the first two numbers after the wrap.
  bool newer = n > s->last_played_seq || n < 2;
  if (newer) {
    msgb_queue_remove(q, head);
    // The 16-bit cast keeps the distance right across the wrap: from 65535 to 1 is 2, so one
    // packet was lost.
    uint16_t step = static_cast<uint16_t>(n - s->last_played_seq);
    if (step > 1) {
      int g = step - 1;
      // A gap above 500 is taken as a jump in numbering and adds no loss.
      if (g > 500) g = 0;
      s->lost_total += g;
      if (g == 1 && s->single_loss_mark == 0) s->single_loss_mark = 100;
    }
    s->last_played_seq = n;
    return head;
  }
  // A packet slightly behind is just dropped. More than 200 behind means the numbering restarted:
  // after 5000, number 100 is still dropped but becomes the new reference, so 101 plays.
  if (static_cast<uint16_t>(s->last_played_seq - n) > 200) s->last_played_seq = n;
  msgb_queue_remove(q, head);
  msgb_free_chain(head);
  return nullptr;
}
