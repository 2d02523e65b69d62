// Rules A and B of the dial pads: what a keyed or picked number leaves on the pad and dials.
#include "paidcalls/dialled_number.h"

#include <gtest/gtest.h>

namespace {

// A macro of its own, because a hex escape takes in all hex digits that follow: written in one
// literal, "\xa0" before "20" would read as one longer escape. Adjacent literals are joined only
// after the escapes are read.
#define NB "\xc2\xa0"  // the address book's separator, U+00A0

// The label is what stays on the pad once the country code has been taken off. In both tables the
// dialled number is the prefix followed by that label.
struct Case {
  const char* input;
  const char* prefixNum;
  const char* countryKey;
  const char* label;
  const char* dialled;
};

// Row 15 is China, +86. Starting from it makes a failed lookup visible, since the pad then still
// holds +86 and CHINA.
DialPadNumber chinaPad() {
  DialPadNumber pad;
  pad.setCountryRow(15);
  return pad;
}

TEST(DialledNumber, KeyedNumbers) {
  // A leading "00" is first turned into "+", then the country is looked up: "0014161234567"
  // becomes "+14161234567", the 416 selects Canada, and 4161234567 stays. The rewriting remains
  // even when no country matches, so "0099912" leaves "+99912". A single leading zero is not
  // touched.
  const Case cases[] = {
      {"+14161234567", "+1", "CANADA", "4161234567", "+14161234567"},
      {"+12125551234", "+1", "US", "2125551234", "+12125551234"},
      {"0014161234567", "+1", "CANADA", "4161234567", "+14161234567"},
      {"0012125551234", "+1", "US", "2125551234", "+12125551234"},
      {"00442079460958", "+44", "UNITED KINGDOM", "2079460958", "+442079460958"},
      {"+442079460958", "+44", "UNITED KINGDOM", "2079460958", "+442079460958"},
      {"+8613800000001", "+86", "CHINA", "13800000001", "+8613800000001"},
      {"+79123456789", "+7", "KAZAKHSTAN", "9123456789", "+79123456789"},  // first "+7" row
      {"+999123", "+86", "CHINA", "+999123", "+86+999123"},                  // no row: the "+" stays
      {"0099912", "+86", "CHINA", "+99912", "+86+99912"},
      {"13800000001", "+86", "CHINA", "13800000001", "+8613800000001"},    // national: unchanged
      {"010123", "+86", "CHINA", "010123", "+86010123"},
      {"001", "+1", "US", "", "+1"},
      {"", "+86", "CHINA", "", "+86"},
      {"+", "+86", "CHINA", "+", "+86+"},
      {"00", "+86", "CHINA", "+", "+86+"},
  };
  for (const auto& c : cases) {
    DialPadNumber pad = chinaPad();
    pad.numLabel = c.input;
    pad.applyKeyedNumber();
    EXPECT_EQ(pad.prefixNum, c.prefixNum) << c.input;
    EXPECT_EQ(pad.countryKey, c.countryKey) << c.input;
    EXPECT_EQ(pad.numLabel, c.label) << c.input;
    EXPECT_EQ(pad.dialledNumber(), c.dialled) << c.input;
  }
}

TEST(DialledNumber, PickedNumbers) {
  // With separators, the text before the first U+00A0 is the country code, and a match drops the
  // remaining separators; without a match the input stays as it came, "00" included. Numbers
  // without separators differ from keyed ones when they start with one zero: "0101234567" empties
  // the prefix and is dialled as it stands, while "01234567" loses its "01" and goes to the US.
  const Case cases[] = {
      {"+44" NB "20" NB "7946" NB "0958", "+44", "UNITED KINGDOM", "2079460958", "+442079460958"},
      {"+1" NB "416" NB "123" NB "4567", "+1", "CANADA", "4161234567", "+14161234567"},
      {"+1" NB "212" NB "555" NB "1234", "+1", "US", "2125551234", "+12125551234"},
      {"+999" NB "123", "+86", "CHINA", "+999" NB "123", "+86+999" NB "123"},  // no row: unchanged
      {"00" NB "44" NB "20" NB "7946" NB "0958", "+44", "UNITED KINGDOM", "2079460958", "+442079460958"},
      // The comparison string keeps its U+00A0: a "00" "1" number resolves to the United States.
      {"00" NB "1" NB "416" NB "123" NB "4567", "+1", "US", "4161234567", "+14161234567"},
      {"00" NB "999" NB "123", "+86", "CHINA", "00" NB "999" NB "123", "+8600" NB "999" NB "123"},
      {"0101234567", "", "CHINA", "0101234567", "0101234567"},
      {"01234567", "+1", "US", "234567", "+1234567"},
      {"12345", "+86", "CHINA", "12345", "+8612345"},
      // Without U+00A0 a "+" or "00" number is split as a keyed one.
      {"+12125551234", "+1", "US", "2125551234", "+12125551234"},
      {"+14161234567", "+1", "CANADA", "4161234567", "+14161234567"},
      {"+442079460958", "+44", "UNITED KINGDOM", "2079460958", "+442079460958"},
      {"+44 20 7946 0958", "+44", "UNITED KINGDOM", " 20 7946 0958", "+44 20 7946 0958"},
      {"0044 20 7946", "+44", "UNITED KINGDOM", " 20 7946", "+44 20 7946"},
      {"+1", "+1", "US", "", "+1"},
      // Too short for the cuts: nothing is read past the end.
      {"", "+86", "CHINA", "", "+86"},
      {"+", "+86", "CHINA", "+", "+86+"},
      {"00", "+86", "CHINA", "+", "+86+"},
      {"00" NB, "+86", "CHINA", "00" NB, "+8600" NB},
      {"00" NB "1", "+1", "US", "", "+1"},
      {"00" NB "44", "+44", "UNITED KINGDOM", "", "+44"},
      {"+44" NB, "+44", "UNITED KINGDOM", "", "+44"},
      {NB "44", "+86", "CHINA", NB "44", "+86" NB "44"},
  };
  for (const auto& c : cases) {
    DialPadNumber pad = chinaPad();
    // An old number is put on the pad first, so the cases also show that a picked one replaces it,
    // even when the input is empty.
    pad.numLabel = "777";
    pad.applyPickedNumber(c.input);
    EXPECT_EQ(pad.prefixNum, c.prefixNum) << c.input;
    EXPECT_EQ(pad.countryKey, c.countryKey) << c.input;
    EXPECT_EQ(pad.numLabel, c.label) << c.input;
    EXPECT_EQ(pad.dialledNumber(), c.dialled) << c.input;
  }
}

TEST(DialledNumber, CountryRowAndTitle) {
  DialPadNumber pad;
  pad.setCountryRow(70);
  EXPECT_EQ(pad.prefixNum, "+44");
  EXPECT_EQ(pad.countryKey, "UNITED KINGDOM");
  // The title is checked for containing the country's name, not for its exact wording.
  EXPECT_NE(pad.countryTitle().find(pad.countryName), std::string::npos);
  // The two fields are set directly, which shows that the dialled number is built from them. A
  // label that already starts with the prefix's digits gets just the "+".
  pad.prefixNum = "+1";
  pad.numLabel = "12125551234";
  EXPECT_EQ(pad.dialledNumber(), "+12125551234");  // not "+11…"
}

}  // namespace
