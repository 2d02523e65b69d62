// MSVolume: measures the level of the audio passing through and applies the combined gain.
#include "kwvoip/media/ms_volume.h"

#include <cmath>
#include <cstring>

#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/rtp/msgb.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {

// Scales 16-bit samples by a gain that moves step by step towards a target, after measuring how
// loud they are. With a peer or automatic gain control, volume_process regroups the input into 10
// ms blocks; otherwise it works on the messages as they come. In both paths measure runs first,
// because the echo limiter, noise gate and gain reduction depend on its results, and applyGain
// follows them. The control methods write settings into the Volume held in f->data, so volume_init
// must have run before them. An instance with a peer also reads the peer's energy straight from
// its Volume.
constexpr float kMaxEnergy = 0.7f * 32768.0f;  // 22937.6

struct Volume {
  float energy = 0;
  float level = 0;
  float peer_memory = 0;
  float gain = 1.0f;
  float static_gain = 1.0f;
  // Running estimate of the constant offset, in sample units; applyGain subtracts it when
  // remove_dc is on.
  int dc = 0;
  // The rates are fractions per applyGain call, not per second: 0.4 multiplies a rising gain by
  // 1.4, and a fall_rate of 0.4 multiplies a falling one by 0.6.
  float rise_rate = 0.4f;
  float fast_rise_rate = 1.2f;
  float fall_rate = 0.4f;
  float echo_threshold = 0.1f;
  float transmit_threshold = 4.0f;
  float force = 4.0f;
  float target_gain = 1.0f;
  int sustain = 200;
  int sustain_left = 0;
  MSFilter* peer = nullptr;  // not owned: must outlive its use here
  int rate = 8000;
  int block_samples = 80;
  int gate_hold = 400;
  int gate_hold_left = 0;
  float gate_threshold = 0.1f;
  float floor_gain = 0.005f;
  float gate_gain = 1.0f;
  // Owned: created in volume_init and destroyed in volume_uninit. It carries samples that do not
  // fill a block over to the next tick.
  MSBufferizer* buffer = nullptr;
  bool agc = false;
  bool noise_gate = false;
  bool remove_dc = false;
  bool fast_rise = false;
  bool mute = false;
};

// Shared by all instances, as the debug log only samples them.
int g_agc_log_count = 0;
int g_gate_log_count = 0;

Volume* vol(MSFilter* f) {
  return static_cast<Volume*>(f->data);
}

// Uses ten times the logarithm, so 0.1 gives -10 dB and a gain of 2 about 3 dB. fromDb is its
// inverse.
float toDb(float v) {
  return 10.0f * std::log10(v);
}
float fromDb(float db) {
  return std::pow(10.0f, db / 10.0f);
}

// 80 samples at 8000 Hz give 10 ms. A rate of 0 or less gives 0 instead of a division by zero.
int blockMs(const Volume* v, int samples) {
  return v->rate > 0 ? samples * 1000 / v->rate : 0;
}

// Sets level to the root mean square over kMaxEnergy and blends a fifth of it into energy. The
// added 1 keeps level above zero for pure silence. A steady 2293 gives 2294 / 22937.6, about 0.1.
// An empty block changes nothing.
void measure(Volume* v, const int16_t* s, int n) {
  if (n <= 0) return;
  float acc = 0;
  for (int i = 0; i < n; ++i) acc += static_cast<float>(s[i]) * static_cast<float>(s[i]);
  v->level = (std::sqrt(acc / static_cast<float>(n)) + 1.0f) / kMaxEnergy;
  v->energy = 0.2f * v->level + 0.8f * v->energy;
}

