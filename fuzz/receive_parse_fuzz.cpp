// Feeds the message parser arbitrary 210, 810 and 860 texts on a temporary store, with one friend,
// one group and a download host that refuses at once: nothing may crash, read out of bounds or
// reach a path outside the sandbox.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sms_parse_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpSmsParseFuzz("zuna-receive-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto& parser = DQSmsParse::shareInstance();
  // The first byte picks the entry and whether the server's header is given or fuzzed too.
  switch (data[0] % 6) {
    case 0:
      parser.parse(body);
      break;
    case 1:
      parser.parse("210/5/6553f100/<Z>" + body);
      break;
    case 2:
      parser.parse800(body);
      break;
    case 3:
      parser.parse800("810/5/4d2/1a/6553f100/" + body);
      break;
    case 4:
      parser.parse850(body);
      break;
    default:
      parser.parse850("860/5/0/c/1b/6553f100/" + body);
      break;
  }
  parser.waitForDownloads();
  return 0;
}
