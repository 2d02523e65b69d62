// Text metrics over ICU's line breaking and character properties.
#include "ui/text_metrics.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace ui {

namespace {

constexpr double kSlack = 1e-9;
constexpr UChar32 kAttachment = 0xFFFC;

bool isRegionalIndicator(UChar32 c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool isEmojiModifier(UChar32 c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
// CJK ideographs (and extension A) and Hangul syllables: wide letters, neither marks nor
// pictographs, whose properties need no look-up.
bool isWideIdeographOrSyllable(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xAC00 && c <= 0xD7A3);
}
// White space as ICU's u_isUWhiteSpace says, without the look-up for ASCII.
bool isWhiteSpace(UChar32 c) { return c < 0x80 ? (c == ' ' || (c >= 0x09 && c <= 0x0D)) : u_isUWhiteSpace(c); }

// Advances of code points, keeping what emoji sequences need between them.
class Advancer {
 public:
  Advancer(double fontSize, const TextMetrics::Attachments* attachments, const std::vector<int32_t>* attachmentAt)
      : em_(fontSize), attachments_(attachments), attachmentAt_(attachmentAt) {}

  // The room the code point at |index| of the text takes after the ones before it.
  double advance(UChar32 c, int32_t index) {
    if (c < 0x80) {  // ASCII, most of every text: no property look-ups
      joinNext_ = lastWasEmoji_ = pendingHalf_ = false;
      regional_ = 0;
      return c >= 0x20 && c < 0x7F ? em_ / 2 : 0;
    }
    if (c == kAttachment && attachments_) {
      reset();
      auto it = std::lower_bound(attachmentAt_->begin(), attachmentAt_->end(), index);
      size_t n = static_cast<size_t>(it - attachmentAt_->begin());
      return n < attachments_->size() ? (*attachments_)[n].width : 0;
    }
    if (c == 0x200D) {  // zero width joiner: the next pictograph joins the emoji before
      joinNext_ = lastWasEmoji_;
      return 0;
    }
    if (isRegionalIndicator(c)) {
      joinNext_ = false;
      lastWasEmoji_ = true;
      pendingHalf_ = false;
      return (++regional_ % 2 == 1) ? em_ : 0;  // two make one flag
    }
    regional_ = 0;
    if (isWideIdeographOrSyllable(c)) {
      joinNext_ = lastWasEmoji_ = pendingHalf_ = false;
      return em_;
    }
    if (isEmojiModifier(c) && lastWasEmoji_) return 0;
    if (c == 0xFE0F) {  // emoji presentation of the pictograph before: it grows to one em
      if (pendingHalf_) {
        pendingHalf_ = false;
        lastWasEmoji_ = true;
        return em_ / 2;
      }
      return 0;
    }
    const bool pictograph = u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC);
    const bool emoji = u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
    if ((pictograph || emoji) && joinNext_) {
      joinNext_ = false;
      lastWasEmoji_ = true;
      pendingHalf_ = false;
      return 0;
    }
    joinNext_ = false;
    pendingHalf_ = false;
    if (emoji) {
      lastWasEmoji_ = true;
      return em_;
    }
    lastWasEmoji_ = false;
    const int32_t gc = u_getIntPropertyValue(c, UCHAR_GENERAL_CATEGORY_MASK);
    if (gc & (U_GC_MN_MASK | U_GC_ME_MASK | U_GC_MC_MASK | U_GC_CF_MASK | U_GC_CC_MASK)) return 0;
    const int32_t eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return em_;
    // A text-style pictograph: half an em unless an emoji presentation selector follows.
    pendingHalf_ = pictograph;
    lastWasEmoji_ = pictograph;
    return em_ / 2;
  }
  void reset() {
    joinNext_ = lastWasEmoji_ = pendingHalf_ = false;
    regional_ = 0;
  }

 private:
  double em_;
  const TextMetrics::Attachments* attachments_;
  const std::vector<int32_t>* attachmentAt_;
  bool joinNext_ = false, lastWasEmoji_ = false, pendingHalf_ = false;
  int regional_ = 0;
};

// One line iterator and one character iterator per thread (making them is the slow part).
icu::BreakIterator* lineBreaker() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  }();
  return it.get();
}

icu::BreakIterator* characterBreaker() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  }();
  return it.get();
}

