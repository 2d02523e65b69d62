// MSToneDetector: Goertzel analysis of a duplicate of the stream, 20 ms frames, one tone.
#include "kwvoip/media/ms_tonedetector.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/msgb.h"

namespace {

// Watches audio for one tone while passing it on unchanged. td_process copies incoming messages
// into a bufferizer, cuts that into frames and lets hit judge each one; consecutive hits add up to
// a run, which is reported once when it is long enough. add_scan, clear_scans and set_rate change
// the tone and coefficient under the filter's lock, and td_process takes a copy of both at its
// start, so a change applies from its next call.
constexpr int kFrameMs = 20;
constexpr int kMaxRate = 192000;
// Compared with the sum of squares over a whole frame: at 160 samples, 500 is an RMS level of
// about 1.8. It also keeps silent frames from dividing by zero in hit.
constexpr float kMinEnergy = 500.0f;

struct Detector {
  MSToneDefinition tone{};  // under the filter's lock
  // Depends on both the tone's frequency and the rate, so a change to either must recompute it.
  float coef = 0;     // under the filter's lock
  uint64_t start_time = 0;
  MSBufferizer* buffer = nullptr;
  // Milliseconds of unbroken hits; reported stays set until the run breaks.
  int run_length = 0;
  int rate = 8000;
  int frame_size = 320;  // bytes
  int frame_duration = kFrameMs;
  bool reported = false;
  std::vector<int16_t> frame;
};

Detector* det(MSFilter* f) {
  return static_cast<Detector*>(f->data);
}

// The exact frequency is used, not rounded to a whole number of cycles per frame: 1000 Hz at 8000
// gives 2cos(pi/4), about 1.414.
float goertzelCoef(int frequency, int rate) {
  return static_cast<float>(2.0 * std::cos(2.0 * M_PI * frequency / rate));
}

// True when the frame holds the tone strongly enough.
bool hit(const int16_t* x, int n, float coef, float min_amplitude) {
  float energy = 0;
  float s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    const float v = x[i];
    energy += v * v;
    const float s = v + coef * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  if (!(energy > kMinEnergy)) return false;
  const float power = s1 * s1 + s2 * s2 - coef * s1 * s2;
  // Scales the result so that loudness cancels out. A sine of amplitude A has power near A²n²/4
  // and energy near A²n/2, giving about 1; two equally strong tones give about 0.5 each.
  // min_amplitude is therefore a share of the frame's energy, not a level.
  const float ratio = power / (energy * static_cast<float>(n) * 0.5f);
  return ratio >= min_amplitude;
}

void td_init(MSFilter* f) {
  Detector* d = new Detector();
  d->buffer = ms_bufferizer_new();
  d->frame.assign(static_cast<size_t>(d->frame_size / 2), 0);
  f->data = d;
}

void td_uninit(MSFilter* f) {
  Detector* d = det(f);
  ms_bufferizer_destroy(d->buffer);
  delete d;
  f->data = nullptr;
}

void td_process(MSFilter* f) {
  Detector* d = det(f);
  MSToneDefinition tone;
  float coef;
  {
    std::lock_guard<std::mutex> g(f->lock);
    tone = d->tone;
    coef = d->coef;
  }
  if (f->inputs[0] == nullptr) return;
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    // Copied before the message is handed on or freed, after which it may no longer be touched.
    if (tone.frequency != 0) ms_bufferizer_put(d->buffer, msgb_dup_chain(m));
    if (f->outputs[0] != nullptr) {
      ms_queue_put(f->outputs[0], m);
    } else {
      msgb_free_chain(m);
    }
  }
  if (tone.frequency == 0) return;
  const int n = d->frame_size / 2;
  // Ends at the first read that yields less than a full frame, so partial frames are not analysed.
  while (ms_bufferizer_read(d->buffer, reinterpret_cast<uint8_t*>(d->frame.data()),
                            d->frame_size) == d->frame_size) {
    if (hit(d->frame.data(), n, coef, tone.min_amplitude)) {
      // Ticker time of the call that met the run's first frame, not a position within the audio;
      // frames handled in one call share it.
      if (d->run_length == 0) d->start_time = f->ticker != nullptr ? f->ticker->time : 0;
      d->run_length += d->frame_duration;
      // Strictly longer: with min_duration 100, five hits reach 100 and the sixth, at 120,
      // reports.
      if (d->run_length > tone.min_duration && !d->reported) {
        MSToneReport report{};
        memcpy(report.tone_name, tone.tone_name, sizeof(report.tone_name));
        report.tone_start_time = d->start_time;
        ms_filter_notify(f, MS_TONE_DETECTOR_EVENT, &report);
        d->reported = true;
      }
    } else {
      // A single missed frame ends the run, so a tone that resumes is timed from zero and can be
      // reported again.
      d->run_length = 0;
      d->reported = false;
    }
  }
}

// Replaces the previous tone, as there is room for one.
int add_scan(MSFilter* f, void* a) {
  const MSToneDefinition wanted = *static_cast<MSToneDefinition*>(a);
  Detector* d = det(f);
  std::lock_guard<std::mutex> g(f->lock);
  d->tone = wanted;
  d->coef = goertzelCoef(wanted.frequency, d->rate);
  return 0;
}

// A zero frequency is what td_process takes as nothing to look for.
int clear_scans(MSFilter* f, void*) {
  std::lock_guard<std::mutex> g(f->lock);
  memset(&det(f)->tone, 0, sizeof(MSToneDefinition));
  return 0;
}

// Detached from the ticker only: the frame size changes with the rate.
int set_rate(MSFilter* f, void* a) {
  const int rate = *static_cast<int*>(a);
  if (rate < 1000 || rate > kMaxRate) return -1;
  Detector* d = det(f);
  std::lock_guard<std::mutex> g(f->lock);
  d->rate = rate;
  // Two bytes a sample: 16000 gives 320 samples, 640 bytes. The buffer is flushed below because
  // its audio has the old rate.
  d->frame_size = 2 * (rate * kFrameMs / 1000);
  d->frame.assign(static_cast<size_t>(d->frame_size / 2), 0);
  d->coef = goertzelCoef(d->tone.frequency, rate);
  ms_bufferizer_flush(d->buffer);
  return 0;
}

MSFilterMethod td_methods[] = {
    {MS_TONE_DETECTOR_ADD_SCAN, add_scan},
    {MS_TONE_DETECTOR_CLEAR_SCANS, clear_scans},
    {MS_FILTER_SET_SAMPLE_RATE, set_rate},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_tone_detector_desc = {MS_TONE_DETECTOR_ID,
                                      "MSToneDetector",
                                      "Custom tone detection filter.",
                                      MS_FILTER_OTHER,
                                      nullptr,
                                      1,
                                      1,
                                      td_init,
                                      nullptr,
                                      td_process,
                                      nullptr,
                                      td_uninit,
                                      td_methods,
                                      0};
