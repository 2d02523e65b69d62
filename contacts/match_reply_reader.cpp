// The match reply reader: one pass over the reply's text, no document tree. The whole reply must
// be well-formed (every element closed by its own name, quoted attribute values, comments,
// processing instructions and CDATA sections ended), else it is not XML and no user is kept.
#include "contacts/match_reply_reader.h"

#include "contacts/characters.h"
#include "utils/string_util.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// |text| into |out|, each byte sequence that is not UTF-8 as U+FFFD; |knownUtf8| when |text| is
// known to be UTF-8 already (nothing to look at).
void assignUtf8(std::string& out, std::string_view text, bool knownUtf8) {
  if (knownUtf8 || Characters::utf8Length(text) == text.size()) {
    out.assign(text);
  } else {
    out = Characters::utf8OrReplacement(text);
  }
}

// unescapeNickname() written into |out|; |knownUtf8| when |text| is UTF-8 (then so is the result
// unless an escape stands for a byte past ASCII: escapes replace only ASCII bytes).
void assignUnescaped(std::string& out, std::string_view text, bool knownUtf8) {
  unsigned high = 0;  // the decoded bytes' high bits
  StringUtil::throughBuffer(
      text.size(),
      [&](char* buf) {
        size_t n = 0;
        for (size_t i = 0; i < text.size(); ++i) {
          char c = text[i];
          if (c == '%' && i + 2 < text.size()) {
            const int hi = StringUtil::hexDigit(text[i + 1]);
            const int lo = StringUtil::hexDigit(text[i + 2]);
            if ((hi | lo) >= 0) {
              c = static_cast<char>(hi * 16 + lo);
              high |= static_cast<unsigned char>(c);
              i += 2;
            }
          }
          buf[n++] = c;
        }
        return n;
      },
      [&](std::string_view decoded) { assignUtf8(out, decoded, knownUtf8 && (high & 0x80) == 0); });
}

}  // namespace

std::string MatchReplyReader::unescapeNickname(std::string_view text) {
  std::string out;
  assignUnescaped(out, text, false);
  return out;
}

namespace {

// The idx values already kept: an open-addressed table, doubled when half full (idx values are
// positive, 0 marks a free slot).
class SeenIdx {
 public:
  // Room for |expected| values without growing.
  explicit SeenIdx(size_t expected) : slots_(std::bit_ceil(std::max<size_t>(64, expected * 2 + 2)), 0) {}
  // False when |idx| was already there.
  bool insert(int64_t idx) {
    if (!place(slots_, idx)) return false;
    if (++count_ * 2 > slots_.size()) {
      std::vector<int64_t> bigger(slots_.size() * 2, 0);
      for (int64_t v : slots_)
        if (v) place(bigger, v);
      slots_.swap(bigger);
    }
    return true;
  }

 private:
  static bool place(std::vector<int64_t>& slots, int64_t idx) {
    const size_t mask = slots.size() - 1;
    for (size_t s = (static_cast<uint64_t>(idx) * 0x9E3779B97F4A7C15ull) >> 32 & mask;; s = (s + 1) & mask) {
      if (slots[s] == idx) return false;
      if (slots[s] == 0) {
        slots[s] = idx;
        return true;
      }
    }
  }
  std::vector<int64_t> slots_;
  size_t count_ = 0;
};

// What each byte may be: a space, the start of a name (letters, '_', ':' and every byte of a
// multi-byte character), a later character of one (those, digits, '-', '.'), a byte that makes
// an attribute value need decoding ('&' and the white space read as spaces), '<', which no
// value may hold, or a byte of a multi-byte character.
enum : uint8_t { kSpace = 1, kNameStart = 2, kName = 4, kDecode = 8, kLess = 16, kHigh = 32 };
constexpr std::array<uint8_t, 256> kByteKinds = [] {
  std::array<uint8_t, 256> k{};
  for (int c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    if (start) k[c] |= kNameStart | kName;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') k[c] |= kName;
    if (c >= 0x80) k[c] |= kHigh;
  }
  for (char c : {' ', '\t', '\n', '\r'}) k[static_cast<unsigned char>(c)] |= kSpace;
  for (char c : {'&', '\t', '\n', '\r'}) k[static_cast<unsigned char>(c)] |= kDecode;
  k['<'] |= kLess;
  return k;
}();
bool is(char c, uint8_t kind) { return (kByteKinds[static_cast<unsigned char>(c)] & kind) != 0; }
bool isSpace(char c) { return is(c, kSpace); }

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// "&…;" at the start of |text|: its length and the character it stands for; nothing when it is
// no reference XML defines (left as written, as other readers leave it).
std::optional<std::pair<size_t, uint32_t>> reference(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [name, c] : kNamed) {
    if (text.substr(0, name.size()) == name) return std::pair<size_t, uint32_t>{name.size(), static_cast<unsigned char>(c)};
  }
  if (text.size() < 4 || text[1] != '#') return std::nullopt;
  const bool hex = text[2] == 'x';
  size_t i = hex ? 3 : 2;
  uint32_t cp = 0;
  const size_t first = i;
  for (; i < text.size() && i < first + 8; ++i) {
    const int d = hex ? StringUtil::hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) break;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  if (i == first || i >= text.size() || text[i] != ';') return std::nullopt;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<size_t, uint32_t>{i + 1, cp};
}

