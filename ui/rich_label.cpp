// The rich text label.
#include "ui/rich_label.h"

#include <algorithm>
#include <map>

#include "ui/text_metrics.h"

namespace ui {

namespace {
// Keeps a markup text with links stored as byte ranges over its plain text, and writes both out as
// one string for the dump. Link ranges are checked against UTF-8 character boundaries, which this
// test supports: a byte of the form 10xxxxxx continues a character. Replacing the text clears the
// links, since their offsets belong to the old one.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

RichLabel::RichLabel() = default;
RichLabel::RichLabel(Rect frame) : View(frame) {}

void RichLabel::setMarkupText(MarkupText t) {
  text_ = std::move(t);
  links_.clear();
}

void RichLabel::setMarkup(std::string_view markup, bool sticker) { setMarkupText(MarkupReader(sticker).read(markup)); }

bool RichLabel::addLinkToURLWithRange(std::string url, size_t location, size_t length) {
  const std::string& s = text_.text;
  // The length is compared with what remains after location, so a huge length cannot overflow a
  // sum. With 10 bytes, location 8 and length 3 are refused because 3 is more than 2.
  if (length == 0 || location > s.size() || length > s.size() - location) return false;
  // Both the first byte and the byte just past the range must start a character; a range ending at
  // the text's end has no such byte to check.
  if (continuationByte(s[location]) || (location + length < s.size() && continuationByte(s[location + length]))) return false;
  links_.push_back({std::move(url), location, length});
  return true;
}

bool RichLabel::addLinkOverFirstOccurrence(const std::string& found, std::string url) {
  // An empty search text would match at offset 0, so it is treated as not found.
  size_t at = found.empty() ? std::string::npos : text_.text.find(found);
  return at != std::string::npos && addLinkToURLWithRange(std::move(url), at, found.size());
}

bool RichLabel::tapLink(size_t n) {
  if (n == 0 || n > links_.size()) return false;
  auto keep = self();
  // Copied, because the delegate may set a new text, which clears links_.
  const std::string url = links_[n - 1].url;
  if (delegate_) delegate_->richLabelDidSelectLinkWithURL(*this, url);
  return true;
}

Size RichLabel::sizeThatFits(Size limit) const {
  TextMetrics::Attachments pictures;
  for (const auto& i : text_.images) pictures.push_back(i.size);
  return TextMetrics::sizeOfText(text_.text, fontSize_, limit, lines_, &pictures);
}

void RichLabel::sizeToFit() {
  Rect f = frame();
  // The current width is the limit and the height is free; the measured width then becomes the
  // limit of the next call.
  Size s = sizeThatFits({f.width(), 0});
  setFrame(Rect(f.x(), f.y(), s.width, s.height));
}

std::string RichLabel::visibleText() const {
  // What goes in after the byte at each offset: link numbers at the links' ends.
  std::multimap<size_t, std::string> after;
  for (size_t i = 0; i < links_.size(); ++i) {
    // Built by appending: GCC 12 at -O3 takes "[" + std::string for an overlapping copy.
    std::string marker = "[";
    marker += std::to_string(i + 1);
    marker += ']';
    // Links ending at the same offset keep their number order, as a multimap keeps equal keys in
    // order of insertion.
    after.emplace(links_[i].location + links_[i].length, std::move(marker));
  }
  const std::string& s = text_.text;
  std::string out;
  size_t picture = 0;
  // The loop also visits the offset just past the last byte, where a link reaching the end has its
  // marker: "see here" with a link at 4 of length 4 gives "see here[1]".
  for (size_t i = 0; i <= s.size();) {
    for (auto [b, e] = after.equal_range(i); b != e; ++b) out += b->second;
    if (i == s.size()) break;
    if (s.compare(i, 3, MarkupReader::kImageMark) == 0) {
      // Pictures are matched to marks by order; a mark without a picture, or with an empty source,
      // prints as [image].
      const std::string src = picture < text_.images.size() ? text_.images[picture].src : "";
      ++picture;
      out += src.empty() ? "[image]" : "[image " + src + "]";
      i += 3;  // no link ends inside it: ranges never cut a character
      continue;
    }
    out += s[i++];
  }
  return out;
}

std::vector<std::string> RichLabel::stateWords() const {
  if (links_.empty()) return {};
  return {std::to_string(links_.size()) + (links_.size() == 1 ? " link" : " links")};
}

}  // namespace ui
