// Transliteration through ICU.
#include "utils/pinyin.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

// One transliterator per thread: ICU transliterators are not safe to share while they run.
icu::Transliterator* transliterator() {
  thread_local std::unique_ptr<icu::Transliterator> t = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
        icu::UnicodeString::fromUTF8("Han-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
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
