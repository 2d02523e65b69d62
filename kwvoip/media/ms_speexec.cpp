// MSSpeexEC: far-end pass-through, optional speexdsp echo cancelling of the microphone audio,
// then the microphone low-pass (Q13 biquad, -3 dB near 5.9 kHz at 16 kHz) and a 1.5 gain.
#include "kwvoip/media/ms_speexec.h"

#include <speex/speex_echo.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/rtp/msgb.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {

// Read by the call engine's statistics from another thread.
std::atomic<int> g_mic_count{0};

constexpr int kMaxRate = 192000;
constexpr int kMaxFrameSamples = 8192;
constexpr int kMaxTailMs = 2000;
constexpr int kMaxDelayMs = 2000;
// The far-end reference may run ahead of the microphone by this much beyond the set delay
// (clock drift, a burst after a gap) before its oldest audio is dropped.
constexpr int kMaxReferenceSlackMs = 200;

struct Settings {
  int rate = 16000;
  int delay_ms = 0;
  int frame = 0;    // samples; 0: 20 ms at the rate
  int tail_ms = 0;  // 0: the default tail
  bool cancel = false;
  bool operator==(const Settings&) const = default;
};

struct SpeexEc {
  // Low-pass history, runs on from message to message.
  int16_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  Settings wanted;   // under the filter's lock
  Settings running;  // ticker thread only
  bool built = false;
  SpeexEchoState* echo = nullptr;
  MSBufferizer* far = nullptr;  // far-end reference, delayed
  MSBufferizer* mic = nullptr;
  std::vector<int16_t> mic_frame, far_frame;
  int enable_dump = 0;
  int no_ice = 0;
  std::atomic<bool> shape{true};  // microphone low-pass and gain
};

SpeexEc* ec(MSFilter* f) {
  return static_cast<SpeexEc*>(f->data);
}

int16_t clip(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, -32760, 32760));
}

// The microphone conditioning, in place on n samples (n <= MS_SPEEX_EC_MAX_PIECE per piece);
// nothing when it is switched off.
void lowPassAndGain(SpeexEc* s, int16_t* data, int n) {
  if (!s->shape.load(std::memory_order_relaxed)) return;
  int16_t copy[MS_SPEEX_EC_MAX_PIECE];
  for (int off = 0; off < n; off += MS_SPEEX_EC_MAX_PIECE) {
    const int len = std::min(MS_SPEEX_EC_MAX_PIECE, n - off);
    int16_t* p = data + off;
    memcpy(copy, p, static_cast<size_t>(len) * 2);
    for (int i = 0; i < len; ++i) {
      const int32_t x = copy[i];
      const int32_t acc = 4526 * x + 9052 * s->x1 + 4526 * s->x2 - 7320 * s->y1 - 2592 * s->y2;
      const int16_t y = clip(acc >> 13);
      s->x2 = s->x1;
      s->x1 = static_cast<int16_t>(x);
      s->y2 = s->y1;
      s->y1 = y;
      p[i] = y;
    }
    for (int i = 0; i < len; ++i) p[i] = clip((static_cast<int32_t>(p[i]) * 3) >> 1);
  }
}

int frameSamples(const Settings& st) {
  return st.frame > 0 ? st.frame : st.rate * MS_SPEEX_EC_DEFAULT_FRAME_MS / 1000;
}

void dropCanceller(SpeexEc* s) {
  if (s->echo != nullptr) speex_echo_state_destroy(s->echo);
  s->echo = nullptr;
  ms_bufferizer_flush(s->far);
  ms_bufferizer_flush(s->mic);
}