// Lowers the target while the peer is loud, unless this side is much louder. With p and
// peer_memory at 0.5, energy at 0.3 and the default settings, the ratio is 0.3 / 0.6 = 0.5, not
// above 4, so a static gain of 1 becomes 1 / (1 + 0.5 * 4), about 0.33.
float echoLimiter(Volume* v, int samples) {
  const float p = vol(v->peer)->energy;
  if (p > v->peer_memory) {
    v->peer_memory = p;
  } else {
    // The memory jumps up with the peer at once but falls by at most 0.5 % per block, so the
    // comparison still counts peer audio that has just ended.
    v->peer_memory = 0.005f * p + 0.995f * v->peer_memory;
  }
  if (p > v->echo_threshold) {
    if (v->energy / (v->peer_memory + v->echo_threshold) > v->transmit_threshold) {
      v->target_gain = v->static_gain;
      v->fast_rise = true;
    } else {
      v->target_gain = v->static_gain / (1.0f + p * v->force);
      v->sustain_left = v->sustain;
    }
  } else if (v->sustain_left > 0) {
    // target_gain is left alone here, so the reduced gain outlasts the peer's audio: 200 ms is 20
    // blocks of 10 ms.
    v->sustain_left -= blockMs(v, samples);
  } else {
    v->target_gain = v->static_gain;
    v->fast_rise = true;
  }
  return v->target_gain;
}

// Judges the current level, not the smoothed energy, so the gate opens on the first loud block. It
// then stays open for gate_hold ms of quiet before the target drops to floor_gain.
void noiseGate(Volume* v, MSFilter* f, int samples) {
  float target;
  if (v->level > v->gate_threshold) {
    v->gate_hold_left = v->gate_hold;
    target = v->static_gain;
  } else if (v->gate_hold_left > 0) {
    v->gate_hold_left -= blockMs(v, samples);
    target = v->static_gain;
  } else {
    target = v->floor_gain;
  }
  // A quarter of the distance is covered per call: from 1 towards 0.005 the first step gives
  // 0.75125.
  v->gate_gain = 0.75f * v->gate_gain + 0.25f * target;
  if (++g_gate_log_count % 10 == 0) {
    rtp_debug("%d: nglevel=%f, energy=%f, tgain=%f, ng_gain=%f", v->peer != nullptr ? 1 : 0,
              static_cast<double>(v->level), static_cast<double>(v->energy),
              static_cast<double>(target), static_cast<double>(v->gate_gain));
  }
  (void)f;
}

// The range is symmetric, so -32768 becomes -32767.
int16_t clamp(int64_t x) {
  if (x > 32767) return 32767;
  if (x < -32767) return -32767;
  return static_cast<int16_t>(x);
}

// Moves the gain one step towards target, then scales n samples in place. From 0.2 towards 1 the
// normal rise gives 0.28, then 0.392; the fast one gives 0.44, 0.968, then 1. Both directions stop
// at the target rather than overshoot it.
void applyGain(Volume* v, int16_t* s, int n, int bytes, float target) {
  if (v->gain < target) {
    // Rising is a multiplication, so a gain of 0 would stay 0 without this starting value.
    if (v->gain < v->floor_gain) v->gain = v->floor_gain;
    v->gain *= 1.0f + (v->fast_rise ? v->fast_rise_rate : v->rise_rate);
    if (v->gain > target) v->gain = target;
  } else if (v->gain > target) {
    v->gain *= 1.0f - v->fall_rate;
    if (v->gain < target) v->gain = target;
    v->fast_rise = false;
  }
  if (!v->noise_gate) v->gate_gain = v->static_gain;
  const float g = std::fmin(v->gain, v->gate_gain);
  // Fixed point with 4096 as 1.0: a gain of 0.5 becomes 2048.
  const int64_t ig = static_cast<int64_t>(g * 4096.0f);
  if (v->remove_dc) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
      // The sum takes the sample before it is overwritten, so the mean describes the input and not
      // the scaled output.
      sum += s[i];
      s[i] = clamp((static_cast<int64_t>(s[i]) - v->dc) * ig / 4096);
    }
    // bytes is twice the sample count, so this is sum / n; the new mean gets a weight of one
    // eighth.
    const int64_t mean = bytes > 0 ? 2 * sum / bytes : 0;
    v->dc = static_cast<int>((7 * static_cast<int64_t>(v->dc) + mean) / 8);
  } else if (g != 1.0f) {
    for (int i = 0; i < n; ++i) s[i] = clamp(static_cast<int64_t>(s[i]) * ig / 4096);
  }
}

