// The reader of the address-book file: vCard 3.0 and 4.0 cards (FN, N, ORG, TEL) in UTF-8, as a
// phone exports them or a person writes them by hand.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VCardContact {
  std::string formattedName;  // FN
  std::string givenName;      // N, second component
  std::string familyName;     // N, first component
  std::string organization;   // ORG, first component
  std::vector<std::string> numbers;  // TEL values, in order
  // The address-book name: given and family name joined by a blank, else the one present, else
  // the formatted name, else the organisation, else the first number.
  std::string displayName() const;
};

struct VCardReadResult {
  std::vector<VCardContact> contacts;
  // Cards left out: not closed, without any name or number, or beyond the limit.
  size_t skipped = 0;
  // Bytes that were not UTF-8 (each read as U+FFFD).
  size_t invalidBytes = 0;
};

class VCardReader {
 public:
  static constexpr size_t kMaxCards = 20000;
  static constexpr size_t kMaxNumbersPerCard = 50;
  static constexpr size_t kMaxValueBytes = 4096;
  // Reads every "BEGIN:VCARD" … "END:VCARD" block of |text| (any bytes; lines end in CRLF or LF,
  // folded lines continue with a blank or a tab). Never throws.
  static VCardReadResult read(std::string_view text);
  // The numbers alone: the TEL values of the cards read() keeps, in the same order and form, each
  // handed to |take| until it answers false. Reads nothing else of a card.
  static void readNumbers(std::string_view text, const std::function<bool(std::string_view)>& take);
  // One card in the file's format (version 3.0, FN, N, TEL), lines ending in CRLF.
  static std::string writeCard(const std::string& name, const std::string& number);
};
