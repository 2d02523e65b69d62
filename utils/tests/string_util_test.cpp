// StringUtil: hexadecimal and address forms, text cleaning, labels and long-number conversion.
#include "utils/string_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

// Runs the static helpers of StringUtil, mostly over tables of inputs and expected results that
// include empty, malformed and overlong text. The cases share no data, but the last one replaces
// the shared file root and clock and has to put both back before it ends.
TEST(StringUtil, HexadecimalNumbers) {
  EXPECT_EQ(StringUtil::DecToHex(255), "ff");
  EXPECT_EQ(StringUtil::DecToHex(-1), "ffffffff");
  EXPECT_EQ(StringUtil::DecToHex(0), "0");
  EXPECT_EQ(StringUtil::LongLongToHex(-1), "ffffffffffffffff");
  EXPECT_EQ(StringUtil::LongLongToHex(0x123456789abLL), "123456789ab");

  struct Case {
    std::string text;
    uint32_t value;
  };
  // Parsing ends at the first character that is not a hexadecimal digit, so a leading space gives
  // 0. A number too large for 32 bits saturates at 0xffffffff and does not keep its low bits.
  for (const Case& c : {Case{"1f4", 500}, Case{"FF", 255}, Case{"ffffffff", 0xffffffffu},
                        Case{"12zz", 0x12}, Case{"zz", 0}, Case{"", 0}, Case{" 1", 0},
                        Case{"123456789abcdef", 0xffffffffu}}) {
    EXPECT_EQ(StringUtil::HexToDec(c.text), c.value) << c.text;
  }
}

TEST(StringUtil, AddressForms) {
  EXPECT_EQ(StringUtil::IPToHex("1.2.3.4"), "4030201");
  EXPECT_EQ(StringUtil::ReverseHexIP("4030201"), "1020304");
  EXPECT_EQ(StringUtil::HexToIPAddressReverse("4030201"), "1.2.3.4");
  EXPECT_EQ(StringUtil::HexToIPAddress("4030201"), "4.3.2.1");
  EXPECT_EQ(StringUtil::HexToIPAddressReverse(StringUtil::IPToHex("10.0.0.1")), "10.0.0.1");
  EXPECT_EQ(StringUtil::HexToIPAddress("junk"), "0.0.0.0");
  // Missing octets count as zero: 192 is c0 and 168 is a8, so the value a8c0 is padded to seven
  // digits.
  EXPECT_EQ(StringUtil::IPToHex("192.168"), "000a8c0");
  EXPECT_EQ(StringUtil::IPToHex(std::string(32, '1')), "0000000");
  EXPECT_EQ(StringUtil::IPToHex("1.2.3.\xc3\xa9"), "0000000");
  EXPECT_EQ(StringUtil::IPToHex(""), "0000000");
}

TEST(StringUtil, TextCleaning) {
  EXPECT_EQ(StringUtil::getPurePhoneNums("+1 (650) 555-12*3#"), "+1650555123");
  // Here the star plays the part of the percent sign, so "*20" is a space, as is a plus.
  EXPECT_EQ(StringUtil::urldecodeWithStar("a*20b+c"), "a b c");
  EXPECT_EQ(StringUtil::urldecode("caf%C3%A9+au%20lait"), "caf\xc3\xa9 au lait");
  // A percent sign without two hexadecimal digits after it stays in the text as it is.
  EXPECT_EQ(StringUtil::urldecode("100%"), "100%");
  EXPECT_EQ(StringUtil::urldecode("%zz%4"), "%zz%4");
}

