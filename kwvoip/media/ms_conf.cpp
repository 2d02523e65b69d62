// MSConf: grain-by-grain mixing of up to 128 pins paced by pin 0, per-pin energy events and
// statistics, and a direct mode that forwards audio unmixed while one remote pin talks.
#include "kwvoip/media/ms_conf.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/rtp/msgb.h"

namespace {

// Mixes 16-bit audio in grains of equal length. On each tick conf_process moves the input queues
// into per-pin buffers, then repeats sum and dispatch for as long as mixingWanted finds a grain on
// pin 0. When mixingWanted has left mix_mode at 0, directPassThrough copies grains between pin 0
// and one odd pin instead. The state lives in the Conf behind f->data. sum has to run before
// dispatch, which takes each contributing pin's last grain back out of the total.
constexpr int kSilenceLimit = 15;  // missed grains before a remote pin stops speaking
constexpr int kAheadGrains = 6;
constexpr int kBudgetTrim = 10;

// input keeps the last grain read, and contributed tells whether that grain is part of the current
// total. silence counts missed grains in a row and starts again when data arrives.
struct Channel {
  MSBufferizer buffer;
  int16_t input[MS_CONF_MAX_GRAIN_SAMPLES];
  uint8_t contributed;
  uint8_t speaking;
  int silence;
  int discarded;
  int missed;
  int processed;
  float energy;
};

struct Conf {
  Channel channels[MS_CONF_MAX_PINS];
  int32_t sum[MS_CONF_MAX_GRAIN_SAMPLES];
  int direct_mode = 0;
  int vad = 1;
  int half_duplex = 0;
  int vad_prob_start = 0;
  int vad_prob_continue = 0;
  int agc_level = 0;
  int max_gain = 30;
  int mix_mode = 1;
  int rate = 8000;
  int budget = 2;
  int grain = 320;  // bytes
  int grain_samples = 160;
};

Conf* conf(MSFilter* f) {
  return static_cast<Conf*>(f->data);
}

// The bufferizer is emptied and closed before the memset, which would otherwise wipe its
// bookkeeping while it still held audio, and it is set up again afterwards. Statistics, energy and
// the speaking flag are cleared too.
void clearChannel(Channel& c) {
  ms_bufferizer_flush(&c.buffer);
  ms_bufferizer_uninit(&c.buffer);
  memset(static_cast<void*>(&c), 0, sizeof(Channel));
  ms_bufferizer_init(&c.buffer);
}

void resetChannels(Conf* c) {
  for (Channel& ch : c->channels) clearChannel(ch);
}

int avail(Conf* c, int pin) {
  return ms_bufferizer_get_avail(&c->channels[pin].buffer);
}

bool readGrain(Conf* c, int pin) {
  Channel& ch = c->channels[pin];
  return ms_bufferizer_read(&ch.buffer, reinterpret_cast<uint8_t*>(ch.input), c->grain) == c->grain;
}

void addToSum(Conf* c, const Channel& ch) {
  for (int j = 0; j < c->grain_samples; ++j) c->sum[j] += ch.input[j];
}

// Pin 0 needs more than one grain queued to start speaking, but exactly one is enough to go on.
// Until it starts, mix_mode keeps its earlier value. With direct mode on, mixing needs at least
// two speaking remote pins.
bool mixingWanted(Conf* c) {
  Channel& p0 = c->channels[0];
  if (!p0.speaking) {
    if (avail(c, 0) > c->grain) {
      p0.speaking = 1;
    } else {
      return false;
    }
  }
  int speaking = 0;
  for (int n = 1; n < MS_CONF_MAX_PINS; ++n) speaking += c->channels[n].speaking ? 1 : 0;
  c->mix_mode = speaking > 1 ? 1 : 0;
  if (c->direct_mode == 0) c->mix_mode = 1;
  if (c->mix_mode == 0) return false;
  return avail(c, 0) >= c->grain;
}

void sum(MSFilter* f) {
  Conf* c = conf(f);
  std::fill_n(c->sum, c->grain_samples, 0);
  const int a0 = avail(c, 0);
  // budget follows the number of grains queued on pin 0. With 320-byte grains, 3520 queued bytes
  // give 11, which is over kBudgetTrim, so the oldest grains are read away until 6 (1920 bytes)
  // remain.
  if (c->budget * c->grain < a0) {
    c->budget = a0 / c->grain;
    if (c->budget > kBudgetTrim) {
      while (avail(c, 0) > kAheadGrains * c->grain) readGrain(c, 0);
    }
  } else if (c->budget * c->grain > a0 && c->budget > 3) {
    c->budget = a0 / c->grain;
  }
  c->budget = std::min(c->budget, kAheadGrains);

  for (int n = 0; n < MS_CONF_MAX_PINS; ++n) {
    Channel& ch = c->channels[n];
    const int an = avail(c, n);
    // Pin 0 has already given up its grain here. If it has 320 bytes left and this pin 2560, the
    // limit is 320 + 1920 = 2240, so seven grains are read and the seventh is mixed. This path
    // leaves the energy alone and sends no event.
    if (n > 0 && an > c->grain && an > avail(c, 0) + kAheadGrains * c->grain) {
      // Far ahead of the pacing pin: catch up to it and mix the newest grain read.
      while (avail(c, n) > c->grain && avail(c, n) > avail(c, 0)) {
        readGrain(c, n);
        ++ch.discarded;
      }
      addToSum(c, ch);
      ch.contributed = 1;
      ++ch.processed;
    } else if (an >= c->grain) {
      readGrain(c, n);
      float e = ch.energy;
      for (int j = 0; j < c->grain_samples; ++j) {
        const float s = ch.input[j];
        // A running average of the squared samples: from 0, two samples of 1000 give 10000 and
        // then 19900. It carries over from grain to grain.
        e = 0.01f * s * s + 0.99f * e;
      }
      ch.energy = e;
      MSConfLevel level{e, n};
      ms_filter_notify(f, MS_CONF_CHANNEL_LEVEL, &level);
      addToSum(c, ch);
      ch.contributed = 1;
      ++ch.processed;
    } else {
      ++ch.missed;
      if (n > 0 && ch.speaking) {
        // The 16th missed grain in a row ends speaking, so short gaps do not switch the mode.
        if (++ch.silence > kSilenceLimit) ch.speaking = 0;
      }
      ch.contributed = 0;
    }
  }
}

void dispatch(MSFilter* f) {
  Conf* c = conf(f);
  for (int n = 0; n < MS_CONF_MAX_PINS; ++n) {
    if (f->outputs[n] == nullptr) continue;
    const Channel& ch = c->channels[n];
    msgb* m = msgb_alloc(c->grain, 0);
    auto* out = reinterpret_cast<int16_t*>(m->b_wptr);
    for (int j = 0; j < c->grain_samples; ++j) {
      // Only a pin that contributed has its input subtracted, as the others still hold an old
      // grain. With inputs 100, 200 and 300 on pins 0 to 2, output 1 gets 400 and a pin without a
      // grain gets 600. The total is 32-bit, so 128 full-scale pins cannot overflow it before the
      // clamp.
      const int32_t v = ch.contributed ? c->sum[j] - ch.input[j] : c->sum[j];
      out[j] = static_cast<int16_t>(std::clamp<int32_t>(v, -32000, 32000));
    }
    m->b_wptr += c->grain;
    ms_queue_put(f->outputs[n], m);
  }
}

void forwardGrains(MSFilter* f, int from, int to) {
  Conf* c = conf(f);
  Channel& ch = c->channels[from];
  // Grains are read even when the output is not linked, so the buffer does not grow.
  while (readGrain(c, from)) {
    if (f->outputs[to] == nullptr) continue;
    msgb* m = msgb_alloc(c->grain, 0);
    memcpy(m->b_wptr, ch.input, static_cast<size_t>(c->grain));
    m->b_wptr += c->grain;
    ms_queue_put(f->outputs[to], m);
  }
}

// Pairs pin 0 with the lowest-numbered odd pin that has an input queue, and copies in a direction
// only while its source is speaking.
void directPassThrough(MSFilter* f) {
  Conf* c = conf(f);
  int odd = -1;
  for (int n = 1; n < MS_CONF_MAX_PINS; n += 2) {
    if (f->inputs[n] != nullptr) {
      odd = n;
      break;
    }
  }
  if (odd < 0) return;
  if (c->channels[odd].speaking) forwardGrains(f, odd, 0);
  if (c->channels[0].speaking) forwardGrains(f, 0, odd);
}

void conf_init(MSFilter* f) {
  Conf* c = new Conf();
  // Zeroing comes before the bufferizers are set up, since it would erase their initial state.
  memset(static_cast<void*>(c->channels), 0, sizeof(c->channels));
  for (Channel& ch : c->channels) ms_bufferizer_init(&ch.buffer);
  f->data = c;
}

void conf_uninit(MSFilter* f) {
  Conf* c = conf(f);
  for (Channel& ch : c->channels) {
    ms_bufferizer_flush(&ch.buffer);
    ms_bufferizer_uninit(&ch.buffer);
  }
  delete c;
  f->data = nullptr;
}

// Buffers and energy are left as they are; conf_postprocess is what clears them after a run.
void conf_preprocess(MSFilter* f) {
  for (Channel& ch : conf(f)->channels) {
    ch.speaking = 0;
    ch.silence = 0;
    ch.discarded = 0;
    ch.missed = 0;
    ch.processed = 0;
  }
}

void conf_postprocess(MSFilter* f) {
  resetChannels(conf(f));
}

void conf_process(MSFilter* f) {
  Conf* c = conf(f);
  for (int n = 0; n < MS_CONF_MAX_PINS; ++n) {
    if (f->inputs[n] == nullptr) continue;
    Channel& ch = c->channels[n];
    ms_bufferizer_put_from_queue(&ch.buffer, f->inputs[n]);
    // Even part of a grain counts as activity. Pin 0 is left out because mixingWanted decides when
    // it starts.
    if (ms_bufferizer_get_avail(&ch.buffer) > 0) {
      ch.silence = 0;
      if (n > 0) ch.speaking = 1;
    }
  }
  while (mixingWanted(c)) {
    sum(f);
    dispatch(f);
  }
  if (c->mix_mode == 1) return;
  directPassThrough(f);
}

int argI(void* a) {
  return *static_cast<int*>(a);
}

int set_rate(MSFilter* f, void* a) {
  const int rate = argI(a);
  // A grain must hold at least one sample and fit the per-channel buffers.
  if (rate < 50 || rate > MS_CONF_MAX_RATE) return -1;
  Conf* c = conf(f);
  c->rate = rate;
  // A grain is 20 ms: 8000 gives 160 samples or 320 bytes, and 128000 gives 2560 samples, the full
  // channel buffer. Fractions are dropped, so 11025 gives 220 samples.
  c->grain = 2 * (rate * 16 / 800);
  c->grain_samples = c->grain / 2;
  resetChannels(c);
  return 0;
}

// With Reset true, a change drops the queued audio and statistics of every pin; direct mode uses
// false and so can be switched in mid-stream.
template <int Conf::*Field, bool Reset>
int setField(MSFilter* f, void* a) {
  Conf* c = conf(f);
  c->*Field = argI(a);
  if (Reset) resetChannels(c);
  return 0;
}

template <int Channel::*Field>
int getStat(MSFilter* f, void* a) {
  const int pin = argI(a);
  if (pin < 0 || pin >= MS_CONF_MAX_PINS || f->inputs[pin] == nullptr) return -1;
  return conf(f)->channels[pin].*Field;
}

MSFilterMethod conf_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, set_rate},
    {MS_CONF_SET_DIRECT_MODE, setField<&Conf::direct_mode, false>},
    {MS_CONF_ENABLE_VAD, setField<&Conf::vad, true>},
    {MS_CONF_SET_AGC_LEVEL, setField<&Conf::agc_level, true>},
    {MS_CONF_SET_MAX_GAIN, setField<&Conf::max_gain, true>},
    {MS_CONF_ENABLE_HALF_DUPLEX, setField<&Conf::half_duplex, true>},
    {MS_CONF_SET_VAD_PROB_START, setField<&Conf::vad_prob_start, true>},
    {MS_CONF_SET_VAD_PROB_CONTINUE, setField<&Conf::vad_prob_continue, true>},
    {MS_CONF_GET_DISCARDED, getStat<&Channel::discarded>},
    {MS_CONF_GET_MISSED, getStat<&Channel::missed>},
    {MS_CONF_GET_PROCESSED, getStat<&Channel::processed>},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_conf_desc = {MS_CONF_ID,
                             "MSConf",
                             "A filter to make conferencing",
                             MS_FILTER_OTHER,
                             nullptr,
                             MS_CONF_MAX_PINS,
                             MS_CONF_MAX_PINS,
                             conf_init,
                             conf_preprocess,
                             conf_process,
                             conf_postprocess,
                             conf_uninit,
                             conf_methods,
                             0};
