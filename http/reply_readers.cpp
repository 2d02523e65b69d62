// DQXMLAgent on pugixml: user lists and SIP accounts from the HTTP API's XML replies.
#include "http/reply_readers.h"

#include "http/app_settings.h"
#include "platform/log.h"
#include "utils/string_util.h"

#include <pugixml.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr const char* kTag = "DQXMLAgent";
constexpr int32_t kMaxUserIdx = 4999999;

std::atomic<ReplySettings*> g_shared{nullptr};

// The integer value of a text as the settings store reads it: leading blanks, a sign, digits;
// anything else stops it; no digits give 0; values beyond 32 bits are clamped.
int32_t intValue(std::string_view s) {
  // The usual form first: one to nine digits and nothing else.
  if (!s.empty() && s.size() <= 9) {
    int32_t v = 0;
    size_t k = 0;
    for (; k < s.size() && static_cast<unsigned>(s[k] - '0') <= 9; ++k) v = v * 10 + (s[k] - '0');
    if (k == s.size()) return v;
  }
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > INT32_MAX) {
      v = static_cast<int64_t>(INT32_MAX) + 1;
      break;
    }
  }
  v = negative ? -v : v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The length of the UTF-8 sequence that starts at s[i], or 0 when it breaks UTF-8 there (overlong
// forms, surrogates and values past U+10FFFF included).
[[gnu::always_inline]] inline size_t utf8SequenceAt(std::string_view s, size_t i) {
  unsigned char c = s[i];
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t cp = len == 1 ? c : c & (0x7f >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = s[i + k];
    if ((d & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3f);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

// The offset of the first byte that breaks UTF-8, or npos when the whole text is UTF-8.
size_t firstInvalidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII bytes 32 and then 8 at a time: replies are mostly ASCII.
    if (i + 32 <= s.size()) {
      uint64_t w[4];
      std::memcpy(w, s.data() + i, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) == 0) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= s.size()) {
      uint64_t eight;
      std::memcpy(&eight, s.data() + i, 8);
      if ((eight & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const size_t len = utf8SequenceAt(s, i);
    if (len == 0) return i;
    i += len;
  }
  return std::string::npos;
}

// The nickname of a user element: URL-decoded into |small| when it fits (else into |big|), or
// empty when the decoded bytes are not UTF-8.
constexpr size_t kSmallNickname = 64;
std::string_view nicknameInto(std::string_view s, char (&small)[kSmallNickname], std::string& big) {
  std::string_view decoded;
  if (s.size() <= kSmallNickname) {
    decoded = std::string_view(small, StringUtil::urldecodeInto(s, small));
  } else {
    big = StringUtil::urldecode(s);
    decoded = big;
  }
  return firstInvalidUtf8(decoded) == std::string::npos ? decoded : std::string_view();
}

std::string decodeNickname(std::string_view s) {
  // A short nickname decodes on the stack, so that its string needs no memory of its own.
  char small[kSmallNickname];
  std::string big;
  return std::string(nicknameInto(s, small, big));
}

// ---- The flat user list

bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Byte classes of the flat reader: 1 a name byte, 2 a byte that ends or refuses a plain value, 3
// a byte of a multi-byte UTF-8 sequence (checked where it stands).
constexpr std::array<uint8_t, 256> kFlatBytes = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == '.' || c == ':')
      t[static_cast<size_t>(c)] = 1;
    if (c >= 0x80) t[static_cast<size_t>(c)] = 3;
  }
  for (char c : {'"', '\'', '&', '<', '\t', '\n', '\r', '\0'}) t[static_cast<unsigned char>(c)] = 2;
  return t;
}();

bool isPlainNameChar(char c) { return kFlatBytes[static_cast<unsigned char>(c)] == 1; }

// The offset of the first byte from |i| on that may not be a plain value byte, or |n|: every stop
// byte (class 2 or 3) is found, and sometimes a control byte that is plain after all (the caller
// looks at the byte's class).
size_t plainBytesFrom(const char* d, size_t n, size_t i) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: the four stop characters from 0x20 up compared at once, and every
  // byte below 0x20 or from 0x80 up (both below 0x20 as signed bytes).
  const __m128i space = _mm_set1_epi8(0x20), dquote = _mm_set1_epi8('"'), squote = _mm_set1_epi8('\''),
                amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, dquote)),
                                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, squote), _mm_cmpeq_epi8(v, amp)),
                                                  _mm_cmpeq_epi8(v, lt)));
    if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0)
      return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && kFlatBytes[static_cast<unsigned char>(d[i])] < 2) ++i;
  return i;
}

