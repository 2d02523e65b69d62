// The development SIP server beside the HTTP API server whose user table and TLS certificate it
// uses, both on free loopback ports, the HTTP server naming the SIP listeners (--sip-server,
// --sip-udp-server). For tests that link zuna_devserver_sip_testing and zuna_devserver_http.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "devserver/http/onair_server_process.h"
#include "devserver/tests/sip/dev_sip_server.h"

namespace devserver {

struct DevSipStack {
  DevSipStack() : DevSipStack(std::vector<std::string>{}) {}
  // |moreHttpArgs|: more arguments of the HTTP API server (such as --conference-control);
  // |phoneSip|: when given, the SIP server routes calls to numbers to the phone network there
  // ("127.0.0.1:<port>", devserver/gateway), asking the HTTP API about the caller's credit.
  explicit DevSipStack(std::vector<std::string> moreHttpArgs, std::string phoneSip = {})
      : phone(std::move(phoneSip)), http{OnAirServerProcess::Options{true, {}, httpArgs(ports, std::move(moreHttpArgs))}} {}
  std::string phone;
  DevSipServer::Ports ports = DevSipServer::freePorts();
  OnAirServerProcess http;
  DevSipServer sip{ports, http.userTable(), http.tlsDir(),
                   phone.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{"PHONE_URI=\"sip:phone@" + phone + "\"",
                                                            "GATEWAY_API=\"http://" + http.httpHost() + "\""}};

 private:
  static std::vector<std::string> httpArgs(const DevSipServer::Ports& p, std::vector<std::string> more) {
    std::vector<std::string> args = {"--sip-server", "127.0.0.1:" + std::to_string(p.tls), "--sip-udp-server",
                                     "127.0.0.1:" + std::to_string(p.udp)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

}  // namespace devserver
