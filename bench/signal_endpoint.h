// What the benches through the development signalling server share: a logged-in channel endpoint
// on loopback with its settings in memory and the development key words.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "channel/dq_socket.h"
#include "platform/run_loop.h"

namespace bench_signal {

inline const XteaKeyWords kWords{0x5a554e41, 0x2d444556, 0x4b455953};

struct Endpoint {
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;
  std::function<void(const std::string&)> onText;
};

// User |idx| (password "pw") of the server on 127.0.0.1:|port|, always online on Wi-Fi; the texts
// it receives go to its onText. |hooks| may carry more of the socket's hooks.
inline std::unique_ptr<Endpoint> endpoint(platform::RunLoop& loop, uint16_t port, int32_t idx,
                                          DQSocketHooks hooks = {}) {
  auto e = std::make_unique<Endpoint>();
  e->settings.writeBool("Registered", true);
  e->settings.writeInt("myIDX", idx);
  e->settings.writeString("myPassword", "pw");
  e->settings.writeString("TovoServerIP", "127.0.0.1");
  e->settings.writeInt("TovoServerPort", port);
  Endpoint* raw = e.get();
  hooks.internetAvailable = [] { return true; };
  hooks.netType = [] { return 3; };
  hooks.dispatch = [raw](const std::string& t) {
    if (raw->onText) raw->onText(t);
  };
  ChannelConfig c;
  c.keyWords = kWords;
  e->socket = std::make_unique<DQSocket>(loop, e->settings, c, hooks);
  return e;
}

}  // namespace bench_signal
