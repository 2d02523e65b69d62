// The string semantics of the original platform that the protocol and the stores rely on:
// splitting that keeps empty pieces, lengths in UTF-16 units, lenient leading-number parsing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nsstr {

// Splits at every occurrence of |sep| and keeps empty pieces: "a//b/" → {"a", "", "b", ""};
// "" → {""}. An empty separator returns the whole text as one piece.
std::vector<std::string> componentsSeparatedBy(std::string_view text, std::string_view sep);

// Number of UTF-16 code units of a UTF-8 text (a character beyond U+FFFF counts 2). Bytes that do
// not form valid UTF-8 count one unit each.
size_t utf16Length(std::string_view utf8);

// The first |units| UTF-16 units of a UTF-8 text, never splitting a character (a surrogate pair
// that would be cut is left out whole).
std::string utf16Prefix(std::string_view utf8, size_t units);

// Leading-number parsing: skips leading white space, takes an optional sign and the decimal digits
// that follow; junk or nothing gives 0; values beyond the type clamp to its limits.
int32_t intValue(std::string_view text);
int64_t longLongValue(std::string_view text);

// Lower-case hexadecimal of the unsigned 32-bit pattern, as "%x" prints a 32-bit int:
// -1 → "ffffffff".
std::string hex32(int32_t value);
std::string hex32(uint32_t value);
// The same digits appended to |out|.
void appendHex32(std::string& out, int32_t value);

bool hasPrefix(std::string_view text, std::string_view prefix);

// Whether |text| matches the POSIX extended regular expression |pattern|. On a match the text of
// every capture group (empty for a group that took no part) is appended to |groups| when given.
// A pattern that does not compile is logged ("regcomp: <reason>") and matches nothing.
bool matches(const std::string& text, const std::string& pattern, std::vector<std::string>* groups);

// Fills a localized |format| in order: "%@" takes a text, "%f"-family (with flags, width,
// precision, "l") and "%d" take a number; "%%" is a percent sign. A missing argument fills
// nothing; an argument of the wrong kind fills an empty text or 0.
using FormatArg = std::variant<std::string, double>;
std::string fillFormat(const std::string& format, const std::vector<FormatArg>& args);

}  // namespace nsstr