struct Measured {
  double full = 0;     // with trailing blanks
  double visible = 0;  // without them
  double height = 0;   // the tallest picture in it
  bool lineFeed = false;
  size_t bytes = 0;    // in UTF-8
};

class LineMaker {
 public:
  // |utf8| is the text |text| was made from when it was whole UTF-8 (else empty): lines are then
  // cut from it rather than converted back.
  LineMaker(const icu::UnicodeString& text, std::string_view utf8, double fontSize, double maxWidth, int maxLines,
            const TextMetrics::Attachments* attachments)
      : text_(text), utf8_(utf8), fontSize_(fontSize), maxWidth_(maxWidth > 0 && std::isfinite(maxWidth) ? maxWidth : INFINITY),
        maxLines_(maxLines), attachments_(attachments), advancer_(fontSize, attachments, &attachmentAt_) {
    if (attachments_)
      for (int32_t i = 0; i < text_.length(); ++i)
        if (text_.charAt(i) == kAttachment) attachmentAt_.push_back(i);
  }

  TextMetrics::Layout run() {
    if (text_.isEmpty() || !(fontSize_ > 0)) return std::move(out_);
    icu::BreakIterator* lines = lineBreaker();
    if (!lines) return std::move(out_);
    lines->setText(text_);
    // About as many lines as the text is wide (ASCII at half an em), so the lists seldom grow.
    const size_t guess =
        std::isfinite(maxWidth_) ? std::min<size_t>(64, static_cast<size_t>(text_.length() * fontSize_ / 2 / maxWidth_) + 1) : 1;
    out_.lines.reserve(guess);
    out_.lineWidths.reserve(guess);
    out_.lineHeights.reserve(guess);
    int32_t start = lines->first();
    for (int32_t end = lines->next(); end != icu::BreakIterator::DONE && !full(); start = end, end = lines->next()) {
      Measured m = measure(start, end);
      if (lineStart_ < start && lineWidth_ + m.visible > maxWidth_ + kSlack) flush(start);
      if (lineStart_ == start && m.visible > maxWidth_ + kSlack) {
        splitWord(start, end);
      } else {
        lineVisible_ = lineWidth_ + m.visible;
        lineWidth_ += m.full;
        lineHeight_ = std::max(lineHeight_, m.height);
        lineBytes_ += m.bytes;
      }
      if (m.lineFeed) flush(end);
    }
    if (lineStart_ < text_.length() && !full()) flush(text_.length());
    double h = 0, w = 0;
    for (double x : out_.lineHeights) h += x;
    for (double x : out_.lineWidths) w = std::max(w, x);
    out_.size = {w, h};
    return std::move(out_);
  }

 private:
  bool full() const { return maxLines_ > 0 && static_cast<int>(out_.lines.size()) >= maxLines_; }

