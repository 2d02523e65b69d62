/*
 * Turns the JSON text of a group reply into plain values. read() takes the object's own fields
 * first and then walks the member array, with two lookup helpers that tolerate absent keys and
 * mixed types. Text taken from JSON strings passes through cleanText(), and a body that does not
 * parse ends in an empty reply rather than an exception.
 */
#include "groups/group_reply.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace {

// The text of a JSON string or number; "" for anything else.
std::string textOf(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  if (it->is_string()) return group_reply::cleanText(it->get<std::string>());
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return {};
}

// An integer from a JSON number or a decimal text.
std::optional<int64_t> integerOf(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    const auto u = it->get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return int64_t(u);
  }
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    // At most 18 digits are taken, since 999999999999999999 still fits int64_t and stoll cannot
    // throw; a sign or a space makes the text no number.
    if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

}  // namespace

bool GroupReply::lists(int32_t idx) const {
  return std::any_of(members.begin(), members.end(), [idx](const GroupReplyMember& m) { return m.idx == idx; });
}

namespace group_reply {

std::string cleanText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; a stray continuation byte such as 0x80 gives 0 and
    // counts as bad.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool good = len > 0 && i + len <= text.size();
    for (size_t k = 1; good && k < len; ++k) good = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (good && len > 1) {
      // No overlong forms, surrogates or code points past U+10FFFF.
      uint32_t cp = c & (0xFF >> (len + 1));
      // Each continuation byte adds six bits: E2 82 AC starts with cp 2, becomes 0x82, then
      // 0x20AC.
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      good = cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!good) {
      out += "\xEF\xBF\xBD";
      // Just one byte is skipped, so E2 41 gives U+FFFD and then a normal "A".
      ++i;
      continue;
    }
    if (len == 1 && (c < 0x20 || c == 0x7F)) {
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

GroupReply read(const std::string& body) {
  GroupReply r;
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return r;
  r.code = integerOf(j, "code").value_or(0);
  r.gname = textOf(j, "gname");
  auto it = j.find("members");
  if (it == j.end() || !it->is_array()) return r;
  for (const auto& e : *it) {
    if (e.is_null() || (e.is_object() && e.empty())) continue;
    auto idx = e.is_object() ? integerOf(e, "idx") : std::nullopt;
    if (!idx || *idx <= 0 || *idx > std::numeric_limits<int32_t>::max()) {
      ++r.skipped;
      continue;
    }
    // Tested after the index check, so truncated is set when a 501st usable entry turns up, not
    // for trailing unreadable ones.
    if (r.members.size() == kMaxMembers) {
      r.truncated = true;
      break;
    }
    GroupReplyMember m;
    m.idx = int32_t(*idx);
    m.username = textOf(e, "username");
    m.nickname = textOf(e, "nickname");
    m.rank = integerOf(e, "rank").value_or(0);
    r.members.push_back(std::move(m));
  }
  return r;
}

}  // namespace group_reply