TEST(StringUtil, PhoneNumberCleaningDropsOnlyTheSeparators) {
  const std::string long80 = std::string(40, '1') + "-" + std::string(39, '2');
  // Spaces, parentheses, hyphens, stars and hash signs go; letters, the plus sign, a tab and the
  // three bytes of a UTF-8 en dash stay.
  struct Case {
    std::string text, clean;
  } cases[] = {
      {"", ""},
      {"()- *#", ""},
      {"5", "5"},
      {"+86 (10) 1234-5678 ext#9", "+86101234" "5678ext9"},
      {"\xE2\x80\x93" "12\t3", "\xE2\x80\x93" "12\t3"},
      {long80, std::string(40, '1') + std::string(39, '2')},
      {"1)", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(StringUtil::getPurePhoneNums(c.text), c.clean) << c.text;
}

TEST(StringUtil, TranslateLabelsMessageKinds) {
  // The brackets show that the label went through the localizer and which key was asked for.
  auto localize = [](std::string_view key) { return "<" + std::string(key) + ">"; };
  struct Case {
    std::string content, label;
  };
  for (const Case& c : {Case{"(iMG)x.jpg", "<PicMsg>"}, Case{"(Vm)a", "<Voice>"},
                        Case{"(fl)f", "<FileTransfer>"}, Case{"(iPh)<Z>4", "<WalkieTalkie>"},
                        Case{"here I am (1.0,2.0)", "<Location>"},
                        Case{"[<MISSEDREMIND>]", "<MissedCall>"}, Case{"hello", "hello"},
                        Case{"x(Vm)", "x(Vm)"}}) {
    EXPECT_EQ(StringUtil::translate(c.content, localize), c.label) << c.content;
  }
  // Without a localizer the key itself is the label.
  EXPECT_EQ(StringUtil::translate("(Vm)a"), "Voice");
}

TEST(StringUtil, GoogleIdToHex) {
  struct Case {
    std::string dec, hex;
  };
  for (const Case& c : {Case{"255", "FF"}, Case{"4096", "1000"}, Case{"0", "0"}, Case{"", ""},
                        Case{"0015", "F"},
                        // 2^64 + 1 is beyond any machine integer.
                        Case{"18446744073709551617", "10000000000000001"},
                        Case{"117029435923848109233", "6581C13EC994E1CB1"}}) {
    EXPECT_EQ(StringUtil::googleIDToHex(c.dec), c.hex) << c.dec;
  }
}

TEST(StringUtil, DecryptXteaLengthRange) {
  XteaKeyWords words{1, 2, 3};
  // The first two bytes hold the declared length, low byte first, so size must be at least 2.
  auto blob = [](size_t length, size_t size) {
    std::string b(size, '\0');
    b[0] = char(length & 0xff);
    b[1] = char(length >> 8);
    return b;
  };
  EXPECT_EQ(StringUtil::decryptXTEA(blob(5, 10), words), "");
  EXPECT_EQ(StringUtil::decryptXTEA(blob(3000, 3000), words), "");
  EXPECT_EQ(StringUtil::decryptXTEA(blob(20, 19), words), "");
  EXPECT_EQ(StringUtil::decryptXTEA(blob(6, 6), words), "");
  EXPECT_EQ(StringUtil::decryptXTEA("", words), "");
  // A declared length of 2560 yields 2554 bytes, six fewer, which agrees with the empty result for
  // a length of 6 above.
  EXPECT_EQ(StringUtil::decryptXTEA(blob(2560, 2560), words).size(), 2554u);
}

TEST(StringUtil, InboxAndFileNames) {
  auto root = std::filesystem::temp_directory_path() / ("zuna_su_" + std::to_string(getpid()));
  platform::Paths::setRootForTesting(root);
  StringUtil::CreateInboxPath();
  EXPECT_TRUE(std::filesystem::is_directory(root / "Library" / "inbox"));
  // The directory has to go before a plain file can take its name. The inner scope closes the
  // stream, so the file is complete when CreateInboxPath meets it.
  std::filesystem::remove_all(root / "Library" / "inbox");
  { std::ofstream(root / "Library" / "inbox") << "x"; }
  StringUtil::CreateInboxPath();  // a file of that name is left alone
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "Library" / "inbox"));
  platform::Paths::setRootForTesting({});
  std::filesystem::remove_all(root);

  auto clock = std::make_shared<platform::ManualClock>();
  // 1700000000 seconds and 123456 microseconds: the expected file name is this count of
  // microseconds in decimal.
  clock->setWall(platform::WallTime(std::chrono::microseconds(1700000000123456LL)));
  platform::Clock::setCurrent(clock);
  EXPECT_EQ(StringUtil::randomFilename(), "1700000000123456");
  platform::Clock::setCurrent(nullptr);
}

}  // namespace
