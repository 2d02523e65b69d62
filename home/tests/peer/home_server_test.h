// The home pages' fixture against the development HTTP API server: the server on loopback (its
// certificate trusted), the API host and both home servers pointed at it, a switch box and
// devices of the guard 1002.
#pragma once

#include <string>
#include <vector>

#include "devserver/http/onair_server_process.h"
#include "home/tests/home_test_support.h"
#include "http/http_tool.h"

namespace home_test {

class HomeServerTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    pointAt("http://" + server.httpHost());
    server.addUsers(nlohmann::json::array({{{"idx", 1002}, {"id", "zunademo2"}, {"password", "pw-two-2"}},
                                           {{"idx", 3054}, {"id", "boxless"}, {"password", "pw-3054"}}}));
  }
  void TearDown() override {
    platform::RunLoop::main().runPending();
    HomeTest::TearDown();
  }
  // Both home servers at |base| ("http://host:port" or "https://host:port").
  void pointAt(const std::string& base) {
    useHosts(server.httpHost(), server.httpsHost(), "home.status.url = " + base + "\nhome.switch.url = " + base + "\n");
  }
  std::vector<devserver::OnAirRequest> requestsAt(const std::string& path) {
    std::vector<devserver::OnAirRequest> out;
    for (auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  devserver::OnAirServerProcess server;
};

}  // namespace home_test
