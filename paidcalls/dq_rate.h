// DQRate: the built-in per-minute prices of calls to telephone numbers, in US dollars, by
// destination country (132 rows, index-aligned with the telephone number tables) and call class
// (0 standard, 1 premium, 2 business). A rate of 0 means no rate. Constant data; no look-up
// allocates.
#pragma once

#include <string_view>

class DQRate {
 public:
  static constexpr int kRowCount = 132;

  // The rates of row |index| (0..131) and class |cls| (0..2); 0 outside those ranges.
  static float getFixedRate(int index, int cls);
  static float getMobileRate(int index, int cls);
  // The rate of the first row whose country code equals |iso| exactly (case matters); 0 when no
  // row has it.
  static float getFixedRateByIso(std::string_view iso, int cls);
  static float getMobileRateByIso(std::string_view iso, int cls);
  // The row's country code; empty for the rows without one and outside 0..131.
  static std::string_view isoAt(int index);
};

// Whether a stored credit (US dollars) is too low to place a paid call: the credit is widened to
// double before it is compared with 0.02, so a stored 0.02f (just below 0.02) is refused. Every
// credit gate asks this one function.
bool creditTooLow(float stored);
