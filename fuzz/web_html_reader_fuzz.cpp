// Fuzzes the HTML reader: a page read, its links resolved, its paragraphs wrapped. The first
// byte picks the line width.
#include "ui/html_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t columns = data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ui::HtmlPage page = ui::readHtml(text, "http://127.0.0.1:8080/web/index.html");
  for (const auto& p : page.paragraphs) {
    for (const auto& line : ui::wrapText(p, columns)) {
      size_t chars = 0;
      for (char c : line) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      // A line holds at most the width, but for a lone character wider than it.
      if (columns > 0 && chars > columns) std::abort();
    }
  }
  for (const auto& link : page.links)
    if (!ui::isWebUrl(link.url)) std::abort();
  (void)ui::resolveWebUrl(text, text);
  return 0;
}
