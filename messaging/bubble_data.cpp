// The bubble data: content views by kind, the code conversion and the detectors.
#include "messaging/bubble_data.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "messaging/emoji.h"
#include "platform/paths.h"
#include "ui/animated_image.h"
#include "ui/controls.h"
#include "ui/image_resources.h"
#include "ui/markup_reader.h"
#include "ui/text_metrics.h"

namespace {

// Values are matched to BubbleSizes' members by position, so adding or moving a member there
// shifts the numbers here without a compile error. On a phone plain text is 17 points wrapped at
// 220, rich text 14 wrapped at 200.
constexpr BubbleSizes kPhone{17, 14, 220, 200, 80, 80, 220, 10};
constexpr BubbleSizes kPad{21, 21, 580, 500, 180, 160, 580, 20};
// ICU's limit on one search, in its steps of about a millisecond.
constexpr int32_t kDetectorTimeLimit = 100;

// compare() clips its count to the string's length, so an |s| shorter than |p| simply compares
// unequal.
bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// |src| goes in unescaped; the names passed here are built from numbers, so they hold no quote
// that would end the attribute early.
std::string imageTag(const std::string& src, int w, int h) {
  return "<img src='" + src + "' width='" + std::to_string(w) + "' height='" + std::to_string(h) + "'>";
}

// |n| counts from 1, while the code table's index counts from 0: index 4 is asked for as 5 and
// gives "sm05.png".
std::string smileyName(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "sm%02d.png", n);
  return buf;
}

// The tag of code |i| in |table|.
std::string tagFor(int i, bool pad, BubbleCodeTable table) {
  // Stickers are settled first, so the tests below see smiley indexes only. The index
  // kFirstSticker itself becomes sticker 1, "em001.gif".
  if (i >= Emoji::kFirstSticker) return NSBubbleData::stickerTag(i - Emoji::kFirstSticker + 1, table == BubbleCodeTable::Headline);
  // Index 70 (sm71) is the last at 18 points and index 71 (sm72) the first at 50; |pad| plays no
  // part in this table.
  if (table == BubbleCodeTable::Headline) return imageTag(smileyName(i + 1), i <= 70 ? 18 : 50, i <= 70 ? 18 : 50);
  const int small = pad ? 36 : 18;
  // The one index whose picture depends on table and device: a phone's Bubble table borrows sm73
  // at 50 points, the other cases keep sm68 at the small size.
  if (i == 67) {
    if (table == BubbleCodeTable::Cell || pad) return imageTag(smileyName(68), small, small);
    return imageTag(smileyName(73), 50, 50);
  }
  if (i >= 71) return imageTag(smileyName(i + 1), 50, 50);
  return imageTag(smileyName(i + 1), small, small);
}

// All matches of |pattern| in |text|, left to right, as UTF-8.
std::vector<std::string> matches(const char* pattern, const std::string& text) {
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  // Each thread keeps its compiled patterns: a pattern is shared read-only, matchers are not.
  thread_local std::map<const char*, std::unique_ptr<icu::RegexPattern>> compiled;
  // The key is the pattern's address, not its text, so callers must pass string literals; a reused
  // buffer would fetch the pattern compiled for its earlier contents.
  auto& p = compiled[pattern];
  if (!p) {
    UParseError perr;
    p.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, perr, status));
    // After a failed compile the entry stays null, so the caller gets no matches and the next call
    // tries to compile again.
    if (U_FAILURE(status)) {
      p.reset();
      return out;
    }
  }
  // The matcher refers to this string without copying it, so |input| has to be a named variable
  // that outlives |m|.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
  if (U_FAILURE(status) || !m) return out;
  m->setTimeLimit(kDetectorTimeLimit, status);
  // Running out of time makes find() fail and sets |status|, which ends the loop with the earlier
  // matches kept. Each search resumes after the previous match, so matches do not overlap.
  while (m->find(status) && U_SUCCESS(status)) {
    std::string s;
    m->group(status).toUTF8String(s);
    if (U_FAILURE(status)) break;
    out.push_back(std::move(s));
  }
  return out;
}

