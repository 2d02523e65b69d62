// Index lists and reply splitters of the friends, moods, nicknames, photos and groups calls.
#include "service/user_lists.h"

#include <cstdio>
#include <pugixml.hpp>

#include "utils/string_util.h"

namespace user_lists {

namespace {

// Builds the blank-separated index lists for the HTTP requests and takes the replies apart into
// lines, numbers or records. The list builders fill the numbers and the text in the same pass, so
// both keep the same order. The reply readers first refuse an oversized text or one without its
// expected start or XML root and return nothing; after that, single unusable members or groups are
// skipped rather than failing the whole reply.
std::string hex(int32_t v) {
  return StringUtil::DecToHex(v);
}

bool startsWith(std::string_view s, std::string_view p) {
  // substr stops at the end of |s|, so a text shorter than the prefix simply compares unequal.
  return s.substr(0, p.size()) == p;
}

// Gives one part more than there are separators, so "a\n" yields "a" and "" and an empty text
// yields one empty part. |sep| must not be empty, or the search would never advance.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string withoutLineFeeds(std::string s) {
  std::erase(s, '\n');
  return s;
}

}  // namespace

IndexList everyEntryList(const ZunaUserList& users) {
  IndexList out;
  for (const auto& u : users) {
    out.idxs.push_back(u->idx());
    out.text += hex(u->idx()) + " ";
  }
  return out;
}

IndexList nicknameList(const ZunaUserList& users) {
  IndexList out;
  for (const auto& u : users) {
    if (u->idx() > kGroupBase) continue;
    // Testing idxs rather than the loop position avoids a leading blank when the first users are
    // skipped groups.
    if (!out.idxs.empty()) out.text += " ";
    out.idxs.push_back(u->idx());
    out.text += hex(u->idx());
  }
  return out;
}

IndexList friendUploadList(const ZunaUserList& users) {
  IndexList out;
  for (const auto& u : users) {
    if (u->type() != 0 || u->idx() <= 50 || startsWith(u->address(), "[<GROUP>]")) continue;
    out.idxs.push_back(u->idx());
    out.text += std::to_string(u->idx()) + " ";
  }
  return out;
}

std::optional<std::vector<std::string>> moodLines(std::string_view reply) {
  if (reply.size() > kMaxReplyBytes || !startsWith(reply, "Done=")) return std::nullopt;
  return split(reply.substr(5), "\n");
}

std::optional<std::vector<std::string>> nicknameLines(std::string_view reply) {
  if (reply.size() > kMaxReplyBytes || !startsWith(reply, "Done")) return std::nullopt;
  std::vector<std::string> lines;
  // Without this return a bare "Done" would make substr(5) throw, and "Done=" would yield one
  // empty line.
  if (reply.size() <= 5) return lines;
  // Splitting comes before decoding, so an encoded line feed stays inside its nickname.
  for (auto& line : split(reply.substr(5), "\n")) lines.push_back(StringUtil::urldecode(line));
  return lines;
}

std::optional<std::vector<uint32_t>> photoVersions(std::string_view reply) {
  if (reply.size() > kMaxReplyBytes || !startsWith(reply, "Done=")) return std::nullopt;
  std::vector<uint32_t> out;
  for (auto& token : split(reply.substr(5), "+")) out.push_back(StringUtil::HexToDec(token));
  return out;
}

int64_t leadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Checking after each digit keeps |v| far from overflowing 64 bits; "-99999999999" ends as
    // -2147483647.
    if (v > INT32_MAX) {
      v = INT32_MAX;
      break;
    }
  }
  return neg ? -v : v;
}

std::optional<GroupReply> groupReply(std::string_view reply, int32_t myIdx) {
  if (reply.size() > kMaxReplyBytes || !startsWith(reply, "Done=")) return std::nullopt;
  std::string text(reply);
  for (size_t pos; (pos = text.find("Done=")) != std::string::npos;) text.erase(pos, 5);
  // The last blank divides name and members: "Done=My team 12,7,15" with myIdx 7 gives "My team"
  // and 12, 15. leadingInt skips the blank left before the first number.
  size_t space = text.rfind(' ');
  if (space == std::string::npos) return std::nullopt;
  GroupReply out;
  out.name = text.substr(0, space);
  for (auto& m : split(std::string_view(text).substr(space), ",")) {
    if (m.empty()) continue;
    int64_t v = leadingInt(m);
    if (v == myIdx || v <= 0) continue;
    out.members.push_back(static_cast<int32_t>(v));
  }
  return out;
}

std::optional<StrangerReply> strangerReply(std::string_view reply) {
  if (reply.size() > kMaxReplyBytes || !startsWith(reply, "Done=")) return std::nullopt;
  auto fields = split(reply.substr(5), "<Z>");
  if (fields.size() < 2) return std::nullopt;
  return StrangerReply{fields[0], fields[1]};
}

std::optional<std::vector<GroupEntry>> groupList(std::string_view xml) {
  if (xml.size() > kMaxReplyBytes) return std::nullopt;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
    return std::nullopt;
  pugi::xml_node root = doc.child("gs");
  if (!root) return std::nullopt;
  std::vector<GroupEntry> out;
  for (pugi::xml_node g : root.children("g")) {
    int64_t id = leadingInt(withoutLineFeeds(g.child("idx").text().as_string()));
    // The id must still fit 32 bits once kGroupBase is added, so 2047483647 is the largest kept. A
    // group without an "idx" reads as 0 and is skipped.
    if (id <= 0 || id + kGroupBase > INT32_MAX) continue;
    out.push_back({static_cast<int32_t>(id), withoutLineFeeds(g.child("nn").text().as_string())});
  }
  return out;
}

}  // namespace user_lists
