// Sort keys through ICU's "Han-Latin" and "Latin-ASCII" transforms.
#include "contacts/characters.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::unique_ptr<icu::Transliterator> makeTransform(const char* id) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> made(
      icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, status));
  if (U_FAILURE(status)) made.reset();
  return made;
}

// One of each per thread: transliterators are not safe to share while they run.
icu::Transliterator* hanToLatin() {
  thread_local std::unique_ptr<icu::Transliterator> t = makeTransform("Han-Latin");
  return t.get();
}

icu::Transliterator* latinToAscii() {
  thread_local std::unique_ptr<icu::Transliterator> t = makeTransform("Latin-ASCII");
  return t.get();
}

bool validUtf8(const std::string& s) {
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence of more than one byte at |i|, or 0 when the byte
// there starts none (overlong forms, surrogates and values past U+10FFFF are not UTF-8 either).
size_t sequenceAt(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  uint32_t cp = 0;
  if ((c >> 5) == 0x6) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c >> 4) == 0xE) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c >> 3) == 0x1E) {
    n = 4;
    cp = c & 0x07;
  }
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

size_t Characters::utf8Length(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // ASCII, most of every text, thirty-two bytes at a time where the processor has it, else eight.
#if defined(__SSE2__)
    while (i + 32 <= text.size()) {
      const auto* p = reinterpret_cast<const __m128i*>(text.data() + i);
      if (_mm_movemask_epi8(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1))) != 0) break;
      i += 32;
    }
#endif
    uint64_t word;
    while (i + 8 <= text.size() && (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080ull) == 0)) i += 8;
    if (i >= text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (const size_t n = sequenceAt(text, i)) {
      i += n;
    } else {
      break;
    }
  }
  return std::min(i, text.size());
}

std::string Characters::utf8OrReplacement(std::string_view text, size_t* replaced) {
  // Most texts are whole UTF-8 and copied once; otherwise the good runs between the bytes
  // replaced are.
  size_t good = utf8Length(text);
  if (good == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  while (good < text.size()) {
    out.append(text.substr(0, good));
    out += "\xEF\xBF\xBD";
    if (replaced) ++*replaced;
    text.remove_prefix(good + 1);
    good = utf8Length(text);
  }
  out.append(text);
  return out;
}

size_t Characters::utf16Length(const std::string& text) {
  size_t n = 0;
  int32_t i = 0;
  const int32_t len = static_cast<int32_t>(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    n += (c > 0xFFFF) ? 2 : 1;
  }
  return n;
}

std::string Characters::pinyinOfName(const std::string& name) {
  bool ascii = true;
  for (unsigned char c : name) ascii = ascii && c < 0x80;
  if (ascii) return name;
  if (!validUtf8(name)) return {};
  auto* han = hanToLatin();
  auto* strip = latinToAscii();
  if (!han || !strip) return {};
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  if (text.isBogus() || text.isEmpty()) return {};
  const int32_t first = U16_IS_LEAD(text.charAt(0)) && text.length() > 1 ? 2 : 1;
  const int32_t widened = han->transliterate(text, 0, first);
  if (widened < 0) return {};
  if (strip->transliterate(text, 0, widened) < 0) return {};
  std::string out;
  text.toUTF8String(out);
  return out;
}
