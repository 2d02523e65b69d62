// The timeline read reply: every post read has photo addresses of plain names on allowed hosts,
// counts that match its lists, and comments of at least eight fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/sms_parse_fuzz_support.h"
#include "groups/xh_store_manager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpSmsParseFuzz("fuzz_timeline_reply");
  Preference::writeIntWithVal("serverOffset", 3600);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto posts = XHStoreManager::shareStoreManager().getCommentConfigureArray(text);
  for (const auto& p : posts) {
    if (p->albumShareContent.empty()) __builtin_trap();
    for (const auto& url : p->albumSharePhotos) {
      if (url.rfind("http://127.0.0.1:1/onair/timeline/", 0) != 0 &&
          url.rfind("http://127.0.0.1:80/onair/timeline/", 0) != 0)
        __builtin_trap();
      if (url.find("..") != std::string::npos && url.substr(url.rfind('/') + 1) == "..") __builtin_trap();
    }
    if (p->albumShareLikes && static_cast<size_t>(p->likeCount) != p->albumShareLikes->size()) __builtin_trap();
    if (p->albumShareComments) {
      for (const auto& c : *p->albumShareComments) {
        size_t n = 0;
        for (size_t at = c.find("<F>"); at != std::string::npos; at = c.find("<F>", at + 3)) ++n;
        if (n < 7) __builtin_trap();
      }
    }
  }
  (void)XHStoreManager::Decode(text);
  return 0;
}
