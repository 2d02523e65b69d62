// The development SIP server beside the HTTP API server whose user table and TLS certificate it
// uses, both on free loopback ports, the HTTP server naming the SIP listeners (--sip-server,
// --sip-udp-server). For tests that link zuna_devserver_sip_testing and zuna_devserver_http.
#pragma once

#include <string>

#include "devserver/http/onair_server_process.h"
#include "devserver/tests/sip/dev_sip_server.h"

namespace devserver {

struct DevSipStack {
  DevSipServer::Ports ports = DevSipServer::freePorts();
  OnAirServerProcess http{OnAirServerProcess::Options{
      true, {}, {"--sip-server", "127.0.0.1:" + std::to_string(ports.tls), "--sip-udp-server",
                 "127.0.0.1:" + std::to_string(ports.udp)}}};
  DevSipServer sip{ports, http.userTable(), http.tlsDir()};
};

}  // namespace devserver