  Measured measure(int32_t start, int32_t end) {
    Measured m;
    double trailing = 0;
    const UChar* units = text_.getBuffer();
    const int32_t length = text_.length();
    for (int32_t i = start; i < end;) {
      if (units[i] < 0x80) {  // ASCII, most of every text, measured here without the look-ups
        const UChar c = units[i++];
        const double a = advancer_.advance(c, i - 1);
        if (isLineFeed(c)) m.lineFeed = true;
        m.full += a;
        trailing = isWhiteSpace(c) ? trailing + a : 0;
        ++m.bytes;
        continue;
      }
      UChar32 c;
      int32_t next = i;
      U16_NEXT(units, next, length, c);
      double a = advancer_.advance(c, i);
      if (c == kAttachment && attachments_) {
        auto it = std::lower_bound(attachmentAt_.begin(), attachmentAt_.end(), i);
        size_t n = static_cast<size_t>(it - attachmentAt_.begin());
        if (n < attachments_->size()) m.height = std::max(m.height, (*attachments_)[n].height);
      }
      if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0x85 || c == 0x0B || c == 0x0C) m.lineFeed = true;
      m.full += a;
      trailing = isWhiteSpace(c) ? trailing + a : 0;
      m.bytes += U8_LENGTH(c);
      i = next;
    }
    m.visible = m.full - trailing;
    return m;
  }

  // A word wider than the line: as many characters as fit on each line.
  void splitWord(int32_t start, int32_t end) {
    icu::BreakIterator* chars = characterBreaker();
    icu::UnicodeString word(text_, start, end - start);
    chars->setText(word);
    int32_t from = chars->first();
    for (int32_t to = chars->next(); to != icu::BreakIterator::DONE && !full(); from = to, to = chars->next()) {
      Measured m = measure(start + from, start + to);
      if (lineStart_ < start + from && lineWidth_ + m.visible > maxWidth_ + kSlack) flush(start + from);
      lineVisible_ = lineWidth_ + m.visible;
      lineWidth_ += m.full;
      lineHeight_ = std::max(lineHeight_, m.height);
      lineBytes_ += m.bytes;
    }
  }

  void flush(int32_t end) {
    if (full()) return;
    // The line feeds that ended the line are not part of it.
    int32_t last = end;
    while (last > lineStart_ && isLineFeed(text_.charAt(last - 1))) --last;
    if (!utf8_.empty()) {
      // The measured pieces since the line's start hold lineBytes_ bytes, the line feeds last.
      size_t feeds = 0;
      for (int32_t i = last; i < end; ++i) feeds += U8_LENGTH(text_.charAt(i));
      out_.lines.emplace_back(utf8_.substr(lineStartByte_, lineBytes_ - std::min(feeds, lineBytes_)));
      lineStartByte_ += lineBytes_;
    } else {
      std::string utf8;
      text_.tempSubStringBetween(lineStart_, last).toUTF8String(utf8);
      out_.lines.push_back(std::move(utf8));
    }
    out_.lineWidths.push_back(lineVisible_);
    out_.lineHeights.push_back(std::max(TextMetrics::lineHeight(fontSize_), lineHeight_));
    lineStart_ = end;
    lineBytes_ = 0;
    lineWidth_ = lineVisible_ = lineHeight_ = 0;
    advancer_.reset();
  }

  static bool isLineFeed(UChar c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0x85 || c == 0x0B || c == 0x0C;
  }

  const icu::UnicodeString& text_;
  std::string_view utf8_;
  size_t lineStartByte_ = 0, lineBytes_ = 0;
  double fontSize_, maxWidth_;
  int maxLines_;
  const TextMetrics::Attachments* attachments_;
  std::vector<int32_t> attachmentAt_;
  Advancer advancer_;
  TextMetrics::Layout out_;
  int32_t lineStart_ = 0;
  double lineWidth_ = 0, lineVisible_ = 0, lineHeight_ = 0;
};

}  // namespace

double TextMetrics::widthOfText(std::string_view text, double fontSize) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  Advancer a(fontSize, nullptr, nullptr);
  double w = 0;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    w += a.advance(c, i);
    i += U16_LENGTH(c);
  }
  return w;
}

TextMetrics::Layout TextMetrics::layoutText(std::string_view text, double fontSize, double maxWidth, int maxLines,
                                            const Attachments* attachments) {
  // As icu::UnicodeString::fromUTF8, also telling whether any byte had to be replaced.
  icu::UnicodeString u;
  int32_t replaced = 0;
  if (!text.empty() && text.size() < static_cast<size_t>(INT32_MAX)) {
    const auto bytes = static_cast<int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    UChar* buffer = u.getBuffer(bytes + 1);
    if (buffer) u_strFromUTF8WithSub(buffer, bytes + 1, &length, text.data(), bytes, 0xFFFD, &replaced, &status);
    if (buffer) u.releaseBuffer(buffer && U_SUCCESS(status) ? length : 0);
    if (!buffer || U_FAILURE(status)) return {};
  }
  return LineMaker(u, replaced == 0 ? text : std::string_view(), fontSize, maxWidth, maxLines, attachments).run();
}

Size TextMetrics::sizeOfText(std::string_view text, double fontSize, Size limit, int maxLines,
                             const Attachments* attachments) {
  Layout l = layoutText(text, fontSize, limit.width, maxLines, attachments);
  if (!(limit.height > 0) || !std::isfinite(limit.height)) return l.size;
  double h = 0, w = 0;
  for (size_t i = 0; i < l.lines.size() && h + l.lineHeights[i] <= limit.height + kSlack; ++i) {
    h += l.lineHeights[i];
    w = std::max(w, l.lineWidths[i]);
  }
  return {w, h};
}

}  // namespace ui