// Reads the shape most user-list replies have straight from the bytes: an optional XML
// declaration, a root element that is neither "f" nor "s", holding only empty "f" elements whose
// attribute values are plain (no reference, no '<', no line break or tab), and blanks between
// them. Anything else (other elements, text, comments, references, a byte order mark, bytes that
// are not UTF-8, an error) answers false and is left to the full reader.
class FlatUserList {
 public:
  explicit FlatUserList(std::string_view b) : b_(b) {}

  // The "f" elements' idx, id, nn and jf values (first of each name), in document order.
  struct Element {
    std::string_view idx, id, nn, jf;
  };

  // Outside the declaration and the attribute values the shape allows ASCII bytes only, so only
  // those two are checked for UTF-8 (and for a NUL byte, which ends the tree reader's input where
  // it stands).
  bool read(std::vector<Element>& out) {
    skipBlanks();
    if (b_.substr(at_, 5) == "<?xml" && at_ + 5 < b_.size() && isXmlBlank(b_[at_ + 5])) {
      const size_t end = b_.find("?>", at_);
      if (end == std::string_view::npos) return false;
      const std::string_view declaration = b_.substr(at_, end - at_);
      if (declaration.find('\0') != std::string_view::npos || firstInvalidUtf8(declaration) != std::string_view::npos)
        return false;
      at_ = end + 2;
      skipBlanks();
    }
    std::string_view root;
    if (!take('<') || !name(root) || root == "f" || root == "s") return false;
    if (!attributes(nullptr) || !take('>')) return false;
    for (;;) {
      skipBlanks();
      if (at_ + 1 < b_.size() && b_[at_] == '<' && b_[at_ + 1] == '/') {
        at_ += 2;
        std::string_view closing;
        if (!name(closing) || closing != root) return false;
        skipBlanks();
        if (!take('>')) return false;
        skipBlanks();
        return at_ == b_.size();
      }
      std::string_view element;
      if (!take('<') || !name(element) || element.size() != 1 || element[0] != 'f') return false;
      // Filled where it stays: no copy of the element.
      Element& e = out.emplace_back();
      if (!usualAttributes(e) && !attributes(&e)) return false;
      if (!take('/') || !take('>')) return false;
    }
  }

