// The number state of a dial pad and the two rules that split an international number into the
// country calling code in force and the national number shown: rule A for a keyed number (on the
// call key), rule B for a number picked from the address book or the call log (groups separated
// by the no-break space U+00A0).
#pragma once

#include <string>

struct DialPadNumber {
  std::string prefixNum;    // the calling code in force, with its "+" ("+86"); may be empty
  std::string countryKey;   // name key of the country in force ("CANADA")
  std::string countryName;  // its localized text
  std::string numLabel;     // the national number shown
  int countryRow = -1;      // the row of the telephone tables in force; -1 when none was set

  // The country button's title: the localized "selectcountry" filled with countryName.
  std::string countryTitle() const;
  // The country of row |row| of the telephone tables: its name and calling code.
  void setCountryRow(int row);

  // Rule A on numLabel: a "+" or "00" number loses its calling code to prefixNum and the country.
  void applyKeyedNumber();
  // Rule B: |picked| becomes the label, split at U+00A0 as the address book formats it. A "+" or
  // "00" number without any U+00A0 is split as rule A splits a keyed one; a number too short for
  // a cut stays unchanged.
  void applyPickedNumber(const std::string& picked);
  // prefixNum followed by numLabel; "+11…" becomes "+1…" (a national number keyed with its own
  // leading 1 under "+1").
  std::string dialledNumber() const;

 private:
  // Canada when |s| begins with one of the Canadian area codes, else the United States.
  void resolveNorthAmerica(const std::string& s);
  void setCountryKey(const std::string& key);
};

// |text| without its no-break spaces (U+00A0), as the address book separates digit groups.
std::string withoutNoBreakSpaces(std::string text);
