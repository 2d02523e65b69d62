// DQTelephony: typed numbers in international form, and the radio kind written as a setting.
#include "utils/dq_telephony.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(DQTelephony, AddPrefixMakesTheInternationalForm) {
  auto& t = DQTelephony::sharedTelephony();
  struct Case {
    const char* iso;
    const char* typed;
    const char* want;
  };
  const Case cases[] = {
      {"us", "5551234", "+15551234"},   {"cn", "13800000001", "+8613800000001"},
      {"gb", "07700900123", "+447700900123"},  // the trunk 0 goes
      {"de", "0049301234", "+49301234"},        // 00 becomes +
      {"us", "01144201234", "+44201234"},       // 011 becomes +
      {"us", "+8613800000001", "+8613800000001"}, {"us", "", ""}, {"us", "demo99", "demo99"},
      {"us", "555-1234", "555-1234"}, {"us", "55+5", "55+5"}, {"zz", "5551234", "5551234"},  // no table row
  };
  for (const auto& c : cases) {
    t.setIsoCountryCode(c.iso);
    EXPECT_EQ(t.addPrefix(c.typed), c.want) << c.iso << " " << c.typed;
  }
}

TEST(DQTelephony, RadioKindIsWrittenAsCellularNetwork) {
  std::map<std::string, int64_t> written;
  DQTelephony::setSettingWriter([&](const std::string& k, int64_t v) { written[k] = v; });
  const std::pair<const char*, int> cases[] = {{"LTE", 4}, {"EDGE", 2}, {"WCDMA", 3}, {"GPRS", 1}, {"", 1}};
  for (auto [kind, want] : cases) {
    std::string k = kind;
    DQTelephony::setRadioAccessSource([k] { return k; });
    EXPECT_EQ(DQTelephony::cellularNetworkType(), want) << kind;
    EXPECT_EQ(written["cellularNetwork"], want) << kind;
  }
  DQTelephony::setRadioAccessSource(nullptr);
  DQTelephony::setSettingWriter(nullptr);
}

}  // namespace
