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
  // The first byte picks the entry and whether the server's header is given or fuzzed too.
  static const struct {
    DQParseResult (DQSmsParse::*parse)(const std::string&);
    const char* header;
  } kEntries[] = {
      {&DQSmsParse::parse, ""},       {&DQSmsParse::parse, "210/5/6553f100/<Z>"},
      {&DQSmsParse::parse800, ""},    {&DQSmsParse::parse800, "810/5/4d2/1a/6553f100/"},
      {&DQSmsParse::parse850, ""},    {&DQSmsParse::parse850, "860/5/0/c/1b/6553f100/"},
  };
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto& parser = DQSmsParse::shareInstance();
  const auto& entry = kEntries[data[0] % 6];
  (parser.*entry.parse)(entry.header + body);
  parser.waitForDownloads();
  return 0;
}