 private:
  void skipBlanks() {
    while (at_ < b_.size() && isXmlBlank(b_[at_])) ++at_;
  }
  bool take(char c) {
    if (at_ >= b_.size() || b_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool name(std::string_view& out) {
    const size_t start = at_;
    if (at_ >= b_.size() || !((b_[at_] >= 'a' && b_[at_] <= 'z') || (b_[at_] >= 'A' && b_[at_] <= 'Z') || b_[at_] == '_'))
      return false;
    while (at_ < b_.size() && isPlainNameChar(b_[at_])) ++at_;
    out = b_.substr(start, at_ - start);
    return true;
  }
  // The attributes as the directory writes them: exactly ` idx="…" id="…" nn="…" jf="…"` up to a
  // '/', each value of plain ASCII bytes. Anything else leaves |e| and the position as they were
  // (false), for attributes() to read.
  bool usualAttributes(Element& e) {
    const char* const d = b_.data();
    const size_t n = b_.size();
    size_t i = at_;
    // One attribute: its name written out (a literal, compared inline) and a plain value.
    auto field = [&]<size_t N>(const char (&name)[N], std::string_view& value) {
      static_assert(N - 1 >= 4 && N - 1 <= 8);
      // Two four-byte words that cover the name (they overlap when it is shorter than eight).
      auto same = [&](size_t at) {
        uint32_t a, b;
        std::memcpy(&a, d + i + at, 4);
        std::memcpy(&b, name + at, 4);
        return a == b;
      };
      if (n - i < N - 1 || !same(0) || !same(N - 1 - 4)) return false;
      i += N - 1;
      const size_t start = i;
      i = plainBytesFrom(d, n, i);
      if (i >= n || d[i] != '"') return false;
      value = std::string_view(d + start, i - start);
      ++i;
      return true;
    };
    Element read;
    if (!field(" idx=\"", read.idx) || !field(" id=\"", read.id) || !field(" nn=\"", read.nn) ||
        !field(" jf=\"", read.jf) || i >= n || d[i] != '/')
      return false;
    e = read;
    at_ = i;
    return true;
  }

  // Blank-separated name="value" pairs up to the first '/' or '>' (left unread); each value is
  // kept in |e| when it is the first of the four names. Works on locals: the position is stored
  // back once, not at every byte.
  bool attributes(Element* e) {
    const char* const d = b_.data();
    const size_t n = b_.size();
    size_t i = at_;
    unsigned seen = 0;  // a bit for each of the four names met
    for (;;) {
      const size_t before = i;
      while (i < n && isXmlBlank(d[i])) ++i;
      if (i < n && (d[i] == '/' || d[i] == '>')) {
        at_ = i;
        return true;
      }
      // A name, '=' and a quote.
      if (i == before || i >= n || !((d[i] >= 'a' && d[i] <= 'z') || (d[i] >= 'A' && d[i] <= 'Z') || d[i] == '_'))
        return false;
      const size_t nameStart = i;
      while (i < n && isPlainNameChar(d[i])) ++i;
      const std::string_view attr(d + nameStart, i - nameStart);
      if (i >= n || d[i] != '=') return false;
      ++i;
      if (i >= n || (d[i] != '"' && d[i] != '\'')) return false;
      const char quote = d[i++];
      const size_t start = i;
      // Up to the closing quote: the other quote and whole UTF-8 sequences belong to the value;
      // any other stop byte refuses it.
      for (;;) {
        i = plainBytesFrom(d, n, i);
        if (i >= n) return false;
        if (d[i] == quote) break;
        if (kFlatBytes[static_cast<unsigned char>(d[i])] < 2 || d[i] == '"' || d[i] == '\'') {
          ++i;
        } else if (kFlatBytes[static_cast<unsigned char>(d[i])] == 3) {
          const size_t len = utf8SequenceAt(b_, i);
          if (len == 0) return false;
          i += len;
        } else {
          return false;
        }
      }
      const std::string_view value(d + start, i - start);
      ++i;
      if (!e) continue;
      std::string_view* slot = nullptr;
      unsigned bit = 0;
      if (attr.size() == 3 && attr == "idx") {
        slot = &e->idx, bit = 1;
      } else if (attr.size() == 2 && attr[0] == 'i' && attr[1] == 'd') {
        slot = &e->id, bit = 2;
      } else if (attr.size() == 2 && attr[0] == 'n' && attr[1] == 'n') {
        slot = &e->nn, bit = 4;
      } else if (attr.size() == 2 && attr[0] == 'j' && attr[1] == 'f') {
        slot = &e->jf, bit = 8;
      }
      if (!slot || (seen & bit)) continue;
      seen |= bit;
      *slot = value;
    }
  }

  std::string_view b_;
  size_t at_ = 0;
};

// Hands |fn| each user number and element of a flat list that is kept: numbers in range other
// than mine.
template <typename Fn>
void eachKeptFlatUser(const std::vector<FlatUserList::Element>& elements, int32_t myIdx, Fn&& fn) {
  for (const auto& e : elements) {
    const int32_t idx = intValue(e.idx);
    if (idx < 1 || idx > kMaxUserIdx || idx == myIdx) continue;
    fn(idx, e);
  }
}

// Walks the (possibly partial) tree in the order the elements start.
template <typename Fn>
void eachElement(const pugi::xml_node& root, Fn&& fn) {
  for (pugi::xml_node n = root.first_child(); n;) {
    if (n.type() == pugi::node_element) fn(n);
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling() && n != root) n = n.parent();
    if (!n || n == root) break;
    n = n.next_sibling();
  }
}

}  // namespace

ReplySettings& ReplySettings::shared() {
  if (ReplySettings* s = g_shared.load()) return *s;
  return appReplySettings();
}

void ReplySettings::setShared(ReplySettings* settings) { g_shared.store(settings); }

void DQXMLAgent::initXMLParser(std::string bytes) {
  bytes_ = std::move(bytes);
  result_ = std::vector<DQXMLUser>{};
}

std::optional<std::vector<DQXMLUser>> DQXMLAgent::parse() {
  read(bytes_);
  return result_;
}

void DQXMLAgent::read(std::string_view bytes) {
  std::vector<DQXMLUser> users;
  if (readUsers(bytes, [&users](DQXMLUser&& u) { users.push_back(std::move(u)); })) {
    result_ = std::move(users);
  } else {
    result_.reset();
  }
}

bool DQXMLAgent::isFlatUserList(std::string_view bytes) {
  std::vector<FlatUserList::Element> elements;
  return FlatUserList(bytes).read(elements);
}