// Accepts a bare file name only. Joining an absolute path would replace the Documents directory
// altogether, and ".." or a separator could lead out of it.
bool documentsName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// The picture of a message's file in Documents, or the placeholder |fallback|.
ui::Image fileOrPlaceholder(const std::optional<std::string>& name, const std::string& fallback) {
  if (name && documentsName(*name)) {
    ui::Image image = ui::ImageResources::fromFile(platform::Paths::documents() / *name);
    if (image.size.width > 0 && image.size.height > 0) return image;
  }
  return ui::ImageResources::named(fallback);
}

// A picture's size, or the placeholder's when a side is 0.
ui::Size usableSize(const ui::Image& image) {
  // Both sides of the result are above 0 in every branch, which lets the initialisers divide by
  // either one. The last resort is 100 × 100.
  if (image.size.width > 0 && image.size.height > 0) return image.size;
  ui::Size s = ui::ImageResources::named("missing.png").size;
  return s.width > 0 && s.height > 0 ? s : ui::Size{100, 100};
}

std::shared_ptr<ui::ImageView> roundedPicture(const ui::Image& image, ui::Rect frame) {
  auto v = std::make_shared<ui::ImageView>(frame);
  v->setImage(image);
  v->setCornerRadius(5);
  // Without clipping, the picture's square corners would show past the rounded ones.
  v->setClipsToBounds(true);
  return v;
}

}  // namespace

// One pass over the input, so the & of an entity just written is not escaped again: "a<b&c" gives
// "a&lt;b&amp;c". Going byte by byte leaves UTF-8 intact, because the five characters are ASCII
// and do not occur inside longer sequences.
std::string escapeMarkup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

const BubbleSizes& BubbleSizes::forDevice(bool pad) { return pad ? kPad : kPhone; }

// Any |type| other than BubbleTypeMine gets the other side's insets; only the second and fourth
// values differ between the two sides.
ui::EdgeInsets NSBubbleData::textInsets(int type, bool pad) {
  if (pad) return type == BubbleTypeMine ? ui::EdgeInsets{10, 15, 16, 22} : ui::EdgeInsets{10, 20, 16, 15};
  return type == BubbleTypeMine ? ui::EdgeInsets{5, 10, 11, 17} : ui::EdgeInsets{5, 15, 11, 10};
}

ui::EdgeInsets NSBubbleData::imageInsets(int type) {
  return type == BubbleTypeMine ? ui::EdgeInsets{11, 13, 16, 22} : ui::EdgeInsets{11, 18, 16, 14};
}

// ---- text helpers

bool NSBubbleData::searchSmileys(const std::string& text) {
  for (const auto& code : Emoji::allEmoji())
    if (text.find(code) != std::string::npos) return true;
  return false;
}

// The plain substring search comes first and the detectors run only while nothing has been found.
// initWithText makes the same decision from detect(), because it needs the matches themselves
// afterwards.
bool NSBubbleData::stringHasRichText(const std::string& text) {
  return searchSmileys(text) || !addEmailArr(text).empty() || !addHttpArr(text).empty() ||
         !addPhoneNumArr(text).empty();
}

