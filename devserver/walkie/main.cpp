// zuna-walkie-server: the development walkie-talkie server for scripts/run.sh and manual tests.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devserver/walkie/server.h"
#include "platform/config.h"

namespace {
// The handler only sets this flag. Stopping the server locks a mutex and joins a thread, which
// must not be done inside a signal handler, so main does it after its loop.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
  walkie_server::Options options;
  options.port = 9335;
  std::string users;
  std::string configFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument and moves i past it. With nothing left it gives an empty
    // string, so a closing "--port" reads as 0 and any free port is used.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--port") options.port = uint16_t(std::atoi(next()));
    else if (a == "--bind") options.bindAddress = next();
    else if (a == "--users") users = next();
    else if (a == "--user-db") options.userTable = next();
    else if (a == "--config") configFile = next();
    else {
      std::fprintf(stderr,
                   "usage: zuna-walkie-server [--config FILE] [--port N (9335; 0 any)] [--bind ADDR]\n"
                   "       [--users FILE] [--user-db SQLITE]\n"
                   "The cipher key words come from the configuration file the application reads\n"
                   "(--config, else $ZUNA_CONFIG, else $ZUNA_HOME/Library/Preferences/zuna.conf).\n"
                   "--user-db names the HTTP API server's SQLite user table (--db there).\n");
      return 2;
    }
  }
  platform::Config::LoadReport report;
  platform::Config config = platform::Config::fromFile(
      configFile.empty() ? platform::Config::defaultFile() : std::filesystem::path(configFile), &report);
  if (!report.ok) {
    for (const auto& problem : report.problems) {
      std::fprintf(stderr, "zuna-walkie-server: %s: %s\n", report.file.c_str(), problem.c_str());
    }
    // Exit code 2 stands for bad arguments or configuration, 1 for an unreadable user file or a
    // port that cannot be opened.
    return 2;
  }
  const auto k = config.channelKeyWords();
  options.keyWords = {k.k0, k.k1, k.k3};
  walkie_server::Server server(options);
  if (!users.empty() && !server.loadUsers(users)) {
    std::fprintf(stderr, "zuna-walkie-server: cannot read %s\n", users.c_str());
    return 1;
  }
  if (!server.start()) return 1;
  // The port is asked of the server after start, so that port 0 prints the one really bound.
  // Without the flush the line would stay in the buffer when stdout is a pipe, and a program
  // waiting for it would hang.
  std::printf("READY port=%u\n", unsigned(server.port()));
  std::fflush(stdout);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!gStop) pause();
  server.stop();
  return 0;
}
