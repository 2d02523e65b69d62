// The playout filter: one block every second tick, backlog trimming, concealment and the opus
// decoder's catch-up flag.
#include "kwvoip/media/ms_antijitter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/rtp_session.h"

int ms_antijitter_trim_peak_limit = 800;
int ms_antijitter_silence_peak_limit = 100;
int ms_antijitter_flush_margin = 20;

namespace {

// The depths, low and high count queued blocks of 20 ms; block counts samples. depth_min and
// windows gather the evidence for drop mode, and conceal_run is the number of concealment blocks
// since the last real one.
struct Antijitter {
  std::vector<int16_t> last;
  bool started = false;
  uint32_t ticks = 0;
  int conceal_run = 0;
  bool underrun = false;
  int block = 160;
  int depth_max = 0;
  int depth_min = 100;
  bool drop_mode = false;
  int drop_count = 0;
  int drop_budget = 0;
  int windows = 0;
  int low = 8;
  int high = 24;
  int version = 0;
  int kind = 0;
};

// From the last played sample into the noise.
constexpr int kSwing[42] = {64,  62,  59,  53,  45,  35,  24,  12,  0,   -12, -24, -35, -45, -53,
                            -55, -52, -32, -31, -29, -26, -22, -17, -12, -6,  0,   4,   8,   11,
                            15,  17,  19,  20,  16,  15,  14,  13,  11,  8,   6,   3,   0,   0};
// The fade-in of the first real block after concealment.
constexpr int kFadeIn[32] = {0,  3,  6,  9,  12, 15, 18, 21, 24, 27, 30, 32, 35, 38, 40, 42,
                             45, 47, 49, 51, 53, 54, 56, 57, 59, 60, 61, 62, 62, 63, 63, 63};

Antijitter* state(MSFilter* f) { return static_cast<Antijitter*>(f->data); }

// An unknown network type counts as 0, which selects the most cautious targets.
int net(const int32_t* p) { return p != nullptr ? *p : 0; }

void stat_write(MSFilter* f, int index, int value) {
  if (f->session_stats != nullptr) f->session_stats[index] = value;
}

int stat_read(MSFilter* f, int index) { return f->session_stats != nullptr ? f->session_stats[index] : 0; }

void aj_init(MSFilter* f) { f->data = new Antijitter(); }

void aj_uninit(MSFilter* f) { delete state(f); }

// Sizes the last block and picks the backlog targets. Rate and codec must be set before this runs,
// because block, version and kind are read here. Later choices override earlier ones: network
// types first, then the path, then AMR.
void aj_preprocess(MSFilter* f) {
  Antijitter* a = state(f);
  a->last.assign(static_cast<size_t>(a->block), 0);
  const int lo = net(f->local_net_type);
  const int re = net(f->remote_net_type);
  if (a->version != 0) {
    if (re >= 3 && lo >= 3) {
      a->low = 2, a->high = 12;
    } else if (re >= 2 && lo >= 2) {
      a->low = 2, a->high = 18;
    } else if (re >= 1) {
      a->low = 8, a->high = 20;
    } else {
      a->low = 8, a->high = 24;
    }
  } else if (re >= 3 && lo >= 3) {
    a->low = 4, a->high = 14;
  } else if (re >= 2 && lo >= 2) {
    a->low = 4, a->high = 18;
  } else {
    a->low = 6, a->high = 20;
  }
  // Without ICE the targets picked above are replaced by 4 and 20, whatever the network types.
  if (f->ice_in_use == nullptr || *f->ice_in_use == 0) {
    ms_antijitter_trim_peak_limit = 2000;
    ms_antijitter_silence_peak_limit = 800;
    a->low = 4, a->high = 20;
    ms_antijitter_flush_margin = 10;
  } else {
    ms_antijitter_trim_peak_limit = 1800;
    ms_antijitter_silence_peak_limit = 200;
  }
  // Must stay last: AMR replaces the limits that the path has just set, but keeps its low and
  // high.
  if (a->kind == RTP_CODEC_AMR) {
    ms_antijitter_flush_margin = 10;
    ms_antijitter_trim_peak_limit = 6500;
    ms_antijitter_silence_peak_limit = 200;
  }
}

// Runs on every tick, since the frames per packet are known only once audio is decoded; until then
// the default applies. It overrides the targets from aj_preprocess. Example: 6 frames per packet
// on local type 2 give low 6 and high 16 + 2 = 18.
void opus_targets(MSFilter* f, Antijitter* a) {
  const int lo = net(f->local_net_type);
  int pa = 2, pb = 8;
  if (lo >= 3) {
    pa = 0, pb = 0;
  } else if (lo == 2) {
    pa = 0, pb = 2;
  }
  switch (stat_read(f, RTP_STAT_OPUS_FRAMES_PER_PACKET)) {
    case 1:
    case 2: a->low = pa + 4, a->high = pb + 15, ms_antijitter_flush_margin = 0; break;
    case 4: a->low = pa + 6, a->high = pb + 16, ms_antijitter_flush_margin = 0; break;
    case 6: a->low = pa + 6, a->high = pb + 16, ms_antijitter_flush_margin = 10; break;
    case 8: a->low = pa + 8, a->high = pb + 24, ms_antijitter_flush_margin = 20; break;
    case 10: a->low = pa + 10, a->high = pb + 40, ms_antijitter_flush_margin = 20; break;
    case 12: a->low = 12, a->high = 46, ms_antijitter_flush_margin = 20; break;
    default: a->low = pa + 4, a->high = pb + 14, ms_antijitter_flush_margin = 0; break;
  }
}

// Reads the peak stored with the block; the samples are not scanned here.
int peak(const msgb* m) { return static_cast<int>(m->b_meta5); }

void stop_dropping(Antijitter* a) {
  a->drop_mode = false;
  a->drop_count = 0;
  a->drop_budget = 0;
}

// Removes the queued blocks that |remove| accepts, head first, until |done| says stop.
template <typename Remove, typename Done>
void walk(_queue* q, Remove remove, Done done) {
  // The successor is fetched before the block is freed, and done is asked only after a removal.
  msgb* m = msgb_queue_first(q);
  while (m != nullptr && !msgb_queue_is_end(q, m)) {
    msgb* next = m->b_next;
    if (remove(m)) {
      msgb_queue_remove(q, m);
      msgb_free_chain(m);
      if (done()) return;
    }
    m = next;
  }
}

// Picks one remedy by depth, the most drastic first. With low 6, high 20 and margin 10: from 80
// blocks the oldest go until 20 remain, whatever they hold; from 28 only blocks under the trim
// limit go, until 13 remain; below that, drop mode removes near-silent ones.
void shape_queue(Antijitter* a, _queue* q) {
  const int depth = q->q_mcount;
  if (depth >= ms_antijitter_flush_margin + 70) {
    a->underrun = false;
    stop_dropping(a);
    while (q->q_mcount > a->high) msgb_free_chain(msgb_queue_get(q));
  } else if (depth >= a->high + 8) {
    a->underrun = false;
    stop_dropping(a);
    if (q->q_mcount <= (a->low + a->high) / 2) return;
    walk(q, [](msgb* m) { return peak(m) < ms_antijitter_trim_peak_limit; },
         [&] { return q->q_mcount <= (a->low + a->high) / 2; });
  } else if (a->drop_mode) {
    a->underrun = false;
    walk(q, [](msgb* m) { return peak(m) < ms_antijitter_silence_peak_limit; },
         [&] {
           a->drop_count++;
           // Ends at the budget or at low + 4, whichever comes first, so dropping itself cannot
           // drain the queue to the low target.
           if (a->drop_count >= a->drop_budget || q->q_mcount <= a->low + 4) {
             stop_dropping(a);
             return true;
           }
           return false;
         });
  } else if (depth >= 10) {
    // After an underrun, playback resumes only with 10 blocks (200 ms) queued; until then
    // concealment goes on while the queue refills.
    a->underrun = false;
  }
}

msgb* conceal(Antijitter* a) {
  msgb* m = msgb_alloc(a->block * 2, 0);
  auto* s = reinterpret_cast<int16_t*>(m->b_wptr);
  ms_noise_fill(s, a->block - a->block % 8, 6);
  for (int i = a->block - a->block % 8; i < a->block; ++i) s[i] = 0;
  // Only the first block of a gap joins on to real audio. The swing starts at the last played
  // sample and dies out around zero: from 1000 it passes 0 at j = 8 and reaches -860 at j = 14.
  if (a->conceal_run == 0) {
    const int last = a->last.empty() ? 0 : a->last.back();
    for (int j = 0; j < 42 && j < a->block; ++j) s[j] = static_cast<int16_t>((last * kSwing[j]) >> 6);
  }
  m->b_wptr += a->block * 2;
  a->conceal_run++;
  return m;
}

// Replaces a lone sample that jumps to the opposite side of two loud neighbours by their mean:
// -4000, 5000, -4200 becomes -4000, -4100, -4200. The first and last samples are never changed.
void repair_spikes(int16_t* s, int n) {
  for (int j = 1; j + 1 < n; ++j) {
    if (s[j - 1] < -3000 && s[j + 1] < -3000 && s[j] > 3000) s[j] = static_cast<int16_t>((s[j - 1] + s[j + 1]) >> 1);
    if (s[j - 1] > 3000 && s[j + 1] > 3000 && s[j] < -3000) s[j] = static_cast<int16_t>((s[j - 1] + s[j + 1]) >> 1);
  }
}

// Stays silent until the first block arrives, then counts ticks. Even ticks only publish
// statistics and may ask the decoder to catch up; odd ticks shape the queue and release exactly
// one block, real or concealed.
void aj_process(MSFilter* f) {
  Antijitter* a = state(f);
  _queue* q = &f->inputs[0]->q;
  if (a->kind == RTP_CODEC_OPUS) opus_targets(f, a);
  if (q->q_mcount > 0) a->started = true;
  if (!a->started) return;
  a->ticks++;
  ms_playout_tick_count.store(a->ticks);
  stat_write(f, RTP_STAT_PLAYOUT_TICKS, static_cast<int>(a->ticks));
  stat_write(f, RTP_STAT_PLAYOUT_BACKLOG, q->q_mcount);
  // Asked for on the even tick, one tick before the next block is due, when the queue is empty but
  // the last block was real. The first 300 ticks (3 s) are left out. Every other tick stores 0
  // again.
  const bool catchup = a->ticks % 2 == 0 && a->ticks > 300 && a->conceal_run == 0 && q->q_mcount == 0 &&
                       ms_decoder_catchup_done.load() == 0;
  ms_decoder_catchup.store(catchup ? 1 : 0);
  if (a->ticks % 2 == 0) {
    stat_write(f, MS_STAT_PLAYOUT_BLOCK, a->block);
    stat_write(f, RTP_STAT_PLAYOUT_BACKLOG, q->q_mcount);
    return;
  }
  shape_queue(a, q);
  // Checked after shaping. An empty queue also voids the measurements, so drop mode needs three
  // new windows first.
  if (q->q_mcount == 0) {
    a->underrun = true;
    a->windows = 0;
    a->depth_max = 0;
    a->depth_min = 50;
    stop_dropping(a);
  }
  if (!a->underrun) {
    a->depth_max = std::max(a->depth_max, q->q_mcount);
    a->depth_min = std::min(a->depth_min, q->q_mcount);
  }
  // The remainder must be odd, as even ticks have returned by now. depth_min is the backlog that
  // was never needed during 200 ticks (2 s); a minimum of 12 over a low of 6 gives a budget of 6
  // blocks. The dropping starts with the next odd tick.
  if (a->ticks % 200 == 199 && !a->underrun) {
    a->windows++;
    if (a->depth_min > a->low && a->windows >= 3) {
      a->drop_mode = true;
      a->drop_count = 0;
      a->drop_budget = a->depth_min - a->low;
    }
    a->depth_max = 0;
    a->depth_min = 50;
  }
  msgb* out = nullptr;
  // During an underrun the blocks already queued are held back, not played.
  if (a->underrun || q->q_mcount == 0) {
    out = conceal(a);
  } else {
    out = msgb_queue_get(q);
    if (out->b_cont != nullptr) msgb_pullup(out, -1);
    auto* s = reinterpret_cast<int16_t*>(out->b_rptr);
    const int n = msgb_len(out) / 2;
    // A single concealed block is not followed by a fade. After a longer gap the gain climbs from
    // 0 to 63/64 over 32 samples, which avoids a click.
    if (a->conceal_run >= 2)
      for (int j = 0; j < 32 && j < n; ++j) s[j] = static_cast<int16_t>((s[j] * kFadeIn[j]) >> 6);
    a->conceal_run = 0;
    // last holds block samples, hence the min. The copy is taken before the spike repair.
    std::memcpy(a->last.data(), s, static_cast<size_t>(std::min(n, a->block)) * 2);
  }
  auto* s = reinterpret_cast<int16_t*>(out->b_rptr);
  repair_spikes(s, std::min(a->block, msgb_len(out) / 2));
  ms_queue_put(f->outputs[0], out);
  stat_write(f, MS_STAT_PLAYOUT_BLOCK, a->block);
}

void aj_postprocess(MSFilter* f) {
  if (f->inputs[0] != nullptr) ms_queue_flush(f->inputs[0]);
  state(f)->last.clear();
  state(f)->last.shrink_to_fit();
}

// A block is 20 ms of samples: 8000 gives 160, 16000 gives 320. Rates under 50 would make it
// empty. Call it before aj_preprocess, which sizes last by it.
int aj_set_rate(MSFilter* f, void* arg) {
  const int rate = *static_cast<int*>(arg);
  if (rate < 50) return -1;
  state(f)->block = rate / 50;
  return 0;
}

MSFilterMethod aj_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, aj_set_rate},
    {0, nullptr},
};

}  // namespace

// Takes effect in aj_preprocess, except that the opus kind is also checked on every tick.
void ms_antijitter_set_codec(MSFilter* f, int codec_version, int codec_kind) {
  state(f)->version = codec_version;
  state(f)->kind = codec_kind;
}

MSAntijitterState ms_antijitter_get_state(MSFilter* f) {
  Antijitter* a = state(f);
  return {a->ticks, a->low, a->high, a->block, a->underrun ? 1 : 0, a->drop_mode ? 1 : 0, a->drop_budget, a->conceal_run};
}

// Concealment depends on process running while the input queue is empty, hence the pump flag.
MSFilterDesc ms_antijitter_desc = {MS_ANTIJITTER_ID, "antijitter", "Anti Jitter for EC", MS_FILTER_OTHER, nullptr, 1, 1,
                                   aj_init, aj_preprocess, aj_process, aj_postprocess, aj_uninit, aj_methods,
                                   MS_FILTER_IS_PUMP};
