// Graph replies on arbitrary bytes: a profile read keeps an id within 64 bits and an account name
// made from it, a friend list is blank-separated ids, and picture bytes give a decodable JPEG or
// nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/facebook_graph.h"
#include "photos/image_util.h"

namespace {
bool digitsOnly(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto p = facebook_graph::readProfile(text)) {
    if (!digitsOnly(p->id) || p->id.size() > 19) __builtin_trap();
    if (p->account.size() < 3 || p->account.rfind("fb", 0) != 0) __builtin_trap();
    if (!p->pictureUrl.empty() && p->pictureUrl.rfind("https://", 0) != 0) __builtin_trap();
  }
  const std::string ids = facebook_graph::readFriendIds(text);
  if (!ids.empty()) {
    if (ids.front() == ' ' || ids.back() == ' ' || ids.find("  ") != std::string::npos) __builtin_trap();
    for (char c : ids)
      if (c != ' ' && (c < '0' || c > '9')) __builtin_trap();
  }
  if (auto photo = facebook_graph::profilePhoto(text)) {
    DQImage img = DQImage::imageWithData(*photo);
    if (!img || img.pixelWidth() != img.pixelHeight()) __builtin_trap();
  }
  return 0;
}
