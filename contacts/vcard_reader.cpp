// vCard reading and writing.
#include "contacts/vcard_reader.h"

#include "contacts/characters.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The file is read through views of its text: only the values kept become strings. The small
// helpers run for every line and are always inlined.
#define VCARD_HOT [[gnu::always_inline]] inline

VCARD_HOT std::string_view trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// |s| equals |upperWord| (upper-case ASCII) in any case.
VCARD_HOT bool sameWord(std::string_view s, std::string_view upperWord) {
  if (s.size() != upperWord.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperWord[i]) return false;
  }
  return true;
}

// Where the first ";" or "\\" of |value| from |i| is, or its size. Sixteen bytes at a time where
// the processor has it.
VCARD_HOT size_t partEnd(std::string_view value, size_t i) {
#if defined(__SSE2__)
  const __m128i semicolon = _mm_set1_epi8(';'), backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= value.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value.data() + i));
    const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, semicolon), _mm_cmpeq_epi8(bytes, backslash));
    if (const auto found = static_cast<unsigned>(_mm_movemask_epi8(stops))) return i + std::countr_zero(found);
  }
#endif
  while (i < value.size() && value[i] != ';' && value[i] != '\\') ++i;
  return i;
}

// Component |index| of a structured value (parts split at unescaped ";"), its escapes removed,
// then trimmed; "" when the value has fewer parts. A part without escapes (most) is a view of
// |value|; one with escapes is written into |scratch| and viewed there.
VCARD_HOT std::string_view component(std::string_view value, size_t index, std::string& scratch) {
  size_t part = 0, i = 0;
  while (part < index && i < value.size()) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      i += 2;
      continue;
    }
    if (value[i] == ';') ++part;
    ++i;
  }
  if (part < index) return {};
  const size_t end = partEnd(value, i);
  if (end == value.size() || value[end] == ';') return trimmed(value.substr(i, end - i));
  scratch.assign(value.substr(i, end - i));
  for (i = end; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      scratch += (n == 'n' || n == 'N') ? '\n' : n;
    } else if (c == ';') {
      break;
    } else {
      scratch += c;
    }
  }
  return trimmed(scratch);
}

// Whether component(value, 0) is empty, mostly told by the first byte that is not a blank.
VCARD_HOT bool firstComponentEmpty(std::string_view value, std::string& scratch) {
  const std::string_view t = trimmed(value);
  if (t.empty() || t.front() == ';') return true;
  return t.front() == '\\' && component(value, 0, scratch).empty();
}

// A TEL value: "tel:" URIs lose their scheme and parameters.
VCARD_HOT std::string_view telValue(std::string_view value) {
  if (value.size() >= 4 && sameWord(value.substr(0, 4), "TEL:")) value.remove_prefix(4);
  if (auto semi = value.find(';'); semi != std::string_view::npos) value = value.substr(0, semi);
  return trimmed(value);
}

}  // namespace

std::string VCardContact::displayName() const {
  if (!givenName.empty() && !familyName.empty()) return givenName + " " + familyName;
  if (!givenName.empty()) return givenName;
  if (!familyName.empty()) return familyName;
  if (!formattedName.empty()) return formattedName;
  if (!organization.empty()) return organization;
  return numbers.empty() ? std::string() : numbers.front();
}

