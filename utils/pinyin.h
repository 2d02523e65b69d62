// Transliteration of names into Latin letters (Mandarin to Latin, diacritics removed), for
// section titles and sorting.
#pragma once

#include <string>

// |name| in Latin letters ("中国" → "zhong guo"); an empty text when the transliteration fails.
// Thread-safe (each thread keeps its own transliterator).
std::string pinyinOfName(const std::string& name);
