// The number and character checks: the character classes, the mobile table's order and telling
// rows, index look-ups, and the mobile check per device country.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "account/xd_check_telephone.h"
#include "account/xd_tool.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/preference.h"
#include "utils/dq_telephony.h"
#include "utils/ns_strings.h"

namespace {

TEST(XDTool, CharacterClasses) {
  const std::pair<const char*, int> cases[] = {
      {"", 1},          {"0123456789", 1}, {"abcXYZ", 2},   {"Password", 2}, {"abc123", 3}, {"1a", 3},
      {"abc_123", 4},   {"abc 123", 4},    {"a@b.cn", 4},   {"abcé", 4},     {"密码", 4},   {"１２３", 4},  // full-width digits
      {"12345678-", 4}, {"\t", 4},
  };
  for (auto [text, want] : cases) EXPECT_EQ(XDTool::checkIsHaveNumAndLetter(text), want) << text;
}

TEST(MobileTable, RowsInTheirOrderWithTheTellingRows) {
  const char* order =
      "tw th mm sg hk kr jp pr dm vi vg do jm ca us cn br ar mx cr au at bd by be bg cf co ck cu dk eg ee fi fr de gr "
      "hu in id ir iq ie il it kz la li mo my mt mn mc nl nz no om pk pe ph pl pt ro ru za es sd se ch ua gb uz vn gt "
      "sv hn ni pa ve ec bo py uy cl gy tr sy jo kw sa ye ae ma dz si hr sb mk cs cz lt ee md et sz ls ng gm tn kh pw "
      "mv np lu ci fj lb mg af al ao am bh sr az qa gh mu lv ge pg lk";
  const auto& rows = XDCheckTelephone::shareCheckTelephone().allCountryList();
  auto isos = nsstr::componentsSeparatedBy(order, " ");
  ASSERT_EQ(rows.size(), 132u);
  ASSERT_EQ(isos.size(), 132u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].m_isoCountryCode, isos[i]) << i;

  struct Telling {
    size_t idx;
    const char* beginning;
    const char* length;
    const char* code;
  };
  const Telling telling[] = {
      {0, "+8869", "13", "+886"},           {4, "+8525|+8526|+8529", "12", "+852"}, {7, "+1787|+1939", "12", "+1"},
      {9, "+1340", "12", "+1"},             {10, "+1340", "12", "+1"},              {14, "+1", "12", "+1"},
      {15, "+861", "14", "+86"},            {16, "+55", "13|14", "+55"},           {28, "+6825|+6827", "9", "+682"},
      {32, "+3725|+3728", "12", "+372"},    {101, "+3725|+3728", "12", "+372"},     {45, "+76", "12", "+7"},
      {63, "+79|+75", "12", "+7"},          {59, "+639", "13|12", "+63"},           {89, "+9665", "13", "+966"},
      {131, "+947", "12", "+94"},
  };
  for (const auto& t : telling) {
    SCOPED_TRACE(t.idx);
    EXPECT_EQ(rows[t.idx].m_beginning, t.beginning);
    EXPECT_EQ(rows[t.idx].m_length, t.length);
    EXPECT_EQ(rows[t.idx].m_countrycode, t.code);
  }
  // Canada: 37 beginnings from "+1778" to "+1581", "+1905" and "+1306" twice each.
  auto ca = nsstr::componentsSeparatedBy(rows[13].m_beginning, "|");
  ASSERT_EQ(ca.size(), 37u);
  EXPECT_EQ(ca.front(), "+1778");
  EXPECT_EQ(ca.back(), "+1581");
  EXPECT_EQ(std::count(ca.begin(), ca.end(), "+1905"), 2);
  EXPECT_EQ(std::count(ca.begin(), ca.end(), "+1306"), 2);
  EXPECT_EQ(rows[13].m_length, "12");
  // Every row: beginnings start with the calling code; lengths between 9 and 14; only cn uses "+86".
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const auto& b : nsstr::componentsSeparatedBy(rows[i].m_beginning, "|")) {
      EXPECT_TRUE(nsstr::hasPrefix(b, rows[i].m_countrycode)) << i << " " << b;
    }
    for (const auto& l : nsstr::componentsSeparatedBy(rows[i].m_length, "|")) {
      EXPECT_GE(nsstr::intValue(l), 9) << i;
      EXPECT_LE(nsstr::intValue(l), 14) << i;
    }
    if (i != 15) {
      EXPECT_NE(rows[i].m_countrycode, "+86") << i;
    }
  }
}

