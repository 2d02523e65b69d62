// DQTelephony: what the device says about telephony: whether it is a phone, the international
// form of a typed number, and the radio access kind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "utils/country_code_model.h"

// One shared object, created on first use. Thread-safe (its state is set once at start-up).
class DQTelephony {
 public:
  static DQTelephony& sharedTelephony();

  // YES on phones, NO on tablets (set at start-up; a phone until told otherwise).
  static bool isPhone();
  static void setIsPhone(bool phone);

  // The device's ISO country code, lower case ("us"); the country of the number tables.
  std::string isoCountryCode() const;
  void setIsoCountryCode(std::string iso);

  // |number| in international form: "+", country calling code, national number. A leading
  // trunk "0" is dropped; "00" or "011" becomes "+". A text that already begins with "+", an
  // empty text and a text with anything but digits and "+" come back unchanged.
  std::string addPrefix(const std::string& number) const;
  // The calling code of |iso| ("us" → "1"), empty when the table has none.
  static std::string callingCodeOf(const std::string& iso);
  // The mobile number table (132 rows, fallback row 89): the same rows the sign-up checks use.
  const std::vector<CountryCodeModel>& mobileCountryList() const { return mobileCountryCodeTable(); }

  // Reads the radio access technology and writes the setting "cellularNetwork": 4 LTE, 2 EDGE,
  // 3 WCDMA, 1 anything else; logs "NETWORK LTE", "NETWORK EDGE", "NETWORK 3G" or
  // "NETWORK unknown". Returns the value written.
  static int cellularNetworkType();
  // Where the radio kind comes from ("LTE", "EDGE", "WCDMA" or anything else) and where the
  // setting goes; the program installs the settings store, tests their own.
  static void setRadioAccessSource(std::function<std::string()> source);
  static void setSettingWriter(std::function<void(const std::string& key, int64_t value)> writer);

 private:
  DQTelephony() = default;
};
