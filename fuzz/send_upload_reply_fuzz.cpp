// Fuzzes the reading of an upload script's reply: the stored name it gives, checked for the
// message it answers, must be a plain name the message language can carry.
#include <cstdint>
#include <string>

#include "service/dq_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  for (const char* script : {"uploadimage_zuna.php", "uploadvmemo_mp3.php", "uploadfiles_zuna.php"}) {
    auto name = DQService::uploadReplyName(script, reply, 1002);
    if (name && (name->empty() || name->find('/') != std::string::npos ||
                 name->find("<Z>") != std::string::npos || *name == "." || *name == ".."))
      __builtin_trap();
  }
  return 0;
}
