// Transliteration through ICU.
#include "utils/pinyin.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

// One transliterator per thread: ICU transliterators are not safe to share while they run.
std::unique_ptr<icu::Transliterator> make(const char* id) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> made(
      icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, status));
  // Leaves null on failure, which both callers test before use.
  if (U_FAILURE(status)) made.reset();
  return made;
}

icu::Transliterator* transliterator() {
  // Built on a thread's first call and kept until the thread ends. A failed creation is kept as
  // null too and is not tried again.
  thread_local std::unique_ptr<icu::Transliterator> t = make("Han-Latin; Latin-ASCII");
  return t.get();
}

icu::Transliterator* hanLatin() {
  thread_local std::unique_ptr<icu::Transliterator> t = make("Han-Latin");
  return t.get();
}

}  // namespace

std::string pinyinOfName(const std::string& name) {
  auto* t = transliterator();
  if (!t || name.empty()) return {};
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  if (text.isBogus()) return {};
  t->transliterate(text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string pinyinInitialOf(const std::string& name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  if (text.isBogus() || text.isEmpty()) return {};
  // Reads a whole code point, so a character stored as a surrogate pair is not cut in half.
  UChar32 c = text.char32At(0);
  // ASCII needs no ICU: a letter is upper-cased, and a digit or sign gives an empty text.
  if (c < 0x80) {
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    return (c >= 'A' && c <= 'Z') ? std::string(1, static_cast<char>(c)) : std::string();
  }
  icu::UnicodeString first(c);
  if (auto* t = hanLatin()) t->transliterate(first);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // Han-Latin keeps tone marks, so "安" becomes "ān". Decomposition splits "ā" into "a" and a
  // combining mark, which lets the loop find the plain letter and return "A".
  if (U_SUCCESS(status)) first = nfd->normalize(first, status);
  for (int32_t i = 0; i < first.length(); ++i) {
    UChar u = first.charAt(i);
    if (u >= 'a' && u <= 'z') return std::string(1, static_cast<char>(u - 'a' + 'A'));
    if (u >= 'A' && u <= 'Z') return std::string(1, static_cast<char>(u));
  }
  // No Latin letter came out, as for a Cyrillic character, which Han-Latin leaves alone.
  return {};
}
