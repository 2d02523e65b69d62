// The match reply reader fed any bytes: no crash; the users kept are positive, not mine, each once,
// with UTF-8 names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "contacts/characters.h"
#include "contacts/match_reply_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const MatchReply r = MatchReplyReader::read(text, 1001);
  std::set<int32_t> seen;
  for (const auto& u : r.users) {
    if (u.idx <= 0 || u.idx == 1001 || !seen.insert(u.idx).second) std::abort();
    if (Characters::utf8OrReplacement(u.nickname) != u.nickname) std::abort();
    if (Characters::utf8OrReplacement(u.address) != u.address) std::abort();
  }
  (void)MatchReplyReader::unescapeNickname(text);
  return 0;
}
