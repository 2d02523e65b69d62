// CountryCodeModel: one row of a telephone number table (a country's mobile or fixed-line
// numbers in international form), and the mobile table that the sign-up checks and the
// telephony object share.
#pragma once

#include <string>
#include <vector>

// A plain row: which beginnings and total lengths a full international number of the country may
// have, and its calling code. Texts only, as the tables write them.
struct CountryCodeModel {
  std::string m_isoCountryCode;  // "tw"
  std::string m_beginning;       // "+8869" or "+8525|+8526|+8529"
  std::string m_length;          // "13" or "13|14" (characters, "+" included)
  std::string m_countrycode;     // "+886"
};

// The mobile table: 132 rows in their fixed order (the index of a row is its position; row 89 is
// the fallback of look-ups). Built once, thread-safely; read-only afterwards.
const std::vector<CountryCodeModel>& mobileCountryCodeTable();

// The index the look-ups fall back to for an absent or unlisted country code.
inline constexpr int kMobileFallbackRow = 89;
