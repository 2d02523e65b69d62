#include "kamailio_peer.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace coretest {

Kamailio::Kamailio() : port_(sipua_test::FreeUdpPort()) {
  char tmpl[] = "/tmp/siglayer-kamailio-XXXXXX";
  char* d = mkdtemp(tmpl);
  dir_ = d != nullptr ? d : "/tmp";
  std::string uas = "UAS_URI=\"sip:127.0.0.1:9\"";
  process_ = new sipua_test::PeerProcess(
      {"kamailio", "-f", std::string(SIGLAYER_SIPUA_PEERS) + "/kamailio.cfg", "-DD", "-E", "-m", "32", "-M", "8", "-Y",
       dir_, "-w", dir_, "-A", uas, "-l", "udp:127.0.0.1:" + std::to_string(port_)},
      dir_ + "/kamailio.log");
  ready_ = process_->started() && sipua_test::WaitUdpBound(port_, 10000);
}

Kamailio::~Kamailio() {
  delete process_;
  if (dir_.rfind("/tmp/siglayer-kamailio-", 0) == 0) (void)system(("rm -rf '" + dir_ + "'").c_str());
}

std::string Kamailio::log() const {
  std::ifstream in(dir_ + "/kamailio.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace coretest
