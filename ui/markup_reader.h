// The markup of rich texts: inline pictures as <img src width height> and five entities.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.h"

namespace ui {

// A picture in a rich text: where it stands (the byte offset of its U+FFFC) and its size.
struct InlineImage {
  std::string src;
  Size size;
  size_t location = 0;
  bool operator==(const InlineImage&) const = default;
};

struct MarkupText {
  std::string text;  // UTF-8; each picture is one U+FFFC
  std::vector<InlineImage> images;
  // Read for a sticker: its pictures play as animated pictures.
  bool sticker = false;
};

// Reads <img src='…' width='…' height='…'> tags (attribute values in single, double or no
// quotes, names in any case and order) and the entities &amp; &lt; &gt; &quot; &apos;.
// Everything else stays text as written: other tags, other entities, a '<' that opens no
// complete image tag. A U+FFFC already in the markup becomes U+FFFD so that pictures and their
// stand-ins stay paired. Sizes are numbers from 0 to 10000 (anything else is 0). Thread: any.
class MarkupReader {
 public:
  explicit MarkupReader(bool sticker = false) : sticker_(sticker) {}
  MarkupText read(std::string_view markup) const;

  static constexpr double kLargestSide = 10000;
  static constexpr const char* kImageMark = "\xEF\xBF\xBC";

 private:
  bool sticker_;
};

}  // namespace ui