// Ticker thread: brings the canceller in line with the settings the methods stored.
void applySettings(MSFilter* f) {
  SpeexEc* s = ec(f);
  Settings want;
  {
    std::lock_guard<std::mutex> g(f->lock);
    want = s->wanted;
  }
  if (s->built && want == s->running) return;
  // Microphone audio still buffered for the old canceller is flushed with it; far-end audio is
  // only a reference.
  dropCanceller(s);
  s->running = want;
  s->built = true;
  if (!want.cancel) return;
  const int frame = frameSamples(want);
  const int tail_ms = want.tail_ms > 0 ? want.tail_ms : MS_SPEEX_EC_DEFAULT_TAIL_MS;
  const int tail =
      std::max(frame, static_cast<int>(static_cast<int64_t>(want.rate) * tail_ms / 1000));
  s->echo = speex_echo_state_init(frame, tail);
  int rate = want.rate;
  speex_echo_ctl(s->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  s->mic_frame.assign(static_cast<size_t>(frame), 0);
  s->far_frame.assign(static_cast<size_t>(frame), 0);
  // The echo reaches the microphone |delay| after the far end passes here: the reference
  // starts with that much silence.
  const int delay_bytes =
      2 * static_cast<int>(static_cast<int64_t>(want.rate) * want.delay_ms / 1000);
  if (delay_bytes > 0) {
    msgb* z = msgb_alloc(delay_bytes, 0);
    memset(z->b_wptr, 0, static_cast<size_t>(delay_bytes));
    z->b_wptr += delay_bytes;
    ms_bufferizer_put(s->far, z);
  }
  rtp_debug("echo canceller on: rate=%d frame=%d tail=%d delay=%dms", want.rate, frame, tail,
            want.delay_ms);
}

void ec_init(MSFilter* f) {
  SpeexEc* s = new SpeexEc();
  s->far = ms_bufferizer_new();
  s->mic = ms_bufferizer_new();
  f->data = s;
  g_mic_count.store(0, std::memory_order_relaxed);
}

void ec_uninit(MSFilter* f) {
  SpeexEc* s = ec(f);
  dropCanceller(s);
  ms_bufferizer_destroy(s->far);
  ms_bufferizer_destroy(s->mic);
  delete s;
  f->data = nullptr;
}

void cancelBuffered(MSFilter* f) {
  SpeexEc* s = ec(f);
  const int frame = static_cast<int>(s->mic_frame.size());
  const int bytes = 2 * frame;
  const int delay_bytes =
      2 * static_cast<int>(static_cast<int64_t>(s->running.rate) * s->running.delay_ms / 1000);
  const int slack_bytes = 2 * (s->running.rate * kMaxReferenceSlackMs / 1000);
  while (ms_bufferizer_get_avail(s->far) > delay_bytes + bytes + slack_bytes) {
    ms_bufferizer_read(s->far, reinterpret_cast<uint8_t*>(s->far_frame.data()), bytes);
  }
  while (ms_bufferizer_get_avail(s->mic) >= bytes) {
    ms_bufferizer_read(s->mic, reinterpret_cast<uint8_t*>(s->mic_frame.data()), bytes);
    // Without far-end audio there is nothing to cancel but the filter keeps adapting on silence.
    if (ms_bufferizer_read(s->far, reinterpret_cast<uint8_t*>(s->far_frame.data()), bytes) !=
        bytes) {
      std::fill(s->far_frame.begin(), s->far_frame.end(), 0);
    }
    msgb* out = msgb_alloc(bytes, 0);
    auto* o = reinterpret_cast<int16_t*>(out->b_wptr);
    speex_echo_cancellation(s->echo, s->mic_frame.data(), s->far_frame.data(), o);
    out->b_wptr += bytes;
    lowPassAndGain(s, o, frame);
    ms_queue_put(f->outputs[1], out);
    g_mic_count.fetch_add(1, std::memory_order_relaxed);
  }
}

void ec_process(MSFilter* f) {
  SpeexEc* s = ec(f);
  applySettings(f);
  const bool cancel = s->echo != nullptr;
  if (f->inputs[0] != nullptr) {
    while (msgb* m = ms_queue_get(f->inputs[0])) {
      if (cancel) ms_bufferizer_put(s->far, msgb_dup_chain(m));
      if (f->outputs[0] != nullptr) {
        ms_queue_put(f->outputs[0], m);
      } else {
        msgb_free_chain(m);
      }
    }
  }
  if (f->inputs[1] == nullptr) return;
  if (cancel) {
    ms_bufferizer_put_from_queue(s->mic, f->inputs[1]);
    if (f->outputs[1] == nullptr) {
      ms_bufferizer_flush(s->mic);
      return;
    }
    cancelBuffered(f);
    return;
  }
  while (msgb* m = ms_queue_get(f->inputs[1])) {
    if (m->b_cont != nullptr) msgb_pullup(m, -1);
    lowPassAndGain(s, reinterpret_cast<int16_t*>(m->b_rptr), msgb_len(m) / 2);
    g_mic_count.fetch_add(1, std::memory_order_relaxed);
    if (f->outputs[1] != nullptr) {
      ms_queue_put(f->outputs[1], m);
    } else {
      msgb_free_chain(m);
    }
  }
}

int argI(void* a) {
  return *static_cast<int*>(a);
}

template <int Settings::*Field>
int setBounded(MSFilter* f, void* a, int lo, int hi) {
  const int v = argI(a);
  if (v < lo || v > hi) return -1;
  std::lock_guard<std::mutex> g(f->lock);
  ec(f)->wanted.*Field = v;
  return 0;
}

int set_rate(MSFilter* f, void* a) {
  return setBounded<&Settings::rate>(f, a, 8000, kMaxRate);
}
int set_delay(MSFilter* f, void* a) {
  return setBounded<&Settings::delay_ms>(f, a, 0, kMaxDelayMs);
}
int set_frame(MSFilter* f, void* a) {
  return setBounded<&Settings::frame>(f, a, 0, kMaxFrameSamples);
}
int set_tail(MSFilter* f, void* a) {
  return setBounded<&Settings::tail_ms>(f, a, 0, kMaxTailMs);
}
int ignore_byte(MSFilter*, void*) {
  return 0;
}
int enable_canceller(MSFilter* f, void* a) {
  std::lock_guard<std::mutex> g(f->lock);
  ec(f)->wanted.cancel = argI(a) != 0;
  return 0;
}
int enable_mic_shaping(MSFilter* f, void* a) {
  ec(f)->shape.store(argI(a) != 0, std::memory_order_relaxed);
  return 0;
}
int get_canceller(MSFilter* f, void* a) {
  std::lock_guard<std::mutex> g(f->lock);
  *static_cast<int*>(a) = ec(f)->wanted.cancel ? 1 : 0;
  return 0;
}

MSFilterMethod ec_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, set_rate},
    {MS_ECHO_CANCELLER_SET_DELAY, set_delay},
    {MS_ECHO_CANCELLER_SET_FRAMESIZE, set_frame},
    {MS_ECHO_CANCELLER_SET_TAIL_LENGTH, set_tail},
    {MS_ECHO_CANCELLER_OPTION_3, ignore_byte},
    {MS_ECHO_CANCELLER_OPTION_4, ignore_byte},
    {MS_SPEEX_EC_ENABLE_CANCELLER, enable_canceller},
    {MS_SPEEX_EC_GET_CANCELLER, get_canceller},
    {MS_SPEEX_EC_ENABLE_MIC_SHAPING, enable_mic_shaping},
    {0, nullptr},
};

}  // namespace

void ms_speex_ec_set_session_info(MSFilter* f, int enable_dump, int no_ice_transport) {
  if (f == nullptr || f->desc != &ms_speex_ec_desc) return;
  std::lock_guard<std::mutex> g(f->lock);
  ec(f)->enable_dump = enable_dump;
  ec(f)->no_ice = no_ice_transport;
}

int ms_speex_ec_get_mic_count() {
  return g_mic_count.load(std::memory_order_relaxed);
}

MSFilterDesc ms_speex_ec_desc = {MS_SPEEX_EC_ID,
                                 "MSSpeexEC",
                                 "Echo canceller using speex library",
                                 MS_FILTER_OTHER,
                                 nullptr,
                                 2,
                                 2,
                                 ec_init,
                                 nullptr,
                                 ec_process,
                                 nullptr,
                                 ec_uninit,
                                 ec_methods,
                                 0};
