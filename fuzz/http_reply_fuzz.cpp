// Fuzzes the server reply readers: the XML user-list agent and the JSON conversions.
#include "http/reply_readers.h"
#include "service/tovo_service.h"

#include <cstdint>
#include <string>

namespace {
class Settings : public ReplySettings {
 public:
  int32_t myIDX() override { return 1; }
  void writeSipAccount(const std::string&, const std::vector<std::string>&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Settings settings;
  DQXMLAgent agent(settings);
  agent.initXMLParser(text);
  const auto users = agent.parse();
  // A flat list read straight from the bytes gives what the tree reader gives.
  DQXMLAgent tree(settings);
  tree.setReadsFlatListsDirectly(false);
  tree.initXMLParser(text);
  if (tree.parse() != users) __builtin_trap();
  if (auto json = TovoService::jsonToDictionary(text)) (void)TovoService::convertDictionaryToString(*json);
  (void)TovoService::substringOfStringFromOccuranceOfVarriable(text, 5, "/");
  return 0;
}
