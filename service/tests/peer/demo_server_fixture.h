// The service's peer-test ground on the development HTTP API server: the server on loopback,
// trusted over HTTPS and named as the API hosts, and the demo account (index 1001, "demo", United
// States) on it and signed in on this device.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "devserver/http/onair_server_process.h"
#include "service/tests/service_test_support.h"

namespace service_test {

class DemoServerTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    useHosts(server.httpHost(), server.httpsHost());
    server.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "demo"}, {"password", "pw-demo-1"}, {"nickname", "Demo"}}}));
    Preference::writeIntWithVal("myIDX", 1001);
    Preference::writeStringWithVal("myUsername", std::string("demo"));
    Preference::writeStringWithVal("myPassword", std::string("pw-demo-1"));
    Preference::writeStringWithVal("iso", std::string("us"));
  }

  devserver::OnAirServerProcess server;
};

}  // namespace service_test
