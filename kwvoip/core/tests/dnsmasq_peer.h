// dnsmasq as the DNS server of the ENUM tests: NAPTR records of e164.arpa on 127.0.0.1 and a free
// port, nothing forwarded anywhere.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sipua_test_support.h"

namespace coretest {

class Dnsmasq {
 public:
  // |records|: dnsmasq's --naptr-record values. Started again on another port when a start does
  // not bind.
  explicit Dnsmasq(const std::vector<std::string>& records);
  bool ready() const { return process_.has_value(); }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::optional<sipua_test::PeerProcess> process_;
};

}  // namespace coretest
