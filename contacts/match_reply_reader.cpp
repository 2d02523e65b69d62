// The match reply reader, on pugixml.
#include "contacts/match_reply_reader.h"

#include <pugixml.hpp>

#include "contacts/characters.h"

#include <charconv>
#include <unordered_set>


namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string MatchReplyReader::unescapeNickname(std::string_view text) {
  std::string raw;  // short nicknames stay within the string itself
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    raw += text[i];
  }
  if (Characters::utf8Length(raw) == raw.size()) return raw;
  return Characters::utf8OrReplacement(raw);
}

MatchReply MatchReplyReader::read(std::string_view xml, int32_t myIdx) {
  MatchReply reply;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return reply;
  pugi::xml_node root = doc.child("fs");
  if (!root) return reply;
  reply.isXml = true;
  // Users are told apart by their number: "52" and "052" are one user.
  std::unordered_set<int64_t> seen;
  size_t read = 0;
  for (pugi::xml_node f = root.child("f"); f; f = f.next_sibling("f")) {
    if (++read > kMaxEntries) break;
    const std::string_view idxText = f.attribute("idx").as_string();
    int64_t idx = 0;
    const char* end = idxText.data() + idxText.size();
    auto [p, ec] = std::from_chars(idxText.data(), end, idx);
    if (idxText.empty() || ec != std::errc() || p != end || idx <= 0 || idx > INT32_MAX) {
      ++reply.dropped;
      continue;
    }
    if (idx == myIdx || !seen.insert(idx).second) {
      ++reply.dropped;
      continue;
    }
    reply.users.push_back({static_cast<int32_t>(idx), Characters::utf8OrReplacement(f.attribute("id").as_string()),
                           unescapeNickname(f.attribute("nn").as_string())});
  }
  return reply;
}
