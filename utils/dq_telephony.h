// DQTelephony: the user's country and the two telephone number tables (mobile and fixed line,
// 132 countries each): whether a number is a valid number of a country, and the international
// form ("+", calling code, number) of what a user typed. Also the device facts: phone or tablet,
// and the radio access kind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/country_code_model.h"

// One shared object, created on first use. Thread-safe: the tables are fixed, the country is
// guarded.
class DQTelephony {
 public:
  // The number of rows of each table, and the row every look-up that finds nothing falls back to
  // ("sa").
  static constexpr int kRowCount = 132;
  static constexpr int kFallbackRow = 89;

  // The shared object; creating it runs TelephonyInit.
  static DQTelephony& sharedTelephony();

  // YES on phones, NO on tablets (set at start-up; a phone until told otherwise).
  static bool isPhone();
  static bool isPadEx();
  static bool isPod();
  static void setIsPhone(bool phone);

  // When no country is set yet: the setting "iso" (default "cn"), lower-cased; logs
  // "NO SIM card, the ISO from GEO of network <iso>".
  void TelephonyInit();
  // Reads the setting "iso" (default "cn") again, lower-cased.
  void updateISO();
  // The current country, two lower-case letters ("us").
  std::string getISO() const;
  std::string isoCountryCode() const { return getISO(); }
  void setIsoCountryCode(std::string iso);
  bool SIMisPresent() const;
  // Logs the carrier's codes when a carrier is known; Linux knows none.
  void QuerySIM() const;

  // The tables: rows of four texts (ISO code, beginnings joined with "|", lengths joined with "|",
  // calling code with "+").
  static std::vector<std::array<std::string, 4>> countryCodeList();
  static std::vector<std::array<std::string, 4>> countryLineLandList();
  // Copies of the row models, built once per process.
  static std::vector<CountryCodeModel> getCountryCodeList();
  // The once-built mobile models themselves (what getCountryCodeList copies), for look-ups that
  // must not allocate.
  static const std::vector<CountryCodeModel>& countryCodeModels();
  static std::vector<CountryCodeModel> getCountryLineLandList();
  // The 132 country name keys (localization keys), in table order.
  static std::vector<std::string> getCountryKeyList();

  // The first row whose ISO code equals |iso|; 89 for none, an empty text or no match.
  static int getCountryCodeIndex(const std::optional<std::string>& iso);
  static int XDgetCountryCodeIndex(const std::optional<std::string>& iso) { return getCountryCodeIndex(iso); }
  // The row of the current country; 89 when none is set.
  int getCountryIndex() const;
  // The first row whose calling code begins |number|; 89 when none.
  static int getCountryIndex(const std::string& number);

  // Whether |number| begins with one of the row's beginnings and has one of its lengths. The
  // short forms check row 0. An index outside the table fits nothing.
  static bool validate(const std::string& number, int idx);
  static bool validate(const std::string& number) { return validate(number, 0); }
  static bool validateLandLine(const std::string& number, int idx);
  static bool validateLandLine(const std::string& number) { return validateLandLine(number, 0); }
  // Whether |number| (at least 7 characters; a single leading "0" dropped) is a mobile number of
  // the current country, as typed, after its calling code, or after "+".
  bool validWithCurrentISO(const std::optional<std::string>& number) const;

  // The international form of a typed mobile (fixed-line) number; the text unchanged when nothing
  // applies, when it already begins with "+", or has anything but digits and "+".
  std::string addPrefix(const std::string& number) const;
  std::string addLandLinePrefix(const std::string& number) const;
  // |code| in front of |number|, or just "+" when |number| already carries the code without its
  // "+" and is one character short of a mobile length of row |idx|.
  static std::string dropPrefixZero(const std::string& code, const std::string& number, int idx);

  // Reads the radio access technology and writes the setting "cellularNetwork": 4 LTE, 2 EDGE,
  // 3 WCDMA, 1 anything else; logs "NETWORK LTE", "NETWORK EDGE", "NETWORK 3G" or
  // "NETWORK unknown". Returns the value written.
  static int cellularNetworkType();
  // Where the radio kind comes from ("LTE", "EDGE", "WCDMA" or anything else) and where the
  // setting goes; the program installs the settings store, tests their own.
  static void setRadioAccessSource(std::function<std::string()> source);
  static void setSettingWriter(std::function<void(const std::string& key, int64_t value)> writer);
  // Where the text settings ("iso", "myUsername") are read from; none reads as absent.
  static void setSettingReader(std::function<std::optional<std::string>(const std::string& key)> reader);
  // The localized text of a name key ("CANADA"); none gives the key itself.
  static void setLocalizer(std::function<std::string(const std::string& key)> localizer);

  // The sign-up checker's mobile table (a table of its own, see utils/country_code_model.h).
  const std::vector<CountryCodeModel>& mobileCountryList() const { return mobileCountryCodeTable(); }

 private:
  DQTelephony();
};

// The name key of row |index|; empty outside 0-131.
std::string country_name_at_index(int index);
// The calling code ("+1") of the first row with ISO code |iso|; empty when none.
std::string country_code_for_iso(const std::string& iso);
// The ISO code of the first mobile row whose calling code is |code|: for "+1" "ca" when |name| is
// the localized "CANADA", else "us"; none when no row has that code.
std::optional<std::string> iso_for_country_code(const std::string& code, const std::string& name);
// The ISO code of the first mobile row that accepts |number|; none when no row does.
std::optional<std::string> iso_for_mobile_number(const std::string& number);
