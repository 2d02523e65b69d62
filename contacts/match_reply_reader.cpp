// The match reply reader, on pugixml.
#include "contacts/match_reply_reader.h"

#include <pugixml.hpp>

#include "contacts/characters.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string MatchReplyReader::unescapeNickname(std::string_view text) {
  // Decoded into a buffer on the stack when short (most nicknames), so that the result is made
  // once at its final size.
  char stack[256];
  std::string heap;
  char* out = stack;
  if (text.size() > sizeof stack) {
    heap.resize(text.size());
    out = heap.data();
  }
  size_t n = 0;
  bool ascii = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    }
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    out[n++] = c;
  }
  const std::string_view raw(out, n);
  if (ascii || Characters::utf8Length(raw) == raw.size()) return std::string(raw);
  return Characters::utf8OrReplacement(raw);
}

namespace {

// The idx values already kept: an open-addressed table sized for every entry of the reply (idx
// values are positive, 0 marks a free slot).
class SeenIdx {
 public:
  explicit SeenIdx(size_t entries) {
    size_t n = 16;
    while (n < entries * 2) n *= 2;
    slots_.assign(n, 0);
  }
  // False when |idx| was already there.
  bool insert(int64_t idx) {
    const size_t mask = slots_.size() - 1;
    for (size_t s = (static_cast<uint64_t>(idx) * 0x9E3779B97F4A7C15ull) >> 32 & mask;; s = (s + 1) & mask) {
      if (slots_[s] == idx) return false;
      if (slots_[s] == 0) {
        slots_[s] = idx;
        return true;
      }
    }
  }

 private:
  std::vector<int64_t> slots_;
};

// |name| (NUL-ended, as pugixml keeps names) is |wanted|.
bool named(const pugi::char_t* name, std::string_view wanted) {
  for (char w : wanted)
    if (*name++ != w) return false;
  return *name == 0;
}

}  // namespace

MatchReply MatchReplyReader::read(std::string_view xml, int32_t myIdx) {
  MatchReply reply;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return reply;
  pugi::xml_node root = doc.child("fs");
  if (!root) return reply;
  reply.isXml = true;
  size_t entries = 0;
  for (pugi::xml_node f = root.first_child(); f && entries < kMaxEntries; f = f.next_sibling())
    entries += named(f.name(), "f") ? 1 : 0;
  reply.users.reserve(entries);
  // Users are told apart by their number: "52" and "052" are one user.
  SeenIdx seen(entries);
  size_t read = 0;
  for (pugi::xml_node f = root.first_child(); f; f = f.next_sibling()) {
    if (!named(f.name(), "f")) continue;
    if (++read > kMaxEntries) break;
    // One walk over the attributes; the first of each name counts.
    pugi::xml_attribute idxAttr, idAttr, nnAttr;
    for (pugi::xml_attribute a = f.first_attribute(); a; a = a.next_attribute()) {
      const pugi::char_t* name = a.name();
      if (named(name, "idx")) {
        if (!idxAttr) idxAttr = a;
      } else if (named(name, "id")) {
        if (!idAttr) idAttr = a;
      } else if (named(name, "nn")) {
        if (!nnAttr) nnAttr = a;
      }
    }
    const std::string_view idxText = idxAttr.as_string();
    int64_t idx = 0;
    const char* end = idxText.data() + idxText.size();
    auto [p, ec] = std::from_chars(idxText.data(), end, idx);
    if (idxText.empty() || ec != std::errc() || p != end || idx <= 0 || idx > INT32_MAX) {
      ++reply.dropped;
      continue;
    }
    if (idx == myIdx || !seen.insert(idx)) {
      ++reply.dropped;
      continue;
    }
    reply.users.push_back({static_cast<int32_t>(idx), Characters::utf8OrReplacement(idAttr.as_string()),
                           unescapeNickname(nnAttr.as_string())});
  }
  return reply;
}
