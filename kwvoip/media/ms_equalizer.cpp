// MSEqualizer: the gain table, its peaking bands, the taps from our own fixed-point inverse real
// FFT with a Hamming window, and the Q14 FIR filtering.
#include "kwvoip/media/ms_equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kwvoip/rtp/msgb.h"

namespace {

// Filters 16-bit audio with an FIR whose taps are derived from a table of gains per frequency bin.
// Setting a band multiplies table entries and raises needs_update. The next active block, or a
// request for the taps, then turns the table into taps through the inverse FFT, a shift by half
// the length and the window. eq_process sends each sample through filterSample, whose delay line
// carries over from block to block. The table and flags are shared under the filter's lock, while
// the transform and the filtering run outside it.
constexpr double kPi = 3.14159265358979323846;
// Also bounds growth in the transform: 16-bit input with 16 fractional bits, summed over 2048
// points and multiplied by a Q15 twiddle, needs about 60 bits and so fits int64_t.
constexpr int kMaxFftSize = 4096;
// Keeps k * rate in binFrequency within an int: even 2048 * 192000 is only 393216000.
constexpr int kMaxRate = 192000;

// ---- fixed-point inverse real FFT ----

// Intermediates carry 16 fractional bits beyond the 16-bit data, so that the rounding of each
// stage does not add up through an unnormalised transform.
constexpr int kFracBits = 16;

struct Cpx {
  int64_t r;
  int64_t i;
};

// Adding half of 2^15 before the shift rounds to nearest instead of always downwards.
int64_t q15Mul(int64_t a, int16_t w) {
  return (a * w + (1 << 14)) >> 15;
}

// (a.r + j a.i) * (wr + j wi), twiddles in Q15.
Cpx cmul(Cpx a, int16_t wr, int16_t wi) {
  return {q15Mul(a.r, wr) - q15Mul(a.i, wi), q15Mul(a.r, wi) + q15Mul(a.i, wr)};
}

// 1.0 would be 32768, which int16_t cannot hold, so cos(0) becomes 32767.
int16_t q15(double v) {
  return static_cast<int16_t>(std::clamp(std::lround(v * 32768.0), -32767L, 32767L));
}

// In-place unnormalised inverse complex FFT (e^{+j}), radix 2, m a power of two.
void inverseComplexFft(std::vector<Cpx>& z, int m) {
  // Bit-reversal reordering: j counts with its bits mirrored, so for m = 8, i = 1 pairs with j =
  // 4. Swapping only when i < j keeps a pair from being swapped back.
  for (int i = 1, j = 0; i < m; ++i) {
    int bit = m >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(z[static_cast<size_t>(i)], z[static_cast<size_t>(j)]);
  }
  for (int len = 2; len <= m; len <<= 1) {
    const int half = len / 2;
    // Looping over the twiddle index outside the blocks means each sine and cosine is computed
    // once per stage.
    for (int k = 0; k < half; ++k) {
      const double a = 2.0 * kPi * k / len;
      const int16_t wr = q15(std::cos(a));
      const int16_t wi = q15(std::sin(a));
      for (int s = 0; s < m; s += len) {
        Cpx& u = z[static_cast<size_t>(s + k)];
        Cpx& v = z[static_cast<size_t>(s + k + half)];
        // The twiddle for k = 0 is exactly 1, but in Q15 it would be 32767/32768 and shrink the
        // value slightly at every stage.
        const Cpx t = k == 0 ? v : cmul(v, wr, wi);
        const Cpx uu = u;
        u = {uu.r + t.r, uu.i + t.i};
        v = {uu.r - t.r, uu.i - t.i};
      }
    }
  }
}

int16_t sat16(int64_t v) {
  // Rounds to nearest while dropping the fractional bits: 1.5 is held as 98304, and adding 32768
  // before the shift gives 2.
  const int64_t rounded = (v + (int64_t{1} << (kFracBits - 1))) >> kFracBits;
  return static_cast<int16_t>(std::clamp<int64_t>(rounded, -32768, 32767));
}

// ---- equalizer ----

struct Equalizer {
  int rate = 8000;
  // Sizes the table, taps and delay line; it must be a power of two from 4 to kMaxFftSize for the
  // inverse FFT to accept it.
  int nfft = MS_EQUALIZER_NFFT;
  std::vector<int16_t> table;   // under the filter's lock
  std::vector<int16_t> taps;    // ticker thread (and get_taps under the lock)
  std::vector<int32_t> memory;  // 2 * nfft: each sample twice, so a window is contiguous
  // Index of the newest sample, from 0 to nfft - 1; it moves backwards.
  int mem_pos = 0;
  bool needs_update = true;  // under the filter's lock
  bool active = true;
};

Equalizer* eq(MSFilter* f) {
  return static_cast<Equalizer*>(f->data);
}

int unityValue(const Equalizer* e) {
  return 20000 / e->nfft;
}

int binFrequency(const Equalizer* e, int k) {
  return (k * e->rate + e->nfft / 2) / e->nfft;
}

// -1 when the frequency maps to no bin.
int frequencyBin(const Equalizer* e, float freq) {
  // Written as a negation so that NaN is refused along with negative values.
  if (!(freq >= 0)) return -1;
  // Limiting to half the rate before the cast keeps huge or infinite values out of the int
  // conversion.
  const int f = freq >= static_cast<float>(e->rate / 2) ? e->rate / 2 : static_cast<int>(freq);
  // Rounds to the nearest bin: 1000 Hz at 8000 Hz with 128 points gives 132000 / 8000, bin 16. The
  // topmost bin is then folded into the one below it.
  int bin = static_cast<int>((static_cast<int64_t>(f) * e->nfft + e->rate / 2) / e->rate);
  if (bin == e->nfft / 2) bin = e->nfft / 2 - 1;
  return bin;
}

// The table is a packed real spectrum: bin 0 first, then real and imaginary parts in pairs, and
// the real value at half the rate last. Only real entries are returned, so the imaginary parts
// stay 0.
int entryOfBin(const Equalizer* e, int k) {
  if (k == 0) return 0;
  if (k == e->nfft / 2) return e->nfft - 1;
  return 2 * k - 1;
}

float binGain(const Equalizer* e, int k) {
  return static_cast<float>(e->table[static_cast<size_t>(entryOfBin(e, k))]) *
         static_cast<float>(e->nfft) / 20000.0f;
}

// Gains build on what the entry already holds: 156 times 2.0 becomes 312, and a second 2.0 makes
// 624. An entry brought to 0 stays 0. Bin 0 is left alone, as is any bin when the gain is NaN.
void multiplyBin(Equalizer* e, int k, float g) {
  if (k < 1 || k > e->nfft / 2 || std::isnan(g)) return;
  // Gains far outside any useful range are held so the fixed-point product stays defined.
  const double gq = std::floor(std::clamp(static_cast<double>(g), 0.0, 65536.0) * 32768.0);
  int16_t& entry = e->table[static_cast<size_t>(entryOfBin(e, k))];
  const int64_t v = static_cast<int64_t>(entry) * static_cast<int64_t>(gq) / 32768;
  entry = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Equals gain at f0 and tends to 1 far from it. Where |f² - f0²| equals f times width it is the
// square root of gain, so a gain of 4 has fallen to 2 there.
float peak(int f, int f0, float gain, int width) {
  const float d = static_cast<float>(f) * static_cast<float>(f) -
                  static_cast<float>(f0) * static_cast<float>(f0);
  const float fw = static_cast<float>(f) * static_cast<float>(width);
  const float e2 = fw * fw;
  const float root = std::sqrt(gain);
  return (d * d + e2 * root) / (d * d + e2 / root);
}

// The negated test makes NaN count as outside, so a bin without a usable gain does not end the
// walk in applyBand.
bool outsideUnity(float g) {
  return !(g <= 1.1f && g >= 0.9f);
}

void applyBand(Equalizer* e, const MSEqBand& b) {
  const int mid = frequencyBin(e, b.frequency);
  if (mid < 0) return;
  const int f0 =
      b.frequency < static_cast<float>(e->rate / 2) ? static_cast<int>(b.frequency) : e->rate / 2;
  const int step = binFrequency(e, 1);
  const float wf = std::clamp(b.width, 0.0f, static_cast<float>(kMaxRate));
  int w = static_cast<int>(wf) - step / 2;
  // At least half a bin remains, since a width of 0 would make peak divide 0 by 0 at the centre.
  // With 63 Hz steps, a width of 0 becomes 31 and 200 becomes 169.
  w = std::max(w, step / 2);
  const float G = b.gain;
  multiplyBin(e, mid, G);
  // Walks up until the curve is within 10 % of 1 or bin nfft / 2 is done. Frequencies are taken
  // one step nearer the centre, which widens the peak: for a band at 1000 Hz with 128 points at
  // 8000 Hz, bin 17 is evaluated at 1063 - 63 and gets the full gain.
  for (int i = mid + 1;; ++i) {
    const float g = peak(binFrequency(e, i) - step, f0, G, w);
    multiplyBin(e, i, g);
    if (!(i < e->nfft / 2 && outsideUnity(g))) break;
  }
  for (int i = mid - 1; i >= 1; --i) {
    const float g = peak(binFrequency(e, i) + step, f0, G, w);
    multiplyBin(e, i, g);
    if (!outsideUnity(g)) break;
  }
}

// Ticker thread (or a test holding no other reference): taps from the table.
void computeTaps(Equalizer* e, const std::vector<int16_t>& table) {
  const int n = e->nfft;
  std::vector<int16_t> impulse(static_cast<size_t>(n));
  ms_equalizer_inverse_real_fft(table.data(), impulse.data(), n);
  // The transform puts the peak at index 0. Swapping the halves moves it to n / 2, where the
  // window is 1, giving a filter that delays by n / 2 samples.
  for (int i = 0; i < n / 2; ++i)
    std::swap(impulse[static_cast<size_t>(i)], impulse[static_cast<size_t>(n / 2 + i)]);
  for (int i = 0; i < n; ++i) {
    const float w = 0.54f - 0.46f * std::cos(2.0f * static_cast<float>(kPi) *
                                             static_cast<float>(i) / static_cast<float>(n));
    e->taps[static_cast<size_t>(i)] =
        static_cast<int16_t>(static_cast<float>(impulse[static_cast<size_t>(i)]) * w);
  }
}

// Copies the table and clears the flag in one locked step, then computes without the lock so
// setters need not wait for the transform. A band set meanwhile raises the flag again and is
// picked up by the next call.
void updateTapsIfNeeded(MSFilter* f) {
  Equalizer* e = eq(f);
  std::vector<int16_t> table;
  {
    std::lock_guard<std::mutex> g(f->lock);
    if (!e->needs_update) return;
    table = e->table;
    e->needs_update = false;
  }
  computeTaps(e, table);
}

int16_t filterSample(Equalizer* e, int16_t x) {
  const int n = e->nfft;
  // Storing each sample at mem_pos and mem_pos + n lets the loop read n samples in a row without
  // wrapping. With n = 128 and mem_pos 127, the window is 127 to 254.
  e->mem_pos = e->mem_pos == 0 ? n - 1 : e->mem_pos - 1;
  e->memory[static_cast<size_t>(e->mem_pos)] = x;
  e->memory[static_cast<size_t>(e->mem_pos + n)] = x;
  const int32_t* mem = e->memory.data() + e->mem_pos;  // newest first
  int64_t acc = 0;
  for (int j = 0; j < n; ++j) acc += static_cast<int64_t>(e->taps[static_cast<size_t>(j)]) * mem[j];
  // The limits are 32768 and -32767 in Q14, checked before the shift so the result fits int16_t
  // and stays within ±32767.
  if (acc >= 536870912) return 32767;
  if (acc < -536854528) return -32767;
  return static_cast<int16_t>(acc >> 14);
}

void eq_init(MSFilter* f) {
  Equalizer* e = new Equalizer();
  e->table.assign(static_cast<size_t>(e->nfft), 0);
  const int16_t unity = static_cast<int16_t>(unityValue(e));
  e->table[0] = unity;
  // Odd indices hold the real parts and, at nfft - 1, the value at half the rate, so this sets a
  // flat response with zero phase.
  for (int i = 1; i < e->nfft; i += 2) e->table[static_cast<size_t>(i)] = unity;
  e->taps.assign(static_cast<size_t>(e->nfft), 0);
  e->memory.assign(static_cast<size_t>(2 * e->nfft), 0);
  f->data = e;
}

void eq_uninit(MSFilter* f) {
  delete eq(f);
  f->data = nullptr;
}

void eq_process(MSFilter* f) {
  Equalizer* e = eq(f);
  if (f->inputs[0] == nullptr) return;
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    bool active;
    {
      std::lock_guard<std::mutex> g(f->lock);
      active = e->active;
    }
    if (active) {
      updateTapsIfNeeded(f);
      // Filtering happens in place over one array, so chained pieces are joined first.
      if (m->b_cont != nullptr) msgb_pullup(m, -1);
      auto* s = reinterpret_cast<int16_t*>(m->b_rptr);
      const int n = msgb_len(m) / 2;
      for (int i = 0; i < n; ++i) s[i] = filterSample(e, s[i]);
    }
    if (f->outputs[0] != nullptr) {
      ms_queue_put(f->outputs[0], m);
    } else {
      msgb_free_chain(m);
    }
  }
}

// Bands accumulate in the table, so setting one again multiplies its gain in once more instead of
// replacing it.
int set_gain(MSFilter* f, void* a) {
  const MSEqBand b = *static_cast<MSEqBand*>(a);
  // A band needs a real centre and a real, non-negative gain.
  if (!std::isfinite(b.frequency) || !std::isfinite(b.gain) || b.gain < 0 || std::isnan(b.width))
    return -1;
  std::lock_guard<std::mutex> g(f->lock);
  applyBand(eq(f), b);
  eq(f)->needs_update = true;
  return 0;
}

// Reports the gain of the nearest bin, including the effect of overlapping bands, or 0 for a
// frequency that maps to no bin.
int get_gain(MSFilter* f, void* a) {
  auto* b = static_cast<MSEqBand*>(a);
  std::lock_guard<std::mutex> g(f->lock);
  const int bin = frequencyBin(eq(f), b->frequency);
  b->gain = bin < 0 ? 0.0f : binGain(eq(f), bin);
  b->width = 0;
  return 0;
}

int set_active(MSFilter* f, void* a) {
  std::lock_guard<std::mutex> g(f->lock);
  eq(f)->active = *static_cast<int*>(a) != 0;
  return 0;
}

int set_rate(MSFilter* f, void* a) {
  const int rate = *static_cast<int*>(a);
  if (rate <= 0 || rate > kMaxRate) return -1;
  std::lock_guard<std::mutex> g(f->lock);
  eq(f)->rate = rate;
  // Gains stay with their bins, not their frequencies: bin 16 of 128 is 1000 Hz at 8000 Hz but
  // 2000 Hz at 16000 Hz.
  eq(f)->needs_update = true;
  return 0;
}

// The caller's array must hold nfft / 2 floats, the number get_nfreqs reports.
int dump_state(MSFilter* f, void* a) {
  auto* out = static_cast<float*>(a);
  std::lock_guard<std::mutex> g(f->lock);
  for (int k = 0; k < eq(f)->nfft / 2; ++k) out[k] = binGain(eq(f), k);
  return 0;
}

int get_nfreqs(MSFilter* f, void* a) {
  *static_cast<int*>(a) = eq(f)->nfft / 2;
  return 0;
}

MSFilterMethod eq_methods[] = {
    {MS_EQUALIZER_SET_GAIN, set_gain},
    {MS_EQUALIZER_GET_GAIN, get_gain},
    {MS_EQUALIZER_SET_ACTIVE, set_active},
    {MS_FILTER_SET_SAMPLE_RATE, set_rate},
    {MS_EQUALIZER_DUMP_STATE, dump_state},
    {MS_EQUALIZER_GET_NUM_FREQUENCIES, get_nfreqs},
    {0, nullptr},
};

}  // namespace

