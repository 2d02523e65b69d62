// Server command texts (the signalling channel's frames once opened) through the channel's own
// reader: login replies, call requests and their answers. The input holds several commands, one
// a line, given to one fresh channel; the first byte picks the user's answers (friend, known, in a
// call, the call screen shown). Nothing may read outside the text or leave a thread behind.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "channel/channel_settings.h"
#include "channel/dq_socket.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/run_loop.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Log::setLevel(platform::LogLevel::None);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const uint8_t pick = data[0];
  auto clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  MemoryChannelSettings settings;
  settings.writeInt("myIDX", 9);
  DQSocketHooks h;
  h.applicationActive = [pick] { return (pick & 1) != 0; };
  h.isFriend = [pick](int32_t c) { return (pick & 2) != 0 && c % 3 != 0; };
  h.knownUser = [pick](int32_t c) { return (pick & 4) != 0 || c % 2 == 0; };
  h.isBlocked = [](int32_t c) { return c % 5 == 0; };
  h.callScreenLoaded = [pick] { return (pick & 8) != 0; };
  h.sipRegistered = [] { return true; };  // answers go at once, on this thread
  h.inCall = [pick] { return (pick & 16) != 0; };
  h.nicknameOf = [](int32_t c) { return std::to_string(c); };
  h.sleep = [](platform::Duration) {};
  h.supportLookup = [](int32_t) -> std::optional<std::string> { return std::nullopt; };
  ChannelConfig config;
  config.keyWords = {1, 2, 3};
  config.supportCallerPrefix = "support";
  {
    DQSocket socket(loop, settings, config, h);
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      socket.parseSignal(std::string(rest.substr(0, nl)));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  }
  return 0;
}
