// Deterministic text measuring: the same widths, line breaks and heights on every machine, so
// layouts and their tests do not depend on installed fonts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.h"

namespace ui {

// The model's font metrics. A character is as wide as the font size (one em) when it is East
// Asian wide or full-width, or an emoji (a flag, a joined or modified emoji counting once); a
// mark, a joiner, a control or a format character takes no room; every other character half an
// em. A line is 1.2 × the font size high (or as high as its tallest inline picture). Lines break
// where ICU's line breaking allows, and inside a word only when the word alone is wider than the
// line. Trailing blanks of a line take no room. Thread: any.
class TextMetrics {
 public:
  // An inline picture stands in the text as U+FFFC; the pictures' sizes, in text order.
  using Attachments = std::vector<Size>;
  struct Layout {
    std::vector<std::string> lines;  // without their line feeds
    std::vector<double> lineWidths;
    std::vector<double> lineHeights;
    Size size;  // the widest line, and the lines' heights together
  };

  static double lineHeight(double fontSize) { return 1.2 * fontSize; }
  // The width of |text| on one line (trailing blanks included).
  static double widthOfText(std::string_view text, double fontSize);
  // |text| laid out in lines at most |maxWidth| wide (0 or less: no limit), at most |maxLines|
  // of them (0: no limit). Invalid UTF-8 counts as U+FFFD. No text: no lines, height 0.
  static Layout layoutText(std::string_view text, double fontSize, double maxWidth, int maxLines = 0,
                           const Attachments* attachments = nullptr);
  // The size the text takes within |limit| (a width or height of 0 or less: no limit); only the
  // lines that fit the height count.
  static Size sizeOfText(std::string_view text, double fontSize, Size limit, int maxLines = 0,
                         const Attachments* attachments = nullptr);
};

}  // namespace ui
