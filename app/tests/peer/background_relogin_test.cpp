// The channel as startServices() wires it: in the background (ui::Application's state) a lost
// connection is logged in again 3 s later; in the foreground it waits for the job timer.
#include <gtest/gtest.h>

#include "app_delegate_test_support.h"
#include "app/app_services.h"
#include "channel/dq_socket.h"
#include "devserver/signal/server.h"
#include "platform/config.h"
#include "store/preference.h"

namespace {

using app_test::AppTest;
using namespace std::chrono_literals;

TEST_F(AppTest, BackgroundChannelLogsInAgainAfterADisconnect) {
  auto words = platform::Config::current()->channelKeyWords();
  signal_server::Options o;
  // The server takes its words from the same configuration the application reads, so both ends of
  // the connection hold the same key words.
  o.keyWords = {words.k0, words.k1, words.k3};
  signal_server::Server server(o);
  server.addUser({1001, "zunademo", "pw-demo"});
  ASSERT_TRUE(server.start()) << "the signalling server did not start";
  Preference::writeBoolWithVal("Registered", true);
  Preference::writeIntWithVal("myIDX", 1001);
  Preference::writeStringWithVal("myUsername", std::string("zunademo"));
  Preference::writeStringWithVal("myPassword", std::string("pw-demo"));
  Preference::writeStringWithVal("TovoServerIP", std::string("127.0.0.1"));
  // The port is asked of the running server, so this has to come after start().
  Preference::writeIntWithVal("TovoServerPort", server.port());
  AppServicesOptions opts;
  // With the automatic login off, the only first login is the explicit one below, made once the
  // application state is set.
  opts.login = false;
  opts.watchRoutes = false;
  opts.mapMediaPorts = false;
  startServices(opts);
  auto& loop = platform::RunLoop::main();
  auto& channel = DQSocket::getTCPScoket();
  // Counts connection attempts by their log line. The log keeps earlier attempts too, so the
  // checks compare two counts and never use one alone.
  auto connects = [&] {
    size_t n = 0;
    for (size_t p = logText.find("Connecting to TCP Server"); p != std::string::npos;
         p = logText.find("Connecting to TCP Server", p + 1))
      ++n;
    return n;
  };

  ui::Application::shared().becomeActive();
  ui::Application::shared().enterBackground();
  channel.login();
  ASSERT_TRUE(loop.runUntil([&] { return channel.isLogged(); }, 20s));
  server.stop();
  ASSERT_TRUE(loop.runUntil([&] { return !channel.streamOpen(); }, 20s));
  // The server is back before the clock moves, so the retry finds a listener. The stored port is
  // not rewritten, so the restart has to use the same one.
  ASSERT_TRUE(server.start());
  const size_t before = connects();
  loop.advance(3s);
  ASSERT_TRUE(loop.runUntil([&] { return channel.isLogged(); }, 20s)) << "no re-login in the background";
  EXPECT_EQ(connects(), before + 1);

  // In the foreground the channel leaves the next login to the job timer.
  ui::Application::shared().enterForeground();
  ui::Application::shared().becomeActive();
  server.stop();
  ASSERT_TRUE(loop.runUntil([&] { return !channel.streamOpen(); }, 20s));
  ASSERT_TRUE(server.start());
  const size_t after = connects();
  // Ten seconds is well past the 3 s background delay, and the extra 200 ms of loop time lets a
  // stray connect reach the log before the count is compared.
  loop.advance(10s);
  loop.runUntil([] { return false; }, 200ms);
  EXPECT_EQ(connects(), after);
  EXPECT_FALSE(channel.isLogged());
  stopServices();
  loop.runUntil([] { return false; }, 100ms);
  server.stop();
}

}  // namespace
