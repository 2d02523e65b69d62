// The search's readers fed any bytes: the photo tokens (never more than their limit, each user
// with a photo one of the list's, in order) and the user list (numbers within 1…4,999,999).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contacts/user_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto tokens = user_search::photoTokens(text);
  if (tokens.empty() || tokens.size() > user_search::kMaxPhotoTokens) std::abort();
  ZunaUserList users;
  for (int32_t i = 1; i <= 8; ++i) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(i);
    users.push_back(u);
  }
  int32_t last = 0;
  for (int32_t idx : user_search::usersWithPhotos(users, tokens)) {
    if (idx <= last || idx > 8) std::abort();
    last = idx;
  }
  for (const auto& u : user_search::readUserList(text))
    if (!u || u->idx() < 1 || u->idx() > 4999999) std::abort();
  return 0;
}