// An attribute value as written between its quotes, its references decoded and each tab, line
// end ("\r\n" as one) or line feed read as a space.
std::string attributeValue(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      if (auto ref = reference(raw.substr(i))) {
        appendUtf8(out, ref->second);
        i += ref->first - 1;
        continue;
      }
    } else if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += ' ';
      continue;
    } else if (c == '\t' || c == '\n') {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

// An attribute value as written, whether it needs attributeValue to be read, and whether it is
// all ASCII (so that it, and what attributeValue makes of it, needs no UTF-8 check).
struct RawValue {
  const char* begin;
  const char* end;
  bool decode;
  bool ascii;
  std::string_view text() const { return {begin, static_cast<size_t>(end - begin)}; }
};

// One <f> entry's values (the first attribute of each name). Only the values present are ever
// written or read: an element costs no clearing of the others.
class Entry {
 public:
  enum Field : uint8_t { kIdx, kId, kNn };
  const RawValue* get(Field f) const { return (present_ >> f & 1) ? &values_[f] : nullptr; }
  void keepFirst(Field f, const RawValue& v) {
    if (present_ >> f & 1) return;
    values_[f] = v;
    present_ |= static_cast<uint8_t>(1u << f);
  }

 private:
  RawValue values_[3];
  uint8_t present_ = 0;
};

// The scanner over the reply. Each step either moves on or fails the whole read. It walks the
// text by pointer, the position held in a local while a loop runs.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Walks the whole text; |onEntry| gets each <f> directly inside the first top-level <fs>.
  // False when the text is not well-formed or has no element at all.
  template <class OnEntry>
  bool walk(bool& sawRoot, OnEntry&& onEntry) {
    if (left() >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    std::vector<std::string_view> open;  // names of the elements open, outermost first
    open.reserve(8);
    bool inRoot = false, rootDone = false, anyElement = false;
    while (p_ < end_) {
      // Most often only white space lies between two tags.
      while (p_ < end_ && isSpace(*p_)) ++p_;
      if (p_ < end_ && *p_ == '<') {
        ++p_;
      } else {
        const void* lt = std::memchr(p_, '<', left());
        if (!lt) break;  // text to the end
        p_ = static_cast<const char*>(lt) + 1;
      }
      if (p_ >= end_) return false;
      const char c = *p_;
      if (c == '?') {
        if (!skipPast("?>")) return false;
      } else if (c == '!') {
        if (startsWith("!--")) {
          p_ += 3;
          if (!skipPast("-->")) return false;
        } else if (startsWith("![CDATA[")) {
          if (open.empty()) return false;  // character data belongs inside an element
          p_ += 8;
          if (!skipPast("]]>")) return false;
        } else if (startsWith("!DOCTYPE") && open.empty() && !anyElement) {
          if (!skipDoctype()) return false;
        } else {
          return false;
        }
      } else if (c == '/') {
        ++p_;
        const std::string_view name = readName();
        if (name.empty() || open.empty() || open.back() != name) return false;
        skipSpaces();
        if (p_ >= end_ || *p_ != '>') return false;
        ++p_;
        open.pop_back();
        if (open.empty() && inRoot) {
          inRoot = false;
          rootDone = true;
        }
      } else {
        Entry entry;
        if (open.size() == 1 && inRoot && readServerEntry(entry)) {
          onEntry(entry);
          continue;
        }
        const std::string_view name = readName();
        if (name.empty()) return false;
        anyElement = true;
        const size_t depth = open.size();
        const bool isRoot = depth == 0 && !rootDone && !inRoot && name == "fs";
        const bool isEntry = depth == 1 && inRoot && name == "f";
        bool closed = false;
        if (!readAttributes(isEntry ? &entry : nullptr, closed)) return false;
        if (isRoot) {
          sawRoot = true;
          if (closed) {
            rootDone = true;
          } else {
            inRoot = true;
          }
        }
        if (isEntry) onEntry(entry);
        if (!closed) open.push_back(name);
      }
    }
    return open.empty() && anyElement;
  }

 private:
  size_t left() const { return static_cast<size_t>(end_ - p_); }

  bool startsWith(std::string_view word) const {
    return left() >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0;
  }

  bool skipPast(std::string_view end) {
    const std::string_view rest(p_, left());
    const size_t at = rest.find(end);
    if (at == std::string_view::npos) return false;
    p_ += at + end.size();
    return true;
  }

  // "<!DOCTYPE …>", an internal subset in brackets included.
  bool skipDoctype() {
    int brackets = 0;
    for (const char* p = p_; p < end_; ++p) {
      if (*p == '[') {
        ++brackets;
      } else if (*p == ']') {
        --brackets;
      } else if (*p == '>' && brackets <= 0) {
        p_ = p + 1;
        return true;
      }
    }
    return false;
  }

  void skipSpaces() {
    const char* p = p_;
    while (p < end_ && isSpace(*p)) ++p;
    p_ = p;
  }

  std::string_view readName() {
    const char* p = p_;
    if (p >= end_ || !is(*p, kNameStart)) return {};
    const char* start = p;
    while (p < end_ && is(*p, kName)) ++p;
    p_ = p;
    return {start, static_cast<size_t>(p - start)};
  }

  // Where the value from |p| ends: its closing |quote|, or end_; |kinds| gets the kinds of the
  // bytes before it. Sixteen bytes at a time where the processor has it.
  const char* valueEnd(const char* p, char quote, uint8_t& kinds) const {
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi8(quote), less = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'),
                  tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    unsigned lessBits = 0, decodeBits = 0, highBits = 0;
    while (end_ - p >= 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, q)));
      // Only the bytes before the quote count.
      const unsigned inside = quotes ? (quotes & (0u - quotes)) - 1 : 0xFFFFu;
      lessBits |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, less))) & inside;
      decodeBits |= static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                        _mm_or_si128(_mm_cmpeq_epi8(b, amp), _mm_cmpeq_epi8(b, tab)),
                        _mm_or_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(b, cr))))) &
                    inside;
      highBits |= static_cast<unsigned>(_mm_movemask_epi8(b)) & inside;
      if (quotes) {
        p += std::countr_zero(quotes);
        kinds |= static_cast<uint8_t>((lessBits ? kLess : 0) | (decodeBits ? kDecode : 0) | (highBits ? kHigh : 0));
        return p;
      }
      p += 16;
    }
    kinds |= static_cast<uint8_t>((lessBits ? kLess : 0) | (decodeBits ? kDecode : 0) | (highBits ? kHigh : 0));
