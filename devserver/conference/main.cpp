// zuna-conference-server: the development conference server (see conference_server.h).
//
//   zuna-conference-server [--address 127.0.0.1] [--sip-port 5070] [--control-port 5071]
//                          [--proxy HOST:PORT] [--any-name]
//
// Prints "READY sip=<port> control=<port>" once both ports listen; SIGINT or SIGTERM ends it.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devserver/conference/conference_server.h"

namespace {
std::atomic<bool> g_stop{false};
// Only stores to an atomic, which a signal handler may do; run() watches the flag, so main returns
// normally and the server is destroyed.
void onStop(int) { g_stop.store(true); }
}  // namespace

int main(int argc, char** argv) {
  confserver::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last without its value falls through to the usage text and exit code 2.
    const bool hasValue = i + 1 < argc;
    if (a == "--address" && hasValue) {
      o.address = argv[++i];
    } else if (a == "--sip-port" && hasValue) {
      o.sipPort = std::atoi(argv[++i]);
    } else if (a == "--control-port" && hasValue) {
      o.controlPort = std::atoi(argv[++i]);
    } else if (a == "--proxy" && hasValue) {
      o.proxy = argv[++i];
    } else if (a == "--any-name") {
      o.anyName = true;
    } else {
      fprintf(stderr,
              "usage: zuna-conference-server [--address A] [--sip-port N] [--control-port N] [--proxy HOST:PORT]"
              " [--any-name]\n");
      return 2;
    }
  }
  signal(SIGINT, onStop);
  signal(SIGTERM, onStop);
  // A write to a connection the peer has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // Into a pipe, stdout would be fully buffered and the READY line would stay unseen while run()
  // blocks.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  confserver::Server server(o);
  if (!server.start()) return 1;
  printf("READY sip=%d control=%d\n", server.sipPort(), server.controlPort());
  server.run(g_stop);
  return 0;
}
