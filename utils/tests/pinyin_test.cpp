// Transliteration of names and their initials.
#include "utils/pinyin.h"

#include <gtest/gtest.h>

namespace {

// Checks name transliteration: Chinese characters become syllables parted by spaces, Latin text
// keeps its case but loses accents, and the initial is an upper-case letter, or empty when no
// letter leads.
TEST(Pinyin, NamesAndInitials) {
  struct Case {
    const char* name;
    const char* latin;
    const char* initial;
  };
  const Case cases[] = {
      {"中国", "zhong guo", "Z"}, {"阿富汗", "a fu han", "A"}, {"厄瓜多尔", "e gua duo er", "E"},
      {"angola", "angola", "A"},  {"Émile", "Emile", "E"},      {"", "", ""},
      {"123", "123", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pinyinOfName(c.name), c.latin) << c.name;
    EXPECT_EQ(pinyinInitialOf(c.name), c.initial) << c.name;
  }
}

}  // namespace
