// Every reply splitter of the user-list calls fed the same bytes: none may crash, read out of
// bounds or hand back a member that is my own number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/user_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)user_lists::moodLines(text);
  (void)user_lists::nicknameLines(text);
  (void)user_lists::photoVersions(text);
  (void)user_lists::strangerReply(text);
  (void)user_lists::groupList(text);
  (void)user_lists::leadingInt(text);
  if (auto g = user_lists::groupReply(text, 1001)) {
    for (int32_t m : g->members) {
      if (m == 1001 || m <= 0) std::abort();
    }
  }
  return 0;
}