namespace {

// Each detector's pattern needs a piece of plain text that most messages lack: without it the
// pattern is not run (the result is the same, no match).
bool holdsAny(const std::string& text, std::initializer_list<std::string_view> pieces) {
  for (auto piece : pieces)
    if (text.find(piece) != std::string::npos) return true;
  return false;
}

// Whether |text| may hold seven digits in a row: seven ASCII digits, or any byte outside ASCII
// (the pattern's digits are every script's).
bool mayHoldSevenDigits(const std::string& text) {
  // A false answer must mean that the telephone pattern cannot match, while a true one merely
  // costs a search. "12-345678" has runs of 2 and 6, so it is skipped.
  int run = 0;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run == 7) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> NSBubbleData::addHttpArr(const std::string& text) {
  std::vector<std::string> out;
  // The two searches are independent: matches of the second follow all those of the first, and one
  // address can appear in both.
  if (holdsAny(text, {"://"})) out = matches("(http?|Http?)+://[^\\s]*", text);
  // These endings repeat the ones in the pattern below. An ending added to the pattern alone would
  // go unnoticed in texts that hold none of the others.
  if (!holdsAny(text, {".com", ".net", ".org", ".edu", ".gov", ".mil", ".cn", ".ca", ".es", ".fr", ".hk"})) return out;
  for (auto& m : matches("[^\\s]*\\.com|\\.net|\\.org|\\.edu|\\.gov|\\.mil|\\.cn|\\.ca|\\.es|\\.fr|\\.hk", text))
    out.push_back(std::move(m));
  return out;
}

std::vector<std::string> NSBubbleData::addPhoneNumArr(const std::string& text) {
  if (!mayHoldSevenDigits(text)) return {};
  // At each position the first alternative that fits wins, so the longer forms stand first. With
  // \d{7} ahead of \d{8}, "12345678" would yield only its first seven digits.
  return matches("\\d{3}-\\d{8}|\\d{4}-\\d{7}|1+[358]+\\d{9}|\\d{8}|\\d{7}", text);
}

std::vector<std::string> NSBubbleData::addEmailArr(const std::string& text) {
  if (!holdsAny(text, {"@"})) return {};
  // The dot before the last part is a real dot: "a@b.com or" links only the address.
  return matches("\\w+([-+.]\\w+)*@\\w+([-.]\\w+)*\\.\\w+([-.]\\w+)*", text);
}

std::vector<std::string> NSBubbleData::urlValidation(const std::string& text) {
  if (!holdsAny(text, {"://", "www"})) return {};
  return matches(
      "((http[s]{0,1}|ftp)://[a-zA-Z0-9\\.\\-]+\\.([a-zA-Z]{2,4})(:\\d+)?(/[a-zA-Z0-9\\.\\-~!@#$%^&*+?:_/=<>]*)?)|"
      "(www.[a-zA-Z0-9\\.\\-]+\\.([a-zA-Z]{2,4})(:\\d+)?(/[a-zA-Z0-9\\.\\-~!@#$%^&*+?:_/=<>]*)?)|"
      "(\\bhttps?://[a-zA-Z0-9\\-.]+(?::(\\d+))?(?:(?:/[a-zA-Z0-9\\-._?,'+\\&%$=~*!():@\\\\]*)+)?)",
      text);
}

// Whole-number scaling that drops fractions. A 200 × 100 picture becomes 80 × 40 in a bubble, but
// 160 × 80 in a headline, where the height is always the side set to 80. Square pictures take the
// second return.
std::string NSBubbleData::stickerTag(int n, bool headline) {
  char name[32];
  std::snprintf(name, sizeof name, "em%03d.gif", n);
  const ui::Size s = ui::ImageResources::named(name).size;
  const auto w = static_cast<long long>(s.width), h = static_cast<long long>(s.height);
  // A picture that cannot be read has 0 sides: the computed side is 0.
  if (!headline && w > h) return imageTag(name, 80, h > 0 && w > 0 ? static_cast<int>(h * 80 / w) : 0);
  return imageTag(name, h > 0 ? static_cast<int>(w * 80 / h) : 0, 80);
}

bool NSBubbleData::isResourcePicture(const std::string& src) {
  int n = 0;
  char tail = 0;
  // sscanf is lenient: "sm 5.png" also parses as 5. Building the name again from the number and
  // comparing lets only the exact spelling through, and the range then drops sm00 and anything
  // above sm75.
  if (src.size() == 8 && std::sscanf(src.c_str(), "sm%2d.pn%c", &n, &tail) == 2 && tail == 'g' &&
      src == smileyName(n))
    return n >= 1 && n <= 75;
  if (src.size() == 9 && std::sscanf(src.c_str(), "em%3d.gi%c", &n, &tail) == 2 && tail == 'f') {
    char buf[32];
    std::snprintf(buf, sizeof buf, "em%03d.gif", n);
    return src == buf && n >= 1 && n <= 100;
  }
  return false;
}

// Goes through the codes in table order, not text order, so where codes overlap in the text the
// one earlier in the table claims the characters.
std::string NSBubbleData::searchAndReplaceSmileys(const std::string& text, bool pad, BubbleCodeTable table) {
  // The text as pieces: what the person wrote, and the tags put in place of codes. A code never
  // matches inside a tag or across one (no code holds '<' or '>'), so searching the written
  // pieces from the start finds what a search of the whole converted text would.
  struct Piece {
    bool tag;
    std::string s;
  };
  std::vector<Piece> pieces{{false, text}};
  const auto& codes = Emoji::allEmoji();
  for (int i = 0; i < Emoji::kCount; ++i) {
    const std::string& code = codes[static_cast<size_t>(i)];
    // With |once| set only the first occurrence becomes a picture and later ones stay as written:
    // a sticker sent twice in a bubble shows one picture and one bare code, whereas a smiley sent
    // twice shows two pictures.
    const bool once = table == BubbleCodeTable::Headline || i >= Emoji::kFirstSticker;
    for (size_t p = 0; p < pieces.size();) {
      if (pieces[p].tag) {
        ++p;
        continue;
      }
      const size_t at = pieces[p].s.find(code);
      if (at == std::string::npos) {
        ++p;
        continue;
      }
      // The tail is copied before resize() cuts it off.
      std::string after = pieces[p].s.substr(at + code.size());
      pieces[p].s.resize(at);
      // Text "a", a code, then "b" turns piece p into "a", a tag at p + 1 and "b" at p + 2. Either
      // side may be empty. The insertion can move the vector's storage, so pieces are reached by
      // index and no reference is held across it.
      pieces.insert(pieces.begin() + static_cast<long>(p) + 1, {{true, tagFor(i, pad, table)}, {false, std::move(after)}});
      if (once) break;
      p += 2;  // the rest of the text; earlier pieces hold the code no more
    }
  }
  std::string out;
  // Escaping waits until now so that codes are compared with the text as written, and so that the
  // tags keep their own angle brackets.
  for (const auto& piece : pieces) out += piece.tag ? piece.s : escapeMarkup(piece.s);
  return out;
}

NSBubbleData::Found NSBubbleData::detect(const std::string& text, BubbleCodeTable table) {
  // The values fill Found in its member order: emails, links, phones. All three have the same
  // type, so a swap would compile and mix up the kinds of link. Only the Cell table uses
  // urlValidation.
  return {addEmailArr(text), table == BubbleCodeTable::Cell ? urlValidation(text) : addHttpArr(text),
          addPhoneNumArr(text)};
}

void NSBubbleData::createAttributedLabel(const std::string& text, ui::RichLabel& label, BubbleCodeTable table) {
  fillLabel(text, label, table, detect(text, table));
}

// |found| must come from the same |text|, since links are placed by looking for the found strings.
// |msg| and isUsingPad must already be set: they choose the reader's mode, the sizes and whether
// numbers are linked.
void NSBubbleData::fillLabel(const std::string& text, ui::RichLabel& label, BubbleCodeTable table, const Found& found) {
  const std::string& raw = text;
  const BubbleSizes& sz = BubbleSizes::forDevice(isUsingPad);
  // The reader's mode follows the message's own content, while the fixed 80 × 80 frame at the end
  // follows |text|. The two agree when the caller passes that content, as initWithText does.
  const bool sticker = startsWith(msg.content.value_or(""), "(g.f");
  ui::MarkupText t = ui::MarkupReader(sticker).read(searchAndReplaceSmileys(raw, isUsingPad, table));
  // Only the bundle's pictures show; the conversion makes no others.
  for (auto& image : t.images)
    if (!isResourcePicture(image.src)) image.src.clear();
  label.setMarkupText(std::move(t));
  label.setFontSize(sz.richFont);
  label.setBackgroundColor(ui::Color::clear());
  for (const auto& e : found.emails) label.addLinkOverFirstOccurrence(e, e);
  // File messages get no telephone links, whether their file has been downloaded or not.
  if (msg.attachment != dqmsg::kFile && msg.attachment != dqmsg::notDownloadedKind(dqmsg::kFile))
    for (const auto& p : found.phones) label.addLinkOverFirstOccurrence(p, "tel://" + p);
  for (const auto& l : found.links) label.addLinkOverFirstOccurrence(l, l);
  label.setDelegate(this);
  if (startsWith(raw, "(g.f")) {
    label.setFrame(ui::Rect(0, 0, 80, 80));
  } else {
    const ui::Rect f = label.frame();
    // Measured after the text and font size are set, as both decide the result. The height of
    // 10000 leaves room for long texts, and the label keeps its origin.
    const ui::Size s = label.sizeThatFits({sz.richWidth, 10000});
    label.setFrame(ui::Rect(f.x(), f.y(), s.width, s.height));
  }
}

// ---- the bubble

void NSBubbleData::initWithViewDateTypeInsets(ui::ViewPtr v, Date d, int t, ui::EdgeInsets i) {
  // The last step of the other initialisers too. It leaves |msg| alone, so a bubble made from a
  // bare view keeps a default message.
  view = std::move(v);
  date = d;
  type = t;
  insets = i;
}

void NSBubbleData::initWithText(const std::optional<std::string>& text, Date d, int t, const DQMsg& m) {
  msg = m;
  // The detectors run once: for the rich-text test and for the label's links.
  const std::string written = msg.content.value_or("");
  const Found found = detect(written, BubbleCodeTable::Bubble);
  // Replaces whatever flag the message came with, in this bubble's copy only; the caller's message
  // is unchanged.
  msg.hasRichText = searchSmileys(written) || found.any();
  const BubbleSizes& sz = BubbleSizes::forDevice(isUsingPad);
  const std::string shown = text.value_or("");
  ui::ViewPtr content;
  // The rich label shows the message's content, the plain one the |text| argument; an absent
  // |text| gives an empty label.
  if (msg.hasRichText) {
    // Filling the label sizes it (the plain measure would be replaced at once).
    richTextlabel = std::make_shared<ui::RichLabel>(ui::Rect());
    fillLabel(written, *richTextlabel, BubbleCodeTable::Bubble, found);
    content = richTextlabel;
  } else {
    // Font and wrapping here must match those set on the label below, or the frame would not fit
    // the text it draws.
    const ui::Size size = ui::TextMetrics::sizeOfText(shown, sz.plainFont, {sz.textWidth, 9999});
    commenTextlabel = std::make_shared<ui::Label>(ui::Rect(0, 0, size.width, size.height));
    commenTextlabel->setNumberOfLines(0);
    commenTextlabel->setLineBreakMode(ui::LineBreakMode::WordWrap);
    commenTextlabel->setText(shown);
    commenTextlabel->setFont(ui::Font::systemFont(sz.plainFont));
    commenTextlabel->setBackgroundColor(ui::Color::clear());
    content = commenTextlabel;
  }
  initWithViewDateTypeInsets(content, d, t, textInsets(t, isUsingPad));
}

void NSBubbleData::initWithImage(const ui::Image& image, Date d, int t, const DQMsg& m) {
  msg = m;
  picture = image;
  const BubbleSizes& sz = BubbleSizes::forDevice(isUsingPad);
  const int kind = msg.attachment;
  // A location has no kind of its own: it is a text message whose content starts with the marker.
  const bool location = kind == dqmsg::kText && startsWith(msg.content.value_or(""), dqmsg::kLocationMarker);
  double w = 0, h = 0;
  ui::ViewPtr content;
  if (location || kind == dqmsg::kPicture || kind == 21) {
    const ui::Size s = usableSize(image);
    h = sz.pictureHeight;
    // The height is fixed and the width follows the picture's proportions: on a phone a 400 × 100
    // picture becomes 320 × 80.
    w = h * s.width / s.height;
  } else if (kind == dqmsg::kFile || kind == 23) {
    w = h = sz.videoSide;
  } else if (kind == dqmsg::kVoice || kind == 20) {
    w = 120;
    h = 40;
  }
  // Too wide a picture shrinks in proportion: 320 × 80 on a phone is divided by 320 / 220 and ends
  // at 220 × 55. The height must be reduced first, because the ratio needs the old width.
  if (w > sz.pictureWidth) {
    h /= w / sz.pictureWidth;
    w = sz.pictureWidth;
  }
  const ui::Rect frame(0, 0, w, h);
  if (kind == dqmsg::kFile || kind == 23) {
    auto box = std::make_shared<ui::View>(frame);
    box->addSubview(roundedPicture(image, frame));
    box->addSubview(std::make_shared<ui::ImageView>(ui::ImageResources::named("playicon")));
    // back() is the icon only because it was added last; it covers the whole picture, and its
    // place after the picture puts it on top.
    box->subviews().back()->setFrame(frame);
    content = box;
  } else if (kind == dqmsg::kVoice || kind == 20) {
    // A voice bubble's view is a blank area of 120 × 40; the image given is kept in |picture| and
    // not drawn here.
    content = std::make_shared<ui::View>(frame);
  } else if (location || kind == dqmsg::kPicture || kind == 21) {
    content = roundedPicture(image, frame);
  } else {
    content = std::make_shared<ui::ImageView>(ui::Rect());
  }
  initWithViewDateTypeInsets(content, d, t, imageInsets(t));
}

void NSBubbleData::initWithMix(const ui::Image& image, Date d, int t, const DQMsg& m) {
  msg = m;
  picture = image;
  const BubbleSizes& sz = BubbleSizes::forDevice(isUsingPad);
  const std::string text = msg.content.value_or("");
  // Mixed bubbles use the rich font size for their plain label, so the measure here and the font
  // set below have to change together.
  const ui::Size ts = ui::TextMetrics::sizeOfText(text, sz.richFont, {sz.textWidth, 9999});
  const ui::Size s = usableSize(image);
  double pw, ph;
  if (isUsingPad) {
    // This 180 is written out separately from the equal pictureHeight in kPad, so changing one
    // leaves the other as it was.
    ph = 180;
    pw = 180 * s.width / s.height;
  } else {
    // On a phone the picture takes the width of the measured text: beside text 150 points wide, a
    // 300 × 200 picture becomes 150 × 100, and the label starts 10 points below it.
    pw = ts.width;
    ph = ts.width * s.height / s.width;
  }
  auto box = std::make_shared<ui::View>(ui::Rect(0, 0, ts.width, ts.height + ph + sz.mixGap));
  box->addSubview(roundedPicture(image, ui::Rect(0, 0, pw, ph)));
  commenTextlabel = std::make_shared<ui::Label>(ui::Rect(0, ph + sz.mixGap, ts.width, ts.height));
  commenTextlabel->setNumberOfLines(0);
  commenTextlabel->setLineBreakMode(ui::LineBreakMode::WordWrap);
  commenTextlabel->setText(text);
  commenTextlabel->setFont(ui::Font::systemFont(sz.richFont));
  commenTextlabel->setBackgroundColor(ui::Color::clear());
  box->addSubview(commenTextlabel);
  initWithViewDateTypeInsets(box, d, t, textInsets(t, isUsingPad));
}

namespace {
// A new bubble data for the device, made by one of its initialisers.
template <typename Init>
std::shared_ptr<NSBubbleData> madeWith(bool pad, Init init) {
  auto b = std::make_shared<NSBubbleData>();
  // Must come before |init|, since the initialisers read it to choose sizes and insets. They are
  // private, so the factories pass in lambdas, which have a member's access.
  b->isUsingPad = pad;
  init(*b);
  return b;
}
}  // namespace

std::shared_ptr<NSBubbleData> NSBubbleData::dataWithTextDateTypeMesssage(const std::optional<std::string>& text,
                                                                        Date date, int type, const DQMsg& msg,
                                                                        bool pad) {
  return madeWith(pad, [&](NSBubbleData& b) { b.initWithText(text, date, type, msg); });
}

std::shared_ptr<NSBubbleData> NSBubbleData::dataWithImageDateTypeMesssage(const ui::Image& image, Date date, int type,
                                                                         const DQMsg& msg, bool pad) {
  return madeWith(pad, [&](NSBubbleData& b) { b.initWithImage(image, date, type, msg); });
}

std::shared_ptr<NSBubbleData> NSBubbleData::dataWithMixDateTypeMesssage(const ui::Image& image, Date date, int type,
                                                                       const DQMsg& msg, bool pad) {
  return madeWith(pad, [&](NSBubbleData& b) { b.initWithMix(image, date, type, msg); });
}

std::shared_ptr<NSBubbleData> NSBubbleData::dataWithViewDateTypeInsets(ui::ViewPtr view, Date date, int type,
                                                                      ui::EdgeInsets insets, bool pad) {
  return madeWith(pad, [&](NSBubbleData& b) { b.initWithViewDateTypeInsets(std::move(view), date, type, insets); });
}

namespace {
// Looks only at what follows the last dot, in any letter case: "clip.MP4" counts, a name without a
// dot does not. The cast to unsigned char is needed because tolower is undefined for negative
// values.
bool isVideoName(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "mp4" || ext == "mov" || ext == "m4v";
}
}  // namespace

// The first test that fits decides the factory. A message without a date gets the clock's epoch,
// and any type other than 1 counts as the user's own.
std::shared_ptr<NSBubbleData> NSBubbleData::dataForMessage(const DQMsg& msg, bool pad) {
  const Date date = msg.date.value_or(Date{});
  const int type = msg.type == 1 ? BubbleTypeSomeoneElse : BubbleTypeMine;
  const std::string content = msg.content.value_or("");
  const int kind = msg.attachment;
  // Has to precede the final return, which would otherwise show the location's marker as ordinary
  // text.
  if (kind == dqmsg::kText && startsWith(content, dqmsg::kLocationMarker))
    return dataWithImageDateTypeMesssage(ui::ImageResources::named("mapview.png"), date, type, msg, pad);
  if (kind == dqmsg::kPicture || kind == 21)
    return dataWithImageDateTypeMesssage(fileOrPlaceholder(msg.attachPath, "download_missing"), date, type, msg, pad);
  if (kind == dqmsg::kVoice || kind == 20)
    return dataWithImageDateTypeMesssage(ui::ImageResources::named("sm67.png"), date, type, msg, pad);
  // A file whose name is not a video's fails this test and ends as a text bubble at the last
  // return.
  if ((kind == dqmsg::kFile || kind == 23) && isVideoName(msg.attachPath.value_or("")))
    return dataWithImageDateTypeMesssage(ui::ImageResources::named("videoplay.png"), date, type, msg, pad);
  if (kind == dqmsg::kTextWithPicture || kind == 24)
    return dataWithMixDateTypeMesssage(fileOrPlaceholder(msg.attachPath, "missing.png"), date, type, msg, pad);
  return dataWithTextDateTypeMesssage(msg.content, date, type, msg, pad);
}

// ---- DQHeadline

void DQHeadline::refreshAttributedLabelAutoAdjustWithFont(const std::string& text, int mode,
                                                          std::optional<ui::Font> font) {
  ui::MarkupText t = ui::MarkupReader().read(NSBubbleData::searchAndReplaceSmileys(text, isUsingPad, BubbleCodeTable::Headline));
  for (auto& image : t.images)
    if (!NSBubbleData::isResourcePicture(image.src)) image.src.clear();
  setMarkupText(std::move(t));
  // Without a font the label keeps its present size. Either way this comes before the measuring in
  // mode 2, which depends on it.
  if (font) setFontSize(font->pointSize);
  setTextColor(ui::Color::white());
  if (mode == 2) {
    const ui::Size s = sizeThatFits({200, 0});
    shadowColor = ui::Color::darkGray();
    shadowOffset = {0, 1};
    // Text measured 120 points wide starts at x = (280 - 120) / 2 = 80. The vertical position is
    // kept and the height gains 40 points.
    setFrame(ui::Rect((280 - s.width) / 2, frame().y(), s.width, s.height + 40));
  }
}
