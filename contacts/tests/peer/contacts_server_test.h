// The fixture of the contacts pages' tests against the development HTTP API server: the server
// on loopback (its certificate trusted), the service's hosts pointed at it, and its requests.
#pragma once

#include <string>
#include <vector>

#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/threads.h"
#include "service/tests/receive_test_support.h"

class ContactsServerTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    useHosts(server.httpHost(), server.httpsHost());
  }
  void TearDown() override {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    platform::TrackedThreads::joinAll();
    ReceiveTest::TearDown();
  }
  // The requests to "/onair/<script>".
  std::vector<devserver::OnAirRequest> requestsTo(const std::string& script) { return requestsAt("/onair/" + script); }
  std::vector<devserver::OnAirRequest> requestsAt(const std::string& path) {
    std::vector<devserver::OnAirRequest> out;
    for (auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  devserver::OnAirServerProcess server;
};
