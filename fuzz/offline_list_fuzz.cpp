// Feeds the offline-list reader (olm_new.php's reply) arbitrary lists on a temporary store, with
// one friend and a download host that refuses at once: nothing may crash, read out of bounds or
// reach a path outside the sandbox. Deletions go nowhere (no service object).
#include <cstddef>
#include <cstdint>
#include <string>

#include "sms_parse_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpSmsParseFuzz("zuna-offline-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto& parser = DQSmsParse::shareInstance();
  parser.parseOfflineMsg(text);
  parser.parseOfflineMsg("MSG=" + text);
  parser.waitForDownloads();
  return 0;
}
