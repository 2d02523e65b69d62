// The vCard reader fed any bytes: no crash, every name and number UTF-8 (values cut at the limit
// too), within the limits; the numbers-only read gives the same numbers in the same order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/characters.h"
#include "contacts/vcard_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const VCardReadResult r = VCardReader::read(text);
  if (r.contacts.size() > VCardReader::kMaxCards) std::abort();
  for (const auto& c : r.contacts) {
    const std::string name = c.displayName();
    if (name.empty() || Characters::utf8OrReplacement(name) != name) std::abort();
    if (c.numbers.size() > VCardReader::kMaxNumbersPerCard) std::abort();
    for (const auto& n : c.numbers)
      if (n.empty() || n.size() > VCardReader::kMaxValueBytes || Characters::utf8OrReplacement(n) != n) std::abort();
  }
  std::vector<std::string> whole, alone;
  for (const auto& c : r.contacts) whole.insert(whole.end(), c.numbers.begin(), c.numbers.end());
  VCardReader::readNumbers(text, [&](std::string_view n) {
    alone.emplace_back(n);
    return true;
  });
  if (alone != whole) std::abort();
  return 0;
}
