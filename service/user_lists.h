// The index lists the service sends to the HTTP API and the splitters of the line and token
// replies that answer them. Pure functions of their inputs; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/users.h"

namespace user_lists {

// Replies above this size are refused whole: no list of users comes near it.
constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;
constexpr int64_t kGroupBase = 100000000;

// An index list as sent, with the numbers in the order the text lists them.
struct IndexList {
  std::vector<int32_t> idxs;
  std::string text;
};

// Every entry, lower-case hexadecimal, each followed by one blank (moods and photo versions).
IndexList everyEntryList(const ZunaUserList& users);
// Entries up to 100000000 (no group conversations), hexadecimal, blanks between (nicknames).
IndexList nicknameList(const ZunaUserList& users);
// Friends (kind 0) above 50 whose account name does not start "[<GROUP>]", decimal, each
// followed by one blank (the friend-list upload).
IndexList friendUploadList(const ZunaUserList& users);

// "Done=" then lines: the lines, or nothing when the prefix is missing or the reply too long.
std::optional<std::vector<std::string>> moodLines(std::string_view reply);
// "Done" + one separator character, then lines; the lines, URL-decoded.
std::optional<std::vector<std::string>> nicknameLines(std::string_view reply);
// "Done=" then hexadecimal versions split at "+".
std::optional<std::vector<uint32_t>> photoVersions(std::string_view reply);

// "Done=<name> <m1>,<m2>,…": the group name (blanks inside kept) and the member numbers,
// without empty texts and without |myIdx|.
struct GroupReply {
  std::string name;
  std::vector<int32_t> members;
};
std::optional<GroupReply> groupReply(std::string_view reply, int32_t myIdx);

// "Done=<account><Z><nickname>[<Z>…]".
struct StrangerReply {
  std::string address;
  std::string nickname;
};
std::optional<StrangerReply> strangerReply(std::string_view reply);

// The group list XML "<gs><g><idx>…</idx><nn>…</nn></g>…</gs>" (one "g" or several): id and
// name with line feeds removed; nothing when the document does not parse.
struct GroupEntry {
  int32_t id = 0;
  std::string name;
};
std::optional<std::vector<GroupEntry>> groupList(std::string_view xml);

// The leading decimal number of |s| as the server's texts are read ("12b" → 12; none → 0),
// clamped to 32 bits.
int64_t leadingInt(std::string_view s);

}  // namespace user_lists
