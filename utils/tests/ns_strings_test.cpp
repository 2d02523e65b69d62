// The platform string semantics that the protocol code relies on.
#include "utils/ns_strings.h"

#include <gtest/gtest.h>

namespace {

using Pieces = std::vector<std::string>;

// There is one piece more than there are separators, so even an empty text gives one empty piece.
// An empty separator leaves the text whole.
TEST(NsStrings, SplitKeepsEmptyPieces) {
  struct Case {
    std::string text, sep;
    Pieces pieces;
  };
  for (const Case& c : {Case{"a//b/", "/", {"a", "", "b", ""}}, Case{"", "/", {""}},
                        Case{"/", "/", {"", ""}}, Case{"110/1f4,,x", ",", {"110/1f4", "", "x"}},
                        Case{"a<>b", "<>", {"a", "b"}}, Case{"abc", "", {"abc"}}}) {
    EXPECT_EQ(nsstr::componentsSeparatedBy(c.text, c.sep), c.pieces) << c.text;
  }
}

// A character of four UTF-8 bytes counts as two units, a surrogate pair. In malformed text each
// byte counts as one.
TEST(NsStrings, LengthsInUtf16Units) {
  struct Case {
    std::string text;
    size_t units;
  };
  for (const Case& c : {Case{"", 0}, Case{"abc", 3}, Case{"caf\xc3\xa9", 4},
                        Case{"\xe4\xbd\xa0\xe5\xa5\xbd", 2}, Case{"\xf0\x9f\x98\x80", 2},
                        Case{"\xff\xfe", 2}, Case{"\xf0\x9f", 2}}) {
    EXPECT_EQ(nsstr::utf16Length(c.text), c.units) << c.text;
  }
  // The pair is not split: two units have room for "a" and half a pair, so only "a" remains. The
  // literal is broken before "b" because the hexadecimal escape would otherwise take it in as a
  // digit.
  EXPECT_EQ(nsstr::utf16Prefix("a\xf0\x9f\x98\x80" "b", 2), "a");
  EXPECT_EQ(nsstr::utf16Prefix("a\xf0\x9f\x98\x80" "b", 3), "a\xf0\x9f\x98\x80");
  EXPECT_EQ(nsstr::utf16Prefix("abc", 10), "abc");
}

// Leading blanks and a sign are accepted, reading stops at the first other character, and values
// out of range stop at the nearest limit.
TEST(NsStrings, LeadingIntegerParsing) {
  struct Case {
    std::string text;
    int32_t value;
  };
  for (const Case& c : {Case{"42", 42}, Case{"  -17abc", -17}, Case{"+5", 5}, Case{"abc", 0},
                        Case{"", 0}, Case{"-", 0}, Case{"2147483647", 2147483647},
                        Case{"2147483648", 2147483647}, Case{"-2147483648", INT32_MIN},
                        Case{"-99999999999", INT32_MIN}, Case{"1f4", 1}}) {
    EXPECT_EQ(nsstr::intValue(c.text), c.value) << c.text;
  }
  EXPECT_EQ(nsstr::longLongValue("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(nsstr::longLongValue("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(nsstr::longLongValue(" 1700000000"), 1700000000LL);
}

// Negative values appear as their 32-bit pattern, and nothing is padded: 500 is "1f4".
TEST(NsStrings, HexOfNegativeThirtyTwoBitValues) {
  EXPECT_EQ(nsstr::hex32(int32_t{-1}), "ffffffff");
  EXPECT_EQ(nsstr::hex32(int32_t{-256}), "ffffff00");
  EXPECT_EQ(nsstr::hex32(int32_t{500}), "1f4");
  EXPECT_EQ(nsstr::hex32(int32_t{0}), "0");
  EXPECT_EQ(nsstr::hex32(int32_t{0x7fffffff}), "7fffffff");
  EXPECT_EQ(nsstr::hex32(uint32_t{0xabcdef}), "abcdef");
  std::string ids = "450/1f4/";
  // Appends to what is already there, so lists of ids can be built in one string; 1000 is 3 * 256
  // + 14 * 16 + 8, "3e8".
  nsstr::appendHex32(ids, -1);
  ids += "&";
  nsstr::appendHex32(ids, 1000);
  EXPECT_EQ(ids, "450/1f4/ffffffff&3e8");
  EXPECT_TRUE(nsstr::hasPrefix("300/1f4", "300/"));
  // A text shorter than the prefix must be refused without reading past its end.
  EXPECT_FALSE(nsstr::hasPrefix("30", "300/"));
}

}  // namespace
