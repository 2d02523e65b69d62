// The development HTTP API (plain and TLS) with the demo account 1001 signed in, the client's
// hosts and CA pointed at it, in a sandbox folder of its own: the ground of the benches that
// measure a page's request to the API.
#pragma once

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "devserver/http/client_hosts.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/paths.h"
#include "store/preference.h"

namespace zunabench {

struct ApiGround {
  explicit ApiGround(const std::string& tag) {
    home = std::filesystem::temp_directory_path() / ("zuna-" + tag + "-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    devserver::useApiHosts(server.httpHost(), server.httpsHost());
    server.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "demo"}, {"password", "pw-demo-1"}, {"nickname", "Demo"}}}));
    Preference::writeIntWithVal("myIDX", 1001);
    Preference::writeStringWithVal("myUsername", std::string("demo"));
    Preference::writeStringWithVal("myPassword", std::string("pw-demo-1"));
  }
  devserver::OnAirServerProcess server;
  std::filesystem::path home;
};

}  // namespace zunabench
