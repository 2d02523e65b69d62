// The sort key of a name for the alphabetical contact lists (friends, address book).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class Characters {
 public:
  // An ASCII name is its own key. Otherwise only the first character is transliterated from
  // Mandarin to Latin letters (widened to the syllable it produced), then stripped of diacritics;
  // the rest of the name stays: "émile" → "emile", "张三" → "zhang三". Empty when a transform
  // fails or the text is not UTF-8. Thread-safe.
  static std::string pinyinOfName(const std::string& name);
  // |text| with each byte sequence that is not UTF-8 (also overlong forms and surrogates) replaced
  // by U+FFFD; |replaced| (when given) counts them.
  static std::string utf8OrReplacement(std::string_view text, size_t* replaced = nullptr);
  // The length of the longest start of |text| that is UTF-8 (|text|'s size when all of it is).
  static size_t utf8Length(std::string_view text);
  // The length of |text| in UTF-16 units (invalid bytes count one each).
  static size_t utf16Length(const std::string& text);
};
