// kamailio for the call engine's tests, on a free UDP port of 127.0.0.1: the digest registrar (the
// user agent tests' configuration: realm zuna.test, user alice with password alice-secret-1), or
// the presence server (PUBLISH, SUBSCRIBE and its NOTIFYs through kamailio's presence modules on
// an sqlite file in the peer's own directory; every watcher authorized).
#pragma once

#include <string>

#include "sipua_test_support.h"

namespace coretest {

enum class KamailioRole { Registrar, Presence };

class Kamailio {
 public:
  explicit Kamailio(KamailioRole role = KamailioRole::Registrar);
  ~Kamailio();
  int port() const { return port_; }
  bool ready() const { return ready_; }
  std::string log() const;

 private:
  int port_;
  std::string dir_;
  sipua_test::PeerProcess* process_ = nullptr;
  bool ready_ = false;
};

}  // namespace coretest
