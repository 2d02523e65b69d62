// Two people on the development servers over loopback, for the benchmarks of the send and
// receive paths: our whole client (service, channel, dispatcher, store) as 1001 and the other's
// bare channel as 1002, both logged in to an in-process signalling server, with the HTTP server
// as a process. The store lives under a fresh folder of $ZUNA_BENCH_DIR (default /tmp), removed
// at the end.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "channel/dq_socket.h"
#include "devserver/http/client_hosts.h"
#include "devserver/http/onair_server_process.h"
#include "devserver/signal/server.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "service/server_dispatch.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/record.h"
#include "store/users.h"
#include "utils/network_state.h"

namespace zunabench {

struct LoopbackWorld {
  static constexpr int32_t kMine = 1001;
  static constexpr int32_t kOther = 1002;

  struct Options {
    // The folder's name under $ZUNA_BENCH_DIR, before its random ending.
    std::string name = "zuna-bench";
    // Our store's folder under that one ("" = the folder itself).
    std::string mineSubfolder;
    // What our channel received, seen before the dispatcher takes it.
    std::function<void(const std::string&)> mineSaw;
    // What the other's channel received (it answers nothing by itself).
    std::function<void(const std::string&)> otherSaw;
    // The other's nickname in our user list.
    std::string otherNickname;
    // Hooks of our service beyond the channel's (the channel's are filled in).
    DQServiceHooks serviceHooks;
  };

  explicit LoopbackWorld(Options o) {
    platform::Log::setLevel(platform::LogLevel::Warning);
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + o.name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl.c_str();
    // One main loop for the whole run: replies of an earlier world may still be on their way.
    platform::RunLoop::main();
    platform::Paths::setRootForTesting(o.mineSubfolder.empty() ? root : root / o.mineSubfolder);
    Preference::resetForTesting();
    AllUsers::resetForTesting();
    onair = std::make_unique<devserver::OnAirServerProcess>(devserver::OnAirServerProcess::Options{false, ""});
    host = onair->httpHost();
    port = std::to_string(onair->httpPort());
    devserver::useApiHosts(host, host, "attachment.port = " + port + "\n");
    Preference::writeIntWithVal("myIDX", kMine);
    Preference::writeStringWithVal("myLocalPhpServer", "127.0.0.1");
    Preference::writeStringWithVal("myLocalPhpServerHex", "7f000001");

    signal_server::Options so;
    so.keyWords = {kWords.k0, kWords.k1, kWords.k3};
    server = std::make_unique<signal_server::Server>(so);
    server->addUser({kMine, "me", "pw-me"});
    server->addUser({kOther, "other", "pw-other"});
    if (!server->start()) std::abort();
    ChannelConfig config;
    config.keyWords = kWords;
    auto settingsOf = [&](MemoryChannelSettings& s, int32_t idx, const char* pw) {
      s.writeBool("Registered", true);
      s.writeInt("myIDX", idx);
      s.writeString("myPassword", pw);
      s.writeString("TovoServerIP", "127.0.0.1");
      s.writeInt("TovoServerPort", server->port());
    };
    settingsOf(mine, kMine, "pw-me");
    settingsOf(otherSettings, kOther, "pw-other");
    DQSocketHooks hooks;
    hooks.internetAvailable = [] { return true; };
    hooks.netType = [] { return 3; };
    hooks.dispatch = [this, saw = std::move(o.mineSaw)](const std::string& t) {
      if (saw) saw(t);
      dispatcher->dispatch(t);
    };
    socket = std::make_unique<DQSocket>(platform::RunLoop::main(), mine, config, hooks);
    dispatcher = std::make_unique<DQServerDispatch>(*socket, DQSmsParse::shareInstance());
    DQSocketHooks oh;
    oh.internetAvailable = [] { return true; };
    oh.netType = [] { return 3; };
    oh.sleep = [](platform::Duration) {};
    oh.dispatch = [saw = std::move(o.otherSaw)](const std::string& t) {
      if (saw) saw(t);
    };
    other = std::make_unique<DQSocket>(platform::RunLoop::main(), otherSettings, config, oh);

    DQServiceHooks sh = std::move(o.serviceHooks);
    sh.internetAvailable = [] { return true; };
    sh.channelLogged = [this] { return socket->isLogged(); };
    sh.sendMessage200 = [this](int32_t p, const std::string& text) { socket->sendMsg200WithContent(p, text); };
    sh.sendMessage850 = [this](int32_t g, int32_t row, const std::string& json) {
      socket->send850MsgIDDictionary(g, row, json);
    };
    DQService::setHooks(sh);
    DQService::sharedService();
    socket->login();
    other->login();
    if (!pump([&] { return socket->isLogged() && other->isLogged(); })) std::abort();
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(kOther);
    if (!o.otherNickname.empty()) u->setNickname(o.otherNickname);
    DQLock::withUsers([&] { AllUsers::getList().push_back(u); });
  }

  ~LoopbackWorld() {
    DQServerDispatch::waitForAcks();
    DQService::resetForTesting();
    DQService::setHooks({});
    socket->disconnect();
    other->disconnect();
    socket.reset();
    other.reset();
    dispatcher.reset();
    server->stop();
    onair.reset();
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    Preference::resetForTesting();
    platform::Config::setCurrent(nullptr);
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  LoopbackWorld(const LoopbackWorld&) = delete;
  LoopbackWorld& operator=(const LoopbackWorld&) = delete;

  bool pump(const std::function<bool()>& done, platform::Duration bound = std::chrono::seconds(120)) {
    return platform::RunLoop::main().runUntil(done, bound);
  }

  static constexpr XteaKeyWords kWords{0x5a554e41, 0x8d444556, 0xcb455953};

  std::filesystem::path root;
  std::unique_ptr<devserver::OnAirServerProcess> onair;
  std::string host, port;
  std::unique_ptr<signal_server::Server> server;
  MemoryChannelSettings mine, otherSettings;
  std::unique_ptr<DQSocket> socket, other;
  std::unique_ptr<DQServerDispatch> dispatcher;
};

}  // namespace zunabench
