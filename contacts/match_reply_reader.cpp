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

// The idx values already kept: an open-addressed table, doubled when half full (idx values are
// positive, 0 marks a free slot).
class SeenIdx {
 public:
  SeenIdx() : slots_(64, 0) {}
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

}  // namespace

namespace {

// |name| is |word| exactly (pugixml names are nul-terminated; an empty attribute's name is "").
bool named(const char* name, std::string_view word) {
  for (char c : word)
    if (*name++ != c) return false;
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
  // Users are told apart by their number: "52" and "052" are one user.
  SeenIdx seen;
  size_t read = 0;
  for (pugi::xml_node f = root.child("f"); f; f = f.next_sibling("f")) {
    if (++read > kMaxEntries) break;
    // The server writes idx, id and nn in that order: then they are the first three attributes,
    // taken without a look-up by name.
    pugi::xml_attribute idxAttr = f.first_attribute(), idAttr = idxAttr.next_attribute(),
                        nnAttr = idAttr.next_attribute();
    if (!named(idxAttr.name(), "idx") || !named(idAttr.name(), "id") || !named(nnAttr.name(), "nn")) {
      idxAttr = f.attribute("idx");
      idAttr = f.attribute("id");
      nnAttr = f.attribute("nn");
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
    MatchedUser& user = reply.users.emplace_back();  // filled in place
    user.idx = static_cast<int32_t>(idx);
    user.address = Characters::utf8OrReplacement(idAttr.as_string());
    user.nickname = unescapeNickname(nnAttr.as_string());
  }
  return reply;
}
