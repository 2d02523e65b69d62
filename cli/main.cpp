// The zuna program: prepares the sandbox, config and settings, and runs the main loop until
// interrupted (settings are saved on the way out).
#include <asio/signal_set.hpp>

#include <csignal>

#include "app/preference.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/threads.h"

int main() {
  auto& loop = platform::RunLoop::main();
  ZLOGI("zuna") << "home " << platform::Paths::root().string();
  platform::Paths::library();
  platform::Paths::documents();
  platform::Config::loadAtStart();
  Preference::open();

  asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& ec, int sig) {
    if (!ec) ZLOGI("zuna") << "signal " << sig << ", stopping";
    loop.stop();
  });
  loop.run();
  Preference::synchronize();
  platform::TrackedThreads::joinAll();
  return 0;
}
