// Platform string semantics used across the protocol and the stores.
#include "utils/ns_strings.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include <regex.h>

#include "platform/log.h"

namespace nsstr {

std::vector<std::string> componentsSeparatedBy(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at every start without moving it forward, so the loop below
  // would never end.
  if (sep.empty()) {
    out.emplace_back(text);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, pos - start));
    // The search resumes after the whole separator, so matches do not overlap: "aaa" split by "aa"
    // gives "" and "a". After a trailing separator start equals the text size, and the last piece
    // is empty.
    start = pos + sep.size();
  }
}

namespace {

// Length in bytes of the valid UTF-8 sequence at |i|, or 0 when the bytes there are not one.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3 and
  // 11110xxx 4. Anything else, such as a stray continuation byte, gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

size_t utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t n = utf8SequenceLength(utf8, i);
    if (n == 0) {
      ++units;
      ++i;
      continue;
    }
    // Only four-byte sequences encode characters beyond U+FFFF, which take a surrogate pair in
    // UTF-16.
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

std::string utf16Prefix(std::string_view utf8, size_t units) {
  size_t used = 0, i = 0;
  while (i < utf8.size()) {
    size_t n = utf8SequenceLength(utf8, i);
    size_t step = n == 0 ? 1 : n;
    size_t cost = n == 4 ? 2 : 1;
    // Stops before a character that would exceed the limit. With "a😀b" and 2 units, "a" uses 1 and
    // the emoji would bring it to 3, so the result is "a".
    if (used + cost > units) break;
    used += cost;
    i += step;
  }
  return std::string(utf8.substr(0, i));
}

namespace {

template <typename T>
T leadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so the most negative value fits.
  T value = 0;
  constexpr T kMin = std::numeric_limits<T>::min();
  constexpr T kMax = std::numeric_limits<T>::max();
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    T digit = text[i] - '0';
    // Tests value * 10 - digit against kMin without computing it, since signed overflow is
    // undefined. For int32_t and value -214748364, digit 8 gives the bound -214748364 and passes,
    // while digit 9 gives -214748363 and overflows.
    if (value < (kMin + digit) / 10) {
      overflow = true;
      break;
    }
    value = value * 10 - digit;
  }
  if (overflow) return negative ? kMin : kMax;
  if (negative) return value;
  // An unsigned "2147483648" reaches kMin without setting overflow, but its negation does not fit
  // in int32_t, so it clamps to kMax here.
  return value == kMin ? kMax : -value;
}

}  // namespace

int32_t intValue(std::string_view text) { return leadingNumber<int32_t>(text); }
int64_t longLongValue(std::string_view text) { return leadingNumber<int64_t>(text); }

void appendHex32(std::string& out, int32_t value) {
  // Eight digits hold any 32-bit value, so to_chars cannot run out of room. It writes no
  // terminator and no leading zeros; the returned end pointer bounds the append.
  char buf[8];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(value), 16).ptr);
}

std::string hex32(uint32_t value) {
  std::string out;
  appendHex32(out, static_cast<int32_t>(value));
  return out;
}

std::string hex32(int32_t value) { return hex32(static_cast<uint32_t>(value)); }

bool hasPrefix(std::string_view text, std::string_view prefix) {
  // substr shortens the count to what the text has, so a text shorter than the prefix compares
  // unequal, and an empty prefix fits every text.
  return text.substr(0, prefix.size()) == prefix;
}

bool matches(const std::string& text, const std::string& pattern, std::vector<std::string>* groups) {
  regex_t re;
  // Nothing anchors the pattern: it may match anywhere in the text unless it carries its own ^ and
  // $.
  if (int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED); rc != 0) {
    char reason[256];
    regerror(rc, &re, reason, sizeof reason);
    ZLOGW("nsstr") << "regcomp: " << reason;
    return false;
  }
  // Slot 0 receives the whole match and the capture groups follow, hence the extra element and the
  // loop below starting at 1.
  std::vector<regmatch_t> found(re.re_nsub + 1);
  const bool hit = regexec(&re, text.c_str(), found.size(), found.data(), 0) == 0;
  if (hit && groups) {
    for (size_t i = 1; i < found.size(); ++i) {
      const regmatch_t& m = found[i];
      // A group that took no part has the offset -1, which must not reach substr. It still adds an
      // empty entry, so positions in groups keep matching the group numbers.
      groups->push_back(m.rm_so < 0 ? std::string() : text.substr(static_cast<size_t>(m.rm_so), static_cast<size_t>(m.rm_eo - m.rm_so)));
    }
  }
  regfree(&re);
  return hit;
}

std::string fillFormat(const std::string& format, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out.push_back(format[i]);
      continue;
    }
    if (format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    if (format[i + 1] == '@') {
      if (next < args.size()) {
        if (const auto* s = std::get_if<std::string>(&args[next])) out += *s;
        // The argument is used up even when it holds a number, so later directives keep their
        // places.
        ++next;
      }
      ++i;
      continue;
    }
    // A numeric conversion: flags, width, precision, length, then f/d.
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos) ++j;
    // Taken before the length letters are skipped, so "%.1lf" becomes "%.1" and then "%.1f", which
    // suits the double passed to snprintf.
    std::string directive = format.substr(i, j - i);
    while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;
    if (j >= format.size()) {
      // The text ended inside a directive, as in "50% ", where the space counts as a flag; the
      // rest is copied literally.
      out += format.substr(i);
      break;
    }
    const char conv = format[j];
    double value = 0;
    if (next < args.size()) {
      if (const auto* d = std::get_if<double>(&args[next])) value = *d;
      ++next;
    }
    char buf[128];
    if (conv == 'f' || conv == 'F' || conv == 'g' || conv == 'e') {
      directive.push_back(conv);
      std::snprintf(buf, sizeof buf, directive.c_str(), value);
    } else if (conv == 'd' || conv == 'i') {
      // The length must agree with the long long argument. "%03d" with 7.9 becomes "%03lld", and
      // the cast drops the fraction, giving "007".
      directive += "lld";
      std::snprintf(buf, sizeof buf, directive.c_str(), static_cast<long long>(value));
    } else {
      // An unknown conversion is copied as it stands, though its argument is already used up: "%s
      // %d" with 1 and 2 gives "%s 2".
      out += format.substr(i, j - i + 1);
      i = j;
      continue;
    }
    out += buf;
    i = j;
  }
  return out;
}

}  // namespace nsstr
