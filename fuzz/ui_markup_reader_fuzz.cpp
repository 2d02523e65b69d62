// The rich text markup: every picture has exactly one stand-in, at its recorded offset, and the
// text stays valid to lay out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/markup_reader.h"
#include "ui/text_metrics.h"

// Reads the bytes as markup twice, once per sticker setting, and traps when the result contradicts
// itself. The walk over the marks ties the nth mark in the text to the nth picture, and the final
// count catches pictures without a mark. The picture sizes are then handed to the layout in that
// same order.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  for (bool sticker : {false, true}) {
    ui::MarkupText t = ui::MarkupReader(sticker).read(markup);
    if (t.sticker != sticker) __builtin_trap();
    size_t marks = 0;
    for (size_t at = t.text.find(ui::MarkupReader::kImageMark); at != std::string::npos;
         at = t.text.find(ui::MarkupReader::kImageMark, at + 3)) {
      if (marks >= t.images.size() || t.images[marks].location != at) __builtin_trap();
      ++marks;
    }
    if (marks != t.images.size()) __builtin_trap();
    ui::TextMetrics::Attachments pictures;
    for (const auto& i : t.images) {
      // The range is tested in negated form so that a NaN, which fails every comparison, traps as
      // well.
      if (!(i.size.width >= 0 && i.size.width <= ui::MarkupReader::kLargestSide)) __builtin_trap();
      if (!(i.size.height >= 0 && i.size.height <= ui::MarkupReader::kLargestSide)) __builtin_trap();
      pictures.push_back(i.size);
    }
    auto layout = ui::TextMetrics::layoutText(t.text, 17, 200, 0, &pictures);
    if (!(layout.size.width >= 0) || !(layout.size.height >= 0)) __builtin_trap();
  }
  return 0;
}