// Computes n real samples with a complex transform of half the size. A length that is not a power
// of two from 4 to 4096 returns -1 and leaves out untouched.
int ms_equalizer_inverse_real_fft(const int16_t* spectrum, int16_t* out, int n) {
  if (n < 4 || n > kMaxFftSize || (n & (n - 1)) != 0) return -1;
  const int m = n / 2;
  // Bin k as a complex value, k = 0..m.
  auto bin = [&](int k) -> Cpx {
    const auto up = [](int16_t v) { return static_cast<int64_t>(v) * (int64_t{1} << kFracBits); };
    if (k == 0) return {up(spectrum[0]), 0};
    if (k == m) return {up(spectrum[n - 1]), 0};
    return {up(spectrum[2 * k - 1]), up(spectrum[2 * k])};
  };
  // Z[k] = (X[k] + conj(X[m-k])) + j e^{j 2 pi k / n} (X[k] - conj(X[m-k])): the even samples
  // are the real parts and the odd samples the imaginary parts of the m-point inverse of Z.
  std::vector<Cpx> z(static_cast<size_t>(m));
  for (int k = 0; k < m; ++k) {
    const Cpx a = bin(k);
    const Cpx b = bin(m - k);
    const Cpx sum = {a.r + b.r, a.i - b.i};
    const Cpx diff = {a.r - b.r, a.i + b.i};
    const double ang = 2.0 * kPi * k / n;
    // j * e^{j ang} = -sin + j cos
    const Cpx rot = cmul(diff, q15(-std::sin(ang)), q15(std::cos(ang)));
    z[static_cast<size_t>(k)] = {sum.r + rot.r, sum.i + rot.i};
  }
  inverseComplexFft(z, m);
  for (int i = 0; i < m; ++i) {
    out[2 * i] = sat16(z[static_cast<size_t>(i)].r);
    out[2 * i + 1] = sat16(z[static_cast<size_t>(i)].i);
  }
  return 0;
}

// Copies at most n taps but returns the full count, so a caller can tell when its array was too
// short.
int ms_equalizer_get_taps(MSFilter* f, int16_t* taps, int n) {
  if (f == nullptr || f->desc != &ms_equalizer_desc) return -1;
  Equalizer* e = eq(f);
  updateTapsIfNeeded(f);
  const int count = std::min(n, e->nfft);
  memcpy(taps, e->taps.data(), static_cast<size_t>(count) * 2);
  return e->nfft;
}

MSFilterDesc ms_equalizer_desc = {MS_EQUALIZER_ID,
                                  "MSEqualizer",
                                  "Parametric sound equalizer.",
                                  MS_FILTER_OTHER,
                                  nullptr,
                                  1,
                                  1,
                                  eq_init,
                                  nullptr,
                                  eq_process,
                                  nullptr,
                                  eq_uninit,
                                  eq_methods,
                                  0};
