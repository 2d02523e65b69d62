// Transliteration of names into Latin letters (Mandarin to Latin, diacritics removed), for
// section titles and sorting.
#pragma once

#include <string>

// |name| in Latin letters ("中国" → "zhong guo"); an empty text when the transliteration fails.
// Thread-safe (each thread keeps its own transliterator).
std::string pinyinOfName(const std::string& name);

// The upper-case Latin initial of |name|'s transliteration ("中国" → "Z", "angola" → "A"); an
// empty text when it has none. Faster than pinyinOfName for the initial alone: only the first
// character is transliterated, and diacritics are folded by decomposition.
std::string pinyinInitialOf(const std::string& name);
