// A channel registered as user 0x4d2 that logs in to a server on 127.0.0.1:|port|.
#pragma once

#include <asio/ip/tcp.hpp>

#include <memory>

#include "channel/dq_socket.h"
#include "platform/run_loop.h"

// Opens |acceptor| on 127.0.0.1 at a free port and listens; a |receiveBuffer| above 0 is set
// before the listen, so that the accepted sockets have it.
inline void listenOnLoopback(asio::ip::tcp::acceptor& acceptor, int receiveBuffer = 0) {
  const asio::ip::tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(any.protocol());
  if (receiveBuffer > 0) acceptor.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
  acceptor.bind(any);
  acceptor.listen();
}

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