namespace {

// What a logical line is to the reader: the properties it reads, a card's ends, or anything else.
enum class Kind { Other, Begin, End, FormattedName, Name, Organization, Tel };

struct Property {
  Kind kind = Kind::Other;
  std::string_view value;  // cut at kMaxValueBytes; empty for Other, Begin and End
};

VCARD_HOT bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// Eight bytes of |s| from |at| equal those of |lower| from |at|, the letters in any case (the
// bit 0x20 set in each byte of |s| where |lower| has a letter).
VCARD_HOT bool sameEight(std::string_view s, std::string_view lower, size_t at) {
  uint64_t text, word, caseBits = 0;
  std::memcpy(&text, s.data() + at, 8);
  std::memcpy(&word, lower.data() + at, 8);
  for (size_t k = 0; k < 8; ++k)
    if (isLowerLetter(lower[at + k])) caseBits |= uint64_t{0x20} << (8 * k);
  return (text | caseBits) == word;
}

// |s| starts with |lower| (lower-case letters and other characters) with its letters in any case.
// A word of eight bytes or more is compared as its first and its last eight.
VCARD_HOT bool startsWithWord(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  if (lower.size() >= 8 && lower.size() <= 16)
    return sameEight(s, lower, 0) && sameEight(s, lower, lower.size() - 8);
  for (size_t i = 0; i < lower.size(); ++i) {
    const char p = lower[i];
    const char c = isLowerLetter(p) ? static_cast<char>(s[i] | 0x20) : s[i];
    if (c != p) return false;
  }
  return true;
}

// At most kMaxValueBytes of |value| (UTF-8), cut before a character that would not fit whole.
VCARD_HOT std::string_view limited(std::string_view value) {
  if (value.size() <= VCardReader::kMaxValueBytes) return value;
  size_t cut = VCardReader::kMaxValueBytes;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return value.substr(0, cut);
}

// Any line with a colon: "item1.TEL;TYPE=CELL:…" is named "TEL"; a group prefix and the
// parameters are dropped. One pass finds the colon, the first ";" and the last "." before it.
Property anyProperty(std::string_view line) {
  size_t colon = 0, semi = std::string_view::npos, nameStart = 0;
  while (colon < line.size() && line[colon] != ':') {
    if (semi == std::string_view::npos) {
      if (line[colon] == ';') semi = colon;
      else if (line[colon] == '.') nameStart = colon + 1;
    }
    ++colon;
  }
  if (colon == line.size()) return {};
  const std::string_view value = limited(line.substr(colon + 1));
  const std::string_view name =
      trimmed(line.substr(nameStart, (semi == std::string_view::npos ? colon : semi) - nameStart));
  if (sameWord(name, "BEGIN")) return {sameWord(trimmed(value), "VCARD") ? Kind::Begin : Kind::Other, {}};
  if (sameWord(name, "END")) return {sameWord(trimmed(value), "VCARD") ? Kind::End : Kind::Other, {}};
  if (sameWord(name, "FN")) return {Kind::FormattedName, value};
  if (sameWord(name, "N")) return {Kind::Name, value};
  if (sameWord(name, "ORG")) return {Kind::Organization, value};
  if (sameWord(name, "TEL")) return {Kind::Tel, value};
  return {};
}

// A line whose name, |nameLength| letters without a group, is followed by ":" or ";".
VCARD_HOT Property namedProperty(Kind kind, std::string_view line, size_t nameLength) {
  const size_t colon = line[nameLength] == ':' ? nameLength : line.find(':', nameLength + 1);
  if (colon == std::string_view::npos) return {};
  return {kind, limited(line.substr(colon + 1))};
}

// The line as anyProperty() reads it, the usual forms of a phone's export told by their first
// bytes.
VCARD_HOT Property propertyOf(std::string_view line) {
  if (line.empty()) return {};
  const auto named = [&](std::string_view lowerName) {
    return line.size() > lowerName.size() && startsWithWord(line, lowerName) &&
           (line[lowerName.size()] == ':' || line[lowerName.size()] == ';');
  };
  switch (line[0] | 0x20) {
    case 'b':
      if (line.size() == 11 && startsWithWord(line, "begin:vcard")) return {Kind::Begin, {}};
      break;
    case 'e':
      if (line.size() == 9 && startsWithWord(line, "end:vcard")) return {Kind::End, {}};
      break;
    case 'v':
      if (startsWithWord(line, "version:")) return {};
      break;
    case 't':
      if (named("tel")) return namedProperty(Kind::Tel, line, 3);
      break;
    case 'f':
      if (named("fn")) return namedProperty(Kind::FormattedName, line, 2);
      break;
    case 'n':
      if (named("n")) return namedProperty(Kind::Name, line, 1);
      break;
    case 'o':
      if (named("org")) return namedProperty(Kind::Organization, line, 3);
      break;
    default:
      break;
  }
  return anyProperty(line);
}

// Where the line starting at |p| ends: its "\n", or |end|. Eight bytes at a time, or sixteen.
VCARD_HOT const char* lineEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen at a time where the processor has it: most lines of a card end in the first load.
  const __m128i feed = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed))))
      return p + std::countr_zero(found);
    p += 16;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    const uint64_t x = word ^ (kOnes * '\n');
    // The lowest flagged byte is the first line feed (a flag above a real one may be false).
    if (const uint64_t found = (x - kOnes) & ~x & kHighs) return p + (std::countr_zero(found) >> 3);
    p += 8;
  }
  while (p < end && *p != '\n') ++p;
  return p;
}

// The physical line from |p| to its end |e|, without a CR before the line feed.
VCARD_HOT std::string_view withoutCr(const char* p, const char* e) {
  if (e > p && e[-1] == '\r') --e;
  return {p, static_cast<size_t>(e - p)};
}

VCARD_HOT bool continues(const char* p, const char* end) { return p < end && (*p == ' ' || *p == '\t'); }

// Hands |each| the kind and value of every logical line of |all| that the reader reads, until it
// answers false. A line starting with a blank or tab continues the one before (the blank is
// dropped); such lines alone are copied, joined, into one buffer.
template <class Each>
void forEachProperty(std::string_view all, Each&& each) {
  const char* p = all.data();
  const char* const end = p + all.size();
  std::string folded;
  while (p < end) {
    const char* e = lineEnd(p, end);
    const char* next = e == end ? end : e + 1;
    std::string_view line = withoutCr(p, e);
    if (continues(next, end)) {
      folded.assign(line);
      while (continues(next, end)) {
        e = lineEnd(next, end);
        if (folded.size() < VCardReader::kMaxValueBytes * 4) folded.append(withoutCr(next + 1, e));
        next = e == end ? end : e + 1;
      }
      line = folded;
    }
    p = next;
    const Property prop = propertyOf(line);
    if (prop.kind != Kind::Other && !each(prop.kind, prop.value)) return;
  }
}

}  // namespace

