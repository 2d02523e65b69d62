// Points this program's HTTP API at a development server: both sources of the main PHP server
// name |plain|, and the configuration's API hosts are |plain| and |tls| (plus |extra| lines).
// For the tests and benchmarks that run against a server of their own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/config.h"
#include "utils/network_state.h"

namespace devserver {

inline void useApiHosts(const std::string& plain, const std::string& tls, const std::string& extra = "") {
  MyServers::setSources({[plain] { return std::optional<std::string>(plain); }, [plain] { return plain; }});
  auto c = std::make_shared<platform::Config>();
  c->apply("http.api.host = " + plain + "\nhttp.api.tls.host = " + tls + "\n" + extra);
  platform::Config::setCurrent(c);
}

}  // namespace devserver
