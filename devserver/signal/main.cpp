// zuna-signal-server: the development signalling server for scripts/run.sh and manual tests.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devserver/signal/server.h"
#include "platform/log.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

bool parseKeyWords(const char* text, signal_server::KeyWords& out) {
  unsigned long k[3];
  if (!text || std::sscanf(text, "%lx:%lx:%lx", &k[0], &k[1], &k[2]) != 3) return false;
  out = {uint32_t(k[0]), uint32_t(k[1]), uint32_t(k[2])};
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  signal_server::Options options;
  options.port = 9135;
  std::string users;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--port") options.port = uint16_t(std::atoi(next()));
    else if (a == "--bind") options.bindAddress = next();
    else if (a == "--users") users = next();
    else if (a == "--http-host") options.httpHost = next();
    else if (a == "--stun-host") options.stunHost = next();
    else if (a == "--debug-texts") options.debugTexts = true;
    else {
      std::fprintf(stderr,
                   "usage: zuna-signal-server [--port N] [--bind ADDR] [--users FILE]\n"
                   "       [--http-host IPV4] [--stun-host IPV4] [--debug-texts]\n"
                   "The cipher key words come from ZUNA_CHANNEL_KEY_WORDS=k0:k1:k3 (hex).\n");
      return 2;
    }
  }
  // The same place the client reads them from until the configuration file carries them.
  if (!parseKeyWords(std::getenv("ZUNA_CHANNEL_KEY_WORDS"), options.keyWords)) {
    std::fprintf(stderr, "zuna-signal-server: set ZUNA_CHANNEL_KEY_WORDS=k0:k1:k3\n");
    return 2;
  }
  signal_server::Server server(options);
  if (!users.empty() && !server.loadUsers(users)) {
    std::fprintf(stderr, "zuna-signal-server: cannot read %s\n", users.c_str());
    return 1;
  }
  if (!server.start()) return 1;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!gStop) pause();
  server.stop();
  return 0;
}
