// StringUtil: the hexadecimal forms of the signalling protocol, address forms, phone-number and
// URL cleaning, message-kind labels, file names and the web-call link cipher.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "utils/xtea.h"

// Class-level helpers only; every operation is thread-safe and never fails (junk gives 0 or an
// empty text, as the callers expect).
class StringUtil {
 public:
  StringUtil() = delete;

  // "%x" of the unsigned 32-bit pattern: 255 → "ff", -1 → "ffffffff".
  static std::string DecToHex(int32_t value);
  // "%llx" of any 64-bit value.
  static std::string LongLongToHex(int64_t value);
  // The value of |c| as a hexadecimal digit (either case), or -1.
  static constexpr int hexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }
  // Leading hexadecimal digits as an unsigned 32-bit value; junk or nothing gives 0; an overlong
  // run of digits saturates at 0xffffffff.
  static uint32_t HexToDec(std::string_view text);

  // Plain form (first octet most significant) → dotted text.
  static std::string HexToIPAddress(std::string_view hex);
  // Reversed form (last octet most significant) → dotted text.
  static std::string HexToIPAddressReverse(std::string_view hex);
  // Turns one hexadecimal address form into the other.
  static std::string ReverseHexIP(std::string_view hex);
  // Dotted a.b.c.d → reversed hexadecimal form; missing numbers count as 0; a text over 31
  // characters or with non-ASCII characters counts as empty.
  static std::string IPToHex(std::string_view dotted);

  // Creates <home>/Library/inbox unless a file or folder of that name exists.
  static void CreateInboxPath();
  // The current time in microseconds since 1970, without fraction.
  static std::string randomFilename();

  // "+" → blank, then percent escapes decoded (a malformed escape stays as it is).
  static std::string urldecode(std::string_view text);
  // The same into |out|, which has room for text.size() bytes; answers the bytes written.
  static size_t urldecodeInto(std::string_view text, char* out);
  // "*" → "%" first, then as urldecode.
  static std::string urldecodeWithStar(std::string_view text);
  // Removes every "(", ")", blank, "-", "*" and "#".
  static std::string getPurePhoneNums(std::string_view text);
  // Hands |fill| a buffer of |size| bytes (on the stack when that is small) to write into, and
  // |use| the text of as many bytes as |fill| answers it wrote; gives back what |use| gives. For
  // texts made byte by byte that are then made a string once, at their own size.
  template <class Fill, class Use>
  static decltype(auto) throughBuffer(size_t size, Fill&& fill, Use&& use) {
    char stack[256];
    std::string heap;
    char* buf = stack;
    if (size > sizeof stack) {
      heap.resize(size);
      buf = heap.data();
    }
    const size_t written = fill(buf);
    return use(std::string_view(buf, written));
  }

  // Localizes a message-kind key ("PicMsg", "Voice", …) for display.
  using Localizer = std::function<std::string(std::string_view key)>;
  // Label of a message content for notifications, or the content unchanged. Without a localizer
  // the key itself is the label.
  static std::string translate(std::string_view content, const Localizer& localize = {});

  // Decimal digit text of any length → upper-case hexadecimal ("255" → "FF", "" → "").
  // Characters other than decimal digits are skipped.
  static std::string googleIDToHex(std::string_view decimal);

  // Opens a web-call blob (one signalling frame) with the link key words; an out-of-range length
  // field (below 6, above 2560) or a short blob gives the empty text.
  static std::string decryptXTEA(std::string_view data, const XteaKeyWords& words);
 private:
  static constexpr std::array<int8_t, 256> kHexDigits = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c) t[static_cast<size_t>('0' + c)] = static_cast<int8_t>(c);
    for (int c = 0; c < 6; ++c) {
      t[static_cast<size_t>('a' + c)] = static_cast<int8_t>(10 + c);
      t[static_cast<size_t>('A' + c)] = static_cast<int8_t>(10 + c);
    }
    return t;
  }();
};
