// A channel registered as user 0x4d2 that logs in to a server on 127.0.0.1:|port|.
#pragma once

#include <memory>

#include "channel/dq_socket.h"
#include "platform/run_loop.h"

// |settings| must outlive the channel.
inline std::unique_ptr<DQSocket> loopbackChannel(platform::RunLoop& loop, MemoryChannelSettings& settings,
                                                 int port) {
  settings.writeBool("Registered", true);
  settings.writeString("TovoServerIP", "127.0.0.1");
  settings.writeInt("TovoServerPort", port);
  settings.writeInt("myIDX", 0x4d2);
  DQSocketHooks hooks;
  hooks.internetAvailable = [] { return true; };
  hooks.netType = [] { return 1; };
  ChannelConfig c;
  c.keyWords = {1, 2, 3};
  return std::make_unique<DQSocket>(loop, settings, c, hooks);
}