TEST(MobileTable, TelephonyAndTheCheckerShareOneTable) {
  const auto& telephony = DQTelephony::sharedTelephony().mobileCountryList();
  EXPECT_EQ(&telephony, &mobileCountryCodeTable());
  const auto& checker = XDCheckTelephone::shareCheckTelephone().allCountryList();
  ASSERT_EQ(telephony.size(), checker.size());
  for (size_t i = 0; i < checker.size(); ++i) {
    EXPECT_EQ(telephony[i].m_beginning, checker[i].m_beginning);
    EXPECT_EQ(telephony[i].m_isoCountryCode, checker[i].m_isoCountryCode);
  }
}

TEST(XDCheckTelephone, CountryIndexes) {
  auto& c = XDCheckTelephone::shareCheckTelephone();
  const std::pair<std::optional<std::string>, int64_t> cases[] = {
      {"tw", 0}, {"ee", 32}, {"lk", 131}, {"sa", 89}, {"us", 14}, {"ca", 13}, {"cn", 15},
      {std::nullopt, 89}, {"", 89}, {"zz", 89}, {"CN", 89},  // case matters
  };
  for (const auto& [iso, want] : cases) EXPECT_EQ(c.getCountryCodeIndex(iso), want) << iso.value_or("(none)");
}

TEST(XDCheckTelephone, FullNumbersAgainstARow) {
  auto& c = XDCheckTelephone::shareCheckTelephone();
  struct Case {
    const char* number;
    uint64_t idx;
    bool want;
  };
  const Case cases[] = {
      {"+886912345678", 0, true},  {"+88691234567", 0, false},  {"+886812345678", 0, false},
      {"+85291234567", 4, true},   {"+85251234567", 4, true},   {"+85221234567", 4, false},
      {"+5511912345678", 16, true}, {"+551191234567", 16, true}, {"+55119123456", 16, false},  // two lengths
      {"+639171234567", 59, true}, {"+63917123456", 59, true},  // lengths need not be ascending
      {"+68251234", 28, true},                                  // 9 characters
      {"+12125550123", 14, true},  {"+12125550123", 13, false}, {"+19055550123", 13, true},
      {"+886912345678", 500, false},  // an index beyond the table fits nothing
  };
  for (const auto& t : cases) EXPECT_EQ(c.validate(t.number, t.idx), t.want) << t.number << " @" << t.idx;
}

class DeviceCountryCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::temp_directory_path() / ("zuna-checks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
    platform::Log::setCaptureForTesting(&log);
  }
  void TearDown() override {
    platform::Log::setCaptureForTesting(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::filesystem::path home;
  std::string log;
};

TEST_F(DeviceCountryCheck, NationalNumberPassesOnlyForTheDeviceCountrysCode) {
  struct Case {
    std::optional<std::string> iso;
    const char* number;
    const char* chosen;
    bool want;
  };
  const Case cases[] = {
      {"cn", "13800000001", "+86", true},   {"cn", "1380000000", "+86", false},   // 10 digits
      {"cn", "13800000001", "+886", false},  {"cn", "23800000001", "+86", false},
      {"tw", "0912345678", "+886", true},   // the trunk 0 goes
      {"tw", "0912345678", "+86", false},   {"tw", "00912345678", "+886", false},  // "00" keeps its 0
      {std::nullopt, "13800000001", "+86", false}, {std::nullopt, "512345678", "+966", true},  // row 89
      {"zz", "512345678", "+966", true},    {"us", "2125550123", "+1", true},    {"us", "4165550123", "+1", true},
      {"ca", "4165550123", "+1", true},     {"ca", "2125550123", "+1", false},   // only listed areas
      {"us", "212555012", "+1", false},
  };
  auto& c = XDCheckTelephone::shareCheckTelephone();
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.iso.value_or("(none)")) + " " + t.number + " " + t.chosen);
    Preference::writeStringWithVal("iso", t.iso);
    log.clear();
    EXPECT_EQ(c.checkValidWithCurrentISOWithSelectISO(t.number, t.chosen), t.want);
    EXPECT_EQ(log.find("+86类似的区号不一致") != std::string::npos, !t.want) << log;
  }
  // A cn device with a 10-digit number logs the length problem first, then the mismatch.
  Preference::writeStringWithVal("iso", "cn");
  log.clear();
  c.checkValidWithCurrentISOWithSelectISO("1380000000", "+86");
  const auto length = log.find("电话长度有问题"), mismatch = log.find("+86类似的区号不一致");
  ASSERT_NE(length, std::string::npos);
  ASSERT_NE(mismatch, std::string::npos);
  EXPECT_LT(length, mismatch);
}

}  // namespace