void volume_init(MSFilter* f) {
  Volume* v = new Volume();
  v->buffer = ms_bufferizer_new();
  f->data = v;
}

void volume_uninit(MSFilter* f) {
  Volume* v = vol(f);
  ms_bufferizer_destroy(v->buffer);
  delete v;
  f->data = nullptr;
}

// Block size follows the rate, 80 samples at 8000 Hz, so the rate has to be set before this runs.
void volume_preprocess(MSFilter* f) {
  Volume* v = vol(f);
  v->block_samples = static_cast<int>(0.01 * v->rate);
}

void volume_process(MSFilter* f) {
  Volume* v = vol(f);
  if (v->agc || v->peer != nullptr) {
    ms_bufferizer_put_from_queue(v->buffer, f->inputs[0]);
    const int nbytes = 2 * v->block_samples;
    // A rate below 100 gives blocks of 0 samples, and the loop below would then never end.
    if (nbytes <= 0) return;
    while (ms_bufferizer_get_avail(v->buffer) >= nbytes) {
      msgb* m = msgb_alloc(nbytes, 0);
      ms_bufferizer_read(v->buffer, m->b_wptr, nbytes);
      m->b_wptr += nbytes;
      int16_t* s = reinterpret_cast<int16_t*>(m->b_rptr);
      measure(v, s, v->block_samples);
      float target = v->peer != nullptr ? echoLimiter(v, v->block_samples) : v->static_gain;
      if (v->agc) {
        // Louder blocks are turned down more: level 0.5 with a static gain of 1 gives 2, which
        // halves the target.
        const float reduction = 1.0f + v->level * 2.0f * v->static_gain;
        target /= reduction;
        if (++g_agc_log_count % 20 == 0) {
          rtp_debug("level=%f, gain reduction=%f, gain=%f, ng_gain=%f",
                    static_cast<double>(v->level), static_cast<double>(reduction),
                    static_cast<double>(v->gain), static_cast<double>(v->gate_gain));
        }
      }
      if (v->noise_gate) noiseGate(v, f, v->block_samples);
      applyGain(v, s, v->block_samples, nbytes, target);
      ms_queue_put(f->outputs[0], m);
    }
    return;
  }
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    const int bytes = static_cast<int>(m->b_wptr - m->b_rptr);
    const int n = bytes / 2;
    int16_t* s = reinterpret_cast<int16_t*>(m->b_rptr);
    measure(v, s, n);
    if (v->noise_gate) noiseGate(v, f, n);
    applyGain(v, s, n, bytes, v->static_gain);
    // Zeroing comes after measure and applyGain, so level and gain keep following the real input.
    if (v->mute) memset(m->b_rptr, 0, static_cast<size_t>(bytes));
    ms_queue_put(f->outputs[0], m);
  }
}

float argF(void* a) {
  return *static_cast<float*>(a);
}
int argI(void* a) {
  return *static_cast<int*>(a);
}

