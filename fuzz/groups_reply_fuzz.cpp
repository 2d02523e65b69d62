// The group query reply reader fed any bytes: no crash; at most 500 members, each with a positive
// index, names valid UTF-8 without control characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "groups/group_reply.h"

namespace {
bool clean(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return group_reply::cleanText(s) == s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const GroupReply r = group_reply::read(body);
  if (r.members.size() > group_reply::kMaxMembers) std::abort();
  if (!clean(r.gname)) std::abort();
  for (const auto& m : r.members) {
    if (m.idx <= 0 || !clean(m.nickname) || !clean(m.username)) std::abort();
  }
  if (!clean(group_reply::cleanText(body))) std::abort();
  return 0;
}