bool DQXMLAgent::readUsers(std::string_view bytes, const std::function<void(DQXMLUser&&)>& onUser,
                           bool flatTried) {
  if (flatFirst_ && !flatTried) {
    std::vector<FlatUserList::Element> elements;
    elements.reserve(bytes.size() / 64);
    if (FlatUserList(bytes).read(elements)) {
      eachKeptFlatUser(elements, settings_.myIDX(), [&](int32_t idx, const FlatUserList::Element& e) {
        onUser(DQXMLUser{idx, std::string(e.id), decodeNickname(e.nn), intValue(e.jf)});
      });
      return true;
    }
  }
  pugi::xml_document doc;
  // No DTD or entity expansion beyond the five built-in ones: a hostile document cannot grow.
  const unsigned flags = pugi::parse_default & ~pugi::parse_doctype;
  pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_utf8);
  bool wellFormed = static_cast<bool>(parsed);
  ptrdiff_t errorAt = wellFormed ? PTRDIFF_MAX : parsed.offset;
  // Replies are UTF-8: a byte that breaks it ends the document there, as a parse error would.
  if (const size_t bad = firstInvalidUtf8(bytes); bad != std::string::npos) {
    wellFormed = false;
    errorAt = std::min(errorAt, static_cast<ptrdiff_t>(bad));
  }
  // A document has one root element; what follows a first one is an error at its start.
  int roots = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && ++roots == 2) {
      wellFormed = false;
      errorAt = std::min(errorAt, n.offset_debug());
      break;
    }
  }
  // Read once: a reply's thousand elements need not read the setting a thousand times.
  const int32_t myIdx = settings_.myIDX();
  eachElement(doc, [&](const pugi::xml_node& e) {
    if (!wellFormed) {
      // An element counts as started only when its start tag was complete before the error.
      const ptrdiff_t at = e.offset_debug();
      const size_t close = at >= 0 ? bytes.find('>', static_cast<size_t>(at)) : std::string::npos;
      if (close == std::string::npos || static_cast<ptrdiff_t>(close) >= errorAt) return;
    }
    const char* name = e.name();
    if (std::strcmp(name, "f") == 0) {
      const int32_t idx = intValue(e.attribute("idx").value());
      if (idx < 1 || idx > kMaxUserIdx || idx == myIdx) return;
      DQXMLUser u;
      u.idx = idx;
      u.address = e.attribute("id").value();
      u.nickname = decodeNickname(e.attribute("nn").value());
      u.joint = intValue(e.attribute("jf").value());
      onUser(std::move(u));
    } else if (std::strcmp(name, "s") == 0) {
      std::vector<std::string> fields;
      for (const char* a : {"u", "p", "ip"}) {
        pugi::xml_attribute attr = e.attribute(a);
        if (!attr) break;
        fields.emplace_back(attr.value());
      }
      settings_.writeSipAccount(std::string("sip_") + e.attribute("id").value(), fields);
    }
  });
  if (!wellFormed) {
    ZLOGW(kTag) << "reply is not well-formed XML (" << (parsed ? "not UTF-8 or a second root" : parsed.description())
                << ") at " << errorAt;
  }
  return wellFormed;
}

std::optional<ZunaUserList> DQXMLAgent::parseUsers() {
  read(bytes_);
  if (!result_) return std::nullopt;
  ZunaUserList out;
  out.reserve(result_->size());
  for (const auto& u : *result_) out.push_back(toZunaUser(u));
  return out;
}

std::optional<ZunaUserList> DQXMLAgent::parseUsersOf(std::string_view bytes) {
  if (flatFirst_) {
    std::vector<FlatUserList::Element> elements;
    elements.reserve(bytes.size() / 64);
    if (FlatUserList(bytes).read(elements)) {
      // The users of a flat list share one block of memory, kept while any of them is held: a
      // thousand users cost two allocations, not a thousand.
      auto block = std::make_shared<std::vector<std::optional<ZunaUser>>>(elements.size());
      ZunaUserList out;
      out.reserve(elements.size());
      eachKeptFlatUser(elements, settings_.myIDX(), [&](int32_t idx, const FlatUserList::Element& e) {
        auto& user = (*block)[out.size()];
        char small[kSmallNickname];
        std::string big;
        user.emplace(ZunaUser::FromTexts{}, idx, e.id, nicknameInto(e.nn, small, big), intValue(e.jf));
        out.push_back(std::shared_ptr<ZunaUser>(block, &*user));
      });
      return out;
    }
  }
  ZunaUserList out;
  // About one user element in every 64 bytes of a list: the list seldom has to grow.
  out.reserve(bytes.size() / 64);
  // Each user's texts move straight into its in-memory user: no list of read fields in between.
  if (!readUsers(bytes, [&out](DQXMLUser&& u) { out.push_back(toZunaUser(std::move(u))); }, flatFirst_))
    return std::nullopt;
  return out;
}

std::shared_ptr<ZunaUser> DQXMLAgent::toZunaUser(const DQXMLUser& user) { return toZunaUser(DQXMLUser(user)); }

std::shared_ptr<ZunaUser> DQXMLAgent::toZunaUser(DQXMLUser&& user) {
  return std::make_shared<ZunaUser>(user.idx, std::move(user.address), std::move(user.nickname), user.joint);
}
