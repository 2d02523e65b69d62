// dnsmasq as the DNS server of the ENUM tests.
#include "dnsmasq_peer.h"

namespace coretest {

Dnsmasq::Dnsmasq(const std::vector<std::string>& records) {
  // The port is only found free, not held, so another process may take it before dnsmasq binds;
  // each attempt therefore asks for a new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = sipua_test::FreeUdpPort();
    std::vector<std::string> argv = {"dnsmasq",         "--no-daemon", "--port=" + std::to_string(port_),
                                     "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv",
                                     "--no-hosts",      "--conf-file=/dev/null", "--pid-file=",
                                     "--user=root",     "--local=/e164.arpa/"};
    for (const std::string& r : records) argv.push_back("--naptr-record=" + r);
    process_.emplace(argv);
    if (process_->started() && sipua_test::WaitUdpBound(*process_, port_, zuna_testing::kPeerStartMs)) return;
    // Emptying the optional keeps ready() false after the fifth failed attempt, though port()
    // still returns the last port tried.
    process_.reset();
  }
}

}  // namespace coretest
