// The DTMF tone generator: replaces the audio flowing through it with Q.23 digit pairs or custom
// tones while one plays, and produces the tone and the silence around it by itself when no
// audio has come in for 100 ms.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_ticker.h"

namespace {

// Synthesises tones of one or two sine components from a sample position that is kept across
// ticks. The play, start and custom methods fill in frequencies, duration and amplitude and set
// playing. On each tick gen_process either overwrites the incoming blocks or makes its own,
// calling report when a tone begins and write_tone for its samples. Only write_tone clears
// playing, and it decides whether a gap and a repeat follow. The methods that start or stop tones
// share this state with gen_process under the filter's lock.
struct DtmfGen {
  int rate = 8000;
  int channels = 1;
  int duration = 800;  // samples
  int position = 0;
  float high = 0;  // cycles per sample
  float low = 0;
  int no_input_ms = 0;
  int silence = 0;  // ms
  int amplitude = 4587;
  float default_amplitude = 0.2f;
  // Tones finished since gen_play_custom; write_tone uses it only when current.interval is above
  // 0.
  int repeat_count = 0;
  MSDtmfGenCustomTone current{};
  bool playing = false;
};

DtmfGen* gen_of(MSFilter* f) {
  return static_cast<DtmfGen*>(f->data);
}

struct DigitPair {
  char digit;
  int low;
  int high;
};
constexpr DigitPair kDigits[] = {
    {'1', 697, 1209}, {'2', 697, 1336}, {'3', 697, 1477}, {'A', 697, 1633},
    {'4', 770, 1209}, {'5', 770, 1336}, {'6', 770, 1477}, {'B', 770, 1633},
    {'7', 852, 1209}, {'8', 852, 1336}, {'9', 852, 1477}, {'C', 852, 1633},
    {'*', 941, 1209}, {'0', 941, 1336}, {'#', 941, 1477}, {'D', 941, 1633},
};

void gen_init(MSFilter* f) {
  f->data = new DtmfGen{};
}
void gen_uninit(MSFilter* f) {
  delete gen_of(f);
}

// A relative level as given by a caller, kept within full scale (and NaN as silence) so the
// peak amplitude stays a valid int.
float level(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
}

// Falls back to 10 ms without a ticker or a positive interval, so that time still advances and
// generated blocks have a length.
int interval_of(MSFilter* f) {
  return f->ticker != nullptr && f->ticker->interval > 0 ? f->ticker->interval : 10;
}

// Called by gen_process with the filter's lock held, before the first sample of a tone, so each
// repeat of a custom tone is reported too.
void report(MSFilter* f, DtmfGen* s) {
  MSDtmfGenEvent ev{};
  ev.tone_start_time = f->ticker != nullptr ? f->ticker->time : 0;
  memcpy(ev.tone_name, s->current.tone_name, sizeof(ev.tone_name));
  ms_filter_notify(f, MS_DTMF_GEN_EVENT, &ev);
}

// Writes tone samples into |frames| frames, zeroes what follows the tone's end.
void write_tone(DtmfGen* s, int16_t* out, int frames) {
  const int ch = s->channels;
  int i = 0;
  for (; i < frames && s->position < s->duration; ++i) {
    const double pos = s->position;
    // Position times cycles per sample is the phase in turns: 697 Hz at 8000 Hz is 0.087125 per
    // sample. The phase runs on smoothly across blocks because position does.
    int v = static_cast<int>(s->amplitude * std::sin(2 * M_PI * pos * static_cast<double>(s->low)));
    // A high of 0 gives a tone with a single frequency.
    if (s->high != 0)
      v += static_cast<int>(s->amplitude * std::sin(2 * M_PI * pos * static_cast<double>(s->high)));
    v = std::clamp(v, -32767, 32767);  // two loud components must not wrap around
    for (int c = 0; c < ch; ++c) out[i * ch + c] = static_cast<int16_t>(v);
    s->position++;
  }
  for (; i < frames; ++i)
    for (int c = 0; c < ch; ++c) out[i * ch + c] = 0;
  // After gen_stop the duration can be 0, so the tone may end here without a sample written.
  // Position returns to 0 so that a repeat starts afresh and is reported.
  if (s->position >= s->duration) {
    s->position = 0;
    if (s->current.interval <= 0) {
      s->playing = false;
      // These 500 ms are produced only while no audio comes in; gen_process drops them at the next
      // input.
      s->silence = 500;
    } else {
      s->silence = s->current.interval;
      s->repeat_count++;
      // A requested count of 0 or less repeats until gen_stop is called or another tone replaces
      // this one.
      if (s->current.repeat_count > 0 && s->repeat_count >= s->current.repeat_count)
        s->playing = false;
    }
  }
}

void gen_process(MSFilter* f) {
  DtmfGen* s = gen_of(f);
  std::lock_guard<std::mutex> g(f->lock);
  const int interval = interval_of(f);
  MSQueue* in = f->inputs[0];
  if (in == nullptr || ms_queue_empty(in)) {
    s->no_input_ms += interval;
    // With 10 ms ticks the first generated block comes on the 11th empty tick, since the count
    // must exceed 100.
    if ((s->playing || s->silence > 0) && s->no_input_ms > 100) {
      // 10 ms at 8000 Hz is 80 frames, or 160 bytes in mono.
      const int frames = interval * s->rate / 1000;
      const int bytes = frames * s->channels * 2;
      msgb* o = msgb_alloc(bytes > 0 ? bytes : 1, 0);
      auto* samples = reinterpret_cast<int16_t*>(o->b_wptr);
      if (s->silence == 0) {
        if (s->position == 0) report(f, s);
        write_tone(s, samples, frames);
      } else {
        memset(samples, 0, static_cast<size_t>(bytes));
        s->silence = s->silence > interval ? s->silence - interval : 0;
      }
      o->b_wptr += bytes;
      if (f->outputs[0] != nullptr) {
        ms_queue_put(f->outputs[0], o);
      } else {
        msgb_free(o);
      }
    }
    return;
  }
  s->no_input_ms = 0;
  // While audio flows, the gap between repeats is only counted down and the incoming sound is
  // heard in it. Without a repeat interval, trailing silence is cancelled at once.
  if (s->current.interval > 0) {
    s->silence = s->silence > interval ? s->silence - interval : 0;
  } else {
    s->silence = 0;
  }
  while (msgb* m = ms_queue_get(in)) {
    // Tested for each block, because write_tone may end the tone part way through the queue; the
    // blocks after it then pass unchanged.
    if (s->playing && s->silence == 0) {
      // The samples are overwritten as one array, so a chained message must be made contiguous
      // first.
      msgb_pullup(m, -1);
      if (s->position == 0) report(f, s);
      const int frames = static_cast<int>(m->b_wptr - m->b_rptr) / (2 * s->channels);
      write_tone(s, reinterpret_cast<int16_t*>(m->b_rptr), frames);
    }
    if (f->outputs[0] != nullptr) {
      ms_queue_put(f->outputs[0], m);
    } else {
      msgb_free_chain(m);
    }
  }
}

// A space or '!' succeeds without touching the state, so a tone in progress goes on. Letters match
// in upper case only, and an unknown character returns -1 before anything changes.
int play_digit(MSFilter* f, char d) {
  if (d == ' ' || d == '!') return 0;
  const DigitPair* pair = nullptr;
  for (const DigitPair& p : kDigits)
    if (p.digit == d) pair = &p;
  if (pair == nullptr) return -1;
  DtmfGen* s = gen_of(f);
  std::lock_guard<std::mutex> g(f->lock);
  s->position = 0;
  s->low = static_cast<float>(pair->low) / static_cast<float>(s->rate);
  s->high = static_cast<float>(pair->high) / static_cast<float>(s->rate);
  s->duration = s->rate / 10;
  s->silence = 0;
  // The default level 0.2 gives 4587 for each component. Level 1 gives 22936 each, so their sum
  // can still reach the clamp in write_tone.
  s->amplitude = static_cast<int>(level(s->default_amplitude) * 32767 * 0.7);
  memset(&s->current, 0, sizeof(s->current));
  s->current.tone_name[0] = d;
  // An interval of 0 makes write_tone stop after one pass.
  s->current.interval = 0;
  s->playing = true;
  return 0;
}

int gen_play(MSFilter* f, void* arg) {
  return play_digit(f, *static_cast<char*>(arg));
}

// play_digit locks for itself and a std::mutex cannot be locked twice by one thread, so the lock
// is taken here only after it returns. The digit then lasts five seconds unless stopped sooner.
int gen_start(MSFilter* f, void* arg) {
  const char d = *static_cast<char*>(arg);
  if (play_digit(f, d) != 0) return -1;
  if (d == ' ' || d == '!') return 0;
  DtmfGen* s = gen_of(f);
  std::lock_guard<std::mutex> g(f->lock);
  s->duration = s->rate * 5;
  return 0;
}

int gen_stop(MSFilter* f, void*) {
  DtmfGen* s = gen_of(f);
  std::lock_guard<std::mutex> g(f->lock);
  // A tone is held for at least 100 ms: at 8000 Hz, a stop at position 300 lets it run to 800,
  // while a stop at 1000 sets duration 0 and the next write_tone ends it.
  const int min = s->rate * 100 / 1000;
  s->duration = s->position < min ? min : 0;
  // Clearing the interval keeps write_tone from scheduling another repeat.
  memset(&s->current, 0, sizeof(s->current));
  return 0;
}

int gen_play_custom(MSFilter* f, void* arg) {
  DtmfGen* s = gen_of(f);
  MSDtmfGenCustomTone tone;
  memcpy(&tone, arg, sizeof(tone));  // the name is 8 bytes, terminated or not
  std::lock_guard<std::mutex> g(f->lock);
  s->current = tone;
  s->position = 0;
  // Milliseconds to samples in 64 bits: 48000 Hz times 60000 ms is 2880000000, too large for an
  // int before the division.
  s->duration = static_cast<int>(static_cast<int64_t>(s->rate) * tone.duration / 1000);
  s->low = static_cast<float>(tone.frequencies[0]) / static_cast<float>(s->rate);
  s->high = static_cast<float>(tone.frequencies[1]) / static_cast<float>(s->rate);
  s->silence = 0;
  s->amplitude = static_cast<int>(level(tone.amplitude) * 0.7 * 32767);
  s->repeat_count = 0;
  s->playing = true;
  return 0;
}

int gen_set_amplitude(MSFilter* f, void* arg) {
  gen_of(f)->default_amplitude = *static_cast<float*>(arg);
  return 0;
}

// A rate or channel count of 0 or less would divide by zero in the sample arithmetic.
int gen_set_rate(MSFilter* f, void* arg) {
  const int r = *static_cast<int*>(arg);
  if (r <= 0) return -1;
  // A tone already started keeps its duration and per-sample frequencies, which were computed from
  // the rate in force at that time.
  gen_of(f)->rate = r;
  return 0;
}

int gen_get_rate(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = gen_of(f)->rate;
  return 0;
}

int gen_set_nchannels(MSFilter* f, void* arg) {
  const int n = *static_cast<int*>(arg);
  if (n <= 0) return -1;
  gen_of(f)->channels = n;
  return 0;
}

int gen_get_nchannels(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = gen_of(f)->channels;
  return 0;
}

MSFilterMethod gen_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, gen_set_rate},
    {MS_FILTER_GET_SAMPLE_RATE, gen_get_rate},
    {MS_FILTER_SET_NCHANNELS, gen_set_nchannels},
    {MS_FILTER_GET_NCHANNELS, gen_get_nchannels},
    {MS_DTMF_GEN_PLAY, gen_play},
    {MS_DTMF_GEN_START, gen_start},
    {MS_DTMF_GEN_STOP, gen_stop},
    {MS_DTMF_GEN_PLAY_CUSTOM, gen_play_custom},
    {MS_DTMF_GEN_SET_DEFAULT_AMPLITUDE, gen_set_amplitude},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_dtmf_gen_desc = {MS_DTMF_GEN_ID,
                                 "MSDtmfGen",
                                 "DTMF generator",
                                 MS_FILTER_OTHER,
                                 nullptr,
                                 1,
                                 1,
                                 gen_init,
                                 nullptr,
                                 gen_process,
                                 nullptr,
                                 gen_uninit,
                                 gen_methods,
                                 MS_FILTER_IS_PUMP};
