// The development SIP server (kamailio with devserver/kamailio/zuna_dev.cfg) for a test: UDP and
// TLS listeners on free ports of 127.0.0.1, digests from the user table of the test's HTTP API
// server, TLS with that server's certificate (signed by its test CA). Started at construction,
// stopped at destruction; the constructor throws when kamailio does not start, so the test fails
// loudly.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace devserver {

class DevSipServer {
 public:
  // Free ports for the listeners, to give the HTTP API server (--sip-server) before both start.
  struct Ports {
    int udp = 0;
    int tls = 0;
  };
  static Ports freePorts();

  // |userTable|: the HTTP API server's SQLite file; |tlsDir|: its TLS folder (server.pem/.key);
  // |defines|: more definitions of the configuration ("NAME=value", such as PHONE_URI).
  DevSipServer(Ports ports, const std::filesystem::path& userTable, const std::filesystem::path& tlsDir,
               const std::vector<std::string>& defines = {});
  ~DevSipServer();
  DevSipServer(const DevSipServer&) = delete;
  DevSipServer& operator=(const DevSipServer&) = delete;

  // "127.0.0.1:<port>" of the listeners.
  std::string udpHost() const;
  std::string tlsHost() const;
  static constexpr const char* kRealm = "zuna.dev";
  std::string log() const;

 private:
  Ports ports_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace devserver
