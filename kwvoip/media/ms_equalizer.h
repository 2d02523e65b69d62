// MSEqualizer: a linear-phase FIR equalizer (128 taps, Q14) whose response is a table of
// per-bin gains shaped by peaking bands; the taps come from a 16-bit inverse real FFT of the
// table. Runs on its ticker's thread; the band methods may be called while it runs.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"

extern MSFilterDesc ms_equalizer_desc;

struct MSEqBand {
  float frequency;  // centre, Hz
  float gain;       // linear
  float width;      // Hz
};

constexpr int MS_EQUALIZER_NFFT = 128;

constexpr uint32_t MS_EQUALIZER_SET_GAIN = 0x3b000c;    // MSEqBand
constexpr uint32_t MS_EQUALIZER_GET_GAIN = 0x3b010c;    // MSEqBand in (frequency) and out (gain)
constexpr uint32_t MS_EQUALIZER_SET_ACTIVE = 0x3b0204;  // int
constexpr uint32_t MS_EQUALIZER_DUMP_STATE = 0x3b0304;  // float[nfft / 2] out
constexpr uint32_t MS_EQUALIZER_GET_NUM_FREQUENCIES = 0x3b0404;  // int out

// The inverse real FFT of the equalizer, exposed for its tests. |spectrum| holds n values in
// the packed real layout (entry 0 the DC bin, entries 2k-1 and 2k the real and imaginary parts
// of bin k, entry n-1 bin n/2); |out| receives n samples. Unnormalised: bins all v give n * v
// at index 0. 16-bit data, Q15 twiddles, intermediates with 16 extra fractional bits, results
// rounded and saturated to 16 bits.
// n is a power of two from 4 to 4096; returns -1 otherwise.
int ms_equalizer_inverse_real_fft(const int16_t* spectrum, int16_t* out, int n);
// The current taps (n values) after any pending recomputation, for tests; returns n.
int ms_equalizer_get_taps(MSFilter* f, int16_t* taps, int n);
