// DQTelephony: the number tables, validation, the international form of typed numbers, the
// look-up functions, and the radio kind written as a setting.
#include "utils/dq_telephony.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "utils/ns_strings.h"

namespace {

// Settings the telephony object reads, set per case.
class TelephonyTest : public ::testing::Test {
 protected:
  // The reader looks into the map at the time of each call, so a test can change its settings
  // after this has run. A key that is not in the map is answered as "not set", which differs from
  // an empty value.
  void SetUp() override {
    DQTelephony::setSettingReader([this](const std::string& key) -> std::optional<std::string> {
      auto it = settings.find(key);
      if (it == settings.end()) return std::nullopt;
      return it->second;
    });
  }
  // The reader holds a pointer to this fixture, which is destroyed after the test, so it must not
  // stay installed. The localizer is cleared here as well because LookUps installs one and does
  // not remove it itself.
  void TearDown() override {
    DQTelephony::setSettingReader(nullptr);
    DQTelephony::setLocalizer(nullptr);
  }
  // Empty at the start of every test, as the framework makes a new fixture object for each one.
  std::map<std::string, std::string> settings;
};

TEST_F(TelephonyTest, AddPrefixMakesTheInternationalForm) {
  // The telephony object is shared by all tests, and a country set on it stays until the next call
  // that changes it. Tests here therefore set the country themselves before they rely on it.
  auto& t = DQTelephony::sharedTelephony();
  struct Case {
    const char* iso;
    const char* myUsername;  // "" for none
    const char* typed;
    const char* want;
  };
  const Case cases[] = {
      {"tw", "", "0912345678", "+886912345678"},        // trunk "0" dropped, then the country's code
      {"tw", "", "0886912345678", "+886912345678"},     // "+" for the trunk "0" already fits
      {"us", "+14155550100", "5551234", "+14155551234"},  // the own area code in front
      {"us", "", "5551234", "5551234"},                  // no own number: nothing fits
      {"ca", "+1604", "5551234", "+16045551234"},
      {"us", "+8613800000001", "5551234", "5551234"},    // own number not North American
      {"br", "+5511987654321", "98765432", "+551198765432"},
      {"br", "", "98765432", "98765432"},
      {"us", "", "00886912345678", "+886912345678"},     // "00" becomes "+"
      {"us", "", "00447700900123", "00447700900123"},    // another country's "00" number: unchanged
      {"us", "", "011886912345678", "+886912345678"},    // "011" becomes "+"
      {"tw", "", "005886912345678", "+886912345678"},    // a carrier digit after "00"
      {"us", "", "005886912345678", "005886912345678"},  // ... only in "tw" and "id"
      {"us", "", "2125551234", "+12125551234"},
      {"us", "", "02125551234", "+12125551234"},
      {"cn", "", "13800000001", "+8613800000001"},
      {"gb", "", "07700900123", "+447700900123"},
      {"us", "", "912345678", "+886912345678"},          // row 0 as the last resort
      {"tw", "", "886912345678", "+886912345678"},       // "+" in front fits row 0
      {"gb", "", "07700", "7700"},                       // nothing fits: without the trunk "0"
      {"zz", "", "0500000000", "+966500000000"},         // no row: "sa" is used
      {"zz", "", "500000000", "+966500000000"},
      {"us", "", "+8613800000001", "+8613800000001"},
      {"us", "", "", ""},
      {"us", "", "demo99", "demo99"},
      {"us", "", "555-1234", "555-1234"},
      {"us", "", "55+5", "55+5"},
  };
  for (const auto& c : cases) {
    // An own number left from an earlier row would supply its area code to this one: "5551234" in
    // "us" is completed with "+1415" in one row and must stay unchanged in the next.
    settings.clear();
    // An empty own number leaves the key out of the map, so the reader answers "not set" instead
    // of an empty text.
    if (*c.myUsername) settings["myUsername"] = c.myUsername;
    t.setIsoCountryCode(c.iso);
    // The country and the typed number are added to a failure message, since the rows share this
    // one line.
    EXPECT_EQ(t.addPrefix(c.typed), c.want) << c.iso << " " << c.typed;
  }
}

// No setting is filled in, so these results come from the country and the typed digits alone.
// Numbers that are too short or contain a blank must come back exactly as typed.
TEST_F(TelephonyTest, AddLandLinePrefix) {
  auto& t = DQTelephony::sharedTelephony();
  const std::array<const char*, 3> cases[] = {
      {"it", "0612345678", "+390612345678"},  // Italy keeps its "0"
      {"fr", "0123456789", "+33123456789"},
      {"cn", "01012345678", "+861012345678"},
      {"tw", "0221234567", "+886221234567"},
      {"us", "00886221234567", "+886221234567"},
      {"us", "12345", "12345"},
      {"us", "0012", "0012"},
      {"us", "+390612345678", "+390612345678"},
      {"us", "06 1234", "06 1234"},
  };
  for (const auto& [iso, typed, want] : cases) {
    t.setIsoCountryCode(iso);
    EXPECT_EQ(t.addLandLinePrefix(typed), want) << iso << " " << typed;
  }
}

TEST_F(TelephonyTest, Validation) {
  auto& t = DQTelephony::sharedTelephony();
  // Without a second argument row 0 is used, "tw": the number begins with "+8869" and has 13
  // characters, the "+" included.
  EXPECT_TRUE(DQTelephony::validate("+886912345678"));
  EXPECT_FALSE(DQTelephony::validate("+8613812345678"));  // only row 0
  // Row 15 is the one that getCountryIndex gives for "+86" numbers in LookUps.
  EXPECT_TRUE(DQTelephony::validate("+8613812345678", 15));
  EXPECT_FALSE(DQTelephony::validate("+861381234567", 15));   // one short
  EXPECT_FALSE(DQTelephony::validate("+8623812345678", 15));  // not a mobile beginning
  // Rows run from 0 to 131. An index just past the end or below zero must give false and must not
  // read outside the table.
  EXPECT_FALSE(DQTelephony::validate("+8613812345678", 132));
  EXPECT_FALSE(DQTelephony::validate("+8613812345678", -1));
  EXPECT_TRUE(DQTelephony::validateLandLine("+88621234567"));   // 12
  EXPECT_TRUE(DQTelephony::validateLandLine("+886212345678"));  // 13
  // 11 characters with the "+", while row 0 of the fixed-line table takes 13 or 12.
  EXPECT_FALSE(DQTelephony::validateLandLine("+8862123456"));
  EXPECT_TRUE(DQTelephony::validateLandLine("+861012345678", 15));
  // Row 13 is Canada, where "+1905" stands twice among the beginnings; the repetition must not
  // keep the number from matching.
  EXPECT_TRUE(DQTelephony::validate("+19055551234", 13));  // a beginning listed twice
  struct Case {
    const char* iso;
    // Optional, because a missing number is a case of its own and must be refused like a wrong
    // one.
    std::optional<std::string> number;
    bool want;
  };
  const Case cases[] = {
      {"tw", "0912345678", true},  // "0" dropped, "+886" in front
      {"tw", "912345678", true},
      {"tw", "886912345678", true},   // "+" in front
      {"tw", "+886912345678", true},  // as typed
      {"tw", "0012345678", false},
      {"tw", "091234", false},  // fewer than 7
      {"tw", std::nullopt, false},
      {"cn", "13812345678", true},
      {"cn", "0912345678", false},
      {"", "500000000", true},  // no country: row 89
  };
  for (const auto& c : cases) {
    // Validation goes by the country held in the shared object, so it is set anew for each row;
    // the empty one selects row 89.
    t.setIsoCountryCode(c.iso);
    EXPECT_EQ(t.validWithCurrentISO(c.number), c.want) << c.iso << " " << c.number.value_or("(none)");
  }
}

TEST_F(TelephonyTest, LookUps) {
  auto& t = DQTelephony::sharedTelephony();
  // Row 89, "sa", answers for every code that is not found, and also for an empty or missing one.
  // The comparison is case-sensitive, so "TW" ends there too. "ee" stands on rows 32 and 101, and
  // the first one wins.
  const std::pair<std::optional<std::string>, int> isoIndexes[] = {
      {"tw", 0}, {"ee", 32}, {"ca", 13}, {"us", 14}, {"lk", 131}, {"zz", 89}, {"", 89}, {std::nullopt, 89}, {"TW", 89},
  };
  for (const auto& [iso, want] : isoIndexes) {
    EXPECT_EQ(DQTelephony::getCountryCodeIndex(iso), want) << iso.value_or("(none)");
    // Both look-ups must agree on every input, the fallback included.
    EXPECT_EQ(DQTelephony::XDgetCountryCodeIndex(iso), want);
  }
  // A number is placed by its country code alone where several rows share one: "+12125551234"
  // gives row 7, the first "+1" row, and not 14, the row of "us". Without a known code in front,
  // row 89 answers again.
  const std::pair<const char*, int> numberIndexes[] = {
      {"+447700900123", 70}, {"+12125551234", 7}, {"+79123456789", 45}, {"+8613800000001", 15}, {"999", 89}, {"", 89},
  };
  for (const auto& [number, want] : numberIndexes) EXPECT_EQ(DQTelephony::getCountryIndex(number), want) << number;
  // Unlike the static look-ups, the object accepts upper case: "GB" is read back as "gb" and so
  // finds row 70.
  t.setIsoCountryCode("GB");
  EXPECT_EQ(t.getISO(), "gb");
  EXPECT_EQ(t.getCountryIndex(), 70);
  t.setIsoCountryCode("");
  // With no country set, the object falls back to row 89 just as the static look-up does for an
  // empty code.
  EXPECT_EQ(t.getCountryIndex(), 89);
  EXPECT_FALSE(t.SIMisPresent());

  EXPECT_EQ(country_name_at_index(0), "TAIWAN");
  EXPECT_EQ(country_name_at_index(131), "SRI LANKA");
  // The first index past the last row; like -1 it gives an empty name instead of reading outside
  // the table.
  EXPECT_EQ(country_name_at_index(132), "");
  EXPECT_EQ(country_name_at_index(-1), "");
  EXPECT_EQ(country_code_for_iso("gb"), "+44");
  EXPECT_EQ(country_code_for_iso("ca"), "+1");
  // Case matters here as well: "GB" is unknown where "gb" gives "+44", and an unknown code gives
  // an empty text, not the "sa" row.
  EXPECT_EQ(country_code_for_iso("GB"), "");
  EXPECT_EQ(country_code_for_iso("zz"), "");

  // Only "CANADA" is translated, which shows that names are compared in their localized form:
  // "Kanada" finds "ca", while the untranslated "CANADA" matches nothing and "+1" falls back to
  // "us".
  DQTelephony::setLocalizer([](const std::string& key) { return key == "CANADA" ? std::string("Kanada") : key; });
  // Each row is code, name and expected ISO. The array needs one type for all three, but only the
  // last may be missing, so the loop can dereference the first two. A code must match whole and
  // with its "+": "39" finds nothing, and neither does a complete number.
  const std::array<std::optional<std::string>, 3> byCode[] = {
      {"+39", "", "it"},     {"+390612345678", "", std::nullopt}, {"+1", "Kanada", "ca"}, {"+1", "CANADA", "us"},
      {"+1", "", "us"},      {"+7", "", "kz"},                    {"+372", "", "ee"},     {"", "", std::nullopt},
      {"39", "", std::nullopt},
  };
  for (const auto& [code, name, want] : byCode) EXPECT_EQ(iso_for_country_code(*code, *name), want) << *code << " " << *name;

  // Here the area code separates the countries that share "+1": 416 is "ca", 212 "us", 787 "pr"
  // and 340 "vi". The whole number has to be valid, so one digit short or a missing "+" gives no
  // country.
  const std::pair<const char*, std::optional<std::string>> byNumber[] = {
      {"+14161234567", "ca"}, {"+12125551234", "us"}, {"+17875551234", "pr"}, {"+13405551234", "vi"},
      {"+886912345678", "tw"}, {"+1212555123", std::nullopt}, {"12125551234", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [number, want] : byNumber) EXPECT_EQ(iso_for_mobile_number(number), want) << number;
}

// The last argument picks the row whose length decides whether the typed digits already carry the
// code. For row 0 that length is 13, so the 12 digits "886912345678" only gain a "+", while 11
// digits get the whole "+886" in front.
TEST_F(TelephonyTest, DropPrefixZero) {
  const std::array<const char*, 3> cases[] = {
      {"+886", "886912345678", "+886912345678"},   // carries the code, one short of 13
      {"+886", "912345678", "+886912345678"},
      {"+886", "88691234567", "+88688691234567"},  // carries the code, but two short
      {"", "912345678", "912345678"},
  };
  for (const auto& [code, number, want] : cases) EXPECT_EQ(DQTelephony::dropPrefixZero(code, number, 0), want) << number;
  // For a row outside the table the number comes back untouched, although a code was given.
  EXPECT_EQ(DQTelephony::dropPrefixZero("+886", "912345678", 132), "912345678");
  EXPECT_EQ(DQTelephony::dropPrefixZero("+886", "912345678", -5), "912345678");
}

TEST_F(TelephonyTest, CountryIsReadFromTheSettingsOnUpdate) {
  auto& t = DQTelephony::sharedTelephony();
  settings["iso"] = "TH";
  // updateISO reads the setting again each time and replaces the country already held; "TH" is
  // stored in lower case.
  t.updateISO();
  EXPECT_EQ(t.getISO(), "th");
  settings.clear();
  // With the setting gone, the country becomes "cn"; the earlier "th" is not kept.
  t.updateISO();
  EXPECT_EQ(t.getISO(), "cn");
  // TelephonyInit fills in the country only when none is set, so the "cn" from above has to be
  // cleared first.
  t.setIsoCountryCode("");
  settings["iso"] = "jp";
  t.TelephonyInit();
  EXPECT_EQ(t.getISO(), "jp");
  settings["iso"] = "de";
  t.TelephonyInit();  // a country already set stays
  EXPECT_EQ(t.getISO(), "jp");
}

// The tables as data: 132 rows each, identical in order, ISO and code; repeated rows kept.
TEST(TelephonyTables, RowsAreAsListed) {
  // The four columns are the ISO code, the beginnings joined by "|", the allowed lengths joined by
  // "|", and the country code.
  const auto mobile = DQTelephony::countryCodeList();
  const auto fixed = DQTelephony::countryLineLandList();
  const auto keys = DQTelephony::getCountryKeyList();
  // ASSERT stops the test here, since the loop below uses one index for both tables and would read
  // past the end of a shorter one.
  ASSERT_EQ(mobile.size(), 132u);
  ASSERT_EQ(fixed.size(), 132u);
  ASSERT_EQ(keys.size(), 132u);
  for (size_t i = 0; i < mobile.size(); ++i) {
    // An index found through one table is used with the other, as row 15 is in Validation, so the
    // rows must line up.
    EXPECT_EQ(mobile[i][0], fixed[i][0]) << i;
    EXPECT_EQ(mobile[i][3], fixed[i][3]) << i;
    for (const auto* row : {&mobile[i], &fixed[i]}) {
      // Each beginning includes the country code of its own row, so a number that matches a
      // beginning also carries that code.
      for (const auto& b : nsstr::componentsSeparatedBy((*row)[1], "|")) EXPECT_TRUE(nsstr::hasPrefix(b, (*row)[3])) << i << " " << b;
    }
  }
  using Row = std::array<std::string, 4>;
  // Lengths count the "+": "+886912345678" has the 13 characters listed here.
  EXPECT_EQ(mobile[0], (Row{"tw", "+8869", "13", "+886"}));
  EXPECT_EQ(fixed[0], (Row{"tw", "+886", "13|12", "+886"}));
  // The repeated "ee" rows are equal in both tables, so it makes no difference to a result which
  // of the two is used.
  EXPECT_EQ(mobile[32], mobile[101]);
  EXPECT_EQ(fixed[32], fixed[101]);
  EXPECT_EQ(mobile[32], (Row{"ee", "+3725|+3728", "12", "+372"}));
  // "vi" and "vg" have the same beginnings, so a beginning alone cannot tell these two rows apart.
  EXPECT_EQ(mobile[9][1], mobile[10][1]);
  EXPECT_EQ(mobile[9][0], "vi");
  EXPECT_EQ(mobile[10][0], "vg");
  // Rows 8 and 11 share one key, so a key does not identify a row; the index does.
  EXPECT_EQ(keys[8], "DOMINICA");
  EXPECT_EQ(keys[11], "DOMINICA");
  EXPECT_EQ(keys[76], "NICARAHURA");
  EXPECT_EQ(keys[118], "AFGHANISTA");
  EXPECT_EQ(keys[114], "COTE D'IVOIRE");
  // This row is the fallback of the look-ups. Moving it would change the 89 expected there and the
  // "+966" that AddPrefix expects for an unknown country.
  EXPECT_EQ(mobile[89], (Row{"sa", "+9665", "13", "+966"}));
  EXPECT_EQ(fixed[89], (Row{"sa", "+966", "12|13", "+966"}));
  EXPECT_EQ(fixed[44], (Row{"it", "+39", "13|9|10|11|12", "+39"}));
  EXPECT_EQ(mobile[93], (Row{"dz", "+21355|+21366|+21369|+21377|+21379", "13", "+213"}));
  EXPECT_EQ(fixed[130], (Row{"pg", "+6753|+6755|+6759", "11", "+675"}));
  EXPECT_EQ(mobile[131], (Row{"lk", "+947", "12", "+94"}));
  // Canada: 37 beginnings, "+1905" and "+1306" twice, the same on both lists.
  const auto ca = nsstr::componentsSeparatedBy(mobile[13][1], "|");
  EXPECT_EQ(ca.size(), 37u);
  EXPECT_EQ(std::set<std::string>(ca.begin(), ca.end()).size(), 35u);
  EXPECT_EQ(ca.front(), "+1778");
  EXPECT_EQ(ca.back(), "+1581");
  EXPECT_EQ(mobile[13][1], fixed[13][1]);
  // The ISO codes: 131 distinct ("ee" twice), the "+1" rows in their order.
  std::set<std::string> isos;
  for (const auto& r : mobile) isos.insert(r[0]);
  EXPECT_EQ(isos.size(), 131u);
  std::vector<std::string> plusOne;
  for (const auto& r : mobile) {
    if (r[3] == "+1") plusOne.push_back(r[0]);
  }
  // The order is part of the check: getCountryIndex answers a "+1" number with the first of these
  // rows.
  EXPECT_EQ(plusOne, (std::vector<std::string>{"pr", "dm", "vi", "vg", "do", "jm", "ca", "us"}));
  // The model lists are copies of the same rows.
  const auto models = DQTelephony::getCountryCodeList();
  const auto fixedModels = DQTelephony::getCountryLineLandList();
  ASSERT_EQ(models.size(), 132u);
  ASSERT_EQ(fixedModels.size(), 132u);
  // Row 70 is "gb". The mobile model carries the narrower beginning "+447" and the fixed-line one
  // just "+44", so the two lists are not interchangeable.
  EXPECT_EQ(models[70].m_beginning, "+447");
  EXPECT_EQ(fixedModels[70].m_beginning, "+44");
  EXPECT_EQ(fixedModels[70].m_length, "13");
}

TEST(Matches, CapturesGroupsAndRefusesBadPatterns) {
  struct Case {
    const char* text;
    const char* pattern;
    bool want;
    std::vector<std::string> groups;
  };
  const Case cases[] = {
      {"+8613800000001", "^[0-9+]+$", true, {}},
      {"555-1234", "^[0-9+]+$", false, {}},
      {"", "^[0-9+]+$", false, {}},
      {"abc123", "([a-z]+)([0-9]+)", true, {"abc", "123"}},
      {"abc", "([a-z]+)([0-9]+)?", true, {"abc", ""}},  // a group that took no part
      {"x", "([", false, {}},                           // does not compile
  };
  for (const auto& c : cases) {
    // The vector starts with an entry to show that groups are appended after what is there, and
    // that a failed match or a bad pattern leaves it as it was.
    std::vector<std::string> groups{"kept"};
    EXPECT_EQ(nsstr::matches(c.text, c.pattern, &groups), c.want) << c.text << " " << c.pattern;
    std::vector<std::string> want{"kept"};
    want.insert(want.end(), c.groups.begin(), c.groups.end());
    EXPECT_EQ(groups, want) << c.pattern;
    // The groups are optional: a null pointer must give the same answer as a vector does.
    EXPECT_EQ(nsstr::matches(c.text, c.pattern, nullptr), c.want);
  }
}

TEST(DQTelephony, RadioKindIsWrittenAsCellularNetwork) {
  std::map<std::string, int64_t> written;
  // The writer refers to the local map, so it has to be removed before this test returns.
  DQTelephony::setSettingWriter([&](const std::string& k, int64_t v) { written[k] = v; });
  const std::pair<const char*, int> cases[] = {{"LTE", 4}, {"EDGE", 2}, {"WCDMA", 3}, {"GPRS", 1}, {"", 1}};
  for (auto [kind, want] : cases) {
    std::string k = kind;
    // The source keeps its own copy of the kind, so it does not depend on the loop variable still
    // being alive.
    DQTelephony::setRadioAccessSource([k] { return k; });
    EXPECT_EQ(DQTelephony::cellularNetworkType(), want) << kind;
    // A key that was never written would read as 0 here, and no case expects 0, so a missing write
    // fails the test.
    EXPECT_EQ(written["cellularNetwork"], want) << kind;
  }
  // This test has no fixture to tidy up after it, so it removes both functions itself.
  DQTelephony::setRadioAccessSource(nullptr);
  DQTelephony::setSettingWriter(nullptr);
}

}  // namespace
