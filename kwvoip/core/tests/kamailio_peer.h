// kamailio as digest registrar for the call engine's tests (the user agent tests' configuration:
// realm zuna.test, user alice with password alice-secret-1), on a free UDP port of 127.0.0.1.
#pragma once

#include <string>

#include "sipua_test_support.h"

namespace coretest {

class Kamailio {
 public:
  Kamailio();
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
