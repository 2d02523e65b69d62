// The reader of the address-book match reply: <fs><f idx="…" id="…" nn="…"/>…</fs>, one element
// per user whose number was in the request (nicknames percent-escaped in UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MatchedUser {
  int32_t idx = 0;
  std::string address;   // id: the account name
  std::string nickname;  // nn without its escapes
};

struct MatchReply {
  bool isXml = false;  // false: not XML at all, or without the root "fs"
  std::vector<MatchedUser> users;
  size_t dropped = 0;  // repeated, own or unreadable entries
};

class MatchReplyReader {
 public:
  static constexpr size_t kMaxEntries = 2000;
  // Keeps, in order, each user whose idx is a decimal number from 1 to 2^31−1 not seen before in
  // this reply and not |myIdx|.
  static MatchReply read(std::string_view xml, int32_t myIdx);
  // %XX escapes decoded as UTF-8 bytes ("+" stays "+"); a broken escape stays as written, and
  // bytes that are not UTF-8 become U+FFFD.
  static std::string unescapeNickname(std::string_view text);
};