#endif
    while (p < end_ && *p != quote) kinds |= kByteKinds[static_cast<unsigned char>(*p++)];
    return p;
  }

  // An entry laid out exactly as the server writes it, f idx="…" id="…" nn="…"/> after its "<",
  // read straight through into |entry|: what the general steps would read of it. False, with
  // nothing moved or kept, for any other layout (or a value the general steps refuse).
  bool readServerEntry(Entry& entry) {
    const char* p = p_;
    RawValue idx{}, id{}, nn{};
    if (!literal(p, "f idx=\"") || !quoted(p, idx) || !literal(p, " id=\"") || !quoted(p, id) ||
        !literal(p, " nn=\"") || !quoted(p, nn) || !literal(p, "/>"))
      return false;
    entry.keepFirst(Entry::kIdx, idx);
    entry.keepFirst(Entry::kId, id);
    entry.keepFirst(Entry::kNn, nn);
    p_ = p;
    return true;
  }

  // |word| at |p|, then moves past it.
  bool literal(const char*& p, std::string_view word) const {
    if (static_cast<size_t>(end_ - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
    p += word.size();
    return true;
  }

  // A value from |p| to its closing double quote, which |p| moves past; false when it has a "<"
  // or never ends.
  bool quoted(const char*& p, RawValue& value) const {
    uint8_t kinds = 0;
    const char* e = valueEnd(p, '"', kinds);
    if (e >= end_ || (kinds & kLess)) return false;
    value = RawValue{p, e, (kinds & kDecode) != 0, (kinds & kHigh) == 0};
    p = e + 1;
    return true;
  }

  // The attributes up to "/>" (|closed|) or ">"; |entry|, when given, keeps the first idx, id
  // and nn.
  bool readAttributes(Entry* entry, bool& closed) {
    for (;;) {
      const char* before = p_;
      skipSpaces();
      if (p_ >= end_) return false;
      if (*p_ == '>') {
        ++p_;
        closed = false;
        return true;
      }
      if (*p_ == '/') {
        if (p_ + 1 >= end_ || p_[1] != '>') return false;
        p_ += 2;
        closed = true;
        return true;
      }
      if (p_ == before) return false;  // an attribute must follow a space
      const std::string_view name = readName();
      if (name.empty()) return false;
      skipSpaces();
      if (p_ >= end_ || *p_ != '=') return false;
      ++p_;
      skipSpaces();
      if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return false;
      const char quote = *p_++;
      const char* start = p_;
      uint8_t kinds = 0;
      const char* p = valueEnd(start, quote, kinds);
      if (p >= end_ || (kinds & kLess)) return false;
      p_ = p + 1;
      if (entry) {
        const RawValue value{start, p, (kinds & kDecode) != 0, (kinds & kHigh) == 0};
        if (name.size() == 3 && name == "idx") {
          entry->keepFirst(Entry::kIdx, value);
        } else if (name.size() == 2 && name == "id") {
          entry->keepFirst(Entry::kId, value);
        } else if (name.size() == 2 && name == "nn") {
          entry->keepFirst(Entry::kNn, value);
        }
      }
    }
  }

  const char* p_;
  const char* end_;
};

// An attribute's value for reading: as written, or decoded into |scratch| when it has to be.
std::string_view valueOf(const RawValue* raw, std::string& scratch) {
  if (!raw) return {};
  if (!raw->decode) return raw->text();
  scratch = attributeValue(raw->text());
  return scratch;
}

// Whether valueOf() gives UTF-8 for certain: an ASCII value is, and so is what its references
// decode to.
bool knownUtf8(const RawValue* raw) { return !raw || raw->ascii; }

}  // namespace