int get_db(MSFilter* f, void* a) {
  *static_cast<float*>(a) = toDb(vol(f)->energy);
  return 0;
}
int get_linear(MSFilter* f, void* a) {
  *static_cast<float*>(a) = vol(f)->energy;
  return 0;
}
int set_gain(MSFilter* f, void* a) {
  Volume* v = vol(f);
  v->static_gain = v->gain = v->target_gain = argF(a);
  return 0;
}
int set_peer(MSFilter* f, void* a) {
  MSFilter* p = static_cast<MSFilter*>(a);
  if (p != nullptr && p->desc != &ms_volume_desc) return -1;  // its energy is read directly
  vol(f)->peer = p;
  return 0;
}
int set_threshold(MSFilter* f, void* a) {
  const float t = argF(a);
  // Written as a negated range so that a NaN is refused too.
  if (!(t >= 0 && t <= 1)) return -1;
  vol(f)->echo_threshold = t;
  return 0;
}
int set_speed(MSFilter* f, void* a) {
  const float s = argF(a);
  if (!(s >= 0 && s <= 0.5f)) return -1;
  vol(f)->rise_rate = s;
  return 0;
}
int set_force(MSFilter* f, void* a) {
  vol(f)->force = argF(a);
  return 0;
}
int set_sustain(MSFilter* f, void* a) {
  vol(f)->sustain = argI(a);
  return 0;
}
int set_transmit_threshold(MSFilter* f, void* a) {
  vol(f)->transmit_threshold = argF(a);
  return 0;
}
int set_rate(MSFilter* f, void* a) {
  vol(f)->rate = argI(a);
  return 0;
}
int enable_agc(MSFilter* f, void* a) {
  vol(f)->agc = argI(a) != 0;
  return 0;
}
int enable_gate(MSFilter* f, void* a) {
  Volume* v = vol(f);
  v->noise_gate = argI(a) != 0;
  // The gain starts from the floor and climbs from there, so enabling the gate fades the audio in.
  if (v->noise_gate) v->gain = v->target_gain = v->floor_gain;
  return 0;
}
int set_gate_threshold(MSFilter* f, void* a) {
  vol(f)->gate_threshold = argF(a);
  return 0;
}
int set_floor(MSFilter* f, void* a) {
  Volume* v = vol(f);
  const float g = argF(a);
  // Zero is replaced because applyGain raises the gain by multiplying and could not leave 0.
  v->floor_gain = g == 0 ? 0.005f : g;
  if (v->noise_gate) v->gain = v->target_gain = v->floor_gain;
  return 0;
}
int set_db_gain(MSFilter* f, void* a) {
  Volume* v = vol(f);
  v->static_gain = v->gain = fromDb(argF(a));
  return 0;
}
int get_gain(MSFilter* f, void* a) {
  *static_cast<float*>(a) = vol(f)->static_gain;
  return 0;
}
int get_gain_db(MSFilter* f, void* a) {
  *static_cast<float*>(a) = toDb(vol(f)->static_gain);
  return 0;
}
int remove_dc(MSFilter* f, void* a) {
  vol(f)->remove_dc = argI(a) != 0;
  return 0;
}
int set_mute(MSFilter* f, void* a) {
  vol(f)->mute = argI(a) != 0;
  return 0;
}

MSFilterMethod volume_methods[] = {
    {MS_VOLUME_GET, get_db},
    {MS_VOLUME_GET_LINEAR, get_linear},
    {MS_VOLUME_SET_GAIN, set_gain},
    {MS_VOLUME_SET_PEER, set_peer},
    {MS_VOLUME_SET_EA_THRESHOLD, set_threshold},
    {MS_VOLUME_SET_EA_SPEED, set_speed},
    {MS_VOLUME_SET_EA_FORCE, set_force},
    {MS_VOLUME_SET_EA_SUSTAIN, set_sustain},
    {MS_VOLUME_SET_EA_TRANSMIT_THRESHOLD, set_transmit_threshold},
    {MS_FILTER_SET_SAMPLE_RATE, set_rate},
    {MS_VOLUME_ENABLE_AGC, enable_agc},
    {MS_VOLUME_ENABLE_NOISE_GATE, enable_gate},
    {MS_VOLUME_SET_NOISE_GATE_THRESHOLD, set_gate_threshold},
    {MS_VOLUME_SET_NOISE_GATE_FLOORGAIN, set_floor},
    {MS_VOLUME_SET_DB_GAIN, set_db_gain},
    {MS_VOLUME_GET_GAIN, get_gain},
    {MS_VOLUME_GET_GAIN_DB, get_gain_db},
    {MS_VOLUME_REMOVE_DC, remove_dc},
    {MS_VOLUME_SET_MUTE, set_mute},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_volume_desc = {MS_VOLUME_ID,
                               "MSVolume",
                               "A filter that controls and measure sound volume",
                               MS_FILTER_OTHER,
                               nullptr,
                               1,
                               1,
                               volume_init,
                               volume_preprocess,
                               volume_process,
                               nullptr,
                               volume_uninit,
                               volume_methods,
                               0};
