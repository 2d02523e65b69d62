// Text metrics: widths by script, line breaks, exact fits, inline pictures and getTextHeight.
#include <gtest/gtest.h>

#include "ui/table_view.h"
#include "ui/text_metrics.h"

namespace {

using Lines = std::vector<std::string>;

}  // namespace

TEST(TextMetrics, WidthsByKindOfCharacter) {
  struct Case {
    const char* what;
    const char* text;
    double width;  // at size 10: half an em is 5, an em 10
  };
  for (const Case& c : {
           Case{"ASCII", "Hello", 25},
           Case{"blank", " ", 5},
           Case{"CJK", "\xe4\xbd\xa0\xe5\xa5\xbd", 20},                       // 你好
           Case{"full-width letters", "\xef\xbc\xa1\xef\xbc\xa2", 20},         // ＡＢ
           Case{"hangul", "\xed\x95\x9c", 10},                                 // 한
           Case{"emoji", "a\xf0\x9f\x98\x80", 15},                             // a😀
           Case{"flag", "\xf0\x9f\x87\xa8\xf0\x9f\x87\xb3", 10},               // 🇨🇳
           Case{"two flags", "\xf0\x9f\x87\xa8\xf0\x9f\x87\xb3\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 20},
           Case{"joined family",
                "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 10},  // 👨‍👩‍👧
           Case{"skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 10},          // 👍🏽
           Case{"text pictograph", "\xe2\x98\xba", 5},                         // ☺
           Case{"pictograph as emoji", "\xe2\x98\xba\xef\xb8\x8f", 10},        // ☺️
           Case{"combining mark", "e\xcc\x81", 5},                             // é as e + U+0301
           Case{"zero width space", "a\xe2\x80\x8b" "b", 10},
           Case{"bad UTF-8", "\xff", 5},
       })
    EXPECT_DOUBLE_EQ(ui::TextMetrics::widthOfText(c.text, 10), c.width) << c.what;
}

TEST(TextMetrics, LinesBreakBetweenWordsAndFitExactly) {
  struct Case {
    const char* what;
    const char* text;
    double width;
    Lines lines;
    double widest;
  };
  for (const Case& c : {
           Case{"no text", "", 100, {}, 0},
           Case{"exact fit", "abcd efgh", 45, {"abcd efgh"}, 45},
           Case{"a hair short", "abcd efgh", 44.99, {"abcd ", "efgh"}, 20},
           Case{"trailing blanks take no room", "abcd   ", 20, {"abcd   "}, 20},
           Case{"long word by characters", "abcdefghij", 22, {"abcd", "efgh", "ij"}, 20},
           Case{"CJK breaks anywhere", "\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c", 25,
                {"\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xb8\x96\xe7\x95\x8c"}, 20},
           Case{"line feeds", "a\n\nb", 100, {"a", "", "b"}, 5},
           Case{"no limit", "one two three", 0, {"one two three"}, 65},
       }) {
    auto l = ui::TextMetrics::layoutText(c.text, 10, c.width);
    EXPECT_EQ(l.lines, c.lines) << c.what;
    EXPECT_DOUBLE_EQ(l.size.width, c.widest) << c.what;
    EXPECT_DOUBLE_EQ(l.size.height, 12.0 * static_cast<double>(c.lines.size())) << c.what;
  }
  EXPECT_EQ(ui::TextMetrics::layoutText("a b c", 10, 5, 2).lines, (Lines{"a ", "b "}));
}

TEST(TextMetrics, InlinePicturesTakeTheirSize) {
  // x, a 18 × 30 picture, y: 5 + 18 + 5 wide; the line as high as the picture.
  ui::TextMetrics::Attachments pictures{{18, 30}};
  auto l = ui::TextMetrics::layoutText("x\xef\xbf\xbcy", 10, 100, 0, &pictures);
  EXPECT_DOUBLE_EQ(l.size.width, 28);
  EXPECT_DOUBLE_EQ(l.size.height, 30);
  // Two pictures of 50 on a 60-point line: one each.
  ui::TextMetrics::Attachments two{{50, 50}, {50, 10}};
  auto wrapped = ui::TextMetrics::layoutText("\xef\xbf\xbc\xef\xbf\xbc", 10, 60, 0, &two);
  EXPECT_EQ(wrapped.lines.size(), 2u);
  EXPECT_DOUBLE_EQ(wrapped.size.height, 50 + 12);
}

TEST(TextMetrics, HeightLimitAndGetTextHeight) {
  // Three lines of 12 (each 10 wide without its blank) under a 30-point limit: two fit.
  EXPECT_EQ(ui::TextMetrics::sizeOfText("aa bb cc", 10, {15, 30}), (ui::Size{10, 24}));
  EXPECT_DOUBLE_EQ(ui::TableViewCell::getTextHeightFontSizeLabelWidth("", 17, 200), 0);
  // 17-point lines are 20.4 high; "Nice photo" is 10 × 8.5 = 85 wide: one line in 200, two in 60.
  EXPECT_DOUBLE_EQ(ui::TableViewCell::getTextHeightFontSizeLabelWidth("Nice photo", 17, 200), 20.4);
  EXPECT_DOUBLE_EQ(ui::TableViewCell::getTextHeightFontSizeLabelWidth("Nice photo", 17, 60), 40.8);
  // At most 100000: of 20001 lines, the 4901 that fit (4901 × 20.4 = 99980.4).
  std::string huge(20000, '\n');
  EXPECT_NEAR(ui::TableViewCell::getTextHeightFontSizeLabelWidth(huge + "x", 17, 200), 99980.4, 1e-6);
}