MatchReply MatchReplyReader::read(std::string_view xml, int32_t myIdx) {
  MatchReply reply;
  // Users are told apart by their number: "52" and "052" are one user.
  // Room for the users a reply of this size can hold (an entry takes at least 40 bytes as the
  // server writes it), so that they are not moved on the way.
  const size_t expected = std::min(kMaxEntries, xml.size() / 40 + 1);
  SeenIdx seen(expected);
  size_t read = 0;
  bool sawRoot = false;
  std::string scratch;
  reply.users.reserve(expected);
  Scanner scanner(xml);
  const bool wellFormed = scanner.walk(sawRoot, [&](const Entry& e) {
    if (++read > kMaxEntries) return;
    const std::string_view idxText = valueOf(e.get(Entry::kIdx), scratch);
    int64_t idx = 0;
    const char* end = idxText.data() + idxText.size();
    auto [p, ec] = std::from_chars(idxText.data(), end, idx);
    if (idxText.empty() || ec != std::errc() || p != end || idx <= 0 || idx > INT32_MAX) {
      ++reply.dropped;
      return;
    }
    if (idx == myIdx || !seen.insert(idx)) {
      ++reply.dropped;
      return;
    }
    MatchedUser& user = reply.users.emplace_back();  // filled in place
    user.idx = static_cast<int32_t>(idx);
    const RawValue* id = e.get(Entry::kId);
    const RawValue* nn = e.get(Entry::kNn);
    assignUtf8(user.address, valueOf(id, scratch), knownUtf8(id));
    assignUnescaped(user.nickname, valueOf(nn, scratch), knownUtf8(nn));
  });
  if (!wellFormed || !sawRoot) return MatchReply{};
  reply.isXml = true;
  return reply;
}
