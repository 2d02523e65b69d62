// The rich text markup reader.
#include "ui/markup_reader.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace ui {

namespace {

struct Entity {
  std::string_view name;
  char ch;
};
constexpr Entity kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

// Appends |s| with its five entities decoded and U+FFFC made U+FFFD.
void appendText(std::string& out, std::string_view s) {
  // Decoding is a single pass that steps over what it has decoded, so "&amp;lt;" becomes "&lt;"
  // and not "<". An '&' that starts none of the five entities is copied as it stands.
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      bool matched = false;
      for (const auto& e : kEntities)
        if (s.substr(i, e.name.size()) == e.name) {
          out += e.ch;
          i += e.name.size();
          matched = true;
          break;
        }
      if (matched) continue;
    }
    if (s.substr(i, 3) == MarkupReader::kImageMark) {
      out += "\xEF\xBF\xBD";
      i += 3;
      continue;
    }
    out += s[i++];
  }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The whole value has to be one number once the blanks around it are gone: " 40 " gives 40, while
// "40px" and an empty value give 0.
double side(const std::string& value) {
  double v = 0;
  const char* b = value.data();
  const char* e = b + value.size();
  while (b < e && blank(*b)) ++b;
  while (e > b && blank(e[-1])) --e;
  auto [end, ec] = std::from_chars(b, e, v);
  if (b == e || ec != std::errc() || end != e || !std::isfinite(v) || v < 0 || v > MarkupReader::kLargestSide) return 0;
  return v;
}

// An image tag starting at |at| (its '<'): the picture and the offset just past its '>'.
std::optional<std::pair<InlineImage, size_t>> imageTag(std::string_view s, size_t at) {
  if (lower(s.substr(at, 4)) != "<img") return std::nullopt;
  size_t i = at + 4;
  // The name has to end here, or "<image>" would pass for a picture.
  if (i >= s.size() || !(blank(s[i]) || s[i] == '>' || s[i] == '/')) return std::nullopt;
  InlineImage img;
  while (i < s.size()) {
    while (i < s.size() && (blank(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '>') return std::pair{img, i + 1};
    // A stray '=' gives an empty name; its value is still read and then matches no attribute, so
    // the scan moves on.
    size_t nameStart = i;
    while (i < s.size() && !blank(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
    std::string name = lower(s.substr(nameStart, i - nameStart));
    while (i < s.size() && blank(s[i])) ++i;
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && blank(s[i])) ++i;
      if (i >= s.size()) return std::nullopt;
      if (s[i] == '\'' || s[i] == '"') {
        size_t close = s.find(s[i], i + 1);
        // Without its closing quote the tag is incomplete and its '<' stays text. A '>' inside
        // quotes belongs to the value.
        if (close == std::string_view::npos) return std::nullopt;
        appendText(value, s.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        // A '/' does not end an unquoted value, so src=a/b.png stays whole; src=a/> therefore
        // reads as "a/".
        size_t start = i;
        while (i < s.size() && !blank(s[i]) && s[i] != '>') ++i;
        appendText(value, s.substr(start, i - start));
      }
    }
    // When an attribute is repeated, the last one wins; an unknown one is skipped.
    if (name == "src") img.src = value;
    else if (name == "width") img.size.width = side(value);
    else if (name == "height") img.size.height = side(value);
  }
  return std::nullopt;
}

}  // namespace

MarkupText MarkupReader::read(std::string_view markup) const {
  MarkupText out;
  out.sticker = sticker_;
  size_t plainFrom = 0;
  // A '<' that opens no picture leaves plainFrom where it was, so it is copied with the next
  // stretch of plain text.
  for (size_t i = markup.find('<'); i != std::string_view::npos; i = markup.find('<', i + 1)) {
    auto tag = imageTag(markup, i);
    if (!tag) continue;
    appendText(out.text, markup.substr(plainFrom, i - plainFrom));
    // The offset counts bytes of decoded text, not of markup, and is taken before the mark is
    // appended: "a&lt;<img>" puts the picture at 2.
    tag->first.location = out.text.size();
    out.text += kImageMark;
    out.images.push_back(std::move(tag->first));
    plainFrom = tag->second;
    // The loop searches from i + 1, so stepping back by one lets a tag that follows directly be
    // found.
    i = tag->second - 1;
  }
  appendText(out.text, markup.substr(plainFrom));
  return out;
}

}  // namespace ui
