// Fuzzes the reader of the signalling messages (the candidate objects that arrive over EasyRTC):
// a message that reads must write a form that reads back to a message of the same kind.
#include "video/ard_signaling_message.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto message = ARDSignalingMessage::messageFromJSONString(text);
  if (!message) return 0;
  auto written = message->JSONData();
  if (!written) abort();
  auto back = ARDSignalingMessage::messageFromJSONString(*written);
  if (!back || back->type() != message->type()) abort();
  return 0;
}