VCardReadResult VCardReader::read(std::string_view text) {
  VCardReadResult result;
  // The text is read in place when it is all UTF-8, else from a copy with replacements.
  std::string clean;
  if (Characters::utf8Length(text) != text.size()) clean = Characters::utf8OrReplacement(text, &result.invalidBytes);
  const std::string_view all = clean.empty() ? text : std::string_view(clean);
  bool inCard = false;
  VCardContact card;
  std::string scratch;
  forEachProperty(all, [&](Kind kind, std::string_view value) {
    if (kind == Kind::Begin) {
      if (inCard) ++result.skipped;  // the previous card never ended
      inCard = true;
      card = VCardContact{};
      return true;
    }
    if (!inCard) return true;
    switch (kind) {
      case Kind::End: {
        inCard = false;
        const bool named = !card.givenName.empty() || !card.familyName.empty() || !card.formattedName.empty() ||
                           !card.organization.empty() || !card.numbers.empty();
        if (!named || result.contacts.size() >= kMaxCards) {
          ++result.skipped;
        } else {
          result.contacts.push_back(std::move(card));
        }
        card = VCardContact{};
        break;
      }
      case Kind::FormattedName: card.formattedName = component(value, 0, scratch); break;
      case Kind::Name:
        card.familyName = component(value, 0, scratch);
        card.givenName = component(value, 1, scratch);
        break;
      case Kind::Organization: card.organization = component(value, 0, scratch); break;
      case Kind::Tel: {
        const std::string_view number = telValue(component(value, 0, scratch));
        if (!number.empty() && card.numbers.size() < kMaxNumbersPerCard) card.numbers.emplace_back(number);
        break;
      }
      default: break;
    }
    return true;
  });
  if (inCard) ++result.skipped;
  return result;
}

void VCardReader::readNumbers(std::string_view text, const std::function<bool(std::string_view)>& take) {
  // Only TEL values become strings; a name line is looked at only while the card has neither a
  // number nor a name yet, to tell whether it counts against kMaxCards as in read().
  std::string clean;
  if (Characters::utf8Length(text) != text.size()) clean = Characters::utf8OrReplacement(text);
  bool inCard = false, more = true, named = false;
  size_t cards = 0;
  std::vector<std::string_view> numbers;
  std::string scratch;
  std::deque<std::string> escaped;  // the numbers not in |all|, kept while their card lasts
  const std::string_view all = clean.empty() ? text : std::string_view(clean);
  const std::less<const char*> before;
  // Inlined into the walk over the lines, as its small helpers are.
  forEachProperty(all, [&](Kind kind, std::string_view value) __attribute__((always_inline)) {
    if (kind == Kind::Begin) {
      inCard = true;
      named = false;
      numbers.clear();
      if (!escaped.empty()) escaped.clear();
      return true;
    }
    if (!inCard) return true;
    switch (kind) {
      case Kind::End:
        inCard = false;
        if ((named || !numbers.empty()) && cards < kMaxCards) {
          ++cards;
          for (const auto n : numbers)
            if (!(more = take(n))) break;
        }
        return more;
      case Kind::Tel: {
        const std::string_view number = telValue(component(value, 0, scratch));
        if (number.empty() || numbers.size() >= kMaxNumbersPerCard) return true;
        // A view of the text, or (a value with escapes or a folded line) a copy kept aside.
        if (!before(number.data(), all.data()) && before(number.data(), all.data() + all.size())) {
          numbers.push_back(number);
        } else {
          numbers.push_back(escaped.emplace_back(number));
        }
        return true;
      }
      default:
        break;
    }
    // Once the card has a name or a number, its further names change nothing.
    if (named || !numbers.empty()) return true;
    if (kind == Kind::FormattedName || kind == Kind::Organization) {
      named = !firstComponentEmpty(value, scratch);
    } else if (kind == Kind::Name) {
      named = !component(value, 0, scratch).empty() || !component(value, 1, scratch).empty();
    }
    return true;
  });
}

std::string VCardReader::writeCard(const std::string& name, const std::string& number) {
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == ';' || c == ',') out += '\\';
      if (c == '\n' || c == '\r') {
        out += ' ';
        continue;
      }
      out += c;
    }
    return out;
  };
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + escape(name) + "\r\nN:;" + escape(name) + ";;;\r\nTEL;TYPE=CELL:" +
         escape(number) + "\r\nEND:VCARD\r\n";
}
