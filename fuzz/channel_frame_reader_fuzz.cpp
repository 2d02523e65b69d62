// Feeds the frame reader arbitrary bytes, cut into pieces chosen by the input itself, and opens the
// same bytes as a web-call blob: nothing may read or write outside what was received.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "channel/frame_reader.h"
#include "platform/log.h"
#include "utils/string_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Log::setLevel(platform::LogLevel::None);  // protocol errors are expected here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const XteaKeyWords words{0x01234567, 0x89abcdef, 0xfedcba98};
  FrameReader reader(words, data[0] & 1 ? 1800 : 1799);
  size_t total = 0;
  auto onText = [&](std::string_view text) {
    for (char c : text) total += static_cast<unsigned char>(c);
  };
  // The first byte picks the piece size, so splits land everywhere.
  size_t piece = size_t(data[0]) * 7 + 1;
  for (size_t off = 1; off < size; off += piece) {
    size_t n = std::min(piece, size - off);
    reader.append(data + off, n);
    while (reader.walk(onText) == FrameReader::kMaxFramesPerWalk) {
    }
  }
  std::string opened =
      StringUtil::decryptXTEA(std::string_view(reinterpret_cast<const char*>(data), size), words);
  total += opened.size();
  return total == size_t(-1);
}
