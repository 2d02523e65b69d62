// Fuzzes the Socket.IO client's packet readers: Engine.IO messages, the handshake and Socket.IO
// packets. A packet that reads must write back to the same packet.
#include "video/socketio/packet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace video::socketio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  auto engine = decodeEngine(text, &why);
  if (!engine) return 0;
  if (engine->type == EngineType::Open) (void)decodeOpen(engine->data, &why);
  if (engine->type != EngineType::Message) return 0;
  auto packet = decode(engine->data, &why);
  if (!packet) return 0;
  auto again = decodeEngine(encode(*packet));
  if (!again || again->type != EngineType::Message) abort();
  auto back = decode(again->data);
  if (!back || back->type != packet->type || back->nsp != packet->nsp || back->id != packet->id ||
      back->data != packet->data)
    abort();
  return 0;
}
