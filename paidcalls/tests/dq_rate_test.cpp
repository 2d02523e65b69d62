// The built-in rate table and the credit gate.
#include "paidcalls/dq_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/dq_telephony.h"

namespace {

TEST(DQRate, RowsAsListed) {
  struct Case {
    const char* iso;
    // Both arrays are indexed by the class, 0 to 2.
    float fixed[3];
    float mobile[3];
  };
  // A rate of 0 stands for no price, and it can be missing for one class alone, as for "cl" in
  // class 2. The lookup is case-sensitive, so "US" finds nothing where "us" does, and an unknown
  // or empty code gives zeros as well.
  const Case cases[] = {
      {"tw", {0.0162f, 0.01782f, 0.01885f}, {0.072f, 0.10287f, 0.14131f}},
      {"th", {0.01013f, 0.025245f, 0.0307125f}, {0.010125f, 0.023895f, 0.0307125f}},
      {"ca", {0.00459f, 0.00459f, 0.00611f}, {0.00459f, 0.00459f, 0.00611f}},
      {"us", {0.005f, 0.005f, 0.005f}, {0.005f, 0.005f, 0.005f}},
      {"gb", {0.006f, 0.00702f, 0.00923f}, {0.01863f, 0.018225f, 0.0225875f}},
      {"hk", {0.012555f, 0.013635f, 0.0196625f}, {0.00297f, 0.02106f, 0.0196625f}},
      {"cl", {0.02511f, 0.025245f, 0.0f}, {0.0297f, 0.189135f, 0.0f}},
      {"cz", {0.02457f, 0.02484f, 0.02795f}, {0.024165f, 0.029025f, 0.0417625f}},
      {"pr", {0, 0, 0}, {0, 0, 0}},
      {"ee", {0, 0, 0}, {0, 0, 0}},
      {"US", {0, 0, 0}, {0, 0, 0}},
      {"zz", {0, 0, 0}, {0, 0, 0}},
      {"", {0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    for (int cls = 0; cls < 3; ++cls) {
      // Exact comparison works here because the expected values are float literals and not results
      // of a calculation.
      EXPECT_EQ(DQRate::getFixedRateByIso(c.iso, cls), c.fixed[cls]) << c.iso << " F" << cls;
      EXPECT_EQ(DQRate::getMobileRateByIso(c.iso, cls), c.mobile[cls]) << c.iso << " M" << cls;
    }
  }
  // The same rates by index: 14 is "us" and 70 is "gb".
  EXPECT_EQ(DQRate::getFixedRate(14, 1), 0.005f);
  EXPECT_EQ(DQRate::getMobileRate(70, 0), 0.01863f);
  // A class or row outside the table, above or below it, gives 0 and is not used as an index.
  EXPECT_EQ(DQRate::getFixedRate(0, 3), 0.0f);
  EXPECT_EQ(DQRate::getFixedRate(132, 0), 0.0f);
  EXPECT_EQ(DQRate::getMobileRate(-1, 0), 0.0f);
  EXPECT_EQ(DQRate::getFixedRateByIso("us", -1), 0.0f);
}

TEST(DQRate, TableShape) {
  int priced = 0;
  for (int i = 0; i < DQRate::kRowCount; ++i) {
    bool any = false;
    // A row counts as priced when at least one of its six rates is not 0.
    for (int cls = 0; cls < 3; ++cls) any = any || DQRate::getFixedRate(i, cls) != 0 || DQRate::getMobileRate(i, cls) != 0;
    priced += any ? 1 : 0;
    // The rows from 122 on have neither a code nor a price.
    if (i >= 122) {
      EXPECT_FALSE(any) << i;
      EXPECT_EQ(DQRate::isoAt(i), "") << i;
    } else {
      // Index-aligned with the telephone number tables.
      EXPECT_EQ(DQRate::isoAt(i), DQTelephony::countryCodeList()[static_cast<size_t>(i)][0]) << i;
    }
  }
  // Pricing a new country or dropping one changes this count.
  EXPECT_EQ(priced, 63);
  // The code "ee" stands at two indexes, so a code does not always lead back to a single row.
  EXPECT_EQ(DQRate::isoAt(32), "ee");
  EXPECT_EQ(DQRate::isoAt(101), "ee");
  EXPECT_EQ(DQRate::isoAt(13), "ca");
  EXPECT_EQ(DQRate::isoAt(14), "us");
}

TEST(CreditGate, StoredCreditIsWidenedBeforeTheComparison) {
  // The limit is the double 0.02, so a stored 0.02f falls just below it and is refused, while
  // 0.0201f passes. NaN compares false with everything; the gate must therefore be written so that
  // a failed comparison means too low.
  const std::pair<float, bool> cases[] = {
      {0.0f, true},   {0.019f, true},  {0.02f, true},  // 0.02f is 0.0199999996 widened
      {0.0201f, false}, {0.03f, false}, {5.0f, false}, {-1.0f, true},
      {std::numeric_limits<float>::quiet_NaN(), true},
  };
  for (auto [credit, low] : cases) EXPECT_EQ(creditTooLow(credit), low) << credit;
}

}  // namespace
