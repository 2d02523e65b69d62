// zuna-signal-server: the development signalling server for scripts/run.sh and manual tests.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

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

// One control line from stdin: "swallow-230 <user> [<count>]" drops the next <count> (1 when not
// given) acknowledgements (230) addressed to <user> (decimal), so that a test can fail a message.
// Answers on stdout "OK ..." or "ERR ...".
void control(signal_server::Server& server, const std::string& line) {
  char word[32] = {0};
  long user = 0, count = 1;
  char extra = 0;
  const int n = std::sscanf(line.c_str(), "%31s %ld %ld %c", word, &user, &count, &extra);
  if (n >= 2 && n <= 3 && std::string(word) == "swallow-230" && user > 0 && user <= 0x7fffffff && count > 0 &&
      count <= 1000) {
    server.swallowNext230To(int32_t(user), int(count));
    std::printf("OK swallow-230 %ld %ld\n", user, count);
  } else if (!line.empty()) {
    std::printf("ERR unknown control: swallow-230 <user> [<count>]\n");
  }
  std::fflush(stdout);
}

// Serves stdin's control lines until a signal asks to stop. Once stdin ends (or cannot be read,
// as from a background job of a terminal) the server just waits.
// The stop signals are blocked (in every thread) but while waiting here, with |waiting|.
void serveControls(signal_server::Server& server, const sigset_t& waiting) {
  std::signal(SIGTTIN, SIG_IGN);  // a background read then fails instead of stopping the server
  std::string pending;
  bool open = true;
  while (!gStop) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (ppoll(&in, open ? 1 : 0, nullptr, &waiting) < 0) continue;  // a signal: look at gStop
    if (!open) continue;
    char buf[512];
    const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      open = false;
      continue;
    }
    pending.append(buf, size_t(got));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      control(server, line);
    }
    if (pending.size() > 4096) pending.clear();  // no line that long is a control
  }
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
                   "--user-db names the HTTP API server's SQLite user table (--db there).\n"
                   "Stdin takes control lines: \"swallow-230 <user> [<count>]\" drops the next\n"
                   "<count> acknowledgements (230) to that user.\n");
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
  // The stop signals reach only the wait for control lines: none is missed between the look at
  // gStop and the wait, and the server's threads, which inherit the mask, never take them.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  sigset_t stops, waiting;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &waiting);
  if (!server.start()) return 1;
  std::printf("READY port=%u\n", unsigned(server.port()));
  std::fflush(stdout);
  serveControls(server, waiting);
  server.stop();
  return 0;
}
