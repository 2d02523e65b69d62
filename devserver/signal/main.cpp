// zuna-signal-server: the development signalling server for scripts/run.sh and manual tests.
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devserver/signal/server.h"
#include "platform/config.h"
#include "platform/log.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// The port of a "host:port" value, or |def| for a plain host.
uint16_t portOf(const std::string& host, uint16_t def) {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || host.find(':') != colon) return def;
  unsigned port = 0;
  auto r = std::from_chars(host.data() + colon + 1, host.data() + host.size(), port);
  if (r.ec != std::errc() || r.ptr != host.data() + host.size() || port == 0 || port > 65535) return def;
  return uint16_t(port);
}
}  // namespace

int main(int argc, char** argv) {
  signal_server::Options options;
  std::string users;
  std::string configFile;
  int port = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--port") port = std::atoi(next());
    else if (a == "--bind") options.bindAddress = next();
    else if (a == "--users") users = next();
    else if (a == "--user-db") options.userTable = next();
    else if (a == "--config") configFile = next();
    else if (a == "--http-host") options.httpHost = next();
    else if (a == "--stun-host") options.stunHost = next();
    else if (a == "--sip-server") options.sipServer = next();
    else if (a == "--debug-texts") options.debugTexts = true;
    else {
      std::fprintf(stderr,
                   "usage: zuna-signal-server [--config FILE] [--port N] [--bind ADDR]\n"
                   "       [--users FILE] [--user-db SQLITE] [--http-host IPV4] [--stun-host IPV4]\n"
                   "       [--sip-server HOST:PORT]\n"
                   "       [--debug-texts]\n"
                   "The cipher key words and the default port come from the configuration file\n"
                   "the application reads (--config, else $ZUNA_CONFIG, else\n"
                   "$ZUNA_HOME/Library/Preferences/zuna.conf; built-in values without one).\n"
                   "--user-db names the HTTP API server's SQLite user table (--db there).\n");
      return 2;
    }
  }
  // The same configuration as the client's: key words and the signalling host's port.
  platform::Config::LoadReport report;
  platform::Config config =
      platform::Config::fromFile(
      configFile.empty() ? platform::Config::defaultFile() : std::filesystem::path(configFile), &report);
  if (!report.ok) {
    for (const auto& problem : report.problems) {
      std::fprintf(stderr, "zuna-signal-server: %s: %s\n", report.file.c_str(), problem.c_str());
    }
    return 2;
  }
  const auto k = config.channelKeyWords();
  options.keyWords = {k.k0, k.k1, k.k3};
  options.port = port >= 0 ? uint16_t(port) : portOf(config.signallingHostInternational(), 9135);

  signal_server::Server server(options);
  if (!users.empty() && !server.loadUsers(users)) {
    std::fprintf(stderr, "zuna-signal-server: cannot read %s\n", users.c_str());
    return 1;
  }
  if (!server.start()) return 1;
  std::printf("READY port=%u\n", unsigned(server.port()));
  std::fflush(stdout);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!gStop) pause();
  server.stop();
  return 0;
}
