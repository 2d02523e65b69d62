// The account screens' fixture with the development HTTP API server on loopback (HTTPS with the
// test CA).
#pragma once

#include <nlohmann/json.hpp>

#include "account/tests/account_test_support.h"
#include "devserver/http/client_hosts.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "utils/dq_telephony.h"
#include "utils/network_state.h"

class AccountPeerTest : public AccountScreenTest {
 protected:
  void SetUp() override {
    AccountScreenTest::SetUp();
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    devserver::useApiHosts(server.httpHost(), server.httpsHost());
  }
  void TearDown() override {
    HttpTool::setOptions({});
    platform::Config::setCurrent(nullptr);
    AccountScreenTest::TearDown();
  }
  size_t requestsTo(const std::string& script) {
    size_t n = 0;
    for (auto& r : server.requests()) n += r.path == "/onair/" + script;
    return n;
  }
  bool waitFor(const std::function<bool()>& done) {
    return platform::RunLoop::main().runUntil([&] {
      driver.settle();
      return done();
    }, std::chrono::seconds(30));
  }
  // The code the server sent to |number| (read on the loopback control path).
  std::string smsCode(const std::string& number) { return server.smsCode(number); }

  devserver::OnAirServerProcess server;
};
