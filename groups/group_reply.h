// The group query's JSON reply ("query_group_v2.php"), read into plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct GroupReplyMember {
  int32_t idx = 0;
  std::string username;
  std::string nickname;
  int64_t rank = 0;
};

struct GroupReply {
  // Set only for a JSON object: its "code" (0 when absent or not a number).
  std::optional<int64_t> code;
  std::string gname;
  // In the server's order; empty or null entries and entries without a positive 32-bit "idx"
  // left out.
  std::vector<GroupReplyMember> members;
  // Entries past the limit were dropped.
  bool truncated = false;
  // Entries left out as unreadable.
  int skipped = 0;

  bool ok() const { return code && *code == 200; }
  // Whether |idx| is among the members.
  bool lists(int32_t idx) const;
};

namespace group_reply {

// A group keeps at most this many members from one reply; the rest are dropped.
inline constexpr size_t kMaxMembers = 500;

// Reads |body|: not JSON, or not an object, gives a reply without code. Names lose their control
// characters and invalid UTF-8 (each bad byte becomes U+FFFD).
GroupReply read(const std::string& body);

// |text| without control characters (C0, DEL) and with invalid UTF-8 replaced.
std::string cleanText(const std::string& text);

}  // namespace group_reply
